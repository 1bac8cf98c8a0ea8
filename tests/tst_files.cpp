// The output file's side: what stands in the output's place, from one look, and the new file.

#include "atomicfile.h"
#include "files.h"
#include "quorvelrun.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#if !defined(Q_OS_WIN)
#include <sys/stat.h>
#include <unistd.h>
#endif

class TestFiles : public QObject
{
    Q_OBJECT

private slots:
    void destination_data();
    void destination();
    void uncommittedFileLeavesNothing();
    void birthTimeWhereNoneIsKept();
    void createExclusiveRefusesWhatIsThere_data();
    void createExclusiveRefusesWhatIsThere();
    void trustedEntry_data();
    void trustedEntry();

private:
    QTemporaryDir dir;
};

void TestFiles::destination_data()
{
    QTest::addColumn<QString>("make");
    QTest::addColumn<bool>("found");
    QTest::addColumn<bool>("exists");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("path");
    // clang-format off
    QTest::newRow("nothing there: a new output") << "" << true << false << 0 << "out";
    QTest::newRow("a file with mode 0: it exists, with mode 0") << "touch out && chmod 0 out" << true << true << 0 << "out";
    QTest::newRow("a file with mode 0640") << "touch out && chmod 640 out" << true << true << 0640 << "out";
    QTest::newRow("a read-only file") << "touch out && chmod 444 out" << true << true << 0444 << "out";
    QTest::newRow("a link: its target, with the target's mode") << "mkdir real && touch real/t && chmod 604 real/t && ln -s real/t out" << true << true << 0604 << "real/t";
    QTest::newRow("a link that leads nowhere") << "ln -s none out" << false << false << 0 << "";
    QTest::newRow("a FIFO") << "mkfifo out" << false << false << 0 << "";
    QTest::newRow("a directory") << "mkdir out" << false << false << 0 << "";
    // clang-format on
}

// Existence, mode and identity come from one look, so they can never disagree.
void TestFiles::destination()
{
    QFETCH(QString, make);
    QFETCH(bool, found);
    QFETCH(bool, exists);
    QFETCH(int, mode);
    QFETCH(QString, path);
    SKIP_ROWS_ON_WINDOWS(
        (QStringList{"a file with mode 0: it exists, with mode 0", "a file with mode 0640"}),
        "Windows: a file is read-only or not, with no other mode");
    SKIP_ROWS_ON_WINDOWS(
        (QStringList{"a link: its target, with the target's mode", "a link that leads nowhere"}),
        "Windows: a Windows program sees no Unix link");
    SKIP_ROWS_ON_WINDOWS({"a FIFO"}, "Windows: no FIFO in a directory");
    const QString work = dir.filePath(QString::fromLatin1(QTest::currentDataTag()).left(8));
    QVERIFY(QDir().mkpath(work));
    const QString canonical = QFileInfo(work).canonicalFilePath();
    if (!make.isEmpty())
        QCOMPARE(runProgram(shell(), {"-c", make}, canonical).status, 0);
    const Result<Destination> destination = destinationOf(QFile::encodeName(canonical + "/out"));
    QCOMPARE(bool(destination), found);
    QCOMPARE(destination.reason().isEmpty(), found);
    if (!destination)
        return;
    QCOMPARE(destination->exists, exists);
    QCOMPARE(int(destination->mode), mode);
    QCOMPARE(destination->path, QFile::encodeName(canonical + "/" + path));
    QCOMPARE(isSameFile(QFile::encodeName(canonical + "/" + path), *destination), exists);
}

// A file opened and written but never committed is gone with its object, named or not.
void TestFiles::uncommittedFileLeavesNothing()
{
    const QString work = dir.filePath("uncommitted");
    QVERIFY(QDir().mkpath(work));
    {
        // The block ends the object's life before the directory is listed. By then the file has
        // been written and sealed and has a name on disk.
        AtomicFile file(QFile::encodeName(work + "/out"), 0644);
        QVERIFY(file.open());
        QVERIFY(file.write("text"));
        QVERIFY(file.seal());
        QVERIFY(!file.temporaryName().isEmpty());
        QVERIFY(QFile::exists(QFile::decodeName(file.temporaryName())));
    }
    QCOMPARE(entries(work), QStringList());
}

// Where a file system keeps no birth time (as /proc), a file's birth is its change time, never
// the zero that the system leaves in the field it did not fill.
void TestFiles::birthTimeWhereNoneIsKept()
{
#if defined(Q_OS_WIN)
    QSKIP("Windows: every file system there keeps birth times");
#endif
    if (!QFile::exists("/proc/self/stat"))
        QSKIP("no /proc here, the file system known to keep no birth time");
    FileState state;
    QVERIFY(stateOf("/proc/self/stat", state));
    QVERIFY(state.changed.tv_sec > 0);
    QCOMPARE(state.born.tv_sec, state.changed.tv_sec);
    QCOMPARE(state.born.tv_nsec, state.changed.tv_nsec);
}

void TestFiles::createExclusiveRefusesWhatIsThere_data()
{
    QTest::addColumn<QByteArray>("make");
    // clang-format off
    QTest::newRow("a file") << QByteArray("printf kept > new");
    QTest::newRow("a link to a file") << QByteArray("printf kept > target && ln -s target new");
    QTest::newRow("a dangling link") << QByteArray("ln -s target new");
    QTest::newRow("a directory") << QByteArray("mkdir new");
    // clang-format on
}

// A new file is made only where nothing stands: whatever is at the name is left as it was,
// and nothing is made where a link leads.
void TestFiles::createExclusiveRefusesWhatIsThere()
{
    QFETCH(QByteArray, make);
    SKIP_ROWS_ON_WINDOWS((QStringList{"a link to a file", "a dangling link"}),
                         "Windows: a Windows program sees no Unix link");
    const QString work = dir.filePath("exclusive");
    QDir(work).removeRecursively();
    QVERIFY(QDir().mkpath(work));
    QCOMPARE(runProgram(shell(), {"-c", QString::fromUtf8(make)}, work).status, 0);
    const bool hadTarget = QFile::exists(work + "/target");
    errno = 0;
    const int file = createExclusive(QFile::encodeName(work + "/new").constData(), 0644);
    if (file >= 0)
        closeFile(file);
    QCOMPARE(file, -1);
    QCOMPARE(errno, EEXIST);
    QCOMPARE(QFile::exists(work + "/target"), hadTarget);
    if (hadTarget)
        QCOMPARE(fileBytes(work + "/target"), QByteArray("kept"));
    else if (QFileInfo(work + "/new").isFile())
        QCOMPARE(fileBytes(work + "/new"), QByteArray("kept"));
}

void TestFiles::trustedEntry_data()
{
    QTest::addColumn<int>("directoryMode");
    QTest::addColumn<QString>("owner");
    QTest::addColumn<bool>("trusted");
    // clang-format off
    QTest::newRow("sticky, others may write: another user's link") << 01777 << "nobody" << false;
    QTest::newRow("sticky, others may write: the caller's own") << 01777 << "root" << true;
    QTest::newRow("sticky, only the group may write: another user's") << 01770 << "nobody" << true;
    QTest::newRow("others may write, not sticky: another user's") << 0777 << "nobody" << true;
    // clang-format on
}

// The kernel's rule for links in sticky directories, whatever its setting: only where others
// may write and the sticky bit is set does the entry's owner matter.
void TestFiles::trustedEntry()
{
#if defined(Q_OS_WIN)
    QSKIP("Windows: no sticky directories, and no root");
#else
    if (::geteuid() != 0)
        QSKIP("Making files owned by other users needs root");
    QFETCH(int, directoryMode);
    QFETCH(QString, owner);
    QFETCH(bool, trusted);
    const QString place = dir.filePath("trust-" + QString::number(directoryMode, 8) + owner);
    QVERIFY(QDir().mkpath(place));
    QDir(place).removeRecursively();
    QVERIFY(QDir().mkpath(place));
    QCOMPARE(::chmod(QFile::encodeName(place).constData(), mode_t(directoryMode)), 0);
    // What the link leads to is its owner's, so that only the directory's rule decides.
    QVERIFY(QDir().mkpath(place + "/target"));
    QCOMPARE(QProcess::execute("chown", {owner, place + "/target"}), 0);
    QVERIFY(QFile::link(place + "/target", place + "/entry"));
    QCOMPARE(QProcess::execute("chown", {"-h", owner, place + "/entry"}), 0);
    QCOMPARE(isTrustedEntry(QFile::encodeName(place), QFile::encodeName(place + "/entry")),
             trusted);
    const Result<QByteArray> resolved = canonicalPath(QFile::encodeName(place + "/entry"));
    QCOMPARE(bool(resolved), trusted);
    if (!trusted)
        QCOMPARE(resolved.reason(), QByteArray("Permission denied"));
#endif
}

QTEST_GUILESS_MAIN(TestFiles)
#include "tst_files.moc"
