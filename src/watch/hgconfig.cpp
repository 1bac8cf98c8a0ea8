#include "hgconfig.h"

#include "filesystem.h"

#include <cstring>
#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace watch {

namespace {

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

} // namespace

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

bool appendConfigDirectory(Key &key, const char *directory, const Perspective &perspective,
                           int &files)
{
    Buffer names;
    if (!sortedNames(directory, names, [](const char *name) { return !endsWith(name, ".rc"); }))
        return true;
    for (size_t at = 0; at < names.size; at += std::strlen(names.data + at) + 1) {
        Path file;
        if (!file.join(directory, "/", names.data + at) ||
            !appendConfigFile(key, file.text, perspective, 0, files))
            return false;
    }
    return true;
}

bool appendConfigEntry(Key &key, const char *path, const Perspective &perspective, int &files)
{
    FileState info;
    return stateOf(path, info) && info.type == FileType::Directory
               ? appendConfigDirectory(key, path, perspective, files)
               : appendConfigFile(key, path, perspective, 0, files);
}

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

} // namespace watch
