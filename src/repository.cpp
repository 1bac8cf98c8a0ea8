#include "repository.h"

#include "files.h"

#include <QByteArrayList>

namespace {

// hg's node ids are SHA-1 hashes.
constexpr qsizetype nodeSize = 20;
// A revlog version 1 index entry, and where its node stands in it.
constexpr qsizetype entrySize = 64;
constexpr qsizetype nodeAt = 32;
// The most of an inline changelog read: hg splits one past 128 KiB at its next transaction.
constexpr qsizetype inlineLimit = 64 * 1024 * 1024;
// Entries of a split changelog's index read at a time, from its end, where a parent mostly is.
constexpr qsizetype entriesAtATime = 4096;

// The big-endian 32-bit number at at in bytes.
quint32 bigEndian32(const QByteArray &bytes, qsizetype at)
{
    const auto byte = [&bytes, at](qsizetype i) { return quint32(quint8(bytes.at(at + i))); };
    return byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
}

// Whether a regular file is at path, a link followed.
bool isFile(const QByteArray &path)
{
    return typeOf(path, true) == FileType::Regular;
}

// The requirements in the requires file at path, each checked; the reason when it cannot be
// read or names one that is not read here.
Result<QByteArrayList> requirementsIn(const QByteArray &path)
{
    const Result<QByteArray> text = readFile(path);
    if (!text)
        return Failure{"cannot read " + path + " (" + text.reason() + ")"};
    if (const QByteArray unread = unreadRequirement(*text); !unread.isEmpty())
        return Failure{"the requirement " + unread + " in " + path};
    return text->split('\n');
}

// The revision number of node in the changelog index at index; -1 when it holds none; the
// reason when its header, size or entries are not what this tool reads.
Result<qsizetype> revisionOf(const QByteArray &index, const QByteArray &node)
{
    const Result<FilePart> head = readPart(index, 0, 4);
    if (!head)
        return Failure{"cannot read " + index + " (" + head.reason() + ")"};
    // An empty changelog holds no revision.
    if (head->size == 0)
        return qsizetype(-1);
    if (head->bytes.size() < 4)
        return Failure{index + " is cut short"};
    const quint32 header = bigEndian32(head->bytes, 0);
    const quint32 version = header & 0xffff;
    const quint32 flags = header >> 16;
    // Version 1; of its flags, only inline data (1) and general deltas (2).
    if (version != 1 || (flags & ~quint32(3)) != 0)
        return Failure{index + " is of revlog version " + QByteArray::number(version) +
                       " with flags " + QByteArray::number(flags)};
    if (flags & 1) {
        if (head->size > inlineLimit)
            return Failure{index + " is inline and larger than this tool reads"};
        const Result<FilePart> whole = readPart(index, 0, qsizetype(head->size));
        if (!whole || whole->bytes.size() != head->size)
            return Failure{"cannot read " + index + " whole"};
        const Result<qsizetype> found = inlineRevision(whole->bytes, node);
        if (!found)
            return Failure{index + ": " + found.reason()};
        return *found;
    }
    if (head->size % entrySize != 0)
        return Failure{index + " does not end at an entry's end"};
    const long long count = head->size / entrySize;
    for (long long end = count; end > 0;) {
        const long long start = end > entriesAtATime ? end - entriesAtATime : 0;
        const Result<FilePart> part =
            readPart(index, start * entrySize, qsizetype((end - start) * entrySize));
        if (!part || part->bytes.size() != (end - start) * entrySize)
            return Failure{"cannot read " + index + " whole"};
        if (const qsizetype back = entryFromEnd(part->bytes, node); back >= 0)
            return qsizetype(end - 1 - back);
        end = start;
    }
    return qsizetype(-1);
}

} // namespace

QByteArray unreadRequirement(const QByteArray &requires)
{
    // The formats of the dirstate, the store's layout and the changelog's index that are read
    // here; the compression and delta choices change no index entry, and the persistent
    // nodemap and bookmarks only add files beside it. Anything else (tree manifests, narrow,
    // largefiles, lfs, internal and archived phases, a future format) is left to hg.
    static const QByteArrayList read = {"revlogv1",
                                        "store",
                                        "fncache",
                                        "dotencode",
                                        "generaldelta",
                                        "sparserevlog",
                                        "revlog-compression-zstd",
                                        "share-safe",
                                        "shared",
                                        "relshared",
                                        "dirstate-v2",
                                        "dirstate-tracked-key-v1",
                                        "persistent-nodemap",
                                        "bookmarksinstore"};
    for (const QByteArray &line : requires.split('\n')) {
        if (!line.isEmpty() && !read.contains(line))
            return line;
    }
    return QByteArray();
}

Result<QByteArray> firstParentNode(const QByteArray &start, bool v2)
{
    static const QByteArray marker = QByteArrayLiteral("dirstate-v2\n");
    if (!v2) {
        if (start.size() < 2 * nodeSize)
            return Failure{QByteArrayLiteral("the dirstate is cut short")};
        return start.left(nodeSize);
    }
    // The marker, then each parent in 32 bytes, a SHA-1 node first and zeros after it.
    if (!start.startsWith(marker) || start.size() < marker.size() + 64)
        return Failure{QByteArrayLiteral("the dirstate is no dirstate-v2 docket")};
    const QByteArray slot = start.mid(marker.size(), 32);
    if (slot.mid(nodeSize) != QByteArray(32 - nodeSize, '\0'))
        return Failure{QByteArrayLiteral("the dirstate's parent is no SHA-1 node")};
    return slot.left(nodeSize);
}

qsizetype entryFromEnd(const QByteArray &entries, const QByteArray &node)
{
    const qsizetype count = entries.size() / entrySize;
    for (qsizetype back = 0; back < count; ++back) {
        const qsizetype at = (count - 1 - back) * entrySize + nodeAt;
        if (QByteArrayView(entries).sliced(at, nodeSize) == node)
            return back;
    }
    return -1;
}

Result<qsizetype> inlineRevision(const QByteArray &changelog, const QByteArray &node)
{
    qsizetype found = -1;
    qsizetype revision = 0;
    qsizetype at = 0;
    while (at + entrySize <= changelog.size()) {
        if (found < 0 && QByteArrayView(changelog).sliced(at + nodeAt, nodeSize) == node)
            found = revision;
        at += entrySize + qsizetype(bigEndian32(changelog, at + 8));
        ++revision;
    }
    if (at != changelog.size())
        return Failure{QByteArrayLiteral("its entries do not end where it does")};
    return found;
}

Result<ParentRead> readFirstParent(const QByteArray &root)
{
    // hg's hooks see a transaction's changesets before they are written for others.
    if (!qEnvironmentVariableIsEmpty("HG_PENDING"))
        return Failure{QByteArrayLiteral("HG_PENDING is set")};
    const QByteArray hg = root + "/.hg";
    const Result<QByteArrayList> own = requirementsIn(hg + "/requires");
    if (!own)
        return Failure{own.reason()};
    QByteArrayList features = *own;
    // A share's store is the source's, through the path its .hg names (relative to .hg for
    // relshared), which hg takes as it stands.
    QByteArray repository = hg;
    if (features.contains("shared") || features.contains("relshared")) {
        const Result<QByteArray> shared = readFile(hg + "/sharedpath");
        if (!shared || shared->isEmpty() || shared->contains('\n'))
            return Failure{QByteArrayLiteral("cannot read .hg/sharedpath")};
        repository = features.contains("relshared") ? hg + '/' + *shared : *shared;
        if (features.contains("share-safe")) {
            const Result<QByteArrayList> source = requirementsIn(repository + "/requires");
            if (!source)
                return Failure{source.reason()};
            features += *source;
        }
    }
    // With share-safe the store's own requirements say the rest, among them its layout.
    if (features.contains("share-safe")) {
        const Result<QByteArrayList> stored = requirementsIn(repository + "/store/requires");
        if (!stored)
            return Failure{stored.reason()};
        features += *stored;
    }
    const QByteArray store = features.contains("store") ? repository + "/store" : repository;
    if (!features.contains("revlogv1"))
        return Failure{QByteArrayLiteral("no revlogv1 among the requirements")};
    // A transaction under way may be rewriting the changelog (a strip, a rollback).
    if (isFile(store + "/journal") || isFile(store + "/00changelog.i.a"))
        return Failure{QByteArrayLiteral("a transaction is under way")};

    const QByteArray dirstate = hg + "/dirstate";
    ParentRead read;
    read.revision = {QByteArrayLiteral("0"), QByteArray()};
    if (!isFile(dirstate)) {
        if (typeOf(dirstate, false) != FileType::None)
            return Failure{QByteArrayLiteral("the dirstate is no file")};
        // No dirstate yet: the null revision, as hg takes it.
        read.none = true;
        return read;
    }
    const Result<FilePart> start = readPart(dirstate, 0, 128);
    if (!start)
        return Failure{"cannot read the dirstate (" + start.reason() + ")"};
    const Result<QByteArray> node = firstParentNode(start->bytes, features.contains("dirstate-v2"));
    if (!node)
        return Failure{node.reason()};
    if (*node == QByteArray(nodeSize, '\0')) {
        read.none = true;
        return read;
    }
    const Result<qsizetype> revision = revisionOf(store + "/00changelog.i", *node);
    if (!revision)
        return Failure{revision.reason()};
    if (*revision < 0)
        return Failure{QByteArrayLiteral("the parent is not in the changelog")};
    read.revision = {QByteArray::number(*revision), node->left(6).toHex()};
    return read;
}
