#include "owner.h"

#include "descriptor.h"

#include <cstdlib>
#include <cstring>
#if !defined(_WIN32)
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>
#endif

namespace watch {

namespace {

// The value of the kept key's line "label name=value", null for "label name" (unset) or none;
// whether there is such a line, in named.
const char *keptLine(const Buffer &kept, const char *label, const char *name, bool &named)
{
    const size_t labelSize = std::strlen(label), nameSize = std::strlen(name);
    named = false;
    for (const char *line = kept.data; line && line < kept.data + kept.size;
         line += std::strlen(line) + 1) {
        if (std::strncmp(line, label, labelSize) || line[labelSize] != ' ' ||
            std::strncmp(line + labelSize + 1, name, nameSize))
            continue;
        const char *end = line + labelSize + 1 + nameSize;
        if (*end == '=' || *end == '\0') {
            named = true;
            return *end == '=' ? end + 1 : nullptr;
        }
    }
    return nullptr;
}

#if !defined(_WIN32)
// Whose the tree that directory lies in is, when not root's, into info: the directory's owner,
// or the owner of a link on the way to it, so that a link that the tree's owner put there to
// one of root's directories makes no tree of root's; false for root's own.
bool ownerOf(const char *directory, FileState &info)
{
    if (stateOf(directory, info) && info.user != 0)
        return true;
    Path at;
    if (!at.join(directory, ""))
        return false;
    for (;;) {
        if (stateOf(at.text, info, false) && info.type == FileType::Link && info.user != 0)
            return true;
        char *slash = const_cast<char *>(lastSeparator(at.text));
        if (!slash || slash == at.text)
            return false;
        *slash = '\0';
    }
}
#endif

} // namespace

const char *Perspective::value(const char *name) const
{
    if (!kept)
        return environmentValue(name);
    bool named = false;
    const char *found = keptLine(*kept, "env", name, named);
    return named ? found : keptLine(*kept, "var", name, named);
}

bool Perspective::keptHg(Path &path) const
{
    for (const char *line = kept ? kept->data : nullptr; line && line < kept->data + kept->size;
         line += std::strlen(line) + 1) {
        // "hg <path> <identity>", or "hg -" for none.
        const char *identity = std::strrchr(line, ' ');
        if (!startsWith(line, "hg ") || identity <= line + 2)
            continue;
        const size_t size = size_t(identity - line - 3);
        if (size >= sizeof path.text)
            return false;
        std::memcpy(path.text, line + 3, size);
        path.text[size] = '\0';
        return true;
    }
    return false;
}

void Owner::take(const char *path, const timespec *made) const
{
#if defined(_WIN32)
    (void)path, (void)made;
#else
    FileState info, opened;
    if (!other || !stateOf(path, info, false) || info.type != FileType::Regular)
        return;
    // Given by the descriptor of the file looked at, so that nothing put in its name since
    // (a name of root's own file) is given instead.
    const Descriptor file(::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.number < 0 || !stateOfOpen(file.number, opened) || opened.type != FileType::Regular ||
        opened.device != info.device || opened.inode != info.inode || opened.user != 0 ||
        opened.links != 1)
        return;
    const bool recent = !made || info.born.tv_sec > made->tv_sec ||
                        (info.born.tv_sec == made->tv_sec && info.born.tv_nsec >= made->tv_nsec);
    // In a directory of the owner's, as it is found now: not one of root's that a link the owner
    // put on the way leads to.
    Path directory;
    FileState place;
    const bool placed =
        directoryOf(path, directory) && stateOf(directory.text, place) && place.user == user;
    if (recent && placed)
        (void)!::fchown(file.number, uid_t(user), gid_t(group));
#endif
}

void Perspectives::choose(const char *directory, const Buffer &old)
{
#if defined(_WIN32)
    // Windows has no root that builds another user's tree.
    self = {0, environmentValue(homeName), environmentValue(configHomeName)};
    compared = self;
    (void)directory, (void)old;
#else
    // Without HOME, Python takes the home from the password database, and so does hg.
    const char *ownHome = environmentValue(homeName);
    if (!ownHome) {
        const passwd *entry = ::getpwuid(::getuid());
        ownHome = entry ? entry->pw_dir : nullptr;
    }
    self = {unsigned(::geteuid()), ownHome, environmentValue(configHomeName)};
    compared = self;
    FileState info;
    if (self.user != 0 || !ownerOf(directory, info))
        return;
    owner = {true, info.user, info.group};
    kept.append(old.data ? old.data : "", old.size);
    for (size_t i = 0; i < kept.size; ++i) {
        if (kept.data[i] == '\n')
            kept.data[i] = '\0';
    }
    const char *user = nullptr;
    for (const char *line = kept.data; line && line < kept.data + kept.size && !user;
         line += std::strlen(line) + 1)
        user = startsWith(line, "as user ") ? line + 8 : nullptr;
    // A key that root kept after it asked hg itself is compared as root's own.
    char *end = nullptr;
    if (kept.failed || !user || std::strtoul(user, &end, 10) != info.user || *end)
        return;
    bool named = false;
    compared = {info.user, keptLine(kept, "as", homeName, named),
                keptLine(kept, "as", configHomeName, named), &kept};
#endif
}

} // namespace watch
