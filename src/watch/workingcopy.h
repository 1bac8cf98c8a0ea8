#pragma once

// What hg reads of a working copy to answer, as the key covers it: its parents, what in .hg
// and the store counts, the requirements this watcher knows, and a share's source through
// .hg/sharedpath.

#include "key.h"

namespace watch {

// The working copy's parents: the first bytes of its dirstate, which hg status and the like
// rewrite without moving them. The dirstate-v2 format puts them after its marker.
bool appendParents(Key &key, const char *root);

// What in .hg cannot change hg's answer, or is watched on its own: the requirements (read
// for what they name) and the store; locks, undo and journal files, hg's temporary files,
// caches that hg rebuilds from the store, the dirstate (its parents are keyed) and
// dirstate-v2's data files, the state of a merge in progress, the branch that the next commit
// will have and its topic, bookmarks (which the answer never names) and the journal of their
// moves, the saved commit message, strip backups, shelved changes (a shelve's commit is in the
// store), the largefiles' own state, TortoiseHg's status cache, the hint that hg add leaves and
// the blackbox log (in which each hg run writes).
bool answerCannotChangeWithHgEntry(const char *name);

// The same in the store: the requirements, locks, undo and journal files, hg's temporary
// files, bookmarks and the revlogs of the files and directories, which change only with the
// changelog.
bool answerCannotChangeWithStoreEntry(const char *name);

// Appends the identity of each entry of directory, in the order of their names, but those that
// skip names, with their change times unless it is a store; "-" when it cannot be listed,
// which listed (when given) tells.
bool appendDirectory(Key &key, const char *label, const char *directory, bool (*skip)(const char *),
                     bool *listed = nullptr, bool store = false);

// The requirements that this watcher knows how to watch: the formats of the changelog, the
// store, the dirstate and shares of the versions of hg it was made for, and extensions whose
// state is in the files it watches.
bool isKnownRequirement(const char *feature);

// Appends the requirements file at path, read once, and notes the first feature in it that is
// not known.
void checkRequirements(Key &key, const char *path);

// Appends what hg reads of the working copy at root to answer: its parents, everything in its
// .hg and in the store (a share's, through .hg/sharedpath, resolved by name as hg resolves
// it: a relative one from root's .hg), but what cannot change the answer; and the
// configuration files that the repository's own name through %include.
bool appendWorkingCopy(Key &key, const char *root, const Perspective &perspective);

} // namespace watch
