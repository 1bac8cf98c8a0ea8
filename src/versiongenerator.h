#pragma once

#include <QByteArray>
#include <QDate>

#include "atomicfile.h"
#include "diagnostics.h"
#include "mercurial.h"
#include "substitution.h"

#include <optional>
#include <vector>

// The build number of a day, 1000 * year + day of the year - 2000000, as decimal text.
QByteArray buildNumber(QDate date);

// The UTC date of a count of seconds since 1970 written in plain decimal; none when the
// text is not such a count or lies outside the dates that can be held.
std::optional<QDate> dateFromEpoch(const QByteArray &seconds);

// The guard symbol of a template path: its file name less the last suffix, upper-cased, with
// every "." turned into "_". A name that is not UTF-8 has its ASCII letters upper-cased.
QByteArray guardSymbol(const QByteArray &templatePath);

// Whether text holds one of the placeholders of the release: "[%TAG%]", "[%DISTANCE%]" or
// "[%BRANCH%]".
bool usesRelease(const QByteArray &text);

// The six placeholders that every stamp replaces, in the order of replacement, with their
// values.
std::vector<Replacement> firstReplacements(const QByteArray &major, const QByteArray &minor,
                                           const QByteArray &build, const Revision &revision,
                                           const QByteArray &guard);

// Whether text, once its six placeholders are replaced, holds one of the release's for some
// revision that hg or an archive can give, decided before the revision is known; false when
// it does not fit in memory, which the substitution then reports.
bool releaseNeeded(const QByteArray &text, const QByteArray &major, const QByteArray &minor,
                   const QByteArray &build, const QByteArray &guard);

// Where the output of a template goes: in directory (a root's separator not doubled), under
// the file name of the path as given less the last suffix; empty when that name has no suffix,
// nothing before it, or is
// "." or "..".
QByteArray outputPath(const QByteArray &templatePath, const QByteArray &directory);

// One version stamp: the values it gathers, the template it reads and the file it writes.
// Every value and path is held as the bytes given on the command line.
class VersionGenerator
{
public:
    VersionGenerator(const QByteArray &majorVersion, const QByteArray &minorVersion,
                     const QByteArray &repositoryPath, const QByteArray &templatePath);

    void setVerbose(bool on);
    // With required set, a revision that hg cannot give fails the run instead of being "0".
    void setRequireHg(bool required);
    // Puts the output into directory instead of beside the template.
    void setOutputDirectory(const QByteArray &directory);
    // After a stamp that succeeded, writes what it was made from into file.
    void setDependencyFile(const QByteArray &file);
    // Runs every step in order; false when one of them kept the output from being made.
    bool run();

private:
    void computeBuild();
    void queryRevision();
    void readTemplate();
    void substitute();
    void writeOutput();
    Status prepareDependencies(AtomicFile &file);
    Diagnostic error();

    Revision revision;
    RevisionSource source;
    std::optional<Release> release;
    QByteArray build;
    QByteArray major;
    QByteArray minor;
    QByteArray repository;
    QByteArray templateFile;
    QByteArray canonicalTemplate;
    QByteArray guard;
    QByteArray outputDirectory;
    QByteArray dependencyFile;
    QByteArray text;
    bool verbose = false;
    bool requireHg = false;
    bool failed = false;
};
