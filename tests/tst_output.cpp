// Reading the template, replacing its placeholders and updating the output, through the binary.

#include "quorvelrun.h"

#include <QDateTime>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

// Runs the quorvel program as a separate process on templates made in a temporary directory and
// judges it by its exit status, its standard error and the files it leaves. Most tests write a
// template, call stamp(), then compare the output's bytes, mode or inode and look for stray files
// through leftovers(). The two temporary directories are the shared state, and init() empties them
// before each row, so rows don't depend on one another. Tests that need a umask, a limit, another
// user or a signal start the program through a shell, a helper program or QProcess instead. Faults
// of the file system are brought about by a preloaded library that environment variables steer.
class TestOutput : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void substitution_data();
    void substitution();
    void bytes_data();
    void bytes();
    void names_data();
    void names();
    void symbolicLink();
    void newOutputMode_data();
    void newOutputMode();
    void unchangedOutputUntouched_data();
    void unchangedOutputUntouched();
    void changedOutputReplaced_data();
    void changedOutputReplaced();
    void templateFaults_data();
    void templateFaults();
    void permissionFaults_data();
    void permissionFaults();
    void outputNotRegular_data();
    void outputNotRegular();
    void rootFollowsOnlyWhatALinksOwnerOwns_data();
    void rootFollowsOnlyWhatALinksOwnerOwns();
    void outputIsLink();
    void replacedModeCarriesNoPrivilege_data();
    void replacedModeCarriesNoPrivilege();
    void linksInSharedStickyDirectory_data();
    void linksInSharedStickyDirectory();
    void longOutputName_data();
    void longOutputName();
    void templateOfUnknownSize();
    void flushedBeforeRename();
    void namedTemporaryFile();
    void shortWrites_data();
    void shortWrites();
    void writeThatTakesNothing();
    void creationRefused();
    void signalDuringWrite_data();
    void signalDuringWrite();
    void closedStandardError();
    void outOfMemory();
    void tracesDroppedWhole();
    void writeFailsPartWay();
    void concurrentRuns();

private:
    QuorvelRun stamp(const QStringList &arguments, const QProcessEnvironment &environment);
    // The fixed date keeps the build number the same on any day, so that expected outputs can hold
    // it as a constant.
    QuorvelRun stamp(const QStringList &arguments)
    {
        return stamp(arguments, fixedDateEnvironment());
    }
    // Gives the full path of a name in the work directory; the program itself is mostly given
    // names relative to that directory.
    QString path(const QString &name) const { return dir.filePath(name); }
    QStringList leftovers() const;

    // The work directory: templates and outputs live here and stamp() runs the program in it.
    QTemporaryDir dir;
    // Serves as TMPDIR and is kept apart from the work directory, so that a file left there shows
    // at once. Logs of the preloaded library go here too.
    QTemporaryDir tmp;
};

// Works on a copy of the environment and sets TMPDIR last, so a caller's own value for it would be
// overridden.
QuorvelRun TestOutput::stamp(const QStringList &arguments, const QProcessEnvironment &environment)
{
    QProcessEnvironment withTmp = environment;
    withTmp.insert(QStringLiteral("TMPDIR"), tmp.path());
    return runQuorvel(arguments, dir.path(), withTmp);
}

// Files that a run may have left in the output's directory or in TMPDIR.
QStringList TestOutput::leftovers() const
{
    // Any entry in TMPDIR counts as left behind, but in the work directory only names with
    // ".quorvel-" do. A test that keeps a log in TMPDIR must therefore remove it before it calls
    // this. Subdirectories are not searched.
    QStringList found = entries(tmp.path());
    for (const QString &name : entries(dir.path())) {
        if (name.contains(QLatin1String(".quorvel-")))
            found << name;
    }
    return found;
}

// Qt Test calls this by its name before each test method and before each data row.
void TestOutput::init()
{
    QVERIFY(dir.isValid());
    QVERIFY(tmp.isValid());
    // The directories are deleted and made again, not just emptied, so modes changed by the row
    // before are gone as well.
    for (const QString &base : {dir.path(), tmp.path()})
        QVERIFY(removeTree(base) && QDir().mkpath(base));
    // Others may pass through the directory, which a run as another user needs in order to reach
    // the files in it.
    QVERIFY(QFile::setPermissions(dir.path(), QFile::permissions(dir.path()) | QFile::ExeOther));
}

// The values reach their placeholders in the tool's order; the engine's own cases are
// tst_substitution's.
void TestOutput::substitution_data()
{
    QTest::addColumn<QString>("major");
    QTest::addColumn<QString>("minor");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("output");
    // clang-format off
    QTest::newRow("all six") << "1" << "2" << QByteArray("[%MAJOR%].[%MINOR%].[%BUILD%] " "([%LOCAL%]:[%GLOBAL%]) [%GUARD%]") << QByteArray("1.2.14064 (0:) V_H\n");
    // Placeholders are replaced one after another over the whole text. The major value first gives
    // "[%MINOR%]|[%MINOR%]", and the minor value then turns both into "7|7".
    QTest::newRow("major holds a later placeholder") << "[%MINOR%]" << "7" << QByteArray("[%MAJOR%]|[%MINOR%]") << QByteArray("7|7\n");
    // The guard is replaced after the major value, so a guard placeholder that arrives in that
    // value is filled in too. V_H comes from the output's name, v.h.
    QTest::newRow("major holds the guard") << "[%GUARD%]" << "2" << QByteArray("[%MAJOR%]") << QByteArray("V_H\n");
    // One line end is added to whatever the template gives, even to nothing.
    QTest::newRow("empty template") << "1" << "2" << QByteArray("") << QByteArray("\n");
    // clang-format on
}

void TestOutput::substitution()
{
    QFETCH(QString, major);
    QFETCH(QString, minor);
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, output);
    QVERIFY(writeBytes(path("v.h.in"), text));
    // No repository called no-repo is made, so the number is "0" and the id is empty, as in the
    // first row's "(0:)". That is not an error: the status is 0 and nothing is said.
    const QuorvelRun run = stamp({major, minor, "no-repo", "v.h.in"});
    QCOMPARE(run.err, QByteArray());
    QCOMPARE(run.status, 0);
    QCOMPARE(fileBytes(path("v.h")), output);
    QCOMPARE(leftovers(), QStringList());
}

void TestOutput::bytes_data()
{
    QTest::addColumn<QString>("major");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("output");
    // clang-format off
    QTest::newRow("UTF-8 text") << "1" << QByteArray("\xc2\xa9 [%MAJOR%] \xe2\x82\xac") << QByteArray("\xc2\xa9 1 \xe2\x82\xac\n");
    // The expected literal is split after \x80 because a hexadecimal escape takes in all the
    // hexadecimal digits that follow, and the 1 would become part of it.
    QTest::newRow("bytes that are not UTF-8") << "1" << QByteArray("\xff\xfe\x80[%MAJOR%]\xe9") << QByteArray("\xff\xfe\x80" "1\xe9\n");
    // Lengths are given because a plain literal would end at the first NUL: 2 + 9 + 2 = 13 bytes
    // go in, and 6 come out with the line end. The split keeps "\01" from being read as one
    // escape.
    QTest::newRow("NUL in the middle") << "1" << QByteArray("A\0[%MAJOR%]\0B", 13) << QByteArray("A\0" "1\0B\n", 6);
    // Line ends are carried over as they are; the one that is added is a bare LF even where the
    // others are CR LF.
    QTest::newRow("CR LF and no final line end") << "1" << QByteArray("a\r\n[%MAJOR%]\r\nb") << QByteArray("a\r\n1\r\nb\n");
    QTest::newRow("byte-order mark") << "1" << QByteArray("\xef\xbb\xbf[%MAJOR%]") << QByteArray("\xef\xbb\xbf" "1\n");
    // The added line end does not depend on the text already having one, so "1\n" becomes "1\n\n".
    QTest::newRow("final line end kept") << "1" << QByteArray("[%MAJOR%]\n") << QByteArray("1\n\n");
    QTest::newRow("value in UTF-8") << QString::fromUtf8("é©") << QByteArray("<[%MAJOR%]>") << QByteArray("<\xc3\xa9\xc2\xa9>\n");
    // clang-format on
}

void TestOutput::bytes()
{
    QFETCH(QString, major);
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, output);
    QVERIFY(writeBytes(path("v.h.in"), text));
    const QuorvelRun run = stamp({"-v", major, "2", "no-repo", "v.h.in"});
    QCOMPARE(run.status, 0);
    QCOMPARE(fileBytes(path("v.h")), output);
    // The traces show the same bytes as the files.
    QVERIFY(run.err.contains("before :  \n\n\"" + text + "\" \n"));
    // The trace shows the text before the final line end is added, so that byte is cut from the
    // expected output: the file holds "1\n" where the trace has "1".
    QVERIFY(run.err.contains("after :  \n\n\"" + output.chopped(1) + "\" \n"));
}

void TestOutput::names_data()
{
    QTest::addColumn<QString>("templateName");
    QTest::addColumn<QString>("outputName");
    QTest::addColumn<QByteArray>("guard");
    // clang-format off
    QTest::newRow("one suffix") << "buildinfo.h.in" << "buildinfo.h" << QByteArray("BUILDINFO_H");
    // Just the last suffix goes, so the output is config.h.in. The guard is made from that name,
    // in capitals and with each dot as an underscore.
    QTest::newRow("several suffixes") << "config.h.in.tmpl" << "config.h.in" << QByteArray("CONFIG_H_IN");
    // A hyphen is not replaced in the guard.
    QTest::newRow("hyphen") << "my-app.config.h.in" << "my-app.config.h" << QByteArray("MY-APP_CONFIG_H");
    // Capitals follow Unicode: the sharp s becomes two letters, so a guard can be longer than the
    // name it comes from.
    QTest::newRow("sharp s") << QString::fromUtf8("straße.h.in") << QString::fromUtf8("straße.h") << QByteArray("STRASSE_H");
    // clang-format on
}

void TestOutput::names()
{
    QFETCH(QString, templateName);
    QFETCH(QString, outputName);
    QFETCH(QByteArray, guard);
    QVERIFY(QDir(dir.path()).mkdir("sub"));
    QVERIFY(writeBytes(path("sub/" + templateName), "[%GUARD%]"));
    // The path goes through "sub/./" to show that neither the directory nor the dot gets into the
    // guard, and that the output is placed in sub.
    const QuorvelRun run = stamp({"1", "2", "no-repo", "sub/./" + templateName});
    QCOMPARE(run.status, 0);
    QCOMPARE(fileBytes(path("sub/" + outputName)), guard + "\n");
    // The template and its output, and no temporary file: leftovers() would not see one in a
    // subdirectory.
    QCOMPARE(entries(path("sub")).size(), 2);
}

// The output goes beside the file the link leads to, named after the link.
void TestOutput::symbolicLink()
{
#if defined(Q_OS_WIN)
    QSKIP("Windows: a Windows program sees no Unix link");
#else
    QVERIFY(QDir(dir.path()).mkpath("real") && QDir(dir.path()).mkpath("links"));
    QVERIFY(writeBytes(path("real/target.h.in"), "[%GUARD%]"));
    // A relative link is resolved from the directory that holds it, hence the "../".
    QVERIFY(QFile::link("../real/target.h.in", path("links/alias.h.in")));
    const QuorvelRun run = stamp({"1", "2", "no-repo", "links/alias.h.in"});
    QCOMPARE(run.status, 0);
    // The directory comes from the link's target and the name from the link: links/alias.h.in,
    // which leads to real/target.h.in, gives real/alias.h.
    QCOMPARE(fileBytes(path("real/alias.h")), QByteArray("ALIAS_H\n"));
    QCOMPARE(entries(path("links")), QStringList{"alias.h.in"});
    // Through seven links, each to the next: far below the system's limit.
    for (int i = 1; i < 7; ++i)
        QVERIFY(QFile::link("chain" + QString::number(i + 1) + ".h.in",
                            path("links/chain") + QString::number(i) + ".h.in"));
    // The loop joins chain1 to chain2 and so on up to chain6 to chain7; this last link leads out
    // to the real file. The output's name still comes from the first link, chain1.
    QVERIFY(QFile::link("../real/target.h.in", path("links/chain7.h.in")));
    QCOMPARE(stamp({"1", "2", "no-repo", "links/chain1.h.in"}).status, 0);
    QCOMPARE(fileBytes(path("real/chain1.h")), QByteArray("CHAIN1_H\n"));
#endif
}

void TestOutput::newOutputMode_data()
{
    // A new output has the mode 0666 less the bits of the umask: with 027 that leaves 0640, with
    // 002 it leaves 0664.
    QTest::addColumn<QString>("umask");
    QTest::addColumn<int>("mode");
    // clang-format off
    QTest::newRow("umask 027") << "027" << 0640;
    QTest::newRow("umask 002") << "002" << 0664;
    QTest::newRow("umask 000") << "000" << 0666;
    // clang-format on
}

void TestOutput::newOutputMode()
{
#if defined(Q_OS_WIN)
    QSKIP("Windows: no umask, and the shell that sets one cannot start a Windows program");
#else
    QFETCH(QString, umask);
    QFETCH(int, mode);
    QVERIFY(writeBytes(path("v.h.in"), "x"));
    // A umask is inherited, so the shell sets it and then replaces itself with the program. The
    // program's path travels as $0, which saves quoting it inside the command.
    const QuorvelRun run =
        runProgram("/bin/sh",
                   {"-c", "umask " + umask + " && exec \"$0\" 1 2 no-repo v.h.in",
                    QStringLiteral(QUORVEL_BINARY)},
                   dir.path(), fixedDateEnvironment());
    QCOMPARE(run.status, 0);
    const FileStatus info = fileStatus(path("v.h"));
    // The mask drops the bits that tell the file's type and keeps the permissions with the set-ID
    // and sticky bits, so an unwanted one of those would fail the test as well.
    QCOMPARE(info.mode & 07777, uint(mode));
#endif
}

void TestOutput::unchangedOutputUntouched_data()
{
    QTest::addColumn<bool>("verbose");
    // clang-format off
    QTest::newRow("quiet") << false;
    QTest::newRow("with -v") << true;
    // clang-format on
}

void TestOutput::unchangedOutputUntouched()
{
    QFETCH(bool, verbose);
    QVERIFY(writeBytes(path("v.h.in"), "[%MAJOR%]"));
    // Exactly what the run would write: the major value and the added line end.
    QVERIFY(writeBytes(path("v.h"), "1\n"));
    // A time three days back makes a rewrite visible even where the file system keeps coarse
    // times; a file made just now could be written again within the same tick.
    const QDateTime old = QDateTime::currentDateTime().addDays(-3);
    {
        QFile output(path("v.h"));
        QVERIFY(output.open(QIODevice::ReadWrite));
        QVERIFY(output.setFileTime(old, QFileDevice::FileModificationTime));
    }
    // Taken after the block above has closed the file, so that the changed time is already in
    // place.
    const FileStatus before = fileStatus(path("v.h"));

    const QuorvelRun run = stamp(verbose ? QStringList{"-v", "1", "2", "no-repo", "v.h.in"}
                                         : QStringList{"1", "2", "no-repo", "v.h.in"});
    QCOMPARE(run.status, 0);
    QVERIFY(!run.err.contains("Copy"));
    const FileStatus after = fileStatus(path("v.h"));
    // The inode tells whether another file took this one's place, and the time below tells whether
    // the same file was written again. Both must stay as they were.
    QCOMPARE(after.inode, before.inode);
    QCOMPARE(after.modified, before.modified);
    QCOMPARE(entries(dir.path()), (QStringList{"v.h", "v.h.in"}));
    QCOMPARE(leftovers(), QStringList());
}

void TestOutput::changedOutputReplaced_data()
{
    QTest::addColumn<QByteArray>("old");
    // clang-format off
    QTest::newRow("other content") << QByteArray("0\n");
    QTest::newRow("final line end missing") << QByteArray("1");
    // As long as the expected "1\n", so comparing sizes would not be enough to see the difference.
    QTest::newRow("same length, last byte differs") << QByteArray("1X");
    // Seven bytes that begin with the expected "1\n". A comparison that stopped at the NUL would
    // call the output up to date.
    QTest::newRow("extra bytes after a NUL") << QByteArray("1\n\0junk", 7);
    QTest::newRow("empty") << QByteArray();
    // clang-format on
}

void TestOutput::changedOutputReplaced()
{
    QFETCH(QByteArray, old);
    QVERIFY(writeBytes(path("v.h.in"), "[%MAJOR%]"));
    QVERIFY(writeBytes(path("v.h"), old));
    // The mode 0404 is unlike what a umask would usually give, so finding it again shows that it
    // was carried over. It also denies writing: replacing a file needs the right to write to its
    // directory, not to the file.
    QVERIFY(QFile::setPermissions(path("v.h"), QFile::ReadOwner | QFile::ReadOther));
    const FileStatus before = fileStatus(path("v.h"));

    const QuorvelRun run = stamp({"-v", "1", "2", "no-repo", "v.h.in"});
    QCOMPARE(run.status, 0);
    QCOMPARE(fileBytes(path("v.h")), QByteArray("1\n"));
    const FileStatus after = fileStatus(path("v.h"));
#if defined(Q_OS_WIN)
    // Windows keeps only whether a file may be written.
    QCOMPARE(after.mode & 07777, uint(0444));
#else
    QCOMPARE(after.mode & 07777, uint(0404));
#endif
    // Another inode shows that a new file took the old one's place, so a reader that has the old
    // one open keeps its whole content.
    QVERIFY(after.inode != before.inode);
    const QString canonical = QFileInfo(dir.path()).canonicalFilePath();
    // Takes the last trace alone; the + 1 steps over the line end that was searched for. If there
    // is no such trace, -1 + 1 gives 0, and the whole standard error is matched and shown in the
    // failure.
    const QByteArray copy = run.err.mid(run.err.lastIndexOf("\nCopy") + 1);
    // The paths are escaped because dots and other characters in them would act as part of the
    // pattern. The trace gives the full path with links resolved, and the temporary name adds
    // small letters and digits to "v.h.quorvel-".
    const QByteArray pattern =
        "^Copy  \"" + QRegularExpression::escape(canonical + "/v.h.quorvel-").toUtf8() +
        "[0-9a-z]+\"  to  \"" + QRegularExpression::escape(canonical + "/v.h").toUtf8() + "\" \n$";
    QVERIFY2(
        QRegularExpression(QString::fromUtf8(pattern)).match(QString::fromUtf8(copy)).hasMatch(),
        copy.constData());
    QCOMPARE(leftovers(), QStringList());
}

void TestOutput::templateFaults_data()
{
    QTest::addColumn<QString>("templatePath");
    QTest::addColumn<QByteArray>("message");
    // clang-format off
    QTest::newRow("missing") << "missing.h.in" << QByteArray("Cannot read template: \"missing.h.in\" (No such file or directory) \n");
    QTest::newRow("missing directory") << "nodir/v.h.in" << QByteArray("Cannot read template: \"nodir/v.h.in\" (No such file or directory) \n");
    QTest::newRow("a directory") << "folder.h.in" << QByteArray("Cannot read template: \"folder.h.in\" (Not a regular file) \n");
    QTest::newRow("a FIFO") << "fifo.h.in" << QByteArray("Cannot read template: \"fifo.h.in\" (Not a regular file) \n");
    QTest::newRow("a link loop") << "loop.h.in" << QByteArray("Cannot read template: \"loop.h.in\" (Too many levels of symbolic links) \n");
    // Dropping the last suffix must leave a usable name. "buildinfo" has none to drop, ".in"
    // leaves nothing, "..in" leaves "." and "...in" leaves "..".
    QTest::newRow("no suffix") << "buildinfo" << QByteArray("No output name for template: \"buildinfo\" \n");
    QTest::newRow("nothing before the suffix") << ".in" << QByteArray("No output name for template: \".in\" \n");
    QTest::newRow("output would be the directory") << "..in" << QByteArray("No output name for template: \"..in\" \n");
    QTest::newRow("output would be the parent") << "...in" << QByteArray("No output name for template: \"...in\" \n");
    // Here the output would be foo.h, the very file that the template link leads to, so a run
    // would write over its own source. The next row is the same case through a hard link, where no
    // path gives it away.
    QTest::newRow("a link to the file the output would be") << "foo.h.in" << QByteArray("No output name for template: \"foo.h.in\" \n");
    QTest::newRow("a hard link to it") << "bar.h.in" << QByteArray("No output name for template: \"bar.h.in\" \n");
    // clang-format on
}

// Nothing is written, replaced or left behind, and the templates stay as they were.
void TestOutput::templateFaults()
{
    QFETCH(QString, templatePath);
    QFETCH(QByteArray, message);
    // All the files are made for each row, whichever one it uses, so that the listing and the
    // contents checked afterwards cover the others too.
    QVERIFY(QDir(dir.path()).mkdir("folder.h.in"));
    for (const char *name : {"buildinfo", ".in", "..in", "...in", "foo.h", "bar.h"})
        QVERIFY(writeBytes(path(name), "[%MAJOR%]"));
#if defined(Q_OS_WIN)
    if (templatePath == "fifo.h.in" || templatePath == "loop.h.in" || templatePath == "foo.h.in")
        QSKIP("Windows: no FIFOs, and a Windows program sees no Unix link");
    QVERIFY(::CreateHardLinkW(reinterpret_cast<const wchar_t *>(path("bar.h.in").utf16()),
                              reinterpret_cast<const wchar_t *>(path("bar.h").utf16()), nullptr));
#else
    QCOMPARE(::mkfifo(QFile::encodeName(path("fifo.h.in")).constData(), 0644), 0);
    // A link that names itself: following it never ends, and the system gives up with the error
    // that the row expects.
    QVERIFY(QFile::link("loop.h.in", path("loop.h.in")));
    QVERIFY(QFile::link("foo.h", path("foo.h.in")));
    QCOMPARE(::link(QFile::encodeName(path("bar.h")).constData(),
                    QFile::encodeName(path("bar.h.in")).constData()),
             0);
#endif
    // Taken once everything is in place, so any difference after the run is the program's doing.
    const QStringList before = entries(dir.path());
    const QuorvelRun run = stamp({"1", "2", "no-repo", templatePath});
    QCOMPARE(run.err, message);
    QCOMPARE(run.status, 1);
    QCOMPARE(entries(dir.path()), before);
    for (const char *name : {"buildinfo", ".in", "..in", "...in", "foo.h", "bar.h"})
        QCOMPARE(fileBytes(path(name)), QByteArray("[%MAJOR%]"));
    QCOMPARE(leftovers(), QStringList());
}

void TestOutput::permissionFaults_data()
{
    QTest::addColumn<QString>("templatePath");
    QTest::addColumn<bool>("templateReadable");
    QTest::addColumn<bool>("directoryWritable");
    QTest::addColumn<QByteArray>("message");
    // clang-format off
    QTest::newRow("unreadable template") << "v.h.in" << false << true << QByteArray("Cannot read template: \"v.h.in\" (Permission denied) \n");
    QTest::newRow("template in a directory that may not be entered") << "closed/v.h.in" << true << true << QByteArray("Cannot read template: \"closed/v.h.in\" (Permission denied) \n");
    // The directory's name is not known until the test runs, so "<dir>" stands in for it and is
    // replaced before the comparison.
    QTest::newRow("output directory not writable") << "v.h.in" << true << false << QByteArray("Error creating temporary file! \"<dir>\" (Permission denied) \n");
    // clang-format on
}

// Run as an unprivileged user: as nobody when the tests run as root, who reads and writes
// everything, and as the user's own self otherwise, with modes that shut out owner and others.
void TestOutput::permissionFaults()
{
#if defined(Q_OS_WIN)
    QSKIP("Windows: POSIX permissions");
#else
    QFETCH(QString, templatePath);
    QFETCH(bool, templateReadable);
    QFETCH(bool, directoryWritable);
    QFETCH(QByteArray, message);
    const QFile::Permissions readable = QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther;
    // For a directory, execute permission is the right to enter it. "closed" gets read permission
    // without it, so its names can be listed but the template in it cannot be opened.
    const QFile::Permissions enterable = QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;
    QVERIFY(QDir(dir.path()).mkdir("closed"));
    QVERIFY(writeBytes(path("v.h.in"), "[%MAJOR%]"));
    QVERIFY(writeBytes(path("closed/v.h.in"), "[%MAJOR%]"));
    QVERIFY(writeBytes(path("v.h"), "old\n"));
    QVERIFY(QFile::setPermissions(path("v.h"), readable));
    QVERIFY(
        QFile::setPermissions(path("v.h.in"), templateReadable ? readable : QFile::Permissions()));
    QVERIFY(QFile::setPermissions(path("closed"), readable));
    // Owner and others get the same rights, because the program runs as either one. Without write
    // permission no new file can be made here, though v.h itself may be read.
    QVERIFY(QFile::setPermissions(
        dir.path(),
        readable | enterable |
            (directoryWritable ? QFile::WriteOwner | QFile::WriteOther : QFile::Permissions())));
    QString program = QStringLiteral(QUORVEL_BINARY);
    QStringList arguments{"1", "2", "no-repo", templatePath};
    // Root passes over permission bits, so the faults would not occur. setpriv gives up root's
    // user, group and further groups and then starts the program, whose path and arguments follow
    // the options.
    if (::geteuid() == 0) {
        arguments =
            QStringList{"--reuid=nobody", "--regid=nogroup", "--clear-groups", program} + arguments;
        program = QStringLiteral("setpriv");
    }
    QProcessEnvironment environment = fixedDateEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), tmp.path());
    const QuorvelRun run = runProgram(program, arguments, dir.path(), environment);
    // The rights are given back before anything is compared, because a failed comparison leaves
    // the method at once and init() must still be able to delete the tree.
    QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner |
                                                  QFile::ExeOwner | QFile::ExeOther));
    QVERIFY(QFile::setPermissions(path("closed"),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    message.replace("<dir>", QFile::encodeName(QFileInfo(dir.path()).canonicalFilePath()));
    QCOMPARE(run.err, message);
    QCOMPARE(run.status, 1);
    QCOMPARE(fileBytes(path("v.h")), QByteArray("old\n"));
    QCOMPARE(entries(dir.path()), (QStringList{"closed", "v.h", "v.h.in"}));
#endif
}

void TestOutput::outputNotRegular_data()
{
    // A shell command that puts something called v.h into the work directory, where the output
    // should go.
    QTest::addColumn<QString>("make");
    QTest::addColumn<QByteArray>("reason");
    // clang-format off
    QTest::newRow("a directory") << "mkdir -p v.h/inside" << QByteArray("Not a regular file");
    QTest::newRow("a FIFO") << "mkfifo v.h" << QByteArray("Not a regular file");
    QTest::newRow("a link to a FIFO") << "mkfifo fifo && ln -s fifo v.h" << QByteArray("Not a regular file");
    QTest::newRow("a socket") << "python3 -c 'import socket; socket.socket(socket.AF_UNIX).bind(\"v.h\")'" << QByteArray("Not a regular file");
    QTest::newRow("a link to a device") << "ln -s /dev/null v.h" << QByteArray("Not a regular file");
    // The link is there but its target is not. The run does not take this for a missing output and
    // does not create the target.
    QTest::newRow("a link that leads nowhere") << "ln -s nothing v.h" << QByteArray("No such file or directory");
    QTest::newRow("a link loop") << "ln -s v.h v.h" << QByteArray("Too many levels of symbolic links");
    // clang-format on
}

// Whatever is in the output's place is refused without being opened, so nothing can block,
// and it stays there as it was.
void TestOutput::outputNotRegular()
{
    QFETCH(QString, make);
    QFETCH(QByteArray, reason);
    QVERIFY(writeBytes(path("v.h.in"), "[%MAJOR%]"));
#if defined(Q_OS_WIN)
    if (!make.startsWith("mkdir"))
        QSKIP("Windows: no FIFOs or sockets, and a Windows program sees no Unix link");
#endif
    QCOMPARE(runProgram(shell(), {"-c", make}, dir.path()).status, 0);
    // The inode and the mode, compared again after the run, show whether the entry was replaced or
    // altered.
    const FileStatus before = fileStatus(path("v.h"), true);
    const QStringList names = entries(dir.path());

    const QuorvelRun run = stamp({"1", "2", "no-repo", "v.h.in"});
    const QString canonical = QFileInfo(dir.path()).canonicalFilePath();
    // The message names the output in its resolved directory but under its own name, v.h, not the
    // place that a link there leads to.
    QCOMPARE(run.err, "Cannot replace output: \"" + QFile::encodeName(canonical) + "/v.h\" (" +
                          reason + ") \n");
    QCOMPARE(run.status, 1);
    const FileStatus after = fileStatus(path("v.h"), true);
    QCOMPARE(after.inode, before.inode);
    QCOMPARE(after.mode, before.mode);
    QCOMPARE(entries(dir.path()), names);
    QCOMPARE(leftovers(), QStringList());
}

// The modes of a replaced output: its permission bits, less any privilege.
void TestOutput::replacedModeCarriesNoPrivilege_data()
{
    QTest::addColumn<int>("oldMode");
    QTest::addColumn<int>("newMode");
    // clang-format off
    QTest::newRow("set-user-ID") << 04755 << 0755;
    QTest::newRow("set-group-ID") << 02755 << 0755;
    QTest::newRow("sticky") << 01755 << 0755;
    QTest::newRow("ordinary mode kept") << 0640 << 0640;
    // clang-format on
}

// A replaced output keeps its permission bits but never a privilege: a template's bytes must
// not become a set-user-ID program of whoever runs the tool. Owned by another user, as in the
// attack, when the tests run as root.
void TestOutput::replacedModeCarriesNoPrivilege()
{
#if defined(Q_OS_WIN)
    QSKIP("Windows: no set-user-ID or set-group-ID bits");
#else
    QFETCH(int, oldMode);
    QFETCH(int, newMode);
    QVERIFY(writeBytes(path("idt.in"), "#!/bin/sh\nid\n"));
    QVERIFY(writeBytes(path("idt"), "x"));
    const QByteArray output = QFile::encodeName(path("idt"));
    if (::geteuid() == 0)
        QCOMPARE(runProgram("chown", {"nobody", path("idt")}, dir.path()).status, 0);
    // The mode is set after the change of owner, since chown can clear the set-ID bits.
    QCOMPARE(::chmod(output.constData(), mode_t(oldMode)), 0);
    // Makes sure that the special bit really is on the old file; otherwise the check after the run
    // would prove nothing.
    QCOMPARE(fileStatus(path("idt")).mode & 07777, uint(oldMode));
    QCOMPARE(stamp({"1", "2", "no-repo", "idt.in"}).status, 0);
    QCOMPARE(fileBytes(path("idt")), QByteArray("#!/bin/sh\nid\n\n"));
    QCOMPARE(fileStatus(path("idt")).mode & 07777, uint(newMode));
#endif
}

void TestOutput::linksInSharedStickyDirectory_data()
{
    // The directory belongs to daemon and the run is root's, so of the three owners "nobody" is
    // the one that is neither the caller nor the directory's owner.
    QTest::addColumn<QString>("linkOwner");
    QTest::addColumn<bool>("followed");
    // clang-format off
    QTest::newRow("owned by another user") << "nobody" << false;
    QTest::newRow("owned by the caller") << "root" << true;
    QTest::newRow("owned by the directory's owner") << "daemon" << true;
    // clang-format on
}

// In a sticky directory that others may write to, a link is followed only when it belongs to
// the caller or to the directory's owner, for the template and the output alike; elsewhere as
// ever. A link another user planted there steers nothing: nothing is read or written.
void TestOutput::linksInSharedStickyDirectory()
{
#if defined(Q_OS_WIN)
    QSKIP("Windows: no sticky directories");
#else
    if (::geteuid() != 0)
        QSKIP("Making links owned by other users needs root");
    QFETCH(QString, linkOwner);
    QFETCH(bool, followed);
    const QString shared = path("shared");
    const QString secret = path("secret");
    QVERIFY(QDir().mkpath(shared) && QDir().mkpath(secret));
    QCOMPARE(runProgram("chown", {"daemon", shared}, dir.path()).status, 0);
    // The leading 1 is the sticky bit and 777 lets anyone write: together they make the kind of
    // directory that /tmp is.
    QCOMPARE(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
    QVERIFY(writeBytes(secret + "/leak.txt.in", "secret [%MAJOR%]"));
    QVERIFY(writeBytes(secret + "/important", "important\n"));
    QVERIFY(QFile::link(secret + "/leak.txt.in", shared + "/leak.txt.in"));
    QVERIFY(writeBytes(shared + "/v.h.in", "[%MAJOR%]"));
    QVERIFY(QFile::link(secret + "/important", shared + "/v.h"));
    // With -h the owner of the link itself is changed; without it chown would follow the link and
    // change the target.
    for (const char *link : {"/leak.txt.in", "/v.h"})
        QCOMPARE(runProgram("chown", {"-h", linkOwner, shared + link}, dir.path()).status, 0);
    // What the links lead to is their owner's, so that only the directory's rule decides.
    QCOMPARE(runProgram("chown", {"-R", linkOwner, secret}, dir.path()).status, 0);

    // First the template is the link. If it is followed, the output goes beside the target, in the
    // other directory, as in symbolicLink().
    QuorvelRun run = stamp({"1", "2", "no-repo", shared + "/leak.txt.in"});
    QCOMPARE(run.status, followed ? 0 : 1);
    if (followed) {
        QCOMPARE(fileBytes(secret + "/leak.txt"), QByteArray("secret 1\n"));
    } else {
        QCOMPARE(run.err, "Cannot read template: \"" + QFile::encodeName(shared) +
                              "/leak.txt.in\" (Permission denied) \n");
        // Neither place may hold an output: not the one beside the target and not the one beside
        // the link.
        QVERIFY(!QFile::exists(secret + "/leak.txt") && !QFile::exists(shared + "/leak.txt"));
    }

    // Now the template is a plain file and the existing output is the link, so this run tests the
    // rule on the side that writes.
    run = stamp({"1", "2", "no-repo", shared + "/v.h.in"});
    QCOMPARE(run.status, followed ? 0 : 1);
    QCOMPARE(fileBytes(secret + "/important"),
             followed ? QByteArray("1\n") : QByteArray("important\n"));
    // This message has the directory resolved, while the one for the template repeats the path as
    // it was given.
    if (!followed)
        QCOMPARE(run.err, "Cannot replace output: \"" +
                              QFile::encodeName(QFileInfo(shared).canonicalFilePath()) +
                              "/v.h\" (Permission denied) \n");
    // In either case the link is still a link: a run that follows it replaces the file at its end,
    // not the link.
    QVERIFY(QFileInfo(shared + "/v.h").isSymLink());
#endif
}

void TestOutput::rootFollowsOnlyWhatALinksOwnerOwns_data()
{
    QTest::addColumn<QString>("make");
    QTest::addColumn<QStringList>("arguments");
    // The expected standard error. An empty one also means that the run must succeed; with any
    // text the status must be 1.
    QTest::addColumn<QByteArray>("said");
    QTest::addColumn<QByteArray>("stamped");
    // clang-format off
    QTest::newRow("the output a link to the owner's own file") << "ln -s theirs.h v.h" << QStringList{"v.h.in"} << QByteArray() << QByteArray("1\n");
    // "<tree>" is filled in at run time with the tree's resolved path. The messages for
    // --output-dir and --deps give the path as the caller wrote it, so those rows need no such
    // mark.
    QTest::newRow("the output a link to root's file") << "ln -s ../roots/file v.h" << QStringList{"v.h.in"} << QByteArray("Cannot replace output: \"<tree>/v.h\" (Permission denied) \n") << QByteArray();
    QTest::newRow("the output's directory a link to root's") << "ln -s ../roots out" << QStringList{"--output-dir=out", "v.h.in"} << QByteArray("Cannot replace output: \"out/v.h\" (Permission denied) \n") << QByteArray();
    QTest::newRow("the dependency list's directory a link to root's") << "ln -s ../roots deps" << QStringList{"--deps=deps/list", "v.h.in"} << QByteArray("Cannot write dependencies: \"deps/list\" (Permission denied) \n") << QByteArray();
    QTest::newRow("the template a link to root's file") << "ln -s ../roots/secret.in v.h.in" << QStringList{"v.h.in"} << QByteArray("Cannot read template: \"v.h.in\" (Permission denied) \n") << QByteArray();
    // clang-format on
}

// Root in a tree that another user owns (sudo make install) follows that user's links only to
// what the user owns: none makes root read or write a file of its own, whatever the kernel's
// protection of links is set to.
void TestOutput::rootFollowsOnlyWhatALinksOwnerOwns()
{
#if defined(Q_OS_WIN)
    QSKIP("Windows: no root that builds another user's tree");
#else
    if (::geteuid() != 0)
        QSKIP("Only root can run the tool as root in another user's tree");
    QFETCH(QString, make);
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, said);
    QFETCH(QByteArray, stamped);
    const QString tree = path("tree");
    const QString roots = path("roots");
    QVERIFY(QDir().mkpath(tree) && QDir().mkpath(roots));
    QVERIFY(writeBytes(roots + "/file", "root's\n"));
    QVERIFY(writeBytes(roots + "/secret.in", "root's secret\n"));
    QVERIFY(writeBytes(tree + "/theirs.h", "old\n"));
    QCOMPARE(runProgram("sh", {"-c", make}, tree).status, 0);
    // One row makes the template itself a link to root's file. Writing through it would change
    // roots/secret.in, so the plain template is written just for the other rows.
    if (!QFileInfo(tree + "/v.h.in").isSymLink())
        QVERIFY(writeBytes(tree + "/v.h.in", "[%MAJOR%]"));
    // -h hands over the links and not their targets, so all in the tree becomes the other user's
    // while "roots" stays root's. It comes last because the steps above still create files as
    // root.
    QCOMPARE(runProgram("chown", {"-hR", "nobody:users", tree}, dir.path()).status, 0);
    // The program is started directly because stamp() would run it in the work directory, and the
    // relative paths of the rows are meant from the tree.
    const QuorvelRun run = runProgram(QUORVEL_BINARY, QStringList{"1", "2", "no-repo"} + arguments,
                                      tree, fixedDateEnvironment());
    said.replace("<tree>", QFile::encodeName(QFileInfo(tree).canonicalFilePath()));
    QCOMPARE(run.err, said);
    QCOMPARE(run.status, said.isEmpty() ? 0 : 1);
    if (!stamped.isEmpty())
        QCOMPARE(fileBytes(tree + "/theirs.h"), stamped);
    // Nothing was added either: a v.h or a list made through a linked directory would show up
    // here.
    QCOMPARE(entries(roots), (QStringList{"file", "secret.in"}));
    QCOMPARE(fileBytes(roots + "/file"), QByteArray("root's\n"));
#endif
}

void TestOutput::outputIsLink()
{
#if defined(Q_OS_WIN)
    QSKIP("Windows: a Windows program sees no Unix link");
#else
    QVERIFY(QDir(dir.path()).mkdir("real"));
    QVERIFY(writeBytes(path("v.h.in"), "[%MAJOR%]"));
    QVERIFY(writeBytes(path("real/v.h"), "old\n"));
    // The mode 0604 belongs to the file at the link's end, and the new file must get it from
    // there.
    QVERIFY(QFile::setPermissions(path("real/v.h"),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
    QVERIFY(QFile::link("real/v.h", path("v.h")));
    const FileStatus before = fileStatus(path("real/v.h"));

    QuorvelRun run = stamp({"-v", "1", "2", "no-repo", "v.h.in"});
    QCOMPARE(run.status, 0);
    // The link must still lead to the same file; renaming the new file onto the link's own name
    // would have destroyed it.
    QCOMPARE(QFileInfo(path("v.h")).symLinkTarget(),
             QFileInfo(path("real/v.h")).absoluteFilePath());
    QCOMPARE(fileBytes(path("real/v.h")), QByteArray("1\n"));
    const QString real = QFileInfo(path("real")).canonicalFilePath();
    QVERIFY2(run.err.contains("\"  to  \"" + QFile::encodeName(real) + "/v.h\" \n"),
             run.err.constData());
    const FileStatus after = fileStatus(path("real/v.h"));
    QCOMPARE(after.mode & 07777, uint(0604));
    QVERIFY(after.inode != before.inode);
    // The temporary file is made beside the real output, in a subdirectory that leftovers() does
    // not search, so that directory is listed here.
    QCOMPARE(entries(path("real")), QStringList{"v.h"});
    QCOMPARE(leftovers(), QStringList());

    // Up to date through the link: nothing is touched.
    run = stamp({"-v", "1", "2", "no-repo", "v.h.in"});
    QCOMPARE(run.status, 0);
    QVERIFY(!run.err.contains("Copy"));
    const FileStatus again = fileStatus(path("real/v.h"));
    // The same inode as after the first run, so the comparison with the old content also goes
    // through the link.
    QCOMPARE(again.inode, after.inode);
#endif
}

void TestOutput::longOutputName_data()
{
    QTest::addColumn<int>("length");
    // clang-format off
    QTest::newRow("234 bytes") << 234;
    // The template's name adds ".in", and 252 + 3 = 255 bytes is the usual limit for one name.
    // Adding even ".quorvel-" to the output's name would make 261, so the temporary name cannot
    // simply be the output's name with more after it.
    QTest::newRow("252 bytes, the longest a template name of 255 allows") << 252;
    // clang-format on
}

// The temporary file's name stays within the system's limit for any output name.
void TestOutput::longOutputName()
{
    QFETCH(int, length);
    // The two characters of ".h" are part of the length: 250 letters and ".h" make 252.
    const QString name = QString(length - 2, u'a') + ".h";
    QVERIFY(writeBytes(path(name + ".in"), "[%MAJOR%]"));
    // The number of the round is the major value, so the output differs each time: the first round
    // creates it and the other two replace it.
    for (int round = 0; round < 3; ++round) {
        const QuorvelRun run = stamp({QString::number(round), "2", "no-repo", name + ".in"});
        QCOMPARE(run.err, QByteArray());
        QCOMPARE(run.status, 0);
        QCOMPARE(fileBytes(path(name)), QByteArray::number(round) + "\n");
    }
    QCOMPARE(leftovers(), QStringList());
}

// A template whose size reads as 0 but that holds data is read to its end.
void TestOutput::templateOfUnknownSize()
{
#if defined(Q_OS_WIN)
    QSKIP("Windows: no /proc, and a Windows program sees no Unix link");
#else
    // A file in /proc reports the size 0 and makes its text when it is read, so a reader that
    // trusted the size would get nothing.
    QVERIFY(QFile::link("/proc/version", path("v.h.in")));
    // The output would belong beside the link's target, in /proc, where no file can be made. So
    // the trace of the text that was read is checked, and the status is not.
    const QuorvelRun run = stamp({"-v", "1", "2", "no-repo", "v.h.in"});
    QVERIFY2(run.err.contains("before :  \n\n\"Linux version "), run.err.constData());
#endif
}

void TestOutput::signalDuringWrite_data()
{
#if defined(Q_OS_WIN)
    // Skipping in the data method skips the whole test, so no row is needed here.
    QSKIP("Windows: no POSIX signals, and the LD_PRELOAD shim does not reach a Windows program "
          "(the console's Ctrl-C is tested in tst_windows)");
#else
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("ignored");
    QTest::addColumn<bool>("named");
    // clang-format off
    QTest::newRow("SIGTERM") << int(SIGTERM) << false << false;
    QTest::newRow("SIGINT") << int(SIGINT) << false << false;
    QTest::newRow("SIGHUP") << int(SIGHUP) << false << false;
    // The two flags are ignored, which starts the run with the signal already ignored, and named,
    // which makes it use a temporary file with a name.
    QTest::newRow("SIGTERM that the caller ignores") << int(SIGTERM) << true << false;
    QTest::newRow("SIGTERM while the new file has a name") << int(SIGTERM) << false << true;
    // clang-format on
#endif
}

// The environment that loads the test's shim into quorvel, logging to log if one is named.
[[maybe_unused]] static QProcessEnvironment preloaded(const QString &log, bool withoutTmpfile)
{
    // The variables are read in the program's process by the preloaded library. A switch is left
    // unset when it is not wanted, and tests add further ones to the result.
    QProcessEnvironment environment = fixedDateEnvironment();
    environment.insert("LD_PRELOAD", QStringLiteral(QUORVEL_PRELOAD));
    if (!log.isEmpty())
        environment.insert("QUORVEL_PRELOAD_LOG", log);
    if (withoutTmpfile)
        environment.insert("QUORVEL_PRELOAD_NO_TMPFILE", "1");
    return environment;
}

// The new output reaches the disk before it takes the old one's place; an output already up
// to date is neither flushed nor renamed.
void TestOutput::flushedBeforeRename()
{
#if defined(Q_OS_WIN)
    QSKIP("Windows: an LD_PRELOAD shim does not reach a Windows program");
#else
    QVERIFY(writeBytes(path("v.h.in"), "[%MAJOR%]"));
    // The log is kept out of the work directory, where it would be among the files under test.
    const QString log = tmp.filePath("calls");
    QCOMPARE(stamp({"1", "2", "no-repo", "v.h.in"}, preloaded(log, false)).status, 0);
    // The order is the point: if the rename came first, a power cut could leave the output's name
    // on a file whose data never reached the disk.
    QCOMPARE(fileBytes(log), QByteArray("fdatasync\nrename\n"));
    // Starts the second run with no log, so that calls of the first run cannot be mistaken for its
    // own. That run finds "1\n" in place already and must make neither call.
    QVERIFY(QFile::remove(log));
    QCOMPARE(stamp({"1", "2", "no-repo", "v.h.in"}, preloaded(log, false)).status, 0);
    QCOMPARE(fileBytes(log), QByteArray());
    QCOMPARE(fileBytes(path("v.h")), QByteArray("1\n"));
#endif
}

// Writes that each take half of what they are given, without an error, still make the whole
// output, and the messages whole too.
void TestOutput::shortWrites_data()
{
    // Holds the name of the variable that switches the fault on; the test sets it to "1".
    QTest::addColumn<QString>("shim");
    QTest::newRow("each write cut short") << "QUORVEL_PRELOAD_SHORT_WRITES";
    QTest::newRow("every other write interrupted by a signal")
        << "QUORVEL_PRELOAD_INTERRUPTED_WRITES";
}

void TestOutput::shortWrites()
{
#if defined(Q_OS_WIN)
    QSKIP("Windows: an LD_PRELOAD shim does not reach a Windows program");
#else
    QFETCH(QString, shim);
    // About 149,000 bytes, large enough that halved writes have to be continued many times. The
    // line numbers make a lost, doubled or misplaced piece show in the comparison.
    QByteArray text;
    for (int i = 0; i < 5000; ++i)
        text += "line " + QByteArray::number(i) + " [%MAJOR%].[%MINOR%]\n";
    QVERIFY(writeBytes(path("v.h.in"), text));
    QProcessEnvironment environment = preloaded(QString(), false);
    environment.insert(shim, "1");
    const QuorvelRun run = stamp({"-v", "1", "2", "no-repo", "v.h.in"}, environment);
    QCOMPARE(run.status, 0);
    // The replacement is done on a copy, as text is still the template. Both placeholders stand
    // side by side in each line, so one replacement by "1.2" makes the expected output.
    QCOMPARE(fileBytes(path("v.h")), QByteArray(text).replace("[%MAJOR%].[%MINOR%]", "1.2") + "\n");
    QVERIFY(run.err.startsWith("major: \"1\" \nminor: \"2\" \n"));
    // The end of the text, the closing quote and the next trace must follow one another without a
    // gap, which shows that the long message came out whole as well.
    QVERIFY(run.err.contains("\nline 4999 1.2\n\" \nCopy  \""));
#endif
}

// A file system that takes no byte of a write and says no error fails the run at once, rather
// than being asked again for ever, and leaves nothing.
void TestOutput::writeThatTakesNothing()
{
#if defined(Q_OS_WIN)
    QSKIP("Windows: an LD_PRELOAD shim does not reach a Windows program");
#else
    QVERIFY(writeBytes(path("v.h.in"), "[%MAJOR%]"));
    // Unnamed files are refused as well, so the run writes to a file with a name and has to remove
    // it itself when the write fails.
    QProcessEnvironment environment = preloaded(QString(), true);
    environment.insert("QUORVEL_PRELOAD_WRITE_NOTHING", "1");
    const QuorvelRun run = stamp({"1", "2", "no-repo", "v.h.in"}, environment);
    QCOMPARE(run.status, 1);
    QCOMPARE(run.err, "Cannot replace output: \"" +
                          QFile::encodeName(QFileInfo(dir.path()).canonicalFilePath()) +
                          "/v.h\" (Input/output error) \n");
    // The template alone is left: no output was begun and the temporary file is gone.
    QCOMPARE(entries(dir.path()), QStringList{"v.h.in"});
#endif
}

// A new file that cannot be made says the system's reason, at once.
void TestOutput::creationRefused()
{
#if defined(Q_OS_WIN)
    QSKIP("Windows: an LD_PRELOAD shim does not reach a Windows program");
#else
    QVERIFY(writeBytes(path("v.h.in"), "[%MAJOR%]"));
    QProcessEnvironment environment = preloaded(QString(), true);
    environment.insert("QUORVEL_PRELOAD_DENY_CREATE", "1");
    const QuorvelRun run = stamp({"1", "2", "no-repo", "v.h.in"}, environment);
    QCOMPARE(run.status, 1);
    // This message names the directory, since it is there that no file could be made, and not the
    // output.
    QCOMPARE(run.err, "Error creating temporary file! \"" +
                          QFile::encodeName(QFileInfo(dir.path()).canonicalFilePath()) +
                          "\" (Permission denied) \n");
    QCOMPARE(entries(dir.path()), QStringList{"v.h.in"});
#endif
}

// Where the file system makes no unnamed files, a named temporary file beside the output
// serves, and nothing of it is left.
void TestOutput::namedTemporaryFile()
{
#if defined(Q_OS_WIN)
    QSKIP("Windows: an LD_PRELOAD shim does not reach a Windows program");
#else
    QVERIFY(writeBytes(path("v.h.in"), "[%MAJOR%]"));
    QVERIFY(writeBytes(path("v.h"), "old\n"));
    const QString log = tmp.filePath("calls");
    // The major value 2 gives "2\n", which differs from the old content, so the run has to write.
    const QuorvelRun run = stamp({"-v", "2", "2", "no-repo", "v.h.in"}, preloaded(log, true));
    QCOMPARE(run.status, 0);
#if defined(QUORVEL_HAVE_O_TMPFILE)
    // The refused attempt comes first and the named file is the fallback; from then on the steps
    // are the same. Without O_TMPFILE in the build there is no attempt to log.
    QCOMPARE(fileBytes(log), QByteArray("O_TMPFILE refused\nfdatasync\nrename\n"));
#else
    QCOMPARE(fileBytes(log), QByteArray("fdatasync\nrename\n"));
#endif
    QCOMPARE(fileBytes(path("v.h")), QByteArray("2\n"));
    QVERIFY2(run.err.contains("/v.h.quorvel-"), run.err.constData());
    QVERIFY(QFile::remove(log));
    QCOMPARE(entries(dir.path()), (QStringList{"v.h", "v.h.in"}));
#endif
}

// A run ended by a signal while it writes the new output leaves the old one and nothing else,
// and ends by that signal; a signal that the caller ignores stays ignored, and the run ends
// with the new output.
void TestOutput::signalDuringWrite()
{
#if defined(Q_OS_WIN)
    QSKIP("Windows: no POSIX signals");
#else
    QFETCH(int, signal);
    QFETCH(bool, ignored);
    QFETCH(bool, named);
    // 64 << 20 is 67,108,864 bytes, enough to keep the program writing while the loop below finds
    // the moment.
    QVERIFY(writeBytes(path("v.h.in"), QByteArray(64 << 20, 'x') + "[%MAJOR%]"));
    QVERIFY(writeBytes(path("v.h"), "old\n"));
    // A process object is used directly because the signal has to be sent while the program runs,
    // which needs its process number.
    QProcess process;
    process.setProcessEnvironment(named ? preloaded(QString(), true) : fixedDateEnvironment());
    process.setWorkingDirectory(dir.path());
    // An ignored signal stays ignored across exec. The shell is replaced by the program, so the
    // process number is still the right one for the signal.
    if (ignored)
        process.start("/bin/sh", {"-c", "trap '' TERM; exec \"$0\" 1 2 no-repo v.h.in",
                                  QStringLiteral(QUORVEL_BINARY)});
    else
        process.start(QStringLiteral(QUORVEL_BINARY), {"1", "2", "no-repo", "v.h.in"});
    QVERIFY(process.waitForStarted());
    // The moment: the new file is open in the output's directory.
    const QString canonical = QFileInfo(dir.path()).canonicalFilePath();
    const QString fds = "/proc/" + QString::number(process.processId()) + "/fd";
    bool writing = false;
    // With a wait of 0 the call returns at once and just takes note of an end, so the loop stops
    // if the run is over before the moment was seen.
    while (!writing && !process.waitForFinished(0)) {
        for (const QString &fd :
             QDir(fds).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
            char target[4096];
            const ssize_t size =
                ::readlink(QFile::encodeName(fds + "/" + fd).constData(), target, sizeof target);
            // readlink() adds no NUL and returns -1 if the descriptor was closed in the meantime.
            // The size is therefore passed on, and a failure becomes 0 and so an empty name, which
            // matches nothing.
            const QString name = QFile::decodeName(QByteArray(target, qMax<ssize_t>(size, 0)));
            // Looks for an open file under the work directory that is not the template, which is
            // open there too while it is read.
            writing = writing || (name.startsWith(canonical + "/") && !name.endsWith("/v.h.in"));
        }
    }
    QVERIFY2(writing, "the run ended before its new output was seen");
    QCOMPARE(::kill(pid_t(process.processId()), signal), 0);
    // waitForFinished() returns false for a process that has already ended, so the state is asked
    // first.
    QVERIFY(process.state() == QProcess::NotRunning || process.waitForFinished());
    if (ignored) {
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
        QCOMPARE(fileBytes(path("v.h")), QByteArray(64 << 20, 'x') + "1\n");
        QCOMPARE(leftovers(), QStringList());
        return;
    }
    QCOMPARE(process.exitStatus(), QProcess::CrashExit);
    // After an end by a signal QProcess gives the signal's number as the exit code on Unix.
    QCOMPARE(process.exitCode(), signal);
    QCOMPARE(fileBytes(path("v.h")), QByteArray("old\n"));
    QCOMPARE(leftovers(), QStringList());
    // leftovers() knows temporary files by their name; the full listing would also show a file
    // with any other name.
    QCOMPARE(entries(dir.path()), (QStringList{"v.h", "v.h.in"}));
#endif
}

// A closed standard error must not end a traced run before its output is written.
void TestOutput::closedStandardError()
{
#if defined(Q_OS_WIN)
    QSKIP("Windows: the shell that closes the reader cannot start a Windows program");
#else
    // More trace than a pipe holds, so that the tool writes after the reader has gone.
    QVERIFY(writeBytes(path("p.h.in"), QByteArray(200000, '-') + "[%MAJOR%]"));
    // Standard error goes into the pipe first and standard output to /dev/null after it, so the
    // traces alone reach head, which quits after ten bytes. The program's status is written to a
    // file because the shell returns that of the pipe's last command, head.
    const QuorvelRun run = runProgram("/bin/sh",
                                      {"-c",
                                       "{ \"$0\" -v NEW 2 /nonexistent p.h.in 2>&1 >/dev/null; "
                                       "echo $? > status; } | head -c 10 >/dev/null",
                                       QStringLiteral(QUORVEL_BINARY)},
                                      dir.path(), fixedDateEnvironment());
    QCOMPARE(run.status, 0);
    // This is the program's own status: writing to a pipe without a reader brings SIGPIPE or an
    // error, and neither may end the run.
    QCOMPARE(fileBytes(path("status")), QByteArray("0\n"));
    QCOMPARE(fileBytes(path("p.h")), QByteArray(200000, '-') + "NEW\n");
#endif
}

// A template too large for the memory the tool may have is an error, not an abort.
void TestOutput::outOfMemory()
{
#if defined(Q_OS_WIN)
    QSKIP("Windows: prlimit, which limits the memory, is a Linux program");
#else
    // 256 << 20 is 268,435,456 bytes, the very number given to prlimit below, so the text alone
    // would take up the whole address space.
    QVERIFY(writeBytes(path("v.h.in"), QByteArray(256 << 20, 'x')));
    QVERIFY(writeBytes(path("v.h"), "old\n"));
    const QuorvelRun run = runProgram(
        "prlimit",
        {"--as=268435456", QStringLiteral(QUORVEL_BINARY), "1", "2", "no-repo", "v.h.in"},
        dir.path(), fixedDateEnvironment());
    QCOMPARE(run.err, QByteArray("Cannot read template: \"v.h.in\" (Out of memory) \n"));
    QCOMPARE(run.status, 1);
    QCOMPARE(fileBytes(path("v.h")), QByteArray("old\n"));
    QCOMPARE(leftovers(), QStringList());
#endif
}

// A template that fits in memory once but not twice: the traces of the whole text are dropped
// whole, blank lines and all, and the stamp is made.
void TestOutput::tracesDroppedWhole()
{
#if defined(Q_OS_WIN)
    QSKIP("Windows: prlimit, which limits the memory, is a Linux program");
#else
    // Two copies of 112 MiB make 224 of the 256 MiB allowed, which leaves 32 MiB for the program,
    // its libraries and all its other memory.
    QVERIFY(writeBytes(path("v.h.in"), QByteArray(112 << 20, 'x') + "[%MAJOR%]"));
    const QuorvelRun run = runProgram(
        "prlimit",
        {"--as=268435456", QStringLiteral(QUORVEL_BINARY), "-v", "1", "2", "no-repo", "v.h.in"},
        dir.path(), fixedDateEnvironment());
    QCOMPARE(run.status, 0);
    const QByteArray values = "major: \"1\" \nminor: \"2\" \nbuild: \"14064\" \n"
                              "repository: \"no-repo\" \nlocal: \"0\" \nglobal: \"\" \n";
    // The copy trace must follow the six values directly, with neither the text before nor the
    // text after in between.
    QVERIFY2(run.err.startsWith(values + "Copy  \""), run.err.left(400).constData());
    // Six values and one copy make seven line ends; a blank line left over from a dropped trace
    // would raise the count.
    QCOMPARE(run.err.count('\n'), 7);
    // The x bytes, the one digit that replaces the placeholder and the added line end.
    QCOMPARE(QFileInfo(path("v.h")).size(), qint64((112 << 20) + 2));
#endif
}

// A file size limit cuts the write short: the old output must survive whole.
void TestOutput::writeFailsPartWay()
{
#if defined(Q_OS_WIN)
    QSKIP("Windows: the shell that limits the file size cannot start a Windows program");
#else
    QVERIFY(writeBytes(path("v.h.in"), QByteArray(100000, 'x') + "[%MAJOR%]"));
    QVERIFY(writeBytes(path("v.h"), "old\n"));
    // A write beyond 4096 bytes normally brings SIGXFSZ, which ends a process by default. The
    // message expected below comes out only if the program outlives that signal and gets the error
    // instead.
    const QuorvelRun run = runProgram("/bin/sh",
                                      {"-c", "exec prlimit --fsize=4096 \"$0\" 1 2 no-repo v.h.in",
                                       QStringLiteral(QUORVEL_BINARY)},
                                      dir.path(), fixedDateEnvironment());
    QCOMPARE(run.status, 1);
    const QString canonical = QFileInfo(dir.path()).canonicalFilePath();
    QCOMPARE(run.err, "Cannot replace output: \"" + QFile::encodeName(canonical) +
                          "/v.h\" (File too large) \n");
    QCOMPARE(fileBytes(path("v.h")), QByteArray("old\n"));
    QCOMPARE(leftovers(), QStringList());
#endif
}

// Two dozen runs replace the same output while it is read: it is always one whole version.
void TestOutput::concurrentRuns()
{
    QVERIFY(writeBytes(path("v.h.in"), QByteArray(200000, '-') + "[%MAJOR%]"));
    // The 24 contents that a reader may see, from the dashes with "0" to the dashes with "23".
    // Anything shorter or mixed is not in the set.
    QSet<QByteArray> versions;
    QList<QProcess *> runs;
    QProcessEnvironment environment = fixedDateEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), tmp.path());
    for (int i = 0; i < 24; ++i) {
        versions.insert(QByteArray(200000, '-') + QByteArray::number(i) + "\n");
        // The test object is the parent, so the processes are still deleted if a check leaves the
        // method before the end.
        auto *process = new QProcess(this);
        process->setProcessEnvironment(environment);
        process->setWorkingDirectory(dir.path());
        process->start(QStringLiteral(QUORVEL_BINARY),
                       {QString::number(i), "2", "no-repo", "v.h.in"});
        runs << process;
    }
    // Until the first run is done the output may be missing. Once it has been read it must never
    // be missing again, since a rename puts the new file in place without a gap.
    int reads = 0;
    bool running = true;
    while (running) {
        // The states are asked before the output is read, so the last pass reads it once more
        // after all the runs were seen to have ended.
        running = false;
        for (QProcess *process : runs)
            running = running || process->state() != QProcess::NotRunning;
        // Opened anew in each pass, because an open file goes on showing the version it was opened
        // on after another has taken its place.
        QFile output(path("v.h"));
        if (output.open(QIODevice::ReadOnly)) {
            const QByteArray seen = output.readAll();
            QVERIFY2(versions.contains(seen), "a partial output was seen");
            ++reads;
        } else {
#if defined(Q_OS_WIN)
            // Windows may refuse to open a file in the moment that it is replaced: refused is
            // not missing.
            QVERIFY2(reads == 0 || QFileInfo::exists(path("v.h")), "the output went missing");
#else
            QVERIFY2(reads == 0, "the output went missing");
#endif
        }
        // No event loop runs here, so this call is what lets each QProcess notice that its program
        // has ended; without it the states would not change and the loop would not stop.
        for (QProcess *process : runs)
            process->waitForFinished(0);
#if defined(Q_OS_WIN)
        // A reader holds off a replace there (the replace waits a moment for it): this one
        // lets go between its reads, as a compiler does.
        output.close();
        QThread::msleep(20);
#endif
    }
    for (QProcess *process : runs) {
        QVERIFY(process->state() == QProcess::NotRunning || process->waitForFinished(60000));
        QCOMPARE(process->exitStatus(), QProcess::NormalExit);
        QCOMPARE(process->readAllStandardError(), QByteArray());
        QCOMPARE(process->exitCode(), 0);
    }
    // Which run comes last is not fixed, so any of the 24 versions is right.
    QVERIFY(versions.contains(fileBytes(path("v.h"))));
    QCOMPARE(entries(dir.path()), (QStringList{"v.h", "v.h.in"}));
    QCOMPARE(leftovers(), QStringList());
    qDeleteAll(runs);
}

// Makes a main() with a QCoreApplication, which QProcess can work with and which needs no display.
QTEST_GUILESS_MAIN(TestOutput)
#include "tst_output.moc"
