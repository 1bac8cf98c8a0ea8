// The formats of the revision's sources: hg's answer, its errors and a release archive's
// .hg_archival.txt.

#include "mercurial.h"

#include <QTest>

// Checks four functions that turn bytes from Mercurial into values, feeding them byte arrays
// written here, so hg itself is not run. Qt Test calls a method ending in _data first, then runs
// the method of the same name once for each row it made, and that method fetches the columns by
// name. Each row is independent, since the class has no data members. Expected values are byte
// arrays, so NULs, carriage returns and bytes above 127 count in the comparison.
class TestMercurial : public QObject
{
    Q_OBJECT

private slots:
    void revisionFromAnswer_data();
    void revisionFromAnswer();
    void stateFromAnswer_data();
    void stateFromAnswer();
    void stateFromArchival_data();
    void stateFromArchival();
    void failureLine_data();
    void failureLine();
};

// The answer is pieces that a semicolon separates: the first is the local number, the second the
// global id. Column names and types here must match the QFETCH lines of the test, which look them
// up at run time.
void TestMercurial::revisionFromAnswer_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QByteArray>("local");
    QTest::addColumn<QByteArray>("global");
    // clang-format off
    QTest::newRow("one parent") << QByteArray("42;a1b2c3d4e5f6;") << QByteArray("42") << QByteArray("a1b2c3d4e5f6");
    // Four pieces come from two parents; the pieces "1" and "3c1388a28f19" of the second one are
    // ignored.
    QTest::newRow("two parents") << QByteArray("2;7ed6f9ff1ee1;1;3c1388a28f19;") << QByteArray("2") << QByteArray("7ed6f9ff1ee1");
    QTest::newRow("no closing semicolon") << QByteArray("42;a1b2c3d4e5f6") << QByteArray("42") << QByteArray("a1b2c3d4e5f6");
    // The parser trims nothing: a line end or a blank stays part of the piece it stands in.
    QTest::newRow("line end kept") << QByteArray("42;a1b2c3d4e5f6\n") << QByteArray("42") << QByteArray("a1b2c3d4e5f6\n");
    QTest::newRow("blanks kept") << QByteArray(" 42 ; x ;") << QByteArray(" 42 ") << QByteArray(" x ");
    QTest::newRow("empty number") << QByteArray(";a1b2c3d4e5f6") << QByteArray("") << QByteArray("a1b2c3d4e5f6");
    QTest::newRow("empty id") << QByteArray("42;") << QByteArray("42") << QByteArray("");
    QTest::newRow("semicolon only") << QByteArray(";") << QByteArray("") << QByteArray("");
    QTest::newRow("no semicolon") << QByteArray("42") << QByteArray("42") << QByteArray("");
    QTest::newRow("more pieces") << QByteArray("42;abc;43;def") << QByteArray("42") << QByteArray("abc");
    // The literal is in two parts because "\042" would be read as one octal escape. The length 7
    // counts the NUL and the six characters after it. A NUL ends the answer, so here both values
    // are empty.
    QTest::newRow("NUL first") << QByteArray("\0" "42;abc", 7) << QByteArray("") << QByteArray("");
    QTest::newRow("NUL in the id") << QByteArray("42;ab\0cd;", 9) << QByteArray("42") << QByteArray("ab");
    QTest::newRow("byte above 127") << QByteArray("4\xe9;\xff") << QByteArray("4\xe9") << QByteArray("\xff");
    // An answer with no bytes gives the number "0", whereas an answer that begins with a semicolon
    // or a NUL gives an empty number.
    QTest::newRow("no answer") << QByteArray() << QByteArray("0") << QByteArray("");
    // clang-format on
}

void TestMercurial::revisionFromAnswer()
{
    QFETCH(QByteArray, answer);
    QFETCH(QByteArray, local);
    QFETCH(QByteArray, global);
    // The leading :: is needed: within the class the plain name means the test method, which hides
    // the function under test.
    const Revision revision = ::revisionFromAnswer(answer);
    QCOMPARE(revision.local, local);
    QCOMPARE(revision.global, global);
}

void TestMercurial::stateFromAnswer_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QByteArray>("local");
    QTest::addColumn<QByteArray>("global");
    QTest::addColumn<QByteArray>("tag");
    QTest::addColumn<QByteArray>("distance");
    QTest::addColumn<QByteArray>("branch");
    // clang-format off
    QTest::newRow("one parent") << QByteArray("42\na1b2c3d4e5f6\nv2.3.0\n4\ndefault\n") << QByteArray("42") << QByteArray("a1b2c3d4e5f6") << QByteArray("v2.3.0") << QByteArray("4") << QByteArray("default");
    // One parent takes five lines: number, id, tag, distance and branch. The second parent's five
    // lines follow and change nothing.
    QTest::newRow("two parents: the first counts") << QByteArray("2\n7ed6f9ff1ee1\nv1\n2\nstable\n1\n3c1388a28f19\nv2\n0\ndefault\n") << QByteArray("2") << QByteArray("7ed6f9ff1ee1") << QByteArray("v1") << QByteArray("2") << QByteArray("stable");
    // "null" is passed on as hg's word for no tag and is not turned into an empty value.
    QTest::newRow("no tag") << QByteArray("3\nabc\nnull\n3\ndefault\n") << QByteArray("3") << QByteArray("abc") << QByteArray("null") << QByteArray("3") << QByteArray("default");
    // Line ends alone separate the values here, so semicolons, colons and blanks in a tag or
    // branch name survive.
    QTest::newRow("names with ; and blanks") << QByteArray("0\nabc\nv 1;a:v2\n0\nmy branch;x\n") << QByteArray("0") << QByteArray("abc") << QByteArray("v 1;a:v2") << QByteArray("0") << QByteArray("my branch;x");
    QTest::newRow("NUL in the branch") << QByteArray("1\nabc\nv1\n0\nde\0fault\n", 18) << QByteArray("1") << QByteArray("abc") << QByteArray("v1") << QByteArray("0") << QByteArray("de");
    // Lines that are missing at the end leave an empty tag and branch, but a distance of "0".
    QTest::newRow("cut short after the id") << QByteArray("42\nabc") << QByteArray("42") << QByteArray("abc") << QByteArray("") << QByteArray("0") << QByteArray("");
    QTest::newRow("cut short after the distance") << QByteArray("42\nabc\nv1\n7") << QByteArray("42") << QByteArray("abc") << QByteArray("v1") << QByteArray("7") << QByteArray("");
    QTest::newRow("NUL first") << QByteArray("\0" "42\nabc\n", 8) << QByteArray("") << QByteArray("") << QByteArray("") << QByteArray("0") << QByteArray("");
    QTest::newRow("no answer") << QByteArray() << QByteArray("0") << QByteArray("") << QByteArray("") << QByteArray("0") << QByteArray("");
    // clang-format on
}

void TestMercurial::stateFromAnswer()
{
    QFETCH(QByteArray, answer);
    QFETCH(QByteArray, local);
    QFETCH(QByteArray, global);
    QFETCH(QByteArray, tag);
    QFETCH(QByteArray, distance);
    QFETCH(QByteArray, branch);
    const RevisionState state = ::stateFromAnswer(answer);
    QCOMPARE(state.revision.local, local);
    QCOMPARE(state.revision.global, global);
    // QVERIFY leaves the method when it fails, so the lines below never reach through an absent
    // release.
    QVERIFY(state.release);
    QCOMPARE(state.release->tag, tag);
    QCOMPARE(state.release->distance, distance);
    QCOMPARE(state.release->branch, branch);
}

void TestMercurial::stateFromArchival_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QByteArray>("global");
    QTest::addColumn<QByteArray>("tag");
    QTest::addColumn<QByteArray>("distance");
    QTest::addColumn<QByteArray>("branch");
    // Forty lower-case hexadecimal digits, of which the first twelve, "0123456789ab", are the
    // expected global id.
    const QByteArray node = "0123456789abcdef0123456789abcdef01234567";
    const QByteArray head = "repo: 5d1c\nnode: " + node + "\n";
    const QByteArray none;
    // clang-format off
    QTest::newRow("as hg archive writes it") << head + "branch: default\nlatesttag: null\nlatesttagdistance: 2\n" << true << QByteArray("0123456789ab") << QByteArray("null") << QByteArray("2") << QByteArray("default");
    // The plus sign after the node is kept behind the shortened id, giving twelve digits and "+".
    QTest::newRow("modified working directory") << "node: " + node + "+\n" << true << QByteArray("0123456789ab+") << none << QByteArray("0") << none;
    QTest::newRow("no line end") << "node: " + node << true << QByteArray("0123456789ab") << none << QByteArray("0") << none;
    // The node must have exactly forty digits although twelve are used; one fewer or one more and
    // the whole file gives no state.
    QTest::newRow("39 digits") << "node: " + node.left(39) + "\n" << false << none << none << none << none;
    QTest::newRow("41 digits") << "node: " + node + "0\n" << false << none << none << none << none;
    QTest::newRow("capital digits") << "node: " + node.toUpper() + "\n" << false << none << none << none << none;
    // The wrong letter is the fortieth character, beyond the part that is kept, so this row shows
    // that the whole node is checked.
    QTest::newRow("a letter past f") << "node: " + node.left(39) + "g\n" << false << none << none << none << none;
    QTest::newRow("CR inside the node") << "node: " + node.left(20) + "\r" + node.mid(20) + "\n" << false << none << none << none << none;
    QTest::newRow("no node") << QByteArray("repo: 5d1c\nbranch: default\n") << false << none << none << none << none;
    QTest::newRow("empty") << QByteArray() << false << none << none << none << none;
    // Several tag lines are joined with a colon in the file's order. A changeset that has its own
    // tag is at distance "0".
    QTest::newRow("a tagged changeset, two tags in the file's order") << head + "branch: default\ntag: v1.0\ntag: v1.0b\n" << true << QByteArray("0123456789ab") << QByteArray("v1.0:v1.0b") << QByteArray("0") << QByteArray("default");
    QTest::newRow("after the latest tags") << head + "branch: stable\nlatesttag: v1.0\nlatesttag: v1.0b\nlatesttagdistance: 3\nchangessincelatesttag: 3\n" << true << QByteArray("0123456789ab") << QByteArray("v1.0:v1.0b") << QByteArray("3") << QByteArray("stable");
    QTest::newRow("a latest tag without its distance") << head + "latesttag: v2\n" << true << QByteArray("0123456789ab") << QByteArray("v2") << QByteArray("0") << none;
    QTest::newRow("CR LF, as after a checkout on Windows") << "repo: 5d1c\r\nnode: " + node + "\r\nbranch: default\r\nlatesttag: v2\r\nlatesttagdistance: 1\r\n" << true << QByteArray("0123456789ab") << QByteArray("v2") << QByteArray("1") << QByteArray("default");
    // The second node is the first one rotated: it is valid too but begins with "cdef01234567", so
    // the expected id can come from the first line alone.
    QTest::newRow("two node lines: the first counts") << head + "node: " + node.right(12) + node.left(28) + "\n" << true << QByteArray("0123456789ab") << none << QByteArray("0") << none;
    QTest::newRow("an older hg's archive: no tag lines") << head + "branch: default\n" << true << QByteArray("0123456789ab") << none << QByteArray("0") << QByteArray("default");
    // clang-format on
}

void TestMercurial::stateFromArchival()
{
    QFETCH(QByteArray, contents);
    QFETCH(bool, found);
    QFETCH(QByteArray, global);
    QFETCH(QByteArray, tag);
    QFETCH(QByteArray, distance);
    QFETCH(QByteArray, branch);
    const std::optional<RevisionState> state = ::stateFromArchival(contents);
    QCOMPARE(state.has_value(), found);
    // Without a state there is nothing to compare, and reading through an empty optional is
    // undefined.
    if (!found)
        return;
    // No row's file names a local number, so the state carries "0".
    QCOMPARE(state->revision.local, QByteArray("0"));
    QCOMPARE(state->revision.global, global);
    QVERIFY(state->release);
    QCOMPARE(state->release->tag, tag);
    QCOMPARE(state->release->distance, distance);
    QCOMPARE(state->release->branch, branch);
}

void TestMercurial::failureLine_data()
{
    QTest::addColumn<QByteArray>("errors");
    QTest::addColumn<QByteArray>("line");
    // clang-format off
    QTest::newRow("an abort alone") << QByteArray("abort: no repository found in '/x' (.hg not found)!\n") << QByteArray("abort: no repository found in '/x' (.hg not found)!");
    // A line that begins with "abort:" is preferred to whatever stands before it.
    QTest::newRow("an extension's warning before the abort") << QByteArray("*** failed to import extension nosuch: No module named 'nosuch'\nabort: unknown revision 'x'\n") << QByteArray("abort: unknown revision 'x'");
    QTest::newRow("an untrusted file before the abort, with a hint after it") << QByteArray("not trusting file /r/.hg/hgrc from untrusted user u, group u\nabort: untrusted hook\n(see 'hg help config.trusted')\n") << QByteArray("abort: untrusted hook");
    QTest::newRow("two aborts: the first") << QByteArray("abort: one\nabort: two\n") << QByteArray("abort: one");
    QTest::newRow("no abort: the first line") << QByteArray("Traceback (most recent call last):\n  File x\n") << QByteArray("Traceback (most recent call last):");
    // Without an abort the first line that is not blank is taken, without its carriage return.
    QTest::newRow("blank lines first, CR LF") << QByteArray("\r\n  \nsegmentation fault\r\n") << QByteArray("segmentation fault");
    // The word must open the line, and a last line without a line end still counts.
    QTest::newRow("abort not at a line's start") << QByteArray("warning: x abort: y\nabort: z") << QByteArray("abort: z");
    QTest::newRow("blanks only") << QByteArray(" \n\t\n") << QByteArray();
    QTest::newRow("nothing") << QByteArray() << QByteArray();
    // clang-format on
}

void TestMercurial::failureLine()
{
    QFETCH(QByteArray, errors);
    QFETCH(QByteArray, line);
    QCOMPARE(::failureLine(errors), line);
}

// Makes a main() with a QCoreApplication, so no display is needed. The .moc file is included after
// it because the Q_OBJECT class is declared in this source.
QTEST_GUILESS_MAIN(TestMercurial)
#include "tst_mercurial.moc"
