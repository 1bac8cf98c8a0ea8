// quorvel-watch run by itself against a stand-in for quorvel that lists a template and one
// directory as what its stamp was made from: how it calls the tool, when it runs it, the key
// it keeps only after a stamp that succeeded and that nothing overtook, many writers at once,
// the old outputs and the calls it refuses.

#include "quorvelrun.h"

#include <QStandardPaths>
#include <QTemporaryDir>

#include <QTest>
#include <unistd.h>

class TestWatch : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void stampsWhenWhatItWasMadeFromChanges_data();
    void stampsWhenWhatItWasMadeFromChanges();
    void dayChanges_data();
    void dayChanges();
    void changeWhileStampingStampsAgain();
    void failedStampKeepsNoKey();
    void toolEndedBySignal();
    void keyThatCannotBePutInPlace();
    void manyWritersAtOnce();
    void callsTheTool_data();
    void callsTheTool();
    void oldOutputs_data();
    void oldOutputs();
    void refusedCalls_data();
    void refusedCalls();
    void trustDecisionChanges();

private:
    QStringList command(const QStringList &options = {}) const;
    QuorvelRun watch(const QStringList &prefix = {},
                     const QProcessEnvironment &environment = quorvelEnvironment(),
                     const QStringList &options = {}) const;
    int toolRuns() const { return fileBytes(dir.filePath("log")).count('\n'); }
    QString path(const char *name) const { return dir.filePath(QString::fromLatin1(name)); }

    QTemporaryDir dir;
    QString tool;
};

void TestWatch::initTestCase()
{
    QVERIFY(dir.isValid());
    tool = dir.filePath("tool");
    // Logs its arguments; fails while "fail" exists, kills itself while "kill" does, edits the
    // template (its last argument) while "overtake" does; otherwise writes the output into
    // --output-dir= and lists the template and its directory in --deps=, and the template as
    // where the revision came from, so that no warning of a missing working copy comes.
    const QByteArray base = QFile::encodeName(dir.path());
    QVERIFY(writeBytes(
        tool, "#!/bin/sh\necho \"$*\" >> '" + base + "/log'\n" + "[ -f '" + base +
                  "/fail' ] && exit 1\n" + "[ -f '" + base +
                  "/kill' ] && kill -9 $$\n"
                  "for a; do case $a in --output-dir=*) out=${a#*=};;"
                  " --deps=*) deps=${a#*=};; esac; t=$a; done\n"
                  "[ -f '" +
                  base +
                  "/overtake' ] && echo more >> \"$t\"\n"
                  "name=${t##*/}\nprintf stamped > \"$out/${name%.*}\"\n"
                  "printf 'template %s\\nlook %s\\narchive %s\\n' \"$t\" \"${t%/*}\" \"$t\""
                  " > \"$deps\"\n"));
    QVERIFY(QFile::setPermissions(tool, QFile::ReadOwner | QFile::ExeOwner));
}

void TestWatch::init()
{
    QDir(path("src")).removeRecursively();
    QDir(path("key")).removeRecursively();
    QDir(path("inc")).removeRecursively();
    for (const char *name : {"log", "fail", "kill", "overtake", "t.h", "deps", "key"})
        QFile::remove(path(name));
    QVERIFY(QDir().mkpath(path("src")));
    QVERIFY(QDir().mkpath(path("inc")));
    QVERIFY(writeBytes(path("src/t.h.in"), "template"));
    // The output and the values, one a line; the options stand on the command line.
    QVERIFY(writeBytes(path("watch"), QFile::encodeName(path("t.h")) + "\n1\n2\n" +
                                          QFile::encodeName(path("src/t.h.in")) + "\n" +
                                          QFile::encodeName(path("src/t.h.in")) + "\n"));
    // A file changed in the clock tick that a stamp starts in may have changed after it.
    QTest::qWait(20);
}

QStringList TestWatch::command(const QStringList &options) const
{
    return QStringList{QStringLiteral(QUORVEL_WATCH), "--quorvel=" + tool, "--dir=" + dir.path()} +
           options + QStringList{"@" + path("watch")};
}

QuorvelRun TestWatch::watch(const QStringList &prefix, const QProcessEnvironment &environment,
                            const QStringList &options) const
{
    const QStringList line = prefix + command(options);
    return runProgram(line.first(), line.mid(1), dir.path(), environment);
}

void TestWatch::stampsWhenWhatItWasMadeFromChanges_data()
{
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<bool>("stamps");
    // clang-format off
    QTest::newRow("nothing changed") << QStringList() << false;
    QTest::newRow("the template edited") << QStringList{"sh", "-c", "echo x >> src/t.h.in"} << true;
    QTest::newRow("the template replaced by an older file") << QStringList{"sh", "-c", "printf other > old && touch -r src/t.h.in old && mv old src/t.h.in"} << true;
    QTest::newRow("the template's time put back after an edit") << QStringList{"sh", "-c", "touch -r src/t.h.in when && printf templatf > src/t.h.in && touch -r when src/t.h.in"} << true;
    QTest::newRow("the output edited by hand") << QStringList{"sh", "-c", "printf r999 > t.h"} << true;
    QTest::newRow("the output deleted") << QStringList{"rm", "t.h"} << true;
    QTest::newRow("a .hg made in a directory looked in") << QStringList{"mkdir", "src/.hg"} << true;
    QTest::newRow("a .hg_archival.txt made there") << QStringList{"touch", "src/.hg_archival.txt"} << true;
    QTest::newRow("another file made there") << QStringList{"touch", "src/t.h.in.swp"} << false;
    QTest::newRow("the dependency list deleted") << QStringList{"rm", "deps"} << true;
    QTest::newRow("the dependency list of another form") << QStringList{"sh", "-c", "echo 'colour blue' >> deps"} << true;
    QTest::newRow("the key deleted") << QStringList{"rm", "key"} << true;
    // clang-format on
}

// After a stamp, each change to what it was made from makes the next run stamp again; any
// other change does not.
void TestWatch::stampsWhenWhatItWasMadeFromChanges()
{
    QFETCH(QStringList, command);
    QFETCH(bool, stamps);
    QuorvelRun run = watch();
    QCOMPARE(run.out, QByteArray("Stamping t.h\n"));
    QCOMPARE(toolRuns(), 1);
    if (!command.isEmpty())
        QCOMPARE(runProgram(command.first(), command.mid(1), dir.path()).status, 0);
    QTest::qWait(20);
    run = watch();
    QCOMPARE(run.status, 0);
    QCOMPARE(run.out, stamps ? QByteArray("Stamping t.h\n") : QByteArray());
    QCOMPARE(toolRuns(), stamps ? 2 : 1);
    QCOMPARE(fileBytes(path("t.h")), QByteArray("stamped"));
    QCOMPARE(watch().out, QByteArray());
}

void TestWatch::dayChanges_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<bool>("stamps");
    // A value is SOURCE_DATE_EPOCH's, or "@" and a local time for faketime, or "" for neither.
    // clang-format off
    QTest::newRow("SOURCE_DATE_EPOCH -1 then 1: the day before 1970, then its first") << "-1" << "1" << true;
    QTest::newRow("SOURCE_DATE_EPOCH later the same day") << "1394020800" << "1394060000" << false;
    QTest::newRow("SOURCE_DATE_EPOCH the next day") << "1394020800" << "1394107200" << true;
    QTest::newRow("the same day of the year a year later") << "@2013-07-04 12:00:00" << "@2014-07-04 12:00:00" << true;
    QTest::newRow("later the same local day") << "@2013-07-04 00:02:00" << "@2013-07-04 23:58:00" << false;
    QTest::newRow("SOURCE_DATE_EPOCH empty across local midnight") << "=@2013-07-04 23:58:00" << "=@2013-07-05 00:02:00" << true;
    // clang-format on
}

// The day that the build number comes from is part of the key, by the tool's own rule.
void TestWatch::dayChanges()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(bool, stamps);
    for (const QString &when : {first, second}) {
        QProcessEnvironment environment = quorvelEnvironment();
        QStringList prefix;
        QString value = when;
        if (value.startsWith('=')) {
            environment.insert("SOURCE_DATE_EPOCH", "");
            value = value.mid(1);
        }
        // NO_FAKE_STAT keeps faketime from shifting the files' times too.
        if (value.startsWith('@')) {
            prefix = QStringList{"faketime", value.mid(1)};
            environment.insert("NO_FAKE_STAT", "1");
        } else
            environment.insert("SOURCE_DATE_EPOCH", value);
        QCOMPARE(watch(prefix, environment).status, 0);
    }
    QCOMPARE(toolRuns(), stamps ? 2 : 1);
}

// What changes while the tool runs may have changed after it looked: the key is not kept,
// and the next run stamps again.
void TestWatch::changeWhileStampingStampsAgain()
{
    QVERIFY(writeBytes(path("overtake"), ""));
    QCOMPARE(watch().status, 0);
    QVERIFY(!QFile::exists(path("key")));
    QVERIFY(QFile::remove(path("overtake")));
    QTest::qWait(20);
    QCOMPARE(watch().out, QByteArray("Stamping t.h\n"));
    QCOMPARE(watch().out, QByteArray());
    QCOMPARE(toolRuns(), 2);
}

// A stamp that fails fails the build and is tried again by the next one.
void TestWatch::failedStampKeepsNoKey()
{
    QVERIFY(writeBytes(path("fail"), ""));
    QCOMPARE(watch().status, 1);
    QVERIFY(!QFile::exists(path("key")));
    QCOMPARE(watch().status, 1);
    QVERIFY(QFile::remove(path("fail")));
    QCOMPARE(watch().status, 0);
    QCOMPARE(toolRuns(), 3);
    QVERIFY(QFile::exists(path("key")));
}

void TestWatch::toolEndedBySignal()
{
    QVERIFY(writeBytes(path("kill"), ""));
    const QuorvelRun run = watch();
    QCOMPARE(run.status, 1);
    QCOMPARE(run.err,
             "quorvel-watch: \"" + QFile::encodeName(tool) + "\" was ended by signal 9 (Killed)\n");
    QVERIFY(!QFile::exists(path("key")));
}

// A key that cannot be put in place fails the run and leaves no temporary file behind.
void TestWatch::keyThatCannotBePutInPlace()
{
    QVERIFY(QDir().mkpath(path("key") + "/in-the-way"));
    const QuorvelRun run = watch();
    QCOMPARE(run.status, 1);
    QVERIFY2(run.err.contains("quorvel-watch: cannot write \"" + QFile::encodeName(path("key")) +
                              "\" ("),
             run.err.constData());
    QCOMPARE(QDir(dir.path()).entryList({"key*"}, QDir::AllEntries | QDir::Hidden),
             QStringList{"key"});
}

// Dozens of watchers that stamp and replace one key at the same moment never collide: each has
// its own temporary file, and every one succeeds.
void TestWatch::manyWritersAtOnce()
{
    for (int round = 0; round < 4; ++round) {
        QFile::remove(path("key"));
        QList<QProcess *> writers;
        for (int i = 0; i < 48; ++i) {
            auto *writer = new QProcess(this);
            writer->start(QStringLiteral(QUORVEL_WATCH), command().mid(1));
            writers << writer;
        }
        for (QProcess *writer : writers) {
            QVERIFY(writer->waitForFinished(60000));
            QCOMPARE(writer->exitStatus(), QProcess::NormalExit);
            QVERIFY2(writer->exitCode() == 0, writer->readAllStandardError().constData());
        }
        qDeleteAll(writers);
        QCOMPARE(QDir(dir.path()).entryList({"key*"}, QDir::Files | QDir::Hidden),
                 QStringList{"key"});
    }
    const QuorvelRun again = watch();
    QCOMPARE(again.status, 0);
    QCOMPARE(again.out, QByteArray());
}

void TestWatch::callsTheTool_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("switches");
    const QByteArray fixed = "--output-dir=" + QFile::encodeName(dir.path()) +
                             " --deps=" + QFile::encodeName(path("deps"));
    // clang-format off
    QTest::newRow("by default a working copy must answer") << QStringList() << "--require-hg " + fixed;
    QTest::newRow("--verbose traces") << QStringList{"--verbose"} << "-v --require-hg " + fixed;
    QTest::newRow("--without-hg stamps without hg") << QStringList{"--without-hg"} << fixed;
    QTest::newRow("both, in either order") << QStringList{"--without-hg", "--verbose"} << "-v " + fixed;
    // clang-format on
}

// quorvel is given its switches in one order, then the four values as they stand; values
// that quorvel does not take for switches pass as values.
void TestWatch::callsTheTool()
{
    QFETCH(QStringList, options);
    QFETCH(QByteArray, switches);
    const QByteArray templatePath = QFile::encodeName(path("src/t.h.in"));
    for (const QByteArray &major : {QByteArray("1"), QByteArray("--help"), QByteArray("--"),
                                    QByteArray("-x"), QByteArray("-1"), QByteArray("")}) {
        QVERIFY(writeBytes(path("watch"), QFile::encodeName(path("t.h")) + "\n" + major + "\n2\n" +
                                              templatePath + "\n" + templatePath + "\n"));
        QFile::remove(path("log"));
        const QuorvelRun run = watch({}, quorvelEnvironment(), options);
        QVERIFY2(run.status == 0, run.err.constData());
        QCOMPARE(fileBytes(path("log")),
                 switches + " " + major + " 2 " + templatePath + " " + templatePath + "\n");
    }
}

void TestWatch::oldOutputs_data()
{
    QTest::addColumn<QString>("old");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("fails");
    QTest::addColumn<bool>("warns");
    const QStringList include{"--include-dir=" + path("inc")};
    const QStringList compiled{"--compiled=c,h,cpp"};
    // clang-format off
    QTest::newRow("a header beside the template") << "src/t.h" << QStringList() << true << false;
    QTest::newRow("a dangling link beside the template") << "src/t.h>nowhere" << QStringList() << true << false;
    QTest::newRow("a directory beside the template") << "src/t.h/" << QStringList() << false << false;
    QTest::newRow("a header in a directory put first on the include path") << "inc/t.h" << include << true << false;
    QTest::newRow("a header in a directory not on it") << "inc/t.h" << QStringList() << false << false;
    QTest::newRow("a compiled output beside the template") << "src/t.h" << compiled << false << true;
    QTest::newRow("a compiled output in a directory on the include path") << "inc/t.h" << include + compiled << false << false;
    QTest::newRow("another suffix is compiled") << "src/t.h" << QStringList{"--compiled=hh,H"} << true << false;
    // clang-format on
}

// An old output that an #include would find before the stamp fails every run until it is
// removed, whenever it appeared; beside a compiled template it is only warned about, when
// the tool runs.
void TestWatch::oldOutputs()
{
    QFETCH(QString, old);
    QFETCH(QStringList, options);
    QFETCH(bool, fails);
    QFETCH(bool, warns);
    QCOMPARE(watch({}, quorvelEnvironment(), options).status, 0);
    const QString name = old.section('>', 0, 0);
    if (old.contains('>'))
        QVERIFY(QFile::link(old.section('>', 1), path(qPrintable(name))));
    else if (old.endsWith('/'))
        QVERIFY(QDir().mkpath(path(qPrintable(name))));
    else
        QVERIFY(writeBytes(path(qPrintable(name)), "old"));
    const QByteArray shadow =
        QFile::encodeName(path(qPrintable(QString(name).chopped(name.endsWith('/')))));
    QVERIFY(QFile::remove(path("key")));
    for (int i = 0; i < 2; ++i) {
        const QuorvelRun run = watch({}, quorvelEnvironment(), options);
        QCOMPARE(run.status, fails ? 1 : 0);
        if (fails)
            QCOMPARE(run.err, "quorvel-watch: \"" + shadow +
                                  "\" stands where an #include finds it before the stamp: remove "
                                  "it\n");
        else
            QCOMPARE(run.err, warns && i == 0 ? "quorvel-watch: warning: \"" + shadow +
                                                    "\" lies beside its template; the build "
                                                    "compiles the stamp instead\n"
                                              : QByteArray());
    }
    QCOMPARE(toolRuns(), fails ? 1 : 2);
}

void TestWatch::refusedCalls_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("values");
    QTest::addColumn<QByteArray>("deps");
    QTest::addColumn<QByteArray>("message");
    const QByteArray output = QFile::encodeName(path("t.h"));
    const QByteArray templatePath = QFile::encodeName(path("src/t.h.in"));
    const QByteArray values = output + "\n1\n2\n" + templatePath + "\n" + templatePath + "\n";
    const auto with = [&](const QByteArray &major, const QByteArray &minor) {
        return output + "\n" + major + "\n" + minor + "\n" + templatePath + "\n" + templatePath +
               "\n";
    };
    const QByteArray deep = "/" + QByteArray(5000, 'd');
    const QByteArray here = QFile::encodeName(dir.path());
    // clang-format off
    QTest::newRow("an unknown option") << QStringList{"--colour=blue"} << values << QByteArray() << QByteArray("quorvel-watch: unknown option \"--colour=blue\"\n");
    QTest::newRow("a value too few") << QStringList() << output + "\n1\n2\n" + templatePath + "\n" << QByteArray() << QByteArray("Usage: quorvel-watch [option...] <output> <major> <minor> <repository> <template>\nSee quorvel(1), WATCHER.\n");
    QTest::newRow("the last line cut short") << QStringList() << values.chopped(1) << QByteArray() << "quorvel-watch: \"" + QFile::encodeName(path("watch")) + "\": the last line has no line end\n";
    QTest::newRow("major -v") << QStringList() << with("-v", "2") << QByteArray() << QByteArray("quorvel-watch: the major version cannot be \"-v\", which quorvel takes for its switch\n");
    QTest::newRow("major --require-hg") << QStringList() << with("--require-hg", "2") << QByteArray() << QByteArray("quorvel-watch: the major version cannot be \"--require-hg\", which quorvel takes for its switch\n");
    QTest::newRow("minor --output-dir=") << QStringList() << with("1", "--output-dir=x") << QByteArray() << QByteArray("quorvel-watch: the minor version cannot be \"--output-dir=x\", which quorvel takes for its switch\n");
    QTest::newRow("minor --deps=") << QStringList() << with("1", "--deps=") << QByteArray() << QByteArray("quorvel-watch: the minor version cannot be \"--deps=\", which quorvel takes for its switch\n");
    QTest::newRow("an output not named after the template") << QStringList() << QByteArray(values).replace(output, output + "x") << QByteArray() << "quorvel-watch: the output \"" + output + "x\" is not named \"t.h\", after its template less its last suffix\n";
    QTest::newRow("a template without a suffix") << QStringList() << QByteArray(values).replace(templatePath, here + "/src") << QByteArray() << "quorvel-watch: the template \"" + here + "/src\" needs a suffix for the output to drop\n";
    QTest::newRow("a template that does not exist") << QStringList() << QByteArray(values).replace("t.h.in", "u.h.in").replace(output, here + "/u.h") << QByteArray() << "quorvel-watch: the template \"" + here + "/src/u.h.in\" does not exist\n";
    QTest::newRow("run from another directory than the build's") << QStringList{"--build-dir=" + path("src")} << values << QByteArray() << "quorvel-watch: this build was configured in \"" + here + "/src\", not here: configure it again\n";
    QTest::newRow("working copy path too long") << QStringList() << values << "working-copy " + deep + "\n" << "quorvel-watch: path too long: \"" + deep + "/.hg\"\n";
    // clang-format on
}

// A call or a dependency list that it cannot follow fails the build, and nothing is run.
void TestWatch::refusedCalls()
{
    QFETCH(QStringList, options);
    QFETCH(QByteArray, values);
    QFETCH(QByteArray, deps);
    QFETCH(QByteArray, message);
    QVERIFY(writeBytes(path("watch"), values));
    if (!deps.isEmpty())
        QVERIFY(writeBytes(path("deps"), deps));
    const QuorvelRun run = watch({}, quorvelEnvironment(), options);
    QCOMPARE(run.status, 1);
    QCOMPARE(run.err, message);
    QCOMPARE(toolRuns(), 0);
}

// With quorvel itself: a chmod or chown of a directory looked in stamps again when it changes
// whether another user's .hg counts there, and not when it changes nothing of that.
void TestWatch::trustDecisionChanges()
{
    if (::geteuid() != 0)
        QSKIP("Only root can plant a .hg of another user's");
    const QString hg = QStandardPaths::findExecutable("hg");
    QVERIFY(!hg.isEmpty());
    const QString shared = path("shared");
    QVERIFY(QDir().mkpath(shared));
    QProcessEnvironment environment = quorvelEnvironment();
    environment.insert("HGUSER", "quorvel test <test@example.invalid>");
    const auto run = [&](const QString &program, const QStringList &arguments) {
        return runProgram(program, arguments, shared, environment);
    };
    QCOMPARE(run(hg, {"init"}).status, 0);
    QVERIFY(writeBytes(shared + "/t.h.in", "[%LOCAL%]:[%GLOBAL%]"));
    QCOMPARE(run(hg, {"commit", "-qA", "-m", "first"}).status, 0);
    const QByteArray id = run(hg, {"parents", "--template", "{node|short}"}).out;
    QCOMPARE(run("chown", {"-R", "nobody", shared + "/.hg"}).status, 0);
    const QStringList watcher{
        "--quorvel=" QUORVEL_BINARY, "--dir=" + path("state"), path("out/t.h"), "1", "2",
        shared + "/t.h.in",          shared + "/t.h.in"};
    // Each step: the change, then whether the next build stamps, and what.
    const std::vector<std::tuple<QStringList, bool, QByteArray>> steps = {
        {{"chmod", "1777", shared}, true, "0:\n"},
        {{"chmod", "1775", shared}, true, "0:" + id + "\n"},
        {{"chmod", "1755", shared}, false, "0:" + id + "\n"},
        {{"chmod", "1777", shared}, true, "0:\n"},
        {{"chown", "nobody", shared}, true, "0:" + id + "\n"},
    };
    for (const auto &[change, stamps, stamp] : steps) {
        QCOMPARE(runProgram(change.first(), change.mid(1), dir.path()).status, 0);
        QTest::qWait(20);
        const QuorvelRun built = runProgram(QUORVEL_WATCH, watcher, dir.path(), environment);
        QVERIFY2(built.status == 0, built.err.constData());
        QCOMPARE(built.out.startsWith("Stamping"), stamps);
        QCOMPARE(fileBytes(path("out/t.h")), stamp);
    }
}

QTEST_GUILESS_MAIN(TestWatch)
#include "tst_watch.moc"
