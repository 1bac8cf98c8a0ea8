/*
 * Adds to a key what a repository's own files say about hg's answer. appendWorkingCopy drives the
 * rest: it keys the parents and .hg, then reads sharedpath, which decides where the store lies,
 * and goes on to the store, the requirements and the configuration. Each step appends to the same
 * key, so another order of the calls gives another key. False ends the work at once, while a .hg
 * that cannot be listed or an unknown requirement is only noted in the key.
 */
#include "workingcopy.h"

#include "filesystem.h"
#include "hgconfig.h"

#include <cstring>

namespace watch {

bool appendParents(Key &key, const char *root)
{
    static const char marker[] = "dirstate-v2\n";
    Path path;
    if (!path.join(root, "/.hg/dirstate"))
        return false;
    FileState info;
    if (stateOf(path.text, info))
        key.dirstateChanged = info.changed;
    // Room for the 12 bytes of the marker, without its NUL, and the 64 after it: at most 76 bytes
    // reach the key.
    char start[sizeof marker - 1 + 64];
    size_t size = head(path.text, start, sizeof start);
    // The older dirstate format starts with two 20-byte parent ids, and its file entries follow,
    // which must stay out of the key: of 76 bytes read without the marker, 40 are kept. The size
    // is tested first, so that memcmp sees only bytes that were read.
    if (size < sizeof marker - 1 || std::memcmp(start, marker, sizeof marker - 1) != 0)
        size = size < 40 ? size : 40;
    key.text.format("parents ");
    appendHex(key.text, reinterpret_cast<const unsigned char *>(start), size);
    key.text.format("\n");
    return true;
}

// True makes appendDirectory leave the entry out. A name in neither list is keyed, so a file
// unknown here counts as one that may change the answer.
bool answerCannotChangeWithHgEntry(const char *name)
{
    static const char *const prefixes[] = {".",         "undo",       "journal",
                                           "dirstate.", "blackbox",   "namejournal",
                                           "thgstatus", "largefiles", "shelved"};
    static const char *const names[] = {"requires",
                                        "lock",
                                        "wlock",
                                        "cache",
                                        "wcache",
                                        "dirstate",
                                        "dirstate-tracked-hint",
                                        "merge",
                                        "branch",
                                        "topic",
                                        "bookmarks",
                                        "bookmarks.current",
                                        "last-message.txt",
                                        "strip-backup",
                                        "store",
                                        "data"};
    return hasPrefix(name, prefixes) || isNamed(name, names);
}

bool answerCannotChangeWithStoreEntry(const char *name)
{
    // 00changelog.i, for one, matches neither list, so a commit shows in the key through it.
    static const char *const prefixes[] = {".", "undo", "journal"};
    static const char *const names[] = {"requires", "lock", "data", "meta", "bookmarks"};
    return hasPrefix(name, prefixes) || isNamed(name, names);
}

bool appendDirectory(Key &key, const char *label, const char *directory, bool (*skip)(const char *),
                     bool *listed, bool store)
{
    Buffer names;
    const bool read = sortedNames(directory, names, skip);
    if (listed)
        *listed = read;
    // Only a lack of memory is an error here. A directory that cannot be listed gets a "-" line,
    // whereas an empty one gets no line, so the key tells the two apart.
    if (!read) {
        if (names.failed)
            return fail("out of memory");
        key.line(label, "-");
        return true;
    }
    // The names lie one after another, each ended by a NUL that the step must pass too:
    // "00changelog.i" moves at by 13 + 1 = 14.
    for (size_t at = 0; at < names.size; at += std::strlen(names.data + at) + 1) {
        Path entry;
        if (!entry.join(directory, "/", names.data + at))
            return false;
        // A local clone shares a store's files by hard links: a clone, or a commit in any of
        // them (hg breaks the link before it writes), moves the change time of this one's files
        // with their link count. hg appends to or replaces them, which moves their size, time
        // or inode.
        appendIdentity(key, label, entry.text, true, !store);
    }
    return true;
}

bool isKnownRequirement(const char *feature)
{
    static const char *const known[] = {"revlogv1",
                                        "store",
                                        "fncache",
                                        "dotencode",
                                        "generaldelta",
                                        "sparserevlog",
                                        "share-safe",
                                        "exp-sharesafe",
                                        "shared",
                                        "relshared",
                                        "persistent-nodemap",
                                        "revlog-compression-zstd",
                                        "dirstate-v2",
                                        "exp-rc-dirstate-v2",
                                        "dirstate-tracked-key-v1",
                                        "treemanifest",
                                        "lfs",
                                        "largefiles",
                                        "narrowhg-experimental",
                                        "bookmarksinstore",
                                        "internal-phase",
                                        "exp-archived-phase",
                                        "exp-sparse"};
    return isNamed(feature, known);
}

void checkRequirements(Key &key, const char *path)
{
    Buffer contents;
    FileState info;
    const bool read = readWhole(path, contents, &info);
    // Comes before the early return below, so that each requirements file is keyed even when an
    // earlier one has already named an unknown feature, or when this one cannot be read.
    appendIdentityOf(key, "requires", path, read ? &info : nullptr);
    if (key.unknownFeature[0] || !read || !contents.data)
        return;
    // Cuts the contents into lines in place: "store\r\nlfs\n" gives "store", then "lfs", and ends
    // at the closing NUL. Empty lines are passed over, and a last line without a newline is still
    // checked.
    for (char *line = contents.data; *line;) {
        char *end = std::strchr(line, '\n');
        if (end)
            *end = '\0';
        // A requirements file written on Windows may end its lines in CR LF.
        if (end && end > line && end[-1] == '\r')
            end[-1] = '\0';
        if (*line && !isKnownRequirement(line)) {
            copyText(key.unknownFeature, line);
            key.unknownIn.join(path, "");
            return;
        }
        if (!end)
            return;
        line = end + 1;
    }
}

bool appendWorkingCopy(Key &key, const char *root, const Perspective &perspective)
{
    Path hg;
    bool listed = false;
    if (!hg.join(root, "/.hg") || !appendParents(key, root) ||
        !appendDirectory(key, "dot-hg", hg.text, answerCannotChangeWithHgEntry, &listed))
        return false;
    // Not a failure: the key is still completed, but marked.
    if (!listed)
        key.unsure = true;
    Path sharedFile;
    if (!sharedFile.join(hg.text, "/sharedpath"))
        return false;
    char shared[pathCapacity];
    // One byte is held back for the NUL set below. From here on, a size of 0 after the trimming
    // means that this is no share.
    size_t size = head(sharedFile.text, shared, sizeof shared - 1);
    while (size > 0 && (shared[size - 1] == '\n' || shared[size - 1] == '\r'))
        --size;
    shared[size] = '\0';
    Path joined, repository;
    // Without a share the repository is .hg itself. A shared path with a root stands alone, and
    // any other starts from .hg: for a root of /w/b, "../../a/.hg" joins to /w/b/.hg/../../a/.hg
    // and becomes /w/a/.hg.
    if (size == 0
            ? !repository.join(hg.text, "")
            : !(rootLength(shared) ? joined.join(shared, "") : joined.join(hg.text, "/", shared)) ||
                  !normalPath(joined.text, repository))
        return false;
    Path store, requires, storeRequires, hgrc, sourceHgrc, notShared;
    if (!store.join(repository.text, "/store") || !requires.join(hg.text, "/requires") ||
        !storeRequires.join(store.text, "/requires") || !hgrc.join(hg.text, "/hgrc") ||
        !notShared.join(hg.text, "/hgrc-not-shared") || !sourceHgrc.join(repository.text, "/hgrc"))
        return false;
    if (size > 0) {
        // A share-safe share reads the source's requirements and configuration too.
        Path sourceRequires;
        if (!sourceRequires.join(repository.text, "/requires"))
            return false;
        // Checked before the working copy's own files, so an unknown feature of the source is the
        // one that gets noted.
        checkRequirements(key, sourceRequires.text);
    }
    if (!appendDirectory(key, "store", store.text, answerCannotChangeWithStoreEntry, nullptr, true))
        return false;
    checkRequirements(key, requires.text);
    checkRequirements(key, storeRequires.text);
    int files = 0;
    if (!appendConfigFile(key, hgrc.text, perspective, 0, files) ||
        !appendConfigFile(key, notShared.text, perspective, 0, files))
        return false;
    // Only for a share: otherwise repository is .hg, and this would be the hgrc already appended
    // above.
    return size == 0 || appendConfigFile(key, sourceHgrc.text, perspective, 0, files);
}

} // namespace watch
