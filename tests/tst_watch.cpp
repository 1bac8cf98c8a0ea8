// quorvel-watch run by itself against a stand-in for quorvel: when it runs the tool, the key
// it keeps only after a stamp that succeeded, many writers at once, and the settings it
// refuses.

#include "quorvelrun.h"

#include <QTemporaryDir>
#include <QTest>

class TestWatch : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void stampsOnlyWhenTheKeyChanges();
    void failedStampKeepsNoKey();
    void manyWritersAtOnce();
    void refusedSettings_data();
    void refusedSettings();

private:
    QuorvelRun watch() const;
    int toolRuns() const { return fileBytes(dir.filePath("log")).count('\n'); }

    QTemporaryDir dir;
    QString tool;
};

void TestWatch::initTestCase()
{
    QVERIFY(dir.isValid());
    tool = dir.filePath("tool");
    // Logs its run, fails while the file "fail" exists, and otherwise writes its argument.
    QVERIFY(writeBytes(tool, "#!/bin/sh\necho run >> \"" + QFile::encodeName(dir.filePath("log")) +
                                 "\"\n[ -f \"" + QFile::encodeName(dir.filePath("fail")) +
                                 "\" ] && exit 1\nprintf stamped > \"$1\"\n"));
    QVERIFY(QFile::setPermissions(tool, QFile::ReadOwner | QFile::ExeOwner));
}

void TestWatch::init()
{
    for (const char *name : {"log", "fail", "out", "key"})
        QFile::remove(dir.filePath(name));
    QVERIFY(writeBytes(dir.filePath("in"), "template"));
    QVERIFY(writeBytes(dir.filePath("watch"),
                       "output " + QFile::encodeName(dir.filePath("out")) + "\nkey " +
                           QFile::encodeName(dir.filePath("key")) + "\ninput " +
                           QFile::encodeName(dir.filePath("in")) + "\nargument " +
                           QFile::encodeName(dir.filePath("out")) + "\n"));
}

QuorvelRun TestWatch::watch() const
{
    return runProgram(QStringLiteral(QUORVEL_WATCH), {dir.filePath("watch"), tool}, dir.path());
}

void TestWatch::stampsOnlyWhenTheKeyChanges()
{
    QCOMPARE(watch().out, QByteArray("Stamping out\n"));
    QCOMPARE(toolRuns(), 1);
    QCOMPARE(watch().status, 0);
    QCOMPARE(toolRuns(), 1);
    // The template's copy changed.
    QTest::qWait(10);
    QVERIFY(writeBytes(dir.filePath("in"), "template, edited"));
    QCOMPARE(watch().status, 0);
    QCOMPARE(toolRuns(), 2);
    // The output went missing.
    QVERIFY(QFile::remove(dir.filePath("out")));
    QCOMPARE(watch().status, 0);
    QCOMPARE(toolRuns(), 3);
    QCOMPARE(fileBytes(dir.filePath("out")), QByteArray("stamped"));
}

// A stamp that fails fails the build and is tried again by the next one.
void TestWatch::failedStampKeepsNoKey()
{
    QVERIFY(writeBytes(dir.filePath("fail"), ""));
    QCOMPARE(watch().status, 1);
    QVERIFY(!QFile::exists(dir.filePath("key")));
    QCOMPARE(watch().status, 1);
    QVERIFY(QFile::remove(dir.filePath("fail")));
    QCOMPARE(watch().status, 0);
    QCOMPARE(toolRuns(), 3);
    QVERIFY(QFile::exists(dir.filePath("key")));
}

// Writers that replace one key at the same moment never collide: each has its own temporary
// file, and every one succeeds.
void TestWatch::manyWritersAtOnce()
{
    QList<QProcess *> writers;
    for (int i = 0; i < 24; ++i) {
        auto *writer = new QProcess(this);
        writer->start(QStringLiteral(QUORVEL_WATCH), {dir.filePath("watch"), tool});
        writers << writer;
    }
    for (QProcess *writer : writers) {
        QVERIFY(writer->waitForFinished(60000));
        QCOMPARE(writer->exitStatus(), QProcess::NormalExit);
        QVERIFY2(writer->exitCode() == 0, writer->readAllStandardError().constData());
    }
    qDeleteAll(writers);
    QCOMPARE(QDir(dir.path()).entryList({"key*"}, QDir::Files | QDir::Hidden), QStringList{"key"});
    const QuorvelRun again = watch();
    QCOMPARE(again.status, 0);
    QCOMPARE(again.out, QByteArray());
}

void TestWatch::refusedSettings_data()
{
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QByteArray>("message");
    const QByteArray output = "output " + QFile::encodeName(dir.filePath("out")) + "\nkey " +
                              QFile::encodeName(dir.filePath("key")) + "\n";
    const QByteArray deep = "/" + QByteArray(5000, 'd');
    // clang-format off
    QTest::newRow("working copy path too long") << output + "working-copy " + deep + "\n" << "quorvel-watch: path too long: \"" + deep + "/.hg/dirstate\"\n";
    QTest::newRow("unknown setting") << output + "colour blue\n" << "quorvel-watch: \"" + QFile::encodeName(dir.filePath("watch")) + "\": unknown setting \"colour\"\n";
    QTest::newRow("no key") << QByteArray("output x\n") << "quorvel-watch: \"" + QFile::encodeName(dir.filePath("watch")) + "\": no output or no key\n";
    QTest::newRow("last line cut short") << output + "argument x" << "quorvel-watch: \"" + QFile::encodeName(dir.filePath("watch")) + "\": the last line has no line end\n";
    // clang-format on
}

// Settings it cannot follow fail the build, and nothing is run.
void TestWatch::refusedSettings()
{
    QFETCH(QByteArray, settings);
    QFETCH(QByteArray, message);
    QVERIFY(writeBytes(dir.filePath("watch"), settings));
    const QuorvelRun run = watch();
    QCOMPARE(run.status, 1);
    QCOMPARE(run.err, message);
    QCOMPARE(toolRuns(), 0);
}

QTEST_GUILESS_MAIN(TestWatch)
#include "tst_watch.moc"
