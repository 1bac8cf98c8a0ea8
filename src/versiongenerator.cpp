#include "versiongenerator.h"

#include "atomicfile.h"
#include "dependencies.h"
#include "diagnostics.h"
#include "files.h"
#include "mercurial.h"
#include "sourcedate.h"
#include "substitution.h"

#include <QDateTime>
#include <QString>

#include <sys/stat.h>

QByteArray buildNumber(QDate date)
{
    // In 64 bits: a date from SOURCE_DATE_EPOCH can lie millions of years ahead.
    return QByteArray::number(qint64(date.year()) * 1000 + date.dayOfYear() - 2000000);
}

std::optional<QDate> dateFromEpoch(const QByteArray &seconds)
{
    long long count = 0;
    if (!sourceDateSeconds(seconds.constData(), &count))
        return std::nullopt;
    const QDateTime moment = QDateTime::fromSecsSinceEpoch(count, Qt::UTC);
    if (!moment.isValid())
        return std::nullopt;
    return moment.date();
}

namespace {

// The file name of path less its last suffix; the whole name when it has no ".".
QByteArray completeBaseName(const QByteArray &path)
{
    const QByteArray name = fileNameOf(path);
    const qsizetype dot = name.lastIndexOf('.');
    return dot < 0 ? name : name.left(dot);
}

} // namespace

QByteArray guardSymbol(const QByteArray &templatePath)
{
    const QByteArray base = completeBaseName(templatePath);
    const QString decoded = QString::fromUtf8(base);
    if (decoded.toUtf8() == base)
        return decoded.toUpper().replace(u'.', u'_').toUtf8();
    return base.toUpper().replace('.', '_');
}

bool usesRelease(const QByteArray &text)
{
    // One quick look first: a stamped text rarely holds a placeholder at all.
    return text.contains("[%") && (text.contains("[%TAG%]") || text.contains("[%DISTANCE%]") ||
                                   text.contains("[%BRANCH%]"));
}

QByteArray outputPath(const QByteArray &templatePath, const QByteArray &directory)
{
    const QByteArray name = completeBaseName(templatePath);
    if (name.isEmpty() || name == fileNameOf(templatePath) || name == "." || name == "..")
        return QByteArray();
    return directory + '/' + name;
}

// Takes the values as given; nothing is checked until the steps run.
VersionGenerator::VersionGenerator(const QByteArray &major, const QByteArray &minor,
                                   const QByteArray &repositoryPath, const QByteArray &templatePath)
    // Braces, not parentheses: glibc defines major() and minor() as function-like macros.
    : major{major}, minor{minor}, repository{repositoryPath}, templateFile{templatePath}
{
}

// With verbose set, every step traces what it gathered on standard error.
void VersionGenerator::setVerbose(bool verbose)
{
    this->verbose = verbose;
}

void VersionGenerator::setRequireHg(bool required)
{
    requireHg = required;
}

void VersionGenerator::setOutputDirectory(const QByteArray &directory)
{
    outputDirectory = directory;
}

void VersionGenerator::setDependencyFile(const QByteArray &file)
{
    dependencyFile = file;
}

bool VersionGenerator::run()
{
    Diagnostic::debug(verbose) << "major:" << major;
    Diagnostic::debug(verbose) << "minor:" << minor;
    computeBuild();
    queryRevision();
    readTemplate();
    substitute();
    writeOutput();
    if (!failed && !dependencyFile.isEmpty())
        reportDependencies();
    return !failed;
}

// Sets build from today's local date, or from SOURCE_DATE_EPOCH when a reproducible build
// sets it (empty counts as unset); a malformed SOURCE_DATE_EPOCH fails the run.
void VersionGenerator::computeBuild()
{
    const QByteArray epoch = qgetenv("SOURCE_DATE_EPOCH");
    const std::optional<QDate> date = epoch.isEmpty() ? QDate::currentDate() : dateFromEpoch(epoch);
    if (!date) {
        error() << "Invalid SOURCE_DATE_EPOCH:" << epoch;
        return;
    }
    build = buildNumber(*date);
    Diagnostic::debug(verbose) << "build:" << build;
}

// Sets revision from the working copy or release archive at or above the repository path;
// "0" and "" when there is none or hg gives no answer, unless hg is required. A revision
// that cannot be had then, or a path that hg cannot be given, fails the run.
void VersionGenerator::queryRevision()
{
    const Result<Revision> found = revisionAt(repository, requireHg, &source);
    Diagnostic::debug(verbose) << "repository:" << source.asked();
    if (found)
        revision = *found;
    else
        error() << "Cannot query revision:" << source.asked() << because(found.reason());
    Diagnostic::debug(verbose) << "local:" << revision.local;
    Diagnostic::debug(verbose) << "global:" << revision.global;
}

// Sets text to the template's bytes; a template that is no readable regular file, or is
// reached through a link that may not be followed, fails the run.
void VersionGenerator::readTemplate()
{
    const Result<QByteArray> path = canonicalPath(templateFile);
    const Result<QByteArray> contents = path ? readFile(*path) : Failure{path.reason()};
    if (!contents) {
        error() << "Cannot read template:" << templateFile << because(contents.reason());
        return;
    }
    canonicalTemplate = *path;
    text = *contents;
}

// Replaces the six placeholders in text, each in turn over the whole text, and then the
// release's three, in turn after them, when the text holds one (only then is hg asked for
// them); a result that does not fit in memory fails the run.
void VersionGenerator::substitute()
{
    traceText(verbose, "before : ", text);
    const QByteArray guard = guardSymbol(templateFile);
    Result<QByteArray> substituted =
        substitutedInTurn(std::move(text), {{"[%MAJOR%]", major},
                                            {"[%MINOR%]", minor},
                                            {"[%BUILD%]", build},
                                            {"[%LOCAL%]", revision.local},
                                            {"[%GLOBAL%]", revision.global},
                                            {"[%GUARD%]", guard}});
    if (substituted && usesRelease(*substituted)) {
        queryRelease();
        substituted =
            substitutedInTurn(std::move(*substituted), {{"[%TAG%]", release.tag},
                                                        {"[%DISTANCE%]", release.distance},
                                                        {"[%BRANCH%]", release.branch}});
    }
    if (!substituted) {
        text = QByteArray();
        error() << "Cannot substitute template:" << templateFile << because(substituted.reason());
        return;
    }
    text = std::move(*substituted);
    traceText(verbose, "after : ", text);
}

// Sets release from where the revision came from; for a working copy hg is asked once more,
// and an hg that cannot answer then fails the run when hg is required.
void VersionGenerator::queryRelease()
{
    if (const Result<Release> found = releaseAt(source, requireHg))
        release = *found;
    else
        error() << "Cannot query revision:" << source.asked() << because(found.reason());
    Diagnostic::debug(verbose) << "tag:" << release.tag;
    Diagnostic::debug(verbose) << "distance:" << release.distance;
    Diagnostic::debug(verbose) << "branch:" << release.branch;
}

// Puts text and a line feed into the output file unless it already holds them, by renaming
// a new file over it; any failure leaves the old output as it was and fails the run.
void VersionGenerator::writeOutput()
{
    if (failed)
        return;
    const QByteArray directory = !outputDirectory.isEmpty()
                                     ? outputDirectory
                                     : canonicalTemplate.left(canonicalTemplate.lastIndexOf('/'));
    const QByteArray output = outputPath(templateFile, directory);
    if (output.isEmpty()) {
        error() << "No output name for template:" << templateFile;
        return;
    }
    const Result<Destination> destination = destinationOf(output);
    if (!destination) {
        error() << "Cannot replace output:" << output << because(destination.reason());
        return;
    }
    if (isSameFile(templateFile, *destination)) {
        error() << "No output name for template:" << templateFile;
        return;
    }
    if (destination->exists && holdsText(destination->path, text))
        return;

    AtomicFile file(destination->path, destination->exists ? destination->mode : newFileMode());
    if (const Status opened = file.open(); !opened) {
        error() << "Error creating temporary file!" << file.directory() << because(opened.reason());
        return;
    }
    Status written = file.write(text);
    if (written)
        written = file.write("\n");
    if (written)
        written = file.seal();
    if (!written) {
        error() << "Cannot replace output:" << output << because(written.reason());
        return;
    }
    // The literals keep their own blanks, so the names stand two blanks apart.
    Diagnostic::debug(verbose) << "Copy " << file.temporaryName() << " to " << destination->path;
    if (const Status committed = file.commit(); !committed)
        error() << "Cannot replace output:" << output << because(committed.reason());
}

// Writes what the stamp was made from into the dependency file, replacing it in one rename;
// a file that cannot be written fails the run.
void VersionGenerator::reportDependencies()
{
    const Result<QByteArray> templatePath = absolutePath(templateFile);
    const Result<QByteArray> repositoryPath = absolutePath(repository);
    Result<QByteArray> report =
        Failure{templatePath ? repositoryPath.reason() : templatePath.reason()};
    if (templatePath && repositoryPath)
        report = dependencyReport(*templatePath, *repositoryPath, source);
    Status written = report ? Status(Done{}) : Failure{report.reason()};
    AtomicFile file(dependencyFile, newFileMode());
    if (written)
        written = file.open();
    if (written)
        written = file.write(*report);
    if (written)
        written = file.seal();
    if (written)
        written = file.commit();
    if (!written)
        error() << "Cannot write dependencies:" << dependencyFile << because(written.reason());
}

// A critical message for a failure that keeps the output from being made.
Diagnostic VersionGenerator::error()
{
    failed = true;
    return Diagnostic::critical();
}
