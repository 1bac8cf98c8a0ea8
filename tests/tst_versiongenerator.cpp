// The pure computations behind the steps: build number, revision answer, substitution, names.

#include "versiongenerator.h"

#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

class TestVersionGenerator : public QObject
{
    Q_OBJECT

private slots:
    void buildNumber_data();
    void buildNumber();
    void dateFromEpoch_data();
    void dateFromEpoch();
    void revisionFromAnswer_data();
    void revisionFromAnswer();
    void replaceAll_data();
    void replaceAll();
    void replaceAllLarge();
    void replaceInTurn_data();
    void replaceInTurn();
    void replaceInTurnLarge();
    void replaceInTurnMatchesOneAtATime();
    void guardSymbol_data();
    void guardSymbol();
    void outputPath();
};

void TestVersionGenerator::buildNumber_data()
{
    QTest::addColumn<QDate>("date");
    QTest::addColumn<QByteArray>("build");
    QTest::newRow("2000-01-01") << QDate(2000, 1, 1) << QByteArray("1");
    QTest::newRow("2004-03-01 leap") << QDate(2004, 3, 1) << QByteArray("4061");
    QTest::newRow("2005-03-01") << QDate(2005, 3, 1) << QByteArray("5060");
    QTest::newRow("2009-12-31") << QDate(2009, 12, 31) << QByteArray("9365");
    QTest::newRow("2010-01-01") << QDate(2010, 1, 1) << QByteArray("10001");
    QTest::newRow("2013-07-04") << QDate(2013, 7, 4) << QByteArray("13185");
    QTest::newRow("2012-12-31 leap") << QDate(2012, 12, 31) << QByteArray("12366");
    QTest::newRow("2013-01-01") << QDate(2013, 1, 1) << QByteArray("13001");
    QTest::newRow("1999-12-31") << QDate(1999, 12, 31) << QByteArray("-635");
    QTest::newRow("1970-01-01") << QDate(1970, 1, 1) << QByteArray("-29999");
    QTest::newRow("2100-01-01") << QDate(2100, 1, 1) << QByteArray("100001");
    QTest::newRow("year 5000000, past 32 bits") << QDate(5000000, 1, 1) << QByteArray("4998000001");
}

void TestVersionGenerator::buildNumber()
{
    QFETCH(QDate, date);
    QFETCH(QByteArray, build);
    QCOMPARE(::buildNumber(date), build);
}

void TestVersionGenerator::dateFromEpoch_data()
{
    QTest::addColumn<QByteArray>("seconds");
    QTest::addColumn<QDate>("date");
    const QDate invalid;
    QTest::newRow("zero") << QByteArray("0") << QDate(1970, 1, 1);
    QTest::newRow("last second of 2013-07-04") << QByteArray("1372982399") << QDate(2013, 7, 4);
    QTest::newRow("first second of 2013-07-05") << QByteArray("1372982400") << QDate(2013, 7, 5);
    QTest::newRow("negative") << QByteArray("-1") << QDate(1969, 12, 31);
    QTest::newRow("leading zeros") << QByteArray("0086400") << QDate(1970, 1, 2);
    QTest::newRow("plus sign") << QByteArray("+1") << invalid;
    QTest::newRow("blank before") << QByteArray(" 1") << invalid;
    QTest::newRow("line end after") << QByteArray("1\n") << invalid;
    QTest::newRow("fraction") << QByteArray("1.5") << invalid;
    QTest::newRow("hexadecimal") << QByteArray("0x10") << invalid;
    QTest::newRow("minus alone") << QByteArray("-") << invalid;
    QTest::newRow("word") << QByteArray("today") << invalid;
    QTest::newRow("past 64 bits") << QByteArray("99999999999999999999") << invalid;
    QTest::newRow("milliseconds past 64 bits") << QByteArray("9223372036854775807") << invalid;
}

void TestVersionGenerator::dateFromEpoch()
{
    QFETCH(QByteArray, seconds);
    QFETCH(QDate, date);
    const std::optional<QDate> result = ::dateFromEpoch(seconds);
    QCOMPARE(result.has_value(), date.isValid());
    if (result)
        QCOMPARE(*result, date);
}

void TestVersionGenerator::revisionFromAnswer_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QByteArray>("local");
    QTest::addColumn<QByteArray>("global");
    QTest::newRow("one parent") << QByteArray("42;a1b2c3d4e5f6;") << QByteArray("42")
                                << QByteArray("a1b2c3d4e5f6");
    QTest::newRow("two parents") << QByteArray("2;7ed6f9ff1ee1;1;3c1388a28f19;") << QByteArray("2")
                                 << QByteArray("7ed6f9ff1ee1");
    QTest::newRow("no closing semicolon")
        << QByteArray("42;a1b2c3d4e5f6") << QByteArray("42") << QByteArray("a1b2c3d4e5f6");
    QTest::newRow("line end kept")
        << QByteArray("42;a1b2c3d4e5f6\n") << QByteArray("42") << QByteArray("a1b2c3d4e5f6\n");
    QTest::newRow("blanks kept") << QByteArray(" 42 ; x ;") << QByteArray(" 42 ")
                                 << QByteArray(" x ");
    QTest::newRow("empty number") << QByteArray(";a1b2c3d4e5f6") << QByteArray("")
                                  << QByteArray("a1b2c3d4e5f6");
    QTest::newRow("empty id") << QByteArray("42;") << QByteArray("42") << QByteArray("");
    QTest::newRow("semicolon only") << QByteArray(";") << QByteArray("") << QByteArray("");
    QTest::newRow("no semicolon") << QByteArray("42") << QByteArray("42") << QByteArray("");
    QTest::newRow("more pieces") << QByteArray("42;abc;43;def") << QByteArray("42")
                                 << QByteArray("abc");
    QTest::newRow("NUL first") << QByteArray("\0"
                                             "42;abc",
                                             7)
                               << QByteArray("") << QByteArray("");
    QTest::newRow("NUL in the id")
        << QByteArray("42;ab\0cd;", 9) << QByteArray("42") << QByteArray("ab");
    QTest::newRow("byte above 127")
        << QByteArray("4\xe9;\xff") << QByteArray("4\xe9") << QByteArray("\xff");
    QTest::newRow("no answer") << QByteArray() << QByteArray("0") << QByteArray("");
}

void TestVersionGenerator::revisionFromAnswer()
{
    QFETCH(QByteArray, answer);
    QFETCH(QByteArray, local);
    QFETCH(QByteArray, global);
    const Revision revision = ::revisionFromAnswer(answer);
    QCOMPARE(revision.local, local);
    QCOMPARE(revision.global, global);
}

void TestVersionGenerator::replaceAll_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("result");
    QTest::newRow("none") << QByteArray("no placeholder") << QByteArray("x")
                          << QByteArray("no placeholder");
    QTest::newRow("empty text") << QByteArray("") << QByteArray("x") << QByteArray("");
    QTest::newRow("whole text") << QByteArray("[%P%]") << QByteArray("1") << QByteArray("1");
    QTest::newRow("longer value, everywhere")
        << QByteArray("a[%P%]b[%P%][%P%]c") << QByteArray("<value>")
        << QByteArray("a<value>b<value><value>c");
    QTest::newRow("shorter value, everywhere")
        << QByteArray("[%P%]x[%P%]y") << QByteArray("1") << QByteArray("1x1y");
    QTest::newRow("same length") << QByteArray("-[%P%]-") << QByteArray("12345")
                                 << QByteArray("-12345-");
    QTest::newRow("empty value removes")
        << QByteArray("a[%P%]b[%P%]") << QByteArray("") << QByteArray("ab");
    QTest::newRow("case-sensitive")
        << QByteArray("[%p%][%P%]") << QByteArray("1") << QByteArray("[%p%]1");
    QTest::newRow("incomplete") << QByteArray("[%P%[%P") << QByteArray("1")
                                << QByteArray("[%P%[%P");
    QTest::newRow("value holds the placeholder")
        << QByteArray("[%P%].[%P%]") << QByteArray("[%P%]") << QByteArray("[%P%].[%P%]");
    QTest::newRow("value forms one with the text")
        << QByteArray("[%[%P%]%]") << QByteArray("P") << QByteArray("[%P%]");
    QTest::newRow("NUL bytes kept")
        << QByteArray("\0[%P%]\0", 7) << QByteArray("\0x", 2) << QByteArray("\0\0x\0", 4);
}

void TestVersionGenerator::replaceAll()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, result);
    QCOMPARE(::replaceAll(text, "[%P%]", value), result);
}

// Many occurrences, growing and shrinking, against a result put together by hand.
void TestVersionGenerator::replaceAllLarge()
{
    QByteArray text;
    QByteArray longer;
    QByteArray shorter;
    for (int i = 0; i < 10000; ++i) {
        const QByteArray line = QByteArray::number(i);
        text += line + "[%P%]\n";
        longer += line + "0123456789abcdef\n";
        shorter += line + "\n";
    }
    QCOMPARE(::replaceAll(text, "[%P%]", "0123456789abcdef"), longer);
    QCOMPARE(::replaceAll(text, "[%P%]", ""), shorter);
}

using Values = QList<QByteArray>;

// The six placeholders in their order, with values.
static QByteArray inTurn(const QByteArray &text, const Values &values)
{
    return ::replaceInTurn(text, {{"[%MAJOR%]", values[0]},
                                  {"[%MINOR%]", values[1]},
                                  {"[%BUILD%]", values[2]},
                                  {"[%LOCAL%]", values[3]},
                                  {"[%GLOBAL%]", values[4]},
                                  {"[%GUARD%]", values[5]}});
}

void TestVersionGenerator::replaceInTurn_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<Values>("values");
    QTest::addColumn<QByteArray>("result");
    const Values plain{"1", "2", "14064", "42", "a1b2c3d4e5f6", "V_H"};
    QTest::newRow("all six") << QByteArray("[%MAJOR%].[%MINOR%].[%BUILD%] ([%LOCAL%]:[%GLOBAL%]) "
                                           "[%GUARD%]")
                             << plain << QByteArray("1.2.14064 (42:a1b2c3d4e5f6) V_H");
    QTest::newRow("growing and shrinking")
        << QByteArray("a[%MAJOR%]b[%GLOBAL%]c[%GUARD%]d")
        << Values{"0123456789abcdef", "", "", "", "", "G"} << QByteArray("a0123456789abcdefbcGd");
    QTest::newRow("grows early, shrinks later")
        << QByteArray("[%MAJOR%][%MAJOR%]-[%GLOBAL%][%GLOBAL%][%GLOBAL%][%GLOBAL%]")
        << Values{"0123456789abcdef", "", "", "", "", ""}
        << QByteArray("0123456789abcdef0123456789abcdef-");
    QTest::newRow("at both ends") << QByteArray("[%MINOR%]middle[%MINOR%]") << plain
                                  << QByteArray("2middle2");
    QTest::newRow("brackets that are no placeholder")
        << QByteArray("[ [% %] [%X%] [%MAJOR% a[0]") << plain
        << QByteArray("[ [% %] [%X%] [%MAJOR% a[0]");
    QTest::newRow("letters around, nothing joined")
        << QByteArray("A[%MAJOR%]B") << plain << QByteArray("A1B");
    QTest::newRow("value joins the text around it")
        << QByteArray("[%[%MAJOR%]%]") << Values{"BUILD", "2", "14064", "0", "", "V_H"}
        << QByteArray("14064");
    QTest::newRow("two values join") << QByteArray("[%[%MAJOR%][%MINOR%]%]")
                                     << Values{"BU", "ILD", "7", "0", "", "V_H"} << QByteArray("7");
    QTest::newRow("a removal joins") << QByteArray("[%GU[%GLOBAL%]ARD%]")
                                     << plain.mid(0, 4) + Values{"", "X"} << QByteArray("X");
    QTest::newRow("a removal joins an earlier one")
        << QByteArray("[%MA[%GLOBAL%]JOR%]") << plain.mid(0, 4) + Values{"", "X"}
        << QByteArray("[%MAJOR%]");
    QTest::newRow("value holds a later placeholder")
        << QByteArray("[%MAJOR%]|[%MINOR%]") << Values{"[%MINOR%]", "7", "", "", "", ""}
        << QByteArray("7|7");
    QTest::newRow("value holds an earlier placeholder")
        << QByteArray("[%MAJOR%]|[%MINOR%]") << Values{"1", "[%MAJOR%]", "", "", "", ""}
        << QByteArray("1|[%MAJOR%]");
    QTest::newRow("value brings a percent sign")
        << QByteArray("[[%MAJOR%]BUILD%]") << Values{"%", "", "5", "", "", ""} << QByteArray("5");
}

void TestVersionGenerator::replaceInTurn()
{
    QFETCH(QByteArray, text);
    QFETCH(Values, values);
    QFETCH(QByteArray, result);
    QCOMPARE(inTurn(text, values), result);
}

void TestVersionGenerator::replaceInTurnLarge()
{
    QByteArray text;
    QByteArray expected;
    for (int i = 0; i < 20000; ++i) {
        text += "#define A" + QByteArray::number(i) +
                " \"[%MAJOR%].[%BUILD%]:[%GLOBAL%]\" // [%GUARD%]\n";
        expected += "#define A" + QByteArray::number(i) +
                    " \"major-version-with-40-characters-in-it.7:\" // G\n";
    }
    QCOMPARE(inTurn(text, {"major-version-with-40-characters-in-it", "", "7", "", "", "G"}),
             expected);
}

// On random texts made of placeholders and their pieces, with values that may hold or form
// placeholders, replacing in turn gives what the six replacements one after another give.
void TestVersionGenerator::replaceInTurnMatchesOneAtATime()
{
    const QByteArrayList pieces{"[%",        "%]",         "[%",        "%]",        "[",
                                "]",         "%",          "GU",        "ARD",       "BU",
                                "x",         "\n",         "[%MAJOR%]", "[%MINOR%]", "[%BUILD%]",
                                "[%LOCAL%]", "[%GLOBAL%]", "[%GUARD%]"};
    // Mostly values that cannot carry a placeholder, some that can.
    const QByteArrayList values{"",          "",  "1",  "BUILD", "GUARD",
                                "ILD",       "G", "BU", "ab",    "0123456789abcdef",
                                "[%MINOR%]", "%", "]"};
    const QByteArrayList placeholders{"[%MAJOR%]", "[%MINOR%]",  "[%BUILD%]",
                                      "[%LOCAL%]", "[%GLOBAL%]", "[%GUARD%]"};
    QRandomGenerator random(20131185);
    for (int round = 0; round < 20000; ++round) {
        QByteArray text;
        for (int i = random.bounded(12); i > 0; --i)
            text += pieces.at(random.bounded(pieces.size()));
        Values chosen;
        QByteArray oneAtATime = text;
        for (const QByteArray &placeholder : placeholders) {
            chosen << values.at(random.bounded(values.size()));
            oneAtATime = ::replaceAll(oneAtATime, placeholder, chosen.last());
        }
        QCOMPARE(inTurn(text, chosen), oneAtATime);
    }
}

void TestVersionGenerator::guardSymbol_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("guard");
    QTest::newRow("buildinfo.h.in") << "buildinfo.h.in" << QByteArray("BUILDINFO_H");
    QTest::newRow("hyphen kept") << "my-app.config.h.in" << QByteArray("MY-APP_CONFIG_H");
    QTest::newRow("no suffix") << "buildinfo" << QByteArray("BUILDINFO");
    QTest::newRow("only a suffix") << ".in" << QByteArray("");
    QTest::newRow("directory left out") << "src.d/version.h.in" << QByteArray("VERSION_H");
    QTest::newRow("blank, digit, underscore") << "a b_1.h.in" << QByteArray("A B_1_H");
    QTest::newRow("sharp s") << QString::fromUtf8("straße.h.in") << QByteArray("STRASSE_H");
    QTest::newRow("accent in UTF-8")
        << QString::fromUtf8("café.h.in") << QByteArray("CAF\xc3\x89_H");
}

void TestVersionGenerator::guardSymbol()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, guard);
    QCOMPARE(::guardSymbol(QFileInfo(path)), guard);
}

void TestVersionGenerator::outputPath()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    for (const char *name : {"buildinfo.h.in", "config.h.in.tmpl", "buildinfo", ".in"}) {
        QFile file(dir.filePath(QString::fromLatin1(name)));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    const QString canonical = QFileInfo(dir.path()).canonicalFilePath();
    QCOMPARE(::outputPath(QFileInfo(dir.filePath("buildinfo.h.in"))), canonical + "/buildinfo.h");
    QCOMPARE(::outputPath(QFileInfo(dir.filePath("config.h.in.tmpl"))), canonical + "/config.h.in");
    QCOMPARE(::outputPath(QFileInfo(dir.filePath("buildinfo"))), QString());
    QCOMPARE(::outputPath(QFileInfo(dir.filePath(".in"))), QString());
}

QTEST_GUILESS_MAIN(TestVersionGenerator)
#include "tst_versiongenerator.moc"
