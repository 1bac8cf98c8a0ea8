#pragma once

// Starting the built quorvel binary from a test, and the files it leaves behind.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QStringList>
#include <QThread>

#if defined(Q_OS_WIN)
#include <windows.h>
#else
#include <sys/stat.h>
#endif

struct QuorvelRun
{
    // How the program ended: status is its exit status when it exited (else -1), signal
    // the signal that ended it when it crashed.
    enum Ending { Exited, FailedToStart, TimedOut, Crashed };
    Ending ending = FailedToStart;
    int status = -1;
    int signal = 0;
    QByteArray out;
    QByteArray err;
};

// The watcher under test: this build's, or another build of it that QUORVEL_TESTED_WATCH names
// (make test-windows so runs the suites against the watcher that clang-cl built).
inline QString watchProgram()
{
    const QString other = qEnvironmentVariable("QUORVEL_TESTED_WATCH");
    return other.isEmpty() ? QStringLiteral(QUORVEL_WATCH) : other;
}

// The tests' own environment without SOURCE_DATE_EPOCH, which would fix the build number.
inline QProcessEnvironment quorvelEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("SOURCE_DATE_EPOCH"));
    return environment;
}

// The same with the date fixed at noon UTC on 5 March 2014, day 64: build number 14064.
inline QProcessEnvironment fixedDateEnvironment()
{
    QProcessEnvironment environment = quorvelEnvironment();
    environment.insert(QStringLiteral("SOURCE_DATE_EPOCH"), QStringLiteral("1394020800"));
    return environment;
}

// Runs program with arguments in directory and gathers what it wrote; a program that did not
// start, ran past ten minutes (a hang, not a slow machine) or crashed is said so in the test's
// log.
inline QuorvelRun runProgram(const QString &program, const QStringList &arguments,
                             const QString &directory,
                             const QProcessEnvironment &environment = quorvelEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    if (!directory.isEmpty())
        process.setWorkingDirectory(directory);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, arguments);
#if defined(Q_OS_WIN)
    // Wine now and then fails to start a process at the first try ("Internal error"): one that
    // is there, by its path or on PATH, is started again.
    const bool there =
        QFileInfo::exists(program) || !QStandardPaths::findExecutable(program).isEmpty();
    for (int attempt = 1; attempt < 3 && there && !process.waitForStarted(600000) &&
                          process.error() == QProcess::FailedToStart;
         ++attempt)
        process.start(program, arguments);
#endif
    QuorvelRun run;
    if (!process.waitForStarted(600000)) {
        qWarning("%s failed to start: %s", qPrintable(program), qPrintable(process.errorString()));
        return run;
    }
    bool finished = process.waitForFinished(600000);
#if defined(Q_OS_WIN)
    // And on a loaded machine it may start one whose DLLs then fail to load
    // (STATUS_DLL_INIT_FAILED): a program that never ran, started again.
    for (int attempt = 1; attempt < 3 && finished && quint32(process.exitCode()) == 0xC0000142u;
         ++attempt) {
        process.start(program, arguments);
        finished = process.waitForStarted(600000) && process.waitForFinished(600000);
    }
#endif
    if (!finished) {
        qWarning("%s ran past ten minutes and was killed", qPrintable(program));
        run.ending = QuorvelRun::TimedOut;
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    if (process.exitStatus() == QProcess::NormalExit) {
        run.ending = QuorvelRun::Exited;
        run.status = process.exitCode();
    } else {
        run.ending = QuorvelRun::Crashed;
        run.signal = process.exitCode();
        qWarning("%s crashed (signal %d): %s", qPrintable(program), run.signal,
                 run.err.constData());
    }
    return run;
}

inline QuorvelRun runQuorvel(const QStringList &arguments, const QString &directory = QString(),
                             const QProcessEnvironment &environment = quorvelEnvironment())
{
    return runProgram(QStringLiteral(QUORVEL_BINARY), arguments, directory, environment);
}

// Skips the running row on Windows, saying why, when its tag is one of tags.
#if defined(Q_OS_WIN)
#define SKIP_ROWS_ON_WINDOWS(tags, reason)                                                         \
    do {                                                                                           \
        if (QStringList(tags).contains(QString::fromUtf8(QTest::currentDataTag())))                \
            QSKIP(reason);                                                                         \
    } while (false)
#else
#define SKIP_ROWS_ON_WINDOWS(tags, reason)                                                         \
    do {                                                                                           \
    } while (false)
#endif

// The shell that runs a test's commands: on Windows the host's, through sh.exe of
// tests/winebridge.c.
inline QString shell()
{
#if defined(Q_OS_WIN)
    return QStringLiteral("sh");
#else
    return QStringLiteral("/bin/sh");
#endif
}

// The path by which the host's shell reaches path: under Wine, a path on drive Z: less its
// drive, since Z: is the host's root; elsewhere the path itself.
inline QString hostPath(const QString &path)
{
#if defined(Q_OS_WIN)
    if (path.startsWith(QLatin1String("Z:"), Qt::CaseInsensitive))
        return QDir::fromNativeSeparators(path.mid(2));
#endif
    return path;
}

// Makes the shell script at path a program and gives the path to start it by: on Windows, where
// no script runs by itself, a stub beside it named path.exe, which Wine runs the script through
// (tests/winebridge.c).
inline QString scriptProgram(const QString &path)
{
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
#if defined(Q_OS_WIN)
    const QString stub = path + QStringLiteral(".exe");
    QFile::remove(stub);
    if (!QFile::copy(QStringLiteral(QUORVEL_BRIDGE_DIR "/sh.exe"), stub))
        qWarning("cannot copy the bridge's stub to %s", qPrintable(stub));
    return stub;
#else
    return path;
#endif
}

// The bytes of a file; a null array when it cannot be read.
inline QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

// What a look at a file tells a test: its mode (on Windows 0444 or 0666), its owner, its
// identity and when its content last changed, to the system's finest tick.
struct FileStatus
{
    uint mode = 0;
    uint user = 0;
    uint group = 0;
    quint64 inode = 0;
    qint64 modified = 0;
};

// The status of the file at path (of the entry itself, a link not followed, with ofEntry); all
// zero, and a warning, when there is nothing there.
inline FileStatus fileStatus(const QString &path, bool ofEntry = false)
{
    FileStatus status;
#if defined(Q_OS_WIN)
    const HANDLE file = ::CreateFileW(
        reinterpret_cast<const wchar_t *>(path.utf16()), FILE_READ_ATTRIBUTES,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | (ofEntry ? FILE_FLAG_OPEN_REPARSE_POINT : 0), nullptr);
    BY_HANDLE_FILE_INFORMATION info;
    if (file == INVALID_HANDLE_VALUE || !::GetFileInformationByHandle(file, &info)) {
        qWarning("cannot look at %s", qPrintable(path));
    } else {
        status.mode = info.dwFileAttributes & FILE_ATTRIBUTE_READONLY ? 0444 : 0666;
        status.inode = quint64(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
        status.modified = qint64(quint64(info.ftLastWriteTime.dwHighDateTime) << 32 |
                                 info.ftLastWriteTime.dwLowDateTime);
    }
    if (file != INVALID_HANDLE_VALUE)
        ::CloseHandle(file);
#else
    struct stat info = {};
    const QByteArray name = QFile::encodeName(path);
    if ((ofEntry ? ::lstat(name.constData(), &info) : ::stat(name.constData(), &info)) != 0) {
        qWarning("cannot stat %s", name.constData());
        return status;
    }
    status.mode = uint(info.st_mode);
    status.user = uint(info.st_uid);
    status.group = uint(info.st_gid);
    status.inode = quint64(info.st_ino);
#if defined(QUORVEL_HAVE_ST_MTIM)
    status.modified = qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
#elif defined(QUORVEL_HAVE_ST_MTIMESPEC)
    status.modified = qint64(info.st_mtimespec.tv_sec) * 1000000000 + info.st_mtimespec.tv_nsec;
#else
    status.modified = qint64(info.st_mtime) * 1000000000;
#endif
#endif
    return status;
}

// Removes the tree at path, which may be a file; false when something is left. Windows lets go
// of what a program that just ended held a moment later (Wine even more so): it is tried again
// for up to two seconds there.
inline bool removeTree(const QString &path)
{
    for (int attempt = 0;; ++attempt) {
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        if (QFileInfo(path).isDir() ? QDir(path).removeRecursively() : QFile::remove(path))
            return true;
#if defined(Q_OS_WIN)
        if (attempt < 40) {
            QThread::msleep(50);
            continue;
        }
#endif
        return !QFileInfo::exists(path);
    }
}

// The names in a directory, sorted, hidden ones included.
inline QStringList entries(const QString &directory)
{
    return QDir(directory).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}
