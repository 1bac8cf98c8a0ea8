// quorvel-watch run by itself against a stand-in for quorvel that lists a template and one
// directory as what its stamp was made from: when it runs the tool, the key it keeps only
// after a stamp that succeeded and that nothing overtook, many writers at once, and the
// settings it refuses.

#include "quorvelrun.h"

#include <QTemporaryDir>
#include <QTest>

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
    void oldOutputBesideTheTemplate();
    void refusedSettings_data();
    void refusedSettings();

private:
    QuorvelRun watch(const QStringList &prefix = {},
                     const QProcessEnvironment &environment = quorvelEnvironment()) const;
    int toolRuns() const { return fileBytes(dir.filePath("log")).count('\n'); }
    QString path(const char *name) const { return dir.filePath(QString::fromLatin1(name)); }

    QTemporaryDir dir;
    QString tool;
};

void TestWatch::initTestCase()
{
    QVERIFY(dir.isValid());
    tool = dir.filePath("tool");
    // Logs its run; fails while "fail" exists, kills itself while "kill" does, edits the
    // template while "overtake" does; otherwise writes the output ($1) and lists the template
    // ($3) and its directory in the dependency file ($2).
    const QByteArray base = QFile::encodeName(dir.path());
    QVERIFY(writeBytes(
        tool, "#!/bin/sh\necho run >> '" + base + "/log'\n" + "[ -f '" + base +
                  "/fail' ] && exit 1\n" + "[ -f '" + base + "/kill' ] && kill -9 $$\n" + "[ -f '" +
                  base + "/overtake' ] && echo more >> \"$3\"\n" + "printf stamped > \"$1\"\n" +
                  "printf 'template %s\\nlook %s\\n' \"$3\" \"${3%/*}\" > \"$2\"\n"));
    QVERIFY(QFile::setPermissions(tool, QFile::ReadOwner | QFile::ExeOwner));
}

void TestWatch::init()
{
    QDir(path("src")).removeRecursively();
    QDir(path("key")).removeRecursively();
    for (const char *name : {"log", "fail", "kill", "overtake", "out", "deps", "key", "beside"})
        QFile::remove(path(name));
    QVERIFY(QDir().mkpath(path("src")));
    QVERIFY(writeBytes(path("src/t.h.in"), "template"));
    QVERIFY(writeBytes(path("watch"), "output " + QFile::encodeName(path("out")) + "\ndeps " +
                                          QFile::encodeName(path("deps")) + "\nargument " +
                                          QFile::encodeName(path("out")) + "\nargument " +
                                          QFile::encodeName(path("deps")) + "\nargument " +
                                          QFile::encodeName(path("src/t.h.in")) + "\n"));
    // A file changed in the clock tick that a stamp starts in may have changed after it.
    QTest::qWait(20);
}

QuorvelRun TestWatch::watch(const QStringList &prefix, const QProcessEnvironment &environment) const
{
    const QStringList command =
        prefix + QStringList{QStringLiteral(QUORVEL_WATCH), path("watch"), tool, path("key")};
    return runProgram(command.first(), command.mid(1), dir.path(), environment);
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
    QTest::newRow("the output edited by hand") << QStringList{"sh", "-c", "printf r999 > out"} << true;
    QTest::newRow("the output deleted") << QStringList{"rm", "out"} << true;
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
    QCOMPARE(run.out, QByteArray("Stamping out\n"));
    QCOMPARE(toolRuns(), 1);
    if (!command.isEmpty())
        QCOMPARE(runProgram(command.first(), command.mid(1), dir.path()).status, 0);
    QTest::qWait(20);
    run = watch();
    QCOMPARE(run.status, 0);
    QCOMPARE(run.out, stamps ? QByteArray("Stamping out\n") : QByteArray());
    QCOMPARE(toolRuns(), stamps ? 2 : 1);
    QCOMPARE(fileBytes(path("out")), QByteArray("stamped"));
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
    QCOMPARE(watch().out, QByteArray("Stamping out\n"));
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
            writer->start(QStringLiteral(QUORVEL_WATCH), {path("watch"), tool, path("key")});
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

// An old output beside the template, which an #include would find first, fails every run
// until it is removed.
void TestWatch::oldOutputBesideTheTemplate()
{
    QVERIFY(writeBytes(path("watch"), fileBytes(path("watch")) + "shadow " +
                                          QFile::encodeName(path("beside")) + "\n"));
    QCOMPARE(watch().status, 0);
    QVERIFY(writeBytes(path("beside"), "old"));
    for (int i = 0; i < 2; ++i) {
        const QuorvelRun run = watch();
        QCOMPARE(run.status, 1);
        QCOMPARE(run.err, "quorvel-watch: \"" + QFile::encodeName(path("beside")) +
                              "\" lies beside its template, where an #include finds it before "
                              "the stamp: remove it\n");
    }
    QVERIFY(QFile::remove(path("beside")));
    QCOMPARE(watch().status, 0);
    QCOMPARE(toolRuns(), 1);
}

void TestWatch::refusedSettings_data()
{
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QByteArray>("deps");
    QTest::addColumn<QByteArray>("message");
    const QByteArray watchFile = QFile::encodeName(path("watch"));
    const QByteArray depsFile = QFile::encodeName(path("deps"));
    const QByteArray output =
        "output " + QFile::encodeName(path("out")) + "\ndeps " + depsFile + "\n";
    const QByteArray deep = "/" + QByteArray(5000, 'd');
    // clang-format off
    QTest::newRow("unknown setting") << output + "colour blue\n" << QByteArray() << "quorvel-watch: \"" + watchFile + "\": unknown setting \"colour\"\n";
    QTest::newRow("no dependency list") << QByteArray("output x\n") << QByteArray() << "quorvel-watch: \"" + watchFile + "\": no output or no deps\n";
    QTest::newRow("last line cut short") << output + "argument x" << QByteArray() << "quorvel-watch: \"" + watchFile + "\": the last line has no line end\n";
    QTest::newRow("working copy path too long") << output << "working-copy " + deep + "\n" << "quorvel-watch: path too long: \"" + deep + "/.hg/dirstate\"\n";
    // clang-format on
}

// Settings or a dependency list that it cannot follow fail the build, and nothing is run.
void TestWatch::refusedSettings()
{
    QFETCH(QByteArray, settings);
    QFETCH(QByteArray, deps);
    QFETCH(QByteArray, message);
    QVERIFY(writeBytes(path("watch"), settings));
    if (!deps.isEmpty())
        QVERIFY(writeBytes(path("deps"), deps));
    const QuorvelRun run = watch();
    QCOMPARE(run.status, 1);
    QCOMPARE(run.err, message);
    QCOMPARE(toolRuns(), 0);
}

QTEST_GUILESS_MAIN(TestWatch)
#include "tst_watch.moc"
