// The substitution engine: one placeholder everywhere, and the six in turn.

#include "substitution.h"

#include <QRandomGenerator>
#include <QTest>

// Checks the two free functions replaceAll and replaceInTurn, first against results written out by
// hand and then against a plain model. The tables fed by the _data slots, which Qt Test calls
// before the slot of the same name, pin down single cases. The Large and ManyPlaceholders tests
// raise the number of occurrences and of placeholders. The last two tests generate their texts and
// take the expected result from QByteArray::replace, applied once for each placeholder in order.
// What they guard above all is the order: text that a replacement puts in or joins together counts
// for later placeholders, but not for earlier ones.
class TestSubstitution : public QObject
{
    Q_OBJECT

private slots:
    void replaceAll_data();
    void replaceAll();
    void replaceAllLarge();
    void replaceAllOverlapping_data();
    void replaceAllOverlapping();
    void replaceInTurn_data();
    void replaceInTurn();
    void replaceInTurnLarge();
    void replaceInTurnManyPlaceholders();
    void everyShortTextMatchesOneAtATime_data();
    void everyShortTextMatchesOneAtATime();
    void randomTextsMatchOneAtATime();
};

using Values = QList<QByteArray>;

// The position here is both the turn in which a placeholder is replaced and the index of its value
// in a Values list. Reordering the entries changes the results of the rows where one value makes
// another placeholder.
static const QByteArrayList placeholders{"[%MAJOR%]", "[%MINOR%]",  "[%BUILD%]",
                                         "[%LOCAL%]", "[%GLOBAL%]", "[%GUARD%]"};

// The six placeholders in their order, with values.
static QByteArray inTurn(const QByteArray &text, const Values &values)
{
    std::vector<Replacement> replacements;
    // Values has to hold an entry for each of the six, an empty one where the placeholder is to
    // vanish: at() must not be asked for an index past the end.
    for (int i = 0; i < placeholders.size(); ++i)
        replacements.push_back({placeholders.at(i), values.at(i)});
    return ::replaceInTurn(text, replacements);
}

// What replacing the six one after another gives, by Qt's own replace, which works the same
// way: all occurrences left to right, the values put in not searched again.
static QByteArray oneAtATime(QByteArray text, const Values &values)
{
    // Each pass sees the whole text as the passes before left it, so a placeholder formed in pass
    // 2 is found in pass 3 but no longer in pass 1.
    for (int i = 0; i < placeholders.size(); ++i)
        text.replace(placeholders.at(i), values.at(i));
    return text;
}

void TestSubstitution::replaceAll_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("result");
    // clang-format off
    QTest::newRow("none") << QByteArray("no placeholder") << QByteArray("x") << QByteArray("no placeholder");
    QTest::newRow("empty text") << QByteArray("") << QByteArray("x") << QByteArray("");
    QTest::newRow("whole text") << QByteArray("[%P%]") << QByteArray("1") << QByteArray("1");
    QTest::newRow("longer value, everywhere") << QByteArray("a[%P%]b[%P%][%P%]c") << QByteArray("<value>") << QByteArray("a<value>b<value><value>c");
    QTest::newRow("shorter value, everywhere") << QByteArray("[%P%]x[%P%]y") << QByteArray("1") << QByteArray("1x1y");
    // Placeholder and value are both 5 bytes long, so nothing after the occurrence moves.
    QTest::newRow("same length") << QByteArray("-[%P%]-") << QByteArray("12345") << QByteArray("-12345-");
    QTest::newRow("empty value removes") << QByteArray("a[%P%]b[%P%]") << QByteArray("") << QByteArray("ab");
    QTest::newRow("case-sensitive") << QByteArray("[%p%][%P%]") << QByteArray("1") << QByteArray("[%p%]1");
    QTest::newRow("incomplete") << QByteArray("[%P%[%P") << QByteArray("1") << QByteArray("[%P%[%P");
    // A search that started again at the value put in would find the placeholder there without
    // end.
    QTest::newRow("value holds the placeholder") << QByteArray("[%P%].[%P%]") << QByteArray("[%P%]") << QByteArray("[%P%].[%P%]");
    // The value P turns the text into [%P%], which stays, because the search goes on behind the
    // value and never looks back at the [% before it.
    QTest::newRow("value forms one with the text") << QByteArray("[%[%P%]%]") << QByteArray("P") << QByteArray("[%P%]");
    // The explicit lengths are needed, since a QByteArray made from a bare literal ends at the
    // first NUL. The text is 1 + 5 + 1 = 7 bytes, and the result 1 + 2 + 1 = 4.
    QTest::newRow("NUL bytes kept") << QByteArray("\0[%P%]\0", 7) << QByteArray("\0x", 2) << QByteArray("\0\0x\0", 4);
    // clang-format on
}

void TestSubstitution::replaceAll()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, result);
    // The leading :: is needed: inside the class, the plain name finds the test slot, which hides
    // the function under test.
    QCOMPARE(::replaceAll(text, "[%P%]", value), result);
}

void TestSubstitution::replaceAllOverlapping_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("placeholder");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("result");
    // clang-format off
    QTest::newRow("overlapping: the leftmost wins, the rest is text") << QByteArray("aaa") << QByteArray("aa") << QByteArray("b") << QByteArray("ba");
    // The match at 0 uses up the x at index 2, where a second match would begin, so yx is left as
    // text.
    QTest::newRow("overlapping, longer") << QByteArray("xyxyx") << QByteArray("xyx") << QByteArray("<>") << QByteArray("<>yx");
    QTest::newRow("back to back") << QByteArray("aaaa") << QByteArray("aa") << QByteArray("b") << QByteArray("bb");
    // clang-format on
}

// The contract for any placeholder, not only those of the "[%NAME%]" form: occurrences found
// from the left, each search going on after the last one replaced.
void TestSubstitution::replaceAllOverlapping()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, placeholder);
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, result);
    QCOMPARE(::replaceAll(text, placeholder, value), result);
}

// Many occurrences, growing and shrinking, against a result put together by hand.
void TestSubstitution::replaceAllLarge()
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
    // Each occurrence grows from 5 bytes to 16, which makes the result 110000 bytes longer than
    // the text; the empty value below makes it 50000 bytes shorter.
    QCOMPARE(::replaceAll(text, "[%P%]", "0123456789abcdef"), longer);
    QCOMPARE(::replaceAll(text, "[%P%]", ""), shorter);
}

void TestSubstitution::replaceInTurn_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<Values>("values");
    QTest::addColumn<QByteArray>("result");
    const Values plain{"1", "2", "14064", "42", "a1b2c3d4e5f6", "V_H"};
    // The same as plain but for an empty fifth value, so that [%GLOBAL%] vanishes and the text on
    // its two sides meets.
    const Values noId{"1", "2", "14064", "42", "", "V_H"};
    // clang-format off
    QTest::newRow("all six") << QByteArray("[%MAJOR%].[%MINOR%].[%BUILD%] ([%LOCAL%]:[%GLOBAL%]) [%GUARD%]") << plain << QByteArray("1.2.14064 (42:a1b2c3d4e5f6) V_H");
    QTest::newRow("growing and shrinking") << QByteArray("a[%MAJOR%]b[%GLOBAL%]c[%GUARD%]d") << Values{"0123456789abcdef", "", "", "", "", "G"} << QByteArray("a0123456789abcdefbcGd");
    // The length rises before it falls: 59 bytes at first, 73 once both [%MAJOR%] are replaced, 33
    // at the end. Room for the longer of text and result would not hold the step between.
    QTest::newRow("grows early, shrinks later") << QByteArray("[%MAJOR%][%MAJOR%]-[%GLOBAL%][%GLOBAL%][%GLOBAL%][%GLOBAL%]") << Values{"0123456789abcdef", "", "", "", "", ""} << QByteArray("0123456789abcdef0123456789abcdef-");
    QTest::newRow("at both ends") << QByteArray("[%MINOR%]middle[%MINOR%]") << plain << QByteArray("2middle2");
    QTest::newRow("placeholders side by side") << QByteArray("[%MAJOR%][%MINOR%][%GUARD%]") << plain << QByteArray("12V_H");
    QTest::newRow("brackets that are no placeholder") << QByteArray("[ [% %] [%X%] [%MAJOR% a[0]") << plain << QByteArray("[ [% %] [%X%] [%MAJOR% a[0]");
    QTest::newRow("letters around, nothing joined") << QByteArray("A[%MAJOR%]B") << plain << QByteArray("A1B");
    QTest::newRow("value joins the text around it") << QByteArray("[%[%MAJOR%]%]") << Values{"BUILD", "2", "14064", "0", "", "V_H"} << QByteArray("14064");
    // Neither value is a name by itself: BU and ILD meet only after the second turn, in time for
    // BUILD in the third.
    QTest::newRow("two values join") << QByteArray("[%[%MAJOR%][%MINOR%]%]") << Values{"BU", "ILD", "7", "0", "", "V_H"} << QByteArray("7");
    QTest::newRow("a removal joins") << QByteArray("[%GU[%GLOBAL%]ARD%]") << noId << QByteArray("V_H");
    // [%MAJOR%] appears only in the fifth turn, when the first is long over, so it stays as text.
    QTest::newRow("a removal joins an earlier one") << QByteArray("[%MA[%GLOBAL%]JOR%]") << noId << QByteArray("[%MAJOR%]");
    QTest::newRow("a removal joins [ to %") << QByteArray("[[%GLOBAL%]%GUARD%]") << noId << QByteArray("V_H");
    QTest::newRow("a removal joins % to ]") << QByteArray("[%GUARD%[%GLOBAL%]]") << noId << QByteArray("V_H");
    // The same removal has two outcomes: LOCAL, fourth, has had its turn when GLOBAL goes, while
    // GUARD, sixth, is still to come.
    QTest::newRow("removals inside LOCAL and GUARD, in the tool's order") << QByteArray("[%LOC[%GLOBAL%]AL%] [%GU[%GLOBAL%]ARD%]") << noId << QByteArray("[%LOCAL%] V_H");
    QTest::newRow("value holds a later placeholder") << QByteArray("[%MAJOR%]|[%MINOR%]") << Values{"[%MINOR%]", "7", "", "", "", ""} << QByteArray("7|7");
    QTest::newRow("value holds an earlier placeholder") << QByteArray("[%MAJOR%]|[%MINOR%]") << Values{"1", "[%MAJOR%]", "", "", "", ""} << QByteArray("1|[%MAJOR%]");
    // The value supplies the % of the opening [%, so a placeholder can begin in the text and go on
    // in a value.
    QTest::newRow("value brings a percent sign") << QByteArray("[[%MAJOR%]BUILD%]") << Values{"%", "", "5", "", "", ""} << QByteArray("5");
    // clang-format on
}

void TestSubstitution::replaceInTurn()
{
    QFETCH(QByteArray, text);
    QFETCH(Values, values);
    QFETCH(QByteArray, result);
    QCOMPARE(inTurn(text, values), result);
}

void TestSubstitution::replaceInTurnLarge()
{
    QByteArray text;
    QByteArray expected;
    for (int i = 0; i < 20000; ++i) {
        text += "#define A" + QByteArray::number(i) +
                " \"[%MAJOR%].[%BUILD%]:[%GLOBAL%]\" // [%GUARD%]\n";
        expected += "#define A" + QByteArray::number(i) +
                    " \"major-version-with-40-characters-in-it.7:\" // G\n";
    }
    // In each line [%MAJOR%] grows from 9 bytes to 38 while the other three shrink by 26 together,
    // so growth and shrinking alternate through the whole text.
    QCOMPARE(inTurn(text, {"major-version-with-40-characters-in-it", "", "7", "", "", "G"}),
             expected);
}

// More placeholders than any small index could count: every one of them is replaced.
void TestSubstitution::replaceInTurnManyPlaceholders()
{
    QList<QByteArray> names;
    std::vector<Replacement> replacements;
    QByteArray text;
    QByteArray expected;
    for (int i = 0; i < 300; ++i) {
        QByteArray name;
        // Writes i in base 26, lowest digit first, always as three letters: 0 gives AAA, 27 gives
        // BBA. No two names are alike, so each placeholder has one value.
        for (int n = i; name.size() < 3; n /= 26)
            name += char('A' + n % 26);
        // Names and values alternate in the one list, which is why the loop that pairs them steps
        // by two.
        names << "[%" + name + "%]" << QByteArray::number(i);
        text += "<[%" + name + "%]>";
        expected += "<" + QByteArray::number(i) + ">";
    }
    for (int i = 0; i < names.size(); i += 2)
        replacements.push_back({names.at(i), names.at(i + 1)});
    QCOMPARE(::replaceInTurn(text, replacements), expected);
}

void TestSubstitution::everyShortTextMatchesOneAtATime_data()
{
    QTest::addColumn<Values>("values");
    // clang-format off
    QTest::newRow("all empty") << Values{"", "", "", "", "", ""};
    QTest::newRow("plain") << Values{"1", "2", "14064", "42", "a1b2c3d4e5f6", "V_H"};
    // BUILD and LOCAL give BU and ILD, which can join to [%BUILD%] only after the turn of BUILD;
    // MAJOR gives GUARD, whose turn is still to come.
    QTest::newRow("names and pieces of names") << Values{"GUARD", "", "BU", "ILD", "", "X"};
    QTest::newRow("holding brackets") << Values{"[%MINOR%]", "%", "]", "[", "[%GUARD%]", "%]"};
    // With this value, [%MAJOR%] followed by %GUARD%] becomes [%GUARD%], which the last turn then
    // removes.
    QTest::newRow("a lone opening bracket first") << Values{"[", "", "", "", "", ""};
    // clang-format on
}

// Every text of up to five pieces from an alphabet of the bytes and pieces that placeholders
// are made of gives what the six replacements one after another give.
void TestSubstitution::everyShortTextMatchesOneAtATime()
{
    QFETCH(Values, values);
    const QByteArrayList alphabet =
        QByteArrayList{"[", "%", "]", "[%", "%]", "X", "GUARD"} + placeholders;
    const int length = 5;
    // Indexes into alphabet, one for each piece of the text. It starts empty, so the empty text is
    // tried first; with 13 pieces, 402234 sequences follow in all for each row.
    std::vector<int> digits;
    for (;;) {
        QByteArray text;
        for (const int digit : digits)
            text += alphabet.at(digit);
        const QByteArray result = inTurn(text, values);
        // The message carries the text because the row name alone does not tell which sequence
        // failed; QFAIL leaves the function at the first one.
        if (result != oneAtATime(text, values))
            QFAIL(qPrintable("text \"" + text + "\" gives \"" + result + "\""));
        // The next sequence: counting in base alphabet.size(), with one more digit after the
        // largest of each length.
        size_t i = 0;
        // The first digit is the lowest. Digits at their largest go back to 0 and carry into the
        // next: {12, 3} becomes {0, 4}.
        while (i < digits.size() && digits[i] == alphabet.size() - 1)
            digits[i++] = 0;
        if (i < digits.size()) {
            ++digits[i];
        } else if (digits.size() < length) {
            // All digits were at their largest, as in {12, 12}, which goes on as {0, 0, 0}.
            digits.assign(digits.size() + 1, 0);
        } else {
            break;
        }
    }
}

// On random texts made of placeholders and their pieces, with values that may hold or form
// placeholders, replacing in turn gives what the nine replacements one after another give:
// the six, then the release's three.
void TestSubstitution::randomTextsMatchOneAtATime()
{
    const QByteArrayList nine =
        placeholders + QByteArrayList{"[%TAG%]", "[%DISTANCE%]", "[%BRANCH%]"};
    // The opening [% and closing %] are listed twice, so that they are drawn twice as often and
    // broken placeholders have more chances to be completed.
    const QByteArrayList pieces{"[%",        "%]",        "[%",           "%]",        "[",
                                "]",         "%",         "GU",           "ARD",       "BU",
                                "TA",        "G",         "BRANCH",       "x",         "\n",
                                "[%MAJOR%]", "[%MINOR%]", "[%BUILD%]",    "[%LOCAL%]", "[%GLOBAL%]",
                                "[%GUARD%]", "[%TAG%]",   "[%DISTANCE%]", "[%BRANCH%]"};
    // Mostly values that cannot carry a placeholder, some that can.
    const QByteArrayList values{"",          "",  "1",  "BUILD", "GUARD",
                                "ILD",       "G", "BU", "ab",    "0123456789abcdef",
                                "[%MINOR%]", "%", "]",  "TAG",   "[%BRANCH%]",
                                "v1.0:v1.0b"};
    // The fixed seed gives the same texts and values on each run, so a failure can be repeated.
    QRandomGenerator random(20131185);
    for (int round = 0; round < 20000; ++round) {
        QByteArray text;
        // bounded(12) gives 0 to 11, so a text has at most 11 pieces and may be empty.
        for (int i = random.bounded(12); i > 0; --i)
            text += pieces.at(random.bounded(pieces.size()));
        std::vector<Replacement> six;
        std::vector<Replacement> three;
        QByteArray expected = text;
        for (int i = 0; i < nine.size(); ++i) {
            const QByteArray &value = values.at(random.bounded(values.size()));
            (i < 6 ? six : three).push_back({nine.at(i), value});
            // The model is brought forward with the very value just stored, in the order of nine,
            // so both sides replace the same things.
            expected.replace(nine.at(i), value);
        }
        // The first six are finished before the other three begin: a [%BRANCH%] put in for
        // [%GLOBAL%] is still replaced, but a [%MINOR%] put in for [%TAG%] stays.
        QCOMPARE(::replaceInTurn(::replaceInTurn(text, six), three), expected);
    }
}

// The guiless form sets up a QCoreApplication, so the tests need no display. The moc output is
// included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestSubstitution)
#include "tst_substitution.moc"
