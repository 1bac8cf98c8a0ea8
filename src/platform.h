#pragma once

// What differs between the systems that quorvel builds on, chosen at configure time by checks
// of what the system has (CMakeLists.txt), never by its name: the fields of a file's times,
// a birth time, the flush that makes a file durable. C library only, so that quorvel-watch
// can use it too. The Linux-only calls (O_TMPFILE, statx, __WALL) are used where
// QUORVEL_HAVE_O_TMPFILE, QUORVEL_HAVE_STATX and QUORVEL_HAVE_WALL say so.

#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// When the file last had its content changed, to the nanosecond where the system keeps it.
inline timespec modificationTime(const struct stat &info)
{
#if defined(QUORVEL_HAVE_ST_MTIM)
    return info.st_mtim;
#elif defined(QUORVEL_HAVE_ST_MTIMESPEC)
    return info.st_mtimespec;
#else
    return timespec{info.st_mtime, 0};
#endif
}

// When the file's content or its entry (mode, owner, links) last changed.
inline timespec changeTime(const struct stat &info)
{
#if defined(QUORVEL_HAVE_ST_MTIM)
    return info.st_ctim;
#elif defined(QUORVEL_HAVE_ST_MTIMESPEC)
    return info.st_ctimespec;
#else
    return timespec{info.st_ctime, 0};
#endif
}

// When the file came into being where the system keeps it (the BSDs, macOS); else its change
// time, which is no earlier: a file made while a stamp ran then counts as changed during it.
inline timespec birthTime(const struct stat &info)
{
#if defined(QUORVEL_HAVE_ST_BIRTHTIMESPEC)
    return info.st_birthtimespec;
#else
    return changeTime(info);
#endif
}

// Flushes the content of the open file to the disk itself; -1 with errno set on failure.
// macOS's fsync leaves it in the drive's cache: F_FULLFSYNC does not, where the file system
// takes it.
inline int flushToDisk(int file)
{
#if defined(QUORVEL_HAVE_F_FULLFSYNC)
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
