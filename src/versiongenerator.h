#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDate>
#include <QFileInfo>
#include <QString>

#include <optional>
#include <vector>

// The build number of a day, 1000 * year + day of the year - 2000000, as decimal text.
QByteArray buildNumber(QDate date);

// The UTC date of a count of seconds since 1970 written in plain decimal; none when the
// text is not such a count or lies outside the dates that can be held.
std::optional<QDate> dateFromEpoch(const QByteArray &seconds);

struct Revision
{
    QByteArray local;
    QByteArray global;
};

// The revision number and short id in Mercurial's answer "rev;node;", up to its first NUL
// byte; "0" and "" when there was no answer at all.
Revision revisionFromAnswer(const QByteArray &answer);

// text with every occurrence of placeholder, found left to right, replaced by value; the
// values put in are not searched again. Linear in the size of text.
QByteArray replaceAll(QByteArray text, QByteArrayView placeholder, QByteArrayView value);

struct Replacement
{
    QByteArrayView placeholder;
    QByteArrayView value;
};

// text with each placeholder replaced in turn by its value, exactly as replaceAll one
// placeholder after another would; in one pass when no value can form or carry a
// placeholder, which is the usual case. Linear in the size of text.
QByteArray replaceInTurn(QByteArray text, const std::vector<Replacement> &replacements);

// The guard symbol of a template: its file name less the last suffix, upper-cased, with
// every "." turned into "_", in the local 8-bit encoding.
QByteArray guardSymbol(const QFileInfo &templateFile);

// Where the output of a template goes: its canonical directory and its file name less the
// last suffix; empty when the name has no suffix or nothing before it.
QString outputPath(const QFileInfo &templateFile);

// One version stamp: the values it gathers, the template it reads and the file it writes.
class VersionGenerator
{
public:
    VersionGenerator(const QString &major, const QString &minor, const QString &repositoryPath,
                     const QString &templatePath);

    void setVerbose(bool verbose);
    // Runs every step in order; false when one of them kept the output from being made.
    bool run();

private:
    void computeBuild();
    void queryRevision();
    void readTemplate();
    void substitute();
    void writeOutput();

    QByteArray localRevision;
    QByteArray globalRevision;
    QByteArray build;
    QByteArray major;
    QByteArray minor;
    QFileInfo repository;
    QFileInfo templateFile;
    QByteArray text;
    bool verbose = false;
    bool failed = false;
};
