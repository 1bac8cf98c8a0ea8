#pragma once

// What differs between the systems that quorvel builds on, chosen at configure time by checks
// of what the system has (CMakeLists.txt), never by its name: a file's state (its type, its
// identity, its times), opening, creating, replacing and removing files, and the flush that
// makes a file durable. C library and Win32 only, so that quorvel-watch can use it too. The
// Linux-only calls (O_TMPFILE, statx, __WALL) are used where QUORVEL_HAVE_O_TMPFILE,
// QUORVEL_HAVE_STATX and QUORVEL_HAVE_WALL say so.
//
// Paths are bytes: on Windows, UTF-8, with "/" or "\" between components; every call takes
// them as UTF-16, with the long-path prefix where they are long. Failures set errno, on
// Windows too, so that one reason text serves every system.

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <cstdlib>
#include <cstring>
#include <io.h>
#include <windows.h>
#else
#include <sys/types.h>
#include <unistd.h>
#if defined(QUORVEL_HAVE_STATX)
#include <sys/sysmacros.h>
#endif
#endif

// Whether c stands between a path's components: "/", and on Windows "\\" too.
inline bool isSeparator(char c)
{
#if defined(_WIN32)
    return c == '/' || c == '\\';
#else
    return c == '/';
#endif
}

// Where the last separator of path stands; null for none.
inline const char *lastSeparator(const char *path)
{
    const char *last = nullptr;
    for (const char *at = path; *at; ++at) {
        if (isSeparator(*at))
            last = at;
    }
    return last;
}

// The length of the root that starts path, its separator included: 1 for "/", and on Windows 3
// for "C:/"; 0 for a relative path. A path that starts with a separator counts as absolute
// (on Windows, on the current drive).
inline size_t rootLength(const char *path)
{
#if defined(_WIN32)
    if (((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
        path[1] == ':' && isSeparator(path[2]))
        return 3;
#endif
    return isSeparator(path[0]) ? 1 : 0;
}

enum class FileType { None, Regular, Directory, Link, Other };

// What a look at a file gives: its type, its permission bits with the set-ID and sticky bits
// (on Windows 0666, 0444 for a read-only file, 0777 for a directory), its owner (0 on
// Windows), its size, its identity (device and inode; on Windows the volume's serial number
// and the file's index), and when its content, its entry and the file itself came to be.
struct FileState
{
    FileType type = FileType::None;
    unsigned mode = 0;
    unsigned user = 0;
    unsigned group = 0;
    unsigned long long size = 0;
    unsigned long long device = 0;
    unsigned long long inode = 0;
    timespec modified = {0, 0};
    timespec changed = {0, 0};
    // Where the system keeps no birth time, the change time, which is no earlier: a file made
    // while a stamp ran then counts as changed during it.
    timespec born = {0, 0};
};

#if defined(_WIN32)

// A path as Windows takes it: UTF-16, "\" between components, and the "\\?\" prefix on an
// absolute path too long for the plain form. ok is false when the path is not UTF-8 or does
// not fit.
struct WidePath
{
    wchar_t text[32768];
    bool ok = false;

    explicit WidePath(const char *path)
    {
        int size = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, text + 8,
                                         int(sizeof text / sizeof *text) - 8);
        if (size <= 0)
            return;
        wchar_t *const start = text + 8;
        for (wchar_t *at = start; *at; ++at) {
            if (*at == L'/')
                *at = L'\\';
        }
        const bool prefixed = start[0] == L'\\' && start[1] == L'\\' && start[2] == L'?';
        // A long path takes the prefix once made absolute and free of "." and "..", which the
        // prefix keeps Windows from taking away.
        const bool absolute = (start[0] && start[1] == L':' && start[2] == L'\\') ||
                              (start[0] == L'\\' && start[1] == L'\\');
        // A relative one is as long as the current directory makes it.
        const DWORD here = absolute ? 0 : ::GetCurrentDirectoryW(0, nullptr);
        if (size + int(here) > MAX_PATH - 12 && !prefixed) {
            const size_t capacity = sizeof text / sizeof *text - 8;
            wchar_t *full = static_cast<wchar_t *>(std::malloc(capacity * sizeof *text));
            const DWORD length =
                full ? ::GetFullPathNameW(start, DWORD(capacity), full, nullptr) : 0;
            if (length > 0 && length < capacity)
                std::memcpy(start, full, (size_t(length) + 1) * sizeof *text);
            std::free(full);
            if (length == 0 || length >= capacity)
                return;
            size = int(length) + 1;
        }
        const bool drive = start[0] && start[1] == L':' && start[2] == L'\\';
        const bool unc = start[0] == L'\\' && start[1] == L'\\' && !prefixed;
        if (size <= MAX_PATH - 12 || (!drive && !unc)) {
            std::memmove(text, start, size_t(size) * sizeof *text);
        } else if (drive) {
            std::memcpy(start - 4, L"\\\\?\\", 4 * sizeof *text);
            std::memmove(text, start - 4, size_t(size + 4) * sizeof *text);
        } else {
            // \\server\share becomes \\?\UNC\server\share.
            std::memcpy(start - 6, L"\\\\?\\UNC", 7 * sizeof *text);
            std::memmove(text, start - 6, size_t(size + 6) * sizeof *text);
        }
        ok = true;
    }
};

// text, UTF-16, as UTF-8 into bytes of size; false when it does not fit.
inline bool utf8FromWide(const wchar_t *text, char *bytes, int size)
{
    return ::WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes, size, nullptr, nullptr) > 0;
}

// The errno value that stands for a Windows error: the same reason as POSIX gives it.
inline int errnoFromWindows(unsigned long error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_NAME:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_NETWORK_ACCESS_DENIED:
    case ERROR_CANNOT_MAKE:
        return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return EBUSY;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_DIRECTORY:
        return ENOTDIR;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    case ERROR_WRITE_PROTECT:
        return EROFS;
    case ERROR_NOT_SAME_DEVICE:
        return EXDEV;
    case ERROR_DIR_NOT_EMPTY:
        return ENOTEMPTY;
    default:
        return EIO;
    }
}

// Sets errno from the thread's last Windows error; always false.
inline bool failedWindowsCall()
{
    errno = errnoFromWindows(::GetLastError());
    return false;
}

// A time from Windows (100 ns since 1601) as the time since 1970.
inline timespec timeFromWindows(long long ticks)
{
    const long long since1970 = ticks - 116444736000000000LL;
    long long seconds = since1970 / 10000000, rest = since1970 % 10000000;
    if (rest < 0)
        --seconds, rest += 10000000;
    return timespec{time_t(seconds), long(rest * 100)};
}

// The state of the file that handle holds open.
inline bool stateOfHandle(HANDLE handle, FileState &state)
{
    BY_HANDLE_FILE_INFORMATION info;
    FILE_BASIC_INFO basic;
    if (!::GetFileInformationByHandle(handle, &info) ||
        !::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic))
        return failedWindowsCall();
    const bool directory = info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
    state.type = info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT ? FileType::Link
                 : directory                                          ? FileType::Directory
                                                                      : FileType::Regular;
    state.mode = directory                                         ? 0777u
                 : info.dwFileAttributes & FILE_ATTRIBUTE_READONLY ? 0444u
                                                                   : 0666u;
    state.user = state.group = 0;
    state.size = (unsigned long long)info.nFileSizeHigh << 32 | info.nFileSizeLow;
    state.device = info.dwVolumeSerialNumber;
    state.inode = (unsigned long long)info.nFileIndexHigh << 32 | info.nFileIndexLow;
    state.modified = timeFromWindows(basic.LastWriteTime.QuadPart);
    state.changed = timeFromWindows(basic.ChangeTime.QuadPart);
    state.born = timeFromWindows(basic.CreationTime.QuadPart);
    return true;
}

// The state of the file at path, or of a link itself when follow is false; false, with
// errno set, when it cannot be had.
inline bool stateOf(const char *path, FileState &state, bool follow = true)
{
    const WidePath wide(path);
    if (!wide.ok) {
        errno = ENOENT;
        return false;
    }
    // No access but the attributes, and every share, so that the look disturbs no one.
    const HANDLE handle = ::CreateFileW(
        wide.text, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return failedWindowsCall();
    const bool done = stateOfHandle(handle, state);
    ::CloseHandle(handle);
    return done;
}

// The state of the open file.
inline bool stateOfOpen(int file, FileState &state)
{
    const HANDLE handle = HANDLE(::_get_osfhandle(file));
    if (handle == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return false;
    }
    return stateOfHandle(handle, state);
}

// A descriptor, opened in binary with flags, of what CreateFileW opens at path with the rest;
// -1 with errno set on failure.
inline int openDescriptor(const char *path, DWORD access, DWORD share, DWORD disposition,
                          DWORD attributes, int flags)
{
    const WidePath wide(path);
    if (!wide.ok) {
        errno = ENOENT;
        return -1;
    }
    const HANDLE handle =
        ::CreateFileW(wide.text, access, share, nullptr, disposition, attributes, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return failedWindowsCall(), -1;
    const int file = ::_open_osfhandle(intptr_t(handle), flags | _O_BINARY);
    if (file < 0)
        ::CloseHandle(handle);
    return file;
}

// A descriptor of the file at path, opened for reading in binary, shared with every other
// opener (hg may rename over it meanwhile); -1 with errno set on failure.
inline int openForReading(const char *path)
{
    // A directory opens too, so that its look says what it is.
    return openDescriptor(path, GENERIC_READ,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING,
                          FILE_FLAG_BACKUP_SEMANTICS, _O_RDONLY);
}

// A descriptor of a new file at path, for writing in binary, that fails where path is taken
// (EEXIST); it may be removed while open, so that a signal's clean-up can take it away. -1
// with errno set on failure. On Windows mode only decides whether the file is read-only.
inline int createExclusive(const char *path, unsigned mode)
{
    return openDescriptor(path, GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                          CREATE_NEW, mode & 0200 ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY,
                          _O_WRONLY);
}

// Up to size bytes of the open file into bytes: their count, 0 at its end, -1 with errno set.
inline long long readSome(int file, void *bytes, size_t size)
{
    return ::_read(file, bytes, unsigned(size < 0x40000000 ? size : 0x40000000));
}

// Writes up to size bytes: their count, -1 with errno set.
inline long long writeSome(int file, const void *bytes, size_t size)
{
    return ::_write(file, bytes, unsigned(size < 0x40000000 ? size : 0x40000000));
}

// Closes the descriptor; -1 with errno set on failure.
inline int closeFile(int file)
{
    return ::_close(file);
}

// Moves the open file's position to offset from its start; false with errno set on failure.
inline bool seekTo(int file, long long offset)
{
    return ::_lseeki64(file, offset, SEEK_SET) >= 0;
}

// Removes the file at path; false with errno set on failure.
inline bool removeFile(const char *path)
{
    const WidePath wide(path);
    return wide.ok ? ::DeleteFileW(wide.text) || failedWindowsCall() : (errno = ENOENT, false);
}

// How long a replace waits for others to let go of the file it replaces, and how often it
// tries: a virus scanner or an indexer holds a new file for a moment.
constexpr int replaceAttempts = 20;
constexpr unsigned long replacePauseMs = 50;

// Puts the file at from in place of the file at to in one step, from's data written through to
// the disk first; false with errno set on failure. Where another process holds to open, it is
// tried again for about a second, then EBUSY or EACCES, and to is left as it was.
inline bool replaceFile(const char *from, const char *to)
{
    const WidePath source(from), target(to);
    if (!source.ok || !target.ok) {
        errno = ENOENT;
        return false;
    }
    // Windows replaces no read-only file: it may be written for the moment of the move, which
    // puts the new file, with its own attributes, in its place.
    const DWORD attributes = ::GetFileAttributesW(target.text);
    const bool readOnly =
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
    if (readOnly)
        ::SetFileAttributesW(target.text, attributes & ~DWORD(FILE_ATTRIBUTE_READONLY));
    for (int attempt = 1;; ++attempt) {
        if (::MoveFileExW(source.text, target.text,
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return true;
        const unsigned long error = ::GetLastError();
        if (attempt == replaceAttempts ||
            (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION &&
             error != ERROR_LOCK_VIOLATION)) {
            if (readOnly)
                ::SetFileAttributesW(target.text, attributes);
            errno = errnoFromWindows(error);
            return false;
        }
        ::Sleep(replacePauseMs);
    }
}

// Appends argument to the command line of capacity size at line, after a blank when used (the
// wide characters taken so far, which it moves on), quoted as the C runtime of the program
// started splits it again: in double quotes, a quote escaped with a backslash and the
// backslashes before a quote (or the closing one) doubled. false when it does not fit.
inline bool appendQuoted(const wchar_t *argument, wchar_t *line, size_t size, size_t &used)
{
    size_t at = used;
    const auto put = [&](wchar_t c, size_t count) {
        for (; count > 0; --count) {
            if (at + 1 >= size)
                return false;
            line[at++] = c;
        }
        return true;
    };
    if ((used > 0 && !put(L' ', 1)) || !put(L'"', 1))
        return false;
    size_t backslashes = 0;
    for (const wchar_t *c = argument; *c; ++c) {
        if (*c == L'\\') {
            ++backslashes;
            continue;
        }
        if (!put(L'\\', *c == L'"' ? 2 * backslashes + 1 : backslashes) || !put(*c, 1))
            return false;
        backslashes = 0;
    }
    if (!put(L'\\', 2 * backslashes) || !put(L'"', 1))
        return false;
    line[at] = L'\0';
    used = at;
    return true;
}

// Flushes the content of the open file to the disk itself; -1 with errno set on failure.
inline int flushToDisk(int file)
{
    const HANDLE handle = HANDLE(::_get_osfhandle(file));
    return handle != INVALID_HANDLE_VALUE && ::FlushFileBuffers(handle) ? 0
                                                                        : (failedWindowsCall(), -1);
}

#else

// The time fields of struct stat where the system keeps nanoseconds.
inline void takeTimes(const struct stat &info, FileState &state)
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
    state.born = state.changed;
#endif
}

// The state that stat gives.
inline FileState stateFromStat(const struct stat &info)
{
    FileState state;
    state.type = S_ISREG(info.st_mode) ? FileType::Regular
                 : S_ISDIR(info.st_mode) ? FileType::Directory
                 : S_ISLNK(info.st_mode) ? FileType::Link
                                         : FileType::Other;
    state.mode = unsigned(info.st_mode) & 07777u;
    state.user = unsigned(info.st_uid);
    state.group = unsigned(info.st_gid);
    state.size = (unsigned long long)info.st_size;
    state.device = (unsigned long long)info.st_dev;
    state.inode = (unsigned long long)info.st_ino;
    takeTimes(info, state);
    return state;
}

// The state of the file at path, or of a link itself when follow is false; false, with
// errno set, when it cannot be had.
inline bool stateOf(const char *path, FileState &state, bool follow = true)
{
#if defined(QUORVEL_HAVE_STATX)
    // One call that also gives the birth time, where the file system keeps it.
    struct statx info;
    if (::statx(AT_FDCWD, path, follow ? 0 : AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME,
                &info) != 0)
        return false;
    const unsigned type = info.stx_mode & S_IFMT;
    state.type = type == S_IFREG ? FileType::Regular
                 : type == S_IFDIR ? FileType::Directory
                 : type == S_IFLNK ? FileType::Link
                                   : FileType::Other;
    state.mode = info.stx_mode & 07777u;
    state.user = info.stx_uid;
    state.group = info.stx_gid;
    state.size = info.stx_size;
    state.device = (unsigned long long)makedev(info.stx_dev_major, info.stx_dev_minor);
    state.inode = info.stx_ino;
    state.modified = timespec{time_t(info.stx_mtime.tv_sec), long(info.stx_mtime.tv_nsec)};
    state.changed = timespec{time_t(info.stx_ctime.tv_sec), long(info.stx_ctime.tv_nsec)};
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

// The state of the open file.
inline bool stateOfOpen(int file, FileState &state)
{
    struct stat info;
    if (::fstat(file, &info) != 0)
        return false;
    state = stateFromStat(info);
    return true;
}

// A descriptor of the file at path, opened for reading; not blocking, so that a FIFO in its
// place cannot hang the build. -1 with errno set on failure.
inline int openForReading(const char *path)
{
    return ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
}

// A descriptor of a new file at path, for writing, that fails where path is taken (EEXIST),
// with mode as far as the umask allows; -1 with errno set on failure.
inline int createExclusive(const char *path, unsigned mode)
{
    return ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode_t(mode));
}

// Up to size bytes of the open file into bytes: their count, 0 at its end, -1 with errno set.
inline long long readSome(int file, void *bytes, size_t size)
{
    return ::read(file, bytes, size);
}

// Writes up to size bytes: their count, -1 with errno set.
inline long long writeSome(int file, const void *bytes, size_t size)
{
    return ::write(file, bytes, size);
}

// Closes the descriptor; -1 with errno set on failure.
inline int closeFile(int file)
{
    return ::close(file);
}

// Moves the open file's position to offset from its start; false with errno set on failure.
inline bool seekTo(int file, long long offset)
{
    return ::lseek(file, off_t(offset), SEEK_SET) >= 0;
}

// Removes the file at path; false with errno set on failure.
inline bool removeFile(const char *path)
{
    return ::unlink(path) == 0;
}

// Puts the file at from in place of the file at to in one step; false with errno set on
// failure.
inline bool replaceFile(const char *from, const char *to)
{
    return std::rename(from, to) == 0;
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

#endif
