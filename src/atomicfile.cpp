#include "atomicfile.h"

#include "diagnostics.h"
#include "files.h"

#include <QRandomGenerator>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The one named temporary file that a terminating signal must take away with it, if any: the
// tool makes one output at a time. The handler may only look at plain memory, hence a fixed
// buffer and a flag.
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

void setUpSignals()
{
    std::signal(SIGPIPE, SIG_IGN);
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

// Prepares new content for path, to be given mode; nothing is made until open().
AtomicFile::AtomicFile(QByteArray path, mode_t mode) : path(std::move(path)), mode(mode)
{
}

// Removes a temporary file that was never renamed over the path.
AtomicFile::~AtomicFile()
{
    file.reset();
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
    // Linking an unnamed file in needs /proc (or a privilege that an ordinary user lacks).
    if (::access("/proc/self/fd", X_OK) == 0) {
        file.reset(::open(directory().constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
        if (file.number >= 0) {
            unnamed = true;
            return true;
        }
        // Only a file system without unnamed files falls back to a named one.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            return fail(errno);
    }
    return takeName([this](const QByteArray &candidate) {
        file.reset(::open(candidate.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        return file.number >= 0;
    });
}

// Appends data; false, with the reason, when the system takes less than all of it.
bool AtomicFile::write(QByteArrayView data)
{
    while (!data.isEmpty()) {
        const ssize_t written = ::write(file.number, data.data(), size_t(data.size()));
        if (written < 0 && errno == EINTR)
            continue;
        // A write cut short returns a count without an error; the next one tells why. One that
        // writes nothing and says nothing would be asked again for ever.
        if (written < 0)
            return fail(errno);
        if (written == 0)
            return fail(EIO);
        data = data.sliced(written);
    }
    return true;
}

bool AtomicFile::seal()
{
    // fdatasync rather than fsync: the rename needs the data and what reads it back, not the
    // file's times.
    if (::fchmod(file.number, mode) != 0 || ::fdatasync(file.number) != 0)
        return fail(errno);
    if (unnamed && !linkName())
        return false;
    return file.reset() || fail(errno);
}

// Gives the unnamed file a temporary name beside the path; false, with the reason, on failure.
bool AtomicFile::linkName()
{
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(file.number);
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
