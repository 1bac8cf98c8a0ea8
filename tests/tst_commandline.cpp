// The command line, the exit status and the traces, through the built binary.

#include "quorvelrun.h"

#include <QTemporaryDir>
#include <QTest>

class TestCommandLine : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void usage_data();
    void usage();
    void positions_data();
    void positions();
    void traceValues_data();
    void traceValues();
    void fullTrace();
    void environmentLoggingIgnored();

private:
    QTemporaryDir dir;
    QString tmpl;
};

static const QByteArray usageLine =
    "Usage: quorvel <major> <minor> <repository_path> <template_path> \n";

void TestCommandLine::init()
{
    QVERIFY(dir.isValid());
    for (const QString &name : entries(dir.path()))
        QVERIFY(QFile::remove(dir.filePath(name)));
    tmpl = dir.filePath(QStringLiteral("v.txt.in"));
    QVERIFY(writeBytes(tmpl, "[%MAJOR%]|[%MINOR%]"));
}

void TestCommandLine::usage_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("no values") << QStringList();
    QTest::newRow("three values") << QStringList{"1", "2", "repo"};
    QTest::newRow("-v and three values") << QStringList{"1", "-v", "2", "repo"};
    QTest::newRow("-v alone") << QStringList{"-v"};
}

void TestCommandLine::usage()
{
    QFETCH(QStringList, arguments);
    const QuorvelRun run = runQuorvel(arguments, dir.path());
    QCOMPARE(run.status, 1);
    QCOMPARE(run.err, usageLine);
    QCOMPARE(run.out, QByteArray());
    QCOMPARE(entries(dir.path()), QStringList{"v.txt.in"});
}

void TestCommandLine::positions_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<bool>("traced");
    QTest::newRow("four values") << QStringList{"1", "2", "repo", "v.txt.in"} << QByteArray("1|2\n")
                                 << false;
    QTest::newRow("-v first") << QStringList{"-v", "1", "2", "repo", "v.txt.in"}
                              << QByteArray("1|2\n") << true;
    QTest::newRow("-v between") << QStringList{"1", "-v", "2", "repo", "v.txt.in"}
                                << QByteArray("1|2\n") << true;
    QTest::newRow("-v last") << QStringList{"1", "2", "repo", "v.txt.in", "-v"}
                             << QByteArray("1|2\n") << true;
    QTest::newRow("fifth value ignored")
        << QStringList{"1", "2", "repo", "v.txt.in", "extra"} << QByteArray("1|2\n") << false;
    QTest::newRow("second -v is a value")
        << QStringList{"-v", "-v", "1", "2", "v.txt.in"} << QByteArray("-v|1\n") << true;
    QTest::newRow("-V is a value")
        << QStringList{"-V", "1", "2", "v.txt.in"} << QByteArray("-V|1\n") << false;
    QTest::newRow("--verbose is a value")
        << QStringList{"--verbose", "1", "2", "v.txt.in"} << QByteArray("--verbose|1\n") << false;
}

void TestCommandLine::positions()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, output);
    QFETCH(bool, traced);
    const QuorvelRun run = runQuorvel(arguments, dir.path());
    QCOMPARE(run.status, 0);
    QCOMPARE(run.out, QByteArray());
    QCOMPARE(fileBytes(dir.filePath(QStringLiteral("v.txt"))), output);
    QCOMPARE(run.err.startsWith("major: \"" + output.left(output.indexOf('|')) + "\" \n"), traced);
    if (!traced)
        QCOMPARE(run.err, QByteArray());
}

void TestCommandLine::traceValues_data()
{
    QTest::addColumn<QString>("major");
    QTest::addColumn<QString>("minor");
    QTest::addColumn<QByteArray>("lines");
    QTest::newRow("plain") << "1"
                           << "2" << QByteArray("major: \"1\" \nminor: \"2\" \n");
    QTest::newRow("quote not escaped")
        << "1\"2"
        << "\\t" << QByteArray("major: \"1\"2\" \nminor: \"\\t\" \n");
    QTest::newRow("line break kept") << "a\nb"
                                     << "c" << QByteArray("major: \"a\nb\" \nminor: \"c\" \n");
    QTest::newRow("empty value") << ""
                                 << "" << QByteArray("major: \"\" \nminor: \"\" \n");
    QTest::newRow("non-ASCII in UTF-8")
        << QString::fromUtf8("é") << "2" << QByteArray("major: \"\xc3\xa9\" \nminor: \"2\" \n");
}

void TestCommandLine::traceValues()
{
    QFETCH(QString, major);
    QFETCH(QString, minor);
    QFETCH(QByteArray, lines);
    const QuorvelRun run = runQuorvel({"-v", major, minor, "repo", "v.txt.in"}, dir.path());
    QCOMPARE(run.status, 0);
    QVERIFY2(run.err.startsWith(lines + "build: \""), run.err.constData());
}

// Every trace of a run whose output is already up to date, byte for byte.
void TestCommandLine::fullTrace()
{
    QVERIFY(writeBytes(dir.filePath(QStringLiteral("v.txt")), "1|2\n"));
    const QuorvelRun run = runQuorvel({"-v", "1", "2", "no-such-repo", "v.txt.in"}, dir.path(),
                                      fixedDateEnvironment());
    QCOMPARE(run.status, 0);
    QCOMPARE(run.err, QByteArray("major: \"1\" \n"
                                 "minor: \"2\" \n"
                                 "build: \"14064\" \n"
                                 "local: \"0\" \n"
                                 "global: \"\" \n"
                                 "\n\n\n\nbefore :  \n\n\"[%MAJOR%]|[%MINOR%]\" \n"
                                 "\n\n\n\nafter :  \n\n\"1|2\" \n"));
}

// Qt's logging settings must not change, filter or silence a message.
void TestCommandLine::environmentLoggingIgnored()
{
    QProcessEnvironment environment = quorvelEnvironment();
    environment.insert(QStringLiteral("QT_MESSAGE_PATTERN"),
                       QStringLiteral("[%{type}] %{message}"));
    environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("*=false"));
    environment.insert(QStringLiteral("QT_FORCE_STDERR_LOGGING"), QStringLiteral("0"));
    QuorvelRun run = runQuorvel({"1"}, dir.path(), environment);
    QCOMPARE(run.status, 1);
    QCOMPARE(run.err, usageLine);
    run = runQuorvel({"-v", "1", "2", "repo", "v.txt.in"}, dir.path(), environment);
    QVERIFY2(run.err.startsWith("major: \"1\" \nminor: \"2\" \nbuild: \""), run.err.constData());
}

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
