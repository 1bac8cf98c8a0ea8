/*
 * Reads files, lists directories and puts a new file in place whole. A NewKey is used in two
 * steps: open creates a temporary file beside the target and hands back its change time, then put
 * writes the text and renames it over the target; the destructor clears up when put was not
 * reached. Where an Owner is given for another user, new directories and files are made only in
 * directories of that user's and then handed over. On POSIX systems this works through open
 * directory descriptors, so that a path changed between two steps cannot redirect the later one.
 */
#include "filesystem.h"

#include "interrupt.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#if defined(_WIN32)
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace watch {

namespace {

// This process's number, for names of its own.
unsigned long processId()
{
#if defined(_WIN32)
    return static_cast<unsigned long>(::GetCurrentProcessId());
#else
    return static_cast<unsigned long>(::getpid());
#endif
}

// Makes the directory at path, given to owner where there is one: made only in a directory of
// the owner's, as opened, and given by the new one's own descriptor; false with errno set on
// failure.
bool makeDirectoryFor(const char *path, const Owner &owner)
{
#if defined(_WIN32)
    (void)owner;
    const WidePath wide(path);
    return wide.ok ? ::CreateDirectoryW(wide.text, nullptr) || failedWindowsCall()
                   : (errno = ENOENT, false);
#else
    if (!owner.other)
        return ::mkdir(path, 0777) == 0;
    Path parent;
    if (!directoryOf(path, parent))
        return errno = ENAMETOOLONG, false;
    const char *name = lastSeparator(path);
    name = name ? name + 1 : path;
    const Descriptor above(::open(parent.text, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    FileState info;
    if (above.number < 0 || !stateOfOpen(above.number, info))
        return false;
    // The owner is checked on the open descriptor, and mkdirat below uses that same one, so the
    // directory checked is the directory written to.
    if (info.user != owner.user)
        return errno = EACCES, false;
    if (::mkdirat(above.number, name, 0777) != 0)
        return false;
    const Descriptor made(
        ::openat(above.number, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // Handed over only when what was opened is root's; O_NOFOLLOW above keeps a link put under
    // this name from being followed. A failed handover is ignored, and the directory still counts
    // as made.
    if (made.number >= 0 && stateOfOpen(made.number, info) && info.user == 0)
        (void)!::fchown(made.number, uid_t(owner.user), gid_t(owner.group));
    return true;
#endif
}

} // namespace

bool readWhole(const char *path, Buffer &buffer, FileState *info)
{
    const Descriptor file(openForReading(path));
    if (file.number < 0)
        return false;
    // Where the file's own look is wanted anyway, its size spares the read that finds the end.
    size_t expected = 0;
    if (info) {
        if (!stateOfOpen(file.number, *info))
            return false;
        // A size of 0 is not relied on, since files under /proc on Linux report it while having
        // content; those are read until the end is met.
        if (info->type == FileType::Regular && info->size > 0)
            expected = size_t(info->size);
    }
    for (;;) {
        if (expected > 0 && buffer.size == expected) {
            buffer.data[buffer.size] = '\0';
            return true;
        }
        // For a file of 100 bytes this reserves 4096, the first read fills 100, and the loop ends
        // without a second read. A file that shrank ends at a read of 0 instead. The buffer must
        // come in empty, because its size is compared with the file's.
        if (!buffer.reserve(expected > buffer.size ? expected - buffer.size : 4096))
            return false;
        const long long got =
            readSome(file.number, buffer.data + buffer.size, buffer.capacity - buffer.size - 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            if (buffer.data)
                buffer.data[buffer.size] = '\0';
            return got == 0;
        }
        buffer.size += size_t(got);
    }
}

size_t head(const char *path, char *bytes, size_t size, long long offset)
{
    const Descriptor file(openForReading(path));
    if (file.number < 0 || (offset > 0 && !seekTo(file.number, offset)))
        return 0;
    long long got;
    do
        got = readSome(file.number, bytes, size);
    while (got < 0 && errno == EINTR);
    // Failure and an empty file both give 0. One read is made, so fewer than size bytes may come
    // back, and no NUL is added.
    return got < 0 ? 0 : size_t(got);
}

bool sortedNames(const char *directory, Buffer &names, bool (*skip)(const char *))
{
    size_t count = 0;
    const auto take = [&](const char *name) {
        if (!std::strcmp(name, ".") || !std::strcmp(name, "..") || skip(name))
            return;
        names.append(name, std::strlen(name) + 1);
        ++count;
    };
#if defined(_WIN32)
    Path pattern;
    if (!pattern.join(directory, "/*"))
        return false;
    const WidePath wide(pattern.text);
    WIN32_FIND_DATAW entry;
    const HANDLE listing = wide.ok ? ::FindFirstFileExW(wide.text, FindExInfoBasic, &entry,
                                                        FindExSearchNameMatch, nullptr, 0)
                                   : INVALID_HANDLE_VALUE;
    if (listing == INVALID_HANDLE_VALUE)
        return false;
    do {
        // One UTF-16 unit takes at most three bytes in UTF-8.
        char name[MAX_PATH * 3];
        if (utf8FromWide(entry.cFileName, name, int(sizeof name)))
            take(name);
    } while (::FindNextFileW(listing, &entry));
    ::FindClose(listing);
#else
    DIR *listing = ::opendir(directory);
    if (!listing)
        return false;
    while (const dirent *entry = ::readdir(listing))
        take(entry->d_name);
    ::closedir(listing);
#endif
    // A dropped append still raised count, so failed must be tested before the walk below trusts
    // count to match the bytes.
    if (count == 0 || names.failed)
        return !names.failed;
    // Sorted, so that the order in which the file system lists them never counts.
    char **pointers = static_cast<char **>(std::malloc(count * sizeof(char *)));
    if (!pointers)
        return false;
    size_t at = 0;
    for (size_t i = 0; i < count; ++i) {
        // Pointers are taken only now, as each append could have moved the data. The walk starts
        // at the first byte, so names must have been empty on entry.
        pointers[i] = names.data + at;
        at += std::strlen(names.data + at) + 1;
    }
    std::qsort(pointers, count, sizeof(char *), [](const void *a, const void *b) {
        return std::strcmp(*static_cast<char *const *>(a), *static_cast<char *const *>(b));
    });
    Buffer sorted;
    for (size_t i = 0; i < count; ++i)
        sorted.append(pointers[i], std::strlen(pointers[i]) + 1);
    std::free(pointers);
    if (sorted.failed)
        return false;
    names.swap(sorted);
    return true;
}

bool makeParents(const char *path, const Owner &owner)
{
    Path directory;
    if (!directory.join(path, ""))
        return false;
    char *slash = const_cast<char *>(lastSeparator(directory.text));
    const size_t root = rootLength(directory.text);
    // With no separator, or one that belongs to the root, there is no parent to make: "key" and
    // "/key" both end here.
    if (!slash || size_t(slash - directory.text) < root)
        return true;
    *slash = '\0';
    FileState info;
    if (stateOf(directory.text, info))
        return true;
    // Cuts the path at each separator in turn and then restores it: for "/a/b/key", "/a" is looked
    // at first, then "/a/b".
    for (char *next = directory.text + root;; ++next) {
        while (*next && !isSeparator(*next))
            ++next;
        const char separator = *next;
        *next = '\0';
        if (!stateOf(directory.text, info) && !makeDirectoryFor(directory.text, owner)) {
            // Windows refuses to make a drive's root with another reason.
            const int error = errno;
            // Looks again because another process may have made the directory in between, which is
            // as good; the saved error is the one from the making, before this look can change
            // errno.
            if (!stateOf(directory.text, info))
                return fail("cannot make \"%s\" (%s)", directory.text, std::strerror(error));
        }
        if (!separator)
            return true;
        *next = separator;
    }
}

NewKey::~NewKey()
{
    // An open file means that put has not run, as put closes it on success and on failure alike.
    if (file.number >= 0) {
        file.reset();
        removeTemporary();
    }
}

void NewKey::removeTemporary()
{
#if defined(_WIN32)
    removeFile(temporary.text);
#else
    ::unlinkat(place.number, temporaryName, 0);
#endif
    removeOnInterrupt(nullptr);
}

bool NewKey::open(const char *path, timespec *now, const Owner &owner)
{
    Path directory;
    const char *name = lastSeparator(path);
    name = name ? name + 1 : path;
    if (!directoryOf(path, directory))
        return false;
#if !defined(_WIN32)
    // Made and put in place in the directory as opened here: as root in another user's tree,
    // one of that user's, whatever a link on the way leads to later.
    place.reset(::open(directory.text, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    FileState info;
    if (place.number < 0 || !stateOfOpen(place.number, info))
        return fail("cannot write \"%s\" (%s)", path, std::strerror(errno));
    if (owner.other && info.user != owner.user)
        return fail("cannot write \"%s\" (%s)", path, std::strerror(EACCES));
#else
    (void)owner;
#endif
    // A name of this process's own: a leftover of an earlier one is tried past.
    for (unsigned attempt = 0; attempt < 100 && file.number < 0; ++attempt) {
        char suffix[32];
        // Process 1234 writing "dir/key" tries "dir/key.1234-0", then "dir/key.1234-1" if that
        // exists, up to 100 names. Both the full path and the bare name are kept, the latter for
        // calls relative to place.
        const int written = std::snprintf(suffix, sizeof suffix, ".%lu-%u", processId(), attempt);
        if (written < 0 || size_t(written) >= sizeof suffix || !temporary.join(path, suffix) ||
            !copyText(temporaryName, name) ||
            std::strlen(temporaryName) + size_t(written) >= sizeof temporaryName)
            return fail("path too long: \"%s\"", path);
        std::strcat(temporaryName, suffix);
#if defined(_WIN32)
        file.reset(createExclusive(temporary.text, 0666));
#else
        file.reset(::openat(place.number, temporaryName,
                            O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
#endif
        if (file.number < 0 && errno != EEXIST)
            break;
    }
    FileState made;
    if (file.number < 0 || !stateOfOpen(file.number, made))
        return fail("cannot write \"%s\" (%s)", path, std::strerror(errno));
    // Registered only once the file is this process's own, so that an interrupt never removes one
    // that was there before.
    removeOnInterrupt(temporary.text);
    *now = made.changed;
    return true;
}

bool NewKey::put(const char *path, const Buffer &text, const Owner &owner)
{
#if defined(_WIN32)
    (void)owner;
#else
    if (owner.other)
        (void)!::fchown(file.number, uid_t(owner.user), gid_t(owner.group));
#endif
    size_t written = 0;
    // Cleared so that a write that returns 0 without setting errno is reported as EIO.
    errno = 0;
    while (written < text.size) {
        const long long count = writeSome(file.number, text.data + written, text.size - written);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        written += size_t(count);
    }
    int error = written < text.size ? (errno ? errno : EIO) : 0;
    // Closing can bring up a write error that was held back, so it must succeed before the rename.
    if (!file.reset() && error == 0)
        error = errno;
#if defined(_WIN32)
    if (error == 0 && !replaceFile(temporary.text, path))
        error = errno;
#else
    const char *name = lastSeparator(path);
    // Both names are relative to place, so path must be the one given to open. A rename within one
    // directory replaces the target in one step: a reader finds the old content or the new, never
    // a part.
    if (error == 0 &&
        ::renameat(place.number, temporaryName, place.number, name ? name + 1 : path) != 0)
        error = errno;
#endif
    if (error == 0) {
        removeOnInterrupt(nullptr);
        return true;
    }
    removeTemporary();
    return fail("cannot write \"%s\" (%s)", path, std::strerror(error));
}

} // namespace watch
