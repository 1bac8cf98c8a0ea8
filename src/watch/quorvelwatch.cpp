// quorvel-watch: what a build runs every time for one stamped output, to learn cheaply
// whether the stamp may have changed. It gathers a key (its own configuration, the tool, the
// template's copy, the day, the working copy's parents, the state of the repository's
// history or of a release archive's file) and runs quorvel only when that key differs from
// the one kept after the last stamp that succeeded, or when the output is missing. The key
// is kept only after quorvel succeeded, so a failed stamp is tried again by the next build.
// C library calls only, no C++ runtime to load: this runs on every build and must cost about
// as little as a process can.
//
// Usage: quorvel-watch <configuration> <quorvel>
//
// The configuration, written by quorvel_stamp() at configure time, holds one setting a line,
// a word, one blank and the value up to the line's end, so that no value is ever split:
//
//     output <path>        the stamped file
//     key <path>           where the key is kept
//     input <path>         a file whose change re-stamps (the template's copy); repeatable
//     working-copy <path>  the root of the Mercurial working copy, if any
//     archive <path>       a release archive's .hg_archival.txt, if any
//     argument <text>      one argument of quorvel, in order; repeatable

#include "sourcedate.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

constexpr size_t maxArguments = 64;

// Reports a failure on standard error; always false, so that callers can return it.
bool fail(const char *format, ...) __attribute__((format(printf, 1, 2)));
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

// Bytes that grow as needed; an allocation that fails sets failed and drops what follows.
struct Buffer
{
    char *data = nullptr;
    size_t size = 0;
    size_t capacity = 0;
    bool failed = false;

    bool reserve(size_t more)
    {
        if (failed)
            return false;
        if (size + more + 1 <= capacity)
            return true;
        size_t wanted = capacity ? 2 * capacity : 4096;
        while (wanted < size + more + 1)
            wanted *= 2;
        char *grown = static_cast<char *>(std::realloc(data, wanted));
        if (!grown) {
            failed = true;
            return false;
        }
        data = grown;
        capacity = wanted;
        return true;
    }

    void append(const char *bytes, size_t count)
    {
        if (!reserve(count))
            return;
        std::memcpy(data + size, bytes, count);
        size += count;
        data[size] = '\0';
    }

    void format(const char *format, ...) __attribute__((format(printf, 2, 3)))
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
};

// A path made of pieces; one that would not fit in PATH_MAX is an error, never a shorter path.
struct Path
{
    char text[PATH_MAX];

    bool join(const char *first, const char *second, const char *third = "")
    {
        const int written = std::snprintf(text, sizeof text, "%s%s%s", first, second, third);
        if (written < 0 || size_t(written) >= sizeof text)
            return fail("path too long: \"%s%s%s\"", first, second, third);
        return true;
    }
};

// The whole file at path into buffer; false when it cannot be read.
bool readWhole(const char *path, Buffer &buffer)
{
    const int file = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (file < 0)
        return false;
    for (;;) {
        if (!buffer.reserve(4096)) {
            ::close(file);
            return false;
        }
        const ssize_t got =
            ::read(file, buffer.data + buffer.size, buffer.capacity - buffer.size - 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            ::close(file);
            if (buffer.data)
                buffer.data[buffer.size] = '\0';
            return got == 0;
        }
        buffer.size += size_t(got);
    }
}

// Up to size bytes from the start of the file at path into bytes; their count, 0 when it
// cannot be read.
size_t head(const char *path, char *bytes, size_t size)
{
    const int file = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (file < 0)
        return 0;
    const ssize_t got = ::read(file, bytes, size);
    ::close(file);
    return got < 0 ? 0 : size_t(got);
}

// Appends what identifies the file at path as it now is: size, inode and time, or "-".
void appendIdentity(Buffer &key, const char *label, const char *path)
{
    struct stat info;
    key.format("%s ", label);
    key.append(path, std::strlen(path));
    if (::stat(path, &info) != 0)
        key.format(" -\n");
    else
        key.format(" %lld:%llu:%llu:%lld.%09ld\n", static_cast<long long>(info.st_size),
                   static_cast<unsigned long long>(info.st_dev),
                   static_cast<unsigned long long>(info.st_ino),
                   static_cast<long long>(info.st_mtim.tv_sec), info.st_mtim.tv_nsec);
}

// The day that the stamp's build number comes from: that of SOURCE_DATE_EPOCH in UTC when it
// is set and not empty, else today's local date. A value that is not a plain count is kept
// as it is, for quorvel itself to refuse.
void appendDay(Buffer &key)
{
    const char *epoch = std::getenv("SOURCE_DATE_EPOCH");
    if (epoch && *epoch) {
        long long seconds = 0;
        if (!sourceDateSeconds(epoch, &seconds)) {
            key.format("day text ");
            key.append(epoch, std::strlen(epoch));
            key.format("\n");
            return;
        }
        long long days = seconds / 86400;
        if (seconds % 86400 < 0)
            --days;
        key.format("day utc %lld\n", days);
        return;
    }
    const std::time_t now = std::time(nullptr);
    std::tm local;
    localtime_r(&now, &local);
    key.format("day local %d %d\n", local.tm_year, local.tm_yday);
}

// Appends bytes as lower-case hexadecimal.
void appendHex(Buffer &key, const char *bytes, size_t size)
{
    for (size_t i = 0; i < size; ++i)
        key.format("%02x", unsigned(static_cast<unsigned char>(bytes[i])));
}

// The working copy's parents: the first bytes of its dirstate, which hg status and the like
// rewrite without moving them. The dirstate-v2 format puts them after its marker.
bool appendParents(Buffer &key, const char *root)
{
    static const char marker[] = "dirstate-v2\n";
    Path path;
    if (!path.join(root, "/.hg/dirstate"))
        return false;
    char start[sizeof marker - 1 + 64];
    size_t size = head(path.text, start, sizeof start);
    if (size < sizeof marker - 1 || std::memcmp(start, marker, sizeof marker - 1) != 0)
        size = size < 40 ? size : 40;
    key.format("parents ");
    appendHex(key, start, size);
    key.format("\n");
    return true;
}

// What a commit, pull, strip or rollback changes: the size, identity and time of the
// changelog's files, in the store or, for a repository made without one, in .hg itself; a
// shared working copy names the repository that holds them in .hg/sharedpath.
bool appendHistory(Buffer &key, const char *root)
{
    Path path;
    if (!path.join(root, "/.hg/sharedpath"))
        return false;
    char shared[PATH_MAX];
    size_t size = head(path.text, shared, sizeof shared - 1);
    while (size > 0 && (shared[size - 1] == '\n' || shared[size - 1] == '\r'))
        --size;
    shared[size] = '\0';
    Path repository;
    if (size == 0 && !repository.join(root, "/.hg"))
        return false;
    if (size > 0 && shared[0] == '/' && !repository.join(shared, ""))
        return false;
    // A relative share (hg share --relative) is relative to this working copy's .hg.
    if (size > 0 && shared[0] != '/' && !repository.join(root, "/.hg/", shared))
        return false;
    static const char *const places[] = {"/store/", "/"};
    static const char *const names[] = {"00changelog.i", "00changelog.d", "00changelog.n"};
    for (const char *place : places) {
        for (const char *name : names) {
            Path file;
            if (!file.join(repository.text, place, name))
                return false;
            appendIdentity(key, "history", file.text);
        }
    }
    return true;
}

// The settings of the configuration in text, which is split into lines in place.
struct Settings
{
    const char *output = nullptr;
    const char *key = nullptr;
    const char *workingCopy = nullptr;
    const char *archive = nullptr;
    const char *inputs[maxArguments] = {};
    size_t inputCount = 0;
    char *arguments[maxArguments + 2] = {};
    size_t argumentCount = 0;

    bool parse(char *text, const char *from)
    {
        for (char *line = text; *line;) {
            char *end = std::strchr(line, '\n');
            if (!end)
                return fail("\"%s\": the last line has no line end", from);
            *end = '\0';
            char *value = std::strchr(line, ' ');
            if (!value)
                return fail("\"%s\": no value in \"%s\"", from, line);
            *value++ = '\0';
            if (!take(line, value))
                return fail("\"%s\": unknown setting \"%s\"", from, line);
            line = end + 1;
        }
        if (!output || !key)
            return fail("\"%s\": no output or no key", from);
        return true;
    }

    bool take(const char *name, char *value)
    {
        if (!std::strcmp(name, "output"))
            output = value;
        else if (!std::strcmp(name, "key"))
            key = value;
        else if (!std::strcmp(name, "working-copy"))
            workingCopy = value;
        else if (!std::strcmp(name, "archive"))
            archive = value;
        else if (!std::strcmp(name, "input") && inputCount < maxArguments)
            inputs[inputCount++] = value;
        // One place kept for the tool in front, one for the closing null pointer.
        else if (!std::strcmp(name, "argument") && argumentCount < maxArguments)
            arguments[1 + argumentCount++] = value;
        else
            return false;
        return true;
    }
};

// Runs the tool with the configuration's arguments; false, after saying why, when it cannot
// be run or does not succeed (the tool has then said why itself).
bool stamp(char *tool, Settings &settings)
{
    settings.arguments[0] = tool;
    const char *name = std::strrchr(settings.output, '/');
    std::printf("Stamping %s\n", name ? name + 1 : settings.output);
    std::fflush(stdout);
    pid_t child;
    const int error = ::posix_spawn(&child, tool, nullptr, nullptr, settings.arguments, environ);
    if (error != 0)
        return fail("cannot run \"%s\" (%s)", tool, std::strerror(error));
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return fail("cannot wait for \"%s\" (%s)", tool, std::strerror(errno));
    }
    if (WIFSIGNALED(status))
        return fail("\"%s\" was ended by signal %d", tool, WTERMSIG(status));
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Puts text in place of the file at path in one rename, under a temporary name of its own,
// so that a reader never sees half a key and writers at the same time never collide.
bool replace(const char *path, const Buffer &text)
{
    Path temporary;
    if (!temporary.join(path, ".XXXXXX"))
        return false;
    const int file = ::mkstemp(temporary.text);
    if (file < 0)
        return fail("cannot write \"%s\" (%s)", path, std::strerror(errno));
    size_t written = 0;
    errno = 0;
    while (written < text.size) {
        const ssize_t count = ::write(file, text.data + written, text.size - written);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        written += size_t(count);
    }
    const int error = written < text.size ? (errno ? errno : EIO) : 0;
    if (::close(file) != 0 || error != 0 || ::rename(temporary.text, path) != 0) {
        const int reason = error ? error : errno;
        ::unlink(temporary.text);
        return fail("cannot write \"%s\" (%s)", path, std::strerror(reason));
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 3) {
        std::fputs("Usage: quorvel-watch <configuration> <quorvel>\n", stderr);
        return 1;
    }
    Buffer configuration;
    if (!readWhole(argv[1], configuration) || configuration.failed) {
        fail("cannot read \"%s\" (%s)", argv[1], std::strerror(errno));
        return 1;
    }

    Buffer key;
    key.append(configuration.data, configuration.size);
    Settings settings;
    if (!settings.parse(configuration.data, argv[1]))
        return 1;
    appendIdentity(key, "tool", argv[2]);
    for (size_t i = 0; i < settings.inputCount; ++i)
        appendIdentity(key, "input", settings.inputs[i]);
    appendDay(key);
    if (settings.workingCopy &&
        (!appendParents(key, settings.workingCopy) || !appendHistory(key, settings.workingCopy)))
        return 1;
    if (settings.archive)
        appendIdentity(key, "archive", settings.archive);
    if (key.failed) {
        fail("out of memory");
        return 1;
    }

    Buffer old;
    struct stat output;
    if (::stat(settings.output, &output) == 0 && readWhole(settings.key, old) &&
        old.size == key.size && std::memcmp(old.data, key.data, key.size) == 0)
        return 0;
    if (!stamp(argv[2], settings) || !replace(settings.key, key))
        return 1;
    return 0;
}
