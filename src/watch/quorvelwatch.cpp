// quorvel-watch: how every build system calls quorvel, and what it runs every time for one
// stamped output, to learn cheaply whether the stamp may have changed. It owns the rule of the
// call (quorvel's switches and their order, the output's directory, the values that quorvel
// would take for switches, the old outputs that an #include would find before the stamp, the
// choice of stamping without hg, the trace), so that CMake, qmake and Meson say only what
// differs between them. It gathers a key (its command line, the tool's identity, the day, the
// user and the environment and configuration that change hg's answer, and the state of
// everything the last stamp was made from, as quorvel listed it: the template, each directory
// that the search for the revision's source looked in, what hg reads of the working copy or
// the release archive's file; then the output itself) and runs quorvel only when that key
// differs from the one kept after the last stamp that succeeded. The key is kept only after
// quorvel succeeded, and only when nothing it covers changed while quorvel ran, so a failed or
// overtaken stamp is made again by the next build.
// C library calls only, no C++ runtime to load: this runs on every build and must cost about
// as little as a process can.
//
// Usage: quorvel-watch [option...] <output> <major> <minor> <repository> <template>
// where an option "@file" stands for the file's lines, one argument each. docs/quorvel.1
// (WATCHER) is the reference.

#include "dependencylist.h"
#include "platform.h"
#include "sourcedate.h"
#include "toolidentity.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#if !defined(_WIN32)
#include <dirent.h>
#include <spawn.h>
#include <sys/wait.h>

extern char **environ;
#endif

#if defined(__MINGW32__)
#define PRINTF_LIKE(string, first) __attribute__((format(gnu_printf, string, first)))
#elif defined(__GNUC__)
#define PRINTF_LIKE(string, first) __attribute__((format(printf, string, first)))
#else
#define PRINTF_LIKE(string, first)
#endif

namespace {

constexpr size_t maxWords = 64;
constexpr size_t maxFiles = 4;
constexpr size_t maxIncludeDirectories = 16;

// Reports a failure on standard error; always false, so that callers can return it.
bool fail(const char *format, ...) PRINTF_LIKE(1, 2);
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

    Buffer() = default;
    Buffer(const Buffer &) = delete;
    Buffer &operator=(const Buffer &) = delete;
    ~Buffer() { std::free(data); }

    void swap(Buffer &other)
    {
        char *const otherData = other.data;
        const size_t otherSize = other.size, otherCapacity = other.capacity;
        const bool otherFailed = other.failed;
        other.data = data, other.size = size, other.capacity = capacity, other.failed = failed;
        data = otherData, size = otherSize, capacity = otherCapacity, failed = otherFailed;
    }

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

    void format(const char *format, ...) PRINTF_LIKE(2, 3)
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

    bool join(const char *first, const char *second, const char *third = "")
    {
        const int written = std::snprintf(text, sizeof text, "%s%s%s", first, second, third);
        if (written < 0 || size_t(written) >= sizeof text)
            return fail("path too long: \"%s%s%s\"", first, second, third);
        return true;
    }
};

// The directory that holds path, into directory: "." for a bare name, the root for one below
// it.
bool directoryOf(const char *path, Path &directory)
{
    if (!directory.join(path, ""))
        return false;
    char *slash = const_cast<char *>(lastSeparator(directory.text));
    if (!slash)
        std::strcpy(directory.text, ".");
    else
        slash[size_t(slash - directory.text) + 1 == rootLength(directory.text) ? 1 : 0] = '\0';
    return true;
}

// The value of the environment variable name, null when it is unset; on Windows in UTF-8, kept
// for the rest of the run.
const char *environmentValue(const char *name)
{
#if defined(_WIN32)
    wchar_t wide[128];
    if (!::MultiByteToWideChar(CP_UTF8, 0, name, -1, wide, 128))
        return nullptr;
    const wchar_t *value = ::_wgetenv(wide);
    if (!value)
        return nullptr;
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, value, -1, nullptr, 0, nullptr, nullptr);
    char *bytes = size > 0 ? static_cast<char *>(std::malloc(size_t(size))) : nullptr;
    if (!bytes || !utf8FromWide(value, bytes, size))
        return nullptr;
    return bytes;
#else
    return std::getenv(name);
#endif
}

// The whole file at path into buffer; false when it cannot be read.
bool readWhole(const char *path, Buffer &buffer, FileState *info = nullptr)
{
    const int file = openForReading(path);
    if (file < 0)
        return false;
    // Where the file's own look is wanted anyway, its size spares the read that finds the end.
    size_t expected = 0;
    if (info) {
        if (!stateOfOpen(file, *info)) {
            closeFile(file);
            return false;
        }
        if (info->type == FileType::Regular && info->size > 0)
            expected = size_t(info->size);
    }
    for (;;) {
        if (expected > 0 && buffer.size == expected) {
            closeFile(file);
            buffer.data[buffer.size] = '\0';
            return true;
        }
        if (!buffer.reserve(expected > buffer.size ? expected - buffer.size : 4096)) {
            closeFile(file);
            return false;
        }
        const long long got =
            readSome(file, buffer.data + buffer.size, buffer.capacity - buffer.size - 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            closeFile(file);
            if (buffer.data)
                buffer.data[buffer.size] = '\0';
            return got == 0;
        }
        buffer.size += size_t(got);
    }
}

// Up to size bytes from offset in the file at path into bytes; their count, 0 when it cannot
// be read.
size_t head(const char *path, char *bytes, size_t size, long long offset = 0)
{
    const int file = openForReading(path);
    if (file < 0)
        return 0;
    if (offset > 0 && !seekTo(file, offset)) {
        closeFile(file);
        return 0;
    }
    long long got;
    do
        got = readSome(file, bytes, size);
    while (got < 0 && errno == EINTR);
    closeFile(file);
    return got < 0 ? 0 : size_t(got);
}

// Copies text into to, cut short where it does not fit; false when it was.
template <size_t N> bool copyText(char (&to)[N], const char *text)
{
    const size_t size = std::strlen(text);
    const size_t kept = size < N ? size : N - 1;
    std::memcpy(to, text, kept);
    to[kept] = '\0';
    return kept == size;
}

// Whether path starts with prefix.
bool startsWith(const char *path, const char *prefix)
{
    return std::strncmp(path, prefix, std::strlen(prefix)) == 0;
}

// Who a key is gathered for: the user and the environment that decide which configuration hg
// reads. On Windows hg reads the user's files from two homes, USERPROFILE and HOME; elsewhere
// from HOME and XDG_CONFIG_HOME.
#if defined(_WIN32)
constexpr const char *homeName = "USERPROFILE";
constexpr const char *configHomeName = "HOME";
#else
constexpr const char *homeName = "HOME";
constexpr const char *configHomeName = "XDG_CONFIG_HOME";
#endif
struct Perspective
{
    unsigned user = 0;
    const char *home = nullptr;
    const char *configHome = nullptr;
};

// The key being gathered, and what the gathering found. After a stamp, since is when quorvel
// was started: a file changed since then may have changed after quorvel looked at it, and
// makes the key unsure.
struct Key
{
    Buffer text;
    timespec since = {0, 0};
    bool unsure = false;
    // The working copy's parents as read, and when its dirstate last changed: hg status
    // rewrites the dirstate often, so only a change of the parents themselves tells.
    char parents[200] = {};
    timespec dirstateChanged = {0, 0};
    // The day that the build number comes from, as keyed.
    char day[64] = {};
    // A requirement of the working copy that this watcher does not know, and the file that
    // names it: the stamp is then made on every build.
    char unknownFeature[128] = {};
    Path unknownIn;
    // Whether a dependency list was understood, names a working copy or an archive, and the
    // first directory that the search looked in.
    bool current = false;
    bool found = false;
    const char *start = nullptr;
    // Whether the output was there.
    bool outputFound = false;

    // Notes that a file last changed at time may have changed while the tool ran: also one
    // changed in the very clock tick in which the tool was started.
    void check(const timespec &time)
    {
        if (time.tv_sec > since.tv_sec ||
            (time.tv_sec == since.tv_sec && time.tv_nsec >= since.tv_nsec))
            unsure = true;
    }
    void check(const FileState &info) { check(info.changed); }

    void line(const char *label, const char *value)
    {
        text.format("%s ", label);
        text.append(value, std::strlen(value));
        text.format("\n");
    }
};

// Appends what identifies the file at path as found (size, inode, modification and change
// time, which no copy can put back), or "-" for none.
void appendIdentityOf(Key &key, const char *label, const char *path, const FileState *found,
                      bool watched = true)
{
    key.text.format("%s ", label);
    key.text.append(path, std::strlen(path));
    if (!found) {
        key.text.format(" -\n");
        return;
    }
    const FileState &info = *found;
    const timespec modified = info.modified, changed = info.changed;
    key.text.format(" %llu:%llu:%llu:%lld.%09ld:%lld.%09ld\n", info.size, info.device, info.inode,
                    static_cast<long long>(modified.tv_sec), modified.tv_nsec,
                    static_cast<long long>(changed.tv_sec), changed.tv_nsec);
    if (watched)
        key.check(info);
}

// The same for the file at path as stat finds it now.
void appendIdentity(Key &key, const char *label, const char *path, bool watched = true)
{
    FileState info;
    appendIdentityOf(key, label, path, stateOf(path, info) ? &info : nullptr, watched);
}

// Appends what decides whether the entry at path counts: whether it is there (what it gives),
// its type, its owner and inode, and, for a link, the same of what it leads to (follow set). Times
// are left out, since a directory's change with every file made in it; an entry that came into
// being while the tool ran (by its birth time, else its change time) makes the key unsure.
bool appendEntry(Key &key, const char *path, bool follow = false)
{
    FileState info;
    if (!stateOf(path, info, follow)) {
        key.text.format(" -");
        return false;
    }
    key.check(info.born);
    key.text.format(" %d:%o:%u:%llu:%llu", int(info.type), info.mode, info.user, info.device,
                    info.inode);
    if (!follow && info.type == FileType::Link) {
        key.text.format(">");
        return appendEntry(key, path, true);
    }
    return true;
}

// Appends what the search for the revision's source found in directory: whether others may
// plant entries there and whose it is (which decide whether an entry of another user counts)
// and its .hg and .hg_archival.txt; the archive file's content through its identity.
bool appendLook(Key &key, const char *directory)
{
    // A root's own separator is the one before the name.
    const size_t length = std::strlen(directory);
    Path base;
    if (!base.join(directory, ""))
        return false;
    if (length == rootLength(directory))
        base.text[length - 1] = '\0';
    FileState info;
    key.text.format("look ");
    key.text.append(directory, length);
    if (!stateOf(directory, info)) {
        key.text.format(" -\n");
        return true;
    }
    // Its mode and owner count only where they decide whether another user's entry counts: in
    // a sticky directory (01000) that others may write to (02).
    const bool shared = (info.mode & 01000) && (info.mode & 02);
    key.text.format(" %llu:%llu", info.device, info.inode);
    if (shared)
        key.text.format(" shared %u", info.user);
    Path hg, archive;
    if (!hg.join(base.text, "/.hg") || !archive.join(base.text, "/.hg_archival.txt"))
        return false;
    appendEntry(key, hg.text);
    const bool archived = appendEntry(key, archive.text);
    key.text.format("\n");
    if (archived)
        appendIdentity(key, "archive", archive.text);
    else
        appendIdentityOf(key, "archive", archive.text, nullptr);
    return true;
}

// The day that the stamp's build number comes from: that of SOURCE_DATE_EPOCH in UTC when it
// is set and not empty, else today's local date. A value that is not a plain count is kept
// as it is, for quorvel itself to refuse.
void appendDay(Key &key)
{
    const char *epoch = environmentValue("SOURCE_DATE_EPOCH");
    Buffer day;
    if (epoch && *epoch) {
        long long seconds = 0;
        if (!sourceDateSeconds(epoch, &seconds)) {
            key.line("day text", epoch);
            return;
        }
        long long days = seconds / 86400;
        if (seconds % 86400 < 0)
            --days;
        day.format("utc %lld", days);
    } else {
        const std::time_t now = std::time(nullptr);
        std::tm local;
#if defined(_WIN32)
        localtime_s(&local, &now);
#else
        localtime_r(&now, &local);
#endif
        day.format("local %d %d", local.tm_year, local.tm_yday);
    }
    copyText(key.day, day.data ? day.data : "");
    key.line("day", key.day);
}

// Appends the variables that change what hg answers without changing a file: which
// configuration it reads, how it encodes names, which Python runs it. Unset and empty differ.
void appendEnvironment(Key &key, const Perspective &perspective)
{
    key.text.format("as user %u\n", perspective.user);
    static const char *const names[] = {
        "HGRCPATH",
        "HGRCSKIPREPO",
        "HGENCODING",
        "HGENCODINGMODE",
        "LC_ALL",
        "LC_CTYPE",
        "LANG",
        "PYTHONPATH",
        "PYTHONHOME",
#if defined(_WIN32)
        // Where hg's system configuration lies.
        "PROGRAMDATA"
#endif
    };
    const auto line = [&key](const char *label, const char *name, const char *value) {
        key.text.format("%s %s", label, name);
        if (value) {
            key.text.format("=");
            key.text.append(value, std::strlen(value));
        }
        key.text.format("\n");
    };
    line("as", homeName, perspective.home);
    line("as", configHomeName, perspective.configHome);
    for (const char *name : names)
        line("env", name, environmentValue(name));
}

#if !defined(_WIN32)
// The value that the line "label=value" of a kept key gives, copied into value; null when it
// is unset, absent or too long to copy.
const char *keptValue(const Buffer &kept, const char *label, Path &value)
{
    const size_t length = std::strlen(label);
    for (const char *line = kept.data; line && *line;) {
        const char *end = std::strchr(line, '\n');
        if (!end)
            return nullptr;
        const size_t size = size_t(end - line);
        if (size > length && !std::strncmp(line, label, length) && line[length] == '=') {
            if (size - length - 1 >= sizeof value.text)
                return nullptr;
            std::memcpy(value.text, line + length + 1, size - length - 1);
            value.text[size - length - 1] = '\0';
            return value.text;
        }
        line = end + 1;
    }
    return nullptr;
}
#endif

// Whether the caller may run the file at path: on Windows, whose suffix says so, always.
bool mayRun(const char *path)
{
#if defined(_WIN32)
    (void)path;
    return true;
#else
    return ::access(path, X_OK) == 0;
#endif
}

// The program that quorvel starts as "hg": the first regular file named hg that may be run in
// a directory of PATH, as QStandardPaths::findExecutable finds it (empty entries skipped; on
// Windows hg with each of PATHEXT's suffixes in turn, in lower case, or .exe, .com, .bat and
// .cmd where PATHEXT names no .exe), and its state; false when there is none.
bool findHg(Path &found, FileState &info)
{
#if defined(_WIN32)
    const char *given = environmentValue("PATHEXT");
    char suffixes[512];
    if (!given || !copyText(suffixes, given))
        suffixes[0] = '\0';
    for (char *at = suffixes; *at; ++at) {
        if (*at >= 'A' && *at <= 'Z')
            *at = char(*at - 'A' + 'a');
    }
    bool hasExe = false;
    for (const char *at = suffixes; *at;) {
        const char *end = std::strchr(at, ';');
        const size_t size = end ? size_t(end - at) : std::strlen(at);
        hasExe = hasExe || (size == 4 && !std::strncmp(at, ".exe", 4));
        at += size + (end ? 1 : 0);
    }
    if (!hasExe)
        std::strcpy(suffixes, ".exe;.com;.bat;.cmd");
#else
    const char suffixes[] = "";
#endif
    const char *path = environmentValue("PATH");
    for (const char *at = path ? path : ""; *at;) {
        const char *end = std::strchr(at, listSeparator);
        const size_t size = end ? size_t(end - at) : std::strlen(at);
        if (size > 0 && size < sizeof found.text - 64) {
            char directory[pathCapacity];
            std::memcpy(directory, at, size);
            directory[size] = '\0';
            for (const char *suffix = suffixes;;) {
                const char *next = std::strchr(suffix, ';');
                const size_t length = next ? size_t(next - suffix) : std::strlen(suffix);
                char name[64];
                if (length < sizeof name - 3) {
                    std::memcpy(name, "/hg", 3);
                    std::memcpy(name + 3, suffix, length);
                    name[3 + length] = '\0';
                    if (found.join(directory, name) && stateOf(found.text, info) &&
                        info.type == FileType::Regular && mayRun(found.text))
                        return true;
                }
                if (!next)
                    break;
                suffix = next + 1;
            }
        }
        at += size + (end ? 1 : 0);
    }
    return false;
}

// path with "~" at its start made the perspective's home and $NAME and ${NAME} replaced by
// the variables' values, as hg expands a configuration path; unset ones stay as they are.
void expandPath(const char *path, const Perspective &perspective, Buffer &expanded)
{
    if (path[0] == '~' && (isSeparator(path[1]) || path[1] == '\0') && perspective.home) {
        expanded.append(perspective.home, std::strlen(perspective.home));
        ++path;
    }
    for (const char *at = path; *at;) {
#if defined(_WIN32)
        // And %NAME%, as Windows writes a variable.
        if (const char *close = at[0] == '%' ? std::strchr(at + 1, '%') : nullptr) {
            char name[128];
            const size_t size = size_t(close - at - 1);
            if (size > 0 && size < sizeof name) {
                std::memcpy(name, at + 1, size);
                name[size] = '\0';
                if (const char *value = environmentValue(name)) {
                    expanded.append(value, std::strlen(value));
                    at = close + 1;
                    continue;
                }
            }
        }
#endif
        const bool braced = at[0] == '$' && at[1] == '{';
        const char *name = at + (braced ? 2 : 1);
        const char *end = name;
        while (*at == '$' && ((*end >= 'A' && *end <= 'Z') || (*end >= 'a' && *end <= 'z') ||
                              (*end >= '0' && *end <= '9') || *end == '_'))
            ++end;
        char variable[128];
        const size_t size = size_t(end - name);
        if (*at == '$' && size > 0 && size < sizeof variable && (!braced || *end == '}')) {
            std::memcpy(variable, name, size);
            variable[size] = '\0';
            if (const char *value = environmentValue(variable)) {
                expanded.append(value, std::strlen(value));
                at = end + (braced ? 1 : 0);
                continue;
            }
        }
        expanded.append(at, 1);
        ++at;
    }
    if (!expanded.data)
        expanded.append("", 0);
}

// path lexically normal, as Python's os.path.normpath makes it: no empty, "." or ".."
// components where a name can take them away; false when it would not fit.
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
            size = size_t(lastName - normal.text) - (last ? 1 : 0);
            normal.text[size] = '\0';
        } else if (up && size == 0 && absolute) {
        } else {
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
        std::memmove(normal.text + root, normal.text, size + 1);
        std::memcpy(normal.text, path, root);
        normal.text[root - 1] = '/';
    } else if (size == 0) {
        std::strcpy(normal.text, ".");
    }
    return true;
}

// How deep %include may nest, and how many configuration files one key may name: far beyond
// any real configuration, and a bound on a loop of includes.
constexpr int maxIncludeDepth = 8;
constexpr int maxConfigFiles = 64;

// Appends the configuration file at path and, where it can be read, the files that its
// "%include" lines name (relative to its directory), as hg reads them.
bool appendConfigFile(Key &key, const char *path, const Perspective &perspective, int depth,
                      int &files)
{
    if (++files > maxConfigFiles)
        return fail("more than %d configuration files for hg, through \"%s\"", maxConfigFiles,
                    path);
    Buffer contents;
    FileState info;
    const bool read = readWhole(path, contents, &info);
    appendIdentityOf(key, "config", path, read ? &info : nullptr);
    if (depth >= maxIncludeDepth || !read || !contents.data)
        return true;
    Path directory;
    if (!directoryOf(path, directory))
        return false;
    for (char *line = contents.data; *line;) {
        char *end = std::strchr(line, '\n');
        if (end)
            *end = '\0';
        if (!std::strncmp(line, "%include", 8) && (line[8] == ' ' || line[8] == '\t')) {
            char *name = line + 8;
            while (*name == ' ' || *name == '\t')
                ++name;
            size_t size = std::strlen(name);
            while (size > 0 &&
                   (name[size - 1] == ' ' || name[size - 1] == '\t' || name[size - 1] == '\r'))
                name[--size] = '\0';
            Buffer expanded;
            expandPath(name, perspective, expanded);
            Path joined, included;
            if (expanded.failed ||
                !(rootLength(expanded.data) ? joined.join(expanded.data, "")
                                            : joined.join(directory.text, "/", expanded.data)) ||
                !normalPath(joined.text, included) ||
                !appendConfigFile(key, included.text, perspective, depth + 1, files))
                return false;
        }
        if (!end)
            break;
        line = end + 1;
    }
    return true;
}

// Whether name ends with suffix.
bool endsWith(const char *name, const char *suffix)
{
    const size_t length = std::strlen(name);
    const size_t size = std::strlen(suffix);
    return length >= size && !std::strcmp(name + length - size, suffix);
}

// The names in directory, sorted, that keep passes; false when it cannot be read.
template <typename Keep> bool sortedNames(const char *directory, Buffer &names, Keep keep)
{
    size_t count = 0;
    const auto take = [&](const char *name) {
        if (!std::strcmp(name, ".") || !std::strcmp(name, "..") || !keep(name))
            return;
        names.append(name, std::strlen(name) + 1);
        ++count;
    };
#if defined(_WIN32)
    Path pattern;
    if (!pattern.join(directory, "/*"))
        return false;
    const WidePath wide(pattern.text);
    WIN32_FIND_DATAW entry;
    const HANDLE listing = wide.ok ? ::FindFirstFileExW(wide.text, FindExInfoBasic, &entry,
                                                        FindExSearchNameMatch, nullptr, 0)
                                   : INVALID_HANDLE_VALUE;
    if (listing == INVALID_HANDLE_VALUE)
        return false;
    do {
        char name[MAX_PATH * 3];
        if (utf8FromWide(entry.cFileName, name, int(sizeof name)))
            take(name);
    } while (::FindNextFileW(listing, &entry));
    ::FindClose(listing);
#else
    DIR *listing = ::opendir(directory);
    if (!listing)
        return false;
    while (const dirent *entry = ::readdir(listing))
        take(entry->d_name);
    ::closedir(listing);
#endif
    if (count == 0 || names.failed)
        return !names.failed;
    // Sorted, so that the order in which the file system lists them never counts.
    char **pointers = static_cast<char **>(std::malloc(count * sizeof(char *)));
    if (!pointers)
        return false;
    size_t at = 0;
    for (size_t i = 0; i < count; ++i) {
        pointers[i] = names.data + at;
        at += std::strlen(names.data + at) + 1;
    }
    std::qsort(pointers, count, sizeof(char *), [](const void *a, const void *b) {
        return std::strcmp(*static_cast<char *const *>(a), *static_cast<char *const *>(b));
    });
    Buffer sorted;
    for (size_t i = 0; i < count; ++i)
        sorted.append(pointers[i], std::strlen(pointers[i]) + 1);
    std::free(pointers);
    if (sorted.failed)
        return false;
    names.swap(sorted);
    return true;
}

// Appends the configuration files that a configuration directory gives: its *.rc files, in
// the order of their names.
bool appendConfigDirectory(Key &key, const char *directory, const Perspective &perspective,
                           int &files)
{
    Buffer names;
    if (!sortedNames(directory, names, [](const char *name) { return endsWith(name, ".rc"); }))
        return true;
    for (size_t at = 0; at < names.size; at += std::strlen(names.data + at) + 1) {
        Path file;
        if (!file.join(directory, "/", names.data + at) ||
            !appendConfigFile(key, file.text, perspective, 0, files))
            return false;
    }
    return true;
}

// Appends the configuration file or directory of *.rc files at path, as the one that it is.
bool appendConfigEntry(Key &key, const char *path, const Perspective &perspective, int &files)
{
    FileState info;
    return stateOf(path, info) && info.type == FileType::Directory
               ? appendConfigDirectory(key, path, perspective, files)
               : appendConfigFile(key, path, perspective, 0, files);
}

#if defined(_WIN32)
// Appends the configuration that hg reads on Windows besides the repository's own: what
// HKEY_LOCAL_MACHINE\SOFTWARE\Mercurial (and its 32-bit view) names, a list of files and
// directories of *.rc files; hgrc.d\*.rc and Mercurial.ini beside hg; the same and hgrc in
// %PROGRAMDATA%\Mercurial; .hgrc and Mercurial.ini in each of the user's two homes.
bool appendWindowsConfiguration(Key &key, const Perspective &perspective, const char *hg,
                                int &files)
{
    const DWORD views[] = {0, RRF_SUBKEY_WOW6432KEY};
    for (const DWORD view : views) {
        wchar_t value[4096];
        DWORD size = sizeof value;
        char list[3 * 4096];
        if (::RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Mercurial", nullptr,
                           RRF_RT_REG_SZ | view, nullptr, value, &size) != ERROR_SUCCESS ||
            !utf8FromWide(value, list, int(sizeof list))) {
            key.line("registry", "-");
            continue;
        }
        key.line("registry", list);
        for (char *at = list; *at;) {
            char *end = std::strchr(at, ';');
            if (end)
                *end = '\0';
            if (*at && !appendConfigEntry(key, at, perspective, files))
                return false;
            if (!end)
                break;
            at = end + 1;
        }
    }
    Path beside, besideIni, besideDirectory;
    if (hg && (!directoryOf(hg, beside) || !besideIni.join(beside.text, "/Mercurial.ini") ||
               !besideDirectory.join(beside.text, "/hgrc.d") ||
               !appendConfigDirectory(key, besideDirectory.text, perspective, files) ||
               !appendConfigFile(key, besideIni.text, perspective, 0, files)))
        return false;
    if (const char *data = environmentValue("PROGRAMDATA")) {
        Path file, ini, directory;
        if (!file.join(data, "/Mercurial/hgrc") || !ini.join(data, "/Mercurial/Mercurial.ini") ||
            !directory.join(data, "/Mercurial/hgrc.d") ||
            !appendConfigFile(key, file.text, perspective, 0, files) ||
            !appendConfigFile(key, ini.text, perspective, 0, files) ||
            !appendConfigDirectory(key, directory.text, perspective, files))
            return false;
    }
    const char *const homes[] = {perspective.home, perspective.configHome};
    for (const char *home : homes) {
        Path hgrc, ini;
        if (home && (!hgrc.join(home, "/.hgrc") || !ini.join(home, "/Mercurial.ini") ||
                     !appendConfigFile(key, hgrc.text, perspective, 0, files) ||
                     !appendConfigFile(key, ini.text, perspective, 0, files)))
            return false;
    }
    return true;
}
#endif

// Appends the hg that quorvel starts and the configuration it reads besides the repository's
// own: HGRCPATH's files and directories when it is set, else the system's (beside hg's
// installation and in /etc) and the user's.
bool appendHgAndConfiguration(Key &key, const Perspective &perspective)
{
    Path hg;
    FileState program;
    const bool haveHg = findHg(hg, program);
    if (haveHg)
        appendIdentityOf(key, "hg", hg.text, &program);
    else
        key.line("hg", "-");
    int files = 0;
    if (const char *list = environmentValue("HGRCPATH")) {
        for (const char *at = list; *at;) {
            const char *end = std::strchr(at, listSeparator);
            const size_t size = end ? size_t(end - at) : std::strlen(at);
            char entry[pathCapacity];
            if (size > 0 && size < sizeof entry) {
                std::memcpy(entry, at, size);
                entry[size] = '\0';
                Buffer expanded;
                expandPath(entry, perspective, expanded);
                if (expanded.failed)
                    return fail("out of memory");
                if (!appendConfigEntry(key, expanded.data, perspective, files))
                    return false;
            }
            at += size + (end ? 1 : 0);
        }
        return true;
    }
#if defined(_WIN32)
    return appendWindowsConfiguration(key, perspective, haveHg ? hg.text : nullptr, files);
#else
    // hg's system configuration: etc/mercurial below its installation's prefix (two levels
    // above the program, as hg takes it from its interpreter's), then in /etc.
    Path prefix;
    prefix.text[0] = '\0';
    if (haveHg) {
        std::memcpy(prefix.text, hg.text, sizeof prefix.text);
        for (int up = 0; up < 2; ++up) {
            if (char *slash = std::strrchr(prefix.text, '/'))
                *slash = '\0';
        }
    }
    const char *const roots[] = {prefix.text, ""};
    for (const char *root : roots) {
        if (root == prefix.text && !*root)
            continue;
        Path file, directory;
        if (!file.join(root, "/etc/mercurial/hgrc") ||
            !directory.join(root, "/etc/mercurial/hgrc.d") ||
            !appendConfigFile(key, file.text, perspective, 0, files) ||
            !appendConfigDirectory(key, directory.text, perspective, files))
            return false;
    }
    if (!perspective.home)
        return true;
    Path user, xdg;
    const char *configHome = perspective.configHome;
    if (!user.join(perspective.home, "/.hgrc") ||
        !(configHome && configHome[0] == '/' ? xdg.join(configHome, "/hg/hgrc")
                                             : xdg.join(perspective.home, "/.config/hg/hgrc")))
        return false;
    return appendConfigFile(key, user.text, perspective, 0, files) &&
           appendConfigFile(key, xdg.text, perspective, 0, files);
#endif
}

// Appends bytes as lower-case hexadecimal.
void appendHex(Buffer &key, const unsigned char *bytes, size_t size)
{
    for (size_t i = 0; i < size; ++i)
        key.format("%02x", unsigned(bytes[i]));
}

// The offset in the file of the raw data of the section called name (at most 8 bytes) of the
// Windows program whose first bytes are start; 0 when it is no such program or has no such
// section.
size_t peSectionOffset(const unsigned char *start, size_t size, const char *name)
{
    const auto number = [start, size](size_t at, size_t bytes) -> size_t {
        if (at + bytes > size)
            return 0;
        size_t value = 0;
        for (size_t i = bytes; i-- > 0;)
            value = value << 8 | start[at + i];
        return value;
    };
    if (size < 64 || start[0] != 'M' || start[1] != 'Z')
        return 0;
    const size_t pe = number(0x3c, 4);
    if (pe == 0 || number(pe, 4) != 0x4550)
        return 0;
    const size_t sections = number(pe + 6, 2);
    const size_t table = pe + 24 + number(pe + 20, 2);
    char wanted[8] = {};
    std::memcpy(wanted, name, std::strlen(name) < 8 ? std::strlen(name) : 8);
    for (size_t i = 0; i < sections && table + 40 * (i + 1) <= size; ++i) {
        if (!std::memcmp(start + table + 40 * i, wanted, 8))
            return number(table + 40 * i + 20, 4);
    }
    return 0;
}

// Appends the tool: its identity note where it carries one (two builds of one quorvel count
// as one tool, and reinstalling it changes nothing), else the file's own identity.
void appendTool(Key &key, const char *tool)
{
    unsigned char start[toolIdentityReach];
    const size_t size = head(tool, reinterpret_cast<char *>(start), sizeof start);
    const ToolIdentityNote wanted = {sizeof toolIdentityName, 32, toolIdentityType, "quorvel", {}};
    const size_t header = offsetof(ToolIdentityNote, identity);
    const unsigned char *found = nullptr;
    // A Windows program keeps the note in a section of its own, which its headers locate.
    ToolIdentityNote section;
    if (const size_t offset = peSectionOffset(start, size, toolIdentitySection)) {
        if (head(tool, reinterpret_cast<char *>(&section), sizeof section, offset) ==
                sizeof section &&
            !std::memcmp(&section, &wanted, header))
            found = reinterpret_cast<const unsigned char *>(&section);
    } else {
        for (size_t at = 0; !found && at + sizeof wanted <= size; ++at) {
            if (!std::memcmp(start + at, &wanted, header))
                found = start + at;
        }
    }
    if (found) {
        key.text.format("tool quorvel ");
        appendHex(key.text, found + header, 32);
        key.text.format("\n");
        return;
    }
    appendIdentity(key, "tool", tool);
}

// The working copy's parents: the first bytes of its dirstate, which hg status and the like
// rewrite without moving them. The dirstate-v2 format puts them after its marker.
bool appendParents(Key &key, const char *root)
{
    static const char marker[] = "dirstate-v2\n";
    Path path;
    if (!path.join(root, "/.hg/dirstate"))
        return false;
    FileState info;
    if (stateOf(path.text, info))
        key.dirstateChanged = info.changed;
    char start[sizeof marker - 1 + 64];
    size_t size = head(path.text, start, sizeof start);
    if (size < sizeof marker - 1 || std::memcmp(start, marker, sizeof marker - 1) != 0)
        size = size < 40 ? size : 40;
    const size_t at = key.text.size;
    key.text.format("parents ");
    appendHex(key.text, reinterpret_cast<const unsigned char *>(start), size);
    // "parents " and at most 2 * 76 digits: within the room kept for them.
    if (!key.text.failed) {
        const size_t length = key.text.size - at;
        std::memcpy(key.parents, key.text.data + at, length);
        key.parents[length] = '\0';
    }
    key.text.format("\n");
    return true;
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

// What in .hg cannot change hg's answer, or is watched on its own: the requirements (read
// for what they name) and the store; locks, undo and journal files, hg's temporary files,
// caches that hg rebuilds from the store, the dirstate (its parents are keyed) and
// dirstate-v2's data files, the state of a merge in progress, the branch that the next commit
// will have, bookmarks (which the answer never names), the saved commit message, strip
// backups and the blackbox log (in which each hg run writes).
bool answerCannotChangeWithHgEntry(const char *name)
{
    static const char *const prefixes[] = {".", "undo", "journal", "dirstate.", "blackbox"};
    static const char *const names[] = {
        "requires",         "lock",         "wlock",  "cache",     "wcache",
        "dirstate",         "merge",        "branch", "bookmarks", "bookmarks.current",
        "last-message.txt", "strip-backup", "store",  "data"};
    return hasPrefix(name, prefixes) || isNamed(name, names);
}

// The same in the store: the requirements, locks, undo and journal files, hg's temporary
// files, bookmarks and the revlogs of the files and directories, which change only with the
// changelog.
bool answerCannotChangeWithStoreEntry(const char *name)
{
    static const char *const prefixes[] = {".", "undo", "journal"};
    static const char *const names[] = {"requires", "lock", "data", "meta", "bookmarks"};
    return hasPrefix(name, prefixes) || isNamed(name, names);
}

// Appends the identity of each entry of directory, in the order of their names, but those that
// skip names; "-" when it cannot be listed, which listed (when given) tells.
bool appendDirectory(Key &key, const char *label, const char *directory, bool (*skip)(const char *),
                     bool *listed = nullptr)
{
    Buffer names;
    const bool read =
        sortedNames(directory, names, [skip](const char *name) { return !skip(name); });
    if (listed)
        *listed = read;
    if (!read) {
        if (names.failed)
            return fail("out of memory");
        key.line(label, "-");
        return true;
    }
    for (size_t at = 0; at < names.size; at += std::strlen(names.data + at) + 1) {
        Path entry;
        if (!entry.join(directory, "/", names.data + at))
            return false;
        appendIdentity(key, label, entry.text);
    }
    return true;
}

// The requirements that this watcher knows how to watch: the formats of the changelog, the
// store, the dirstate and shares of the versions of hg it was made for, and extensions whose
// state is in the files it watches.
bool isKnownRequirement(const char *feature)
{
    static const char *const known[] = {"revlogv1",
                                        "store",
                                        "fncache",
                                        "dotencode",
                                        "generaldelta",
                                        "sparserevlog",
                                        "share-safe",
                                        "exp-sharesafe",
                                        "shared",
                                        "relshared",
                                        "persistent-nodemap",
                                        "revlog-compression-zstd",
                                        "dirstate-v2",
                                        "exp-rc-dirstate-v2",
                                        "dirstate-tracked-key-v1",
                                        "treemanifest",
                                        "lfs",
                                        "largefiles",
                                        "narrowhg-experimental",
                                        "bookmarksinstore",
                                        "internal-phase",
                                        "exp-archived-phase",
                                        "exp-sparse"};
    return isNamed(feature, known);
}

// Appends the requirements file at path, read once, and notes the first feature in it that is
// not known.
void checkRequirements(Key &key, const char *path)
{
    Buffer contents;
    FileState info;
    const bool read = readWhole(path, contents, &info);
    appendIdentityOf(key, "requires", path, read ? &info : nullptr);
    if (key.unknownFeature[0] || !read || !contents.data)
        return;
    for (char *line = contents.data; *line;) {
        char *end = std::strchr(line, '\n');
        if (end)
            *end = '\0';
        // A requirements file written on Windows may end its lines in CR LF.
        if (end && end > line && end[-1] == '\r')
            end[-1] = '\0';
        if (*line && !isKnownRequirement(line)) {
            copyText(key.unknownFeature, line);
            key.unknownIn.join(path, "");
            return;
        }
        if (!end)
            return;
        line = end + 1;
    }
}

// Appends what hg reads of the working copy at root to answer: its parents, everything in its
// .hg and in the store (a share's, through .hg/sharedpath, resolved by name as hg resolves
// it: a relative one from root's .hg), but what cannot change the answer; and the
// configuration files that the repository's own name through %include.
bool appendWorkingCopy(Key &key, const char *root, const Perspective &perspective)
{
    Path hg;
    bool listed = false;
    if (!hg.join(root, "/.hg") || !appendParents(key, root) ||
        !appendDirectory(key, "dot-hg", hg.text, answerCannotChangeWithHgEntry, &listed))
        return false;
    if (!listed)
        key.unsure = true;
    Path sharedFile;
    if (!sharedFile.join(hg.text, "/sharedpath"))
        return false;
    char shared[pathCapacity];
    size_t size = head(sharedFile.text, shared, sizeof shared - 1);
    while (size > 0 && (shared[size - 1] == '\n' || shared[size - 1] == '\r'))
        --size;
    shared[size] = '\0';
    Path joined, repository;
    if (size == 0
            ? !repository.join(hg.text, "")
            : !(rootLength(shared) ? joined.join(shared, "") : joined.join(hg.text, "/", shared)) ||
                  !normalPath(joined.text, repository))
        return false;
    Path store, requires, storeRequires, hgrc, sourceHgrc, notShared;
    if (!store.join(repository.text, "/store") || !requires.join(hg.text, "/requires") ||
        !storeRequires.join(store.text, "/requires") || !hgrc.join(hg.text, "/hgrc") ||
        !notShared.join(hg.text, "/hgrc-not-shared") || !sourceHgrc.join(repository.text, "/hgrc"))
        return false;
    if (size > 0) {
        // A share-safe share reads the source's requirements and configuration too.
        Path sourceRequires;
        if (!sourceRequires.join(repository.text, "/requires"))
            return false;
        checkRequirements(key, sourceRequires.text);
    }
    if (!appendDirectory(key, "store", store.text, answerCannotChangeWithStoreEntry))
        return false;
    checkRequirements(key, requires.text);
    checkRequirements(key, storeRequires.text);
    int files = 0;
    if (!appendConfigFile(key, hgrc.text, perspective, 0, files) ||
        !appendConfigFile(key, notShared.text, perspective, 0, files))
        return false;
    return size == 0 || appendConfigFile(key, sourceHgrc.text, perspective, 0, files);
}

// Splits text into lines of a word, one blank and a value, in place, and hands each to take;
// false, after saying why unless quiet, when a line is not of that form or take refuses it.
template <typename Take> bool parseLines(char *text, const char *from, bool quiet, Take take)
{
    for (char *line = text; *line;) {
        char *end = std::strchr(line, '\n');
        if (!end)
            return !quiet && fail("\"%s\": the last line has no line end", from);
        *end = '\0';
        char *value = std::strchr(line, ' ');
        if (!value)
            return !quiet && fail("\"%s\": no value in \"%s\"", from, line);
        *value++ = '\0';
        if (!take(line, value))
            return !quiet && fail("\"%s\": unknown word \"%s\"", from, line);
        line = end + 1;
    }
    return true;
}

// What a dependency list gave: its state appended, none to read or understand (quorvel has
// not written one yet, or wrote another form), or a failure that has been reported.
enum class Listed { Current, Missing, Failed };

// Appends the state of what quorvel listed in the dependency file at path, which list holds
// once read. A list that is not understood is Missing, unless strict: then it has failed, and
// the reason is reported.
Listed appendDependencies(Key &key, const char *path, bool strict, Buffer &list,
                          const Perspective &perspective)
{
    if (!readWhole(path, list) || list.failed || !list.data)
        return strict
                   ? (fail("cannot read \"%s\" (%s)", path, std::strerror(errno)), Listed::Failed)
                   : Listed::Missing;
    bool reported = false;
    const bool understood =
        parseLines(list.data, path, !strict, [&](const char *name, const char *value) {
            if (!std::strcmp(name, templateWord)) {
                appendIdentity(key, templateWord, value);
            } else if (!std::strcmp(name, repositoryWord)) {
                // Where the path leads now: a link on the way may have been changed.
                appendIdentity(key, repositoryWord, value, false);
            } else if (!std::strcmp(name, lookWord)) {
                if (!key.start)
                    key.start = value;
                reported = reported || !appendLook(key, value);
            } else if (!std::strcmp(name, workingCopyWord)) {
                key.found = true;
                // Its .hg gone since the tool found it (it cannot be listed): the stamp may be of
                // what is no longer there.
                reported = reported || !appendWorkingCopy(key, value, perspective);
            } else if (!std::strcmp(name, archiveWord)) {
                // Its identity is in its directory's look already; gone since the tool read it,
                // the stamp may be of what is no longer there.
                key.found = true;
                FileState info;
                if (!stateOf(value, info))
                    key.unsure = true;
            } else {
                return false;
            }
            return true;
        });
    if (reported)
        return Listed::Failed;
    if (!understood)
        return strict ? Listed::Failed : Listed::Missing;
    return Listed::Current;
}

// The key for the settings and tool as things stand now, for perspective, into key; false,
// after saying why, when it cannot be had. Without a dependency list to go by (no stamp yet),
// key.current is false.
bool gatherKey(Key &key, const Buffer &settings, const char *tool, const char *output,
               const char *deps, bool strict, const Perspective &perspective, Buffer &list)
{
    key.text.append(settings.data, settings.size);
    appendEnvironment(key, perspective);
    appendTool(key, tool);
    appendDay(key);
    if (!appendHgAndConfiguration(key, perspective))
        return false;
    const Listed listed = appendDependencies(key, deps, strict, list, perspective);
    if (listed == Listed::Failed)
        return false;
    key.current = listed == Listed::Current;
    FileState info;
    key.outputFound = stateOf(output, info);
    appendIdentityOf(key, "output", output, key.outputFound ? &info : nullptr, false);
    if (key.text.failed)
        return fail("out of memory");
    return true;
}

// Whom root gives what it makes in a build tree that another user owns, so that no file of
// root's is left there; no one when root stamps its own tree, or another user runs.
struct Owner
{
    bool other = false;
    unsigned user = 0;
    unsigned group = 0;

    // Gives the entry at path to the owner, when it is root's.
    void take(const char *path) const
    {
#if defined(_WIN32)
        (void)path;
#else
        FileState info;
        if (other && stateOf(path, info, false) && info.user == 0)
            (void)!::lchown(path, uid_t(user), gid_t(group));
#endif
    }
};

// Makes the directory at path; false with errno set on failure.
bool makeDirectory(const char *path)
{
#if defined(_WIN32)
    const WidePath wide(path);
    return wide.ok ? ::CreateDirectoryW(wide.text, nullptr) || failedWindowsCall()
                   : (errno = ENOENT, false);
#else
    return ::mkdir(path, 0777) == 0;
#endif
}

// Makes the directory that holds path, and those above it, where they are missing, each given
// to owner; false, after saying why, when one cannot be made.
bool makeParents(const char *path, const Owner &owner)
{
    Path directory;
    if (!directory.join(path, ""))
        return false;
    char *slash = const_cast<char *>(lastSeparator(directory.text));
    const size_t root = rootLength(directory.text);
    if (!slash || size_t(slash - directory.text) < root)
        return true;
    *slash = '\0';
    FileState info;
    if (stateOf(directory.text, info))
        return true;
    for (char *next = directory.text + root;; ++next) {
        while (*next && !isSeparator(*next))
            ++next;
        const char separator = *next;
        *next = '\0';
        if (makeDirectory(directory.text)) {
            owner.take(directory.text);
        } else if (const int error = errno; error != EEXIST) {
            // Windows refuses to make a drive's root with another reason.
            if (!stateOf(directory.text, info))
                return fail("cannot make \"%s\" (%s)", directory.text, std::strerror(error));
        }
        if (!separator)
            return true;
        *next = separator;
    }
}

// Runs the tool with arguments (the tool first); false, after saying why, when it cannot be
// run or does not succeed (the tool has then said why itself).
bool stamp(char *const arguments[], const char *outputName)
{
    std::printf("Stamping %s\n", outputName);
    std::fflush(stdout);
#if defined(_WIN32)
    // The command line as the tool's C runtime splits it again: each argument quoted.
    static wchar_t line[32768];
    size_t used = 0;
    for (char *const *argument = arguments; *argument; ++argument) {
        wchar_t wide[pathCapacity];
        if (!::MultiByteToWideChar(CP_UTF8, 0, *argument, -1, wide, int(pathCapacity)) ||
            !appendQuoted(wide, line, sizeof line / sizeof *line, used))
            return fail("cannot run \"%s\" (%s)", arguments[0], std::strerror(E2BIG));
    }
    const WidePath program(arguments[0]);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child;
    if (!program.ok || !::CreateProcessW(program.text, line, nullptr, nullptr, TRUE, 0, nullptr,
                                         nullptr, &startup, &child)) {
        if (program.ok)
            failedWindowsCall();
        return fail("cannot run \"%s\" (%s)", arguments[0], std::strerror(errno));
    }
    ::CloseHandle(child.hThread);
    DWORD status = 1;
    ::WaitForSingleObject(child.hProcess, INFINITE);
    ::GetExitCodeProcess(child.hProcess, &status);
    ::CloseHandle(child.hProcess);
    // An NTSTATUS error code is how Windows ends a program that crashed or was stopped.
    if (status >= 0xC0000000u)
        return fail("\"%s\" was ended with status 0x%08lx", arguments[0],
                    static_cast<unsigned long>(status));
    return status == 0;
#else
    pid_t child;
    const int error = ::posix_spawn(&child, arguments[0], nullptr, nullptr, arguments, environ);
    if (error != 0)
        return fail("cannot run \"%s\" (%s)", arguments[0], std::strerror(error));
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return fail("cannot wait for \"%s\" (%s)", arguments[0], std::strerror(errno));
    }
    if (WIFSIGNALED(status))
        return fail("\"%s\" was ended by signal %d (%s)", arguments[0], WTERMSIG(status),
                    strsignal(WTERMSIG(status)));
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
#endif
}

// The next key, made under a temporary name of its own beside the key and put in its place
// in one rename, so that a reader never sees half a key and writers at the same time never
// collide. A key that is not put in place leaves nothing behind.
struct NewKey
{
    Path temporary;
    int file = -1;

    ~NewKey()
    {
        if (file >= 0) {
            closeFile(file);
            removeFile(temporary.text);
        }
    }

    // Makes the temporary file for the key at path and gives, in now, its change time: the
    // file system's own clock, whatever the process's clock says.
    bool open(const char *path, timespec *now)
    {
#if defined(_WIN32)
        // A name of this process's own: a leftover of an earlier one is tried past.
        for (unsigned attempt = 0; attempt < 100 && file < 0; ++attempt) {
            char suffix[32];
            std::snprintf(suffix, sizeof suffix, ".%lu-%u",
                          static_cast<unsigned long>(::GetCurrentProcessId()), attempt);
            if (!temporary.join(path, suffix))
                return false;
            file = createExclusive(temporary.text, 0666);
            if (file < 0 && errno != EEXIST)
                break;
        }
#else
        if (!temporary.join(path, ".XXXXXX"))
            return false;
        file = ::mkstemp(temporary.text);
#endif
        FileState info;
        if (file < 0 || !stateOfOpen(file, info))
            return fail("cannot write \"%s\" (%s)", path, std::strerror(errno));
        *now = info.changed;
        return true;
    }

    // Puts text in place of the key at path, given to owner.
    bool put(const char *path, const Buffer &text, const Owner &owner)
    {
#if defined(_WIN32)
        (void)owner;
#else
        if (owner.other)
            (void)!::fchown(file, uid_t(owner.user), gid_t(owner.group));
#endif
        size_t written = 0;
        errno = 0;
        while (written < text.size) {
            const long long count = writeSome(file, text.data + written, text.size - written);
            if (count < 0 && errno == EINTR)
                continue;
            if (count <= 0)
                break;
            written += size_t(count);
        }
        int error = written < text.size ? (errno ? errno : EIO) : 0;
        if (closeFile(file) != 0 && error == 0)
            error = errno;
        file = -1;
        if (error == 0 && !replaceFile(temporary.text, path))
            error = errno;
        if (error == 0)
            return true;
        removeFile(temporary.text);
        return fail("cannot write \"%s\" (%s)", path, std::strerror(error));
    }
};

// The file name of path: what follows its last separator.
const char *fileNameOf(const char *path)
{
    const char *slash = lastSeparator(path);
    return slash ? slash + 1 : path;
}

// Whether two paths name one existing directory.
bool sameDirectory(const char *first, const char *second)
{
    FileState a, b;
    return stateOf(first, a) && stateOf(second, b) && a.device == b.device && a.inode == b.inode;
}

// How a build asks for one stamp: the watcher's command line, every word of it kept for the
// key.
struct Command
{
    char *words[maxWords] = {};
    size_t wordCount = 0;
    Buffer files[maxFiles];
    size_t fileCount = 0;

    const char *tool = nullptr;
    const char *directory = nullptr;
    const char *keyName = "key";
    const char *compiledSuffixes = "";
    const char *buildDirectory = nullptr;
    const char *includeDirectories[maxIncludeDirectories] = {};
    size_t includeCount = 0;
    bool withoutHg = false;
    bool verbose = false;
    bool check = false;
    // The output, then major, minor, repository and template.
    const char *positional[5] = {};

    // Takes word as the next one; false, after saying why, when there are too many.
    bool add(char *word)
    {
        if (wordCount == maxWords)
            return fail("more than %zu arguments", maxWords);
        if (std::strchr(word, '\n'))
            return fail("\"%s\" holds a line break, which the settings of a stamp cannot carry",
                        word);
        words[wordCount++] = word;
        return true;
    }

    // Takes the lines of the file at path, one word each; false, after saying why, when it
    // cannot be read or its last line has no line end.
    bool addFile(const char *path)
    {
        if (fileCount == maxFiles)
            return fail("more than %zu files of arguments", maxFiles);
        Buffer &text = files[fileCount++];
        if (!readWhole(path, text) || text.failed)
            return fail("cannot read \"%s\" (%s)", path, std::strerror(errno));
        for (char *line = text.data; line && *line;) {
            char *end = std::strchr(line, '\n');
            if (!end)
                return fail("\"%s\": the last line has no line end", path);
            *end = '\0';
#if defined(_WIN32)
            // A file of arguments written on Windows may end its lines in CR LF.
            if (end > line && end[-1] == '\r')
                end[-1] = '\0';
#endif
            if (!add(line))
                return false;
            line = end + 1;
        }
        return true;
    }

    // Reads the command line, "@file" standing for the file's lines among the options; false,
    // after saying why, when it is not of the watcher's form.
    bool parse(int argc, char *argv[])
    {
        bool options = true;
        for (int i = 1; i < argc; ++i) {
            const size_t before = wordCount;
            if (options && argv[i][0] == '@' ? !addFile(argv[i] + 1) : !add(argv[i]))
                return false;
            for (size_t w = before; w < wordCount && options; ++w)
                options = startsWith(words[w], "--");
        }
        size_t count = 0;
        for (size_t w = 0; w < wordCount; ++w) {
            char *word = words[w];
            if (count > 0 || !startsWith(word, "--")) {
                if (count == 5)
                    return usage();
                positional[count++] = word;
            } else if (!takeOption(word)) {
                return false;
            }
        }
        if (count != 5)
            return usage();
        if (!directory && !check)
            return fail("no --dir=");
        if (!tool && !check)
            return fail("no --quorvel=");
        return true;
    }

    // Takes one option; false, after saying why, when it is none of the watcher's.
    bool takeOption(char *word)
    {
        const auto value = [word](const char *name) -> const char * {
            return startsWith(word, name) ? word + std::strlen(name) : nullptr;
        };
        // Each value is that of the option that names it, or null.
        const char *const quorvel = value("--quorvel="), *const dir = value("--dir="),
                          *const key = value("--key="), *const compiled = value("--compiled="),
                          *const build = value("--build-dir="),
                          *const include = value("--include-dir=");
        if (quorvel)
            tool = quorvel;
        else if (dir)
            directory = dir;
        else if (key)
            keyName = key;
        else if (compiled)
            compiledSuffixes = compiled;
        else if (build)
            buildDirectory = build;
        else if (include) {
            if (includeCount == maxIncludeDirectories)
                return fail("more than %zu --include-dir=", maxIncludeDirectories);
            includeDirectories[includeCount++] = include;
        } else if (!std::strcmp(word, "--without-hg"))
            withoutHg = true;
        else if (!std::strcmp(word, "--verbose"))
            verbose = true;
        else if (!std::strcmp(word, "--check"))
            check = true;
        else
            return fail("unknown option \"%s\"", word);
        return true;
    }

    static bool usage()
    {
        std::fputs("Usage: quorvel-watch [option...] <output> <major> <minor> <repository> "
                   "<template>\n"
                   "See quorvel(1), WATCHER.\n",
                   stderr);
        return false;
    }

    const char *output() const
    {
        return positional[0];
    }
    const char *templatePath() const
    {
        return positional[4];
    }

    // Whether a file named name is compiled: its suffix is one of the build's.
    bool compiles(const char *name) const
    {
        const char *dot = std::strrchr(name, '.');
        if (!dot || !dot[1])
            return false;
        const size_t length = std::strlen(dot + 1);
        for (const char *at = compiledSuffixes; *at;) {
            const char *end = std::strchr(at, ',');
            const size_t size = end ? size_t(end - at) : std::strlen(at);
            if (size == length && !std::strncmp(at, dot + 1, size))
                return true;
            at += size + (end ? 1 : 0);
        }
        return false;
    }
};

// The name of the template's output, into name: its file name less the last suffix; false,
// after saying why, when it has none.
bool outputNameOf(const char *templatePath, Path &name)
{
    if (!name.join(fileNameOf(templatePath), ""))
        return false;
    char *dot = std::strrchr(name.text, '.');
    if (!dot || dot == name.text)
        return fail("the template \"%s\" needs a suffix for the output to drop", templatePath);
    *dot = '\0';
    if (!std::strcmp(name.text, ".") || !std::strcmp(name.text, ".."))
        return fail("the template \"%s\" gives no output name", templatePath);
    return true;
}

// Whether the values can reach quorvel as values and the output is the template's; false,
// after saying why, when the stamp cannot be made as asked. An old output that an #include
// would find before the stamp (beside the template, or in a directory that the build puts on
// the include path first) fails too; beside a compiled one it is only named in besideCompiled,
// for a warning when the tool runs.
bool checkCommand(const Command &command, const char *outputName, Path &besideCompiled)
{
    // Configuring runs elsewhere: only the build runs in the build directory.
    if (command.buildDirectory && !command.check && !sameDirectory(".", command.buildDirectory))
        return fail("this build was configured in \"%s\", not here: configure it again",
                    command.buildDirectory);
    static const char *const labels[] = {"major version", "minor version", "repository",
                                         "template"};
    for (size_t i = 0; i < 4; ++i) {
        const char *value = command.positional[1 + i];
        if (!std::strcmp(value, "-v") || !std::strcmp(value, "--require-hg") ||
            startsWith(value, "--output-dir=") || startsWith(value, "--deps="))
            return fail("the %s cannot be \"%s\", which quorvel takes for its switch", labels[i],
                        value);
    }
    FileState info;
    if (!stateOf(command.templatePath(), info))
        return fail("the template \"%s\" does not exist", command.templatePath());
    if (info.type != FileType::Regular)
        return fail("the template \"%s\" is not a file", command.templatePath());
    if (std::strcmp(command.positional[3], command.templatePath()) != 0 &&
        !stateOf(command.positional[3], info))
        return fail("the repository \"%s\" does not exist", command.positional[3]);
    if (std::strcmp(fileNameOf(command.output()), outputName) != 0)
        return fail("the output \"%s\" is not named \"%s\", after its template less its last "
                    "suffix",
                    command.output(), outputName);
    Path outputDirectory, templateDirectory;
    if (!directoryOf(command.output(), outputDirectory) ||
        !directoryOf(command.templatePath(), templateDirectory))
        return false;
    const bool compiled = command.compiles(outputName);
    for (size_t i = 0; i <= command.includeCount; ++i) {
        const char *directory = i == 0 ? templateDirectory.text : command.includeDirectories[i - 1];
        // A directory named twice is looked in once.
        bool named = false;
        for (size_t j = 0; j < i && !named; ++j)
            named = !std::strcmp(directory, j == 0 ? templateDirectory.text
                                                   : command.includeDirectories[j - 1]);
        if (named)
            continue;
        Path shadow;
        if (!shadow.join(directory, "/", outputName))
            return false;
        // A link counts whatever it leads to: dangling now, it may lead somewhere later.
        if (!stateOf(shadow.text, info, false) || info.type == FileType::Directory ||
            sameDirectory(directory, outputDirectory.text) || (compiled && i > 0))
            continue;
        if (!compiled)
            return fail("\"%s\" stands where an #include finds it before the stamp: remove it",
                        shadow.text);
        besideCompiled = shadow;
    }
    return true;
}

// Who runs the watcher, and whom it gathers the kept key's comparison for: root in a build
// tree that another user owns compares as that user did, with the home and configuration home
// that the user's key names, so that "sudo make install" after "make" stamps nothing when
// nothing else changed; it stamps, as itself, only when something did, and gives what it makes
// to the tree's owner.
struct Perspectives
{
    Perspective self;
    Perspective compared;
    Owner owner;
    Path home;
    Path configHome;

    // The perspectives for a stamp directory and its kept key, old.
    void choose(const char *directory, const Buffer &old)
    {
#if defined(_WIN32)
        // Windows has no root that builds another user's tree.
        self = {0, environmentValue(homeName), environmentValue(configHomeName)};
        compared = self;
        (void)directory, (void)old;
#else
        self = {unsigned(::geteuid()), environmentValue(homeName),
                environmentValue(configHomeName)};
        compared = self;
        FileState info;
        if (self.user != 0 || !stateOf(directory, info) || info.user == 0)
            return;
        owner = {true, info.user, info.group};
        compared.user = info.user;
        compared.home = keptValue(old, "as HOME", home);
        compared.configHome = keptValue(old, "as XDG_CONFIG_HOME", configHome);
#endif
    }
};

// The watcher's run on its command line as bytes.
int run(int argc, char *argv[])
{
#if defined(_WIN32)
    // Bytes as they are: no line feed becomes CR LF.
    ::_setmode(1, _O_BINARY);
    ::_setmode(2, _O_BINARY);
#endif
    Command command;
    if (!command.parse(argc, argv))
        return 1;
    Path outputName, besideCompiled;
    besideCompiled.text[0] = '\0';
    if (!outputNameOf(command.templatePath(), outputName) ||
        !checkCommand(command, outputName.text, besideCompiled))
        return 1;
    const auto warnBesideCompiled = [&besideCompiled] {
        if (besideCompiled.text[0])
            std::fprintf(stderr,
                         "quorvel-watch: warning: \"%s\" lies beside its template; the build "
                         "compiles the stamp instead\n",
                         besideCompiled.text);
    };
    if (command.check) {
        warnBesideCompiled();
        return 0;
    }

    Path keyPath, deps, outputDirectory, outputArgument, depsArgument;
    if (!keyPath.join(command.directory, "/", command.keyName) ||
        !deps.join(command.directory, "/deps") || !directoryOf(command.output(), outputDirectory) ||
        !outputArgument.join("--output-dir=", outputDirectory.text) ||
        !depsArgument.join("--deps=", deps.text))
        return 1;
    // quorvel's own command line: its switches in one order, then the four values.
    char *arguments[10] = {};
    size_t count = 0;
    arguments[count++] = const_cast<char *>(command.tool);
    if (command.verbose)
        arguments[count++] = const_cast<char *>("-v");
    if (!command.withoutHg)
        arguments[count++] = const_cast<char *>("--require-hg");
    arguments[count++] = outputArgument.text;
    arguments[count++] = depsArgument.text;
    for (size_t i = 1; i < 5; ++i)
        arguments[count++] = const_cast<char *>(command.positional[i]);

    // The command line but the tool's path: the tool is keyed by what it is.
    Buffer settings;
    for (size_t w = 0; w < command.wordCount; ++w) {
        if (startsWith(command.words[w], "--quorvel="))
            continue;
        settings.append(command.words[w], std::strlen(command.words[w]));
        settings.append("\n", 1);
    }
    const char *output = command.output();
    Buffer old;
    const bool kept = readWhole(keyPath.text, old) && !old.failed;
    Perspectives perspectives;
    perspectives.choose(command.directory, old);
    Key before;
    Buffer list;
    if (!gatherKey(before, settings, command.tool, output, deps.text, false, perspectives.compared,
                   list))
        return 1;
    if (before.current && !before.unknownFeature[0] && before.outputFound && kept &&
        old.size == before.text.size && std::memcmp(old.data, before.text.data, old.size) == 0)
        return 0;

    // Anything the stamp covers that changes from here on carries a change time from the new
    // key's on.
    Key after;
    NewKey next;
    warnBesideCompiled();
    const Owner &owner = perspectives.owner;
    if (!makeParents(output, owner) || !makeParents(deps.text, owner) ||
        !makeParents(keyPath.text, owner) || !next.open(keyPath.text, &after.since) ||
        !stamp(arguments, outputName.text))
        return 1;
    owner.take(output);
    owner.take(deps.text);
    Buffer newList;
    FileState info;
    if (!stateOf(output, info)) {
        fail("\"%s\" made no \"%s\"", command.tool, output);
        return 1;
    }
    if (!gatherKey(after, settings, command.tool, output, deps.text, true, perspectives.self,
                   newList))
        return 1;
    // Gone again before its identity was taken: the key would keep no output.
    if (!after.outputFound)
        after.unsure = true;
    if (!after.found) {
        std::fprintf(stderr,
                     "quorvel-watch: warning: no Mercurial working copy or release archive at or "
                     "above \"%s\": %s carries revision 0 and an empty id\n",
                     after.start ? after.start : "", outputName.text);
    }
    if (after.unknownFeature[0]) {
        std::fprintf(stderr,
                     "quorvel-watch: warning: \"%s\" names \"%s\", which this quorvel-watch "
                     "does not know: %s is stamped on every build\n",
                     after.unknownIn.text, after.unknownFeature, outputName.text);
        after.unsure = true;
    }
    if (std::strcmp(before.parents, after.parents) != 0 || !*after.parents)
        after.check(after.dirstateChanged);
    // The day may have turned while the tool ran, after it took its date.
    if (std::strcmp(before.day, after.day) != 0)
        after.unsure = true;
    // Something changed while the tool ran: the next build stamps again.
    if (after.unsure) {
        if (!removeFile(keyPath.text) && errno != ENOENT) {
            fail("cannot remove \"%s\" (%s)", keyPath.text, std::strerror(errno));
            return 1;
        }
        return 0;
    }
    return next.put(keyPath.text, after.text, owner) ? 0 : 1;
}

} // namespace

#if defined(_WIN32)
// Windows gives the command line in UTF-16; the watcher takes every path as UTF-8, which argv
// (in the ANSI code page) cannot carry.
int wmain(int argc, wchar_t *wideArguments[])
{
    char **arguments = static_cast<char **>(std::calloc(size_t(argc) + 1, sizeof(char *)));
    for (int i = 0; arguments && i < argc; ++i) {
        const int size =
            ::WideCharToMultiByte(CP_UTF8, 0, wideArguments[i], -1, nullptr, 0, nullptr, nullptr);
        arguments[i] = static_cast<char *>(std::malloc(size_t(size > 0 ? size : 1)));
        if (!arguments[i] || !utf8FromWide(wideArguments[i], arguments[i], size))
            return fail("out of memory"), 1;
    }
    return arguments ? run(argc, arguments) : (fail("out of memory"), 1);
}
#else
int main(int argc, char *argv[])
{
    return run(argc, argv);
}
#endif
