// The build number as a run sees it: the local date under faketime, or SOURCE_DATE_EPOCH.

#include "quorvelrun.h"

#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

// Stamps one small template with the built program and checks the build number that comes out: the
// year less 2000, times 1000, plus the day of the year. localDate takes the day from a clock that
// faketime stops in a chosen zone, sourceDateEpoch from the variable counted in UTC, and
// invalidSourceDateEpoch checks values that must be refused. initTestCase first checks what the
// rows need and writes b.txt.in into one directory that all the rows share, so the b.txt of one
// row is still there when the next begins.
class TestBuildNumber : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void localDate_data();
    void localDate();
    void sourceDateEpoch_data();
    void sourceDateEpoch();
    void invalidSourceDateEpoch_data();
    void invalidSourceDateEpoch();

private:
    QTemporaryDir dir;
};

void TestBuildNumber::initTestCase()
{
#if !defined(Q_OS_WIN)
    QVERIFY2(!QStandardPaths::findExecutable("faketime").isEmpty(),
             "faketime is needed: run scripts/install-deps");
    // The C library can take a zone name that it does not find for UTC without a word, so a
    // missing database would show as a wrong day and not as an error.
    for (const char *zone : {"Asia/Tokyo", "America/New_York", "America/Los_Angeles"})
        QVERIFY2(QFile::exists(QStringLiteral("/usr/share/zoneinfo/") + zone),
                 "the time zone database is needed: run scripts/install-deps");
#endif
    QVERIFY(dir.isValid());
    QVERIFY(writeBytes(dir.filePath("b.txt.in"), "[%BUILD%]"));
}

void TestBuildNumber::localDate_data()
{
    QTest::addColumn<QString>("localTime");
    QTest::addColumn<QString>("zone");
    QTest::addColumn<QString>("sourceDateEpoch");
    QTest::addColumn<QByteArray>("build");
    // A null string leaves SOURCE_DATE_EPOCH out of the environment. The last row gives ""
    // instead, which is empty but not null, and so sets the variable to nothing.
    const QString unset;
    // clang-format off
    QTest::newRow("4 July 2013") << "2013-07-04 12:00:00" << "UTC" << unset << QByteArray("13185");
    QTest::newRow("last second of leap 2012") << "2012-12-31 23:59:59" << "UTC" << unset << QByteArray("12366");
    QTest::newRow("first second of 2013") << "2013-01-01 00:00:00" << "UTC" << unset << QByteArray("13001");
    // 23:30 on 4 July in UTC.
    QTest::newRow("already 5 July in Tokyo") << "2013-07-05 08:30:00" << "Asia/Tokyo" << unset << QByteArray("13186");
    // 03:00 on 1 January 2013 in UTC.
    QTest::newRow("still 31 December in New York") << "2012-12-31 22:00:00" << "America/New_York" << unset << QByteArray("12366");
    QTest::newRow("1 January 2000") << "2000-01-01 12:00:00" << "UTC" << unset << QByteArray("1");
    // 1999 counts as -1, so day 365 gives -1 * 1000 + 365 = -635.
    QTest::newRow("before 2000") << "1999-12-31 12:00:00" << "UTC" << unset << QByteArray("-635");
    QTest::newRow("empty SOURCE_DATE_EPOCH counts as unset") << "2013-07-04 12:00:00" << "UTC" << "" << QByteArray("13185");
    // clang-format on
}

void TestBuildNumber::localDate()
{
#if defined(Q_OS_WIN)
    QSKIP("Windows: faketime reaches no Windows program, and its time zone is no TZ name; the "
          "local day there is tst_windows's dayTurnsWhileStamping");
#endif
    QFETCH(QString, localTime);
    QFETCH(QString, zone);
    QFETCH(QString, sourceDateEpoch);
    QFETCH(QByteArray, build);
    // faketime -f stops the clock at that time in the process's own zone.
    QProcessEnvironment environment = quorvelEnvironment();
    environment.insert("TZ", zone);
    // isNull() and not isEmpty(): the row with an empty value must reach the program with the
    // variable set.
    if (!sourceDateEpoch.isNull())
        environment.insert("SOURCE_DATE_EPOCH", sourceDateEpoch);
    const QuorvelRun run = runProgram(
        "faketime",
        {"-f", localTime, QStringLiteral(QUORVEL_BINARY), "-v", "1", "2", "no-repo", "b.txt.in"},
        dir.path(), environment);
    QCOMPARE(run.status, 0);
    // The template has no line end of its own, but the output is expected to end in one.
    QCOMPARE(fileBytes(dir.filePath("b.txt")), build + "\n");
    QVERIFY2(run.err.contains("\nbuild: \"" + build + "\" \nrepository:"), run.err.constData());
}

void TestBuildNumber::sourceDateEpoch_data()
{
    QTest::addColumn<QString>("epoch");
    QTest::addColumn<QByteArray>("build");
    // In Los Angeles it is still 4 July when 5 July begins in UTC; the epoch counts in UTC.
    // clang-format off
    QTest::newRow("first second of 5 July 2013") << "1372982400" << QByteArray("13186");
    QTest::newRow("last second of 4 July 2013") << "1372982399" << QByteArray("13185");
    // 1 January 1970 is day 1 of the year -30: -30 * 1000 + 1 = -29999.
    QTest::newRow("zero") << "0" << QByteArray("-29999");
    // clang-format on
}

void TestBuildNumber::sourceDateEpoch()
{
    QFETCH(QString, epoch);
    QFETCH(QByteArray, build);
    QProcessEnvironment environment = quorvelEnvironment();
    environment.insert("TZ", "America/Los_Angeles");
    environment.insert("SOURCE_DATE_EPOCH", epoch);
    const QuorvelRun run = runQuorvel({"1", "2", "no-repo", "b.txt.in"}, dir.path(), environment);
    // Compared before the status, so that a run that fails shows its message in the log.
    QCOMPARE(run.err, QByteArray());
    QCOMPARE(run.status, 0);
    QCOMPARE(fileBytes(dir.filePath("b.txt")), build + "\n");
}

void TestBuildNumber::invalidSourceDateEpoch_data()
{
    QTest::addColumn<QString>("epoch");
    // clang-format off
    QTest::newRow("word") << "yesterday";
    QTest::newRow("blank before") << " 1372982400";
    QTest::newRow("fraction") << "1372982400.5";
    // Twenty digits, past the largest unsigned 64-bit number, 18446744073709551615.
    QTest::newRow("too large") << "99999999999999999999";
    // clang-format on
}

void TestBuildNumber::invalidSourceDateEpoch()
{
    QFETCH(QString, epoch);
    // An earlier test leaves its b.txt here, which would spoil the look at the directory below.
    QFile::remove(dir.filePath("b.txt"));
    QProcessEnvironment environment = quorvelEnvironment();
    environment.insert("SOURCE_DATE_EPOCH", epoch);
    const QuorvelRun run = runQuorvel({"1", "2", "no-repo", "b.txt.in"}, dir.path(), environment);
    QCOMPARE(run.err, "Invalid SOURCE_DATE_EPOCH: \"" + epoch.toUtf8() + "\" \n");
    QCOMPARE(run.status, 1);
    // A refused value leaves neither an output nor a temporary file beside the template.
    QCOMPARE(entries(dir.path()), QStringList{"b.txt.in"});
}

QTEST_GUILESS_MAIN(TestBuildNumber)
#include "tst_buildnumber.moc"
