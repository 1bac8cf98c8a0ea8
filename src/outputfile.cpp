#include "outputfile.h"

#include "diagnostics.h"

#include <QRandomGenerator>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <new>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A descriptor closed when the scope ends.
struct Descriptor
{
    explicit Descriptor(int number) : number(number) {}
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    ~Descriptor()
    {
        if (number >= 0)
            ::close(number);
    }
    int number;
};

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

// The named temporary file that a terminating signal must take away with it, if any. The
// handler may only look at plain memory, hence a fixed buffer and a flag.
char pendingName[PATH_MAX + 1];
volatile sig_atomic_t hasPendingName = 0;

// Removes the named temporary file, if any, and ends the tool by the signal that came.
extern "C" void removePendingAndDie(int signal)
{
    if (hasPendingName)
        ::unlink(pendingName);
    // Ends the tool by the same signal once the handler returns, as its caller expects.
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

// Lets a terminating signal remove the temporary file, and turns a file-size limit into an
// ordinary write error. A signal that the caller ignores stays ignored.
void watchSignals()
{
    static bool watching = false;
    if (watching)
        return;
    watching = true;
    std::signal(SIGXFSZ, SIG_IGN);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction old;
        if (::sigaction(signal, nullptr, &old) != 0 || old.sa_handler == SIG_IGN)
            continue;
        struct sigaction action = {};
        action.sa_handler = removePendingAndDie;
        sigemptyset(&action.sa_mask);
        ::sigaction(signal, &action, nullptr);
    }
}

// Names the file a signal must remove; a name too long for the buffer is not watched.
void setPendingName(const QByteArray &name)
{
    hasPendingName = 0;
    if (name.size() > PATH_MAX)
        return;
    std::memcpy(pendingName, name.constData(), size_t(name.size()) + 1);
    hasPendingName = 1;
}

// Leaves nothing for a signal to remove.
void clearPendingName()
{
    hasPendingName = 0;
}

} // namespace

QByteArray fileNameOf(const QByteArray &path)
{
    return path.mid(path.lastIndexOf('/') + 1);
}

std::optional<QByteArray> canonicalPath(const QByteArray &path, QByteArray *reason)
{
    if (path.isEmpty()) {
        *reason = systemReason(ENOENT);
        return std::nullopt;
    }
    char *resolved = ::realpath(path.constData(), nullptr);
    if (!resolved) {
        *reason = systemReason(errno);
        return std::nullopt;
    }
    QByteArray result(resolved);
    std::free(resolved);
    return result;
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

std::optional<Destination> destinationOf(const QByteArray &output, QByteArray *reason)
{
    Destination destination;
    destination.path = output;
    struct stat info;
    if (::stat(output.constData(), &info) != 0) {
        const int error = errno;
        // Nothing there is a new output; a link that leads nowhere is not.
        if (error == ENOENT && ::lstat(output.constData(), &info) != 0)
            return destination;
        *reason = systemReason(error);
        return std::nullopt;
    }
    if (!S_ISREG(info.st_mode)) {
        *reason = QByteArrayLiteral("Not a regular file");
        return std::nullopt;
    }
    destination.exists = true;
    destination.mode = info.st_mode & 07777;
    destination.device = info.st_dev;
    destination.inode = info.st_ino;
    struct stat link;
    if (::lstat(output.constData(), &link) == 0 && S_ISLNK(link.st_mode)) {
        const std::optional<QByteArray> target = canonicalPath(output, reason);
        if (!target)
            return std::nullopt;
        destination.path = *target;
    }
    return destination;
}

mode_t newFileMode()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

bool isSameFile(const QByteArray &path, const Destination &destination)
{
    struct stat info;
    return destination.exists && ::stat(path.constData(), &info) == 0 &&
           info.st_dev == destination.device && info.st_ino == destination.inode;
}

// Prepares new content for path, to be given mode; nothing is made until open().
AtomicFile::AtomicFile(QByteArray path, mode_t mode) : path(std::move(path)), mode(mode)
{
}

// Removes a temporary file that was never renamed over the path.
AtomicFile::~AtomicFile()
{
    if (descriptor >= 0)
        ::close(descriptor);
    if (!committed && !name.isEmpty()) {
        ::unlink(name.constData());
        clearPendingName();
    }
}

// The directory the file is made in.
QByteArray AtomicFile::directory() const
{
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return QByteArrayLiteral(".");
    return slash == 0 ? QByteArrayLiteral("/") : path.left(slash);
}

// Creates the new, empty file in the path's directory; false, with the reason, when it cannot.
bool AtomicFile::open()
{
    watchSignals();
    // Linking an unnamed file in needs /proc (or a privilege that an ordinary user lacks).
    if (::access("/proc/self/fd", X_OK) == 0) {
        descriptor = ::open(directory().constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (descriptor >= 0) {
            unnamed = true;
            return true;
        }
        // Only a file system without unnamed files falls back to a named one.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            return fail(errno);
    }
    return takeName([this](const QByteArray &candidate) {
        descriptor = ::open(candidate.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        return descriptor >= 0;
    });
}

// Appends data; false, with the reason, when the system takes less than all of it.
bool AtomicFile::write(QByteArrayView data)
{
    while (!data.isEmpty()) {
        const ssize_t written = ::write(descriptor, data.data(), size_t(data.size()));
        if (written < 0 && errno == EINTR)
            continue;
        // A write cut short returns a count without an error; the next one tells why.
        if (written < 0)
            return fail(errno);
        data = data.sliced(written);
    }
    return true;
}

bool AtomicFile::seal()
{
    // fdatasync rather than fsync: the rename needs the data and what reads it back, not the
    // file's times.
    if (::fchmod(descriptor, mode) != 0 || ::fdatasync(descriptor) != 0)
        return fail(errno);
    if (unnamed && !linkName())
        return false;
    const int closing = descriptor;
    descriptor = -1;
    return ::close(closing) == 0 || fail(errno);
}

// Gives the unnamed file a temporary name beside the path; false, with the reason, on failure.
bool AtomicFile::linkName()
{
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(descriptor);
    return takeName([&self](const QByteArray &candidate) {
        return ::linkat(AT_FDCWD, self.constData(), AT_FDCWD, candidate.constData(),
                        AT_SYMLINK_FOLLOW) == 0;
    });
}

// Makes a file under a fresh name beside the path with make, which sets errno when it gives
// false; a name that is taken is tried again with another.
bool AtomicFile::takeName(const std::function<bool(const QByteArray &)> &make)
{
    for (int attempt = 0; attempt < 8; ++attempt) {
        // Within NAME_MAX for any output name: at most 233 bytes of it, 9 of ".quorvel-" and
        // 13 of a 64-bit number in base 36.
        name = directory() + '/' + fileNameOf(path).left(233) + ".quorvel-" +
               QByteArray::number(QRandomGenerator::global()->generate64(), 36);
        // Named for the signal handler before the file exists, so that it is never missed.
        setPendingName(name);
        if (make(name))
            return true;
        const int error = errno;
        clearPendingName();
        name.clear();
        if (error != EEXIST)
            return fail(error);
    }
    return fail(EEXIST);
}

bool AtomicFile::commit()
{
    // rename(2) replaces the old file in one step; QFile::rename refuses to replace one.
    if (std::rename(name.constData(), path.constData()) != 0)
        return fail(errno);
    committed = true;
    clearPendingName();
    return true;
}

// Keeps the system's reason for errno's value number; always false.
bool AtomicFile::fail(int number)
{
    error = systemReason(number);
    return false;
}
