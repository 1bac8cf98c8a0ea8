#include "diagnostics.h"
#include "platform.h"
#include "result.h"
#include "signals.h"
#include "switches.h"
#include "versiongenerator.h"

#include <QByteArrayList>
#include <QCoreApplication>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

static const char help[] =
    "Usage: quorvel [-v] [--require-hg] [--output-dir=DIR] [--deps=FILE]\n"
    "               <major> <minor> <repository_path> <template_path>\n"
    "\n"
    "Writes the template less its last suffix beside it (buildinfo.h.in gives buildinfo.h),\n"
    "with these placeholders replaced, and replaces an existing output only when it changes:\n"
    "\n"
    "  [%MAJOR%]   major\n"
    "  [%MINOR%]   minor\n"
    "  [%BUILD%]   1000 * year + day of the year - 2000000 for today's local date\n"
    "              (or SOURCE_DATE_EPOCH's date in UTC)\n"
    "  [%LOCAL%]   the working copy's revision number (0 for a release archive or none)\n"
    "  [%GLOBAL%]  its short changeset id (empty for none)\n"
    "  [%GUARD%]   the template's name less its last suffix, upper-cased, \".\" turned to \"_\"\n"
    "and then, when the text holds one of them (hg's one query asks for them too):\n"
    "  [%TAG%]       the first parent's latest tag (\"null\" for none)\n"
    "  [%DISTANCE%]  the changesets since that tag\n"
    "  [%BRANCH%]    the first parent's branch\n"
    "\n"
    "  -v                  trace every value and the text before and after substitution\n"
    "  --require-hg        fail when hg cannot give the working copy's revision\n"
    "  --output-dir=DIR    write the output into DIR instead of beside the template\n"
    "  --deps=FILE         after a stamp that succeeded, list in FILE what it was made from\n"
    "\n"
    "  -h, --help          print this help (alone on the command line)\n"
    "  -V, --version       print quorvel's version (alone on the command line)\n"
    "\n"
    "Exit status: 0 when the output is up to date, 1 after a message on standard error.\n"
    "See quorvel(1) once installed, or docs/quorvel.1 in its source.\n";

// The value of the first argument that starts with prefix, taken out of arguments; none when
// there is no such argument.
static std::optional<QByteArray> takeOption(QByteArrayList &arguments, const char *prefix)
{
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (arguments.at(i).startsWith(prefix)) {
            const QByteArray value = arguments.takeAt(i).mid(qsizetype(std::strlen(prefix)));
            return value;
        }
    }
    return std::nullopt;
}

// Writes text to standard output: exit status 0, or 1 after saying why it could not be written
// (standard output closed, or a full disk).
static int printed(const char *text)
{
    errno = 0;
    if (std::fputs(text, stdout) >= 0 && std::fflush(stdout) == 0)
        return 0;
    Diagnostic::critical() << "Cannot write to standard output"
                           << because(systemReason(errno ? errno : EIO));
    return 1;
}

// The tool's run on the command line as bytes.
static int run(int argc, char *argv[])
{
    setUpSignals();
#if defined(_WIN32)
    binaryStandardStreams();
#endif
    // The values are the bytes given, taken before Qt sees (and may drop) any of them.
    QByteArrayList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QByteArray(argv[i]);
    // Before Qt opens anything of its own, which could take a closed standard output's place.
    if (arguments.size() == 2 && (arguments.at(1) == "--help" || arguments.at(1) == "-h"))
        return printed(help);
    if (arguments.size() == 2 && (arguments.at(1) == "--version" || arguments.at(1) == "-V"))
        return printed("quorvel " QUORVEL_VERSION "\n");
    QCoreApplication application(argc, argv);

    // Each switch is its first occurrence anywhere; a second one is a value.
    const qsizetype verbose = arguments.indexOf(verboseSwitch);
    if (verbose >= 0)
        arguments.removeAt(verbose);
    const qsizetype requireHg = arguments.indexOf(requireHgSwitch);
    if (requireHg >= 0)
        arguments.removeAt(requireHg);
    const std::optional<QByteArray> outputDirectory = takeOption(arguments, outputDirectorySwitch);
    const std::optional<QByteArray> dependencyFile = takeOption(arguments, dependencyFileSwitch);
    if (arguments.size() < 5) {
        Diagnostic::critical()
            << "Usage: quorvel <major> <minor> <repository_path> <template_path>";
        return 1;
    }

    VersionGenerator generator(arguments.at(1), arguments.at(2), arguments.at(3), arguments.at(4));
    generator.setVerbose(verbose >= 0);
    generator.setRequireHg(requireHg >= 0);
    if (outputDirectory)
        generator.setOutputDirectory(*outputDirectory);
    if (dependencyFile)
        generator.setDependencyFile(*dependencyFile);
    return generator.run() ? 0 : 1;
}

#if defined(_WIN32)
// Windows's entry point: the command line in UTF-16, which the tool takes as UTF-8; 1 when
// memory runs out.
int wmain(int argc, wchar_t *wideArguments[])
{
    char **arguments = utf8Arguments(argc, wideArguments);
    if (!arguments) {
        Diagnostic::critical() << outOfMemory;
        return 1;
    }
    return run(argc, arguments);
}
#else
int main(int argc, char *argv[])
{
    return run(argc, argv);
}
#endif
