// quorvel-watch: what a build runs every time to learn cheaply whether a stamp may have
// changed. It writes one small key file (the day, the working copy's parents and the state
// of the repository's history) and touches it only when that key changes, so that the build
// starts hg and quorvel only then. Plain C library calls: this runs on every build and must
// cost about as little as a process can.
//
// Usage: quorvel-watch <working copy root or ""> <key file> [<output>...]
//
// An output that has gone missing has the stamp file beside it removed, so that every build
// system makes that one output again.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Up to size bytes from the start of the file at path; empty when it cannot be read.
std::string head(const std::string &path, size_t size)
{
    std::string bytes(size, '\0');
    const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (file < 0)
        return std::string();
    const ssize_t got = ::read(file, &bytes[0], size);
    ::close(file);
    bytes.resize(got < 0 ? 0 : size_t(got));
    return bytes;
}

std::string hex(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (const unsigned char c : bytes) {
        text += digits[c >> 4];
        text += digits[c & 15];
    }
    return text;
}

// The day that the stamp's build number comes from: that of SOURCE_DATE_EPOCH in UTC when it
// is set and not empty, else today's local date. A malformed value is kept as it is, for
// quorvel itself to report.
std::string day()
{
    const char *epoch = std::getenv("SOURCE_DATE_EPOCH");
    if (epoch && *epoch) {
        char *end = nullptr;
        errno = 0;
        const long long seconds = std::strtoll(epoch, &end, 10);
        if (errno || *end)
            return std::string("epoch ") + epoch;
        long long days = seconds / 86400;
        if (seconds % 86400 < 0)
            --days;
        return "utc " + std::to_string(days);
    }
    const std::time_t now = std::time(nullptr);
    std::tm local;
    localtime_r(&now, &local);
    return "local " + std::to_string(local.tm_year) + " " + std::to_string(local.tm_yday);
}

// The working copy's parents: the first bytes of its dirstate, which hg status and the like
// rewrite without moving them. The dirstate-v2 format puts them after its marker.
std::string parents(const std::string &root)
{
    static const char marker[] = "dirstate-v2\n";
    const std::string start = head(root + "/.hg/dirstate", sizeof marker - 1 + 64);
    if (start.compare(0, sizeof marker - 1, marker) == 0)
        return hex(start);
    return hex(start.substr(0, 40));
}

// What a commit, pull, strip or rollback changes: the size, time and identity of the
// changelog's files in the store, which a shared working copy names in .hg/sharedpath.
std::string history(const std::string &root)
{
    std::string store = root + "/.hg/store";
    std::string shared = head(root + "/.hg/sharedpath", 4096);
    while (!shared.empty() && (shared.back() == '\n' || shared.back() == '\r'))
        shared.pop_back();
    if (!shared.empty())
        store = (shared[0] == '/' ? shared : root + "/.hg/" + shared) + "/store";
    std::string text;
    for (const char *name : {"/00changelog.i", "/00changelog.d", "/00changelog.n"}) {
        struct stat info;
        if (::stat((store + name).c_str(), &info) != 0) {
            text += " -";
            continue;
        }
        text += " " + std::to_string(info.st_size) + ":" + std::to_string(info.st_ino) + ":" +
                std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec);
    }
    return text;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 3) {
        std::fputs("Usage: quorvel-watch <working_copy> <key_file> [<output>...]\n", stderr);
        return 1;
    }
    for (int i = 3; i < argc; ++i) {
        const std::string output = argv[i];
        struct stat info;
        if (::stat(output.c_str(), &info) != 0)
            ::unlink((output.substr(0, output.rfind('/') + 1) + "stamp").c_str());
    }
    const std::string root = argv[1];
    const std::string keyFile = argv[2];
    std::string key = "day " + day() + "\n";
    if (!root.empty())
        key += "parents " + parents(root) + "\nhistory" + history(root) + "\n";
    if (head(keyFile, key.size() + 1) == key)
        return 0;
    // Replaced in one rename, so that a reader never sees half a key.
    const std::string temporary = keyFile + ".new";
    FILE *file = std::fopen(temporary.c_str(), "wb");
    if (!file || std::fwrite(key.data(), 1, key.size(), file) != key.size() ||
        std::fclose(file) != 0 || std::rename(temporary.c_str(), keyFile.c_str()) != 0) {
        std::fprintf(stderr, "quorvel-watch: cannot write \"%s\" (%s)\n", keyFile.c_str(),
                     std::strerror(errno));
        return 1;
    }
    return 0;
}
