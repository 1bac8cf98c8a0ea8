#pragma once

// Who runs the watcher, and whom it gathers a key for: root in a build tree that another user
// owns compares as that user did, with the home and configuration home that the user's key
// names, so that "sudo make install" after "make" stamps nothing when nothing else changed; it
// stamps, as itself, only when something did, and gives what it makes to the tree's owner.

#include "buffers.h"

#include <ctime>

namespace watch {

// Who a key is gathered for: the user and the environment that decide which configuration hg
// reads, and which hg. On Windows hg reads the user's files from two homes, USERPROFILE and
// HOME; elsewhere from HOME and XDG_CONFIG_HOME.
#if defined(_WIN32)
constexpr const char *homeName = "USERPROFILE";
constexpr const char *configHomeName = "HOME";
#else
constexpr const char *homeName = "HOME";
constexpr const char *configHomeName = "XDG_CONFIG_HOME";
#endif
struct Perspective
{
    unsigned user = 0;
    const char *home = nullptr;
    const char *configHome = nullptr;
    // The kept key whose environment this is, its lines ended by NUL: the owner's, when root
    // compares a key as the owner gathered it; null for the run's own environment.
    const Buffer *kept = nullptr;

    // The variable called name as hg would find it: the kept key's "env" or "var" line for it,
    // else the run's own; null when unset, or when the kept key names it nowhere.
    const char *value(const char *name) const;
    // The hg that the kept key names, into path; false when it names none or there is no kept
    // key.
    bool keptHg(Path &path) const;
};

// Whom root gives what it makes in a build tree that another user owns, so that no file of
// root's is left there; no one when root stamps its own tree, or another user runs.
struct Owner
{
    bool other = false;
    unsigned user = 0;
    unsigned group = 0;

    // Gives the file at path to the owner, when it is root's and this run made it: a regular
    // file of one name, that came to be at made or later (null: just now), in a directory of
    // the owner's, given by its own descriptor. A link, a name of root's own file that the
    // owner put in its place, or a file made in root's directory through a link, stays as it
    // is.
    void take(const char *path, const timespec *made = nullptr) const;
};

// The perspectives of one run: its own, the one the kept key is compared for, and the owner.
// Root in another user's tree compares a key that the owner's build kept as the owner
// gathered it: with the owner's home, environment and hg as the key names them, so that what
// differs in root's own (sudo's PATH and HOME, no hg at all) stamps nothing.
struct Perspectives
{
    Perspective self;
    Perspective compared;
    Owner owner;
    Buffer kept;

    // The perspectives for a stamp directory and its kept key, old.
    void choose(const char *directory, const Buffer &old);
};

} // namespace watch
