#pragma once

// Starting the built quorvel binary from a test, and the files it leaves behind.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <sys/stat.h>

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
// start, ran past two minutes or crashed is said so in the test's log.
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
    QuorvelRun run;
    if (!process.waitForStarted(120000)) {
        qWarning("%s failed to start: %s", qPrintable(program), qPrintable(process.errorString()));
        return run;
    }
    if (!process.waitForFinished(120000)) {
        qWarning("%s ran past two minutes and was killed", qPrintable(program));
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

// What stat says of the file at path (lstat, of the entry itself, with ofEntry); all zero,
// and a warning, when there is nothing there.
inline struct stat fileStatus(const QString &path, bool ofEntry = false)
{
    struct stat info = {};
    const QByteArray name = QFile::encodeName(path);
    if ((ofEntry ? ::lstat(name.constData(), &info) : ::stat(name.constData(), &info)) != 0) {
        qWarning("cannot stat %s", name.constData());
        info = {};
    }
    return info;
}

// The names in a directory, sorted, hidden ones included.
inline QStringList entries(const QString &directory)
{
    return QDir(directory).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}
