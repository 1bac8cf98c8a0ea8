/*
 * Turns the state that a stamp depends on into lines of text in key.text, so that two gatherings
 * can be compared byte for byte. When a file is watched, its appender also hands one of its times
 * to key.check, which compares it with key.since; since must therefore be set before the appenders
 * run. What is absent is written as a dash or a bare name, so that its appearing later changes the
 * text. The environment lines are also read back from a kept key by owner.cpp, which relies on
 * their form.
 */
#include "key.h"

#include "filesystem.h"
#include "sourcedate.h"
#include "toolidentity.h"

#include <cstddef>
#include <cstring>

namespace watch {

void appendIdentityOf(Key &key, const char *label, const char *path, const FileState *found,
                      bool watched, bool changeTime)
{
    key.text.format("%s ", label);
    key.text.append(path, std::strlen(path));
    if (!found) {
        key.text.format(" -\n");
        return;
    }
    const FileState &info = *found;
    const timespec modified = info.modified, changed = info.changed;
    key.text.format(" %llu:%llu:%llu:%lld.%09ld", info.size, info.device, info.inode,
                    static_cast<long long>(modified.tv_sec), modified.tv_nsec);
    // Leaving the change time out of the text does not stop the check below, which still uses it
    // when watched is set.
    if (changeTime)
        key.text.format(":%lld.%09ld", static_cast<long long>(changed.tv_sec), changed.tv_nsec);
    key.text.format("\n");
    if (watched)
        key.check(info);
}

void appendIdentity(Key &key, const char *label, const char *path, bool watched, bool changeTime)
{
    FileState info;
    appendIdentityOf(key, label, path, stateOf(path, info) ? &info : nullptr, watched, changeTime);
}

bool appendEntry(Key &key, const char *path, bool follow, bool watched)
{
    FileState info;
    if (!stateOf(path, info, follow)) {
        key.text.format(" -");
        return false;
    }
    if (watched)
        key.check(info.born);
    key.text.format(" %d:%o:%u:%llu:%llu", int(info.type), info.mode, info.user, info.device,
                    info.inode);
    // The second call has follow set, so it goes no deeper. The target's result is returned: a
    // dangling link ends in "> -" and counts as absent.
    if (!follow && info.type == FileType::Link) {
        key.text.format(">");
        return appendEntry(key, path, true, watched);
    }
    return true;
}

bool appendLook(Key &key, const char *directory)
{
    // A root's own separator is the one before the name.
    const size_t length = std::strlen(directory);
    Path base;
    if (!base.join(directory, ""))
        return false;
    // For "/" the length is 1, so base becomes empty and the names below join as "/.hg", not
    // "//.hg".
    if (length == rootLength(directory))
        base.text[length - 1] = '\0';
    FileState info;
    key.text.format("look ");
    key.text.append(directory, length);
    if (!stateOf(directory, info)) {
        key.text.format(" -\n");
        return true;
    }
    // Its mode and owner count only where they decide whether another user's entry counts.
    const bool shared = isSharedSticky(info.mode);
    key.text.format(" %llu:%llu", info.device, info.inode);
    if (shared)
        key.text.format(" shared %u", info.user);
    Path hg, archive;
    if (!hg.join(base.text, "/.hg") || !archive.join(base.text, "/.hg_archival.txt"))
        return false;
    appendEntry(key, hg.text);
    const bool archived = appendEntry(key, archive.text);
    key.text.format("\n");
    // The entry's text holds no times or size, so an archive file edited in place shows only
    // through this line.
    if (archived)
        appendIdentity(key, "archive", archive.text);
    else
        appendIdentityOf(key, "archive", archive.text, nullptr);
    return true;
}

void appendDay(Key &key)
{
    const char *epoch = environmentValue("SOURCE_DATE_EPOCH");
    Buffer day;
    if (epoch && *epoch) {
        long long seconds = 0;
        // This return leaves key.day untouched; only the text carries the refused value.
        if (!sourceDateSeconds(epoch, &seconds)) {
            key.line("day text", epoch);
            return;
        }
        // Division rounds toward zero, so a negative remainder needs one day less: -1 second gives
        // 0, then day -1.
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
        // The year counts from 1900 and the day from 0: 1 February 2024 gives "local 124 31".
        day.format("local %d %d", local.tm_year, local.tm_yday);
    }
    // The copy lets run compare the days keyed before and after the tool ran.
    copyText(key.day, day.data ? day.data : "");
    key.line("day", key.day);
}

void appendEnvironment(Key &key, const Perspective &perspective)
{
    // Perspectives::choose finds this line by its "as user " prefix and needs the number to end
    // it.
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
        // How Python decodes and prints names, which warnings end hg, and which user
        // packages and library directory it imports from.
        "PYTHONUTF8",
        "PYTHONIOENCODING",
        "PYTHONWARNINGS",
        "PYTHONNOUSERSITE",
        "PYTHONUSERBASE",
        "PYTHONSAFEPATH",
        "PYTHONPLATLIBDIR",
        // Whether quorvel reads the revision from the repository's files or asks hg.
        "QUORVEL_ASK_HG",
        "HG_PENDING",
#if defined(_WIN32)
        // Where hg's system configuration lies.
        "PROGRAMDATA"
#endif
    };
    // An unset LANG gives "env LANG", an empty one "env LANG="; keptLine tells them apart by the
    // "=".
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
        line("env", name, perspective.value(name));
}

void appendHex(Buffer &key, const unsigned char *bytes, size_t size)
{
    for (size_t i = 0; i < size; ++i)
        key.format("%02x", unsigned(bytes[i]));
}

size_t peSectionOffset(const unsigned char *start, size_t size, const char *name)
{
    // Reads a little-endian number, last byte first: 50 45 00 00 gives 0x4550. A read past the
    // bytes at hand gives 0.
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
    // The section table follows the 4-byte signature, the 20-byte file header and the optional
    // header, whose size is read here: pe 128 and size 240 give 392.
    const size_t table = pe + 24 + number(pe + 20, 2);
    // Section names are padded with zeros to 8 bytes, and one of 8 has no terminator, hence memcmp
    // over all 8.
    char wanted[8] = {};
    std::memcpy(wanted, name, std::strlen(name) < 8 ? std::strlen(name) : 8);
    for (size_t i = 0; i < sections && table + 40 * (i + 1) <= size; ++i) {
        if (!std::memcmp(start + table + 40 * i, wanted, 8))
            return number(table + 40 * i + 20, 4);
    }
    return 0;
}

void appendTool(Key &key, const char *tool)
{
    unsigned char start[toolIdentityReach];
    const size_t size = head(tool, reinterpret_cast<char *>(start), sizeof start);
    const ToolIdentityNote wanted = {sizeof toolIdentityName, 32, toolIdentityType, "quorvel", {}};
    const size_t header = offsetof(ToolIdentityNote, identity);
    const unsigned char *found = nullptr;
    // A Windows program keeps the note in a section of its own, which its headers locate.
    ToolIdentityNote section;
    // Once the section is located, a note that does not match is not searched for elsewhere: the
    // file's own identity is used.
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
        // No time is checked on this path, so a tool file replaced during the run does not by
        // itself make the key unsure; the fallback below does check.
        key.text.format("tool quorvel ");
        appendHex(key.text, found + header, 32);
        key.text.format("\n");
        return;
    }
    appendIdentity(key, "tool", tool);
}

} // namespace watch
