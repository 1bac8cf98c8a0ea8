#include "mercurial.h"

#include "files.h"
#include "repository.h"
#include "signals.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QStringList>

#include <algorithm>
#if defined(_WIN32)
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>
#endif

namespace {

// The waits on hg are capped, so that a hung hg cannot hang the build for ever.
constexpr int hgWaitMs = 30000;

// The real path of the entry at path, in directory, when it is there as kind requires and may
// be trusted; a link is followed under the same rule as every other link. None otherwise.
std::optional<QByteArray> trustedEntry(const QByteArray &directory, const QByteArray &path,
                                       FileType kind)
{
    const FileType type = typeOf(path, false);
    if (type == FileType::None || !isTrustedEntry(directory, path))
        return std::nullopt;
    if (type != FileType::Link)
        return type == kind ? std::optional<QByteArray>(path) : std::nullopt;
    const Result<QByteArray> target = canonicalPath(path);
    if (!target || typeOf(*target, true) != kind)
        return std::nullopt;
    return *target;
}

// A path's bytes as the text that Qt takes for a file name: on Windows UTF-8, as every path is
// here (never the ANSI code page), elsewhere the local encoding, which QFile's own is.
QString pathText(const QByteArray &path)
{
#if defined(_WIN32)
    return QString::fromUtf8(path);
#else
    return QFile::decodeName(path);
#endif
}

// The reverse of pathText, and the bytes of a text from Qt in a message.
QByteArray pathBytes(const QString &text)
{
#if defined(_WIN32)
    return text.toUtf8();
#else
    return QFile::encodeName(text);
#endif
}

// The hg that PATH finds, as the system would start it; on Windows PATH is read in UTF-16,
// as quorvel-watch reads it, so that a folder named outside the ANSI code page counts.
QString findHg()
{
#if defined(_WIN32)
    return QStandardPaths::findExecutable(
        QStringLiteral("hg"),
        qEnvironmentVariable("PATH").split(QDir::listSeparator(), Qt::SkipEmptyParts));
#else
    return QStandardPaths::findExecutable(QStringLiteral("hg"));
#endif
}

// The reason an hg that did not succeed gives: the line of its errors that says why, or how
// it ended.
QByteArray hgFailure(QProcess &hg, const QByteArray &errors)
{
    const QByteArray line = failureLine(errors);
    if (line.isEmpty())
        return "hg exited with status " + QByteArray::number(hg.exitCode());
    return "hg: " + line;
}

#if defined(_WIN32)
// A job that ends every process in it when its handle closes, however the tool ends: hg and
// whatever hg started (a batch file's hg is cmd.exe's child), which ending hg alone would
// leave running. Null where the system refuses one.
struct ChildJob
{
    ChildJob() : job(::CreateJobObjectW(nullptr, nullptr))
    {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (job && !::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits,
                                              sizeof limits)) {
            ::CloseHandle(job);
            job = nullptr;
        }
    }
    ~ChildJob()
    {
        setPendingJob(nullptr);
        if (job)
            ::CloseHandle(job);
    }
    ChildJob(const ChildJob &) = delete;
    ChildJob &operator=(const ChildJob &) = delete;

    // Puts the process, started suspended, into the job and lets it run: it starts nothing
    // before it is in.
    void adopt(DWORD processId)
    {
        if (job) {
            if (const HANDLE process =
                    ::OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE, processId)) {
                if (::AssignProcessToJobObject(job, process))
                    setPendingJob(job);
                ::CloseHandle(process);
            }
        }
        // Resumed whatever became of the job: a child left suspended would hang the build.
        const HANDLE threads = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
        if (threads == INVALID_HANDLE_VALUE)
            return;
        THREADENTRY32 entry = {};
        entry.dwSize = sizeof entry;
        for (BOOL more = ::Thread32First(threads, &entry); more;
             more = ::Thread32Next(threads, &entry)) {
            if (entry.th32OwnerProcessID != processId)
                continue;
            if (const HANDLE thread =
                    ::OpenThread(THREAD_SUSPEND_RESUME, FALSE, entry.th32ThreadID)) {
                ::ResumeThread(thread);
                ::CloseHandle(thread);
            }
        }
        ::CloseHandle(threads);
    }

    // Ends every process in the job.
    void end()
    {
        if (job)
            ::TerminateJobObject(job, 1);
    }

    HANDLE job;
};

// Starts program with arguments: a batch file (.bat, .cmd) through the system's cmd.exe, each
// argument handed over in a variable of the environment that the command line names in quotes,
// since cmd.exe reads a variable's value once and none of it as its own syntax; any other
// program directly. The reason when an argument cannot reach a batch file intact (empty, or
// holding a quote or a line break, which no quoting keeps from cmd.exe).
Status startProgram(QProcess &process, const QString &program, const QStringList &arguments)
{
    const bool batch = program.endsWith(QLatin1String(".bat"), Qt::CaseInsensitive) ||
                       program.endsWith(QLatin1String(".cmd"), Qt::CaseInsensitive);
    if (!batch) {
        process.start(program, arguments, QIODevice::ReadOnly);
        return Done{};
    }
    QProcessEnvironment environment = process.processEnvironment();
    QString line;
    const QStringList values = QStringList{QDir::toNativeSeparators(program)} + arguments;
    for (qsizetype i = 0; i < values.size(); ++i) {
        const QString &value = values.at(i);
        if (value.isEmpty() || value.contains(u'"') || value.contains(u'\n') ||
            value.contains(u'\r'))
            return Failure{"cannot pass " + value.toUtf8() + " to " + program.toUtf8()};
        // In quotes for the C runtime too: the backslashes before the closing one doubled.
        qsizetype backslashes = 0;
        while (backslashes < value.size() && value.at(value.size() - 1 - backslashes) == u'\\')
            ++backslashes;
        const QString name = QStringLiteral("QUORVEL_HG_%1").arg(i);
        environment.insert(name, value + QString(backslashes, u'\\'));
        line += (i ? QLatin1String(" \"%") : QLatin1String("\"%")) + name + QLatin1String("%\"");
    }
    wchar_t system[MAX_PATH];
    const UINT size = ::GetSystemDirectoryW(system, MAX_PATH);
    if (size == 0 || size >= MAX_PATH)
        return Failure{QByteArrayLiteral("cannot find cmd.exe")};
    process.setProcessEnvironment(environment);
    process.setProgram(QString::fromWCharArray(system, size) + QLatin1String("\\cmd.exe"));
    // /d: no AutoRun commands; /v:off: "!" is no variable; /s /c: the line as it stands.
    process.setNativeArguments(QLatin1String("/d /v:off /s /c \"") + line + u'"');
    process.start(QIODevice::ReadOnly);
    return Done{};
}
#endif

// hg's answer to "parents" with template for the working copy at path: what it wrote, even
// when it then failed, unless required is set; then the reason it did not succeed. What it
// wrote on its standard error goes to errors. An hg that cannot be started, was ended by a
// signal or ran past the deadline gives no answer at all, or that reason. No hg outlives the
// call, nor on Windows anything that hg started.
Result<QByteArray> askMercurial(const QString &path, const QString &answerTemplate, bool required,
                                QByteArray *errors)
{
    const auto failed = [required](QByteArray reason) -> Result<QByteArray> {
        if (required)
            return Failure{std::move(reason)};
        return QByteArray();
    };
    QProcess hg;
    // Keeps a user's aliases and defaults for "parents" out of the answer, with no exception.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HGPLAIN"), QStringLiteral("1"));
    environment.remove(QStringLiteral("HGPLAINEXCEPT"));
    hg.setProcessEnvironment(environment);
    hg.setStandardInputFile(QProcess::nullDevice());
    const QStringList arguments = {QStringLiteral("--repository"), path, QStringLiteral("parents"),
                                   QStringLiteral("--template"), answerTemplate};
#if defined(_WIN32)
    // Suspended until it is in the job.
    ChildJob job;
    hg.setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments *start) { start->flags |= CREATE_SUSPENDED; });
    // Found here rather than by the system, which would look in the current directory first.
    const QString program = findHg();
    if (program.isEmpty())
        return failed(QByteArrayLiteral("hg not found"));
    if (const Status started = startProgram(hg, program, arguments); !started)
        return failed(started.reason());
#else
    hg.start(QStringLiteral("hg"), arguments, QIODevice::ReadOnly);
#endif
    // One deadline across the waits, so that 30 seconds are 30 seconds however hg spends them.
    const QDeadlineTimer deadline(hgWaitMs);
#if defined(_WIN32)
    // Wine now and then answers a start with an internal error, and starts it at the next try.
    for (int attempt = 1; attempt < 3 && !hg.waitForStarted(int(deadline.remainingTime())) &&
                          hg.error() == QProcess::FailedToStart;
         ++attempt)
        startProgram(hg, program, arguments);
#endif
    if (!hg.waitForStarted(int(deadline.remainingTime()))) {
        if (findHg().isEmpty())
            return failed(QByteArrayLiteral("hg not found"));
        return failed("cannot start hg: " + pathBytes(hg.errorString()));
    }
#if defined(_WIN32)
    job.adopt(DWORD(hg.processId()));
#endif
    // A signal that ends the tool ends this hg too, until it has been reaped.
    struct Watched
    {
        explicit Watched(qint64 child) { setPendingChild(child); }
        ~Watched() { setPendingChild(0); }
    } watched(hg.processId());
    if (hg.waitForReadyRead(int(deadline.remainingTime())) || hg.state() == QProcess::Running)
        hg.waitForFinished(int(deadline.remainingTime()));
    if (hg.state() != QProcess::NotRunning) {
        // Killed and reaped here rather than by QProcess's destructor, which would warn.
#if defined(_WIN32)
        job.end();
#endif
        hg.kill();
        hg.waitForFinished(hgWaitMs);
        return failed(QByteArrayLiteral("hg did not finish within 30 seconds"));
    }
    if (hg.exitStatus() != QProcess::NormalExit)
        return failed("hg was ended by signal " + QByteArray::number(hg.exitCode()));
    *errors = hg.readAllStandardError();
    if (hg.exitCode() != 0 && required)
        return Failure{hgFailure(hg, *errors)};
    return hg.readAllStandardOutput();
}

} // namespace

RevisionSource findRevisionSource(const QByteArray &path)
{
    RevisionSource source;
    source.start = path;
    const FileType type = typeOf(path, true);
    QByteArray candidate =
        type != FileType::None && type != FileType::Directory ? directoryOf(path) : path;
    for (;;) {
        source.searched << candidate;
        // A root's own separator is the one before the name.
        const QByteArray base = isRoot(candidate) ? candidate.chopped(1) : candidate;
        if (trustedEntry(candidate, base + "/.hg", FileType::Directory)) {
            source.kind = RevisionSource::WorkingCopy;
            source.path = candidate;
            return source;
        }
        const QByteArray archival = base + "/.hg_archival.txt";
        if (const std::optional<QByteArray> file =
                trustedEntry(candidate, archival, FileType::Regular)) {
            // A file that cannot be read, or names no node, is as no file.
            if (const Result<QByteArray> contents = readFile(*file)) {
                if (std::optional<RevisionState> archived = stateFromArchival(*contents)) {
                    source.kind = RevisionSource::Archive;
                    source.path = archival;
                    source.archived = std::move(*archived);
                    return source;
                }
            }
        }
        if (isRoot(candidate))
            return source;
        candidate = directoryOf(candidate);
    }
}

QByteArray failureLine(const QByteArray &errors)
{
    // Warnings come first (an extension that failed to load, a file not trusted); the abort
    // that ends the run says why.
    const QByteArrayList lines = errors.split('\n');
    for (const QByteArray &line : lines) {
        if (line.startsWith("abort: "))
            return line.trimmed();
    }
    for (const QByteArray &line : lines) {
        if (!line.trimmed().isEmpty())
            return line.trimmed();
    }
    return QByteArray();
}

bool isRevision(const Revision &revision)
{
    const auto all = [](const QByteArray &text, auto allowed) {
        return !text.isEmpty() && std::all_of(text.begin(), text.end(), allowed);
    };
    return all(revision.local, [](char c) { return c >= '0' && c <= '9'; }) &&
           revision.global.size() <= 40 && all(revision.global, [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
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

RevisionState stateFromAnswer(const QByteArray &answer)
{
    RevisionState state;
    state.release = Release();
    if (answer.isEmpty()) {
        state.revision = {QByteArrayLiteral("0"), QByteArrayLiteral("")};
        return state;
    }
    const qsizetype nul = answer.indexOf('\0');
    const QList<QByteArray> lines = (nul < 0 ? answer : answer.left(nul)).split('\n');
    const auto field = [&lines](qsizetype at) {
        return at < lines.size() ? lines.at(at) : QByteArrayLiteral("");
    };
    state.revision = {field(0), field(1)};
    state.release->tag = field(2);
    if (lines.size() > 3)
        state.release->distance = lines.at(3);
    state.release->branch = field(4);
    return state;
}

std::optional<RevisionState> stateFromArchival(const QByteArray &contents)
{
    QByteArray node;
    QByteArrayList tags;
    QByteArrayList latestTags;
    QByteArray distance;
    Release release;
    for (QByteArray line : contents.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.startsWith("node: ") && node.isNull())
            node = line.mid(6);
        else if (line.startsWith("tag: "))
            tags << line.mid(5);
        else if (line.startsWith("latesttag: "))
            latestTags << line.mid(11);
        else if (line.startsWith("latesttagdistance: "))
            distance = line.mid(19);
        else if (line.startsWith("branch: "))
            release.branch = line.mid(8);
    }
    const bool modified = node.endsWith('+');
    if (node.size() != 40 + (modified ? 1 : 0))
        return std::nullopt;
    for (qsizetype i = 0; i < 40; ++i) {
        const char c = node.at(i);
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return std::nullopt;
    }
    if (!tags.isEmpty()) {
        release.tag = tags.join(':');
    } else if (!latestTags.isEmpty()) {
        release.tag = latestTags.join(':');
        if (!distance.isEmpty())
            release.distance = distance;
    }
    RevisionState state;
    state.revision = {QByteArrayLiteral("0"), node.left(12) + (modified ? "+" : "")};
    state.release = std::move(release);
    return state;
}

Result<RevisionState> revisionAt(const QByteArray &path, bool required, bool withRelease,
                                 RevisionSource *source)
{
    RevisionState none;
    none.revision = {QByteArrayLiteral("0"), QByteArrayLiteral("")};
    none.release = Release();
    source->start = path;
    const Result<QByteArray> canonical = canonicalPath(path);
    if (!canonical && required)
        return Failure{canonical.reason()};
    if (!canonical)
        return none;
    *source = findRevisionSource(*canonical);
    if (source->kind == RevisionSource::Archive)
        return source->archived;
    // hg would look for a working copy on its own, and find one that the search refused.
    if (source->kind == RevisionSource::None)
        return none;
    if (!withRelease) {
        const QByteArray always = qgetenv("QUORVEL_ASK_HG");
        const Result<ParentRead> read = !always.isEmpty() && always != "0"
                                            ? Failure{QByteArrayLiteral("QUORVEL_ASK_HG is set")}
                                            : readFirstParent(source->path);
        if (read) {
            source->readFromFiles = true;
            RevisionState state;
            state.revision = read->revision;
            // As when a required hg answers nothing.
            state.noCommit = required && read->none;
            return state;
        }
        source->whyAskHg = read.reason();
    }
    const QString decoded = pathText(source->path);
    if (pathBytes(decoded) != source->path)
        return Failure{QByteArrayLiteral("file name not valid in the local encoding")};
    // With an uncommitted merge hg writes the template once for each parent. In the plain
    // query the closing ";" keeps the first parent's id apart from the second's number; in
    // the full one, line ends keep the fields apart, since no tag or branch name holds one.
    const QString answerTemplate =
        withRelease ? QStringLiteral("{rev}\\n{node|short}\\n{latesttag}\\n{latesttagdistance}\\n"
                                     "{branch}\\n")
                    : QStringLiteral("{rev};{node|short};");
    const Result<QByteArray> answer =
        askMercurial(decoded, answerTemplate, required, &source->hgErrors);
    if (!answer)
        return Failure{answer.reason()};
    RevisionState state;
    if (withRelease)
        state = stateFromAnswer(*answer);
    else
        state.revision = revisionFromAnswer(*answer);
    // A broken wrapper or an hg that printed its help instead of the answer, stamped, would
    // look like any other stamp.
    if (!answer->isEmpty() && !isRevision(state.revision)) {
        if (required)
            return Failure{QByteArrayLiteral("hg answered no revision number and changeset id")};
        return none;
    }
    // Only a required hg has succeeded when it answers nothing.
    state.noCommit = required && answer->isEmpty();
    return state;
}
