#include "versiongenerator.h"

#include "diagnostics.h"
#include "mercurial.h"
#include "outputfile.h"
#include "substitution.h"

#include <QDateTime>
#include <QFile>
#include <QString>

#include <new>
#include <sys/stat.h>

QByteArray buildNumber(QDate date)
{
    // In 64 bits: a date from SOURCE_DATE_EPOCH can lie millions of years ahead.
    return QByteArray::number(qint64(date.year()) * 1000 + date.dayOfYear() - 2000000);
}

std::optional<QDate> dateFromEpoch(const QByteArray &seconds)
{
    const qsizetype sign = seconds.startsWith('-') ? 1 : 0;
    if (seconds.size() == sign)
        return std::nullopt;
    for (qsizetype i = sign; i < seconds.size(); ++i) {
        if (seconds.at(i) < '0' || seconds.at(i) > '9')
            return std::nullopt;
    }
    bool ok = false;
    const qint64 count = seconds.toLongLong(&ok, 10);
    if (!ok)
        return std::nullopt;
    const QDateTime moment = QDateTime::fromSecsSinceEpoch(count, Qt::UTC);
    if (!moment.isValid())
        return std::nullopt;
    return moment.date();
}

Revision revisionFromAnswer(const QByteArray &answer)
{
    if (answer.isEmpty())
        return {QByteArrayLiteral("0"), QByteArrayLiteral("")};
    const qsizetype nul = answer.indexOf('\0');
    const QByteArray text = nul < 0 ? answer : answer.left(nul);
    const qsizetype first = text.indexOf(';');
    if (first < 0)
        return {text, QByteArrayLiteral("")};
    const qsizetype second = text.indexOf(';', first + 1);
    const qsizetype end = second < 0 ? text.size() : second;
    return {text.left(first), text.mid(first + 1, end - first - 1)};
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

QByteArray outputPath(const QByteArray &templatePath, const QByteArray &canonicalTemplate)
{
    const QByteArray name = completeBaseName(templatePath);
    if (name.isEmpty() || name == fileNameOf(templatePath) || name == "." || name == "..")
        return QByteArray();
    return canonicalTemplate.left(canonicalTemplate.lastIndexOf('/')) + '/' + name;
}

// Takes the values as given; nothing is checked until the steps run.
VersionGenerator::VersionGenerator(const QByteArray &major, const QByteArray &minor,
                                   const QByteArray &repositoryPath, const QByteArray &templatePath)
    // Braces, not parentheses: glibc defines major() and minor() as function-like macros.
    : major{major}, minor{minor}, repository{repositoryPath}, templateFile{templatePath}
{
}

// Turns the traces on or off.
void VersionGenerator::setVerbose(bool verbose)
{
    this->verbose = verbose;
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

// Sets revision from hg; "0" and "" when the repository path does not exist or hg gives no
// answer. A path that hg cannot be given as it is fails the run.
void VersionGenerator::queryRevision()
{
    QByteArray reason;
    // hg given no path would report whatever repository surrounds the current directory.
    const QByteArray path = canonicalPath(repository, &reason).value_or(QByteArray());
    const QString decoded = QFile::decodeName(path);
    if (QFile::encodeName(decoded) != path) {
        error() << "Cannot query revision:" << repository
                << because("file name not valid in the local encoding");
    }
    revision = revisionFromAnswer(path.isEmpty() || failed ? QByteArray() : askMercurial(decoded));
    Diagnostic::debug(verbose) << "local:" << revision.local;
    Diagnostic::debug(verbose) << "global:" << revision.global;
}

// Sets text to the template's bytes; a template that is no readable regular file fails the run.
void VersionGenerator::readTemplate()
{
    QByteArray reason;
    if (std::optional<QByteArray> contents = readFile(templateFile, &reason)) {
        text = std::move(*contents);
        return;
    }
    error() << "Cannot read template:" << templateFile << because(reason);
}

// Replaces the six placeholders in text, each in turn over the whole text.
void VersionGenerator::substitute()
{
    traceText(verbose, "before : ", text);
    const QByteArray guard = guardSymbol(templateFile);
    try {
        text = replaceInTurn(std::move(text), {{"[%MAJOR%]", major},
                                               {"[%MINOR%]", minor},
                                               {"[%BUILD%]", build},
                                               {"[%LOCAL%]", revision.local},
                                               {"[%GLOBAL%]", revision.global},
                                               {"[%GUARD%]", guard}});
    } catch (const std::bad_alloc &) {
        error() << "Cannot substitute template:" << templateFile << because("Out of memory");
        text = QByteArray();
        return;
    }
    traceText(verbose, "after : ", text);
}

// Puts text and a line feed into the output file unless it already holds them, by renaming
// a new file over it; any failure leaves the old output as it was and fails the run.
void VersionGenerator::writeOutput()
{
    if (failed)
        return;
    QByteArray reason;
    const QByteArray output =
        outputPath(templateFile, canonicalPath(templateFile, &reason).value_or(QByteArray()));
    if (output.isEmpty()) {
        error() << "No output name for template:" << templateFile;
        return;
    }
    const std::optional<Destination> destination = destinationOf(output, &reason);
    if (!destination) {
        error() << "Cannot replace output:" << output << because(reason);
        return;
    }
    if (isSameFile(templateFile, *destination)) {
        error() << "No output name for template:" << templateFile;
        return;
    }
    if (destination->exists && holdsText(destination->path, text))
        return;

    AtomicFile file(destination->path, destination->exists ? destination->mode : newFileMode());
    if (!file.open()) {
        error() << "Error creating temporary file!" << file.directory() << because(file.reason());
        return;
    }
    if (!file.write(text) || !file.write("\n") || !file.seal()) {
        error() << "Cannot replace output:" << output << because(file.reason());
        return;
    }
    // The literals keep their own blanks, so the names stand two blanks apart.
    Diagnostic::debug(verbose) << "Copy " << file.temporaryName() << " to " << destination->path;
    if (!file.commit())
        error() << "Cannot replace output:" << output << because(file.reason());
}

// A critical message for a failure that keeps the output from being made.
Diagnostic VersionGenerator::error()
{
    failed = true;
    return Diagnostic::critical();
}
