/*
 * Carries out the platform calls as thin wrappers over POSIX ones, with errno left as the system
 * set it for the caller to read. A look at a path goes through statx where the build has it, and
 * through stat or lstat otherwise; a look at an open descriptor goes through fstat, and both stat
 * forms share one conversion into FileState. No state is kept between calls, and reads and writes
 * may be short or interrupted, so looping is left to the caller.
 */
#include "platform.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#if defined(QUORVEL_HAVE_STATX)
#include <sys/sysmacros.h>
#endif

namespace {

// The time fields of struct stat where the system keeps nanoseconds.
void takeTimes(const struct stat &info, FileState &state)
{
#if defined(QUORVEL_HAVE_ST_MTIM)
    state.modified = info.st_mtim;
    state.changed = info.st_ctim;
#elif defined(QUORVEL_HAVE_ST_MTIMESPEC)
    state.modified = info.st_mtimespec;
    state.changed = info.st_ctimespec;
#else
    state.modified = timespec{info.st_mtime, 0};
    state.changed = timespec{info.st_ctime, 0};
#endif
#if defined(QUORVEL_HAVE_ST_BIRTHTIMESPEC)
    state.born = info.st_birthtimespec;
#else
    // Copies changed, so it has to come after the lines that set it.
    state.born = state.changed;
#endif
}

// The state that stat gives.
FileState stateFromStat(const struct stat &info)
{
    FileState state;
    state.type = S_ISREG(info.st_mode)   ? FileType::Regular
                 : S_ISDIR(info.st_mode) ? FileType::Directory
                 : S_ISLNK(info.st_mode) ? FileType::Link
                                         : FileType::Other;
    // Drops the file-type bits, which type already holds: 0100644 becomes 0644.
    state.mode = unsigned(info.st_mode) & 07777u;
    state.user = unsigned(info.st_uid);
    state.group = unsigned(info.st_gid);
    state.size = (unsigned long long)info.st_size;
    state.device = (unsigned long long)info.st_dev;
    state.inode = (unsigned long long)info.st_ino;
    state.links = (unsigned long long)info.st_nlink;
    takeTimes(info, state);
    return state;
}

} // namespace

bool stateOf(const char *path, FileState &state, bool follow)
{
#if defined(QUORVEL_HAVE_STATX)
    // One call that also gives the birth time, where the file system keeps it.
    struct statx info;
    // state is filled only after this succeeds, so a failed look leaves it as it was.
    if (::statx(AT_FDCWD, path, follow ? 0 : AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME,
                &info) != 0)
        return false;
    const unsigned type = info.stx_mode & S_IFMT;
    state.type = type == S_IFREG   ? FileType::Regular
                 : type == S_IFDIR ? FileType::Directory
                 : type == S_IFLNK ? FileType::Link
                                   : FileType::Other;
    state.mode = info.stx_mode & 07777u;
    state.user = info.stx_uid;
    state.group = info.stx_gid;
    state.size = info.stx_size;
    // statx gives the device number in two halves. Joined, they compare equal to the st_dev that
    // stateOfOpen stores, so a path and a descriptor can be matched by device and inode.
    state.device = (unsigned long long)makedev(info.stx_dev_major, info.stx_dev_minor);
    state.inode = info.stx_ino;
    state.links = info.stx_nlink;
    state.modified = timespec{time_t(info.stx_mtime.tv_sec), long(info.stx_mtime.tv_nsec)};
    state.changed = timespec{time_t(info.stx_ctime.tv_sec), long(info.stx_ctime.tv_nsec)};
    // Asking for the birth time does not make the call fail where there is none; stx_mask tells
    // whether it was filled in.
    const statx_timestamp born = info.stx_mask & STATX_BTIME ? info.stx_btime : info.stx_ctime;
    state.born = timespec{time_t(born.tv_sec), long(born.tv_nsec)};
    return true;
#else
    struct stat info;
    if ((follow ? ::stat(path, &info) : ::lstat(path, &info)) != 0)
        return false;
    state = stateFromStat(info);
    return true;
#endif
}

bool stateOfOpen(int file, FileState &state)
{
    struct stat info;
    if (::fstat(file, &info) != 0)
        return false;
    state = stateFromStat(info);
    return true;
}

int openForReading(const char *path)
{
    return ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
}

int createExclusive(const char *path, unsigned mode)
{
    // With O_CREAT, O_EXCL also refuses a symbolic link at path, even one that leads nowhere, so
    // nothing is created through a link.
    return ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode_t(mode));
}

long long readSome(int file, void *bytes, size_t size)
{
    return ::read(file, bytes, size);
}

long long writeSome(int file, const void *bytes, size_t size)
{
    return ::write(file, bytes, size);
}

int closeFile(int file)
{
    return ::close(file);
}

bool seekTo(int file, long long offset)
{
    // lseek returns the new position, so 0 is a success too.
    return ::lseek(file, off_t(offset), SEEK_SET) >= 0;
}

bool removeFile(const char *path)
{
    return ::unlink(path) == 0;
}

bool replaceFile(const char *from, const char *to)
{
    // Both paths must lie on one file system; rename fails with EXDEV otherwise.
    return std::rename(from, to) == 0;
}

int flushToDisk(int file)
{
#if defined(QUORVEL_HAVE_F_FULLFSYNC)
    // A refusal here is not final: the ordinary flush below then decides the result and errno.
    if (::fcntl(file, F_FULLFSYNC) == 0)
        return 0;
#endif
#if defined(QUORVEL_HAVE_FDATASYNC)
    // The data and what reads it back, not the file's times: all that the rename needs.
    return ::fdatasync(file);
#else
    return ::fsync(file);
#endif
}
