// Loaded into quorvel by LD_PRELOAD in tests, to see what no other way shows: it logs each
// fdatasync and rename to the file named by QUORVEL_PRELOAD_LOG; with
// QUORVEL_PRELOAD_NO_TMPFILE set it makes open() refuse O_TMPFILE as a file system without
// unnamed files does, and with QUORVEL_PRELOAD_SHORT_WRITES every write() writes half of what
// it is given and reports no error, as a write cut short by a signal or a pipe does, and with
// QUORVEL_PRELOAD_INTERRUPTED_WRITES every other write() is interrupted by a signal before it
// writes anything (EINTR, as on NFS or FUSE); with QUORVEL_PRELOAD_DENY_CREATE open() refuses
// to create a file (EACCES); with QUORVEL_PRELOAD_WRITE_NOTHING every write() to a regular file
// writes nothing and reports no error, as a device that takes nothing does; with
// QUORVEL_PRELOAD_CHANGE_TIME_OF set to a path, fstat() gives each file that path's change
// time, as if both had changed in one tick of a coarse clock; with
// QUORVEL_PRELOAD_WHOLE_SECONDS_OF set to a path, stat() and statx() give that path's times in
// whole seconds, as a file system that keeps no finer ones does.

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Appends one line to the log, if one is named.
void note(const char *what)
{
    const char *log = std::getenv("QUORVEL_PRELOAD_LOG");
    if (!log)
        return;
    if (FILE *file = std::fopen(log, "a")) {
        std::fprintf(file, "%s\n", what);
        std::fclose(file);
    }
}

// The C library's own function of that name.
template <typename Function> Function real(const char *name)
{
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

// open() as the C library has it, unless O_TMPFILE is to be refused.
int openFile(const char *name, const char *path, int flags, va_list arguments)
{
#if defined(QUORVEL_HAVE_O_TMPFILE)
    const bool unnamed = (flags & O_TMPFILE) == O_TMPFILE;
#else
    const bool unnamed = false;
#endif
    const mode_t mode = (flags & O_CREAT) || unnamed ? mode_t(va_arg(arguments, int)) : 0;
    if (unnamed && std::getenv("QUORVEL_PRELOAD_NO_TMPFILE")) {
        note("O_TMPFILE refused");
        errno = EOPNOTSUPP;
        return -1;
    }
    if ((flags & O_CREAT) && std::getenv("QUORVEL_PRELOAD_DENY_CREATE")) {
        errno = EACCES;
        return -1;
    }
    return real<int (*)(const char *, int, ...)>(name)(path, flags, mode);
}

} // namespace

extern "C" {

int fdatasync(int descriptor)
{
    note("fdatasync");
    return real<int (*)(int)>("fdatasync")(descriptor);
}

int rename(const char *from, const char *to)
{
    note("rename");
    return real<int (*)(const char *, const char *)>("rename")(from, to);
}

ssize_t write(int descriptor, const void *data, size_t count)
{
    struct stat info;
    if (std::getenv("QUORVEL_PRELOAD_WRITE_NOTHING") &&
        real<int (*)(int, struct stat *)>("fstat")(descriptor, &info) == 0 && S_ISREG(info.st_mode))
        return 0;
    if (count > 1 && std::getenv("QUORVEL_PRELOAD_SHORT_WRITES"))
        count /= 2;
    static bool interrupt = false;
    if (count > 0 && std::getenv("QUORVEL_PRELOAD_INTERRUPTED_WRITES") &&
        (interrupt = !interrupt)) {
        errno = EINTR;
        return -1;
    }
    return real<ssize_t (*)(int, const void *, size_t)>("write")(descriptor, data, count);
}

int fstat(int descriptor, struct stat *info)
{
    const int result = real<int (*)(int, struct stat *)>("fstat")(descriptor, info);
    struct stat other;
    if (const char *path = std::getenv("QUORVEL_PRELOAD_CHANGE_TIME_OF");
        result == 0 && path && ::stat(path, &other) == 0) {
#if defined(QUORVEL_HAVE_ST_MTIM)
        info->st_ctim = other.st_ctim;
#elif defined(QUORVEL_HAVE_ST_MTIMESPEC)
        info->st_ctimespec = other.st_ctimespec;
#else
        info->st_ctime = other.st_ctime;
#endif
    }
    return result;
}

#if defined(QUORVEL_HAVE_STATX)
int statx(int directory, const char *path, int flags, unsigned int mask, struct statx *info)
{
    const int result = real<int (*)(int, const char *, int, unsigned int, struct statx *)>("statx")(
        directory, path, flags, mask, info);
    if (const char *coarse = std::getenv("QUORVEL_PRELOAD_WHOLE_SECONDS_OF");
        result == 0 && coarse && !std::strcmp(path, coarse)) {
        info->stx_mtime.tv_nsec = 0;
        info->stx_ctime.tv_nsec = 0;
        info->stx_btime.tv_nsec = 0;
    }
    return result;
}
#endif

int stat(const char *path, struct stat *info)
{
    const int result = real<int (*)(const char *, struct stat *)>("stat")(path, info);
    if (const char *coarse = std::getenv("QUORVEL_PRELOAD_WHOLE_SECONDS_OF");
        result == 0 && coarse && !std::strcmp(path, coarse)) {
#if defined(QUORVEL_HAVE_ST_MTIM)
        info->st_mtim.tv_nsec = 0;
        info->st_ctim.tv_nsec = 0;
#elif defined(QUORVEL_HAVE_ST_MTIMESPEC)
        info->st_mtimespec.tv_nsec = 0;
        info->st_ctimespec.tv_nsec = 0;
#endif
    }
    return result;
}

int open(const char *path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const int result = openFile("open", path, flags, arguments);
    va_end(arguments);
    return result;
}

int open64(const char *path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const int result = openFile("open64", path, flags, arguments);
    va_end(arguments);
    return result;
}
}
