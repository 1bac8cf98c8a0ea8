#pragma once

// A consumer project built with real CMake against quorvel's package, with a wrapper hg
// first on PATH that counts how often the build starts hg.

#include "quorvelrun.h"

#include <QDateTime>
#include <QDirIterator>
#include <QFileInfo>
#include <QMap>
#include <QStandardPaths>

// What examples/hello prints when stamped with version and revision ("rev:id").
inline QByteArray helloLine(const QByteArray &revision, const QByteArray &version = "1.2.14064")
{
    return "hello " + version + " (revision " + revision + ")\n";
}

// What a build printed, and whether it succeeded.
struct Built
{
    bool ok = false;
    QByteArray output;
};

struct CMakeBuild
{
    QString work;   // where the wrapper and its log live
    QString binary; // the build directory
    QString generator = QStringLiteral("Ninja");
    QProcessEnvironment environment = fixedDateEnvironment();
    QString realHg;

    // Puts an hg that logs each start and then runs the real one first on PATH.
    bool wrapHg()
    {
        const QString real = QStandardPaths::findExecutable(QStringLiteral("hg"));
        if (real.isEmpty() || !QDir().mkpath(work + "/bin"))
            return false;
        realHg = real;
        const QString wrapper = work + "/bin/hg";
        // HG_DELAY makes it slow, to show what waits for it.
        if (!writeBytes(wrapper, "#!/bin/sh\necho \"$*\" >> \"" + QFile::encodeName(work) +
                                     "/hg.log\"\n[ -z \"$HG_DELAY\" ] || sleep \"$HG_DELAY\"\n"
                                     "exec \"" +
                                     QFile::encodeName(real) + "\" \"$@\"\n"))
            return false;
        QFile::setPermissions(wrapper, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                           QFile::ReadOther | QFile::ExeOther);
        environment.insert("PATH", work + "/bin:" + environment.value("PATH"));
        environment.insert("HGUSER", "quorvel test <test@example.invalid>");
        // hg asked for every stamp, so that its starts count the stamps, and a failing hg
        // shows; the revision read from the repository's own files is tst_repository's.
        environment.insert("QUORVEL_ASK_HG", "1");
        return true;
    }

    // Set up in directory: hg wrapped, the generator from QUORVEL_GENERATOR (Ninja by default)
    // and quorvel's package installed in prefix; false, with a warning, when any of it fails.
    bool setUp(const QString &directory, const QString &prefix)
    {
        work = directory;
        const QString chosen = qEnvironmentVariable("QUORVEL_GENERATOR");
        if (!chosen.isEmpty())
            generator = chosen;
        const QuorvelRun install =
            run("cmake", {"--install", QUORVEL_BUILD_DIR, "--prefix", prefix});
        if (install.status != 0)
            qWarning("%s", install.err.constData());
        return wrapHg() && install.status == 0;
    }

    // How often hg has been started so far.
    int hgStarts() const { return fileBytes(work + "/hg.log").count('\n'); }

    QuorvelRun run(const QString &program, const QStringList &arguments,
                   const QString &directory = QString()) const
    {
        return runProgram(program, arguments, directory, environment);
    }

    QuorvelRun configure(const QString &source, const QStringList &options = {}) const
    {
        return run("cmake", QStringList{"-S", source, "-B", binary, "-G", generator} + options);
    }

    // Builds, with options after cmake --build's own.
    Built build(const QStringList &prefix = {}, const QStringList &options = {}) const
    {
        QStringList command = prefix + QStringList{"cmake", "--build", binary} + options;
        if (generator == QLatin1String("Ninja Multi-Config"))
            command << "--config"
                    << "Debug";
        const QuorvelRun result = run(command.first(), command.mid(1));
        return {result.status == 0, result.out + result.err};
    }

    // The modification times of every object file and program of the build.
    QMap<QString, QDateTime> products() const
    {
        QMap<QString, QDateTime> times;
        QDirIterator it(binary, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QFileInfo file(it.next());
            // CMake's own probes of the compiler are no product of the build.
            if (file.filePath().contains(QLatin1String("/CompilerId")))
                continue;
            if (file.suffix() == QLatin1String("o") || file.isExecutable())
                times.insert(file.filePath(), file.lastModified());
        }
        return times;
    }

    // The path of a program the build made.
    QString program(const QString &name) const
    {
        QDirIterator it(binary, {name}, QDir::Files | QDir::Executable,
                        QDirIterator::Subdirectories);
        return it.hasNext() ? it.next() : QString();
    }

    // Runs the real hg, not counted, in directory; its standard output.
    QByteArray hg(const QStringList &arguments, const QString &directory) const
    {
        return run(realHg, QStringList{"--config", "extensions.strip="} + arguments, directory).out;
    }

    // What the real hg says the working copy's parent is, as "rev:id".
    QByteArray parent(const QString &repository) const
    {
        return hg({"parents", "--template", "{rev}:{node|short}"}, repository);
    }
};
