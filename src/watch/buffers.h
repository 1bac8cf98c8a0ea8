#pragma once

// The watcher's small pieces: reporting a failure, bytes that grow, paths of a fixed size and
// their lexical forms, short texts, the environment. C library only.

#include "platform.h"

#include <climits>
#include <cstddef>
#include <cstring>

// MinGW's headers name the format their printf follows, as the compiler knows it (gnu_printf
// for GCC, printf for clang).
#if defined(__MINGW_PRINTF_FORMAT)
#define PRINTF_LIKE(string, first) __attribute__((format(__MINGW_PRINTF_FORMAT, string, first)))
#elif defined(__GNUC__)
#define PRINTF_LIKE(string, first) __attribute__((format(printf, string, first)))
#else
#define PRINTF_LIKE(string, first)
#endif

namespace watch {

// Reports a failure on standard error; always false, so that callers can return it.
bool fail(const char *format, ...) PRINTF_LIKE(1, 2);

// Bytes that grow as needed; an allocation that fails sets failed and drops what follows.
struct Buffer
{
    char *data = nullptr;
    size_t size = 0;
    size_t capacity = 0;
    bool failed = false;

    Buffer() = default;
    Buffer(const Buffer &) = delete;
    Buffer &operator=(const Buffer &) = delete;
    ~Buffer();

    // Trades contents with other.
    void swap(Buffer &other);
    // Room for more bytes and an end; false, with failed set, when it cannot be had.
    bool reserve(size_t more);
    // Appends count bytes, kept ended by a NUL; dropped once failed.
    void append(const char *bytes, size_t count);
    // Appends what format gives, a few numbers and words at most.
    void format(const char *format, ...) PRINTF_LIKE(2, 3);
};

// The longest path taken, with its end: the system's, on Windows far more than its MAX_PATH.
#if defined(_WIN32)
constexpr size_t pathCapacity = 4096;
constexpr char listSeparator = ';';
#else
constexpr size_t pathCapacity = PATH_MAX;
constexpr char listSeparator = ':';
#endif

// A path made of pieces; one that would not fit is an error, never a shorter path.
struct Path
{
    char text[pathCapacity];

    Path() { text[0] = '\0'; }
    // The three pieces one after another; false, after saying why, when they do not fit.
    bool join(const char *first, const char *second, const char *third = "");
};

// The directory that holds path, into directory: "." for a bare name, the root for one below
// it; false, after saying why, when it does not fit.
bool directoryOf(const char *path, Path &directory);

// path lexically normal, as Python's os.path.normpath makes it: no empty, "." or ".."
// components where a name can take them away; false, after saying why, when it would not fit.
bool normalPath(const char *path, Path &normal);

// path made absolute against the current directory and lexically normal, as
// QStandardPaths::findExecutable gives a program's path; false, after saying why, when it
// would not fit or the current directory cannot be had.
bool absoluteNormalPath(const char *path, Path &absolute);

// The value of the environment variable name, null when it is unset; on Windows in UTF-8, kept
// for the rest of the run.
const char *environmentValue(const char *name);

// Copies text into to, cut short where it does not fit; false when it was.
template <size_t N> bool copyText(char (&to)[N], const char *text)
{
    const size_t size = std::strlen(text);
    const size_t kept = size < N ? size : N - 1;
    std::memcpy(to, text, kept);
    to[kept] = '\0';
    return kept == size;
}

// Whether text starts with prefix.
inline bool startsWith(const char *text, const char *prefix)
{
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// Whether name ends with suffix.
inline bool endsWith(const char *name, const char *suffix)
{
    const size_t length = std::strlen(name);
    const size_t size = std::strlen(suffix);
    return length >= size && !std::strcmp(name + length - size, suffix);
}

// Whether name is one of names.
template <size_t N> bool isNamed(const char *name, const char *const (&names)[N])
{
    for (const char *other : names) {
        if (!std::strcmp(name, other))
            return true;
    }
    return false;
}

// Whether name starts with one of prefixes.
template <size_t N> bool hasPrefix(const char *name, const char *const (&prefixes)[N])
{
    for (const char *prefix : prefixes) {
        if (startsWith(name, prefix))
            return true;
    }
    return false;
}

} // namespace watch
