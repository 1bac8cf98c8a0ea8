#pragma once

// The key of a stamp, and the lines it is made of that every part of the gathering shares:
// the identity of a file, an entry and a directory looked in, the day, the environment that
// changes hg's answer, and the tool.

#include "buffers.h"
#include "owner.h"

#include <ctime>

namespace watch {

// The key being gathered, and what the gathering found. After a stamp, since is when quorvel
// was started: a file changed since then may have changed after quorvel looked at it, and
// makes the key unsure.
struct Key
{
    Buffer text;
    timespec since = {0, 0};
    bool unsure = false;
    // When the working copy's dirstate last changed: the key holds only its parents, since hg
    // status rewrites the rest often, but a dirstate rewritten during the stamp may have held
    // other parents for a moment (an update and back), which the stamp may carry.
    timespec dirstateChanged = {0, 0};
    // The day that the build number comes from, as keyed.
    char day[64] = {};
    // A requirement of the working copy that this watcher does not know, and the file that
    // names it: the stamp is then made on every build.
    char unknownFeature[128] = {};
    Path unknownIn;
    // The configuration file through which hg's configuration went past what the key follows:
    // the stamp is then made on every build too.
    Path configurationCut;
    // The dependency list as read; whether it was understood, names a working copy or an
    // archive, and the first directory that the search looked in, in the list.
    Buffer list;
    bool current = false;
    bool found = false;
    // Whether the working copy's revision was asked of hg, whose configuration then made it.
    bool askedHg = false;
    const char *start = nullptr;
    // Whether the output was there.
    bool outputFound = false;

    // Notes that a file last changed at time may have changed while the tool ran: also one
    // changed in the very clock tick in which the tool was started. A time in whole seconds
    // may come from a file system that keeps no finer ones (ext4's small inodes, HFS+, FAT's
    // two seconds, some network mounts) while the key's lies on a finer one: it counts from
    // two seconds before the start.
    void check(const timespec &time)
    {
        if (time.tv_nsec == 0 ? time.tv_sec + 2 > since.tv_sec
                              : time.tv_sec > since.tv_sec ||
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

// Appends what identifies the file at path as found (size, inode, modification and, with
// changeTime, change time, which no copy can put back), or "-" for none.
void appendIdentityOf(Key &key, const char *label, const char *path, const FileState *found,
                      bool watched = true, bool changeTime = true);

// The same for the file at path as stat finds it now.
void appendIdentity(Key &key, const char *label, const char *path, bool watched = true,
                    bool changeTime = true);

// Appends what decides whether the entry at path counts: whether it is there (what it gives),
// its type, its owner and inode, and, for a link, the same of what it leads to (follow set). Times
// are left out, since a directory's change with every file made in it; when watched, an entry
// that came into being while the tool ran (by its birth time, else its change time) makes the
// key unsure.
bool appendEntry(Key &key, const char *path, bool follow = false, bool watched = true);

// Appends what the search for the revision's source found in directory: whether others may
// plant entries there and whose it is (which decide whether an entry of another user counts)
// and its .hg and .hg_archival.txt; the archive file's content through its identity.
bool appendLook(Key &key, const char *directory);

// The day that the stamp's build number comes from: that of SOURCE_DATE_EPOCH in UTC when it
// is set and not empty, else today's local date. A value that is not a plain count is kept
// as it is, for quorvel itself to refuse.
void appendDay(Key &key);

// Appends the variables that change what hg answers without changing a file: which
// configuration it reads, how it encodes names, which Python runs it. Unset and empty differ.
void appendEnvironment(Key &key, const Perspective &perspective);

// Appends bytes as lower-case hexadecimal.
void appendHex(Buffer &key, const unsigned char *bytes, size_t size);

// The offset in the file of the raw data of the section called name (at most 8 bytes) of the
// Windows program whose first bytes are start; 0 when it is no such program or has no such
// section.
size_t peSectionOffset(const unsigned char *start, size_t size, const char *name);

// Appends the tool: its identity note where it carries one (two builds of one quorvel count
// as one tool, and reinstalling it changes nothing), else the file's own identity.
void appendTool(Key &key, const char *tool);

} // namespace watch
