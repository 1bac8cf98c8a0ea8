/*
 * Gives the rest of the watcher its text and path primitives, each fallible one telling its caller
 * by false, null or a flag. Buffer grows on the C heap through reserve alone, and its failed flag
 * sticks, so a run of appends can be checked once at the end. Path keeps its text in place;
 * directoryOf, normalPath and absoluteNormalPath fill one and report through fail what does not
 * fit.
 */
#include "buffers.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace watch {

bool fail(const char *format, ...)
{
    std::fputs("quorvel-watch: ", stderr);
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
    std::fputc('\n', stderr);
    return false;
}

Buffer::~Buffer()
{
    std::free(data);
}

void Buffer::swap(Buffer &other)
{
    char *const otherData = other.data;
    const size_t otherSize = other.size, otherCapacity = other.capacity;
    const bool otherFailed = other.failed;
    other.data = data, other.size = size, other.capacity = capacity, other.failed = failed;
    data = otherData, size = otherSize, capacity = otherCapacity, failed = otherFailed;
}

bool Buffer::reserve(size_t more)
{
    if (failed)
        return false;
    // The extra 1 is for the closing NUL that append writes at data[size]. An empty buffer asked
    // for 5000 bytes starts at 4096, falls short of 5001 and doubles to 8192.
    if (size + more + 1 <= capacity)
        return true;
    size_t wanted = capacity ? 2 * capacity : 4096;
    while (wanted < size + more + 1)
        wanted *= 2;
    // When realloc fails, the old block stays valid and data still holds it, so the bytes gathered
    // so far remain until the destructor frees them.
    char *grown = static_cast<char *>(std::realloc(data, wanted));
    if (!grown) {
        failed = true;
        return false;
    }
    data = grown;
    capacity = wanted;
    return true;
}

void Buffer::append(const char *bytes, size_t count)
{
    if (!reserve(count))
        return;
    std::memcpy(data + size, bytes, count);
    size += count;
    data[size] = '\0';
}

void Buffer::format(const char *format, ...)
{
    char line[256];
    va_list arguments;
    va_start(arguments, format);
    const int written = std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    // Every format here is a few numbers, far below the line's size.
    if (written > 0)
        append(line, size_t(written) < sizeof line ? size_t(written) : sizeof line - 1);
}

bool Path::join(const char *first, const char *second, const char *third)
{
    const int written = std::snprintf(text, sizeof text, "%s%s%s", first, second, third);
    // snprintf returns the length that the whole text needs without its NUL, so a result equal to
    // the capacity already means a cut.
    if (written < 0 || size_t(written) >= sizeof text)
        return fail("path too long: \"%s%s%s\"", first, second, third);
    return true;
}

bool directoryOf(const char *path, Path &directory)
{
    if (!directory.join(path, ""))
        return false;
    if (!lastSeparator(path))
        std::strcpy(directory.text, ".");
    else
        directory.text[directoryLength(path)] = '\0';
    return true;
}

// Gathers the components without the root, then puts the root in front. "a/./b/../c" grows to
// "a/b", falls back to "a" and ends as "a/c"; "../../a" stays as it is, having no name for ".." to
// take away.
bool normalPath(const char *path, Path &normal)
{
    const size_t root = rootLength(path);
    const bool absolute = root > 0;
    size_t size = 0;
    normal.text[0] = '\0';
    for (const char *at = path + root; *at;) {
        while (isSeparator(*at))
            ++at;
        size_t length = 0;
        while (at[length] && !isSeparator(at[length]))
            ++length;
        if (length == 0)
            break;
        const bool dot = length == 1 && at[0] == '.';
        const bool up = length == 2 && at[0] == '.' && at[1] == '.';
        // The last component so far, unless it is itself "..".
        char *last = std::strrchr(normal.text, '/');
        const char *lastName = last ? last + 1 : normal.text;
        if (dot) {
        } else if (up && size > 0 && std::strcmp(lastName, "..") != 0) {
            // Drops the last component and the separator before it: in "a/b" the name starts at 2,
            // so size becomes 1, while a lone "a" gives 0.
            size = size_t(lastName - normal.text) - (last ? 1 : 0);
            normal.text[size] = '\0';
        } else if (up && size == 0 && absolute) {
        } else {
            // Counts the root too, since the move at the end shifts the whole text up by that
            // much, and leaves room for a separator and the NUL.
            if (size + length + root + 2 >= sizeof normal.text)
                return fail("path too long: \"%s\"", path);
            if (size > 0)
                normal.text[size++] = '/';
            std::memcpy(normal.text + size, at, length);
            size += length;
            normal.text[size] = '\0';
        }
        at += length;
    }
    if (absolute) {
        // The ranges overlap, hence memmove; the one byte more takes the NUL along.
        std::memmove(normal.text + root, normal.text, size + 1);
        std::memcpy(normal.text, path, root);
        normal.text[root - 1] = '/';
    } else if (size == 0) {
        std::strcpy(normal.text, ".");
    }
    return true;
}

bool absoluteNormalPath(const char *path, Path &absolute)
{
    if (rootLength(path) > 0)
        return normalPath(path, absolute);
    Path here, joined;
#if defined(_WIN32)
    wchar_t wide[pathCapacity];
    // A result of pathCapacity or more is the size needed, with no directory written.
    const DWORD size = ::GetCurrentDirectoryW(DWORD(pathCapacity), wide);
    if (size == 0 || size >= pathCapacity || !utf8FromWide(wide, here.text, int(sizeof here.text)))
        return fail("cannot find the current directory (%s)", std::strerror(ENAMETOOLONG));
#else
    if (!::getcwd(here.text, sizeof here.text))
        return fail("cannot find the current directory (%s)", std::strerror(errno));
#endif
    return joined.join(here.text, "/", path) && normalPath(joined.text, absolute);
}

const char *environmentValue(const char *name)
{
#if defined(_WIN32)
    wchar_t wide[128];
    if (!::MultiByteToWideChar(CP_UTF8, 0, name, -1, wide, 128))
        return nullptr;
    const wchar_t *value = ::_wgetenv(wide);
    if (!value)
        return nullptr;
    // The length -1 makes the size count the closing NUL.
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, value, -1, nullptr, 0, nullptr, nullptr);
    char *bytes = size > 0 ? static_cast<char *>(std::malloc(size_t(size))) : nullptr;
    if (!bytes || !utf8FromWide(value, bytes, size))
        return nullptr;
    return bytes;
#else
    return std::getenv(name);
#endif
}

} // namespace watch
