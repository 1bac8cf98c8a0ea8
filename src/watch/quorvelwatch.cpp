// quorvel-watch: what a build runs every time for one stamped output, to learn cheaply
// whether the stamp may have changed. It gathers a key (its settings, the user, the tool, the
// day, and the state of everything the last stamp was made from, as quorvel listed it: the
// template, each directory that the search for the revision's source looked in, the working
// copy's parents and history or the release archive's file; then the output itself) and runs
// quorvel only when that key differs from the one kept after the last stamp that succeeded.
// The key is kept only after quorvel succeeded, and only when nothing it covers changed while
// quorvel ran, so a failed or overtaken stamp is made again by the next build.
// C library calls only, no C++ runtime to load: this runs on every build and must cost about
// as little as a process can.
//
// Usage: quorvel-watch <settings> <quorvel> <key>
//
// The settings, written by quorvel_stamp() at configure time, hold one setting a line, a
// word, one blank and the value up to the line's end, so that no value is ever split:
//
//     output <path>     the stamped file
//     deps <path>       where quorvel lists what the stamp was made from (its --deps=)
//     shadow <path>     a file that must not exist: an old output beside the template, which
//                       an #include would find before the stamp; repeatable
//     argument <text>   one argument of quorvel, in order; repeatable
//
// <key> is where the key is kept: one for each tool, so that builds of several
// configurations, each with its own tool, keep one key each.
//
//     quorvel-watch --stamp <output> <directory> <quorvel> <value>...
//
// stands for settings of that output, with quorvel's dependency list and the key in
// <directory>, quorvel run with --require-hg, --output-dir= the output's directory and its
// --deps=, then the values (major, minor, repository, template): for a build system that
// hands a command its arguments as they are (Meson), with no settings file to write.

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

// The key being gathered. After a stamp, since is when quorvel was started: a file changed
// since then may have changed after quorvel looked at it, and makes the key unsure.
struct Key
{
    Buffer text;
    timespec since = {0, 0};
    bool unsure = false;
    // The working copy's parents as read, and when its dirstate last changed: hg status
    // rewrites the dirstate often, so only a change of the parents themselves tells.
    char parents[200] = {};
    timespec dirstateChanged = {0, 0};

    // Notes that a file last changed at time may have changed while the tool ran.
    void check(const timespec &time)
    {
        if (time.tv_sec > since.tv_sec ||
            (time.tv_sec == since.tv_sec && time.tv_nsec >= since.tv_nsec))
            unsure = true;
    }
    void check(const struct stat &info) { check(info.st_ctim); }
};

// Appends what identifies the file at path as it now is (size, inode, modification and
// change time, which no copy can put back), or "-".
void appendIdentity(Key &key, const char *label, const char *path, bool watched = true)
{
    struct stat info;
    key.text.format("%s ", label);
    key.text.append(path, std::strlen(path));
    if (::stat(path, &info) != 0) {
        key.text.format(" -\n");
        return;
    }
    key.text.format(" %lld:%llu:%llu:%lld.%09ld:%lld.%09ld\n", static_cast<long long>(info.st_size),
                    static_cast<unsigned long long>(info.st_dev),
                    static_cast<unsigned long long>(info.st_ino),
                    static_cast<long long>(info.st_mtim.tv_sec), info.st_mtim.tv_nsec,
                    static_cast<long long>(info.st_ctim.tv_sec), info.st_ctim.tv_nsec);
    if (watched)
        key.check(info);
}

// Appends what decides whether the entry at path counts: whether it is there, its type, its
// owner and inode, and, for a link, the same of what it leads to (follow set). Times are left
// out, since a directory's change with every file made in it; an entry that came into being
// while the tool ran (by its birth time, else its change time) makes the key unsure.
void appendEntry(Key &key, const char *path, bool follow = false)
{
    struct statx info;
    if (::statx(AT_FDCWD, path, follow ? 0 : AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME,
                &info) != 0) {
        key.text.format(" -");
        return;
    }
    const statx_timestamp born = info.stx_mask & STATX_BTIME ? info.stx_btime : info.stx_ctime;
    key.check(timespec{time_t(born.tv_sec), long(born.tv_nsec)});
    key.text.format(" %o:%u:%u:%u:%llu", unsigned(info.stx_mode), unsigned(info.stx_uid),
                    unsigned(info.stx_dev_major), unsigned(info.stx_dev_minor),
                    static_cast<unsigned long long>(info.stx_ino));
    if (!follow && S_ISLNK(info.stx_mode)) {
        key.text.format(">");
        appendEntry(key, path, true);
    }
}

// Appends what the search for the revision's source found in directory: its own mode and
// owner (which decide whether an entry of another user counts) and its .hg and
// .hg_archival.txt; the archive file's content through its identity.
bool appendLook(Key &key, const char *directory)
{
    const char *base = std::strcmp(directory, "/") ? directory : "";
    struct stat info;
    key.text.format("look ");
    key.text.append(directory, std::strlen(directory));
    if (::stat(directory, &info) != 0) {
        key.text.format(" -\n");
        return true;
    }
    key.text.format(" %o:%u:%llu:%llu", unsigned(info.st_mode), unsigned(info.st_uid),
                    static_cast<unsigned long long>(info.st_dev),
                    static_cast<unsigned long long>(info.st_ino));
    Path hg, archive;
    if (!hg.join(base, "/.hg") || !archive.join(base, "/.hg_archival.txt"))
        return false;
    appendEntry(key, hg.text);
    appendEntry(key, archive.text);
    key.text.format("\n");
    appendIdentity(key, "archive", archive.text);
    return true;
}

// The day that the stamp's build number comes from: that of SOURCE_DATE_EPOCH in UTC when it
// is set and not empty, else today's local date. A value that is not a plain count is kept
// as it is, for quorvel itself to refuse.
void appendDay(Key &key)
{
    const char *epoch = std::getenv("SOURCE_DATE_EPOCH");
    if (epoch && *epoch) {
        long long seconds = 0;
        if (!sourceDateSeconds(epoch, &seconds)) {
            key.text.format("day text ");
            key.text.append(epoch, std::strlen(epoch));
            key.text.format("\n");
            return;
        }
        long long days = seconds / 86400;
        if (seconds % 86400 < 0)
            --days;
        key.text.format("day utc %lld\n", days);
        return;
    }
    const std::time_t now = std::time(nullptr);
    std::tm local;
    localtime_r(&now, &local);
    key.text.format("day local %d %d\n", local.tm_year, local.tm_yday);
}

// Appends bytes as lower-case hexadecimal.
void appendHex(Buffer &key, const char *bytes, size_t size)
{
    for (size_t i = 0; i < size; ++i)
        key.format("%02x", unsigned(static_cast<unsigned char>(bytes[i])));
}

// The working copy's parents: the first bytes of its dirstate, which hg status and the like
// rewrite without moving them. The dirstate-v2 format puts them after its marker.
bool appendParents(Key &key, const char *root)
{
    static const char marker[] = "dirstate-v2\n";
    Path path;
    if (!path.join(root, "/.hg/dirstate"))
        return false;
    struct stat info;
    if (::stat(path.text, &info) == 0)
        key.dirstateChanged = info.st_ctim;
    char start[sizeof marker - 1 + 64];
    size_t size = head(path.text, start, sizeof start);
    if (size < sizeof marker - 1 || std::memcmp(start, marker, sizeof marker - 1) != 0)
        size = size < 40 ? size : 40;
    const size_t at = key.text.size;
    key.text.format("parents ");
    appendHex(key.text, start, size);
    if (!key.text.failed)
        std::snprintf(key.parents, sizeof key.parents, "%s", key.text.data + at);
    key.text.format("\n");
    return true;
}

// What a commit, pull, strip or rollback changes: the size, identity and time of the
// changelog's files, in the store or, for a repository made without one, in .hg itself; a
// shared working copy names the repository that holds them in .hg/sharedpath.
bool appendHistory(Key &key, const char *root)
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
            return !quiet && fail("\"%s\": unknown setting \"%s\"", from, line);
        line = end + 1;
    }
    return true;
}

// The settings in text, which is split into lines in place.
struct Settings
{
    const char *output = nullptr;
    const char *deps = nullptr;
    const char *shadows[maxArguments] = {};
    size_t shadowCount = 0;
    char *arguments[maxArguments + 2] = {};
    size_t argumentCount = 0;

    bool parse(char *text, const char *from)
    {
        if (!parseLines(text, from, false,
                        [this](const char *name, char *value) { return take(name, value); }))
            return false;
        if (!output || !deps)
            return fail("\"%s\": no output or no deps", from);
        return true;
    }

    bool take(const char *name, char *value)
    {
        if (!std::strcmp(name, "output"))
            output = value;
        else if (!std::strcmp(name, "deps"))
            deps = value;
        else if (!std::strcmp(name, "shadow") && shadowCount < maxArguments)
            shadows[shadowCount++] = value;
        // One place kept for the tool in front, one for the closing null pointer.
        else if (!std::strcmp(name, "argument") && argumentCount < maxArguments)
            arguments[1 + argumentCount++] = value;
        else
            return false;
        return true;
    }
};

// What a dependency list gave: its state appended, none to read or understand (quorvel has
// not written one yet, or wrote another form), or a failure that has been reported.
enum class Listed { Current, Missing, Failed };

// Appends the state of what quorvel listed in the dependency file at path. A list that is
// not understood is Missing, unless strict: then it has failed, and the reason is reported.
// found tells whether it names a working copy or an archive, and start the first directory
// that the search looked in.
Listed appendDependencies(Key &key, const char *path, bool strict, bool *found, Buffer &list,
                          const char **start)
{
    if (!readWhole(path, list) || list.failed || !list.data)
        return strict
                   ? (fail("cannot read \"%s\" (%s)", path, std::strerror(errno)), Listed::Failed)
                   : Listed::Missing;
    *found = false;
    *start = nullptr;
    bool reported = false;
    const bool understood =
        parseLines(list.data, path, !strict, [&](const char *name, const char *value) {
            if (!std::strcmp(name, "template")) {
                appendIdentity(key, "template", value);
            } else if (!std::strcmp(name, "repository")) {
                // Where the path leads now: a link on the way may have been changed.
                appendIdentity(key, "repository", value, false);
            } else if (!std::strcmp(name, "look")) {
                if (!*start)
                    *start = value;
                reported = reported || !appendLook(key, value);
            } else if (!std::strcmp(name, "working-copy")) {
                *found = true;
                reported = reported || !appendParents(key, value) || !appendHistory(key, value);
                // Gone since the tool found it: the stamp may be of what is no longer there.
                Path hg;
                if (!reported && hg.join(value, "/.hg") && ::access(hg.text, F_OK) != 0)
                    key.unsure = true;
            } else if (!std::strcmp(name, "archive")) {
                // Its identity is in its directory's look already; gone since the tool read it,
                // the stamp may be of what is no longer there.
                *found = true;
                if (::access(value, F_OK) != 0)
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

// The key for the settings and tool as things stand now, into key; false, after saying why,
// when it cannot be had. Without a dependency list to go by (no stamp yet), current is false.
bool gatherKey(Key &key, const Buffer &settings, const char *tool, const char *output,
               const char *deps, bool strict, bool *current, bool *found, const char **start,
               Buffer &list)
{
    key.text.append(settings.data, settings.size);
    key.text.format("user %u\n", unsigned(::geteuid()));
    appendIdentity(key, "tool", tool);
    appendDay(key);
    const Listed listed = appendDependencies(key, deps, strict, found, list, start);
    if (listed == Listed::Failed)
        return false;
    *current = listed == Listed::Current;
    appendIdentity(key, "output", output, false);
    if (key.text.failed)
        return fail("out of memory");
    return true;
}

// Makes the directory that holds path, and those above it, where they are missing; false,
// after saying why, when one cannot be made.
bool makeParents(const char *path)
{
    Path directory;
    if (!directory.join(path, ""))
        return false;
    char *slash = std::strrchr(directory.text, '/');
    if (!slash || slash == directory.text)
        return true;
    *slash = '\0';
    struct stat info;
    if (::stat(directory.text, &info) == 0)
        return true;
    for (char *next = std::strchr(directory.text + 1, '/');; next = std::strchr(next + 1, '/')) {
        if (next)
            *next = '\0';
        if (::mkdir(directory.text, 0777) != 0 && errno != EEXIST)
            return fail("cannot make \"%s\" (%s)", directory.text, std::strerror(errno));
        if (!next)
            return true;
        *next = '/';
    }
}

// Runs the tool with the settings' arguments; false, after saying why, when it cannot be run
// or does not succeed (the tool has then said why itself).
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
        return fail("\"%s\" was ended by signal %d (%s)", tool, WTERMSIG(status),
                    strsignal(WTERMSIG(status)));
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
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
            ::close(file);
            ::unlink(temporary.text);
        }
    }

    // Makes the temporary file for the key at path and gives, in now, its change time: the
    // file system's own clock, whatever the process's clock says.
    bool open(const char *path, timespec *now)
    {
        if (!temporary.join(path, ".XXXXXX"))
            return false;
        file = ::mkstemp(temporary.text);
        struct stat info;
        if (file < 0 || ::fstat(file, &info) != 0)
            return fail("cannot write \"%s\" (%s)", path, std::strerror(errno));
        *now = info.st_ctim;
        return true;
    }

    // Puts text in place of the key at path.
    bool put(const char *path, const Buffer &text)
    {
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
        int error = written < text.size ? (errno ? errno : EIO) : 0;
        if (::close(file) != 0 && error == 0)
            error = errno;
        file = -1;
        if (error == 0 && ::rename(temporary.text, path) != 0)
            error = errno;
        if (error == 0)
            return true;
        ::unlink(temporary.text);
        return fail("cannot write \"%s\" (%s)", path, std::strerror(error));
    }
};

} // namespace

// The settings that "--stamp <output> <directory> <quorvel> <value>..." stands for, into text:
// the dependency list in directory, and quorvel run with --require-hg, the output's directory
// and the values; key set to directory's key. False, after saying why, when a value holds a
// line break, which the settings cannot carry.
bool settingsOf(char *argv[], int argc, Buffer &text, Path &key)
{
    const char *output = argv[2];
    const char *directory = argv[3];
    Path deps, outputDirectory;
    if (!deps.join(directory, "/deps") || !key.join(directory, "/key") ||
        !outputDirectory.join(output, ""))
        return false;
    char *slash = std::strrchr(outputDirectory.text, '/');
    if (slash)
        *slash = '\0';
    else
        std::strcpy(outputDirectory.text, ".");
    const auto line = [&text](const char *word, const char *prefix, const char *value) {
        text.append(word, std::strlen(word));
        text.append(" ", 1);
        text.append(prefix, std::strlen(prefix));
        text.append(value, std::strlen(value));
        text.append("\n", 1);
    };
    line("output", "", output);
    line("deps", "", deps.text);
    line("argument", "", "--require-hg");
    line("argument", "--output-dir=", outputDirectory.text);
    line("argument", "--deps=", deps.text);
    for (int i = 5; i < argc; ++i) {
        if (std::strchr(argv[i], '\n'))
            return fail("a value holds a line break: \"%s\"", argv[i]);
        line("argument", "", argv[i]);
    }
    return !text.failed || fail("out of memory");
}

int main(int argc, char *argv[])
{
    const bool direct = argc >= 5 && !std::strcmp(argv[1], "--stamp");
    if (!direct && argc != 4) {
        std::fputs("Usage: quorvel-watch <settings> <quorvel> <key>\n"
                   "       quorvel-watch --stamp <output> <directory> <quorvel> <value>...\n",
                   stderr);
        return 1;
    }
    char *const tool = direct ? argv[4] : argv[2];
    Path directKey;
    Buffer configuration;
    if (direct && !settingsOf(argv, argc, configuration, directKey))
        return 1;
    if (!direct && (!readWhole(argv[1], configuration) || configuration.failed)) {
        fail("cannot read \"%s\" (%s)", argv[1], std::strerror(errno));
        return 1;
    }
    const char *const keyPath = direct ? directKey.text : argv[3];
    Buffer settingsText;
    settingsText.append(configuration.data, configuration.size);
    Settings settings;
    if (!settings.parse(configuration.data, direct ? "--stamp" : argv[1]))
        return 1;
    for (size_t i = 0; i < settings.shadowCount; ++i) {
        struct stat info;
        if (::lstat(settings.shadows[i], &info) == 0) {
            fail("\"%s\" lies beside its template, where an #include finds it before the stamp: "
                 "remove it",
                 settings.shadows[i]);
            return 1;
        }
    }

    Key before;
    Buffer list;
    bool current = false;
    bool found = false;
    const char *start = nullptr;
    if (!gatherKey(before, settingsText, tool, settings.output, settings.deps, false, &current,
                   &found, &start, list))
        return 1;
    Buffer old;
    struct stat output;
    if (current && ::stat(settings.output, &output) == 0 && readWhole(keyPath, old) &&
        old.size == before.text.size && std::memcmp(old.data, before.text.data, old.size) == 0)
        return 0;

    // Anything the stamp covers that changes from here on carries a change time from the new
    // key's on.
    Key after;
    NewKey next;
    if (!makeParents(settings.output) || !makeParents(settings.deps) || !makeParents(keyPath) ||
        !next.open(keyPath, &after.since) || !stamp(tool, settings))
        return 1;
    Buffer newList;
    if (::stat(settings.output, &output) != 0) {
        fail("\"%s\" made no \"%s\": is it named after the template less its last suffix?", tool,
             settings.output);
        return 1;
    }
    if (!gatherKey(after, settingsText, tool, settings.output, settings.deps, true, &current,
                   &found, &start, newList))
        return 1;
    if (!found) {
        const char *name = std::strrchr(settings.output, '/');
        std::fprintf(stderr,
                     "quorvel-watch: warning: no Mercurial working copy or release archive at or "
                     "above \"%s\": %s carries revision 0 and an empty id\n",
                     start ? start : "", name ? name + 1 : settings.output);
    }
    if (std::strcmp(before.parents, after.parents) != 0 || !*after.parents)
        after.check(after.dirstateChanged);
    // Something changed while the tool ran: the next build stamps again.
    if (after.unsure) {
        if (::unlink(keyPath) != 0 && errno != ENOENT) {
            fail("cannot remove \"%s\" (%s)", keyPath, std::strerror(errno));
            return 1;
        }
        return 0;
    }
    return next.put(keyPath, after.text) ? 0 : 1;
}
