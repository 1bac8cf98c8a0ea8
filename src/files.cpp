#include "files.h"

#include "descriptor.h"
#include "diagnostics.h"

#include <QString>

#include <cerrno>
#include <climits>
#include <cstring>
#include <new>
#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Asks for huge pages under the bytes of a large buffer: a large template then costs a few
// hundred page faults instead of tens of thousands. A hint, never a failure.
void adviseHugePages(QByteArray &buffer)
{
#ifdef MADV_HUGEPAGE
    constexpr quintptr page = 2 << 20;
    const quintptr start = (quintptr(buffer.data()) + page - 1) & ~(page - 1);
    const quintptr stop = quintptr(buffer.data() + buffer.size()) & ~(page - 1);
    if (stop > start)
        ::madvise(reinterpret_cast<void *>(start), stop - start, MADV_HUGEPAGE);
#else
    Q_UNUSED(buffer);
#endif
}

#if defined(_WIN32)
// A path that Windows gave, in UTF-8, with "/" between components and no "\\\\?\\" prefix.
QByteArray pathFromWindows(const wchar_t *text, DWORD size)
{
    QString path = QString::fromWCharArray(text, qsizetype(size));
    if (path.startsWith(u"\\\\?\\UNC\\"))
        path.replace(0, 8, QStringLiteral("\\\\"));
    else if (path.startsWith(u"\\\\?\\"))
        path.remove(0, 4);
    return path.replace(u'\\', u'/').toUtf8();
}
#else
// The target of the link at path; the system's reason when it cannot be read.
Result<QByteArray> linkTarget(const QByteArray &path)
{
    QByteArray target(PATH_MAX, Qt::Uninitialized);
    const ssize_t length = ::readlink(path.constData(), target.data(), size_t(target.size()));
    if (length < 0)
        return Failure{systemReason(errno)};
    if (length >= target.size())
        return Failure{systemReason(ENAMETOOLONG)};
    target.truncate(length);
    return target;
}
#endif

// Reads from file into bytes until size bytes are in or the file ends, an interrupted read
// tried again; how many came, or -1 with errno set.
long long readUpTo(int file, char *bytes, qsizetype size)
{
    qsizetype length = 0;
    while (length < size) {
        const long long got = readSome(file, bytes + length, size_t(size - length));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        length += got;
    }
    return length;
}

} // namespace

QByteArray fileNameOf(const QByteArray &path)
{
    return QByteArray(fileNameStart(path.constData()));
}

bool isRoot(const QByteArray &path)
{
    return path.size() > 0 && qsizetype(rootLength(path.constData())) == path.size();
}

QByteArray directoryOf(const QByteArray &path)
{
    if (!lastSeparator(path.constData()))
        return QByteArrayLiteral(".");
    return path.left(qsizetype(directoryLength(path.constData())));
}

FileType typeOf(const QByteArray &path, bool follow)
{
    FileState state;
    return stateOf(path.constData(), state, follow) ? state.type : FileType::None;
}

#if defined(_WIN32)

bool isTrustedEntry(const QByteArray &, const QByteArray &)
{
    return true;
}

Result<QByteArray> absolutePath(const QByteArray &path)
{
    const WidePath wide(path.constData());
    if (!wide.ok)
        return Failure{systemReason(ENOENT)};
    // Windows itself takes "." and ".." away by name, before any link is followed.
    static wchar_t full[32768];
    const DWORD size =
        ::GetFullPathNameW(wide.text, DWORD(sizeof full / sizeof *full), full, nullptr);
    if (size == 0 || size >= sizeof full / sizeof *full)
        return Failure{systemReason(size ? ENAMETOOLONG : errnoFromWindows(::GetLastError()))};
    return pathFromWindows(full, size);
}

Result<QByteArray> canonicalPath(const QByteArray &path)
{
    if (path.isEmpty())
        return Failure{systemReason(ENOENT)};
    const WidePath wide(path.constData());
    if (!wide.ok)
        return Failure{systemReason(ENOENT)};
    const HANDLE handle = ::CreateFileW(
        wide.text, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return Failure{systemReason(errnoFromWindows(::GetLastError()))};
    static wchar_t final[32768];
    const DWORD size = ::GetFinalPathNameByHandleW(
        handle, final, DWORD(sizeof final / sizeof *final), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    ::CloseHandle(handle);
    // Where the system cannot say (Wine, past MAX_PATH), the path made absolute names the file
    // that was opened just as well, only not through the links on the way.
    if (size == 0 || size >= sizeof final / sizeof *final)
        return absolutePath(path);
    return pathFromWindows(final, size);
}

#else

bool isTrustedEntry(const QByteArray &directory, const QByteArray &path)
{
    FileState place;
    FileState entry;
    if (!stateOf(directory.constData(), place) || !stateOf(path.constData(), entry, false))
        return true;
    const bool shared = isSharedSticky(place.mode);
    return !shared || entry.user == unsigned(::geteuid()) || entry.user == place.user;
}

Result<QByteArray> absolutePath(const QByteArray &path)
{
    if (path.startsWith('/'))
        return path;
    char here[PATH_MAX];
    if (!::getcwd(here, sizeof here))
        return Failure{systemReason(errno)};
    const QByteArray directory(here);
    return directory == "/" ? '/' + path : directory + '/' + path;
}

namespace {

// canonicalPath at a depth of links followed for root's check of who owns what they lead to.
Result<QByteArray> canonicalPathAt(const QByteArray &path, int depth)
{
    if (path.isEmpty())
        return Failure{systemReason(ENOENT)};
    if (depth > 40)
        return Failure{systemReason(ELOOP)};
    const Result<QByteArray> absolute = absolutePath(path);
    if (!absolute)
        return absolute;
    QByteArray done;
    // What is left to resolve, component by component; a link's target goes in front of it.
    QByteArray rest = *absolute;
    int links = 0;
    while (!rest.isEmpty()) {
        const qsizetype slash = rest.indexOf('/');
        const QByteArray component = slash < 0 ? rest : rest.left(slash);
        rest = slash < 0 ? QByteArray() : rest.mid(slash + 1);
        if (component.isEmpty() || component == ".")
            continue;
        if (component == "..") {
            done.truncate(qMax<qsizetype>(0, done.lastIndexOf('/')));
            continue;
        }
        const QByteArray candidate = done + '/' + component;
        FileState info;
        if (!stateOf(candidate.constData(), info, false))
            return Failure{systemReason(errno)};
        if (info.type == FileType::Link) {
            if (++links > 40)
                return Failure{systemReason(ELOOP)};
            if (!isTrustedEntry(done.isEmpty() ? QByteArrayLiteral("/") : done, candidate))
                return Failure{systemReason(EACCES)};
            const Result<QByteArray> target = linkTarget(candidate);
            if (!target)
                return target;
            // Root follows another user's link only to what that user owns: the owner of a tree
            // root builds could otherwise have root read or write any file through one.
            if (info.user != 0 && ::geteuid() == 0) {
                const Result<QByteArray> reached = canonicalPathAt(
                    target->startsWith('/') ? *target : done + '/' + *target, depth + 1);
                FileState end;
                if (reached && stateOf(reached->constData(), end) && end.user != info.user)
                    return Failure{systemReason(EACCES)};
            }
            if (target->startsWith('/'))
                done.clear();
            rest = rest.isEmpty() ? *target : *target + '/' + rest;
            continue;
        }
        if (!rest.isEmpty() && info.type != FileType::Directory)
            return Failure{systemReason(ENOTDIR)};
        done = candidate;
    }
    return done.isEmpty() ? QByteArrayLiteral("/") : done;
}

} // namespace

Result<QByteArray> canonicalPath(const QByteArray &path)
{
    return canonicalPathAt(path, 0);
}

#endif

Result<QByteArray> placeOf(const QByteArray &path)
{
#if defined(_WIN32)
    return path;
#else
    const QByteArray directory = directoryOf(path);
    // A directory that is not there is left for the creation to report.
    if (typeOf(directory, true) == FileType::None)
        return path;
    const Result<QByteArray> resolved = canonicalPath(directory);
    if (!resolved)
        return resolved;
    return (*resolved == "/" ? QByteArray() : *resolved) + '/' + fileNameOf(path);
#endif
}

namespace {

// Opens the regular file at path for reading into file, its state into info; the reason when
// it cannot be opened or is no regular file. Not blocking, so that a FIFO in a file's place
// cannot hang the build.
QByteArray openRegular(const QByteArray &path, Descriptor &file, FileState &info)
{
    file.reset(openForReading(path.constData()));
    if (file.number < 0 || !stateOfOpen(file.number, info))
        return systemReason(errno);
    return info.type == FileType::Regular ? QByteArray() : QByteArray(notRegularFile);
}

} // namespace

Result<QByteArray> readFile(const QByteArray &path)
{
    Descriptor file;
    FileState info;
    if (const QByteArray refused = openRegular(path, file, info); !refused.isEmpty())
        return Failure{refused};
    try {
        // One byte more than the reported size, so that the end is usually seen at once;
        // the size is only a hint, since some file systems report 0 for files that hold data.
        QByteArray contents(qsizetype(info.size) + 1, Qt::Uninitialized);
        adviseHugePages(contents);
        qsizetype length = 0;
        for (;;) {
            if (length == contents.size())
                contents.resize(2 * length + 65536);
            const qsizetype room = contents.size() - length;
            const long long got = readUpTo(file.number, contents.data() + length, room);
            if (got < 0)
                return Failure{systemReason(errno)};
            length += qsizetype(got);
            if (got < room)
                break;
        }
        contents.truncate(length);
        return contents;
    } catch (const std::bad_alloc &) {
        return Failure{outOfMemory};
    }
}

Result<FilePart> readPart(const QByteArray &path, long long offset, qsizetype size)
{
    Descriptor file;
    FileState info;
    if (const QByteArray refused = openRegular(path, file, info); !refused.isEmpty())
        return Failure{refused};
    FilePart part;
    part.size = (long long)(info.size);
    if (offset > 0 && !seekTo(file.number, offset))
        return Failure{systemReason(errno)};
    part.bytes.resize(size);
    const long long got = readUpTo(file.number, part.bytes.data(), size);
    if (got < 0)
        return Failure{systemReason(errno)};
    part.bytes.truncate(qsizetype(got));
    return part;
}

bool holdsText(const QByteArray &path, QByteArrayView text)
{
    const Descriptor file(openForReading(path.constData()));
    FileState info;
    if (file.number < 0 || !stateOfOpen(file.number, info) || info.type != FileType::Regular ||
        info.size != quint64(text.size()) + 1)
        return false;
    // Compared piece by piece, so that a large output is never held twice in memory.
    char chunk[65536];
    qsizetype offset = 0;
    while (offset < text.size()) {
        const long long length = readSome(
            file.number, chunk, size_t(qMin<qsizetype>(sizeof chunk, text.size() - offset)));
        if (length < 0 && errno == EINTR)
            continue;
        if (length <= 0 || std::memcmp(chunk, text.data() + offset, size_t(length)) != 0)
            return false;
        offset += length;
    }
    return readSome(file.number, chunk, 2) == 1 && chunk[0] == '\n';
}

unsigned newFileMode()
{
#if defined(_WIN32)
    return 0666;
#else
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~unsigned(mask);
#endif
}

Result<Destination> destinationOf(const QByteArray &output)
{
    Destination destination;
    const Result<QByteArray> place = placeOf(output);
    if (!place)
        return Failure{place.reason()};
    destination.path = *place;
    FileState link;
    if (!stateOf(output.constData(), link, false)) {
        if (errno == ENOENT)
            return destination;
        return Failure{systemReason(errno)};
    }
    if (link.type == FileType::Link) {
        // Resolved under the same rule as the template, so that a planted link is refused.
        const Result<QByteArray> target = canonicalPath(output);
        if (!target)
            return Failure{target.reason()};
        destination.path = *target;
    }
    FileState info;
    if (!stateOf(destination.path.constData(), info))
        return Failure{systemReason(errno)};
    if (info.type != FileType::Regular)
        return Failure{notRegularFile};
    destination.exists = true;
    destination.mode = info.mode & 0777;
    destination.device = info.device;
    destination.inode = info.inode;
    return destination;
}

bool isSameFile(const QByteArray &path, const Destination &destination)
{
    FileState info;
    return destination.exists && stateOf(path.constData(), info) &&
           info.device == destination.device && info.inode == destination.inode;
}
