// The revision read from a working copy's own files: the formats' parts as functions, and, with
// a real hg, the answer for every format this hg writes held to hg's own.

#include "quorvelrun.h"
#include "repository.h"

#include <QMap>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

// Checks the revision that quorvel reads straight from a repository's files, at two levels. The
// first rows feed hand-made bytes to the parsing functions of repository.h: the requirements list,
// the start of the dirstate, and both layouts of the changelog index. The last test builds real
// repositories with hg, moves the working copy's parent from revision to revision, and compares
// each stamp with what hg logged. It also checks the trace line that tells whether the files were
// read or hg was asked. The real runs share one temporary directory and the hg configuration that
// initTestCase writes there, so that function must run first.
class TestRepository : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void unreadRequirement_data();
    void unreadRequirement();
    void firstParentNode_data();
    void firstParentNode();
    void entries_data();
    void entries();
    void asHgSays_data();
    void asHgSays();

private:
    // Holds the hgrc, every repository, the template r.txt.in and its stamp r.txt; the last two
    // have fixed names, so each run replaces the stamp before it.
    QTemporaryDir dir;
};

namespace {

// The environment of every hg here, quorvel's too: without hg's Rust parts, the formats that
// they speed up are read only where the configuration allows the slow path.
QProcessEnvironment hgEnvironment(const QString &configuration)
{
    QProcessEnvironment environment = quorvelEnvironment();
    // HGRCPATH replaces the user's and the system's configuration, so the extensions and formats
    // set up on this machine cannot change what a row builds; HGPLAIN keeps the output plain for
    // parsing.
    environment.insert("HGRCPATH", configuration);
    environment.insert("HGPLAIN", "1");
    environment.insert("HGUSER", "quorvel test <test@example.invalid>");
    return environment;
}

// The path of the hgrc for every hg. It is empty until initTestCase sets it, and hg() and the
// quorvel runs both read it.
QString slowPathAllowed;

// Runs hg in the directory where and gives its output. A failure only warns and the output is
// returned as it is, so a broken setup step shows up later as a comparison that does not match.
QByteArray hg(const QString &where, const QStringList &arguments)
{
    const QuorvelRun run = runProgram("hg", arguments, where, hgEnvironment(slowPathAllowed));
    if (run.status != 0)
        qWarning("hg %s: %s", qPrintable(arguments.join(' ')), run.err.constData());
    return run.out;
}

} // namespace

void TestRepository::initTestCase()
{
    QVERIFY2(!QStandardPaths::findExecutable("hg").isEmpty(),
             "Mercurial's hg is needed for these tests: run scripts/install-deps");
    QVERIFY(dir.isValid());
    // Set before the first hg call: these two settings let an hg without its Rust parts use the
    // dirstate-v2 and persistent nodemap rows.
    slowPathAllowed = dir.filePath("hgrc");
    QVERIFY(writeBytes(slowPathAllowed, "[storage]\ndirstate-v2.slow-path = allow\n"
                                        "revlog.persistent-nodemap.slow-path = allow\n"));
}

// Rows pair the text of a requires file with the requirement that stops the reading; an empty one
// means that every line is known.
void TestRepository::unreadRequirement_data()
{
    QTest::addColumn<QByteArray>("requires");
    QTest::addColumn<QByteArray>("unread");
    // clang-format off
    QTest::newRow("today's store") << QByteArray("dotencode\nfncache\ngeneraldelta\nrevlog-compression-zstd\nrevlogv1\nsparserevlog\nstore\n") << QByteArray();
    QTest::newRow("a share-safe working copy") << QByteArray("share-safe\n") << QByteArray();
    QTest::newRow("dirstate-v2, the nodemap, a share") << QByteArray("dirstate-v2\npersistent-nodemap\nshared\nshare-safe\n") << QByteArray();
    QTest::newRow("tree manifests") << QByteArray("revlogv1\ntreemanifest\nstore\n") << QByteArray("treemanifest");
    QTest::newRow("largefiles") << QByteArray("largefiles\nrevlogv1\n") << QByteArray("largefiles");
    QTest::newRow("narrow") << QByteArray("narrowhg-experimental\n") << QByteArray("narrowhg-experimental");
    QTest::newRow("the internal phase") << QByteArray("internal-phase-2\n") << QByteArray("internal-phase-2");
    QTest::newRow("a changelog of a later version") << QByteArray("exp-changelog-v2\nrevlogv1\n") << QByteArray("exp-changelog-v2");
    // Lines are split at LF alone and compared whole, so the CR stays part of the name and a known
    // requirement becomes an unknown one.
    QTest::newRow("a line ended by CR LF") << QByteArray("revlogv1\r\n") << QByteArray("revlogv1\r");
    QTest::newRow("no line end") << QByteArray("store") << QByteArray();
    // clang-format on
}

void TestRepository::unreadRequirement()
{
    QFETCH(QByteArray, requires);
    QFETCH(QByteArray, unread);
    // The leading :: is needed: inside the class the plain name finds this test slot, which takes
    // no arguments.
    QCOMPARE(::unreadRequirement(requires), unread);
}

// An empty node in a row means that the function must refuse the bytes.
void TestRepository::firstParentNode_data()
{
    QTest::addColumn<QByteArray>("start");
    QTest::addColumn<bool>("v2");
    QTest::addColumn<QByteArray>("node");
    // The two parents differ, so an answer taken from the second one's place fails.
    const QByteArray p1 = QByteArray::fromHex("0123456789abcdef0123456789abcdef01234567");
    const QByteArray p2 = QByteArray::fromHex("89abcdef0123456789abcdef0123456789abcdef");
    const QByteArray padding(12, '\0');
    const QByteArray none;
    // clang-format off
    QTest::newRow("v1: both parents, then entries") << p1 + p2 + "entries" << false << p1;
    // Version 1 needs both parents, 40 bytes, although only the first is asked for: these 39 are
    // refused.
    QTest::newRow("v1: one byte short") << (p1 + p2).chopped(1) << false << none;
    // The docket is a marker of 12 bytes, then each parent in a field of 32, 20 for the node and
    // 12 of zeros, then 49 bytes more.
    QTest::newRow("v2: the docket") << "dirstate-v2\n" + p1 + padding + p2 + padding + QByteArray(49, '\1') << true << p1;
    QTest::newRow("v2: no marker") << p1 + padding + p2 + padding << true << none;
    // Bytes other than zero after the first 20 mean a node longer than the one read here, which
    // must be refused and not cut.
    QTest::newRow("v2: a longer node") << "dirstate-v2\n" + p1 + "longer-node!" + p2 + padding << true << none;
    // 12 + 32 + 20 = 64 bytes: the second parent is whole but its padding is gone, and that is
    // enough to refuse.
    QTest::newRow("v2: cut short") << "dirstate-v2\n" + p1 + padding + p2 << true << none;
    // clang-format on
}

void TestRepository::firstParentNode()
{
    QFETCH(QByteArray, start);
    QFETCH(bool, v2);
    QFETCH(QByteArray, node);
    const Result<QByteArray> found = ::firstParentNode(start, v2);
    // Success is compared first, so the value is read only from a result that holds one.
    QCOMPARE(bool(found), !node.isEmpty());
    if (found)
        QCOMPARE(*found, node);
}

// A revlog version 1 index entry: offset and flags, the lengths, base, link and parents, then
// the node in 32 bytes.
static QByteArray entry(quint32 compressed, const QByteArray &node, bool first = false)
{
    // An entry is 64 bytes throughout: both replacements put in as many bytes as they take out,
    // and a node of 20 bytes leaves the last 12 of its field zero.
    QByteArray bytes(64, '\0');
    // The first entry's offset is 0 by definition, so the file's version and flags stand in its
    // first four bytes. The split rows carry the same header: the row's isInline chooses the
    // function, not these bytes.
    if (first)
        bytes.replace(0, 4, QByteArray::fromHex("00010001"));
    // The data's length, big-endian in bytes 8 to 11: 20 gives 00 00 00 14.
    for (int i = 0; i < 4; ++i)
        bytes[8 + i] = char(compressed >> (24 - 8 * i));
    bytes.replace(32, node.size(), node);
    return bytes;
}

void TestRepository::entries_data()
{
    QTest::addColumn<QByteArray>("changelog");
    QTest::addColumn<bool>("isInline");
    QTest::addColumn<int>("revision");
    // The search is for a; b and c are the nodes that must not match.
    const QByteArray a = QByteArray(20, 'a'), b = QByteArray(20, 'b'), c = QByteArray(20, 'c');
    // clang-format off
    QTest::newRow("split: the last entry") << entry(0, b, true) + entry(0, a) << false << 1;
    QTest::newRow("split: the first") << entry(0, a, true) + entry(0, b) << false << 0;
    QTest::newRow("split: none") << entry(0, b, true) + entry(0, c) << false << -1;
    // The second entry starts at 64 + 3 = 67 and its data ends at 67 + 64 + 5 = 136, the file's
    // size, so the walk ends exactly and gives revision 1.
    QTest::newRow("inline: after another's data") << entry(3, b, true) + "xyz" + entry(5, a) + "12345" << true << 1;
    QTest::newRow("inline: the first, data holding the node") << entry(20, a, true) + b + entry(0, c) << true << 0;
    // The node's bytes stand at offset 64, but the entry's length says that they are data. A plain
    // search would find them; the walk steps over them and gives -1.
    QTest::newRow("inline: a node only in data") << entry(20, b, true) + a << true << -1;
    // The last entry announces 5 bytes and 3 are there, so the whole file is refused, although the
    // node was in reach.
    QTest::newRow("inline: data cut short") << entry(3, b, true) + "xyz" + entry(5, a) + "123" << true << -2;
    QTest::newRow("inline: a part of an entry after the last") << entry(0, b, true) + entry(0, a) + "part" << true << -2;
    // clang-format on
}

// Where a node stands in a changelog, for each layout; -2 where the entries do not end where
// the file does.
void TestRepository::entries()
{
    QFETCH(QByteArray, changelog);
    QFETCH(bool, isInline);
    QFETCH(int, revision);
    const QByteArray a = QByteArray(20, 'a');
    if (!isInline) {
        const qsizetype back = entryFromEnd(changelog, a);
        // entryFromEnd counts from the last entry, and a negative count means not found. With two
        // entries, 128 / 64 - 1 = 1, so a count of 0 is revision 1 and a count of 1 is revision 0.
        QCOMPARE(back < 0 ? -1 : int(changelog.size() / 64 - 1 - back), revision);
        return;
    }
    const Result<qsizetype> found = inlineRevision(changelog, a);
    // Two kinds of failure stay apart: -1 is a good file without the node, -2 is a result that
    // holds no value.
    QCOMPARE(found ? int(*found) : -2, revision);
}

using Setup = std::function<QString(const QString &)>;
// Lets a std::function be a column of the table, which stores its values by meta-type.
Q_DECLARE_METATYPE(Setup)

void TestRepository::asHgSays_data()
{
    QTest::addColumn<QStringList>("format");
    QTest::addColumn<QString>("dag");
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<QByteArray>("refusal");
    const QString merges = "+3:a +2 *a +2 /5 +1";
    // More changeset data than hg keeps inline, and a commit after it to split the changelog.
    const QString many = "+2000:a +700 *a +500 /2700 +100";
    // A setup changes the new repository and returns the path of the working copy to stamp, which
    // for a share is not the repository itself.
    const Setup asIs = [](const QString &repo) { return repo; };
    const Setup commit = [](const QString &repo) {
        // The update comes first so that the commit lands on the last changeset built and not on
        // whatever parent the working copy has.
        hg(repo, {"update", "-q", "tip"});
        writeBytes(repo + "/f", "f");
        hg(repo, {"commit", "-qA", "-m", "f"});
        return repo;
    };
    const auto share = [](const QStringList &options) {
        return Setup([options](const QString &repo) {
            const QString shared = repo + "-share";
            // Run from the directory above, with the extension switched on for this command alone,
            // since the shared hgrc does not load it.
            hg(QFileInfo(repo).path(), QStringList{"--config", "extensions.share=", "share", "-q"} +
                                           options + QStringList{repo, shared});
            return shared;
        });
    };
    const QByteArray read;
    // clang-format off
    QTest::newRow("today's defaults") << QStringList() << merges << asIs << read;
    QTest::newRow("zlib") << QStringList{"format.revlog-compression=zlib"} << merges << asIs << read;
    QTest::newRow("no general deltas") << QStringList{"format.generaldelta=no", "format.sparse-revlog=no"} << merges << asIs << read;
    QTest::newRow("no sparse revlog") << QStringList{"format.sparse-revlog=no"} << merges << asIs << read;
    QTest::newRow("not share-safe") << QStringList{"format.use-share-safe=no"} << merges << asIs << read;
    QTest::newRow("no dotencode") << QStringList{"format.dotencode=no"} << merges << asIs << read;
    QTest::newRow("no fncache") << QStringList{"format.usefncache=no"} << merges << asIs << read;
    QTest::newRow("no store") << QStringList{"format.usestore=no"} << merges << asIs << read;
    QTest::newRow("dirstate-v2") << QStringList{"format.use-dirstate-v2=yes"} << merges << asIs << read;
    QTest::newRow("the dirstate's tracked hint") << QStringList{"format.use-dirstate-tracked-hint=yes"} << merges << asIs << read;
    QTest::newRow("the persistent nodemap") << QStringList{"format.use-persistent-nodemap=yes"} << merges << commit << read;
    QTest::newRow("a split changelog") << QStringList() << many << commit << read;
    QTest::newRow("a split changelog, not share-safe") << QStringList{"format.use-share-safe=no"} << many << commit << read;
    QTest::newRow("a share") << QStringList() << merges << share({}) << read;
    QTest::newRow("a relative share") << QStringList() << merges << share({"--relative"}) << read;
    QTest::newRow("a share of the bookmarks") << QStringList() << merges << share({"-B"}) << read;
    QTest::newRow("a share, not share-safe") << QStringList{"format.use-share-safe=no"} << merges << share({"--relative"}) << read;
    QTest::newRow("after a strip") << QStringList() << merges << Setup([](const QString &repo) {
        hg(repo, {"--config", "extensions.strip=", "strip", "-q", "--no-backup", "-r", "6"});
        return repo; }) << read;
    QTest::newRow("after an amend") << QStringList() << merges << Setup([commit](const QString &repo) {
        commit(repo); hg(repo, {"commit", "-q", "--amend", "-m", "amended"}); return repo; }) << read;
    // With evolution the amended changeset stays in the changelog as a hidden one and keeps its
    // number, where a plain amend removes it.
    QTest::newRow("after an amend with evolution") << QStringList() << merges << Setup([commit](const QString &repo) {
        commit(repo); hg(repo, {"--config", "experimental.evolution=all", "commit", "-q", "--amend", "-m", "amended"}); return repo; }) << read;
    QTest::newRow("after a rollback") << QStringList() << merges << Setup([commit](const QString &repo) {
        commit(repo); hg(repo, {"--config", "ui.rollback=true", "rollback", "-q"}); return repo; }) << read;
    // The working copy then has parents 4 and 7, and hg's "." is the first, so the stamp must be
    // that of 4.
    QTest::newRow("an uncommitted merge") << QStringList() << merges << Setup([](const QString &repo) {
        hg(repo, {"update", "-q", "-C", "4"}); hg(repo, {"merge", "-q", "7"}); return repo; }) << read;
    QTest::newRow("an empty repository") << QStringList() << QString() << asIs << read;
    QTest::newRow("tree manifests: hg asked") << QStringList{"experimental.treemanifest=1"} << merges << commit << QByteArray("the requirement treemanifest");
    // The file is empty: its being there is what must send the question to hg.
    QTest::newRow("a journal left by a transaction: hg asked") << QStringList() << merges << Setup([](const QString &repo) {
        writeBytes(repo + "/.hg/store/journal", ""); return repo; }) << QByteArray("a transaction is under way");
    QTest::newRow("a pending changelog: hg asked") << QStringList() << merges << Setup([](const QString &repo) {
        writeBytes(repo + "/.hg/store/00changelog.i.a", ""); return repo; }) << QByteArray("a transaction is under way");
    // clang-format on
}

// For each revision of a history in each format, the working copy's parent set by hg, the stamp
// is what hg says of "." (0 and an empty id at the null revision), read from the files, or, where
// the format is one left to hg, asked of hg for the reason given. QUORVEL_ALL_REVISIONS=1 (make
// test-hg-formats) looks at every revision; otherwise a sample.
void TestRepository::asHgSays()
{
    QFETCH(QStringList, format);
    QFETCH(QString, dag);
    QFETCH(Setup, setup);
    QFETCH(QByteArray, refusal);
    const QString repo = dir.filePath(QString::number(qHash(QTest::currentDataTag()), 16));
    QStringList init{"init"};
    for (const QString &option : format)
        init << "--config" << option;
    hg(dir.path(), init << repo);
    if (!dag.isEmpty())
        hg(repo, {"debugbuilddag", dag});
    const QString wc = setup(repo);
    // Without this check the split rows would still pass if hg kept the data inline, and the split
    // layout would go untested.
    if (dag.startsWith(QLatin1String("+2000")))
        QVERIFY2(QFile::exists(repo + "/.hg/store/00changelog.d"), "the changelog is not split");
    QVERIFY(writeBytes(dir.filePath("r.txt.in"), "[%LOCAL%];[%GLOBAL%]"));
    // What hg says of each revision, as "{rev};{node|short}" of "." gives it once it is the
    // parent; the null revision is stamped 0 with an empty id.
    QMap<QString, QByteArray> said{{"null", "0;"}};
    // --hidden keeps the numbers without gaps, which the sample below counts on. A line such as "3
    // 3;0123456789ab" is cut at its first blank: the key is 3 and the rest is the expected stamp.
    for (const QByteArray &line :
         hg(wc, {"log", "--hidden", "-r", "all()", "--template", "{rev} {rev};{node|short}\n"})
             .split('\n')) {
        if (!line.isEmpty())
            said.insert(QString::fromLatin1(line.left(line.indexOf(' '))),
                        line.mid(line.indexOf(' ') + 1));
    }
    // The checks inside return from this lambda only, so the loop below has to ask whether the
    // test has failed.
    const auto check = [&](const QString &revision) {
        const QuorvelRun run = runQuorvel({"-v", "1", "2", wc, dir.filePath("r.txt.in")},
                                          dir.path(), hgEnvironment(slowPathAllowed));
        QVERIFY2(run.status == 0, run.err.constData());
        QCOMPARE(fileBytes(dir.filePath("r.txt")), said.value(revision) + "\n");
        // The reason is matched from its start and without a closing quote, so more text may
        // follow it.
        const QByteArray trace = refusal.isEmpty()
                                     ? QByteArray("\nrevision: read from the repository's files \n")
                                     : "\nrevision: asked hg: \"" + refusal;
        QVERIFY2(run.err.contains(trace), qPrintable(revision + ": " + run.err));
    };
    // As hg's own commands left the working copy, then at each revision of the sample.
    const QByteArray parent = hg(wc, {"log", "-r", ".", "--hidden", "--template", "{rev}"});
    check(parent == "-1" ? QStringLiteral("null") : QString::fromLatin1(parent));
    const bool all = qEnvironmentVariable("QUORVEL_ALL_REVISIONS") == QLatin1String("1");
    // The null revision is in the map too and is not counted.
    const qsizetype count = said.size() - 1;
    QStringList sample{"null"};
    // With 10 revisions the step is 10 / 4 + 1 = 3, which gives 0, 3, 6 and 9. The last revision
    // is then added in any case, here a second time. An empty repository leaves null alone.
    for (qsizetype i = 0; i < count; i += all ? 1 : count / 4 + 1)
        sample << QString::number(i);
    if (count > 0)
        sample << QString::number(count - 1);
    for (const QString &revision : sample) {
        // Sets the parent in the dirstate without updating the files, so even long histories are
        // cheap to step through; --hidden lets it name hidden changesets too.
        hg(wc, {"--hidden", "debugsetparents", revision});
        check(revision);
        if (QTest::currentTestFailed())
            return;
    }
}

QTEST_GUILESS_MAIN(TestRepository)
#include "tst_repository.moc"
