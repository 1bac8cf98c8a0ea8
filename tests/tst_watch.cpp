// quorvel-watch run by itself against a stand-in for quorvel that lists a template and one
// directory as what its stamp was made from: how it calls the tool, when it runs it, the key
// it keeps only after a stamp that succeeded and that nothing overtook, many writers at once,
// the old outputs and the calls it refuses.

#include "quorvelrun.h"

#include <QDateTime>
#include <QDirIterator>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <unistd.h>
#if !defined(Q_OS_WIN)
#include <sys/file.h>
#endif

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
    void changeOnACoarseClock();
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
    void whatHgReads_data();
    void whatHgReads();
    void configurationAsHgReadsIt_data();
    void configurationAsHgReadsIt();
    void configurationPastTheKeysReach();
    void environmentThatChangesHg_data();
    void environmentThatChangesHg();
    void configurationThroughHgrcpath();
    void unknownRequirement();
    void relativeShareThroughLink_data();
    void relativeShareThroughLink();
    void danglingHgLinkBecomesWorkingCopy();
    void updateWhileStamping();
    void updateAndBackWhileStamping();
    void changeInTheStampsFirstTick();
    void dayTurnsWhileStamping();
    void interruptedWhileStamping_data();
    void interruptedWhileStamping();
    void followsWhatHgSays_data();
    void followsWhatHgSays();
    void encodingOfOneBuild();
    void rootAfterTheOwner();
    void rootComparesAsTheOwner_data();
    void rootComparesAsTheOwner();
    void listThatCannotBeUnderstood_data();
    void listThatCannotBeUnderstood();
    void rootGivesAwayOnlyWhatItMade_data();
    void rootGivesAwayOnlyWhatItMade();
    void rootWritesOnlyInTheOwnersDirectories_data();
    void rootWritesOnlyInTheOwnersDirectories();
    void settingsOfABuffersSize();

private:
    // A working copy laid out as hg lays it out, without hg, at path("wc") (or at root), and
    // "deps.in" naming it for the stand-in to list; a home with the user's configuration.
    void fakeWorkingCopy(const QString &root = QString());
    // The environment with HOME at path("home") and none of the variables that change hg.
    QProcessEnvironment homeEnvironment() const;
    // Runs the watcher with environment: after a change it stamps once when stamps is set, and
    // then not again.
    void expectStamps(const QProcessEnvironment &environment, bool stamps);
    QStringList command(const QStringList &options = {}) const;
#if !defined(Q_OS_WIN)
    // A tree of nobody's at path("owned") with the template, in which the stand-in logs as
    // either user, made anew; path("rootdir") gone.
    void makeOwnedTree();
    // The watcher's run on the owned tree's output, as its owner or as root, each with a
    // home of its own, and with the variables that set gives ("NAME=value", or "NAME" to
    // unset one).
    QuorvelRun watchInOwnedTree(bool asRoot, const QStringList &set = {},
                                const QString &state = QStringLiteral("state")) const;
#endif
    QuorvelRun watch(const QStringList &prefix = {},
                     const QProcessEnvironment &environment = quorvelEnvironment(),
                     const QStringList &options = {}) const;
    int toolRuns() const
    {
        return fileBytes(dir.filePath("log")).count('\n');
    }
    QString path(const char *name) const
    {
        return dir.filePath(QString::fromLatin1(name));
    }

    QTemporaryDir dir;
    QString tool;
};

void TestWatch::initTestCase()
{
    QVERIFY(dir.isValid());
    tool = dir.filePath("tool");
    // Logs its arguments; fails while "fail" exists, kills itself while "kill" does, edits the
    // template (its last argument) while "overtake" does, moves the fake working copy's parents
    // while "update" does, and back while "updateback" does; while "until" does, notes in "started"
    // the second it started at and waits until the clock has reached the second that "until" holds;
    // otherwise writes the output into --output-dir= and, in --deps= (a new file put in its place,
    // as quorvel does), "deps.in" where it exists, else the template, its directory and the
    // template as where the revision came from, so that no warning of a missing working copy
    // comes.
    QVERIFY(writeBytes(
        tool, "#!/bin/sh\nb=${0%/*}\n"
              "echo \"$*\" >> \"$b/log\"\n"
              "[ -f \"$b/fail\" ] && exit 1\n"
              "[ -f \"$b/kill\" ] && kill -9 $$\n"
              // Under Wine a path comes as Windows gives it: Z: is the host's root.
              "for a; do case $a in --output-dir=*) out=${a#*=}; out=${out#Z:};;"
              " --deps=*) deps=${a#*=}; deps=${deps#Z:};; esac; t=$a; done\n"
              "[ -f \"$b/overtake\" ] && echo more >> \"${t#Z:}\"\n"
              "[ -f \"$b/update\" ] && printf '%040d' 2 > \"$b/wc/.hg/dirstate\"\n"
              "if [ -f \"$b/updateback\" ]; then d=$b/wc/.hg/dirstate; cp \"$d\" \"$d.was\";"
              " printf '%040d' 2 > \"$d\"; cat \"$d.was\" > \"$d\"; rm \"$d.was\"; fi\n"
              "if [ -f \"$b/until\" ]; then date +%s > \"$b/started\"; read -r u < \"$b/until\";"
              " while [ -f \"$b/until\" ] && [ $(date +%s) -lt $u ]; do sleep 0.1; done; fi\n"
              "name=${t##*/}\nprintf stamped > \"$out/${name%.*}\"\n"
              "if [ -f \"$b/deps.in\" ]; then cp \"$b/deps.in\" \"$deps.$$\"; else\n"
              "printf 'template %s\\nlook %s\\narchive %s\\n' \"$t\" \"${t%/*}\" \"$t\""
              " > \"$deps.$$\"; fi\nmv -f \"$deps.$$\" \"$deps\"\n"));
    tool = scriptProgram(tool);
}

void TestWatch::init()
{
    QDir(path("src")).removeRecursively();
    QDir(path("key")).removeRecursively();
    QDir(path("inc")).removeRecursively();
    QDir(path("wc")).removeRecursively();
    QDir(path("home")).removeRecursively();
    for (const char *name : {"log", "fail", "kill", "overtake", "update", "updateback", "until",
                             "started", "t.h", "deps", "deps.in", "key"})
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
    return QStringList{watchProgram(), "--quorvel=" + tool, "--dir=" + dir.path()} + options +
           QStringList{"@" + path("watch")};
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
    QTest::newRow("the output deleted") << QStringList{"sh", "-c", "rm t.h"} << true;
    QTest::newRow("a .hg made in a directory looked in") << QStringList{"sh", "-c", "mkdir src/.hg"} << true;
    QTest::newRow("a .hg_archival.txt made there") << QStringList{"sh", "-c", "touch src/.hg_archival.txt"} << true;
    QTest::newRow("another file made there") << QStringList{"sh", "-c", "touch src/t.h.in.swp"} << false;
    QTest::newRow("the dependency list deleted") << QStringList{"sh", "-c", "rm deps"} << true;
    QTest::newRow("the dependency list of another form") << QStringList{"sh", "-c", "echo 'colour blue' >> deps"} << true;
    QTest::newRow("the key deleted") << QStringList{"sh", "-c", "rm key"} << true;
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
#if defined(Q_OS_WIN)
    if (first.contains('@'))
        QSKIP("Windows: faketime is a Linux program, which a Windows one cannot start "
              "(test-windows runs the tool under faketime itself)");
#endif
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

// The same where the template lies on a file system that keeps whole seconds and the key on
// a finer one: the template's time of the change during the stamp is earlier than the stamp's
// start, and it counts all the same.
void TestWatch::changeOnACoarseClock()
{
#if defined(Q_OS_WIN)
    QSKIP("Windows: an LD_PRELOAD shim does not reach a Windows program");
#else
    QProcessEnvironment environment = quorvelEnvironment();
    environment.insert("LD_PRELOAD", QUORVEL_PRELOAD);
    environment.insert("QUORVEL_PRELOAD_WHOLE_SECONDS_OF", path("src/t.h.in"));
    QVERIFY(writeBytes(path("overtake"), ""));
    QCOMPARE(watch({}, environment).out, QByteArray("Stamping t.h\n"));
    QVERIFY(!QFile::exists(path("key")));
    QVERIFY(QFile::remove(path("overtake")));
    // Seen at its finer time again, the template stamps once more, and then not again.
    expectStamps(quorvelEnvironment(), true);
#endif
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
#if defined(Q_OS_WIN)
    // The bridge ends it as Windows ends a program that crashed, with an NTSTATUS error.
    QCOMPARE(run.err, "quorvel-watch: \"" + QFile::encodeName(tool) +
                          "\" was ended with status 0xc0000009\n");
#else
    QCOMPARE(run.err,
             "quorvel-watch: \"" + QFile::encodeName(tool) + "\" was ended by signal 9 (Killed)\n");
#endif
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
            writer->start(watchProgram(), command().mid(1));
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
    QTest::newRow("a value too few") << QStringList() << output + "\n1\n2\n" + templatePath + "\n" << QByteArray() << QByteArray("quorvel-watch: usage: quorvel-watch [option...] <output> <major> <minor> <repository> <template>\nquorvel-watch: see quorvel(1), WATCHER\n");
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
#if defined(Q_OS_WIN)
    QSKIP("Windows: no sticky directories");
#else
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
        const QuorvelRun built = runProgram(watchProgram(), watcher, dir.path(), environment);
        QVERIFY2(built.status == 0, built.err.constData());
        QCOMPARE(built.out.startsWith("Stamping"), stamps);
        QCOMPARE(fileBytes(path("out/t.h")), stamp);
    }
#endif
}

void TestWatch::fakeWorkingCopy(const QString &root)
{
    const QString wc = root.isEmpty() ? path("wc") : root;
    QVERIFY(QDir().mkpath(wc + "/.hg/store/data") && QDir().mkpath(path("home/.config/hg")));
    QVERIFY(writeBytes(wc + "/.hg/requires",
                       "dotencode\nfncache\ngeneraldelta\nrevlogv1\nsparserevlog\nstore\n"));
    QVERIFY(writeBytes(wc + "/.hg/dirstate", QByteArray(39, '0') + "1rest"));
    QVERIFY(writeBytes(wc + "/.hg/hgrc", "[ui]\n%include ~/included.rc\n"));
    QVERIFY(writeBytes(wc + "/.hg/store/00changelog.i", "changelog"));
    QVERIFY(writeBytes(wc + "/.hg/store/fncache", "data/a.i\n"));
    QVERIFY(writeBytes(wc + "/.hg/store/data/a.i", "a"));
    for (const char *name : {"home/included.rc", "home/.hgrc", "home/.config/hg/hgrc"})
        QVERIFY(writeBytes(path(name), "[ui]\n"));
    const QByteArray root8 = QFile::encodeName(wc);
    QVERIFY(writeBytes(path("deps.in"), "template " + QFile::encodeName(path("src/t.h.in")) +
                                            "\nlook " + root8 + "\nworking-copy " + root8 + "\n"));
}

QProcessEnvironment TestWatch::homeEnvironment() const
{
    QProcessEnvironment environment = quorvelEnvironment();
    environment.insert("HOME", path("home"));
#if defined(Q_OS_WIN)
    // hg's other home there, and the one that "~" means.
    environment.insert("USERPROFILE", path("home"));
#endif
    for (const char *name :
         {"XDG_CONFIG_HOME", "HGRCPATH", "HGRCSKIPREPO", "HGENCODING", "HGENCODINGMODE",
          "PYTHONPATH", "PYTHONHOME", "PYTHONUTF8", "PYTHONIOENCODING", "PYTHONWARNINGS",
          "PYTHONNOUSERSITE", "PYTHONUSERBASE", "PYTHONSAFEPATH", "PYTHONPLATLIBDIR",
          "QUORVEL_ASK_HG", "HG_PENDING"})
        environment.remove(name);
    return environment;
}

void TestWatch::expectStamps(const QProcessEnvironment &environment, bool stamps)
{
    const int before = toolRuns();
    QTest::qWait(20);
    const QuorvelRun run = watch({}, environment);
    QVERIFY2(run.status == 0, run.err.constData());
    QCOMPARE(run.out, stamps ? QByteArray("Stamping t.h\n") : QByteArray());
    QCOMPARE(watch({}, environment).out, QByteArray());
    QCOMPARE(toolRuns(), before + (stamps ? 1 : 0));
}

void TestWatch::whatHgReads_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("stamps");
    // clang-format off
    QTest::newRow("a local tag") << "echo '0123 v1' >> wc/.hg/localtags" << true;
    QTest::newRow("an obsolescence marker") << "printf x >> wc/.hg/store/obsstore" << true;
    QTest::newRow("a phase") << "printf x > wc/.hg/store/phaseroots" << true;
    QTest::newRow("a commit") << "printf x >> wc/.hg/store/00changelog.i" << true;
    QTest::newRow("the manifest") << "printf x >> wc/.hg/store/00manifest.i" << true;
    QTest::newRow("the working copy's parents") << "printf '%040d' 3 > wc/.hg/dirstate" << true;
    QTest::newRow("the requirements") << "echo persistent-nodemap >> wc/.hg/requires" << true;
    QTest::newRow("the repository's configuration") << "echo '[extensions]' >> wc/.hg/hgrc" << true;
    QTest::newRow("a file that it includes") << "echo '[extensions]' >> home/included.rc" << true;
    QTest::newRow("the user's ~/.hgrc") << "echo '[extensions]' >> home/.hgrc" << true;
    QTest::newRow("the user's ~/.config/hg/hgrc") << "echo '[extensions]' >> home/.config/hg/hgrc" << true;
    QTest::newRow("something new in .hg") << "mkdir wc/.hg/newfeature" << true;
    // What cannot change hg's answer stamps nothing.
    QTest::newRow("the dirstate rewritten with the same parents") << "printf '%040d and more' 1 > wc/.hg/dirstate" << false;
    QTest::newRow("locks left behind") << "touch wc/.hg/lock wc/.hg/wlock wc/.hg/store/lock" << false;
    QTest::newRow("undo and journal files") << "touch wc/.hg/undo.desc wc/.hg/undo.dirstate wc/.hg/journal.dirstate wc/.hg/store/undo wc/.hg/store/journal" << false;
    QTest::newRow("caches") << "mkdir -p wc/.hg/cache wc/.hg/wcache && touch wc/.hg/cache/tags2-visible wc/.hg/wcache/checkisexec" << false;
    QTest::newRow("a bookmark, active") << "echo '0123 mark' > wc/.hg/bookmarks && echo mark > wc/.hg/bookmarks.current" << false;
    QTest::newRow("the next commit's branch") << "echo stable > wc/.hg/branch" << false;
    QTest::newRow("a merge's state") << "mkdir wc/.hg/merge && touch wc/.hg/merge/state" << false;
    QTest::newRow("the saved commit message") << "touch wc/.hg/last-message.txt" << false;
    QTest::newRow("a strip's backup") << "mkdir wc/.hg/strip-backup" << false;
    QTest::newRow("the blackbox log") << "touch wc/.hg/blackbox.log" << false;
    QTest::newRow("dirstate-v2's data file") << "touch wc/.hg/dirstate.1a2b3c4d" << false;
    QTest::newRow("hg's temporary file") << "touch wc/.hg/.hgrc-Ab12cd" << false;
    QTest::newRow("a file's revlog") << "printf x >> wc/.hg/store/data/a.i" << false;
    QTest::newRow("a directory's revlog") << "mkdir wc/.hg/store/meta" << false;
    QTest::newRow("hg status with largefiles") << "mkdir -p wc/.hg/largefiles && touch wc/.hg/largefiles/dirstate" << false;
    QTest::newRow("a shelve's files") << "mkdir -p wc/.hg/shelved && touch wc/.hg/shelved/default.patch wc/.hg/shelved/default.shelve" << false;
    QTest::newRow("journal's bookmark moves") << "touch wc/.hg/namejournal" << false;
    QTest::newRow("hg topic") << "echo feature > wc/.hg/topic" << false;
    QTest::newRow("TortoiseHg's status cache") << "touch wc/.hg/thgstatus" << false;
    QTest::newRow("hg add with dirstate-tracked-hint") << "touch wc/.hg/dirstate-tracked-hint" << false;
    QTest::newRow("a local clone beside it, which links the store's files") << "mkdir -p clone && ln -f wc/.hg/store/00changelog.i wc/.hg/store/fncache wc/.hg/store/data/a.i clone/" << false;
    QTest::newRow("a commit in a clone, which breaks the links") << "ln -f wc/.hg/store/00changelog.i clone.i && rm clone.i" << false;
    // clang-format on
}

// Everything in .hg and in its store that hg may read to answer stamps again when it changes,
// and so does the configuration hg reads; what cannot change the answer does not.
void TestWatch::whatHgReads()
{
    QFETCH(QString, change);
    QFETCH(bool, stamps);
    SKIP_ROWS_ON_WINDOWS({"the user's ~/.config/hg/hgrc"}, "Windows: hg reads no ~/.config there");
    fakeWorkingCopy();
    const QProcessEnvironment environment = homeEnvironment();
    QCOMPARE(watch({}, environment).out, QByteArray("Stamping t.h\n"));
    QCOMPARE(runProgram("sh", {"-c", change}, dir.path()).status, 0);
    expectStamps(environment, stamps);
}

using Layout = std::function<void(const QString &, QProcessEnvironment &)>;
Q_DECLARE_METATYPE(Layout)

void TestWatch::configurationAsHgReadsIt_data()
{
    QTest::addColumn<Layout>("layout");
    const auto put = [](const QString &file, const QByteArray &bytes) {
        QVERIFY(QDir().mkpath(QFileInfo(file).path()));
        QVERIFY(writeBytes(file, bytes));
    };
    // A copy of the real hg below prefix, with a system configuration of its own beside it.
    const auto installHg = [put](const QString &prefix) {
        const QString real = QStandardPaths::findExecutable("hg");
        QVERIFY(QDir().mkpath(prefix + "/bin"));
        QFile::remove(prefix + "/bin/hg");
        QVERIFY(QFile::copy(real, prefix + "/bin/hg"));
        QVERIFY(QFile::setPermissions(prefix + "/bin/hg", QFile::ReadOwner | QFile::ExeOwner));
        put(prefix + "/etc/mercurial/hgrc", "[quorvel]\nsystem = 1\n");
    };
    const auto value = [](const char *name) { return "[quorvel]\n" + QByteArray(name) + " = 1\n"; };
    // clang-format off
    QTest::newRow("HGRCPATH unset") << Layout([=](const QString &at, QProcessEnvironment &) {
        put(at + "/home/.hgrc", value("user")); });
    QTest::newRow("HGRCPATH empty") << Layout([=](const QString &, QProcessEnvironment &environment) {
        environment.insert("HGRCPATH", ""); });
    QTest::newRow("HGRCPATH a file") << Layout([=](const QString &at, QProcessEnvironment &environment) {
        put(at + "/cfg/one.rc", value("one")); environment.insert("HGRCPATH", at + "/cfg/one.rc"); });
    QTest::newRow("HGRCPATH a directory") << Layout([=](const QString &at, QProcessEnvironment &environment) {
        put(at + "/cfg/d/a.rc", value("a")); put(at + "/cfg/d/b.rc", value("b")); put(at + "/cfg/d/c.txt", value("c"));
        environment.insert("HGRCPATH", at + "/cfg/d"); });
    QTest::newRow("HGRCPATH a list") << Layout([=](const QString &at, QProcessEnvironment &environment) {
        put(at + "/cfg/one.rc", value("one")); put(at + "/cfg/d/a.rc", value("a"));
        environment.insert("HGRCPATH", at + "/cfg/one.rc:" + at + "/cfg/d"); });
    QTest::newRow("HGRCPATH with ~ and a variable") << Layout([=](const QString &at, QProcessEnvironment &environment) {
        put(at + "/home/t.rc", value("t")); put(at + "/cfg/v.rc", value("v"));
        environment.insert("QRV_CONFIG", at + "/cfg"); environment.insert("HGRCPATH", "~/t.rc:$QRV_CONFIG/v.rc"); });
    QTest::newRow("XDG_CONFIG_HOME set") << Layout([=](const QString &at, QProcessEnvironment &environment) {
        put(at + "/xdg/hg/hgrc", value("xdg")); environment.insert("XDG_CONFIG_HOME", at + "/xdg"); });
    QTest::newRow("XDG_CONFIG_HOME empty") << Layout([=](const QString &at, QProcessEnvironment &environment) {
        put(at + "/home/.config/hg/hgrc", value("xdg")); environment.insert("XDG_CONFIG_HOME", ""); });
    QTest::newRow("XDG_CONFIG_HOME relative") << Layout([=](const QString &at, QProcessEnvironment &environment) {
        put(at + "/home/.config/hg/hgrc", value("xdg")); environment.insert("XDG_CONFIG_HOME", "xdg"); });
    QTest::newRow("an include, relative to its file") << Layout([=](const QString &at, QProcessEnvironment &) {
        put(at + "/home/.hgrc", "%include sub/inc.rc\n"); put(at + "/home/sub/inc.rc", value("included")); });
    QTest::newRow("an include after a byte order mark") << Layout([=](const QString &at, QProcessEnvironment &) {
        put(at + "/home/.hgrc", "\xef\xbb\xbf%include inc.rc\n"); put(at + "/home/inc.rc", value("included")); });
    QTest::newRow("an include after a form feed") << Layout([=](const QString &at, QProcessEnvironment &) {
        put(at + "/home/.hgrc", "%include\finc.rc\n"); put(at + "/home/inc.rc", value("included")); });
    QTest::newRow("lines ended by CR alone") << Layout([=](const QString &at, QProcessEnvironment &) {
        put(at + "/home/.hgrc", "[ui]\rverbose = 0\r%include inc.rc\r"); put(at + "/home/inc.rc", value("included")); });
    QTest::newRow("nine levels of includes") << Layout([=](const QString &at, QProcessEnvironment &) {
        put(at + "/home/.hgrc", "%include i1.rc\n");
        for (int i = 1; i < 9; ++i)
            put(at + "/home/i" + QString::number(i) + ".rc", "%include i" + QByteArray::number(i + 1) + ".rc\n");
        put(at + "/home/i9.rc", value("deep")); });
    QTest::newRow("HGRCPATH a directory of 65 files") << Layout([=](const QString &at, QProcessEnvironment &environment) {
        for (int i = 0; i < 65; ++i)
            put(at + "/cfg/many/" + QString::number(100 + i) + ".rc", value("many"));
        environment.insert("HGRCPATH", at + "/cfg/many"); });
    QTest::newRow("hg through a PATH entry with a trailing slash") << Layout([=](const QString &at, QProcessEnvironment &environment) {
        installHg(at + "/prefix"); environment.insert("PATH", at + "/prefix/bin/:" + environment.value("PATH")); });
    QTest::newRow("hg through a relative PATH entry") << Layout([=](const QString &at, QProcessEnvironment &environment) {
        installHg(at + "/prefix"); environment.insert("PATH", "prefix/bin:" + environment.value("PATH")); });
    QTest::newRow("hg through a link") << Layout([=](const QString &at, QProcessEnvironment &environment) {
        installHg(at + "/prefix"); QVERIFY(QDir().mkpath(at + "/links/bin"));
        QFile::remove(at + "/links/bin/hg");
        QVERIFY(QFile::link(at + "/prefix/bin/hg", at + "/links/bin/hg"));
        put(at + "/links/etc/mercurial/hgrc", value("beside the link"));
        environment.insert("PATH", at + "/links/bin:" + environment.value("PATH")); });
    QTest::newRow("HOME unset: the password database's home") << Layout([=](const QString &, QProcessEnvironment &environment) {
        environment.remove("HOME"); });
    // clang-format on
}

// Every configuration file that hg itself says it reads, and every file a value of its
// configuration comes from, is in the key, present or not: hg config --debug is the judge,
// run as quorvel runs it (from the build's directory, the program found through PATH made
// absolute).
void TestWatch::configurationAsHgReadsIt()
{
#if defined(Q_OS_WIN)
    QSKIP("Windows: under Wine hg is the host's, which reads the host's configuration");
#else
    QFETCH(Layout, layout);
    QDir(path("cfg")).removeRecursively();
    QDir(path("prefix")).removeRecursively();
    QDir(path("links")).removeRecursively();
    QDir(path("xdg")).removeRecursively();
    QProcessEnvironment environment = homeEnvironment();
    QVERIFY(QDir().mkpath(path("home")));
    layout(dir.path(), environment);
    if (QTest::currentTestFailed())
        return;
    // A file that changed in the clock tick in which the stamp began may have changed after it.
    QTest::qWait(20);
    const QuorvelRun run = watch({}, environment);
    QVERIFY2(run.status == 0, run.err.constData());
    QVERIFY(QFile::exists(path("key")));
    QSet<QString> keyed;
    for (const QByteArray &line : fileBytes(path("key")).split('\n')) {
        if (line.startsWith("config "))
            keyed << QDir::cleanPath(QFile::decodeName(line.mid(7, line.lastIndexOf(' ') - 7)));
    }
    QStringList entries;
    for (const QString &entry : environment.value("PATH").split(':'))
        entries << QDir(dir.path()).absoluteFilePath(entry);
    const QString hg = QStandardPaths::findExecutable("hg", entries);
    QVERIFY(!hg.isEmpty());
    const QuorvelRun asked =
        runProgram(QDir::cleanPath(hg), {"config", "--debug"}, dir.path(), environment);
    QCOMPARE(asked.status, 0);
    QStringList missing;
    QSet<QString> read;
    for (const QByteArray &line : asked.out.split('\n')) {
        QByteArray file;
        if (line.startsWith("read config from: "))
            file = line.mid(18);
        else if (const qsizetype colon = line.indexOf(':'); colon > 0 && line.startsWith('/'))
            file = line.left(colon);
        if (file.isEmpty() || file.startsWith("resource:"))
            continue;
        const QString absolute =
            QDir::cleanPath(QDir(dir.path()).absoluteFilePath(QFile::decodeName(file)));
        if (!keyed.contains(absolute) && !read.contains(absolute))
            missing << absolute;
        read << absolute;
    }
    QVERIFY2(missing.isEmpty(), qPrintable("not in the key: " + missing.join(", ")));
#endif
}

// A configuration past what the key follows (here a file that includes itself) never fails
// the build: it is stamped on every build, and each says so.
void TestWatch::configurationPastTheKeysReach()
{
    QVERIFY(QDir().mkpath(path("home")));
    QVERIFY(writeBytes(path("home/.hgrc"), "%include .hgrc\n"));
    const QProcessEnvironment environment = homeEnvironment();
    for (int run = 0; run < 2; ++run) {
        const QuorvelRun stamped = watch({}, environment);
        QCOMPARE(stamped.status, 0);
        QCOMPARE(stamped.out, QByteArray("Stamping t.h\n"));
        QCOMPARE(stamped.err,
                 "quorvel-watch: warning: hg's configuration goes past 512 files or 64 "
                 "levels of %include at \"" +
                     QFile::encodeName(path("home/.hgrc")) + "\": t.h is stamped on every build\n");
    }
    QCOMPARE(toolRuns(), 2);
}

void TestWatch::environmentThatChangesHg_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("stamps");
    const QString path = quorvelEnvironment().value("PATH");
    // clang-format off
    QTest::newRow("HGENCODING") << "HGENCODING" << "ascii" << true;
    QTest::newRow("HGENCODINGMODE") << "HGENCODINGMODE" << "replace" << true;
    QTest::newRow("HGRCPATH") << "HGRCPATH" << this->path("home/.hgrc") << true;
    QTest::newRow("HGRCPATH empty: no configuration but the repository's") << "HGRCPATH" << "" << true;
    QTest::newRow("HGRCSKIPREPO") << "HGRCSKIPREPO" << "1" << true;
    QTest::newRow("HOME") << "HOME" << this->path("other-home") << true;
    QTest::newRow("XDG_CONFIG_HOME") << "XDG_CONFIG_HOME" << this->path("xdg") << true;
    QTest::newRow("LC_ALL") << "LC_ALL" << "C" << true;
    QTest::newRow("LC_CTYPE") << "LC_CTYPE" << "C.UTF-8" << true;
    QTest::newRow("LANG") << "LANG" << "en_GB.ISO-8859-1" << true;
    QTest::newRow("PYTHONPATH") << "PYTHONPATH" << "/nowhere" << true;
    QTest::newRow("PYTHONHOME") << "PYTHONHOME" << "/nowhere" << true;
    QTest::newRow("HGRCSKIPREPO empty, which hg takes as set") << "HGRCSKIPREPO" << "" << true;
    QTest::newRow("PYTHONUTF8") << "PYTHONUTF8" << "0" << true;
    QTest::newRow("PYTHONIOENCODING") << "PYTHONIOENCODING" << "latin-1" << true;
    QTest::newRow("PYTHONWARNINGS") << "PYTHONWARNINGS" << "error" << true;
    QTest::newRow("PYTHONNOUSERSITE") << "PYTHONNOUSERSITE" << "1" << true;
    QTest::newRow("PYTHONUSERBASE") << "PYTHONUSERBASE" << "/nowhere" << true;
    QTest::newRow("PYTHONSAFEPATH") << "PYTHONSAFEPATH" << "1" << true;
    QTest::newRow("PYTHONPLATLIBDIR") << "PYTHONPLATLIBDIR" << "lib64" << true;
    QTest::newRow("QUORVEL_ASK_HG: hg asked, not the files read") << "QUORVEL_ASK_HG" << "1" << true;
    QTest::newRow("HG_PENDING, in a hook") << "HG_PENDING" << "/somewhere" << true;
    QTest::newRow("PATH finding another hg") << "PATH" << this->path("other-hg") + QDir::listSeparator() + path << true;
    QTest::newRow("PATH finding the same hg") << "PATH" << this->path("no-hg") + QDir::listSeparator() + path << false;
    QTest::newRow("a variable that hg does not read") << "QUORVEL_UNRELATED" << "1" << false;
    // clang-format on
}

// What changes hg's answer without changing a file stamps again when it changes.
void TestWatch::environmentThatChangesHg()
{
    QFETCH(QString, name);
    QFETCH(QString, value);
    QFETCH(bool, stamps);
    SKIP_ROWS_ON_WINDOWS({"XDG_CONFIG_HOME"}, "Windows: hg reads no XDG_CONFIG_HOME there");
    fakeWorkingCopy();
    QVERIFY(QDir().mkpath(path("other-hg")) && QDir().mkpath(path("no-hg")));
    QFile::remove(path("other-hg/hg"));
    QVERIFY(writeBytes(path("other-hg/hg"), "#!/bin/sh\n"));
    scriptProgram(path("other-hg/hg"));
    QProcessEnvironment environment = homeEnvironment();
    QCOMPARE(watch({}, environment).out, QByteArray("Stamping t.h\n"));
    environment.insert(name, value);
    expectStamps(environment, stamps);
}

// With HGRCPATH set, hg reads its files and the *.rc files of its directories, and neither the
// user's nor the system's configuration.
void TestWatch::configurationThroughHgrcpath()
{
    fakeWorkingCopy();
    QVERIFY(QDir().mkpath(path("rc.d")));
    QVERIFY(writeBytes(path("rc.d/a.rc"), "[ui]\n") && writeBytes(path("one.rc"), "[ui]\n"));
    QProcessEnvironment environment = homeEnvironment();
    environment.insert("HGRCPATH", path("rc.d") + QDir::listSeparator() + QDir::listSeparator() +
                                       path("one.rc"));
    QCOMPARE(watch({}, environment).out, QByteArray("Stamping t.h\n"));
    const std::vector<std::pair<QString, bool>> steps = {
        {"echo x >> rc.d/a.rc", true},   {"touch rc.d/b.rc", true},
        {"touch rc.d/notes.txt", false}, {"echo x >> one.rc", true},
        {"echo x >> home/.hgrc", false}, {"echo x >> home/included.rc", true},
    };
    for (const auto &[change, stamps] : steps) {
        QCOMPARE(runProgram("sh", {"-c", change}, dir.path()).status, 0);
        expectStamps(environment, stamps);
    }
}

// A requirement this watcher does not know may put what hg reads where it does not look: it
// stamps on every build, and says so each time.
void TestWatch::unknownRequirement()
{
    fakeWorkingCopy();
    QVERIFY(writeBytes(path("wc/.hg/store/requires"), "exp-changelog-v9\n"));
    const QByteArray warning = "quorvel-watch: warning: \"" +
                               QFile::encodeName(path("wc/.hg/store/requires")) +
                               "\" names \"exp-changelog-v9\", which this quorvel-watch does not "
                               "know: t.h is stamped on every build\n";
    for (int i = 0; i < 3; ++i) {
        const QuorvelRun run = watch({}, homeEnvironment());
        QCOMPARE(run.status, 0);
        QCOMPARE(run.out, QByteArray("Stamping t.h\n"));
        QCOMPARE(run.err, warning);
    }
    QCOMPARE(toolRuns(), 3);
}

void TestWatch::relativeShareThroughLink_data()
{
    QTest::addColumn<QString>("change");
    // clang-format off
    QTest::newRow("a commit in the source") << "printf x >> origin/.hg/store/00changelog.i";
    QTest::newRow("a tag's obsolescence in the source") << "printf x >> origin/.hg/store/obsstore";
    QTest::newRow("the source's configuration, which a share-safe share reads") << "echo x >> origin/.hg/hgrc";
    QTest::newRow("the source's requirements") << "echo persistent-nodemap >> origin/.hg/requires";
    // clang-format on
}

// A relative share whose .hg is a link elsewhere finds its source as hg does: by name, from the
// working copy's .hg, not through the link.
void TestWatch::relativeShareThroughLink()
{
#if defined(Q_OS_WIN)
    QSKIP("Windows: a Windows program sees no Unix link");
#else
    QFETCH(QString, change);
    fakeWorkingCopy(path("origin"));
    QVERIFY(writeBytes(path("origin/.hg/requires"), "share-safe\nstore\n"));
    QVERIFY(writeBytes(path("origin/.hg/store/requires"), "fncache\nrevlogv1\n"));
    QVERIFY(QDir().mkpath(path("place/x/.hg")) && QDir().mkpath(path("wc")));
    QVERIFY(writeBytes(path("place/x/.hg/sharedpath"), "../../origin/.hg\n"));
    QVERIFY(writeBytes(path("place/x/.hg/requires"), "relshared\nshare-safe\nshared\n"));
    QVERIFY(writeBytes(path("place/x/.hg/dirstate"), QByteArray(40, '1')));
    QVERIFY(QFile::link(path("place/x/.hg"), path("wc/.hg")));
    // Through the link, ../../origin would be place/origin: one that must not count.
    QVERIFY(QDir().mkpath(path("place/origin/.hg/store")));
    const QByteArray wc = QFile::encodeName(path("wc"));
    QVERIFY(writeBytes(path("deps.in"), "template " + QFile::encodeName(path("src/t.h.in")) +
                                            "\nlook " + wc + "\nworking-copy " + wc + "\n"));
    const QProcessEnvironment environment = homeEnvironment();
    QCOMPARE(watch({}, environment).out, QByteArray("Stamping t.h\n"));
    QCOMPARE(
        runProgram("sh", {"-c", "echo x >> place/origin/.hg/store/obsstore"}, dir.path()).status,
        0);
    expectStamps(environment, false);
    QCOMPARE(runProgram("sh", {"-c", change}, dir.path()).status, 0);
    expectStamps(environment, true);
#endif
}

// A .hg that is a dangling link, in a directory looked in, stamps again once it leads to a
// working copy.
void TestWatch::danglingHgLinkBecomesWorkingCopy()
{
#if defined(Q_OS_WIN)
    QSKIP("Windows: a Windows program sees no Unix link");
#else
    QVERIFY(QFile::link(path("elsewhere/.hg"), path("src/.hg")));
    QCOMPARE(watch().out, QByteArray("Stamping t.h\n"));
    QVERIFY(QDir().mkpath(path("elsewhere/.hg")));
    expectStamps(quorvelEnvironment(), true);
    QDir(path("elsewhere")).removeRecursively();
#endif
}

// An update while the tool runs moves the parents after it asked hg: no key is kept, and the
// next build stamps the new parents.
void TestWatch::updateWhileStamping()
{
    fakeWorkingCopy();
    QVERIFY(writeBytes(path("update"), ""));
    const QProcessEnvironment environment = homeEnvironment();
    QCOMPARE(watch({}, environment).out, QByteArray("Stamping t.h\n"));
    QVERIFY(!QFile::exists(path("key")));
    QVERIFY(QFile::remove(path("update")));
    expectStamps(environment, true);
}

// An update and back while the tool runs leaves the parents as they were, but the stamp may
// carry the others: no key is kept, and the next build stamps again.
void TestWatch::updateAndBackWhileStamping()
{
    fakeWorkingCopy();
    const QProcessEnvironment environment = homeEnvironment();
    QCOMPARE(watch({}, environment).out, QByteArray("Stamping t.h\n"));
    QVERIFY(QFile::exists(path("key")));
    QVERIFY(writeBytes(path("updateback"), ""));
    QVERIFY(writeBytes(path("src/t.h.in"), "template changed"));
    QTest::qWait(20);
    QCOMPARE(watch({}, environment).out, QByteArray("Stamping t.h\n"));
    QVERIFY(!QFile::exists(path("key")));
    QVERIFY(QFile::remove(path("updateback")));
    expectStamps(environment, true);
}

// A file that changed in the clock tick in which the stamp began may have changed after the
// tool read it: no key is kept. The shim gives the key's new file the template's change time,
// as a coarse clock would.
void TestWatch::changeInTheStampsFirstTick()
{
#if defined(Q_OS_WIN)
    QSKIP("Windows: an LD_PRELOAD shim does not reach a Windows program");
#else
    QProcessEnvironment environment = quorvelEnvironment();
    environment.insert("LD_PRELOAD", QUORVEL_PRELOAD);
    environment.insert("QUORVEL_PRELOAD_CHANGE_TIME_OF", path("src/t.h.in"));
    QCOMPARE(watch({}, environment).out, QByteArray("Stamping t.h\n"));
    QVERIFY(!QFile::exists(path("key")));
    expectStamps(quorvelEnvironment(), true);
#endif
}

void TestWatch::interruptedWhileStamping_data()
{
    QTest::addColumn<int>("signal");
#if !defined(Q_OS_WIN)
    QTest::newRow("SIGINT, as Ctrl-C sends it") << int(SIGINT);
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGHUP, as a closed terminal sends it") << int(SIGHUP);
#endif
}

// A watcher ended by a signal while the tool runs ends as the signal ends it, and leaves no
// file of its own: the new key's temporary file goes with it.
void TestWatch::interruptedWhileStamping()
{
#if defined(Q_OS_WIN)
    QSKIP("Windows: no signals; tst_windows sends Ctrl-C");
#else
    QFETCH(int, signal);
    QVERIFY(writeBytes(path("until"),
                       QByteArray::number(QDateTime::currentSecsSinceEpoch() + 120) + "\n"));
    QProcess watcher;
    watcher.setProcessEnvironment(quorvelEnvironment());
    watcher.setWorkingDirectory(dir.path());
    const QStringList line = command();
    watcher.start(line.first(), line.mid(1));
    QVERIFY(watcher.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(path("started")), 60000);
    QCOMPARE(::kill(pid_t(watcher.processId()), signal), 0);
    QVERIFY(watcher.waitForFinished());
    QVERIFY(QFile::remove(path("until")));
    QCOMPARE(watcher.exitStatus(), QProcess::CrashExit);
    QCOMPARE(watcher.exitCode(), signal);
    QCOMPARE(QDir(dir.path()).entryList({"key*"}, QDir::AllEntries | QDir::Hidden), QStringList());
#endif
}

// A stamp that runs across local midnight took its date before it: no key is kept, and the
// next build stamps the new day. The time zone puts local midnight a few seconds ahead, and the
// tool waits until it has passed: the watcher took its first look before the tool started, so
// whenever the tool started before midnight the turn fell inside the stamp. A machine so
// loaded that the tool started later tries again with midnight further ahead.
void TestWatch::dayTurnsWhileStamping()
{
    for (const qint64 margin : {5, 20, 60}) {
        const qint64 midnight = QDateTime::currentSecsSinceEpoch() + margin;
        // Local time is UTC plus this many seconds, within half a day either way, as every C
        // runtime's TZ takes it; POSIX writes an offset east with a minus.
        qint64 east = (86400 - midnight % 86400) % 86400;
        if (east > 43200)
            east -= 86400;
        const qint64 size = qAbs(east);
        QProcessEnvironment environment = quorvelEnvironment();
        environment.insert("TZ",
                           QString::asprintf("QRV%c%02lld:%02lld:%02lld", east > 0 ? '-' : '+',
                                             size / 3600, size / 60 % 60, size % 60));
        // A second past it: time(), which the watcher asks, may follow a coarse clock.
        QVERIFY(writeBytes(path("until"), QByteArray::number(midnight + 1) + "\n"));
        QCOMPARE(watch({}, environment).out, QByteArray("Stamping t.h\n"));
        QVERIFY(QFile::remove(path("until")));
        if (fileBytes(path("started")).trimmed().toLongLong() < midnight) {
            QVERIFY(!QFile::exists(path("key")));
            expectStamps(environment, true);
            return;
        }
        QDir(path("key")).removeRecursively();
        QFile::remove(path("key"));
    }
    QFAIL("the tool never started before the midnight set for it");
}

using Change = std::function<void(const QString &)>;
Q_DECLARE_METATYPE(Change)

void TestWatch::followsWhatHgSays_data()
{
    QTest::addColumn<Change>("prepare");
    QTest::addColumn<Change>("change");
    const auto hg = [this](const QString &where, const QStringList &arguments) {
        QProcessEnvironment environment = homeEnvironment();
        environment.insert("HGUSER", "quorvel test <test@example.invalid>");
        const QuorvelRun run = runProgram("hg", arguments, where, environment);
        if (run.status != 0)
            qWarning("hg %s: %s", qPrintable(arguments.join(' ')), run.err.constData());
        return run.out;
    };
    const auto commit = [hg](const QString &where, const char *name) {
        QVERIFY(writeBytes(where + "/" + name, name));
        hg(where, {"commit", "-qA", "-m", name});
    };
    const auto repository = [hg, commit](const QString &where) {
        QVERIFY(QDir().mkpath(where));
        hg(where, {"init"});
        commit(where, "a");
    };
    // clang-format off
    QTest::newRow("a local tag over the global tag of its name") << Change([=](const QString &wc) {
        repository(wc); hg(wc, {"tag", "v1"}); commit(wc, "b"); })
        << Change([=](const QString &wc) { hg(wc, {"tag", "--local", "-f", "-r", "1", "v1"}); });
    QTest::newRow("an obsolescence marker that hides the tag") << Change([=](const QString &wc) {
        repository(wc); hg(wc, {"tag", "-r", "0", "v1"}); hg(wc, {"update", "-q", "0"}); })
        << Change([=](const QString &wc) {
            const QByteArray node = hg(wc, {"log", "-r", "1", "--template", "{node}"});
            hg(wc, {"--config", "experimental.evolution=createmarkers", "debugobsolete", QString::fromLatin1(node)}); });
    QTest::newRow("a tag in the source of a relative share whose .hg is a link") << Change([=](const QString &wc) {
        const QString source = QFileInfo(wc).path() + "/source";
        repository(source);
        hg(QFileInfo(wc).path(), {"--config", "extensions.share=", "share", "-q", "--relative", "source", "wc"});
        QVERIFY(QDir().mkpath(QFileInfo(wc).path() + "/place/x"));
        QVERIFY(QDir().rename(wc + "/.hg", QFileInfo(wc).path() + "/place/x/.hg"));
        QVERIFY(QFile::link(QFileInfo(wc).path() + "/place/x/.hg", wc + "/.hg")); })
        << Change([=](const QString &wc) { hg(QFileInfo(wc).path() + "/source", {"tag", "v2"}); });
    QTest::newRow("the first commit of a new repository") << Change([=](const QString &wc) {
        QVERIFY(QDir().mkpath(wc)); hg(wc, {"init"}); })
        << Change([=](const QString &wc) { commit(wc, "first"); });
    // clang-format on
}

// With quorvel and a real hg: after each change the stamp is what hg itself says.
void TestWatch::followsWhatHgSays()
{
    QFETCH(Change, prepare);
    QFETCH(Change, change);
    SKIP_ROWS_ON_WINDOWS({"a tag in the source of a relative share whose .hg is a link"},
                         "Windows: a Windows program sees no Unix link");
    const QString root = path("real") + "/" + QString::number(qHash(QTest::currentDataTag()), 16);
    const QString wc = root + "/wc";
    prepare(wc);
    QVERIFY(writeBytes(wc + "/t.h.in", "[%LOCAL%]:[%GLOBAL%] [%TAG%]+[%DISTANCE%] [%BRANCH%]"));
    const QProcessEnvironment environment = homeEnvironment();
    const QStringList watcher{"--quorvel=" QUORVEL_BINARY,
                              "--dir=" + root + "/state",
                              root + "/out/t.h",
                              "1",
                              "2",
                              wc + "/t.h.in",
                              wc + "/t.h.in"};
    const auto expected = [&] {
        const QByteArray said =
            runProgram("hg",
                       {"parents", "--template",
                        "{rev}:{node|short} {latesttag}+{latesttagdistance} {branch}"},
                       wc, environment)
                .out;
        return (said.isEmpty() ? QByteArray("0: +0 ") : said) + "\n";
    };
    for (int step = 0; step < 2; ++step) {
        if (step == 1)
            change(wc);
        QTest::qWait(20);
        const QuorvelRun run = runProgram(watchProgram(), watcher, root, environment);
        QVERIFY2(run.status == 0, run.err.constData());
        QCOMPARE(run.out, QByteArray("Stamping t.h\n"));
        QCOMPARE(fileBytes(root + "/out/t.h"), expected());
    }
    QVERIFY(!expected().startsWith("0: +0"));
}

// One build with an encoding that hg cannot give the names in, and the next without it: the
// next stamps the names as hg gives them then.
void TestWatch::encodingOfOneBuild()
{
    const QString wc = path("encoded");
    QVERIFY(QDir().mkpath(wc));
    QProcessEnvironment environment = homeEnvironment();
    environment.insert("HGUSER", "quorvel test <test@example.invalid>");
    environment.insert("LC_ALL", "C.UTF-8");
    const auto hg = [&](const QStringList &arguments) {
        QCOMPARE(runProgram("hg", arguments, wc, environment).status, 0);
    };
    hg({"init"});
    QVERIFY(writeBytes(wc + "/t.h.in", "[%TAG%] [%BRANCH%]"));
    hg({"branch", "-q", "caf\u00e9"});
    hg({"commit", "-qA", "-m", "first"});
    hg({"tag", "v\u00e9"});
    const QStringList watcher{"--quorvel=" QUORVEL_BINARY,
                              "--dir=" + path("encoded-state"),
                              path("encoded-out/t.h"),
                              "1",
                              "2",
                              wc + "/t.h.in",
                              wc + "/t.h.in"};
    QProcessEnvironment ascii = environment;
    ascii.insert("HGENCODING", "ascii");
    QCOMPARE(runProgram(watchProgram(), watcher, dir.path(), ascii).status, 0);
    QCOMPARE(fileBytes(path("encoded-out/t.h")), QByteArray("v? caf?\n"));
    const QuorvelRun run = runProgram(watchProgram(), watcher, dir.path(), environment);
    QCOMPARE(run.out, QByteArray("Stamping t.h\n"));
    QCOMPARE(fileBytes(path("encoded-out/t.h")), QByteArray("v\xc3\xa9 caf\xc3\xa9\n"));
}

#if !defined(Q_OS_WIN)
void TestWatch::makeOwnedTree()
{
    const QString tree = path("owned");
    QVERIFY(QDir(tree).removeRecursively() && QDir(path("rootdir")).removeRecursively());
    QVERIFY(QDir().mkpath(tree + "/src") && QDir().mkpath(tree + "/home") &&
            QDir().mkpath(tree + "/out"));
    QVERIFY(writeBytes(tree + "/src/t.h.in", "template"));
    QVERIFY(QFile::setPermissions(dir.path(), QFileDevice::Permissions(0x7755)));
    QVERIFY(QFile::setPermissions(tool, QFileDevice::Permissions(0x7755)));
    // A group apart from the user's id, so that the two cannot be given the wrong way round.
    QCOMPARE(runProgram("chown", {"-R", "nobody:users", tree}, dir.path()).status, 0);
    // The stand-in logs its runs here, as whoever runs it.
    QVERIFY(writeBytes(path("log"), ""));
    QVERIFY(QFile::setPermissions(path("log"), QFileDevice::Permissions(0x6666)));
}

QuorvelRun TestWatch::watchInOwnedTree(bool asRoot, const QStringList &set,
                                       const QString &state) const
{
    const QString tree = path("owned");
    const QStringList watcher{
        "--quorvel=" + tool,  "--dir=" + tree + "/" + state, tree + "/out/t.h", "1", "2",
        tree + "/src/t.h.in", tree + "/src/t.h.in"};
    QProcessEnvironment environment = quorvelEnvironment();
    environment.insert("HOME", asRoot ? "/root" : tree + "/home");
    for (const QString &variable : set) {
        const qsizetype equals = variable.indexOf('=');
        if (equals < 0)
            environment.remove(variable);
        else
            environment.insert(variable.left(equals), variable.mid(equals + 1));
    }
    if (asRoot)
        return runProgram(watchProgram(), watcher, tree, environment);
    return runProgram(
        "setpriv",
        QStringList{"--reuid=nobody", "--regid=users", "--clear-groups", watchProgram()} + watcher,
        tree, environment);
}
#endif

// make, then sudo make install, then make: root compares the tree its owner stamped as the
// owner did and stamps nothing; when something did change it stamps, and leaves no file of its
// own in the owner's tree.
void TestWatch::rootAfterTheOwner()
{
#if defined(Q_OS_WIN)
    QSKIP("Windows: no root that builds another user's tree");
#else
    if (::geteuid() != 0)
        QSKIP("Only root can run the watcher as another user and as itself");
    const QString tree = path("owned");
    makeOwnedTree();
    const auto asOwner = [this] { return watchInOwnedTree(false); };
    const auto asRoot = [this] { return watchInOwnedTree(true); };
    QCOMPARE(asOwner().out, QByteArray("Stamping t.h\n"));
    QCOMPARE(asRoot().out, QByteArray());
    QCOMPARE(asOwner().out, QByteArray());
    QCOMPARE(toolRuns(), 1);
    QVERIFY(writeBytes(tree + "/src/t.h.in", "edited"));
    // Root makes the output's directory again, and rewrites the key and the dependency list.
    QVERIFY(QDir(tree + "/out").removeRecursively());
    QTest::qWait(20);
    const QuorvelRun stamped = asRoot();
    QVERIFY2(stamped.status == 0, stamped.err.constData());
    QCOMPARE(stamped.out, QByteArray("Stamping t.h\n"));
    QDirIterator it(tree, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    const FileStatus owner = fileStatus(tree);
    QVERIFY(QFile::exists(tree + "/out/t.h") && QFile::exists(tree + "/state/deps"));
    while (it.hasNext()) {
        const QString entry = it.next();
        const FileStatus status = fileStatus(entry, true);
        QVERIFY2(status.user == owner.user && status.group == owner.group, qPrintable(entry));
    }
    // The revision was not asked of hg: the key is kept as its owner's, and neither root's
    // next build nor the owner's stamps again.
    QCOMPARE(asRoot().out, QByteArray());
    QCOMPARE(asOwner().out, QByteArray());
    QCOMPARE(asRoot().out, QByteArray());
    QCOMPARE(toolRuns(), 2);
    // Asked of hg, root's answer came from root's configuration: root keeps the key as its own,
    // and the owner's next build stamps again with the owner's.
    QVERIFY(writeBytes(path("deps.in"),
                       "template " + QFile::encodeName(tree) + "/src/t.h.in\nlook " +
                           QFile::encodeName(tree) + "/src\narchive " + QFile::encodeName(tree) +
                           "/src/t.h.in\nasked-hg " + QFile::encodeName(tree) + "/src\n"));
    QVERIFY(writeBytes(tree + "/src/t.h.in", "edited once more"));
    QTest::qWait(20);
    QCOMPARE(asRoot().out, QByteArray("Stamping t.h\n"));
    QCOMPARE(asRoot().out, QByteArray());
    QCOMPARE(asOwner().out, QByteArray("Stamping t.h\n"));
    QCOMPARE(asOwner().out, QByteArray());
    QCOMPARE(asRoot().out, QByteArray());
    QCOMPARE(toolRuns(), 4);
    QVERIFY(QFile::remove(path("deps.in")));
#endif
}

void TestWatch::rootComparesAsTheOwner_data()
{
    QTest::addColumn<QStringList>("owner");
    QTest::addColumn<QStringList>("root");
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("stamps");
    const QString home = path("owned") + "/home";
    // clang-format off
    QTest::newRow("sudo's PATH finds no hg") << QStringList() << QStringList{"PATH=/nonexistent"} << QString() << false;
    QTest::newRow("sudo's PATH finds another hg") << QStringList{"PATH=" + home + "/bin:" + qEnvironmentVariable("PATH")} << QStringList() << QString() << false;
    QTest::newRow("root's own configuration paths") << QStringList{"HGRCPATH=" + home + "/hgrc"} << QStringList{"HGRCPATH"} << QString() << false;
    QTest::newRow("root's own Python") << QStringList{"PYTHONPATH=" + home} << QStringList{"PYTHONPATH=/root/lib"} << QString() << false;
    QTest::newRow("a variable the owner's paths name, root's unset") << QStringList{"QRV_CONF=" + home, "HGRCPATH=$QRV_CONF/hgrc"} << QStringList{"QRV_CONF"} << QString() << false;
    QTest::newRow("the owner's configuration edited") << QStringList{"HGRCPATH=" + home + "/hgrc"} << QStringList{"HGRCPATH"} << home + "/hgrc" << true;
    QTest::newRow("a file the owner's variable names edited") << QStringList{"QRV_CONF=" + home, "HGRCPATH=$QRV_CONF/hgrc"} << QStringList{"QRV_CONF"} << home + "/hgrc" << true;
    QTest::newRow("the owner's hg replaced") << QStringList{"PATH=" + home + "/bin:" + qEnvironmentVariable("PATH")} << QStringList() << home + "/bin/hg" << true;
    // clang-format on
}

// Root compares the key its owner's build kept with the owner's environment as the key names
// it: what differs only in root's own (sudo's PATH and HOME, root's configuration, no hg at
// all) stamps nothing; a change of what the owner's hg reads stamps.
void TestWatch::rootComparesAsTheOwner()
{
#if defined(Q_OS_WIN)
    QSKIP("Windows: no root that builds another user's tree");
#else
    if (::geteuid() != 0)
        QSKIP("Only root can run the watcher as another user and as itself");
    QFETCH(QStringList, owner);
    QFETCH(QStringList, root);
    QFETCH(QString, change);
    QFETCH(bool, stamps);
    const QString tree = path("owned");
    makeOwnedTree();
    const QString home = tree + "/home";
    QVERIFY(QDir().mkpath(home + "/bin") && writeBytes(home + "/hgrc", "[ui]\n") &&
            writeBytes(home + "/bin/hg", "#!/bin/sh\n") &&
            QFile::setPermissions(home + "/bin/hg", QFileDevice::Permissions(0x7755)));
    QCOMPARE(runProgram("chown", {"-R", "nobody:users", tree}, dir.path()).status, 0);
    QTest::qWait(20);
    QCOMPARE(watchInOwnedTree(false, owner).out, QByteArray("Stamping t.h\n"));
    if (!change.isEmpty()) {
        QVERIFY(writeBytes(change, "#!/bin/sh\n# edited\n"));
        QTest::qWait(20);
    }
    const QuorvelRun run = watchInOwnedTree(true, root);
    QVERIFY2(run.status == 0, run.err.constData());
    QCOMPARE(run.out, stamps ? QByteArray("Stamping t.h\n") : QByteArray());
    QCOMPARE(watchInOwnedTree(true, root).out, QByteArray());
    QCOMPARE(watchInOwnedTree(false, owner).out, QByteArray());
    QCOMPARE(toolRuns(), stamps ? 2 : 1);
#endif
}

// A dependency list that the watcher cannot understand after a stamp fails the run, naming the
// line by its number and never quoting what it holds.
void TestWatch::listThatCannotBeUnderstood_data()
{
    QTest::addColumn<QByteArray>("list");
    QTest::addColumn<QByteArray>("said");
    QTest::newRow("a line with no value")
        << QByteArray("look /\nsecret\n") << QByteArray("line 2 has no value");
    QTest::newRow("an unknown word")
        << QByteArray("secret word\n") << QByteArray("line 1 has an unknown word");
    QTest::newRow("no line end") << QByteArray("look /")
                                 << QByteArray("the last line has no line end");
}

void TestWatch::listThatCannotBeUnderstood()
{
    QFETCH(QByteArray, list);
    QFETCH(QByteArray, said);
    QVERIFY(writeBytes(path("deps.in"), list));
    const QuorvelRun run = watch();
    QCOMPARE(run.status, 1);
    QCOMPARE(run.err, "quorvel-watch: \"" + QFile::encodeName(path("deps")) + "\": " + said + "\n");
    QVERIFY(!QFile::exists(path("key")));
}

// Root gives the owner only what it made in this run: a name of root's own file that the owner
// put in the output's place (a hard link, where fs.protected_hardlinks allows one) stays
// root's file. The links the owner puts in its own tree lie in no sticky directory, where
// fs.protected_symlinks does not reach.
void TestWatch::rootGivesAwayOnlyWhatItMade_data()
{
    QTest::addColumn<bool>("byTheOwner");
    QTest::newRow("the link made by root") << false;
    QTest::newRow("made by the owner, fs.protected_hardlinks=0") << true;
}

void TestWatch::rootGivesAwayOnlyWhatItMade()
{
#if defined(Q_OS_WIN)
    QSKIP("Windows: no root that builds another user's tree");
#else
    if (::geteuid() != 0)
        QSKIP("Only root can run the watcher as root in another user's tree");
    QFETCH(bool, byTheOwner);
    const QString tree = path("owned");
    makeOwnedTree();
    QVERIFY(writeBytes(path("roots"), "root's own"));
    QCOMPARE(watchInOwnedTree(false).out, QByteArray("Stamping t.h\n"));
    QVERIFY(QFile::remove(tree + "/out/t.h"));
    if (byTheOwner) {
        // The kernel's protection off for the link alone, which it lets the owner make; the
        // setting is the machine's, so the suites that do this at once (each build tree's)
        // take turns by a lock, and each puts back what it found.
        const QString setting = QStringLiteral("/proc/sys/fs/protected_hardlinks");
        const int lock = ::open("/tmp/quorvel-tests-protected_hardlinks.lock",
                                O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        QVERIFY(lock >= 0 && ::flock(lock, LOCK_EX) == 0);
        const QByteArray was = fileBytes(setting);
        const bool set = writeBytes(setting, "0");
        const int linked = set ? runProgram("setpriv",
                                            {"--reuid=nobody", "--regid=users", "--clear-groups",
                                             "ln", path("roots"), tree + "/out/t.h"},
                                            tree)
                                     .status
                               : -1;
        if (set)
            writeBytes(setting, was);
        ::close(lock);
        if (!set)
            QSKIP("fs.protected_hardlinks cannot be set here: a link of the owner's to root's "
                  "file is refused by the kernel");
        QCOMPARE(linked, 0);
    } else {
        QCOMPARE(::link(QFile::encodeName(path("roots")).constData(),
                        QFile::encodeName(tree + "/out/t.h").constData()),
                 0);
    }
    QVERIFY(writeBytes(tree + "/src/t.h.in", "edited"));
    QTest::qWait(20);
    const QuorvelRun run = watchInOwnedTree(true);
    QVERIFY2(run.status == 0, run.err.constData());
    QCOMPARE(run.out, QByteArray("Stamping t.h\n"));
    QCOMPARE(fileStatus(path("roots"), true).user, 0u);
    QCOMPARE(fileStatus(tree + "/state/deps", true).user, fileStatus(tree).user);
    // The output's directory replaced by a link to a directory of root's: what root makes there
    // stays root's.
    QVERIFY(QDir(tree + "/out").removeRecursively());
    QVERIFY(QDir().mkpath(path("rootdir")));
    QVERIFY(QFile::link(path("rootdir"), tree + "/out"));
    QVERIFY(writeBytes(tree + "/src/t.h.in", "edited again"));
    QTest::qWait(20);
    const QuorvelRun linked = watchInOwnedTree(true);
    QVERIFY2(linked.status == 0, linked.err.constData());
    QCOMPARE(fileStatus(path("rootdir/t.h"), true).user, 0u);
#endif
}

void TestWatch::rootWritesOnlyInTheOwnersDirectories_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("refused");
    // clang-format off
    QTest::newRow("the key's directory a link to root's") << "link" << "cannot write \"<tree>/link/key\"";
    QTest::newRow("a link to root's on the way to it") << "link/state" << "cannot write \"<tree>/link/state/key\"";
    QTest::newRow("a link to root's where it is to be made") << "link/new/state" << "cannot make \"<tree>/link/new\"";
    // clang-format on
}

// As root in another user's tree the watcher makes its key and its directories only in
// directories of that user's, whatever a link that the owner put on the way leads to: led to
// one of root's, it makes nothing there and says so.
void TestWatch::rootWritesOnlyInTheOwnersDirectories()
{
#if defined(Q_OS_WIN)
    QSKIP("Windows: no root that builds another user's tree");
#else
    if (::geteuid() != 0)
        QSKIP("Only root can run the watcher as root in another user's tree");
    QFETCH(QString, state);
    QFETCH(QString, refused);
    const QString tree = path("owned");
    makeOwnedTree();
    QVERIFY(QDir().mkpath(path("rootdir/state")));
    QVERIFY(QFile::link(path("rootdir"), tree + "/link"));
    QCOMPARE(runProgram("chown", {"-h", "nobody:users", tree + "/link"}, dir.path()).status, 0);
    const QuorvelRun run = watchInOwnedTree(true, {}, state);
    QCOMPARE(run.status, 1);
    QCOMPARE(run.err,
             QByteArray("quorvel-watch: " + QFile::encodeName(refused.replace("<tree>", tree)) +
                        " (Permission denied)\n"));
    QCOMPARE(QDir(path("rootdir"))
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name),
             QStringList{"state"});
    QCOMPARE(QDir(path("rootdir/state"))
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList());
#endif
}

// A key whose settings fill the watcher's first buffer to its last byte, with no room left
// but for the closing NUL that it must have kept (a write past it fails under the sanitizers).
void TestWatch::settingsOfABuffersSize()
{
    QCOMPARE(watch().status, 0);
    const qsizetype settings = fileBytes(path("key")).indexOf("\nas user ") + 1;
    QVERIFY(settings > 0 && settings < 4096);
    const QByteArray major(1 + 4096 - settings, 'x');
    QVERIFY(writeBytes(path("watch"), QFile::encodeName(path("t.h")) + "\n" + major + "\n2\n" +
                                          QFile::encodeName(path("src/t.h.in")) + "\n" +
                                          QFile::encodeName(path("src/t.h.in")) + "\n"));
    QCOMPARE(watch().status, 0);
    QCOMPARE(fileBytes(path("key")).indexOf("\nas user ") + 1, 4096);
    QCOMPARE(watch().out, QByteArray());
}

QTEST_GUILESS_MAIN(TestWatch)
#include "tst_watch.moc"
