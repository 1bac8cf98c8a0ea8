// The release's placeholders through the binary: [%TAG%], [%DISTANCE%] and [%BRANCH%] from a
// real Mercurial repository made by each row, from a real hg archive and from nothing; and
// the one hg query, which asks for them too only when the text holds one of them.

#include "quorvelrun.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

class TestRelease : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void fromWorkingCopy_data();
    void fromWorkingCopy();
    void fourCommitsAfterTheTag();
    void fromArchive_data();
    void fromArchive();
    void noAnswer();
    void askedOnlyWhenUsed_data();
    void askedOnlyWhenUsed();
    void failingHgWhenRequired();
    void oneStateWhileCommitsLand();

private:
    QByteArray hg(const QStringList &arguments);
    void commit(const char *name);
    // The stamp of template (its text) for the repository path, with hg counted; "failed"
    // and the messages when quorvel fails.
    QByteArray stamp(const QByteArray &text, const QString &repository,
                     const QStringList &values = {"1", "2"}, QByteArray *errors = nullptr);
    int hgRuns() const { return fileBytes(dir.filePath("hg.log")).count('\n'); }

    QTemporaryDir dir;
    QString repo;
    QProcessEnvironment environment;
};

using History = std::function<void(TestRelease *)>;
Q_DECLARE_METATYPE(History)

void TestRelease::initTestCase()
{
    const QString real = QStandardPaths::findExecutable("hg");
    QVERIFY2(!real.isEmpty(), "Mercurial's hg is needed for these tests: run scripts/install-deps");
    QVERIFY(dir.isValid());
    // An hg that logs each start with its arguments and then runs the real one.
    QVERIFY(QDir().mkpath(dir.filePath("bin")));
#if defined(Q_OS_WIN)
    // Run on the host through the bridge, which hands a script the arguments as they came: the
    // host's hg is given the host's form of a path on drive Z:.
    const QByteArray exec = "/usr/bin/hg";
    const QByteArray hostArguments =
        "for a; do shift; case $a in [Zz]:/*) a=${a#??};; esac; set -- \"$@\" \"$a\"; done\n";
#else
    const QByteArray exec = "'" + QFile::encodeName(real) + "'";
    const QByteArray hostArguments;
#endif
    QVERIFY(writeBytes(dir.filePath("bin/hg"),
                       "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" +
                           QFile::encodeName(hostPath(dir.filePath("hg.log"))) + "'\n" +
                           hostArguments + "exec " + exec + " \"$@\"\n"));
    scriptProgram(dir.filePath("bin/hg"));
    environment = quorvelEnvironment();
    environment.insert("PATH",
                       dir.filePath("bin") + QDir::listSeparator() + environment.value("PATH"));
    environment.insert("HGUSER", "quorvel test <test@example.invalid>");
}

// Each row gets a repository of its own, with one commit.
void TestRelease::init()
{
    repo = dir.filePath(QString::fromLatin1(QTest::currentDataTag()).isEmpty()
                            ? QString::fromLatin1(QTest::currentTestFunction())
                            : QString::number(qHash(QTest::currentDataTag()), 16));
    QDir(repo).removeRecursively();
    QVERIFY(QDir().mkpath(repo));
    hg({"init"});
    commit("first");
}

QByteArray TestRelease::hg(const QStringList &arguments)
{
    const QuorvelRun run = runProgram("hg", arguments, repo, environment);
    if (run.status != 0)
        qWarning("hg %s: %s", qPrintable(arguments.join(' ')), run.err.constData());
    return run.out;
}

void TestRelease::commit(const char *name)
{
    QVERIFY(writeBytes(repo + "/" + name, name));
    hg({"commit", "-qA", "-m", name});
}

QByteArray TestRelease::stamp(const QByteArray &text, const QString &repository,
                              const QStringList &values, QByteArray *errors)
{
    QFile::remove(dir.filePath("hg.log"));
    QFile::remove(dir.filePath("v.txt"));
    if (!writeBytes(dir.filePath("v.txt.in"), text))
        return "no template";
    const QuorvelRun run = runQuorvel(values + QStringList{repository, dir.filePath("v.txt.in")},
                                      dir.path(), environment);
    if (errors)
        *errors = run.err;
    if (run.status != 0)
        return "failed " + run.err;
    return fileBytes(dir.filePath("v.txt")).chopped(1);
}

static const QByteArray releaseLine = "[%TAG%]|[%DISTANCE%]|[%BRANCH%]";

void TestRelease::fromWorkingCopy_data()
{
    QTest::addColumn<History>("history");
    using Step = History;
    // clang-format off
    QTest::newRow("no tag") << Step([](TestRelease *t) { t->commit("second"); });
    QTest::newRow("on the tagged changeset") << Step([](TestRelease *t) { t->hg({"tag", "-r", "0", "v1"}); t->hg({"update", "-q", "0"}); });
    QTest::newRow("two tags on one changeset") << Step([](TestRelease *t) { t->hg({"tag", "-r", "0", "v1.0", "v1.0b"}); });
    QTest::newRow("commits after a tag") << Step([](TestRelease *t) { t->hg({"tag", "v1"}); t->commit("a"); t->commit("b"); });
    QTest::newRow("a tag whose name holds ; and a blank") << Step([](TestRelease *t) { t->hg({"tag", "v 1;x"}); });
    QTest::newRow("a local tag only: not counted") << Step([](TestRelease *t) { t->hg({"tag", "--local", "v9"}); });
    QTest::newRow("a named branch") << Step([](TestRelease *t) { t->hg({"tag", "v1"}); t->hg({"branch", "-q", "my stable"}); t->commit("on-branch"); });
    // Two heads after the tag, two and three changesets past it.
    QTest::newRow("an uncommitted merge: the first parent's") << Step([](TestRelease *t) {
        t->hg({"tag", "v1"}); t->commit("a");
        t->hg({"update", "-q", "1"}); t->commit("b"); t->commit("c");
        t->hg({"merge", "-q", "2"}); });
    QTest::newRow("a committed merge: hg's choice") << Step([](TestRelease *t) {
        t->hg({"tag", "v1"}); t->commit("a");
        t->hg({"update", "-q", "1"}); t->commit("b"); t->commit("c");
        t->hg({"merge", "-q", "2"}); t->hg({"commit", "-qm", "merged"}); });
    // clang-format on
}

// Each history gives what hg itself says of the working copy's first parent, and the
// revision beside it is what it always was.
void TestRelease::fromWorkingCopy()
{
    QFETCH(History, history);
    history(this);
    const QByteArray expected =
        hg({"log", "-r", "p1()", "--template", "{latesttag}|{latesttagdistance}|{branch}|{rev}"});
    QVERIFY(!expected.isEmpty());
    QCOMPARE(stamp(releaseLine + "|[%LOCAL%]", repo), expected);
    QCOMPARE(hgRuns(), 1);
}

// What a project that tags its releases builds four changesets after one; and the same from
// an archive of it, without hg.
void TestRelease::fourCommitsAfterTheTag()
{
    hg({"tag", "v2.3.0"});
    commit("a");
    commit("b");
    commit("c");
    QCOMPARE(stamp(releaseLine, repo), QByteArray("v2.3.0|4|default"));
    hg({"archive", "-q", dir.filePath("v2.3.0+4")});
    QCOMPARE(stamp(releaseLine, dir.filePath("v2.3.0+4")), QByteArray("v2.3.0|4|default"));
    QCOMPARE(hgRuns(), 0);
}

void TestRelease::fromArchive_data()
{
    QTest::addColumn<QString>("revision");
    QTest::addColumn<QByteArray>("expected");
    // clang-format off
    QTest::newRow("a changeset with two tags") << "0" << QByteArray("v1.0:v1.0b|0|default|0:");
    QTest::newRow("an untagged one after them") << "tip" << QByteArray("v1.0:v1.0b|2|default|0:");
    // clang-format on
}

// A real hg archive gives the tags hg wrote into it, with no hg started.
void TestRelease::fromArchive()
{
    QFETCH(QString, revision);
    QFETCH(QByteArray, expected);
    hg({"tag", "-r", "0", "v1.0", "v1.0b"});
    commit("after");
    const QString archive = dir.filePath("archive-" + revision);
    QDir(archive).removeRecursively();
    hg({"archive", "-q", "-r", revision, archive});
    const QByteArray id = hg({"log", "-r", revision, "--template", "{node|short}"});
    QCOMPARE(stamp(releaseLine + "|[%LOCAL%]:", archive), expected);
    QCOMPARE(hgRuns(), 0);
    QCOMPARE(stamp("[%GLOBAL%]", archive), id);
}

// Without a working copy or an archive: an empty tag and branch, and distance 0.
void TestRelease::noAnswer()
{
    const QString plain = dir.filePath("plain");
    QVERIFY(QDir().mkpath(plain));
    QByteArray errors;
    QCOMPARE(stamp(releaseLine + "|[%LOCAL%]|[%GLOBAL%]", plain, {"-v", "1", "2"}, &errors),
             QByteArray("|0||0|"));
    QVERIFY2(errors.contains("\ntag: \"\" \ndistance: \"0\" \nbranch: \"\" \n"),
             errors.constData());
}

void TestRelease::askedOnlyWhenUsed_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("values");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("used");
    // clang-format off
    QTest::newRow("none of them: the revision alone") << QByteArray("[%MAJOR%] [%TAG [%GUARD%]") << QStringList{"1", "2"} << QByteArray("1 [%TAG V_TXT") << false << false;
    QTest::newRow("beside the old ones") << QByteArray("[%MAJOR%].[%MINOR%] [%TAG%]+[%DISTANCE%]") << QStringList{"1", "2"} << QByteArray("1.2 v1+1") << true << true;
    QTest::newRow("the distance alone") << QByteArray("[%DISTANCE%]") << QStringList{"1", "2"} << QByteArray("1") << true << true;
    QTest::newRow("the branch alone") << QByteArray("[%BRANCH%]") << QStringList{"1", "2"} << QByteArray("default") << true << true;
    QTest::newRow("formed by a value and its neighbours") << QByteArray("[%TAG[%MAJOR%]%]") << QStringList{"", "2"} << QByteArray("v1") << true << true;
    QTest::newRow("a value that is one") << QByteArray("[%MAJOR%]") << QStringList{"[%BRANCH%]", "2"} << QByteArray("default") << true << true;
    // Only an empty revision number would make [%TAG%] of it: asked, in case, and not used.
    QTest::newRow("one that an empty revision number would form") << QByteArray("[%TA[%LOCAL%]G%]") << QStringList{"1", "2"} << QByteArray("[%TA1G%]") << true << false;
    QTest::newRow("an old one in a value after them stays") << QByteArray("[%TAG%] [%BRANCH%]") << QStringList{"1", "2"} << QByteArray("v1 default") << true << true;
    QTest::newRow("one of the old ones formed around a new one stays") << QByteArray("[%MA[%TAG%]JOR%]") << QStringList{"1", "2"} << QByteArray("[%MAv1JOR%]") << true << true;
    // clang-format on
}

// hg is asked once, for the release, only when the text, as the six replacements can leave it
// for some revision, holds one of its placeholders; otherwise not at all, or, asked every time,
// with the query it always had.
void TestRelease::askedOnlyWhenUsed()
{
    QFETCH(QByteArray, text);
    QFETCH(QStringList, values);
    QFETCH(QByteArray, expected);
    QFETCH(bool, asked);
    QFETCH(bool, used);
    hg({"tag", "v1"});
    QCOMPARE(stamp(text, repo, values), expected);
    const QByteArray canonical = QFile::encodeName(QFileInfo(repo).canonicalFilePath());
    // Without the release the revision is read from the repository's files, with no hg.
    QCOMPARE(fileBytes(dir.filePath("hg.log")),
             asked ? "--repository " + canonical + " parents --template " +
                         "{rev}\\n{node|short}\\n{latesttag}\\n{latesttagdistance}\\n{branch}\\n\n"
                   : QByteArray());
    // Asked every time, hg gets the query it always had.
    if (!asked) {
        QProcessEnvironment always = environment;
        always.insert("QUORVEL_ASK_HG", "1");
        QFile::remove(dir.filePath("hg.log"));
        QCOMPARE(
            runQuorvel(values + QStringList{repo, dir.filePath("v.txt.in")}, dir.path(), always)
                .status,
            0);
        QCOMPARE(fileBytes(dir.filePath("hg.log")),
                 "--repository " + canonical + " parents --template {rev};{node|short};\n");
    }
    QByteArray errors;
    stamp(text, repo, QStringList{"-v"} + values, &errors);
    QCOMPARE(errors.contains("\ntag: "), used);
}

// With --require-hg an hg that cannot give the release fails the run, and nothing is written.
void TestRelease::failingHgWhenRequired()
{
    // Fails the query that asks for the release; answers the plain one.
    const QString bin = dir.filePath("failing-bin");
    QVERIFY(QDir().mkpath(bin));
    QVERIFY(writeBytes(bin + "/hg",
                       "#!/bin/sh\ncase \"$*\" in *latesttag*) echo 'abort: no tags' >&2; "
                       "exit 255;; esac\nprintf '3;abc;'\n"));
    scriptProgram(bin + "/hg");
    QVERIFY(writeBytes(dir.filePath("v.txt.in"), releaseLine));
    QFile::remove(dir.filePath("v.txt"));
    QProcessEnvironment failing = environment;
    failing.insert("PATH", bin + QDir::listSeparator() + environment.value("PATH"));
    const QuorvelRun run =
        runQuorvel({"--require-hg", "1", "2", repo, dir.filePath("v.txt.in")}, dir.path(), failing);
    QCOMPARE(run.status, 1);
    QCOMPARE(run.err, "Cannot query revision: \"" +
                          QFile::encodeName(QFileInfo(repo).canonicalFilePath()) +
                          "\" (hg: abort: no tags) \n");
    QVERIFY(!QFile::exists(dir.filePath("v.txt")));
    // Without it, the empty release.
    const QuorvelRun lenient =
        runQuorvel({"1", "2", repo, dir.filePath("v.txt.in")}, dir.path(), failing);
    QCOMPARE(lenient.status, 0);
    QCOMPARE(fileBytes(dir.filePath("v.txt")), QByteArray("|0|\n"));
}

// Stamps made while another process commits, one after another, each give one state of the
// working copy: the revision, its id and its distance from the tag all of one changeset.
void TestRelease::oneStateWhileCommitsLand()
{
    hg({"tag", "-r", "0", "v1"});
    // The tag is on revision 0 and every commit lands on the last: revision n is n past it.
    QProcess committer;
    const auto stop = qScopeGuard([&committer] {
        committer.kill();
        committer.waitForFinished();
    });
    committer.setProcessEnvironment(environment);
    committer.setWorkingDirectory(repo);
    committer.start("sh", {"-c", "while :; do echo x >> f; hg commit -qAm x || exit 1; done"});
    QVERIFY(committer.waitForStarted());
    // A fixed number of stamps, each of which must see one state; the clock only guards
    // against a committer that stopped the stamps from ever finishing.
    QElapsedTimer clock;
    clock.start();
    for (int stamps = 0; stamps < 12; ++stamps) {
        QVERIFY2(clock.elapsed() < 240000, "twelve stamps took more than four minutes");
        const QByteArray stamped = stamp("[%LOCAL%] [%GLOBAL%] [%DISTANCE%] [%TAG%]", repo);
        const QList<QByteArray> fields = stamped.split(' ');
        QCOMPARE(fields.size(), 4);
        QCOMPARE(fields.at(3), QByteArray("v1"));
        QCOMPARE(fields.at(2), fields.at(0));
        QCOMPARE(hg({"log", "-r", QString::fromLatin1(fields.at(0)), "--template", "{node|short}"}),
                 fields.at(1));
    }
    // Commits landed while the stamps ran.
    QVERIFY(hg({"log", "-r", "tip", "--template", "{rev}"}).toInt() > 1);
}

QTEST_GUILESS_MAIN(TestRelease)
#include "tst_release.moc"
