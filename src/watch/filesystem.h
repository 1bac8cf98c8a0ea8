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
// to owner; false, after saying why, when one cannot be made.
bool makeParents(const char *path, const Owner &owner);

// The next key, made under a temporary name of its own beside the key and put in its place
// in one rename, so that a reader never sees half a key and writers at the same time never
// collide. A key that is not put in place leaves nothing behind.
struct NewKey
{
    Path temporary;
    Descriptor file;

    ~NewKey();

    // Makes the temporary file for the key at path and gives, in now, its change time: the
    // file system's own clock, whatever the process's clock says.
    bool open(const char *path, timespec *now);

    // Puts text in place of the key at path, given to owner.
    bool put(const char *path, const Buffer &text, const Owner &owner);
};

} // namespace watch
