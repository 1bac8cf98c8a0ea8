// The revision of the working copy: a real Mercurial repository, and a fake hg for the
// answers that a real one never gives.

#include "quorvelrun.h"

#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

class TestRevision : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void realRepository();
    void uncommittedMerge();
    void noRevision_data();
    void noRevision();
    void missingRepositoryInsideAnother();
    void fakeAnswers_data();
    void fakeAnswers();
    void requiredAnswerThatIsNoRevision();
    void fakeArgumentsAndEnvironment();
    void hangingHg();
    void terminatedWhileHgRuns_data();
    void terminatedWhileHgRuns();
    void repositoryPathNotInLocalEncoding();
    void missingRepositoryStartsNoHg();
    void noHgOnPath_data();
    void noHgOnPath();
    void releaseArchive_data();
    void releaseArchive();
    void pathInsideWorkingCopy_data();
    void pathInsideWorkingCopy();
    void plantedInStickyDirectory_data();
    void plantedInStickyDirectory();
    void linkedStoreInsideAnotherWorkingCopy();
    void childBehaviour_data();
    void childBehaviour();
    void requiredHg_data();
    void requiredHg();
    void requiredHgWithNothingToAnswer_data();
    void requiredHgWithNothingToAnswer();
    void hgLinkToAFile();

private:
    QByteArray hg(const QStringList &arguments, const QString &directory);
    QByteArray stampRevision(const QString &repository, const QString &directory,
                             const QProcessEnvironment &environment = quorvelEnvironment());
    QProcessEnvironment fakeEnvironment() const;

    QTemporaryDir dir;
    QString repo;
    QString fakeBin;
};

void TestRevision::initTestCase()
{
    QVERIFY2(!QStandardPaths::findExecutable("hg").isEmpty(),
             "Mercurial's hg is needed for these tests: run scripts/install-deps");
    QVERIFY(dir.isValid());
    QVERIFY(writeBytes(dir.filePath("r.txt.in"), "[%LOCAL%]|[%GLOBAL%]"));

    repo = dir.filePath("repo");
    QVERIFY(QDir().mkpath(repo));
    hg({"init"}, repo);
    QVERIFY(writeBytes(repo + "/a", "a"));
    hg({"commit", "-qA", "-m", "first"}, repo);
    QVERIFY(writeBytes(repo + "/b", "b"));
    hg({"commit", "-qA", "-m", "second"}, repo);

    fakeBin = dir.filePath("fakebin");
    QVERIFY(QDir().mkpath(fakeBin));
    QVERIFY(writeBytes(
        fakeBin + "/hg",
        "#!/bin/sh\n"
        "for argument in \"$@\"; do printf '%s\\n' \"$argument\"; done > \"$FAKE/args\"\n"
        "printf '%s' \"$HGPLAIN\" > \"$FAKE/hgplain\"\n"
        "printf '%s' \"${HGPLAINEXCEPT-unset}\" > \"$FAKE/hgplainexcept\"\n"
        "if [ -f \"$FAKE/slow\" ]; then sleep 5; fi\n"
        "if [ -f \"$FAKE/readstdin\" ]; then cat > \"$FAKE/stdin\"; fi\n"
        "cat \"$FAKE/answer\"\n"
        "if [ -f \"$FAKE/die\" ]; then kill -9 $$; fi\n"
        "if [ -f \"$FAKE/later\" ]; then sleep 1; cat \"$FAKE/later\"; fi\n"
        "if [ -f \"$FAKE/silent\" ]; then echo $$ > \"$FAKE/pid\"; sleep 35; printf '42;abc;'; fi\n"
        "cat \"$FAKE/errors\" >&2\n"
        "if [ -f \"$FAKE/succeed\" ]; then exit 0; fi\n"
        "exit 3\n"));
    scriptProgram(fakeBin + "/hg");
}

// Each test starts with the fake hg answering plainly: none of its flag files, no answer.
void TestRevision::init()
{
    for (const char *flag : {"slow", "readstdin", "die", "later", "silent", "succeed", "pid",
                             "args", "stdin", "answer", "errors"})
        QFile::remove(dir.filePath(QString::fromLatin1(flag)));
    QVERIFY(writeBytes(dir.filePath("answer"), ""));
    QVERIFY(writeBytes(dir.filePath("errors"), ""));
}

// Runs the real hg in directory and returns its standard output; fails the test when hg fails.
QByteArray TestRevision::hg(const QStringList &arguments, const QString &directory)
{
    QProcessEnvironment environment = quorvelEnvironment();
    environment.insert("HGPLAIN", "1");
    environment.insert("HGUSER", "quorvel test <test@example.invalid>");
    const QuorvelRun run = runProgram("hg", arguments, directory, environment);
    if (run.status != 0)
        qWarning("hg %s: %s", qPrintable(arguments.join(' ')), run.err.constData());
    return run.out;
}

// The "[%LOCAL%]|[%GLOBAL%]" that quorvel stamps for repository.
QByteArray TestRevision::stampRevision(const QString &repository, const QString &directory,
                                       const QProcessEnvironment &environment)
{
    QFile::remove(dir.filePath("r.txt"));
    const QuorvelRun run =
        runQuorvel({"1", "2", repository, dir.filePath("r.txt.in")}, directory, environment);
    // Anything on standard error (hg's own messages above all) makes the comparison fail.
    if (run.status != 0 || !run.err.isEmpty())
        return "quorvel: status " + QByteArray::number(run.status) + ", " + run.err;
    return fileBytes(dir.filePath("r.txt")).chopped(1);
}

QProcessEnvironment TestRevision::fakeEnvironment() const
{
    QProcessEnvironment environment = quorvelEnvironment();
    environment.insert("PATH", fakeBin + QDir::listSeparator() + environment.value("PATH"));
    environment.insert("FAKE", dir.path());
    // The fake's answers are the point: hg is asked even where the files could be read.
    environment.insert("QUORVEL_ASK_HG", "1");
    return environment;
}

void TestRevision::realRepository()
{
    hg({"update", "-q", "tip"}, repo);
    const QByteArray expected = hg({"parents", "--template", "{rev}|{node|short}"}, repo);
    QCOMPARE(expected.left(2), QByteArray("1|"));
    QCOMPARE(expected.size(), 14);
    QCOMPARE(stampRevision(repo, dir.path()), expected);
    // A relative path is taken from the current directory.
    QCOMPARE(stampRevision("repo", dir.path()), expected);
}

// With two parents the first one is stamped.
void TestRevision::uncommittedMerge()
{
    const QString merge = dir.filePath("merge");
    QVERIFY(QDir().mkpath(merge));
    hg({"init"}, merge);
    QVERIFY(writeBytes(merge + "/a", "a"));
    hg({"commit", "-qA", "-m", "base"}, merge);
    QVERIFY(writeBytes(merge + "/b", "b"));
    hg({"commit", "-qA", "-m", "one side"}, merge);
    hg({"update", "-q", "0"}, merge);
    QVERIFY(writeBytes(merge + "/c", "c"));
    hg({"commit", "-qA", "-m", "other side"}, merge);
    hg({"merge", "-q", "1"}, merge);
    const QByteArray parents = hg({"parents", "--template", "{rev}|{node|short}\n"}, merge);
    QCOMPARE(parents.count('\n'), 2);
    QVERIFY(parents.startsWith("2|"));
    QCOMPARE(stampRevision(merge, dir.path()), parents.left(parents.indexOf('\n')));
}

void TestRevision::noRevision_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("initialise");
    // clang-format off
    QTest::newRow("not a repository") << "plain" << false;
    QTest::newRow("empty repository") << "empty" << true;
    // clang-format on
}

void TestRevision::noRevision()
{
    QFETCH(QString, name);
    QFETCH(bool, initialise);
    const QString path = dir.filePath(name);
    QVERIFY(QDir().mkpath(path));
    if (initialise)
        hg({"init"}, path);
    QCOMPARE(stampRevision(path, dir.path()), QByteArray("0|"));
}

// From inside a checkout, a repository path that does not exist must not stamp that checkout.
void TestRevision::missingRepositoryInsideAnother()
{
    QCOMPARE(stampRevision("no-such-repo", repo), QByteArray("0|"));
}

// What the fake hg writes reaches the stamp: the form of the answer is tst_mercurial's; here,
// what only the process shows (no answer, an answer in two parts), and an answer that is no
// revision number and changeset id, which gives the defaults.
void TestRevision::fakeAnswers_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QByteArray>("later");
    QTest::addColumn<QByteArray>("stamped");
    const QByteArray none;
    // clang-format off
    QTest::newRow("number and id") << QByteArray("42;a1b2c3d4e5f6;") << none << QByteArray("42|a1b2c3d4e5f6");
    QTest::newRow("not a revision: bytes above 127") << QByteArray("\xe9;\xff\xc3") << none << QByteArray("0|");
    QTest::newRow("not a revision: hg's help") << QByteArray("Mercurial Distributed SCM\n\nbasic commands:\n") << none << QByteArray("0|");
    QTest::newRow("not a revision: an id in capitals") << QByteArray("42;A1B2C3D4E5F6;") << none << QByteArray("0|");
    QTest::newRow("not a revision: a number and no id") << QByteArray("42;") << none << QByteArray("0|");
    QTest::newRow("nothing") << QByteArray() << none << QByteArray("0|");
    QTest::newRow("in two parts") << QByteArray("42") << QByteArray(";a1b2c3d4e5f6;") << QByteArray("42|a1b2c3d4e5f6");
    // clang-format on
}

void TestRevision::fakeAnswers()
{
    QFETCH(QByteArray, answer);
    QFETCH(QByteArray, later);
    QFETCH(QByteArray, stamped);
    QVERIFY(writeBytes(dir.filePath("answer"), answer));
    QVERIFY(writeBytes(dir.filePath("errors"), "abort: something hg says\n"));
    QFile::remove(dir.filePath("later"));
    if (!later.isEmpty())
        QVERIFY(writeBytes(dir.filePath("later"), later));
    QCOMPARE(stampRevision(repo, dir.path(), fakeEnvironment()), stamped);
}

// Required, an hg that exits 0 with what is no revision (a broken wrapper, its help) fails the
// run as a failed query does, and writes no output.
void TestRevision::requiredAnswerThatIsNoRevision()
{
    QVERIFY(writeBytes(dir.filePath("answer"), "Mercurial Distributed SCM\n\nbasic commands:\n"));
    QVERIFY(writeBytes(dir.filePath("errors"), ""));
    QFile::remove(dir.filePath("later"));
    QVERIFY(writeBytes(dir.filePath("n.txt.in"), "[%LOCAL%]"));
    QVERIFY(writeBytes(dir.filePath("succeed"), ""));
    const QuorvelRun run = runQuorvel({"--require-hg", "1", "2", repo, dir.filePath("n.txt.in")},
                                      dir.path(), fakeEnvironment());
    QCOMPARE(run.status, 1);
    QCOMPARE(run.err, "Cannot query revision: \"" +
                          QFile::encodeName(QFileInfo(repo).canonicalFilePath()) +
                          "\" (hg answered no revision number and changeset id) \n");
    QVERIFY(!QFile::exists(dir.filePath("n.txt")));
}

void TestRevision::fakeArgumentsAndEnvironment()
{
    QVERIFY(writeBytes(dir.filePath("answer"), "1;abc;"));
    QVERIFY(writeBytes(dir.filePath("errors"), ""));
    QFile::remove(dir.filePath("later"));
    QProcessEnvironment environment = fakeEnvironment();
    environment.remove("HGPLAIN");
    environment.insert("HGPLAINEXCEPT", "alias");
    QCOMPARE(stampRevision("repo/.", dir.path(), environment), QByteArray("1|abc"));
    const QString canonical = QFileInfo(repo).canonicalFilePath();
    QCOMPARE(fileBytes(dir.filePath("args")), "--repository\n" + canonical.toUtf8() +
                                                  "\nparents\n--template\n{rev};{node|short};\n");
    QCOMPARE(fileBytes(dir.filePath("hgplain")), QByteArray("1"));
    QCOMPARE(fileBytes(dir.filePath("hgplainexcept")), QByteArray("unset"));
}

// An hg that stays silent and would answer only after 35 seconds is killed once 30 have
// passed in all, and its answer is never taken; a template that needs the release too waits
// on that one hg alone, under the one deadline, and says so once.
void TestRevision::hangingHg()
{
#if defined(Q_OS_WIN)
    QSKIP("Windows: the hanging hg is a shell script");
#else
    QVERIFY(writeBytes(dir.filePath("silent"), ""));
    QVERIFY(writeBytes(dir.filePath("t.txt.in"), "[%LOCAL%]|[%TAG%]"));
    QProcessEnvironment environment = fakeEnvironment();
    environment.insert("QT_FATAL_WARNINGS", "1");
    environment.insert("QT_MESSAGE_PATTERN", "[%{type}] %{message}");
    const QuorvelRun run = runQuorvel({"--require-hg", "1", "2", repo, dir.filePath("t.txt.in")},
                                      dir.path(), environment);
    QFile::remove(dir.filePath("silent"));
    QCOMPARE(run.status, 1);
    QCOMPARE(run.err, "Cannot query revision: \"" +
                          QFile::encodeName(QFileInfo(repo).canonicalFilePath()) +
                          "\" (hg did not finish within 30 seconds) \n");
    QVERIFY(!QFile::exists(dir.filePath("t.txt")));
    const pid_t hg = pid_t(fileBytes(dir.filePath("pid")).trimmed().toInt());
    QVERIFY(hg > 0);
    QCOMPARE(::kill(hg, 0), -1);
    QCOMPARE(errno, ESRCH);
#endif
}

// A quorvel ended by a signal while it waits for hg takes that hg with it: ended and reaped,
// not left running.
void TestRevision::terminatedWhileHgRuns_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

void TestRevision::terminatedWhileHgRuns()
{
#if defined(Q_OS_WIN)
    QSKIP("Windows: no POSIX signals (the console's Ctrl-C is tested in tst_windows)");
#else
    QFETCH(int, signal);
    QFile::remove(dir.filePath("pid"));
    QVERIFY(writeBytes(dir.filePath("silent"), ""));
    QProcess quorvel;
    quorvel.setProcessEnvironment(fakeEnvironment());
    quorvel.start(QUORVEL_BINARY, {"1", "2", repo, dir.filePath("r.txt.in")});
    QVERIFY(quorvel.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(fileBytes(dir.filePath("pid")).endsWith('\n'), 10000);
    const pid_t hg = pid_t(fileBytes(dir.filePath("pid")).trimmed().toInt());
    QVERIFY(hg > 0);
    ::kill(pid_t(quorvel.processId()), signal);
    QVERIFY(quorvel.waitForFinished(10000));
    QFile::remove(dir.filePath("silent"));
    QCOMPARE(quorvel.exitStatus(), QProcess::CrashExit);
    QCOMPARE(quorvel.exitCode(), signal);
    // Reaped by quorvel itself: not even a zombie waits for another parent.
    QCOMPARE(::kill(hg, 0), -1);
    QCOMPARE(errno, ESRCH);
#endif
}

// A repository path that cannot reach hg as it is must not stamp another path's revision.
void TestRevision::repositoryPathNotInLocalEncoding()
{
#if defined(Q_OS_WIN)
    QSKIP("Windows: a path is UTF-16 there, never bytes outside the encoding");
#else
    const QByteArray name = QFile::encodeName(dir.path()) + "/repo\xe9";
    QCOMPARE(::mkdir(name.constData(), 0755), 0);
    QCOMPARE(::mkdir((name + "/.hg").constData(), 0755), 0);
    QFile::remove(dir.filePath("r.txt"));
    const QuorvelRun run = runProgram("/bin/sh",
                                      {"-c", "exec \"$0\" 1 2 \"$(printf 'repo\\351')\" r.txt.in",
                                       QStringLiteral(QUORVEL_BINARY)},
                                      dir.path(), fakeEnvironment());
    // Qt's file API cannot name the directory to remove it.
    ::rmdir((name + "/.hg").constData());
    ::rmdir(name.constData());
    // Named as the working copy asked about: the path made absolute.
    QCOMPARE(run.err, "Cannot query revision: \"" +
                          QFile::encodeName(QFileInfo(dir.path()).canonicalFilePath()) +
                          "/repo\xe9\" (file name not valid in the local encoding) \n");
    QCOMPARE(run.status, 1);
    QVERIFY(!QFile::exists(dir.filePath("r.txt")));
#endif
}

void TestRevision::missingRepositoryStartsNoHg()
{
    QFile::remove(dir.filePath("args"));
    QCOMPARE(stampRevision("no-such-repo", dir.path(), fakeEnvironment()), QByteArray("0|"));
    QVERIFY(!QFile::exists(dir.filePath("args")));
}

void TestRevision::noHgOnPath_data()
{
    QTest::addColumn<bool>("askHg");
    QTest::newRow("the revision read from the repository's files") << false;
    QTest::newRow("hg asked, as QUORVEL_ASK_HG says: 0 and an empty id") << true;
}

// Where no hg can be found, a working copy whose files can be read is stamped as hg would, even
// with --require-hg; where hg must be asked, 0 and an empty id, and with --require-hg a failure.
void TestRevision::noHgOnPath()
{
    QFETCH(bool, askHg);
    QProcessEnvironment environment = quorvelEnvironment();
    environment.insert("PATH", dir.filePath("empty-bin"));
    if (askHg)
        environment.insert("QUORVEL_ASK_HG", "1");
    const QByteArray parent = hg({"parents", "--template", "{rev}|{node|short}"}, repo);
    QCOMPARE(parent.size(), 14);
    QFile::remove(dir.filePath("r.txt"));
    QuorvelRun run = runQuorvel({"-v", "1", "2", repo, "r.txt.in"}, dir.path(), environment);
    QCOMPARE(run.status, 0);
    QCOMPARE(fileBytes(dir.filePath("r.txt")), (askHg ? QByteArray("0|") : parent) + "\n");
    QVERIFY2(run.err.contains(askHg ? "\nrevision: asked hg: \"QUORVEL_ASK_HG is set\" \n"
                                    : "\nrevision: read from the repository's files \n"),
             run.err.constData());
    run = runQuorvel({"--require-hg", "1", "2", repo, "r.txt.in"}, dir.path(), environment);
    QCOMPARE(run.status, askHg ? 1 : 0);
    QCOMPARE(run.err.endsWith("(hg not found) \n"), askHg);
}

void TestRevision::releaseArchive_data()
{
    QTest::addColumn<QString>("place");
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QByteArray>("stamped");
    const QByteArray node = "0123456789abcdef0123456789abcdef01234567";
    // clang-format off
    const QByteArray parent = hg({"parents", "--template", "{rev}|{node|short}"}, repo);
    QTest::newRow("archive") << "archive" << QByteArray() << "0|" + parent.mid(parent.indexOf('|') + 1);
    QTest::newRow("archive of a modified working directory") << "archive" << "repo: x\nnode: " + node + "+\nbranch: default\n" << QByteArray("0|0123456789ab+");
    QTest::newRow("malformed node") << "archive" << "node: " + node.left(39) + "\n" << QByteArray("0|");
    QTest::newRow("no node") << "archive" << QByteArray("repo: x\nbranch: default\n") << QByteArray("0|");
    QTest::newRow("working copy holding one at its root") << "repo" << "node: " + node + "\n" << parent;
    QTest::newRow("archive unpacked below a working copy") << "repo/unpacked" << "node: " + node + "\n" << QByteArray("0|0123456789ab");
    QTest::newRow("archive with CR LF line ends") << "crlf" << "repo: x\r\nnode: " + node + "\r\nbranch: default\r\n" << QByteArray("0|0123456789ab");
    QTest::newRow("archive file reached through a link") << "linked" << "node: " + node + "\n" << QByteArray("0|0123456789ab");
    // clang-format on
}

// A tree made by hg archive stamps the archived changeset's id with revision 0; a file that
// names no node is as no file, and the nearest of .hg and .hg_archival.txt decides.
void TestRevision::releaseArchive()
{
    QFETCH(QString, place);
    QFETCH(QByteArray, contents);
    QFETCH(QByteArray, stamped);
    SKIP_ROWS_ON_WINDOWS({"archive file reached through a link"},
                         "Windows: a Windows program sees no Unix link");
    const QString where = dir.filePath(place);
    const QString archival = where + "/.hg_archival.txt";
    if (place == QLatin1String("archive")) {
        QDir(where).removeRecursively();
        hg({"archive", "-q", where}, repo);
    } else {
        QVERIFY(QDir().mkpath(where));
    }
    QVERIFY(QFile::exists(archival) || !contents.isEmpty());
    if (place == QLatin1String("linked")) {
        QFile::remove(archival);
        QVERIFY(writeBytes(dir.filePath("archival-elsewhere"), contents));
        QVERIFY(QFile::link(dir.filePath("archival-elsewhere"), archival));
    } else if (!contents.isEmpty()) {
        QVERIFY(writeBytes(archival, contents));
    }
    QCOMPARE(stampRevision(where, dir.path()), stamped);
    if (place != QLatin1String("archive"))
        QVERIFY(QFile::remove(archival));
}

void TestRevision::pathInsideWorkingCopy_data()
{
    QTest::addColumn<QString>("path");
    // clang-format off
    QTest::newRow("one level below the root") << "repo/src";
    QTest::newRow("two levels below the root") << "repo/src/deeper";
    // clang-format on
}

// A repository path inside a working copy is asked about as that working copy, as hg does
// from its current directory; the trace names the working copy's root.
void TestRevision::pathInsideWorkingCopy()
{
    QFETCH(QString, path);
    QVERIFY(QDir().mkpath(dir.filePath(path)));
    const QByteArray expected = hg({"parents", "--template", "{rev}|{node|short}"}, repo);
    QCOMPARE(stampRevision(path, dir.path()), expected);
    const QuorvelRun run = runQuorvel({"-v", "1", "2", path, "r.txt.in"}, dir.path());
    QVERIFY2(run.err.contains("\nrepository: \"" +
                              QFile::encodeName(QFileInfo(repo).canonicalFilePath()) + "\" \n"),
             run.err.constData());
}

void TestRevision::plantedInStickyDirectory_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("below");
    // clang-format off
    QTest::newRow("planted .hg above the path") << ".hg" << "/below";
    QTest::newRow("planted .hg at the path itself") << ".hg" << "";
    QTest::newRow("planted link to a working copy's .hg") << ".hg link" << "/below";
    QTest::newRow("planted .hg_archival.txt above the path") << ".hg_archival.txt" << "/below";
    // clang-format on
}

// Another user cannot choose root's revision by planting a working copy, a link to one or an
// archive's file in a sticky directory at or above the path: only the caller's or the
// directory owner's count, and what they refuse never reaches hg, even with --require-hg.
void TestRevision::plantedInStickyDirectory()
{
#if defined(Q_OS_WIN)
    QSKIP("Windows: no sticky directories");
#else
    if (::geteuid() != 0)
        QSKIP("Making files owned by other users needs root");
    QFETCH(QString, entry);
    QFETCH(QString, below);
    const QString shared = dir.filePath("sticky");
    QDir(shared).removeRecursively();
    QDir(dir.filePath("planted")).removeRecursively();
    QVERIFY(QDir().mkpath(shared + "/below"));
    QCOMPARE(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
    const QString planted = shared + "/" + entry.section(' ', 0, 0);
    if (entry == QLatin1String(".hg link")) {
        hg({"clone", "-q", repo, dir.filePath("planted")}, dir.path());
        QVERIFY(QFile::link(dir.filePath("planted/.hg"), planted));
    } else if (entry == QLatin1String(".hg")) {
        hg({"clone", "-q", repo, dir.filePath("planted")}, dir.path());
        QVERIFY(QDir().rename(dir.filePath("planted/.hg"), planted));
    } else {
        QVERIFY(writeBytes(planted, "node: 0123456789abcdef0123456789abcdef01234567\n"));
    }
    const QString path = shared + below;
    const QByteArray none = "\nrepository: \"" + QFile::encodeName(path) + "\" \n";
    QCOMPARE(runProgram("chown", {"-R", "-h", "nobody", planted}, dir.path()).status, 0);
    QFile::remove(dir.filePath("r.txt"));
    QuorvelRun run =
        runQuorvel({"-v", "--require-hg", "1", "2", path, dir.filePath("r.txt.in")}, dir.path());
    QCOMPARE(run.status, 0);
    QVERIFY2(run.err.contains(none), run.err.constData());
    QCOMPARE(fileBytes(dir.filePath("r.txt")), QByteArray("0|\n"));
    // Its owner's own entry counts.
    QCOMPARE(runProgram("chown", {"-R", "-h", "root", planted}, dir.path()).status, 0);
    run = runQuorvel({"-v", "--require-hg", "1", "2", path, dir.filePath("r.txt.in")}, dir.path());
    QCOMPARE(run.status, 0);
    QCOMPARE(fileBytes(dir.filePath("r.txt")),
             entry == QLatin1String(".hg_archival.txt")
                 ? QByteArray("0|0123456789ab\n")
                 : hg({"parents", "--template", "{rev}|{node|short}\n"}, repo));
#endif
}

// A .hg that is a link, inside another working copy, is the working copy that hg uses: its
// revision is stamped, not the outer one's.
void TestRevision::linkedStoreInsideAnotherWorkingCopy()
{
#if defined(Q_OS_WIN)
    QSKIP("Windows: a Windows program sees no Unix link");
#else
    const QString elsewhere = dir.filePath("elsewhere");
    QDir(elsewhere).removeRecursively();
    hg({"init", elsewhere}, dir.path());
    QVERIFY(writeBytes(elsewhere + "/x", "x"));
    hg({"commit", "-qA", "-m", "elsewhere"}, elsewhere);
    const QString inner = repo + "/inner";
    QVERIFY(QDir().mkpath(inner));
    QVERIFY(QFile::link(elsewhere + "/.hg", inner + "/.hg"));
    const QByteArray expected = hg({"parents", "--template", "{rev}|{node|short}"}, inner);
    QVERIFY(expected != hg({"parents", "--template", "{rev}|{node|short}"}, repo));
    QCOMPARE(stampRevision(inner, dir.path()), expected);
    QVERIFY(QFile::remove(inner + "/.hg"));
    QVERIFY(QDir(inner).removeRecursively());
#endif
}

void TestRevision::childBehaviour_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QByteArray>("stamped");
    // clang-format off
    QTest::newRow("killed after part of an answer: no answer") << "die" << QByteArray("0|");
    QTest::newRow("answering after 5 seconds: still waited for") << "slow" << QByteArray("42|a1b2c3d4e5f6");
    QTest::newRow("reading its standard input: end of file at once") << "readstdin" << QByteArray("42|a1b2c3d4e5f6");
    // clang-format on
}

// What the tool does with an hg that behaves oddly, through the fake one.
void TestRevision::childBehaviour()
{
    QFETCH(QString, change);
    QFETCH(QByteArray, stamped);
    QVERIFY(writeBytes(dir.filePath("answer"), "42;a1b2c3d4e5f6;"));
    QVERIFY(writeBytes(dir.filePath("errors"), ""));
    QVERIFY(writeBytes(dir.filePath(change), ""));
    const QByteArray result = stampRevision(repo, dir.path(), fakeEnvironment());
    QFile::remove(dir.filePath(change));
    QCOMPARE(result, stamped);
    if (change == QLatin1String("readstdin"))
        QCOMPARE(fileBytes(dir.filePath("stdin")), QByteArray(""));
}

void TestRevision::requiredHg_data()
{
    QTest::addColumn<QString>("repository");
    QTest::addColumn<QString>("hgOnPath");
    QTest::addColumn<QByteArray>("reason");
    // clang-format off
    QTest::newRow("hg not found") << "repo" << "none" << QByteArray("(hg not found)");
    QTest::newRow("hg exiting non-zero") << "repo" << "fake" << QByteArray("(hg: abort: something hg says)");
    QTest::newRow("a real hg's warning before its abort") << "unknown-feature" << "real" << QByteArray("(hg: abort: repository requires features unknown to this Mercurial: quorvel-feature)");
    // clang-format on
}

// With --require-hg an hg that cannot answer fails the run with its reason, and nothing is
// written; an empty answer with success is no failure.
void TestRevision::requiredHg()
{
    QFETCH(QString, repository);
    QFETCH(QString, hgOnPath);
    QFETCH(QByteArray, reason);
    QVERIFY(QDir().mkpath(dir.filePath(repository)));
    QProcessEnvironment environment =
        hgOnPath == QLatin1String("fake") ? fakeEnvironment() : quorvelEnvironment();
    if (hgOnPath == QLatin1String("none")) {
        environment.insert("PATH", dir.filePath("empty-bin"));
        environment.insert("QUORVEL_ASK_HG", "1");
    }
    if (hgOnPath == QLatin1String("real")) {
        // An extension that fails to load makes hg warn before it aborts.
        if (!QFile::exists(dir.filePath(repository + "/.hg")))
            hg({"init"}, dir.filePath(repository));
        QFile requires(dir.filePath(repository + "/.hg/requires"));
        QVERIFY(requires.open(QIODevice::Append));
        requires.write("quorvel-feature\n");
        requires.close();
        QVERIFY(writeBytes(dir.filePath("missing-extension.rc"),
                           "[extensions]\nnosuch = " + dir.filePath("nowhere/nosuch.py").toUtf8() +
                               "\n"));
        environment.insert("HGRCPATH", dir.filePath("missing-extension.rc"));
    }
    QVERIFY(writeBytes(dir.filePath("answer"), "7;abc;"));
    QVERIFY(writeBytes(dir.filePath("errors"), "abort: something hg says\nmore\n"));
    QFile::remove(dir.filePath("r.txt"));
    const QuorvelRun run =
        runQuorvel({"--require-hg", "1", "2", repository, "r.txt.in"}, dir.path(), environment);
    QCOMPARE(run.status, 1);
    const QByteArray canonical =
        QFile::encodeName(QFileInfo(dir.filePath(repository)).canonicalFilePath());
    QVERIFY2(run.err.startsWith("Cannot query revision: \"" + canonical + "\" " + reason),
             run.err.constData());
    QVERIFY(run.err.endsWith(") \n") && run.err.count('\n') == 1);
    QVERIFY(!QFile::exists(dir.filePath("r.txt")));
    // The rest of what hg said is in the trace.
    if (hgOnPath == QLatin1String("real")) {
        const QuorvelRun traced = runQuorvel(
            {"-v", "--require-hg", "1", "2", repository, "r.txt.in"}, dir.path(), environment);
        QCOMPARE(traced.status, 1);
        QVERIFY2(traced.err.contains("\"*** failed to import extension \"nosuch\""),
                 traced.err.constData());
    }
}

void TestRevision::requiredHgWithNothingToAnswer_data()
{
    QTest::addColumn<bool>("repository");
    QTest::addColumn<QByteArray>("warning");
    const QByteArray noCommit = "Working copy has no commit yet: \"" +
                                QFile::encodeName(QDir(dir.filePath("empty")).absolutePath()) +
                                "\" (the stamp carries revision 0 and an empty id) \n";
    // clang-format off
    QTest::newRow("a repository without a commit: hg answers nothing, and succeeds") << true << noCommit;
    QTest::newRow("no working copy: nothing to require, and no hg asked") << false << QByteArray();
    // clang-format on
}

// With --require-hg, what has no revision to give is no failure: 0 and an empty id; a new
// repository says so each time it is stamped.
void TestRevision::requiredHgWithNothingToAnswer()
{
    QFETCH(bool, repository);
    QFETCH(QByteArray, warning);
    const QString where = dir.filePath(repository ? "empty" : "plain");
    QVERIFY(QDir().mkpath(where));
    if (repository && !QFile::exists(where + "/.hg"))
        hg({"init"}, where);
    // The fake hg would answer 7 and fail: it must not be asked where there is no working copy.
    QVERIFY(writeBytes(dir.filePath("answer"), "7;abc;"));
    QFile::remove(dir.filePath("r.txt"));
    const QuorvelRun run = runQuorvel({"--require-hg", "1", "2", where, "r.txt.in"}, dir.path(),
                                      repository ? quorvelEnvironment() : fakeEnvironment());
    QCOMPARE(run.status, 0);
    QCOMPARE(run.err, warning);
    QCOMPARE(fileBytes(dir.filePath("r.txt")), QByteArray("0|\n"));
}

// A .hg that is a link to a regular file is no working copy, whatever hg would say of it: the
// search goes on above, and no hg is asked.
void TestRevision::hgLinkToAFile()
{
    const QString where = dir.filePath("linked-file");
    QVERIFY(QDir().mkpath(where));
    QVERIFY(writeBytes(dir.filePath("not-a-repository"), "x"));
    QFile::remove(where + "/.hg");
    QVERIFY(QFile::link(dir.filePath("not-a-repository"), where + "/.hg"));
    QVERIFY(writeBytes(dir.filePath("answer"), "7;abc;"));
    QFile::remove(dir.filePath("args"));
    QFile::remove(dir.filePath("r.txt"));
    const QuorvelRun run =
        runQuorvel({"--require-hg", "1", "2", where, "r.txt.in"}, dir.path(), fakeEnvironment());
    QCOMPARE(run.status, 0);
    QCOMPARE(run.err, QByteArray());
    QCOMPARE(fileBytes(dir.filePath("r.txt")), QByteArray("0|\n"));
    QVERIFY(!QFile::exists(dir.filePath("args")));
}

QTEST_GUILESS_MAIN(TestRevision)
#include "tst_revision.moc"
