#include "files.h"

#include "descriptor.h"
#include "diagnostics.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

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

// The target of the link at path; none, with errno set, when it cannot be read.
std::optional<QByteArray> linkTarget(const QByteArray &path)
{
    QByteArray target(PATH_MAX, Qt::Uninitialized);
    const ssize_t length = ::readlink(path.constData(), target.data(), size_t(target.size()));
    if (length < 0)
        return std::nullopt;
    if (length >= target.size()) {
        errno = ENAMETOOLONG;
        return std::nullopt;
    }
    target.truncate(length);
    return target;
}

} // namespace

QByteArray fileNameOf(const QByteArray &path)
{
    return path.mid(path.lastIndexOf('/') + 1);
}

bool isTrustedEntry(const QByteArray &directory, const QByteArray &path)
{
    struct stat place;
    struct stat entry;
    if (::stat(directory.constData(), &place) != 0 || ::lstat(path.constData(), &entry) != 0)
        return true;
    const bool shared = (place.st_mode & S_ISVTX) && (place.st_mode & S_IWOTH);
    return !shared || entry.st_uid == ::geteuid() || entry.st_uid == place.st_uid;
}

std::optional<QByteArray> absolutePath(const QByteArray &path, QByteArray *reason)
{
    if (path.startsWith('/'))
        return path;
    char here[PATH_MAX];
    if (!::getcwd(here, sizeof here)) {
        *reason = systemReason(errno);
        return std::nullopt;
    }
    const QByteArray directory(here);
    return directory == "/" ? '/' + path : directory + '/' + path;
}

std::optional<QByteArray> canonicalPath(const QByteArray &path, QByteArray *reason)
{
    if (path.isEmpty()) {
        *reason = systemReason(ENOENT);
        return std::nullopt;
    }
    const std::optional<QByteArray> absolute = absolutePath(path, reason);
    if (!absolute)
        return std::nullopt;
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
        struct stat info;
        if (::lstat(candidate.constData(), &info) != 0) {
            *reason = systemReason(errno);
            return std::nullopt;
        }
        if (S_ISLNK(info.st_mode)) {
            if (++links > 40) {
                *reason = systemReason(ELOOP);
                return std::nullopt;
            }
            if (!isTrustedEntry(done.isEmpty() ? QByteArrayLiteral("/") : done, candidate)) {
                *reason = systemReason(EACCES);
                return std::nullopt;
            }
            const std::optional<QByteArray> target = linkTarget(candidate);
            if (!target) {
                *reason = systemReason(errno);
                return std::nullopt;
            }
            if (target->startsWith('/'))
                done.clear();
            rest = rest.isEmpty() ? *target : *target + '/' + rest;
            continue;
        }
        if (!rest.isEmpty() && !S_ISDIR(info.st_mode)) {
            *reason = systemReason(ENOTDIR);
            return std::nullopt;
        }
        done = candidate;
    }
    return done.isEmpty() ? QByteArrayLiteral("/") : done;
}

std::optional<QByteArray> readFile(const QByteArray &path, QByteArray *reason)
{
    // Not blocking, so that a FIFO in the template's place cannot hang the build.
    const Descriptor file(::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat info;
    if (file.number < 0 || ::fstat(file.number, &info) != 0) {
        *reason = systemReason(errno);
        return std::nullopt;
    }
    if (!S_ISREG(info.st_mode)) {
        *reason = QByteArrayLiteral("Not a regular file");
        return std::nullopt;
    }
    try {
        // One byte more than the reported size, so that the end is usually seen at once;
        // the size is only a hint, since some file systems report 0 for files that hold data.
        QByteArray contents(qsizetype(info.st_size) + 1, Qt::Uninitialized);
        adviseHugePages(contents);
        qsizetype length = 0;
        for (;;) {
            if (length == contents.size())
                contents.resize(2 * length + 65536);
            const ssize_t got =
                ::read(file.number, contents.data() + length, size_t(contents.size() - length));
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0) {
                *reason = systemReason(errno);
                return std::nullopt;
            }
            if (got == 0)
                break;
            length += got;
        }
        contents.truncate(length);
        return contents;
    } catch (const std::bad_alloc &) {
        *reason = QByteArrayLiteral("Out of memory");
        return std::nullopt;
    }
}

bool holdsText(const QByteArray &path, QByteArrayView text)
{
    const Descriptor file(::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat info;
    if (file.number < 0 || ::fstat(file.number, &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_size != text.size() + 1)
        return false;
    // Compared piece by piece, so that a large output is never held twice in memory.
    char chunk[65536];
    qsizetype offset = 0;
    while (offset < text.size()) {
        const ssize_t length =
            ::read(file.number, chunk, size_t(qMin<qsizetype>(sizeof chunk, text.size() - offset)));
        if (length < 0 && errno == EINTR)
            continue;
        if (length <= 0 || std::memcmp(chunk, text.data() + offset, size_t(length)) != 0)
            return false;
        offset += length;
    }
    return ::read(file.number, chunk, 2) == 1 && chunk[0] == '\n';
}

mode_t newFileMode()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

std::optional<Destination> destinationOf(const QByteArray &output, QByteArray *reason)
{
    Destination destination;
    destination.path = output;
    struct stat link;
    if (::lstat(output.constData(), &link) != 0) {
        if (errno == ENOENT)
            return destination;
        *reason = systemReason(errno);
        return std::nullopt;
    }
    if (S_ISLNK(link.st_mode)) {
        // Resolved under the same rule as the template, so that a planted link is refused.
        const std::optional<QByteArray> target = canonicalPath(output, reason);
        if (!target)
            return std::nullopt;
        destination.path = *target;
    }
    struct stat info;
    if (::stat(destination.path.constData(), &info) != 0) {
        *reason = systemReason(errno);
        return std::nullopt;
    }
    if (!S_ISREG(info.st_mode)) {
        *reason = QByteArrayLiteral("Not a regular file");
        return std::nullopt;
    }
    destination.exists = true;
    destination.mode = info.st_mode & 0777;
    destination.device = info.st_dev;
    destination.inode = info.st_ino;
    return destination;
}

bool isSameFile(const QByteArray &path, const Destination &destination)
{
    struct stat info;
    return destination.exists && ::stat(path.constData(), &info) == 0 &&
           info.st_dev == destination.device && info.st_ino == destination.inode;
}
