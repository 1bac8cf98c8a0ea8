#pragma once

// The watcher's files: reading one whole or its first bytes, listing a directory in a fixed
// order, making the directories an output needs, and putting a new key in place atomically.

#include "buffers.h"
#include "descriptor.h"
#include "owner.h"

namespace watch {

// The whole file at path into buffer; false when it cannot be read.
bool readWhole(const char *path, Buffer &buffer, FileState *info = nullptr);

// Up to size bytes from offset in the file at path into bytes; their count, 0 when it cannot
// be read.
size_t head(const char *path, char *bytes, size_t size, long long offset = 0);

// The names in directory, sorted, but those that skip names; false when it cannot be read.
bool sortedNames(const char *directory, Buffer &names, bool (*skip)(const char *));

// Makes the directory that holds path, and those above it, where they are missing, each given
// to owner (and, where there is one, each in a directory of the owner's); false, after saying
// why, when one cannot be made.
bool makeParents(const char *path, const Owner &owner);

// The next key, made under a temporary name of its own beside the key and put in its place
// in one rename, so that a reader never sees half a key and writers at the same time never
// collide. A key that is not put in place leaves nothing behind.
struct NewKey
{
    Path temporary;
    char temporaryName[256] = {};
    Descriptor file;
#if !defined(_WIN32)
    // The key's directory, as opened when the key was begun.
    Descriptor place;
#endif

    ~NewKey();

    // Makes the temporary file for the key at path and gives, in now, its change time: the
    // file system's own clock, whatever the process's clock says. Where owner is another
    // user, only in a directory of that user's; false, after saying why, otherwise.
    bool open(const char *path, timespec *now, const Owner &owner);

    // Puts text in place of the key at path, given to owner.
    bool put(const char *path, const Buffer &text, const Owner &owner);

private:
    // Removes the temporary file, which is no longer to be removed on an interrupt.
    void removeTemporary();
};

} // namespace watch
