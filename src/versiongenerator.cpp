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

#include <algorithm>
#include <cstring>
#include <iterator>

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

std::vector<Replacement> firstReplacements(const QByteArray &major, const QByteArray &minor,
                                           const QByteArray &build, const Revision &revision,
                                           const QByteArray &guard)
{
    return {{"[%MAJOR%]", major},
            {"[%MINOR%]", minor},
            {"[%BUILD%]", build},
            {"[%LOCAL%]", revision.local},
            {"[%GLOBAL%]", revision.global},
            {"[%GUARD%]", guard}};
}

namespace {

// Whether c can stand in a placeholder of the six or of the release: brackets, "%" and the
// capitals of their names.
bool isPlaceholderByte(char c)
{
    return c != '\0' && std::strchr("[%]ABCDEGHIJLMNORSTU", c);
}

// Whether run, substituted alone for each revision shape, holds a placeholder of the release.
bool runNeedsRelease(const QByteArray &run, const QByteArray &major, const QByteArray &minor,
                     const QByteArray &build, const QByteArray &guard)
{
    // A revision number and id are digits, lower-case hexadecimal and "+", none of which a
    // placeholder's name or brackets hold: any of them keeps its neighbours apart as "0" does,
    // and only an empty one can join them. So the four shapes decide for every answer.
    for (const char *local : {"0", ""}) {
        for (const char *global : {"0", ""}) {
            const Result<QByteArray> substituted = substitutedInTurn(
                run, firstReplacements(major, minor, build, {local, global}, guard));
            if (substituted && usesRelease(*substituted))
                return true;
        }
    }
    return false;
}

} // namespace

bool releaseNeeded(const QByteArray &text, const QByteArray &major, const QByteArray &minor,
                   const QByteArray &build, const QByteArray &guard)
{
    // Every placeholder, in the text or formed on the way, lies within one run of placeholder
    // bytes of the text, since no replacement reaches past the byte that ends a run: the run
    // is the text's own, and what a value brings in stays where its placeholder stood. A run
    // without "[%" holds no placeholder, is never changed and can hold none of the release's.
    // So the runs that hold "[%", each substituted on its own, decide as the whole text would,
    // and the text is looked at once.
    // Most runs are one of the six placeholders alone, decided once for each of them.
    static const QByteArrayView alone[] = {"[%MAJOR%]", "[%MINOR%]",  "[%BUILD%]",
                                           "[%LOCAL%]", "[%GLOBAL%]", "[%GUARD%]"};
    int decided[std::size(alone)] = {-1, -1, -1, -1, -1, -1};
    const char *const begin = text.constData();
    const qsizetype size = text.size();
    for (qsizetype at = text.indexOf("[%"); at >= 0;) {
        qsizetype start = at;
        while (start > 0 && isPlaceholderByte(begin[start - 1]))
            --start;
        qsizetype end = at + 2;
        while (end < size && isPlaceholderByte(begin[end]))
            ++end;
        const QByteArrayView run(begin + start, end - start);
        const qsizetype lone = std::find(std::begin(alone), std::end(alone), run) - alone;
        bool needed = false;
        if (lone < qsizetype(std::size(alone))) {
            if (decided[lone] < 0)
                decided[lone] = runNeedsRelease(run.toByteArray(), major, minor, build, guard);
            needed = decided[lone];
        } else {
            needed = runNeedsRelease(run.toByteArray(), major, minor, build, guard);
        }
        if (needed)
            return true;
        at = end < size ? text.indexOf("[%", end) : -1;
    }
    return false;
}

QByteArray outputPath(const QByteArray &templatePath, const QByteArray &directory)
{
    const QByteArray name = fileNameOf(templatePath);
    const long length = outputNameLength(name.constData());
    if (length <= 0)
        return QByteArray();
    // A root keeps its separator ("/", "C:/").
    const bool separated = !directory.isEmpty() && isSeparator(directory.back());
    return directory + (separated ? "" : "/") + name.left(qsizetype(length));
}

// Takes the values as given; nothing is checked until the steps run.
VersionGenerator::VersionGenerator(const QByteArray &majorVersion, const QByteArray &minorVersion,
                                   const QByteArray &repositoryPath, const QByteArray &templatePath)
    // Braces, not parentheses: glibc defines major() and minor() as function-like macros.
    : major{majorVersion}, minor{minorVersion}, repository{repositoryPath}, templateFile{
                                                                                templatePath}
{
}

// With on set, every step traces what it gathered on standard error.
void VersionGenerator::setVerbose(bool on)
{
    verbose = on;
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
    // The template comes before hg, whose one query depends on what the text needs.
    readTemplate();
    queryRevision();
    substitute();
    writeOutput();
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

// Sets revision, and the release when the text may need it, from one look at the working copy
// or release archive at or above the repository path; "0" and "" when there is none or hg
// gives no answer, unless hg is required. A revision that cannot be had then, or a path that
// hg cannot be given, fails the run.
void VersionGenerator::queryRevision()
{
    const bool withRelease = releaseNeeded(text, major, minor, build, guard);
    const Result<RevisionState> found = revisionAt(repository, requireHg, withRelease, &source);
    Diagnostic::debug(verbose) << "repository:" << source.asked();
    if (source.readFromFiles)
        Diagnostic::debug(verbose) << "revision: read from the repository's files";
    else if (!source.whyAskHg.isEmpty())
        Diagnostic::debug(verbose) << "revision: asked hg:" << source.whyAskHg;
    if (!source.hgErrors.isEmpty())
        traceText(verbose, "hg's errors: ", source.hgErrors);
    if (found) {
        revision = found->revision;
        release = found->release;
        if (found->noCommit)
            Diagnostic::warning() << "Working copy has no commit yet:" << source.asked()
                                  << because("the stamp carries revision 0 and an empty id");
    } else {
        // The run has failed: the release is not asked for again.
        release = Release();
        error() << "Cannot query revision:" << source.asked() << because(found.reason());
    }
    Diagnostic::debug(verbose) << "local:" << revision.local;
    Diagnostic::debug(verbose) << "global:" << revision.global;
}

// Sets text to the template's bytes, and guard to its name's guard symbol; a template that is
// no readable regular file, or is reached through a link that may not be followed, fails the
// run.
void VersionGenerator::readTemplate()
{
    guard = guardSymbol(templateFile);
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
// release's three, in turn after them, when the text holds one; a result that does not fit in
// memory fails the run.
void VersionGenerator::substitute()
{
    traceText(verbose, "before : ", text);
    Result<QByteArray> substituted =
        substitutedInTurn(std::move(text), firstReplacements(major, minor, build, revision, guard));
    // The release was asked for whenever the text could come to hold one of its placeholders.
    if (substituted && release && usesRelease(*substituted)) {
        Diagnostic::debug(verbose) << "tag:" << release->tag;
        Diagnostic::debug(verbose) << "distance:" << release->distance;
        Diagnostic::debug(verbose) << "branch:" << release->branch;
        substituted =
            substitutedInTurn(std::move(*substituted), {{"[%TAG%]", release->tag},
                                                        {"[%DISTANCE%]", release->distance},
                                                        {"[%BRANCH%]", release->branch}});
    }
    if (!substituted) {
        text = QByteArray();
        error() << "Cannot substitute template:" << templateFile << because(substituted.reason());
        return;
    }
    text = std::move(*substituted);
    traceText(verbose, "after : ", text);
}

// Puts text and a line feed into the output file unless it already holds them, by renaming
// a new file over it, and the dependency list, when one is asked for, into its file. The list
// is made and flushed before the output is touched and renamed after it: a list that cannot
// be made leaves the old output as it was, and any failure fails the run.
void VersionGenerator::writeOutput()
{
    if (failed)
        return;
    const QByteArray directory =
        !outputDirectory.isEmpty() ? outputDirectory : directoryOf(canonicalTemplate);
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
    const auto listFailed = [this](const Status &status) {
        if (!status)
            error() << "Cannot write dependencies:" << dependencyFile << because(status.reason());
        return !status;
    };
    const Result<QByteArray> listPlace =
        dependencyFile.isEmpty() ? Result<QByteArray>(QByteArray()) : placeOf(dependencyFile);
    if (!listPlace) {
        listFailed(Failure{listPlace.reason()});
        return;
    }
    AtomicFile list(*listPlace, newFileMode());
    if (!dependencyFile.isEmpty() && listFailed(prepareDependencies(list)))
        return;
    if (!destination->exists || !holdsText(destination->path, text)) {
        AtomicFile file(destination->path, destination->exists ? destination->mode : newFileMode());
        if (const Status opened = file.open(); !opened) {
            error() << "Error creating temporary file!" << file.directory()
                    << because(opened.reason());
            return;
        }
        const auto outputFailed = [this, &output](const Status &status) {
            if (!status)
                error() << "Cannot replace output:" << output << because(status.reason());
            return !status;
        };
        if (outputFailed(file.write(text)) || outputFailed(file.write("\n")) ||
            outputFailed(file.seal()))
            return;
        // The literals keep their own blanks, so the names stand two blanks apart.
        Diagnostic::debug(verbose)
            << "Copy " << file.temporaryName() << " to " << destination->path;
        if (outputFailed(file.commit()))
            return;
    }
    if (!dependencyFile.isEmpty())
        listFailed(list.commit());
}

// Makes the dependency list's new file in file, flushed and named beside its place, with what
// the stamp was made from; the reason when it cannot.
Status VersionGenerator::prepareDependencies(AtomicFile &file)
{
    const Result<QByteArray> templatePath = absolutePath(templateFile);
    if (!templatePath)
        return Failure{templatePath.reason()};
    const Result<QByteArray> repositoryPath = absolutePath(repository);
    if (!repositoryPath)
        return Failure{repositoryPath.reason()};
    const Result<QByteArray> report = dependencyReport(*templatePath, *repositoryPath, source);
    if (!report)
        return Failure{report.reason()};
    if (const Status opened = file.open(); !opened)
        return opened;
    if (const Status written = file.write(*report); !written)
        return written;
    return file.seal();
}

// A critical message for a failure that keeps the output from being made.
Diagnostic VersionGenerator::error()
{
    failed = true;
    return Diagnostic::critical();
}
