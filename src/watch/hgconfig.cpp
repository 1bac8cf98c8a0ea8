/*
 * Adds to a key the hg program and the configuration files it would read outside the repository.
 * appendHgAndConfiguration settles on the program first, since the system files are sought
 * relative to it, then takes either HGRCPATH's entries or the system's and the user's files. Each
 * path ends in appendConfigFile, which records the file and calls itself for the "%include" lines,
 * their names passed through expandPath. One count of files runs by reference through the whole
 * walk, so its limit holds for the key and not for each branch. A file that cannot be read is no
 * failure; false means that the key could not be built.
 */
#include "hgconfig.h"

#include "filesystem.h"

#include <cstring>
#if !defined(_WIN32)
#include <pwd.h>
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
    // X_OK is granted on a directory that may be searched too, so callers test for a regular file
    // first.
    return ::access(path, X_OK) == 0;
#endif
}

// Whether c is blank as a regular expression's \\s takes it in bytes.
bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The file that the configuration line names by "%include", its blanks around it taken away,
// as hg reads it; null for another line.
const char *includedName(char *line)
{
    // The index is in bounds: "%include" is 8 characters, so line[8] is at worst the final zero,
    // which is not blank and gives null.
    if (!startsWith(line, "%include") || !isBlank(line[8]))
        return nullptr;
    char *name = line + 8;
    while (isBlank(*name))
        ++name;
    size_t size = std::strlen(name);
    // Trims inside the caller's line, and the result points into it: "%include  a.rc " gives
    // "a.rc", valid as long as the line's buffer. With nothing but blanks after the word, the size
    // is 0 and the result null.
    while (size > 0 && isBlank(name[size - 1]))
        name[--size] = '\0';
    return size > 0 ? name : nullptr;
}

// The home of the user called name (size bytes) in the password database; null for none, and
// on Windows, where "~user" names no one.
const char *homeOfUser(const char *name, size_t size)
{
#if defined(_WIN32)
    (void)name, (void)size;
    return nullptr;
#else
    char user[256];
    if (size >= sizeof user)
        return nullptr;
    std::memcpy(user, name, size);
    user[size] = '\0';
    // The entry is in storage that the next password lookup may overwrite, so the home has to be
    // copied before then, as expandPath does at once.
    const passwd *entry = ::getpwnam(user);
    return entry ? entry->pw_dir : nullptr;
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
        // Compares a whole entry, not a part of one: ".exe" counts, ".exe2" does not, its size
        // being 5. The letters were made lower case above, so ".EXE" counts as well.
        hasExe = hasExe || (size == 4 && !std::strncmp(at, ".exe", 4));
        at += size + (end ? 1 : 0);
    }
    // The list is replaced, not added to: ".COM;.PY" becomes these four, and ".py" is no longer
    // tried.
    if (!hasExe)
        std::strcpy(suffixes, ".exe;.com;.bat;.cmd");
#else
    // The one empty suffix lets the loop below run once for each directory, trying plain "/hg".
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
                // A suffix has at most 60 bytes here, so "/hg", the suffix and the final zero fill
                // at most the 64 of name.
                if (length < sizeof name - 3) {
                    std::memcpy(name, "/hg", 3);
                    std::memcpy(name + 3, suffix, length);
                    name[3 + length] = '\0';
                    // Each try overwrites found and info, so after a false return they may hold a
                    // rejected candidate and must not be used.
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

void expandPath(const char *path, const Perspective &perspective, Buffer &expanded, Buffer *named)
{
    // Each variable looked up is named in the key, so that the owner's values can be found
    // there when root compares the key as the owner's.
    const auto lookUp = [&perspective, named](const char *name) {
        const char *value = perspective.value(name);
        // A variable set to nothing gives "var NAME=" and an unset one "var NAME", so the key
        // tells the two apart.
        if (named) {
            named->format("var %s", name);
            if (value) {
                named->format("=");
                named->append(value, std::strlen(value));
            }
            named->format("\n");
        }
        return value;
    };
    // The variables first, then "~", as hg has Python expand them.
    Buffer variables;
    for (const char *at = path; *at;) {
#if defined(_WIN32)
        // And %NAME%, as Windows writes a variable.
        if (const char *close = at[0] == '%' ? std::strchr(at + 1, '%') : nullptr) {
            char name[128];
            const size_t size = size_t(close - at - 1);
            if (size > 0 && size < sizeof name) {
                std::memcpy(name, at + 1, size);
                name[size] = '\0';
                if (const char *value = lookUp(name)) {
                    variables.append(value, std::strlen(value));
                    at = close + 1;
                    continue;
                }
            }
        }
#endif
        // In "${A}/b" the name starts at 2 and ends at 3, and the scan goes on at 4, past the
        // brace. For "$A/b" these are 1, 2 and 2.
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
            if (const char *value = lookUp(variable)) {
                // The value goes to the result and is not scanned again, so a "$" within it stays.
                // A "~" that it puts at the very start is still expanded below.
                variables.append(value, std::strlen(value));
                at = end + (braced ? 1 : 0);
                continue;
            }
        }
        // Only one character is copied, even at a "$" whose variable is unset or badly formed; the
        // rest of the name follows in later turns, so "$NONE/x" comes out unchanged.
        variables.append(at, 1);
        ++at;
    }
    const char *text = variables.data ? variables.data : "";
    if (text[0] == '~') {
        size_t user = 1;
        // Finds the end of the user's name: in "~bob/x" user becomes 4, the name is the 3 bytes
        // "bob", and "/x" follows the home. In "~/x" it stays 1, which means the perspective's own
        // home. Without a home the "~" is kept.
        while (text[user] && !isSeparator(text[user]))
            ++user;
        const char *home = user == 1 ? perspective.home : homeOfUser(text + 1, user - 1);
        if (home) {
            expanded.append(home, std::strlen(home));
            text += user;
        }
    }
    expanded.append(text, std::strlen(text));
    // The failure is passed on because callers look only at expanded; otherwise a path cut short
    // for want of memory would pass for the whole one.
    if (variables.failed)
        expanded.failed = true;
}

bool appendConfigFile(Key &key, const char *path, const Perspective &perspective, int depth,
                      int &files)
{
    // Counted before the read, so missing files use up the limit too: the 512th is still taken,
    // the 513th is not. Returning true lets the rest of the key be built, while configurationCut
    // keeps the first path left out.
    if (++files > maxConfigFiles || depth > maxIncludeDepth) {
        // Far past any real configuration, or a loop of includes: stamped every build.
        if (!key.configurationCut.text[0])
            key.configurationCut.join(path, "");
        return true;
    }
    Buffer contents;
    FileState info;
    const bool read = readWhole(path, contents, &info);
    // Called for an unreadable file as well, with null for its state; only the search for includes
    // is then skipped.
    appendIdentityOf(key, "config", path, read ? &info : nullptr);
    if (!read || !contents.data)
        return true;
    Path directory;
    if (!directoryOf(path, directory))
        return false;
    // Lines as Python's splitlines gives them, and the byte order mark that hg drops.
    char *line = contents.data;
    if (startsWith(line, "\xef\xbb\xbf"))
        line += 3;
    while (*line) {
        char *end = line + std::strcspn(line, "\r\n");
        // Must be worked out before the zero is written over end[0]. In "a\r\nb" end is at 1 and
        // next at 3; at the end of the text next stays on the final zero, which stops the loop.
        char *next = end + (end[0] == '\r' && end[1] == '\n' ? 2 : end[0] ? 1 : 0);
        *end = '\0';
        if (const char *name = includedName(line)) {
            Buffer expanded;
            expandPath(name, perspective, expanded, &key.text);
            Path joined, included;
            // The failure is tested first, as the joins use expanded.data. A name with a root is
            // taken as it is, another is joined to the including file's directory, not the
            // process's.
            if (expanded.failed ||
                !(rootLength(expanded.data) ? joined.join(expanded.data, "")
                                            : joined.join(directory.text, "/", expanded.data)) ||
                !normalPath(joined.text, included) ||
                !appendConfigFile(key, included.text, perspective, depth + 1, files))
                return false;
        }
        line = next;
    }
    return true;
}

bool appendConfigDirectory(Key &key, const char *directory, const Perspective &perspective,
                           int &files)
{
    Buffer names;
    if (!sortedNames(directory, names, [](const char *name) { return !endsWith(name, ".rc"); }))
        return true;
    // The names lie one after another, each with its final zero: for "a.rc" and "b.rc", at is 0,
    // then 5, then 10, the end.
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
    // A path that does not exist goes to appendConfigFile, so it is still handed to the key.
    return stateOf(path, info) && info.type == FileType::Directory
               ? appendConfigDirectory(key, path, perspective, files)
               : appendConfigFile(key, path, perspective, 0, files);
}

bool appendHgAndConfiguration(Key &key, const Perspective &perspective)
{
    Path found, hg;
    FileState program;
    // The path that quorvel starts hg by, which hg takes its installation's prefix from: as
    // the kept key names it, when that is the perspective.
    const bool haveHg = perspective.kept
                            ? perspective.keptHg(found) && stateOf(found.text, program) &&
                                  program.type == FileType::Regular && mayRun(found.text)
                            : findHg(found, program);
    if (haveHg && !absoluteNormalPath(found.text, hg))
        return false;
    if (haveHg)
        appendIdentityOf(key, "hg", hg.text, &program);
    else
        key.line("hg", "-");
    int files = 0;
    // HGRCPATH set but empty still comes in here: the loop makes no turn, and neither the system's
    // nor the user's files are read.
    if (const char *list = perspective.value("HGRCPATH")) {
        for (const char *at = list; *at;) {
            const char *end = std::strchr(at, listSeparator);
            const size_t size = end ? size_t(end - at) : std::strlen(at);
            char entry[pathCapacity];
            if (size > 0 && size < sizeof entry) {
                std::memcpy(entry, at, size);
                entry[size] = '\0';
                Buffer expanded;
                expandPath(entry, perspective, expanded, &key.text);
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
        // "/usr/bin/hg" becomes "/usr/bin", then "/usr". "/bin/hg" ends as the empty string.
        for (int up = 0; up < 2; ++up) {
            if (char *slash = std::strrchr(prefix.text, '/'))
                *slash = '\0';
        }
    }
    const char *const roots[] = {prefix.text, ""};
    for (const char *root : roots) {
        // An empty prefix, from no hg or from one such as "/bin/hg", would name the same /etc
        // files as the second root and add them twice. Comparing pointers tells it from that root,
        // which is empty by intent.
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
    // A relative configHome is passed over for ".config" in the home, as the XDG rules have it.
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
