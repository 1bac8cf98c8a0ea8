#pragma once

#include "result.h"

#include <QByteArray>
#include <QByteArrayView>

#include "platform.h"

// Paths here are the bytes the system takes, never decoded, so that any file name works; on
// Windows, UTF-8, with "/" or "\" between components.

// The last component of path: all of it after the last separator; empty when it ends in one.
QByteArray fileNameOf(const QByteArray &path);

// The directory that holds path: "." for a bare name; the root, separator kept ("/", on
// Windows "C:/"), for a path just below it.
QByteArray directoryOf(const QByteArray &path);

// Whether path is a root: "/", and on Windows a drive's ("C:/", "C:\").
bool isRoot(const QByteArray &path);

// path made absolute against the current directory, with nothing in it resolved; the
// system's reason when the current directory cannot be had.
Result<QByteArray> absolutePath(const QByteArray &path);

// The absolute path of path with links, "." and ".." resolved, as the kernel's protection of
// sticky directories would follow them whatever its setting: a link in a sticky directory
// that others may write to is followed only when it belongs to the caller or to the
// directory's owner; and root follows a link of another user's only to what that user owns.
// The system's reason when it cannot be resolved (a link refused so gives "Permission
// denied"). On Windows, the path that the system gives for the file it opens, with "/"
// between components and no "\\?\" prefix.
Result<QByteArray> canonicalPath(const QByteArray &path);

// What is at path: a link itself unless follow is set; None when nothing can be seen there.
FileType typeOf(const QByteArray &path, bool follow);

// path with its directory resolved as canonicalPath resolves it, the entry itself not followed,
// so that a new file is made where the links on the way may lead; path as it is when its
// directory does not exist (Windows: always), and the reason when a link on the way is refused.
Result<QByteArray> placeOf(const QByteArray &path);

// Whether the entry at path, which lies in directory, may be trusted by the caller: always,
// unless directory is sticky and others may write to it, and the entry belongs neither to the
// caller nor to the directory's owner. Windows has no such directory (who may plant an entry
// is for the directory's access list to say): always there.
bool isTrustedEntry(const QByteArray &directory, const QByteArray &path);

// The whole content of the regular file at path, read to its end whatever size it reports;
// the reason when it is no regular file, cannot be read or does not fit in memory.
Result<QByteArray> readFile(const QByteArray &path);

// Up to size bytes of the regular file at path from offset on, and its whole size; fewer bytes
// where it ends sooner. The reason when it is no regular file or cannot be read.
struct FilePart
{
    QByteArray bytes;
    long long size = 0;
};
Result<FilePart> readPart(const QByteArray &path, long long offset, qsizetype size);

// Whether the file at path holds exactly text and one line feed; false when it cannot be read.
bool holdsText(const QByteArray &path, QByteArrayView text);

// The mode of a new file: 0666 less the umask (on Windows, which has none, 0666).
unsigned newFileMode();

// The file that new content for an output path replaces: the output itself or, when it is a
// symbolic link, the file the link leads to, so that the link stays.
struct Destination
{
    QByteArray path;
    bool exists = false;
    // The permission bits of the file replaced: never set-user-ID, set-group-ID or sticky,
    // so that the new file, which may belong to another user, carries no privilege.
    unsigned mode = 0;
    unsigned long long device = 0;
    unsigned long long inode = 0;
};

// The destination of output, taken from one look at the output and, for a link, one at what
// it leads to, so that its existence and its mode always agree; the reason when something
// other than a regular file (or a link to one that may be followed) is there.
Result<Destination> destinationOf(const QByteArray &output);

// Whether path names the file that destination describes, by identity rather than by name.
bool isSameFile(const QByteArray &path, const Destination &destination);
