// quorvel-watch: what a build runs every time to learn cheaply whether a stamp may have
// changed. It writes one small key file (the day, the working copy's parents and the state
// of the repository's history) and touches it only when that key changes, so that the build
// starts hg and quorvel only then. C library calls only, no C++ runtime to load: this runs on
// every build and must cost about as little as a process can.
//
// Usage: quorvel-watch <working copy root or ""> <key file> [<output>...]
//
// An output that has gone missing has the stamp file beside it removed, so that every build
// system makes that one output again.

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A key of bounded size, appended to with printf's formats; the bound is far above what a
// key needs, and a key that would pass it is cut, which only costs a stamp run.
struct Key
{
    char text[8192];
    size_t size = 0;

    void append(const char *format, ...) __attribute__((format(printf, 2, 3)))
    {
        va_list arguments;
        va_start(arguments, format);
        const int written = std::vsnprintf(text + size, sizeof text - size, format, arguments);
        va_end(arguments);
        if (written > 0)
            size = std::min(sizeof text - 1, size + size_t(written));
    }
};

// Up to size bytes from the start of the file at path into buffer; their count, 0 when it
// cannot be read.
size_t head(const char *path, char *buffer, size_t size)
{
    const int file = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (file < 0)
        return 0;
    const ssize_t got = ::read(file, buffer, size);
    ::close(file);
    return got < 0 ? 0 : size_t(got);
}

// Appends bytes as lower-case hexadecimal.
void appendHex(Key &key, const char *bytes, size_t size)
{
    for (size_t i = 0; i < size; ++i)
        key.append("%02x", unsigned(static_cast<unsigned char>(bytes[i])));
}

// The day that the stamp's build number comes from: that of SOURCE_DATE_EPOCH in UTC when it
// is set and not empty, else today's local date. A malformed value is kept as it is, for
// quorvel itself to report.
void appendDay(Key &key)
{
    const char *epoch = std::getenv("SOURCE_DATE_EPOCH");
    if (epoch && *epoch) {
        char *end = nullptr;
        errno = 0;
        const long long seconds = std::strtoll(epoch, &end, 10);
        if (errno || *end) {
            key.append("day epoch %s\n", epoch);
            return;
        }
        long long days = seconds / 86400;
        if (seconds % 86400 < 0)
            --days;
        key.append("day utc %lld\n", days);
        return;
    }
    const std::time_t now = std::time(nullptr);
    std::tm local;
    localtime_r(&now, &local);
    key.append("day local %d %d\n", local.tm_year, local.tm_yday);
}

// The working copy's parents: the first bytes of its dirstate, which hg status and the like
// rewrite without moving them. The dirstate-v2 format puts them after its marker.
void appendParents(Key &key, const char *root)
{
    static const char marker[] = "dirstate-v2\n";
    char path[PATH_MAX];
    char start[sizeof marker - 1 + 64];
    std::snprintf(path, sizeof path, "%s/.hg/dirstate", root);
    size_t size = head(path, start, sizeof start);
    if (size < sizeof marker - 1 || std::memcmp(start, marker, sizeof marker - 1) != 0)
        size = std::min<size_t>(size, 40);
    key.append("parents ");
    appendHex(key, start, size);
    key.append("\n");
}

// What a commit, pull, strip or rollback changes: the size, identity and time of the
// changelog's files in the store, which a shared working copy names in .hg/sharedpath.
void appendHistory(Key &key, const char *root)
{
    char path[3 * PATH_MAX];
    char shared[PATH_MAX];
    char store[2 * PATH_MAX];
    std::snprintf(path, sizeof path, "%s/.hg/sharedpath", root);
    size_t size = head(path, shared, sizeof shared - 1);
    while (size > 0 && (shared[size - 1] == '\n' || shared[size - 1] == '\r'))
        --size;
    shared[size] = '\0';
    if (size == 0)
        std::snprintf(store, sizeof store, "%s/.hg/store", root);
    else if (shared[0] == '/')
        std::snprintf(store, sizeof store, "%s/store", shared);
    else
        std::snprintf(store, sizeof store, "%s/.hg/%s/store", root, shared);
    key.append("history");
    for (const char *name : {"00changelog.i", "00changelog.d", "00changelog.n"}) {
        std::snprintf(path, sizeof path, "%s/%s", store, name);
        struct stat info;
        if (::stat(path, &info) != 0)
            key.append(" -");
        else
            key.append(" %lld:%llu:%lld.%09ld", static_cast<long long>(info.st_size),
                       static_cast<unsigned long long>(info.st_ino),
                       static_cast<long long>(info.st_mtim.tv_sec), info.st_mtim.tv_nsec);
    }
    key.append("\n");
}

// Removes the stamp file beside an output that has gone missing.
void forgetMissing(const char *output)
{
    struct stat info;
    if (::stat(output, &info) == 0)
        return;
    char stamp[PATH_MAX];
    const char *slash = std::strrchr(output, '/');
    const int directory = slash ? int(slash - output) : 0;
    std::snprintf(stamp, sizeof stamp, "%.*s%sstamp", directory, output, slash ? "/" : "");
    ::unlink(stamp);
}

// Large buffers outside the stack, and outside main so that no guard code is needed.
Key key;
char old[sizeof key.text];

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 3) {
        std::fputs("Usage: quorvel-watch <working_copy> <key_file> [<output>...]\n", stderr);
        return 1;
    }
    const char *root = argv[1];
    const char *keyFile = argv[2];
    for (int i = 3; i < argc; ++i)
        forgetMissing(argv[i]);

    appendDay(key);
    if (*root) {
        appendParents(key, root);
        appendHistory(key, root);
    }
    if (head(keyFile, old, sizeof old) == key.size && std::memcmp(old, key.text, key.size) == 0)
        return 0;
    // Replaced in one rename, so that a reader never sees half a key.
    char temporary[PATH_MAX];
    std::snprintf(temporary, sizeof temporary, "%s.new", keyFile);
    FILE *file = std::fopen(temporary, "wb");
    if (!file || std::fwrite(key.text, 1, key.size, file) != key.size || std::fclose(file) != 0 ||
        std::rename(temporary, keyFile) != 0) {
        std::fprintf(stderr, "quorvel-watch: cannot write \"%s\" (%s)\n", keyFile,
                     std::strerror(errno));
        return 1;
    }
    return 0;
}
