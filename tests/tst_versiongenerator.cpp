// The pure computations behind the steps: build number, revision answer, names.

#include "versiongenerator.h"

#include <QTest>

// Checks the free functions that turn a date, a text or a path into the values a stamp is made
// with. Qt Test runs the slot ending in _data first, then calls the slot of the same name once for
// each row, which fetches the columns by name and compares the function's answer with the expected
// one. The last test has no table: it generates its texts and checks releaseNeeded against a
// slower reference that performs the substitution. No state passes from one test to another.
class TestVersionGenerator : public QObject
{
    Q_OBJECT

private slots:
    void buildNumber_data();
    void buildNumber();
    void dateFromEpoch_data();
    void dateFromEpoch();
    void guardSymbol_data();
    void guardSymbol();
    void outputPath_data();
    void outputPath();
    void releaseNeeded_data();
    void releaseNeeded();
    void releaseNeededAsTheWholeTextSays();
};

// The number is (year - 2000) * 1000 plus the day of the year, written without padding. For
// 2013-07-04 that is 13 * 1000 + 185 = 13185.
void TestVersionGenerator::buildNumber_data()
{
    QTest::addColumn<QDate>("date");
    QTest::addColumn<QByteArray>("build");
    // clang-format off
    QTest::newRow("2000-01-01") << QDate(2000, 1, 1) << QByteArray("1");
    // 31 + 29 + 1 = day 61 in a leap year; the next row has the same date as day 60 in a common
    // year.
    QTest::newRow("2004-03-01 leap") << QDate(2004, 3, 1) << QByteArray("4061");
    QTest::newRow("2005-03-01") << QDate(2005, 3, 1) << QByteArray("5060");
    QTest::newRow("2009-12-31") << QDate(2009, 12, 31) << QByteArray("9365");
    QTest::newRow("2010-01-01") << QDate(2010, 1, 1) << QByteArray("10001");
    QTest::newRow("2013-07-04") << QDate(2013, 7, 4) << QByteArray("13185");
    QTest::newRow("2012-12-31 leap") << QDate(2012, 12, 31) << QByteArray("12366");
    QTest::newRow("2013-01-01") << QDate(2013, 1, 1) << QByteArray("13001");
    // Years before 2000 make the thousands negative while the day still counts upwards: -1 * 1000
    // + 365 = -635.
    QTest::newRow("1999-12-31") << QDate(1999, 12, 31) << QByteArray("-635");
    QTest::newRow("1970-01-01") << QDate(1970, 1, 1) << QByteArray("-29999");
    QTest::newRow("2100-01-01") << QDate(2100, 1, 1) << QByteArray("100001");
    // 4998000 * 1000 + 1 is more than 4294967295, so arithmetic in 32 bits would wrap and fail
    // this row.
    QTest::newRow("year 5000000, past 32 bits") << QDate(5000000, 1, 1) << QByteArray("4998000001");
    // clang-format on
}

void TestVersionGenerator::buildNumber()
{
    QFETCH(QDate, date);
    QFETCH(QByteArray, build);
    // The leading :: is needed: inside the class the plain name finds the test slot, which hides
    // the function under test.
    QCOMPARE(::buildNumber(date), build);
}

void TestVersionGenerator::dateFromEpoch_data()
{
    QTest::addColumn<QByteArray>("seconds");
    QTest::addColumn<QDate>("date");
    // An invalid date in the second column stands for input that must be refused.
    const QDate invalid;
    // clang-format off
    QTest::newRow("zero") << QByteArray("0") << QDate(1970, 1, 1);
    // This second and the next one lie on either side of midnight UTC (1372982400 = 15891 *
    // 86400), so a date taken in local time would fail one of the two rows in most time zones.
    QTest::newRow("last second of 2013-07-04") << QByteArray("1372982399") << QDate(2013, 7, 4);
    QTest::newRow("first second of 2013-07-05") << QByteArray("1372982400") << QDate(2013, 7, 5);
    // Division that rounds towards zero would give 1970-01-01 here; a negative count has to round
    // down to the day before.
    QTest::newRow("negative") << QByteArray("-1") << QDate(1969, 12, 31);
    // Leading zeros do not make the number octal: it is 86400, exactly one day.
    QTest::newRow("leading zeros") << QByteArray("0086400") << QDate(1970, 1, 2);
    QTest::newRow("plus sign") << QByteArray("+1") << invalid;
    QTest::newRow("blank before") << QByteArray(" 1") << invalid;
    QTest::newRow("line end after") << QByteArray("1\n") << invalid;
    QTest::newRow("fraction") << QByteArray("1.5") << invalid;
    QTest::newRow("hexadecimal") << QByteArray("0x10") << invalid;
    QTest::newRow("minus alone") << QByteArray("-") << invalid;
    QTest::newRow("word") << QByteArray("today") << invalid;
    QTest::newRow("past 64 bits") << QByteArray("99999999999999999999") << invalid;
    // The number itself still fits a signed 64-bit integer, but a thousand times it does not, so
    // the limit must be checked before converting to milliseconds.
    QTest::newRow("milliseconds past 64 bits") << QByteArray("9223372036854775807") << invalid;
    // clang-format on
}

void TestVersionGenerator::dateFromEpoch()
{
    QFETCH(QByteArray, seconds);
    QFETCH(QDate, date);
    const std::optional<QDate> result = ::dateFromEpoch(seconds);
    // Whether there is an answer is compared first; a mismatch ends the test here, and the value
    // is read only where one exists.
    QCOMPARE(result.has_value(), date.isValid());
    if (result)
        QCOMPARE(*result, date);
}

// The symbol comes from the file name less its last suffix, in upper case, with each remaining dot
// turned into an underscore: "buildinfo.h.in" becomes "buildinfo.h", then "BUILDINFO_H".
void TestVersionGenerator::guardSymbol_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("guard");
    // clang-format off
    QTest::newRow("buildinfo.h.in") << QByteArray("buildinfo.h.in") << QByteArray("BUILDINFO_H");
    QTest::newRow("hyphen kept") << QByteArray("my-app.config.h.in") << QByteArray("MY-APP_CONFIG_H");
    QTest::newRow("no suffix") << QByteArray("buildinfo") << QByteArray("BUILDINFO");
    QTest::newRow("only a suffix") << QByteArray(".in") << QByteArray("");
    QTest::newRow("directory left out") << QByteArray("src.d/version.h.in") << QByteArray("VERSION_H");
    QTest::newRow("blank, digit, underscore") << QByteArray("a b_1.h.in") << QByteArray("A B_1_H");
    // The literal is split because a hexadecimal escape takes every hex digit that follows, and
    // the "e" would join \x9f. Upper case makes one letter into two here, so the result can have
    // more letters than the name.
    QTest::newRow("sharp s") << QByteArray("stra\xc3\x9f" "e.h.in") << QByteArray("STRASSE_H");
    QTest::newRow("accent in UTF-8") << QByteArray("caf\xc3\xa9.h.in") << QByteArray("CAF\xc3\x89_H");
    // A lone \xe9 is not valid UTF-8, so the byte must come through unchanged while the ASCII
    // letters around it are still raised.
    QTest::newRow("not UTF-8: ASCII only") << QByteArray("caf\xe9.h.in") << QByteArray("CAF\xe9_H");
    // clang-format on
}

void TestVersionGenerator::guardSymbol()
{
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, guard);
    QCOMPARE(::guardSymbol(path), guard);
}

void TestVersionGenerator::outputPath_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("directory");
    QTest::addColumn<QByteArray>("output");
    // clang-format off
    QTest::newRow("one suffix") << QByteArray("buildinfo.h.in") << QByteArray("/src") << QByteArray("/src/buildinfo.h");
    QTest::newRow("several suffixes") << QByteArray("config.h.in.tmpl") << QByteArray("/src") << QByteArray("/src/config.h.in");
    // Only the file name is taken from the path; "links" is dropped and the directory comes from
    // the second argument alone.
    QTest::newRow("a link: the name as given") << QByteArray("links/alias.h.in") << QByteArray("/real") << QByteArray("/real/alias.h");
    QTest::newRow("at the root") << QByteArray("/v.h.in") << QByteArray("") << QByteArray("/v.h");
    // A directory that already ends in a slash gets no second one.
    QTest::newRow("the root as the directory") << QByteArray("/v.h.in") << QByteArray("/") << QByteArray("/v.h");
    QTest::newRow("no suffix") << QByteArray("buildinfo") << QByteArray("/src") << QByteArray();
    QTest::newRow("nothing before the suffix") << QByteArray(".in") << QByteArray("/src") << QByteArray();
    // Less its suffix this name is ".", and the next row's is "..": both name directories, so
    // neither can be an output.
    QTest::newRow("dot") << QByteArray("..in") << QByteArray("/src") << QByteArray();
    QTest::newRow("dot dot") << QByteArray("...in") << QByteArray("/src") << QByteArray();
    QTest::newRow("no file name") << QByteArray("src/") << QByteArray("/src") << QByteArray();
    // clang-format on
}

void TestVersionGenerator::outputPath()
{
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, directory);
    QFETCH(QByteArray, output);
    // An empty result means refusal. QByteArray compares null and empty as equal, so this does not
    // tell the two apart.
    QCOMPARE(::outputPath(path, directory), output);
}

void TestVersionGenerator::releaseNeeded_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("major");
    QTest::addColumn<QByteArray>("build");
    QTest::addColumn<QByteArray>("guard");
    QTest::addColumn<bool>("needed");
    // clang-format off
    QTest::newRow("no placeholder at all") << QByteArray("plain text") << QByteArray("1") << QByteArray("14064") << QByteArray("V_H") << false;
    QTest::newRow("the old six only") << QByteArray("[%MAJOR%].[%BUILD%] [%LOCAL%]:[%GLOBAL%] [%GUARD%]") << QByteArray("1") << QByteArray("14064") << QByteArray("V_H") << false;
    QTest::newRow("a tag") << QByteArray("[%TAG%]") << QByteArray("1") << QByteArray("14064") << QByteArray("V_H") << true;
    QTest::newRow("a distance") << QByteArray("x[%DISTANCE%]") << QByteArray("1") << QByteArray("14064") << QByteArray("V_H") << true;
    QTest::newRow("a branch") << QByteArray("[%BRANCH%]y") << QByteArray("1") << QByteArray("14064") << QByteArray("V_H") << true;
    QTest::newRow("half a placeholder") << QByteArray("[%TAG [%GUARD%]") << QByteArray("1") << QByteArray("14064") << QByteArray("V_TXT") << false;
    QTest::newRow("in the major version") << QByteArray("[%MAJOR%]") << QByteArray("[%BRANCH%]") << QByteArray("14064") << QByteArray("V_H") << true;
    QTest::newRow("in the guard") << QByteArray("[%GUARD%]") << QByteArray("1") << QByteArray("14064") << QByteArray("[%TAG%]_H") << true;
    // With an empty id the inner placeholder vanishes and its neighbours close up into "[%TAG%]",
    // so the text needs the release although it does not contain that placeholder as written.
    QTest::newRow("formed by an empty id") << QByteArray("[%[%GLOBAL%]TAG%]") << QByteArray("1") << QByteArray("14064") << QByteArray("V_H") << true;
    QTest::newRow("formed by an empty revision number") << QByteArray("[%TA[%LOCAL%]G%]") << QByteArray("1") << QByteArray("14064") << QByteArray("V_H") << true;
    // The build number is known beforehand, so it is put in as it is: "[%DIS14064TANCE%]" is no
    // placeholder. The next row empties it, and "[%DISTANCE%]" appears.
    QTest::newRow("kept apart by the build number") << QByteArray("[%DIS[%BUILD%]TANCE%]") << QByteArray("1") << QByteArray("14064") << QByteArray("V_H") << false;
    QTest::newRow("formed by an empty build number") << QByteArray("[%DIS[%BUILD%]TANCE%]") << QByteArray("1") << QByteArray() << QByteArray("V_H") << true;
    QTest::newRow("formed by an empty major version") << QByteArray("[%TAG[%MAJOR%]%]") << QByteArray() << QByteArray("14064") << QByteArray("V_H") << true;
    // clang-format on
}

// Decided before hg answers: whether some revision could leave a release placeholder.
void TestVersionGenerator::releaseNeeded()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, major);
    QFETCH(QByteArray, build);
    QFETCH(QByteArray, guard);
    QFETCH(bool, needed);
    QCOMPARE(::releaseNeeded(text, major, "2", build, guard), needed);
}

// Whether text needs the release by the whole text substituted for each of the four shapes of
// the revision: slow on a big text, plain to check on a short one.
static bool releaseNeededSubstitutingAll(const QByteArray &text, const QByteArray &major,
                                         const QByteArray &build, const QByteArray &guard)
{
    // "0" stands for an answer that keeps the bytes on both sides apart, "" for one that lets them
    // join. One combination that leaves a release placeholder is enough for true.
    for (const char *local : {"0", ""}) {
        for (const char *global : {"0", ""}) {
            const Result<QByteArray> substituted = substitutedInTurn(
                text, firstReplacements(major, "2", build, {local, global}, guard));
            if (substituted && usesRelease(*substituted))
                return true;
        }
    }
    return false;
}

// Every text of up to four pieces, where the pieces are what placeholders are made of, each
// beside bytes that may or may not join them, decides as the whole text substituted does, for
// values that are plain, empty, hold a placeholder or half of one.
void TestVersionGenerator::releaseNeededAsTheWholeTextSays()
{
    const QByteArrayList pieces = {"[",         "%",         "]",         "[%",
                                   "%]",        "TAG%]",     "[%TAG%]",   "[%LOCAL%]",
                                   "[%MAJOR%]", "[%GUARD%]", "[%BUILD%]", "_"};
    // Half a placeholder matters because the text can supply the rest: "[%MAJOR%]TAG%]" with the
    // major version "[%" becomes "[%TAG%]".
    const QByteArrayList values = {"1", "", "[%TAG%]", "[%", "TAG", "%]", "[%GUARD%]", "V_H"};
    std::vector<QByteArray> texts = {QByteArray()};
    // Each pass extends only the texts the previous pass added, those from "from" up to "to", so
    // lengths are not mixed. With 12 pieces the list grows from 1 to 13, 157, 1885 and 22621
    // texts. Some are equal, since "[" then "%" spells the piece "[%".
    for (int length = 0, from = 0; length < 4; ++length) {
        const int to = int(texts.size());
        // The loop goes by index up to a bound fixed beforehand, because push_back may move the
        // elements and would invalidate iterators.
        for (int i = from; i < to; ++i)
            for (const QByteArray &piece : pieces)
                texts.push_back(texts[size_t(i)] + piece);
        from = to;
    }
    int needed = 0;
    for (const QByteArray &text : texts) {
        for (const QByteArray &major : values) {
            // The build number and the guard each as a plain value and as one that joins.
            for (const QByteArray &build : {QByteArray("14064"), QByteArray()}) {
                // "TAG" can complete a placeholder where "V_H" cannot: "[%[%GUARD%]%]" becomes
                // "[%TAG%]" with the one and "[%V_H%]" with the other.
                for (const QByteArray &guard : {QByteArray("V_H"), QByteArray("TAG")}) {
                    const bool expected = releaseNeededSubstitutingAll(text, major, build, guard);
                    // Adds 1 for each true answer; the count lets the closing check reject a run
                    // in which nearly all cases agree, which would prove little.
                    needed += expected;
                    if (::releaseNeeded(text, major, "2", build, guard) != expected)
                        QFAIL(qPrintable("\"" + text + "\" with major \"" + major + "\", build \"" +
                                         build + "\", guard \"" + guard + "\""));
                }
            }
        }
    }
    // The cases are not all of one answer.
    QVERIFY(needed > 1000 && needed < int(texts.size()) * int(values.size()) * 4 - 1000);
}

// Supplies main() with a QCoreApplication, so no display is needed. The .moc include below it is
// required because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestVersionGenerator)
#include "tst_versiongenerator.moc"
