// quorvel-watch: how every build system calls quorvel, and what it runs every time for one
// stamped output, to learn cheaply whether the stamp may have changed. It owns the rule of the
// call (quorvel's switches and their order, the output's directory, the values that quorvel
// would take for switches, the old outputs that an #include would find before the stamp, the
// choice of stamping without hg, the trace), so that CMake, qmake and Meson say only what
// differs between them. It gathers a key (its command line, the user, the tool, the day, and
// the state of everything the last stamp was made from, as quorvel listed it: the template,
// each directory that the search for the revision's source looked in, the working copy's
// parents and history or the release archive's file; then the output itself) and runs quorvel
// only when that key differs from the one kept after the last stamp that succeeded. The key is
// kept only after quorvel succeeded, and only when nothing it covers changed while quorvel
// ran, so a failed or overtaken stamp is made again by the next build.
// C library calls only, no C++ runtime to load: this runs on every build and must cost about
// as little as a process can.
//
// Usage: quorvel-watch [option...] <output> <major> <minor> <repository> <template>
// where an option "@file" stands for the file's lines, one argument each. docs/quorvel.1
// (WATCHER) is the reference.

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

constexpr size_t maxWords = 64;
constexpr size_t maxFiles = 4;
constexpr size_t maxIncludeDirectories = 16;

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

// Appends what the search for the revision's source found in directory: whether others may
// plant entries there and whose it is (which decide whether an entry of another user counts)
// and its .hg and .hg_archival.txt; the archive file's content through its identity.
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
    // Its mode and owner count only where they decide whether another user's entry counts: in
    // a sticky directory that others may write to.
    const bool shared = (info.st_mode & S_ISVTX) && (info.st_mode & S_IWOTH);
    key.text.format(" %llu:%llu", static_cast<unsigned long long>(info.st_dev),
                    static_cast<unsigned long long>(info.st_ino));
    if (shared)
        key.text.format(" shared %u", unsigned(info.st_uid));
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
            return !quiet && fail("\"%s\": unknown word \"%s\"", from, line);
        line = end + 1;
    }
    return true;
}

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

// Runs the tool with arguments (the tool first); false, after saying why, when it cannot be
// run or does not succeed (the tool has then said why itself).
bool stamp(char *const arguments[], const char *outputName)
{
    std::printf("Stamping %s\n", outputName);
    std::fflush(stdout);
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

// The file name of path: what follows its last "/".
const char *fileNameOf(const char *path)
{
    const char *slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// Whether path starts with prefix.
bool startsWith(const char *path, const char *prefix)
{
    return std::strncmp(path, prefix, std::strlen(prefix)) == 0;
}

// Whether two paths name one existing directory.
bool sameDirectory(const char *first, const char *second)
{
    struct stat a, b;
    return ::stat(first, &a) == 0 && ::stat(second, &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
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
        if (const char *v = value("--quorvel="))
            tool = v;
        else if (const char *v = value("--dir="))
            directory = v;
        else if (const char *v = value("--key="))
            keyName = v;
        else if (const char *v = value("--compiled="))
            compiledSuffixes = v;
        else if (const char *v = value("--build-dir="))
            buildDirectory = v;
        else if (const char *v = value("--include-dir=")) {
            if (includeCount == maxIncludeDirectories)
                return fail("more than %zu --include-dir=", maxIncludeDirectories);
            includeDirectories[includeCount++] = v;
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

    const char *output() const { return positional[0]; }
    const char *templatePath() const { return positional[4]; }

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

// The directory that holds path, into directory: "." for a bare name, "/" for one below it.
bool directoryOf(const char *path, Path &directory)
{
    if (!directory.join(path, ""))
        return false;
    char *slash = std::strrchr(directory.text, '/');
    if (!slash)
        std::strcpy(directory.text, ".");
    else
        slash[slash == directory.text ? 1 : 0] = '\0';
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
    struct stat info;
    if (::stat(command.templatePath(), &info) != 0)
        return fail("the template \"%s\" does not exist", command.templatePath());
    if (!S_ISREG(info.st_mode))
        return fail("the template \"%s\" is not a file", command.templatePath());
    if (::stat(command.positional[3], &info) != 0)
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
        Path shadow;
        if (!shadow.join(directory, "/", outputName))
            return false;
        // A link counts whatever it leads to: dangling now, it may lead somewhere later.
        if (::lstat(shadow.text, &info) != 0 || S_ISDIR(info.st_mode) ||
            sameDirectory(directory, outputDirectory.text) || (compiled && i > 0))
            continue;
        if (!compiled)
            return fail("\"%s\" stands where an #include finds it before the stamp: remove it",
                        shadow.text);
        besideCompiled = shadow;
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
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

    Buffer settings;
    for (size_t w = 0; w < command.wordCount; ++w) {
        settings.append(command.words[w], std::strlen(command.words[w]));
        settings.append("\n", 1);
    }
    const char *output = command.output();
    Key before;
    Buffer list;
    bool current = false;
    bool found = false;
    const char *start = nullptr;
    if (!gatherKey(before, settings, command.tool, output, deps.text, false, &current, &found,
                   &start, list))
        return 1;
    Buffer old;
    struct stat info;
    if (current && ::stat(output, &info) == 0 && readWhole(keyPath.text, old) &&
        old.size == before.text.size && std::memcmp(old.data, before.text.data, old.size) == 0)
        return 0;

    // Anything the stamp covers that changes from here on carries a change time from the new
    // key's on.
    Key after;
    NewKey next;
    warnBesideCompiled();
    if (!makeParents(output) || !makeParents(deps.text) || !makeParents(keyPath.text) ||
        !next.open(keyPath.text, &after.since) || !stamp(arguments, outputName.text))
        return 1;
    Buffer newList;
    if (::stat(output, &info) != 0) {
        fail("\"%s\" made no \"%s\"", command.tool, output);
        return 1;
    }
    if (!gatherKey(after, settings, command.tool, output, deps.text, true, &current, &found, &start,
                   newList))
        return 1;
    if (!found) {
        std::fprintf(stderr,
                     "quorvel-watch: warning: no Mercurial working copy or release archive at or "
                     "above \"%s\": %s carries revision 0 and an empty id\n",
                     start ? start : "", outputName.text);
    }
    if (std::strcmp(before.parents, after.parents) != 0 || !*after.parents)
        after.check(after.dirstateChanged);
    // Something changed while the tool ran: the next build stamps again.
    if (after.unsure) {
        if (::unlink(keyPath.text) != 0 && errno != ENOENT) {
            fail("cannot remove \"%s\" (%s)", keyPath.text, std::strerror(errno));
            return 1;
        }
        return 0;
    }
    return next.put(keyPath.text, after.text) ? 0 : 1;
}
