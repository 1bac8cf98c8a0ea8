#pragma once

// Who runs the watcher, and whom it gathers a key for: root in a build tree that another user
// owns compares as that user did, with the home and configuration home that the user's key
// names, so that "sudo make install" after "make" stamps nothing when nothing else changed; it
// stamps, as itself, only when something did, and gives what it makes to the tree's owner.

#include "buffers.h"

#include <ctime>

namespace watch {

// Who a key is gathered for: the user and the environment that decide which configuration hg
// reads. On Windows hg reads the user's files from two homes, USERPROFILE and HOME; elsewhere
// from HOME and XDG_CONFIG_HOME.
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
};

// Whom root gives what it makes in a build tree that another user owns, so that no file of
// root's is left there; no one when root stamps its own tree, or another user runs.
struct Owner
{
    bool other = false;
    unsigned user = 0;
    unsigned group = 0;

    // Gives the entry at path to the owner, when it is root's and this run made it: a
    // directory or a file of one name, that came to be at made or later (null: just now), in a
    // directory of the owner's. A link, a name of root's own file that the owner put in its
    // place, or an entry made in root's directory through a link, stays as it is.
    void take(const char *path, const timespec *made = nullptr) const;
};

// The perspectives of one run: its own, the one the kept key is compared for, and the owner.
struct Perspectives
{
    Perspective self;
    Perspective compared;
    Owner owner;
    Path home;
    Path configHome;

    // The perspectives for a stamp directory and its kept key, old.
    void choose(const char *directory, const Buffer &old);
};

} // namespace watch
