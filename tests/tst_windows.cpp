// What only Windows has, through the programs: the replace of an output that another process
// holds open, an hg that is a batch file, the command line in UTF-16, long paths, the
// console's Ctrl-C, and quorvel_stamp() in a build with cmake.exe and ninja.exe.

#include "quorvelrun.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#if defined(Q_OS_WIN)
#include <windows.h>
#endif

class TestWindows : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void outputHeldOpen();
    void outputLetGoWhileWaiting();
    void endedWhileWritingLeavesNothing();
    void batchFileHg_data();
    void batchFileHg();
    void nothingThatHgStartedOutlivesTheTool();
    void watcherKeysTheHgThatRuns();
    void watcherKeysTheToolByItsIdentity();
    void commandLineInUtf16();
    void workingCopyOutsideTheCodePage_data();
    void workingCopyOutsideTheCodePage();
    void longPath();
    void ctrlCWhileHgRuns();
    void ctrlCWhileTheWatcherStamps();
    void cmakeModule();
    void zipRunsWhereUnpacked();

private:
    QString path(const QString &name) const { return dir.filePath(name); }
    QStringList leftovers() const;
#if defined(Q_OS_WIN)
    enum class CtrlC{Ended, Running, NoConsole};
    // Sends the console's Ctrl-C and waits for process to end, then ends the host's script that
    // wrote its process id to bin/pid; how it went.
    CtrlC ctrlC(QProcess &process) const;
#endif
    // A project's header stamped with quorvel_stamp() in a build with cmake.exe and ninja.exe
    // in tools and the package in package: stamped, left alone on a no-op, stamped again after
    // a commit.
    void stampsInACMakeBuild(const QString &tools, const QString &package);

    QTemporaryDir dir;
};

#if defined(Q_OS_WIN)

// The file at path held open as a reader that lets no one delete or rename it; closed when the
// object goes away.
struct HeldFile
{
    explicit HeldFile(const QString &path)
        : handle(::CreateFileW(reinterpret_cast<const wchar_t *>(path.utf16()), GENERIC_READ,
                               FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr))
    {
    }
    ~HeldFile() { release(); }
    void release()
    {
        if (handle != INVALID_HANDLE_VALUE)
            ::CloseHandle(handle);
        handle = INVALID_HANDLE_VALUE;
    }
    HANDLE handle;
};

#endif

void TestWindows::initTestCase()
{
#if !defined(Q_OS_WIN)
    QSKIP("Windows only: make test-windows runs these under Wine");
#endif
    QVERIFY(dir.isValid());
}

void TestWindows::init()
{
    QDir(dir.path()).removeRecursively();
    QVERIFY(QDir().mkpath(dir.path()));
}

// Temporary files that a run left in the directory.
QStringList TestWindows::leftovers() const
{
    return entries(dir.path()).filter(QStringLiteral(".quorvel-"));
}

// An output that another process holds open cannot be replaced: after trying for a moment the
// run fails and says why, and the old output is whole and nothing is left behind.
void TestWindows::outputHeldOpen()
{
#if defined(Q_OS_WIN)
    QVERIFY(writeBytes(path("v.h.in"), "[%MAJOR%]"));
    QVERIFY(writeBytes(path("v.h"), "old\n"));
    HeldFile held(path("v.h"));
    QVERIFY(held.handle != INVALID_HANDLE_VALUE);
    const QuorvelRun run = runQuorvel({"7", "2", "no-repo", "v.h.in"}, dir.path());
    held.release();
    QCOMPARE(run.status, 1);
    const QByteArray output = QFile::encodeName(QFileInfo(dir.path()).canonicalFilePath()) + "/v.h";
    // Windows refuses with a sharing violation, Wine with access denied.
    QVERIFY2(run.err == "Cannot replace output: \"" + output + "\" (Device or resource busy) \n" ||
                 run.err == "Cannot replace output: \"" + output + "\" (Permission denied) \n",
             run.err.constData());
    QCOMPARE(fileBytes(path("v.h")), QByteArray("old\n"));
    QCOMPARE(leftovers(), QStringList());
#endif
}

// Let go within the moment that the replace waits, the output is replaced.
void TestWindows::outputLetGoWhileWaiting()
{
#if defined(Q_OS_WIN)
    QVERIFY(writeBytes(path("v.h.in"), "[%MAJOR%]"));
    QVERIFY(writeBytes(path("v.h"), "old\n"));
    HeldFile held(path("v.h"));
    QVERIFY(held.handle != INVALID_HANDLE_VALUE);
    QProcess quorvel;
    quorvel.setWorkingDirectory(dir.path());
    quorvel.start(QStringLiteral(QUORVEL_BINARY), {"7", "2", "no-repo", "v.h.in"});
    QVERIFY(quorvel.waitForStarted());
    // Long enough for the first tries to fail, well within the second that it tries for.
    QThread::msleep(400);
    held.release();
    QVERIFY(quorvel.waitForFinished(60000));
    QCOMPARE(quorvel.readAllStandardError(), QByteArray());
    QCOMPARE(quorvel.exitCode(), 0);
    QCOMPARE(fileBytes(path("v.h")), QByteArray("7\n"));
    QCOMPARE(leftovers(), QStringList());
#endif
}

// Ended from outside at any moment of a run (Task Manager, a cancelled job's TerminateProcess),
// which no handler sees, the tool leaves the old output whole and no temporary file: the new
// file is deleted with the process until it is sealed.
void TestWindows::endedWhileWritingLeavesNothing()
{
#if defined(Q_OS_WIN)
    // Big enough that writing it takes a good part of a run.
    QVERIFY(writeBytes(path("v.h.in"), QByteArray(48 * 1024 * 1024, 'x') + "[%MAJOR%]"));
    QVERIFY(writeBytes(path("v.h"), "old\n"));
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(runQuorvel({"1", "2", "no-repo", "v.h.in"}, dir.path()).status, 0);
    const qint64 whole = clock.elapsed();
    QVERIFY(writeBytes(path("v.h"), "old\n"));
    int cut = 0;
    for (int step = 1; step < 20; ++step) {
        QProcess quorvel;
        quorvel.setWorkingDirectory(dir.path());
        quorvel.start(QStringLiteral(QUORVEL_BINARY), {"2", "2", "no-repo", "v.h.in"});
        QVERIFY(quorvel.waitForStarted());
        QThread::msleep(unsigned(whole * step / 20));
        quorvel.kill();
        QVERIFY(quorvel.waitForFinished(60000));
        const QByteArray output = fileBytes(path("v.h"));
        if (output == "old\n")
            ++cut;
        else
            QVERIFY2(output.endsWith("x2\n") && output.size() == 48 * 1024 * 1024 + 2,
                     "the output was left in part");
        QCOMPARE(leftovers(), QStringList());
        QVERIFY(writeBytes(path("v.h"), "old\n"));
    }
    QVERIFY2(cut > 0, "no run was ended before its end");
#endif
}

void TestWindows::batchFileHg_data()
{
    QTest::addColumn<QString>("repository");
    // clang-format off
    QTest::newRow("a plain name") << "repo";
    QTest::newRow("blanks") << "my repo";
    QTest::newRow("what cmd.exe would read: & ^ ! ( ) ;") << "r & x^y !z! (1);2";
    QTest::newRow("a variable's name between two %") << "r %PATH% x";
    // clang-format on
}

// hg found as Windows finds a program: a batch file, started through cmd.exe with each argument
// reaching it as it was, whatever cmd.exe would make of it.
void TestWindows::batchFileHg()
{
#if defined(Q_OS_WIN)
    QFETCH(QString, repository);
    QVERIFY(QDir().mkpath(path(repository + "/.hg")));
    QVERIFY(writeBytes(path(repository + "/v.h.in"), "[%LOCAL%]|[%GLOBAL%]"));
    QVERIFY(QDir().mkpath(path("bin")));
    // Hands its arguments to a program, as a batch file that runs hg does, which writes them as
    // its C runtime splits them, one a line; and answers.
    QVERIFY(writeBytes(path("bin/hg.bat"), "@\"%~dp0tool.exe\" %*\r\n"
                                           "@<nul set /p answer=7;abcdef123456;\r\n"));
    QVERIFY(writeBytes(path("bin/tool"), "#!/bin/sh\nfor a; do printf '%s\\n' \"$a\"; done > "
                                         "\"${0%/*}/args\"\n"));
    scriptProgram(path("bin/tool"));
    QProcessEnvironment environment = quorvelEnvironment();
    environment.insert("PATH", QDir::toNativeSeparators(path("bin")));
    environment.insert("PATHEXT", ".COM;.EXE;.BAT;.CMD");
    const QuorvelRun run = runQuorvel(
        {"--require-hg", "1", "2", repository, repository + "/v.h.in"}, dir.path(), environment);
    QCOMPARE(run.err, QByteArray());
    QCOMPARE(run.status, 0);
    QCOMPARE(fileBytes(path(repository + "/v.h")), QByteArray("7|abcdef123456\n"));
    const QByteArray root = QFileInfo(path(repository)).canonicalFilePath().toUtf8();
    // Wine's cmd.exe, unlike Windows's, expands a variable in a variable's value again.
    if (repository.contains(u'%') &&
        ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version"))
        QEXPECT_FAIL("", "Wine's cmd.exe expands %PATH% in a value: untested here", Abort);
    QCOMPARE(fileBytes(path("bin/args")),
             "--repository\n" + root + "\nparents\n--template\n{rev};{node|short};\n");
#endif
}

// hg ends with everything it started: a batch file's hg that leaves a program of its own
// running behind it takes that program with it when the tool is done.
void TestWindows::nothingThatHgStartedOutlivesTheTool()
{
#if defined(Q_OS_WIN)
    QVERIFY(QDir().mkpath(path("wc/.hg")) && QDir().mkpath(path("bin")));
    QVERIFY(writeBytes(path("wc/v.h.in"), "[%LOCAL%]|[%GLOBAL%]"));
    const QByteArray marker = QDir::toNativeSeparators(path("outlived")).toUtf8();
    QVERIFY(writeBytes(path("bin/hg.bat"),
                       "@start \"\" /b \"" +
                           QDir::toNativeSeparators(QStringLiteral(QUORVEL_SLEEPER)).toUtf8() +
                           "\" 3000 \"" + marker +
                           "\"\r\n"
                           "@<nul set /p answer=7;abcdef123456;\r\n"));
    QProcessEnvironment environment = quorvelEnvironment();
    environment.insert("PATH", QDir::toNativeSeparators(path("bin")));
    environment.insert("PATHEXT", ".COM;.EXE;.BAT;.CMD");
    const QuorvelRun run =
        runQuorvel({"--require-hg", "1", "2", "wc", "wc/v.h.in"}, dir.path(), environment);
    QCOMPARE(run.err, QByteArray());
    QCOMPARE(run.status, 0);
    QCOMPARE(fileBytes(path("wc/v.h")), QByteArray("7|abcdef123456\n"));
    QThread::sleep(5);
    QVERIFY2(!QFile::exists(path("outlived")), "what hg started ran on after the tool");
#endif
}

// The watcher keys the hg that quorvel would run, found as Windows finds it (PATHEXT): one put
// before it on PATH stamps again.
void TestWindows::watcherKeysTheHgThatRuns()
{
#if defined(Q_OS_WIN)
    QVERIFY(QDir().mkpath(path("first")) && QDir().mkpath(path("second")));
    QVERIFY(
        writeBytes(path("second/hg.cmd"), "@echo off\r\n<nul set /p answer=4;00112233aabb;\r\n"));
    QVERIFY(QDir().mkpath(path("wc/.hg")));
    QVERIFY(writeBytes(path("wc/v.h.in"), "[%LOCAL%]"));
    QProcessEnvironment environment = quorvelEnvironment();
    environment.insert("PATH", QDir::toNativeSeparators(path("first")) + ';' +
                                   QDir::toNativeSeparators(path("second")));
    const QStringList watcher = {"--quorvel=" + QStringLiteral(QUORVEL_BINARY),
                                 "--dir=" + path("key"),
                                 path("wc/v.h"),
                                 "1",
                                 "2",
                                 path("wc"),
                                 path("wc/v.h.in")};
    QuorvelRun run = runProgram(watchProgram(), watcher, dir.path(), environment);
    QCOMPARE(run.err, QByteArray());
    QCOMPARE(run.out, QByteArray("Stamping v.h\n"));
    QCOMPARE(fileBytes(path("wc/v.h")), QByteArray("4\n"));
    QCOMPARE(runProgram(watchProgram(), watcher, dir.path(), environment).out, QByteArray());
    QVERIFY(
        writeBytes(path("first/hg.bat"), "@echo off\r\n<nul set /p answer=5;00112233aabb;\r\n"));
    run = runProgram(watchProgram(), watcher, dir.path(), environment);
    QCOMPARE(run.out, QByteArray("Stamping v.h\n"));
    QCOMPARE(fileBytes(path("wc/v.h")), QByteArray("5\n"));
    QCOMPARE(runProgram(watchProgram(), watcher, dir.path(), environment).out, QByteArray());
#endif
}

// The watcher keys quorvel by the identity in its .quorvel section, not by the file: the same
// program elsewhere, another file, stamps nothing.
void TestWindows::watcherKeysTheToolByItsIdentity()
{
#if defined(Q_OS_WIN)
    QVERIFY(writeBytes(path("v.h.in"), "[%MAJOR%]"));
    QVERIFY(QDir().mkpath(path("copy")));
    QVERIFY(QFile::copy(QStringLiteral(QUORVEL_BINARY), path("copy/quorvel.exe")));
    const auto watch = [this](const QString &tool) {
        return runProgram(watchProgram(),
                          {"--quorvel=" + tool, "--without-hg", "--dir=" + path("key"), path("v.h"),
                           "1", "2", path("v.h.in"), path("v.h.in")},
                          dir.path());
    };
    QuorvelRun run = watch(QStringLiteral(QUORVEL_BINARY));
    QCOMPARE(run.out, QByteArray("Stamping v.h\n"));
    QCOMPARE(watch(QStringLiteral(QUORVEL_BINARY)).out, QByteArray());
    run = watch(path("copy/quorvel.exe"));
    QCOMPARE(run.err, QByteArray());
    QCOMPARE(run.out, QByteArray());
#endif
}

// Values and paths beyond the ANSI code page reach the tool and the watcher whole.
void TestWindows::commandLineInUtf16()
{
#if defined(Q_OS_WIN)
    const QString place = QString::fromUtf8("καλά жж");
    QVERIFY(QDir().mkpath(path(place)));
    QVERIFY(writeBytes(path(place + "/v.h.in"), "[%MAJOR%].[%MINOR%]"));
    const QStringList values = {QString::fromUtf8("жж"), QString::fromUtf8("ü")};
    QuorvelRun run = runQuorvel(values + QStringList{"no-repo", place + "/v.h.in"}, dir.path());
    QCOMPARE(run.err, QByteArray());
    QCOMPARE(run.status, 0);
    QCOMPARE(fileBytes(path(place + "/v.h")), QByteArray("жж.ü\n"));
    run = runProgram(watchProgram(),
                     QStringList{"--quorvel=" + QStringLiteral(QUORVEL_BINARY), "--without-hg",
                                 "--dir=" + path("key"), path(place + "/w.h")} +
                         values + QStringList{path(place), path(place + "/w.h.in")},
                     dir.path());
    QCOMPARE(run.status, 1);
    QCOMPARE(run.err, "quorvel-watch: the template \"" + path(place + "/w.h.in").toUtf8() +
                          "\" does not exist\n");
#endif
}

void TestWindows::workingCopyOutsideTheCodePage_data()
{
    QTest::addColumn<QString>("place");
    QTest::newRow("é, which code page 1252 holds") << QString::fromUtf8("café");
    QTest::newRow("Greek") << QString::fromUtf8("καλημέρα");
    QTest::newRow("CJK") << QString::fromUtf8("版本");
}

// A working copy whose path holds what the ANSI code page does not is asked about by its own
// path, and stamps its own revision; so does the watcher's build of it.
void TestWindows::workingCopyOutsideTheCodePage()
{
#if defined(Q_OS_WIN)
    QFETCH(QString, place);
    QVERIFY(QDir().mkpath(path(place)));
    const auto hg = [&](const QStringList &arguments) {
        const QuorvelRun run =
            runProgram("hg", QStringList{"--config", "ui.username=t"} + arguments, path(place));
        if (run.status != 0)
            qWarning("hg %s: %s", qPrintable(arguments.join(u' ')), run.err.constData());
        return run.out;
    };
    QVERIFY(writeBytes(path(place + "/v.h.in"), "[%LOCAL%]:[%GLOBAL%]"));
    hg({"init"});
    hg({"commit", "-qAm", "one"});
    const QByteArray node = hg({"log", "-r", ".", "--template", "{node|short}"});
    QCOMPARE(node.size(), 12);
    QuorvelRun run = runQuorvel({"--require-hg", "1", "2", place, place + "/v.h.in"}, dir.path());
    QCOMPARE(run.err, QByteArray());
    QCOMPARE(run.status, 0);
    QCOMPARE(fileBytes(path(place + "/v.h")), "0:" + node + "\n");
    // Beside its template, an #include would find it before the watcher's stamp.
    QVERIFY(QFile::remove(path(place + "/v.h")));
    run = runProgram(watchProgram(),
                     {"--quorvel=" + QStringLiteral(QUORVEL_BINARY), "--dir=" + path("key"),
                      path("out/v.h"), "1", "2", path(place), path(place + "/v.h.in")},
                     dir.path());
    QVERIFY2(run.status == 0, run.err.constData());
    QCOMPARE(fileBytes(path("out/v.h")), "0:" + node + "\n");
#endif
}

// A path longer than Windows's MAX_PATH works as any other.
void TestWindows::longPath()
{
#if defined(Q_OS_WIN)
    QString deep = dir.path();
    while (deep.size() < 300)
        deep += QStringLiteral("/a-directory-of-forty-characters-in-name");
    QVERIFY(QDir().mkpath(deep));
    QVERIFY(writeBytes(deep + "/v.h.in", "[%MAJOR%]"));
    QuorvelRun run = runQuorvel({"3", "4", "no-repo", deep + "/v.h.in"}, dir.path());
    QCOMPARE(run.err, QByteArray());
    QCOMPARE(run.status, 0);
    QCOMPARE(fileBytes(deep + "/v.h"), QByteArray("3\n"));
    run = runQuorvel({"4", "4", "no-repo", deep + "/v.h.in"}, dir.path());
    QCOMPARE(run.status, 0);
    QCOMPARE(fileBytes(deep + "/v.h"), QByteArray("4\n"));
    QCOMPARE(entries(deep), (QStringList{"v.h", "v.h.in"}));
    // The same through the drive's device path, \\.\Z:\...
    const QString device = "\\\\.\\" + QDir::toNativeSeparators(deep);
    run = runQuorvel({"5", "4", "no-repo", device + "\\v.h.in"}, dir.path());
    QCOMPARE(run.err, QByteArray());
    QCOMPARE(run.status, 0);
    QCOMPARE(fileBytes(deep + "/v.h"), QByteArray("5\n"));
    QCOMPARE(entries(deep), (QStringList{"v.h", "v.h.in"}));
#endif
}

#if defined(Q_OS_WIN)
// The test's own answer to the console's Ctrl-C, which it sends to every process on it.
static BOOL WINAPI carryOn(DWORD event)
{
    return event == CTRL_C_EVENT;
}

TestWindows::CtrlC TestWindows::ctrlC(QProcess &process) const
{
    ::SetConsoleCtrlHandler(carryOn, TRUE);
    const bool sent = ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
    const bool ended = sent && process.waitForFinished(10000);
    if (!ended) {
        process.kill();
        process.waitForFinished();
    }
    // The host's script under the bridge, which no Windows program can end.
    runProgram(shell(), {"-c", "kill " + QString::fromLatin1(fileBytes(path("bin/pid")).trimmed())},
               dir.path());
    return !sent ? CtrlC::NoConsole : ended ? CtrlC::Ended : CtrlC::Running;
}
#endif

// Ctrl-C while hg runs ends hg and the tool, as Windows ends a program on Ctrl-C, and writes no
// output.
void TestWindows::ctrlCWhileHgRuns()
{
#if defined(Q_OS_WIN)
    QVERIFY(QDir().mkpath(path("wc/.hg")) && QDir().mkpath(path("bin")));
    QVERIFY(writeBytes(path("wc/v.h.in"), "[%LOCAL%]"));
    QVERIFY(writeBytes(path("bin/hg"), "#!/bin/sh\necho $$ > \"${0%/*}/pid\"\nsleep 30\n"));
    scriptProgram(path("bin/hg"));
    QProcessEnvironment environment = quorvelEnvironment();
    environment.insert("PATH", QDir::toNativeSeparators(path("bin")));
    QProcess quorvel;
    quorvel.setProcessEnvironment(environment);
    quorvel.setWorkingDirectory(dir.path());
    quorvel.start(QStringLiteral(QUORVEL_BINARY), {"--require-hg", "1", "2", "wc", "wc/v.h.in"});
    QVERIFY(quorvel.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(!fileBytes(path("bin/pid")).isEmpty(), 20000);
    const CtrlC sent = ctrlC(quorvel);
    if (sent == CtrlC::NoConsole)
        QSKIP("no console to send Ctrl-C in (make test-windows runs this on a terminal)");
    QVERIFY2(sent == CtrlC::Ended, "Ctrl-C did not end the tool");
    QCOMPARE(quint32(quorvel.exitCode()), quint32(STATUS_CONTROL_C_EXIT));
    QVERIFY(!QFile::exists(path("wc/v.h")));
    QCOMPARE(leftovers(), QStringList());
#endif
}

// Ctrl-C while the watcher's tool runs ends the watcher, which leaves no file of its own: the
// new key's temporary file goes with it.
void TestWindows::ctrlCWhileTheWatcherStamps()
{
#if defined(Q_OS_WIN)
    QVERIFY(QDir().mkpath(path("src")) && QDir().mkpath(path("bin")));
    QVERIFY(writeBytes(path("src/v.h.in"), "[%LOCAL%]"));
    QVERIFY(writeBytes(path("bin/tool"), "#!/bin/sh\necho $$ > \"${0%/*}/pid\"\nsleep 30\n"));
    const QString tool = scriptProgram(path("bin/tool"));
    QProcess watcher;
    watcher.setProcessEnvironment(quorvelEnvironment());
    watcher.setWorkingDirectory(dir.path());
    watcher.start(watchProgram(),
                  {"--quorvel=" + tool, "--dir=" + path("stamp"), path("out/v.h"), "1", "2",
                   path("src"), path("src/v.h.in")});
    QVERIFY(watcher.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(!fileBytes(path("bin/pid")).isEmpty(), 20000);
    const CtrlC sent = ctrlC(watcher);
    if (sent == CtrlC::NoConsole)
        QSKIP("no console to send Ctrl-C in (make test-windows runs this on a terminal)");
    QVERIFY2(sent == CtrlC::Ended, "Ctrl-C did not end the watcher");
    QCOMPARE(quint32(watcher.exitCode()), quint32(STATUS_CONTROL_C_EXIT));
    QCOMPARE(QDir(path("stamp")).entryList(QDir::Files | QDir::Hidden), QStringList());
#endif
}

// quorvel_stamp() in a build on Windows, with cmake.exe and ninja.exe (in the directory that
// QUORVEL_WINDOWS_CMAKE names): a project that compiles nothing, its INTERFACE library's header
// stamped from a working copy; a build with no change stamps nothing, a commit stamps again.
void TestWindows::cmakeModule()
{
#if defined(Q_OS_WIN)
    const QString tools = qEnvironmentVariable("QUORVEL_WINDOWS_CMAKE");
    if (tools.isEmpty())
        QSKIP("QUORVEL_WINDOWS_CMAKE names no cmake.exe and ninja.exe (make test-windows does)");
    stampsInACMakeBuild(tools, QStringLiteral(QUORVEL_BUILD_DIR));
#endif
}

// The zip that make test-windows makes, unpacked into a fresh directory: the programs start
// there with the DLLs beside them, it holds nothing of Debian's, and its CMake package stamps
// a build.
void TestWindows::zipRunsWhereUnpacked()
{
#if defined(Q_OS_WIN)
    const QString unpacked = qEnvironmentVariable("QUORVEL_UNPACKED");
    const QString tools = qEnvironmentVariable("QUORVEL_WINDOWS_CMAKE");
    if (unpacked.isEmpty() || tools.isEmpty())
        QSKIP("QUORVEL_UNPACKED names no unpacked zip (make test-windows does)");
    QProcessEnvironment bare = quorvelEnvironment();
    bare.insert("PATH", QDir::toNativeSeparators(path("nothing")));
    const QuorvelRun version =
        runProgram(unpacked + "/bin/quorvel.exe", {"--version"}, QString(), bare);
    QCOMPARE(version.status, 0);
    QVERIFY2(version.out.startsWith("quorvel "), version.out + version.err);
    const QuorvelRun watch = runProgram(unpacked + "/bin/quorvel-watch.exe", {}, QString(), bare);
    QVERIFY2(watch.err.startsWith("quorvel-watch: usage: "), watch.err.constData());
    for (const char *name : {"Qt6Core.dll", "libstdc++-6.dll", "libgcc_s_seh-1.dll"})
        QVERIFY2(QFile::exists(unpacked + "/bin/" + name), name);
    QVERIFY(QFile::exists(unpacked + "/README.md"));
    QVERIFY(!QFile::exists(unpacked + "/share/lintian"));
    QVERIFY(!QFile::exists(unpacked + "/share/doc/quorvel/changelog.Debian.gz"));
    stampsInACMakeBuild(tools, unpacked + "/lib/cmake/Quorvel");
#endif
}

void TestWindows::stampsInACMakeBuild(const QString &tools, const QString &package)
{
#if defined(Q_OS_WIN)
    QVERIFY(QDir().mkpath(path("p")));
    QVERIFY(writeBytes(path("p/CMakeLists.txt"),
                       "cmake_minimum_required(VERSION 3.20)\n"
                       "project(p NONE)\n"
                       "find_package(Quorvel REQUIRED)\n"
                       "add_library(version INTERFACE)\n"
                       "quorvel_stamp(TARGET version TEMPLATE buildinfo.h.in MAJOR 1 MINOR 2)\n"));
    QVERIFY(writeBytes(path("p/buildinfo.h.in"), "r[%LOCAL%] [%GLOBAL%] [%MAJOR%].[%MINOR%]"));
    const auto hg = [this](const QStringList &arguments) {
        const QuorvelRun run =
            runProgram("hg", QStringList{"--config", "ui.username=t"} + arguments, path("p"));
        if (run.status != 0)
            qWarning("hg %s: %s", qPrintable(arguments.join(u' ')), run.err.constData());
        return run.out;
    };
    hg({"init"});
    hg({"commit", "-qAm", "one"});
    const QString cmake = tools + "/cmake.exe";
    QuorvelRun run =
        runProgram(cmake,
                   {"-S", path("p"), "-B", path("b"), "-G", "Ninja",
                    "-DCMAKE_MAKE_PROGRAM=" + tools + "/ninja.exe", "-DQuorvel_DIR=" + package},
                   dir.path());
    QVERIFY2(run.status == 0, run.out + run.err);
    const QStringList build = {"--build", path("b")};
    run = runProgram(cmake, build, dir.path());
    QVERIFY2(run.status == 0 && run.out.contains("Stamping buildinfo.h"), run.out + run.err);
    const QStringList stamped =
        QDir(path("b/.quorvel")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QCOMPARE(stamped.size(), 1);
    const QString output = path("b/.quorvel/" + stamped.first() + "/include/buildinfo.h");
    QCOMPARE(fileBytes(output),
             "r0 " + hg({"log", "-r", ".", "--template", "{node|short}"}) + " 1.2\n");
    run = runProgram(cmake, build, dir.path());
    QVERIFY2(run.status == 0 && !run.out.contains("Stamping"), run.out + run.err);
    hg({"commit", "-qm", "two", "--config", "ui.allowemptycommit=1"});
    run = runProgram(cmake, build, dir.path());
    QVERIFY2(run.status == 0 && run.out.contains("Stamping buildinfo.h"), run.out + run.err);
    QCOMPARE(fileBytes(output),
             "r1 " + hg({"log", "-r", ".", "--template", "{node|short}"}) + " 1.2\n");
#else
    (void)tools, (void)package;
#endif
}

QTEST_GUILESS_MAIN(TestWindows)
#include "tst_windows.moc"
