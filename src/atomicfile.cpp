#include "atomicfile.h"

#include "diagnostics.h"
#include "files.h"
#include "platform.h"
#include "signals.h"

#include <QRandomGenerator>

#include <cerrno>
#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// The reason for errno's value number, as a failure.
Failure failure(int number)
{
    return {systemReason(number)};
}

#if defined(_WIN32)
// Sets whether the system deletes file when its last handle closes, as it does when the
// process is ended however hard; whether it could.
bool deleteOnClose(int file, bool on)
{
    FILE_DISPOSITION_INFO disposition = {};
    disposition.DeleteFile = on;
    return ::SetFileInformationByHandle(HANDLE(::_get_osfhandle(file)), FileDispositionInfo,
                                        &disposition, sizeof disposition);
}
#endif

} // namespace

// Prepares new content for target, to be given newMode; nothing is made until open().
AtomicFile::AtomicFile(QByteArray target, unsigned newMode) : path(std::move(target)), mode(newMode)
{
}

// Removes a temporary file that was never renamed over the path.
AtomicFile::~AtomicFile()
{
    file.reset();
    if (!committed && !name.isEmpty()) {
        removeFile(name.constData());
        forgetPendingFile(pendingSlot);
    }
}

// The directory the file is made in.
QByteArray AtomicFile::directory() const
{
    return directoryOf(path);
}

// Creates the new, empty file in the path's directory; the reason when it cannot.
Status AtomicFile::open()
{
#if defined(QUORVEL_HAVE_O_TMPFILE)
    // Linking an unnamed file in needs /proc (or a privilege that an ordinary user lacks).
    if (::access("/proc/self/fd", X_OK) == 0) {
        file.reset(::open(directory().constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
        if (file.number >= 0) {
            unnamed = true;
            return Done{};
        }
        // Only a file system without unnamed files falls back to a named one.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            return failure(errno);
    }
#endif
    return takeName([this](const QByteArray &candidate) {
        file.reset(createExclusive(candidate.constData(), 0600));
#if defined(_WIN32)
        // Gone with the process if it is ended before the move, which no handler sees; where it
        // cannot be marked, the destructor and the handlers still remove it.
        if (file.number >= 0)
            deleteOnClose(file.number, true);
#endif
        return file.number >= 0;
    });
}

// Appends data; the reason when the system takes less than all of it.
Status AtomicFile::write(QByteArrayView data)
{
    while (!data.isEmpty()) {
        const long long written = writeSome(file.number, data.data(), size_t(data.size()));
        if (written < 0 && errno == EINTR)
            continue;
        // A write cut short returns a count without an error; the next one tells why. One that
        // writes nothing and says nothing would be asked again for ever.
        if (written < 0)
            return failure(errno);
        if (written == 0)
            return failure(EIO);
        data = data.sliced(written);
    }
    return Done{};
}

Status AtomicFile::seal()
{
#if defined(_WIN32)
    // Windows keeps no mode but whether the file may be written.
    if (!(mode & 0200)) {
        FILE_BASIC_INFO basic = {};
        basic.FileAttributes = FILE_ATTRIBUTE_READONLY;
        if (!::SetFileInformationByHandle(HANDLE(::_get_osfhandle(file.number)), FileBasicInfo,
                                          &basic, sizeof basic))
            return failure(errnoFromWindows(::GetLastError()));
    }
#else
    if (::fchmod(file.number, mode_t(mode)) != 0)
        return failure(errno);
#endif
    if (flushToDisk(file.number) != 0)
        return failure(errno);
#if defined(_WIN32)
    // Kept from here on, for the move.
    if (!deleteOnClose(file.number, false))
        return failure(errnoFromWindows(::GetLastError()));
#endif
    if (unnamed) {
        if (const Status linked = linkName(); !linked)
            return linked;
    }
    if (!file.reset())
        return failure(errno);
    return Done{};
}

// Gives the unnamed file a temporary name beside the path; the reason on failure.
Status AtomicFile::linkName()
{
#if defined(QUORVEL_HAVE_O_TMPFILE)
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(file.number);
    return takeName([&self](const QByteArray &candidate) {
        return ::linkat(AT_FDCWD, self.constData(), AT_FDCWD, candidate.constData(),
                        AT_SYMLINK_FOLLOW) == 0;
    });
#else
    // No file is ever unnamed here.
    return failure(EINVAL);
#endif
}

// Makes a file under a fresh name beside the path with make, which sets errno when it gives
// false; a name that is taken is tried again with another.
Status AtomicFile::takeName(const std::function<bool(const QByteArray &)> &make)
{
    for (int attempt = 0; attempt < 8; ++attempt) {
        // Within NAME_MAX for any output name: at most 233 bytes of it, 9 of ".quorvel-" and
        // 13 of a 64-bit number in base 36.
        name = directory() + '/' + fileNameOf(path).left(233) + ".quorvel-" +
               QByteArray::number(QRandomGenerator::global()->generate64(), 36);
        // Named for the signal handler before the file exists, so that it is never missed.
        pendingSlot = watchPendingFile(name);
        if (make(name))
            return Done{};
        const int error = errno;
        forgetPendingFile(pendingSlot);
        pendingSlot = -1;
        name.clear();
        if (error != EEXIST)
            return failure(error);
    }
    return failure(EEXIST);
}

Status AtomicFile::commit()
{
    // One step that replaces the old file; QFile::rename refuses to replace one.
    if (!replaceFile(name.constData(), path.constData()))
        return failure(errno);
    committed = true;
    forgetPendingFile(pendingSlot);
    pendingSlot = -1;
    return Done{};
}
