#include "owner.h"

#include <cstring>
#if !defined(_WIN32)
#include <pwd.h>
#include <unistd.h>
#endif

namespace watch {

namespace {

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

} // namespace

void Owner::take(const char *path, const timespec *made) const
{
#if defined(_WIN32)
    (void)path, (void)made;
#else
    FileState info;
    if (!other || !stateOf(path, info, false) || info.user != 0)
        return;
    const bool ours =
        info.type == FileType::Directory || (info.type == FileType::Regular && info.links == 1);
    const bool recent = !made || info.born.tv_sec > made->tv_sec ||
                        (info.born.tv_sec == made->tv_sec && info.born.tv_nsec >= made->tv_nsec);
    // In a directory of the owner's, as it is found now: not one of root's that a link the owner
    // put on the way leads to.
    Path directory;
    FileState place;
    const bool placed =
        directoryOf(path, directory) && stateOf(directory.text, place) && place.user == user;
    if (ours && recent && placed)
        (void)!::lchown(path, uid_t(user), gid_t(group));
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
    if (self.user != 0 || !stateOf(directory, info) || info.user == 0)
        return;
    owner = {true, info.user, info.group};
    compared.user = info.user;
    compared.home = keptValue(old, "as HOME", home);
    compared.configHome = keptValue(old, "as XDG_CONFIG_HOME", configHome);
#endif
}

} // namespace watch
