#pragma once

// What differs between the systems that quorvel builds on: a file's state (its type, its
// identity, its times), opening, creating, replacing and removing files, and the flush that
// makes a file durable, with their bodies in platform_posix.cpp and platform_windows.cpp; and
// the syntax of a path, here. C library and Win32 only, so that quorvel-watch can use it too;
// no system header reaches those who include it. Which of the system's calls are used is
// chosen at configure time by checks of what the system has (CMakeLists.txt), never by the
// system's name.
//
// Paths are bytes: on Windows, UTF-8, with "/" or "\" between components; every call takes
// them as UTF-16, with the long-path prefix where they are long. Failures set errno, on
// Windows too, so that one reason text serves every system.

#include <cstddef>
#include <ctime>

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

// Where the file name of path starts: after its last separator; at its end when it ends in one.
inline const char *fileNameStart(const char *path)
{
    const char *last = lastSeparator(path);
    return last ? last + 1 : path;
}

// How many bytes at the start of path name the directory that holds it: up to its last
// separator, or through it where that is the root's own ("/", on Windows "C:/"); 0 for a bare
// name, which lies in ".".
inline size_t directoryLength(const char *path)
{
    const char *last = lastSeparator(path);
    if (!last)
        return 0;
    const size_t at = size_t(last - path);
    return at + 1 == rootLength(path) ? at + 1 : at;
}

// How many bytes of a template's file name name its output: all but its last suffix; -1 when it
// has no suffix to drop (no ".", or only one that starts the name), 0 when what is left would
// be "." or "..", which name no file.
inline long outputNameLength(const char *fileName)
{
    const char *dot = nullptr;
    for (const char *at = fileName; *at; ++at) {
        if (*at == '.')
            dot = at;
    }
    if (!dot || dot == fileName)
        return -1;
    const long length = long(dot - fileName);
    const bool dots = fileName[0] == '.' && (length == 1 || (length == 2 && fileName[1] == '.'));
    return dots ? 0 : length;
}

// Whether a directory of this mode lets others plant entries that its owner did not make: one
// that is sticky and that others may write to (as /tmp). Windows has no such directory.
inline bool isSharedSticky(unsigned mode)
{
    return (mode & 01000) && (mode & 02);
}

enum class FileType { None, Regular, Directory, Link, Other };

// What a look at a file gives: its type, its permission bits with the set-ID and sticky bits
// (on Windows 0666, 0444 for a read-only file, 0777 for a directory), its owner (0 on
// Windows), its size, its identity (device and inode; on Windows the volume's serial number
// and the file's index), its count of names, and when its content, its entry and the file itself
// came to be.
struct FileState
{
    FileType type = FileType::None;
    unsigned mode = 0;
    unsigned user = 0;
    unsigned group = 0;
    unsigned long long size = 0;
    unsigned long long device = 0;
    unsigned long long inode = 0;
    // How many names the file has.
    unsigned long long links = 0;
    timespec modified = {0, 0};
    timespec changed = {0, 0};
    // Where the system keeps no birth time, the change time, which is no earlier: a file made
    // while a stamp ran then counts as changed during it.
    timespec born = {0, 0};
};

// The state of the file at path, or of a link itself when follow is false; false, with
// errno set, when it cannot be had.
bool stateOf(const char *path, FileState &state, bool follow = true);

// The state of the open file; false, with errno set, when it cannot be had.
bool stateOfOpen(int file, FileState &state);

// A descriptor of the file at path, opened for reading (on Windows in binary, shared with
// every other opener, as hg may rename over it meanwhile; a directory opens too); not
// blocking, so that a FIFO in its place cannot hang the build. -1 with errno set on failure.
int openForReading(const char *path);

// A descriptor of a new file at path, for writing (on Windows in binary, and removable while
// open, so that a signal's clean-up can take it away), that fails where path is taken
// (EEXIST), with mode as far as the umask allows (on Windows mode only decides whether the
// file is read-only); -1 with errno set on failure.
int createExclusive(const char *path, unsigned mode);

// Up to size bytes of the open file into bytes: their count, 0 at its end, -1 with errno set.
long long readSome(int file, void *bytes, size_t size);

// Writes up to size bytes: their count, -1 with errno set.
long long writeSome(int file, const void *bytes, size_t size);

// Closes the descriptor; -1 with errno set on failure.
int closeFile(int file);

// Moves the open file's position to offset from its start; false with errno set on failure.
bool seekTo(int file, long long offset);

// Removes the file at path; false with errno set on failure.
bool removeFile(const char *path);

// Puts the file at from in place of the file at to in one step; false with errno set on
// failure. On Windows from's data is written through to the disk first, and where another
// process holds to open it is tried again for about a second, then EBUSY or EACCES, with to
// left as it was.
bool replaceFile(const char *from, const char *to);

// Flushes the content of the open file to the disk itself; -1 with errno set on failure.
// macOS's fsync leaves it in the drive's cache: F_FULLFSYNC does not, where the file system
// takes it.
int flushToDisk(int file);

#if defined(_WIN32)

// A path as Windows takes it: UTF-16, "\" between components, and the "\\?\" prefix on an
// absolute path too long for the plain form. ok is false when the path is not UTF-8 or does
// not fit.
struct WidePath
{
    wchar_t text[32768];
    bool ok = false;

    explicit WidePath(const char *path);
};

// text, UTF-16, as UTF-8 into bytes of size; false when it does not fit.
bool utf8FromWide(const wchar_t *text, char *bytes, int size);

// The arguments that wmain gets, UTF-16, as UTF-8 (which argv, in the ANSI code page, cannot
// carry), ended by a null and kept for the rest of the run; null when memory runs out.
char **utf8Arguments(int argc, wchar_t *wideArguments[]);

// Standard output and error as bytes: no line feed becomes CR LF.
void binaryStandardStreams();

// The errno value that stands for a Windows error: the same reason as POSIX gives it.
int errnoFromWindows(unsigned long error);

// Sets errno from the thread's last Windows error; always false.
bool failedWindowsCall();

// Appends argument to the command line of capacity size at line, after a blank when used (the
// wide characters taken so far, which it moves on), quoted as the C runtime of the program
// started splits it again: in double quotes, a quote escaped with a backslash and the
// backslashes before a quote (or the closing one) doubled. false when it does not fit.
bool appendQuoted(const wchar_t *argument, wchar_t *line, size_t size, size_t &used);

#endif
