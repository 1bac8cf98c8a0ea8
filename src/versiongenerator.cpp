#include "versiongenerator.h"

#include "diagnostics.h"

#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QStringList>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

// Each wait on hg is capped, so that a hung hg cannot hang the build for ever.
constexpr int hgWaitMs = 30000;

// The system's reason for a failure, as the tail of a message.
QByteArray because(const QString &reason)
{
    return "(" + reason.toLocal8Bit() + ")";
}

// Asks for huge pages under the bytes of a large buffer not yet touched: a large template
// then costs a few hundred page faults instead of tens of thousands. A hint, never a failure.
void adviseHugePages(QByteArray &buffer, qsizetype from)
{
#ifdef MADV_HUGEPAGE
    constexpr quintptr page = 2 << 20;
    const quintptr start = (quintptr(buffer.data() + from) + page - 1) & ~(page - 1);
    const quintptr stop = quintptr(buffer.data() + buffer.size()) & ~(page - 1);
    if (stop > start)
        ::madvise(reinterpret_cast<void *>(start), stop - start, MADV_HUGEPAGE);
#else
    Q_UNUSED(buffer);
    Q_UNUSED(from);
#endif
}

// The whole content of the file at path; none, with the system's reason, when it cannot be read.
std::optional<QByteArray> readFile(const QString &path, QString *reason)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        *reason = file.errorString();
        return std::nullopt;
    }
    QByteArray contents(file.size(), Qt::Uninitialized);
    adviseHugePages(contents, 0);
    const qint64 length = file.read(contents.data(), contents.size());
    if (length < 0) {
        *reason = file.errorString();
        return std::nullopt;
    }
    contents.truncate(length);
    return contents;
}

// Whether the file at path holds exactly text and one line feed; false when it cannot be read.
bool holdsText(const QString &path, const QByteArray &text)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered) || file.size() != text.size() + 1)
        return false;
    // Compared piece by piece, so that a large output is never held twice in memory.
    char chunk[65536];
    qsizetype offset = 0;
    while (offset < text.size()) {
        const qint64 length = file.read(chunk, qMin<qint64>(sizeof chunk, text.size() - offset));
        if (length <= 0 || std::memcmp(chunk, text.constData() + offset, size_t(length)) != 0)
            return false;
        offset += length;
    }
    return file.read(chunk, 2) == 1 && chunk[0] == '\n';
}

// Mercurial's answer on the revision of the working copy at path; empty when hg cannot be
// started or writes nothing to its standard output.
QByteArray askMercurial(const QString &path)
{
    QProcess hg;
    // Keeps a user's aliases and defaults for "parents" out of the answer.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HGPLAIN"), QStringLiteral("1"));
    hg.setProcessEnvironment(environment);
    hg.setStandardInputFile(QProcess::nullDevice());
    hg.setStandardErrorFile(QProcess::nullDevice());
    // With an uncommitted merge hg writes the template once for each parent; the closing
    // ";" keeps the first parent's id apart from the second's number.
    hg.start(QStringLiteral("hg"),
             {QStringLiteral("--repository"), path, QStringLiteral("parents"),
              QStringLiteral("--template"), QStringLiteral("{rev};{node|short};")},
             QIODevice::ReadOnly);
    if (hg.waitForStarted(hgWaitMs) && hg.waitForReadyRead(hgWaitMs))
        hg.waitForFinished(hgWaitMs);
    return hg.readAllStandardOutput();
}

// Writes all of data to file; false, with the file's error set, when the system refuses some.
bool writeAll(QFile &file, QByteArrayView data)
{
    // A write cut short returns a count without an error; the next one tells why.
    while (!data.isEmpty()) {
        const qint64 written = file.write(data.data(), data.size());
        if (written <= 0)
            return false;
        data = data.sliced(written);
    }
    return true;
}

// A name for a new file beside path that no other run is likely to pick.
QString temporaryName(const QString &path)
{
    return path + QStringLiteral(".quorvel-") +
           QString::number(QRandomGenerator::global()->generate64(), 36);
}

} // namespace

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

QByteArray replaceAll(QByteArray text, QByteArrayView placeholder, QByteArrayView value)
{
    std::vector<qsizetype> found;
    for (qsizetype at = text.indexOf(placeholder); at >= 0;
         at = text.indexOf(placeholder, at + placeholder.size()))
        found.push_back(at);
    if (found.empty())
        return text;

    // The text is rewritten in place, so that it never exists twice in memory: towards the
    // end when it grows, towards the start when it shrinks, each byte moved once.
    const qsizetype oldSize = text.size();
    const qsizetype step = value.size() - placeholder.size();
    const qsizetype newSize = oldSize + step * qsizetype(found.size());
    if (step > 0) {
        text.resize(newSize);
        char *data = text.data();
        qsizetype source = oldSize;
        qsizetype target = newSize;
        for (auto match = found.rbegin(); match != found.rend(); ++match) {
            const qsizetype tail = source - (*match + placeholder.size());
            target -= tail;
            std::memmove(data + target, data + *match + placeholder.size(), size_t(tail));
            target -= value.size();
            std::memcpy(data + target, value.data(), size_t(value.size()));
            source = *match;
        }
    } else {
        char *data = text.data();
        qsizetype target = found.front();
        for (size_t i = 0; i < found.size(); ++i) {
            std::memcpy(data + target, value.data(), size_t(value.size()));
            target += value.size();
            const qsizetype from = found[i] + placeholder.size();
            const qsizetype to = i + 1 < found.size() ? found[i + 1] : oldSize;
            std::memmove(data + target, data + from, size_t(to - from));
            target += to - from;
        }
        text.truncate(newSize);
    }
    return text;
}

namespace {

// Whether c may stand in a placeholder's name.
bool isNameByte(char c)
{
    return c >= 'A' && c <= 'Z';
}

// Whether placeholder has the form "[%NAME%]" with NAME in upper-case letters.
bool isPlaceholder(QByteArrayView placeholder)
{
    if (placeholder.size() < 5 || !placeholder.startsWith("[%") || !placeholder.endsWith("%]"))
        return false;
    return std::all_of(placeholder.begin() + 2, placeholder.end() - 2, isNameByte);
}

// Tells which placeholder starts at a "[" of the text: the name's first letter picks the
// candidates, and their first eight bytes are compared as one word.
class PlaceholderMatcher
{
public:
    explicit PlaceholderMatcher(const std::vector<Replacement> &replacements)
    {
        first.fill(-1);
        for (const Replacement &replacement : replacements) {
            const QByteArrayView placeholder = replacement.placeholder;
            const qsizetype size = qMin<qsizetype>(8, placeholder.size());
            Entry entry{word(placeholder.data(), size),
                        size == 8 ? ~quint64(0) : (quint64(1) << (8 * size)) - 1, &replacement, -1};
            // Kept in the given order, so that the first of two equal placeholders wins.
            qint8 *link = &first[uchar(placeholder[2])];
            while (*link >= 0)
                link = &entries[size_t(*link)].next;
            *link = qint8(entries.size());
            entries.push_back(entry);
        }
    }

    // The replacement whose placeholder starts at at, or null.
    const Replacement *match(const char *at, const char *end) const
    {
        const qsizetype left = end - at;
        if (left < 5)
            return nullptr;
        const quint64 head = left >= 8 ? word(at, 8) : word(at, left);
        for (qint8 i = first[uchar(at[2])]; i >= 0; i = entries[size_t(i)].next) {
            const Entry &entry = entries[size_t(i)];
            const QByteArrayView placeholder = entry.replacement->placeholder;
            if ((head & entry.mask) != entry.head || placeholder.size() > left)
                continue;
            qsizetype k = 8;
            while (k < placeholder.size() && placeholder[k] == at[k])
                ++k;
            if (k >= placeholder.size())
                return entry.replacement;
        }
        return nullptr;
    }

private:
    struct Entry
    {
        quint64 head;
        quint64 mask;
        const Replacement *replacement;
        qint8 next;
    };

    // Up to eight bytes as one word, the rest zero.
    static quint64 word(const char *data, qsizetype size)
    {
        quint64 value = 0;
        std::memcpy(&value, data, size_t(size));
        return value;
    }

    std::array<qint8, 256> first;
    std::vector<Entry> entries;
};

// The next "[" from at on, or null. Placeholders often stand close together, where a look
// at the next few bytes beats a call.
const char *nextOpening(const char *at, const char *end)
{
    for (const char *near = qMin(end, at + 16); at < near; ++at) {
        if (*at == '[')
            return at;
    }
    return at < end ? static_cast<const char *>(std::memchr(at, '[', size_t(end - at))) : nullptr;
}

// Copies size bytes that may overlap; short runs by hand, for the same reason.
void moveBytes(char *to, const char *from, qsizetype size)
{
    if (size > 16) {
        std::memmove(to, from, size_t(size));
        return;
    }
    for (qsizetype i = 0; i < size; ++i)
        to[i] = from[i];
}

} // namespace

QByteArray replaceInTurn(QByteArray text, const std::vector<Replacement> &replacements)
{
    // Replacing all placeholders at once gives what replacing them in turn gives unless a
    // later step could find a placeholder that an earlier one made: one inside a value, or
    // one that a value (or the removal of a placeholder) joins from the text around it.
    // Values without "[", "%" and "]" carry none, and a join needs a placeholder whose
    // left neighbour can end a name ("%", "]" or a letter) and whose right neighbour can
    // continue one ("%", "[" or a letter). Counting pass: sizes, and whether all is clear.
    bool inOnePass = true;
    for (const Replacement &replacement : replacements) {
        const QByteArrayView value = replacement.value;
        inOnePass = inOnePass && isPlaceholder(replacement.placeholder) && !value.contains('[') &&
                    !value.contains('%') && !value.contains(']');
    }
    const PlaceholderMatcher matcher(replacements);
    const char *const begin = text.constData();
    const char *const end = begin + text.size();
    qsizetype growth = 0;
    qsizetype lead = 0;
    qsizetype found = 0;
    for (const char *at = begin; inOnePass && (at = nextOpening(at, end));) {
        const Replacement *replacement = matcher.match(at, end);
        if (!replacement) {
            ++at;
            continue;
        }
        const char *const after = at + replacement->placeholder.size();
        const bool joinsLeft = at > begin && (at[-1] == '%' || at[-1] == ']' || isNameByte(at[-1]));
        const bool joinsRight =
            after < end && (*after == '%' || *after == '[' || isNameByte(*after));
        inOnePass = !(joinsLeft && joinsRight);
        growth += replacement->value.size() - replacement->placeholder.size();
        lead = qMax(lead, growth);
        ++found;
        at = after;
    }
    if (!inOnePass) {
        for (const Replacement &replacement : replacements)
            text = replaceAll(std::move(text), replacement.placeholder, replacement.value);
        return text;
    }
    if (found == 0)
        return text;

    // Rewritten in place: the unread text is first moved up by the most the output ever
    // runs ahead of the input, so that writing never overtakes reading.
    const qsizetype oldSize = text.size();
    text.resize(oldSize + lead);
    adviseHugePages(text, oldSize);
    char *const data = text.data();
    std::memmove(data + lead, data, size_t(oldSize));
    const char *const inputEnd = data + lead + oldSize;
    const char *read = data + lead;
    char *write = data;
    for (const char *at = read; (at = nextOpening(at, inputEnd));) {
        const Replacement *replacement = matcher.match(at, inputEnd);
        if (!replacement) {
            ++at;
            continue;
        }
        moveBytes(write, read, at - read);
        write += at - read;
        moveBytes(write, replacement->value.data(), replacement->value.size());
        write += replacement->value.size();
        read = at = at + replacement->placeholder.size();
    }
    std::memmove(write, read, size_t(inputEnd - read));
    write += inputEnd - read;
    text.truncate(write - data);
    return text;
}

QByteArray guardSymbol(const QFileInfo &templateFile)
{
    return templateFile.completeBaseName().toUpper().replace(u'.', u'_').toLocal8Bit();
}

QString outputPath(const QFileInfo &templateFile)
{
    const QString name = templateFile.completeBaseName();
    if (name.isEmpty() || name == templateFile.fileName())
        return QString();
    return templateFile.canonicalPath() + u'/' + name;
}

// Takes the values as given; nothing is checked until the steps run.
VersionGenerator::VersionGenerator(const QString &major, const QString &minor,
                                   const QString &repositoryPath, const QString &templatePath)
    : major(major.toLocal8Bit()), minor(minor.toLocal8Bit())
{
    repository.setFile(repositoryPath);
    templateFile.setFile(templatePath);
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
// sets it; a malformed SOURCE_DATE_EPOCH fails the run.
void VersionGenerator::computeBuild()
{
    const QByteArray epoch = qgetenv("SOURCE_DATE_EPOCH");
    QDate date;
    if (epoch.isEmpty()) {
        date = QDate::currentDate();
    } else if (const std::optional<QDate> fixed = dateFromEpoch(epoch)) {
        date = *fixed;
    } else {
        Diagnostic::critical() << "Invalid SOURCE_DATE_EPOCH:" << epoch;
        failed = true;
        return;
    }
    build = buildNumber(date);
    Diagnostic::debug(verbose) << "build:" << build;
}

// Sets localRevision and globalRevision from hg; "0" and "" when the repository path does
// not exist or hg gives no answer.
void VersionGenerator::queryRevision()
{
    // hg given an empty path would report whatever repository surrounds the current directory.
    const QString path = repository.canonicalFilePath();
    const Revision revision =
        revisionFromAnswer(path.isEmpty() ? QByteArray() : askMercurial(path));
    localRevision = revision.local;
    globalRevision = revision.global;
    Diagnostic::debug(verbose) << "local:" << localRevision;
    Diagnostic::debug(verbose) << "global:" << globalRevision;
}

// Sets text to the template's bytes; a template that is no readable regular file fails the run.
void VersionGenerator::readTemplate()
{
    const QString path = templateFile.canonicalFilePath();
    QString reason;
    if (path.isEmpty()) {
        reason = QStringLiteral("No such file or directory");
    } else if (!QFileInfo(path).isFile()) {
        reason = QStringLiteral("Not a regular file");
    } else if (std::optional<QByteArray> contents = readFile(path, &reason)) {
        text = std::move(*contents);
        return;
    }
    Diagnostic::critical() << "Cannot read template:" << templateFile.filePath()
                           << because(reason).constData();
    failed = true;
}

// Replaces the six placeholders in text, each in turn over the whole text.
void VersionGenerator::substitute()
{
    Diagnostic::debug(verbose) << Diagnostic::Break << Diagnostic::Break << Diagnostic::Break
                               << Diagnostic::Break << "before : " << Diagnostic::Break
                               << Diagnostic::Break << text;
    const QByteArray guard = guardSymbol(templateFile);
    text = replaceInTurn(std::move(text), {{"[%MAJOR%]", major},
                                           {"[%MINOR%]", minor},
                                           {"[%BUILD%]", build},
                                           {"[%LOCAL%]", localRevision},
                                           {"[%GLOBAL%]", globalRevision},
                                           {"[%GUARD%]", guard}});
    Diagnostic::debug(verbose) << Diagnostic::Break << Diagnostic::Break << Diagnostic::Break
                               << Diagnostic::Break << "after : " << Diagnostic::Break
                               << Diagnostic::Break << text;
}

// Puts text and a line feed into the output file unless it already holds them, by renaming
// a new file over it; any failure leaves the old output as it was and fails the run.
void VersionGenerator::writeOutput()
{
    if (failed)
        return;
    const QString output = outputPath(templateFile);
    if (output.isEmpty()) {
        Diagnostic::critical() << "No output name for template:" << templateFile.filePath();
        failed = true;
        return;
    }
    if (holdsText(output, text))
        return;

    // A new output gets the usual 0666 less the umask; a replaced one keeps its mode, which
    // is set only once the file is ours, so that it is never readable by more than the owner.
    const QFileDevice::Permissions userBits =
        QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser;
    const QFileDevice::Permissions oldMode = QFile::permissions(output) & ~userBits;
    const bool replacing = QFileInfo::exists(output);
    const QFileDevice::Permissions createMode =
        replacing ? QFileDevice::ReadOwner | QFileDevice::WriteOwner
                  : QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                        QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther;

    QFile temporary;
    bool created = false;
    for (int attempt = 0; attempt < 8 && !created; ++attempt) {
        temporary.setFileName(temporaryName(output));
        created = temporary.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered,
                                 createMode);
    }
    if (!created) {
        Diagnostic::critical() << "Error creating temporary file!";
        failed = true;
        return;
    }

    bool written = writeAll(temporary, text) && writeAll(temporary, "\n") &&
                   (!replacing || temporary.setPermissions(oldMode));
    QString reason = temporary.errorString();
    if (written && ::fdatasync(temporary.handle()) != 0) {
        written = false;
        reason = QString::fromLocal8Bit(std::strerror(errno));
    }
    temporary.close();
    bool renamed = false;
    if (written) {
        renamed = std::rename(QFile::encodeName(temporary.fileName()).constData(),
                              QFile::encodeName(output).constData()) == 0;
        if (!renamed)
            reason = QString::fromLocal8Bit(std::strerror(errno));
        Diagnostic::debug(verbose) << "Copy " << temporary.fileName() << " to " << output;
    }
    if (!renamed) {
        temporary.remove();
        Diagnostic::critical() << "Cannot replace output:" << output << because(reason).constData();
        failed = true;
    }
}
