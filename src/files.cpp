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

Result<QByteArray> canonicalPath(const QByteArray &path)
{
    if (path.isEmpty())
        return Failure{systemReason(ENOENT)};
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
        struct stat info;
        if (::lstat(candidate.constData(), &info) != 0)
            return Failure{systemReason(errno)};
        if (S_ISLNK(info.st_mode)) {
            if (++links > 40)
                return Failure{systemReason(ELOOP)};
            if (!isTrustedEntry(done.isEmpty() ? QByteArrayLiteral("/") : done, candidate))
                return Failure{systemReason(EACCES)};
            const Result<QByteArray> target = linkTarget(candidate);
            if (!target)
                return target;
            if (target->startsWith('/'))
                done.clear();
            rest = rest.isEmpty() ? *target : *target + '/' + rest;
            continue;
        }
        if (!rest.isEmpty() && !S_ISDIR(info.st_mode))
            return Failure{systemReason(ENOTDIR)};
        done = candidate;
    }
    return done.isEmpty() ? QByteArrayLiteral("/") : done;
}

Result<QByteArray> readFile(const QByteArray &path)
{
    // Not blocking, so that a FIFO in the template's place cannot hang the build.
    const Descriptor file(::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat info;
    if (file.number < 0 || ::fstat(file.number, &info) != 0)
        return Failure{systemReason(errno)};
    if (!S_ISREG(info.st_mode))
        return Failure{notRegularFile};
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
            if (got < 0)
                return Failure{systemReason(errno)};
            if (got == 0)
                break;
            length += got;
        }
        contents.truncate(length);
        return contents;
    } catch (const std::bad_alloc &) {
        return Failure{outOfMemory};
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

Result<Destination> destinationOf(const QByteArray &output)
{
    Destination destination;
    destination.path = output;
    struct stat link;
    if (::lstat(output.constData(), &link) != 0) {
        if (errno == ENOENT)
            return destination;
        return Failure{systemReason(errno)};
    }
    if (S_ISLNK(link.st_mode)) {
        // Resolved under the same rule as the template, so that a planted link is refused.
        const Result<QByteArray> target = canonicalPath(output);
        if (!target)
            return Failure{target.reason()};
        destination.path = *target;
    }
    struct stat info;
    if (::stat(destination.path.constData(), &info) != 0)
        return Failure{systemReason(errno)};
    if (!S_ISREG(info.st_mode))
        return Failure{notRegularFile};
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
