/*
 * Carries out the platform calls with Win32 and the C runtime. Each path first becomes a WidePath,
 * whose ok must be checked before its text is used; handles opened for the caller are then wrapped
 * in C descriptors, while those opened for a look are closed again at once. Win32 failures pass
 * through failedWindowsCall, or through errnoFromWindows where the code was saved earlier, so that
 * callers read errno as on POSIX. The remaining functions convert arguments to UTF-8 and build
 * command lines.
 */
#include "platform.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace {

// A time from Windows (100 ns since 1601) as the time since 1970.
timespec timeFromWindows(long long ticks)
{
    const long long since1970 = ticks - 116444736000000000LL;
    long long seconds = since1970 / 10000000, rest = since1970 % 10000000;
    // Division rounds toward zero, so a time before 1970 leaves a negative rest, while tv_nsec
    // must not be negative. One tick before 1970 gives 0 and -1, which becomes -1 second and
    // 9999999 ticks, or 999999900 ns.
    if (rest < 0)
        --seconds, rest += 10000000;
    return timespec{time_t(seconds), long(rest * 100)};
}

// The state of the file that handle holds open.
bool stateOfHandle(HANDLE handle, FileState &state)
{
    BY_HANDLE_FILE_INFORMATION info;
    FILE_BASIC_INFO basic;
    // The second call is needed for the change time, which the first structure lacks.
    if (!::GetFileInformationByHandle(handle, &info) ||
        !::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic))
        return failedWindowsCall();
    const bool directory = info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
    // A link to a directory carries both attributes, so the reparse point is tested first. Its
    // mode below is still 0777.
    state.type = info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT ? FileType::Link
                 : directory                                          ? FileType::Directory
                                                                      : FileType::Regular;
    state.mode = directory                                         ? 0777u
                 : info.dwFileAttributes & FILE_ATTRIBUTE_READONLY ? 0444u
                                                                   : 0666u;
    state.user = state.group = 0;
    // The high half is widened before the shift, as a 32-bit value cannot be shifted by 32. High 1
    // and low 5 give 4294967301.
    state.size = (unsigned long long)info.nFileSizeHigh << 32 | info.nFileSizeLow;
    state.device = info.dwVolumeSerialNumber;
    state.inode = (unsigned long long)info.nFileIndexHigh << 32 | info.nFileIndexLow;
    state.links = info.nNumberOfLinks;
    state.modified = timeFromWindows(basic.LastWriteTime.QuadPart);
    state.changed = timeFromWindows(basic.ChangeTime.QuadPart);
    state.born = timeFromWindows(basic.CreationTime.QuadPart);
    return true;
}

// A descriptor, opened in binary with flags, of what CreateFileW opens at path with the rest;
// -1 with errno set on failure.
int openDescriptor(const char *path, DWORD access, DWORD share, DWORD disposition, DWORD attributes,
                   int flags)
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
    // On success the descriptor owns the handle, and closing the descriptor closes both. Only on
    // failure must the handle be closed here.
    const int file = ::_open_osfhandle(intptr_t(handle), flags | _O_BINARY);
    if (file < 0)
        ::CloseHandle(handle);
    return file;
}

// How long a replace waits for others to let go of the file it replaces, and how often it
// tries: a virus scanner or an indexer holds a new file for a moment.
constexpr int replaceAttempts = 20;

// The last attempt is not followed by a pause, so 20 attempts wait 19 times 50 ms, or 950 ms in
// all.
constexpr unsigned long replacePauseMs = 50;

} // namespace

WidePath::WidePath(const char *path)
{
    // The eight units left free in front take the prefix later without moving the path first. The
    // length -1 makes size count the closing null, and malformed UTF-8 gives 0.
    int size = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, text + 8,
                                     int(sizeof text / sizeof *text) - 8);
    if (size <= 0)
        return;
    wchar_t *const start = text + 8;
    for (wchar_t *at = start; *at; ++at) {
        // Windows does not treat "/" as a separator behind the long-path prefix, so it is changed
        // before any form is tested.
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
    // MAX_PATH is 260, so the limit is 248, nulls counted. A relative path of size 101 in a
    // directory of size 201 makes 302 and is expanded, though short by itself. A path that came
    // with the prefix is left alone.
    if (size + int(here) > MAX_PATH - 12 && !prefixed) {
        const size_t capacity = sizeof text / sizeof *text - 8;
        wchar_t *full = static_cast<wchar_t *>(std::malloc(capacity * sizeof *text));
        const DWORD length = full ? ::GetFullPathNameW(start, DWORD(capacity), full, nullptr) : 0;
        // On success the length leaves out the null, hence the one added; when the buffer is too
        // small it is the size needed, which the comparison with capacity catches.
        if (length > 0 && length < capacity)
            std::memcpy(start, full, (size_t(length) + 1) * sizeof *text);
        std::free(full);
        if (length == 0 || length >= capacity)
            return;
        size = int(length) + 1;
    }
    // Tested afresh, since the expansion may have turned a relative path into one with a drive or
    // a share.
    const bool drive = start[0] && start[1] == L':' && start[2] == L'\\';
    // \\.\ names a device, or a drive through its device: long, it takes \\?\ in its place.
    const bool device =
        start[0] == L'\\' && start[1] == L'\\' && start[2] == L'.' && start[3] == L'\\';
    const bool unc = start[0] == L'\\' && start[1] == L'\\' && !prefixed && !device;
    // Short paths, and prefixed ones of any length, move to the front unchanged. size includes the
    // null, so each move below ends the text too.
    if (size <= MAX_PATH - 12 || (!drive && !unc && !device)) {
        std::memmove(text, start, size_t(size) * sizeof *text);
    } else if (device) {
        start[2] = L'?';
        std::memmove(text, start, size_t(size) * sizeof *text);
    } else if (drive) {
        // Fills the four free units before the drive: C:\dir becomes \\?\C:\dir.
        std::memcpy(start - 4, L"\\\\?\\", 4 * sizeof *text);
        std::memmove(text, start - 4, size_t(size + 4) * sizeof *text);
    } else {
        // \\server\share becomes \\?\UNC\server\share.
        std::memcpy(start - 6, L"\\\\?\\UNC", 7 * sizeof *text);
        // The seven units written start six before the path and so cover its first backslash; the
        // second one stays to separate UNC from the server. The text grows by six.
        std::memmove(text, start - 6, size_t(size + 6) * sizeof *text);
    }
    ok = true;
}

bool utf8FromWide(const wchar_t *text, char *bytes, int size)
{
    return ::WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes, size, nullptr, nullptr) > 0;
}

char **utf8Arguments(int argc, wchar_t *wideArguments[])
{
    // One zeroed entry beyond argc supplies the closing null.
    char **arguments = static_cast<char **>(std::calloc(size_t(argc) + 1, sizeof(char *)));
    for (int i = 0; arguments && i < argc; ++i) {
        const int size =
            ::WideCharToMultiByte(CP_UTF8, 0, wideArguments[i], -1, nullptr, 0, nullptr, nullptr);
        arguments[i] = static_cast<char *>(std::malloc(size_t(size > 0 ? size : 1)));
        if (!arguments[i] || !utf8FromWide(wideArguments[i], arguments[i], size))
            return nullptr;
    }
    return arguments;
}

void binaryStandardStreams()
{
    ::_setmode(1, _O_BINARY);
    ::_setmode(2, _O_BINARY);
}

int errnoFromWindows(unsigned long error)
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
        // An unlisted code still gives a nonzero errno, so a failure never lacks a reason.
        return EIO;
    }
}

bool failedWindowsCall()
{
    // Call it right after the failed call, as another Windows call in between may replace the last
    // error.
    errno = errnoFromWindows(::GetLastError());
    return false;
}

bool stateOf(const char *path, FileState &state, bool follow)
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
    // errno is set inside, before the handle is closed, so closing cannot change the reason
    // reported.
    const bool done = stateOfHandle(handle, state);
    ::CloseHandle(handle);
    return done;
}

bool stateOfOpen(int file, FileState &state)
{
    // The handle is only borrowed from the descriptor and must not be closed here.
    const HANDLE handle = HANDLE(::_get_osfhandle(file));
    if (handle == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return false;
    }
    return stateOfHandle(handle, state);
}

int openForReading(const char *path)
{
    // A directory opens too, so that its look says what it is.
    return openDescriptor(path, GENERIC_READ,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING,
                          FILE_FLAG_BACKUP_SEMANTICS, _O_RDONLY);
}

int createExclusive(const char *path, unsigned mode)
{
    // Others may read or delete the file while it is open, but not write to it. Mode 0644 has the
    // owner's write bit and gives a normal file; 0444 gives a read-only one, which this descriptor
    // can still write.
    return openDescriptor(path, GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                          CREATE_NEW, mode & 0200 ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY,
                          _O_WRONLY);
}

long long readSome(int file, void *bytes, size_t size)
{
    // The runtime takes an unsigned count and returns an int, so one call is capped at 1 GiB; a
    // larger request comes back short.
    return ::_read(file, bytes, unsigned(size < 0x40000000 ? size : 0x40000000));
}

long long writeSome(int file, const void *bytes, size_t size)
{
    return ::_write(file, bytes, unsigned(size < 0x40000000 ? size : 0x40000000));
}

int closeFile(int file)
{
    return ::_close(file);
}

bool seekTo(int file, long long offset)
{
    return ::_lseeki64(file, offset, SEEK_SET) >= 0;
}

bool removeFile(const char *path)
{
    const WidePath wide(path);
    return wide.ok ? ::DeleteFileW(wide.text) || failedWindowsCall() : (errno = ENOENT, false);
}

bool replaceFile(const char *from, const char *to)
{
    const WidePath source(from), target(to);
    if (!source.ok || !target.ok) {
        errno = ENOENT;
        return false;
    }
    // Windows replaces no read-only file: it may be written for the moment of the move, which
    // puts the new file, with its own attributes, in its place.
    const DWORD attributes = ::GetFileAttributesW(target.text);
    // INVALID_FILE_ATTRIBUTES has every bit set and would pass for read-only, so a missing target
    // is ruled out first.
    const bool readOnly =
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
    if (readOnly)
        ::SetFileAttributesW(target.text, attributes & ~DWORD(FILE_ATTRIBUTE_READONLY));
    for (int attempt = 1;; ++attempt) {
        if (::MoveFileExW(source.text, target.text,
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return true;
        // Saved before the attributes are restored, since that call may overwrite it.
        const unsigned long error = ::GetLastError();
        // Only errors that another process's hold on a file can cause are worth waiting out;
        // others end the loop at once.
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

bool appendQuoted(const wchar_t *argument, wchar_t *line, size_t size, size_t &used)
{
    // Works on a copy, so a failure leaves used unchanged even though part of the argument may
    // already stand in line.
    size_t at = used;
    const auto put = [&](wchar_t c, size_t count) {
        for (; count > 0; --count) {
            // Keeps one place for the closing null: a size of 10 takes at most 9 characters.
            if (at + 1 >= size)
                return false;
            line[at++] = c;
        }
        return true;
    };
    // The quotes are put even around an empty argument, which would otherwise vanish from the
    // command line.
    if ((used > 0 && !put(L' ', 1)) || !put(L'"', 1))
        return false;
    // Backslashes are counted and held back, because how many to write depends on the character
    // after them.
    size_t backslashes = 0;
    for (const wchar_t *c = argument; *c; ++c) {
        if (*c == L'\\') {
            ++backslashes;
            continue;
        }
        // One backslash before a quote becomes three and the quote; before a letter it stays one.
        if (!put(L'\\', *c == L'"' ? 2 * backslashes + 1 : backslashes) || !put(*c, 1))
            return false;
        backslashes = 0;
    }
    if (!put(L'\\', 2 * backslashes) || !put(L'"', 1))
        return false;
    line[at] = L'\0';
    // Leaves out the null, so the next argument starts over it.
    used = at;
    return true;
}

int flushToDisk(int file)
{
    const HANDLE handle = HANDLE(::_get_osfhandle(file));
    // FlushFileBuffers needs a handle with write access, such as createExclusive opens.
    return handle != INVALID_HANDLE_VALUE && ::FlushFileBuffers(handle) ? 0
                                                                        : (failedWindowsCall(), -1);
}
