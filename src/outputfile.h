#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <functional>
#include <optional>
#include <sys/types.h>

// Paths here are the bytes the system takes, never decoded, so that any file name works.

// The last component of path: all of it after the last "/"; empty when it ends in one.
QByteArray fileNameOf(const QByteArray &path);

// The absolute path of path with links, "." and ".." resolved; none, with the system's
// reason, when it cannot be resolved.
std::optional<QByteArray> canonicalPath(const QByteArray &path, QByteArray *reason);

// The whole content of the regular file at path, read to its end whatever size it reports;
// none, with the reason, when it is no regular file, cannot be read or does not fit in memory.
std::optional<QByteArray> readFile(const QByteArray &path, QByteArray *reason);

// Whether the file at path holds exactly text and one line feed; false when it cannot be read.
bool holdsText(const QByteArray &path, QByteArrayView text);

// The mode of a new file: 0666 less the umask.
mode_t newFileMode();

// The file that new content for an output path replaces: the output itself or, when it is a
// symbolic link, the file the link leads to, so that the link stays.
struct Destination
{
    QByteArray path;
    bool exists = false;
    mode_t mode = 0;
    dev_t device = 0;
    ino_t inode = 0;
};

// The destination of output, taken from one look at the file system so that its existence
// and its mode always agree; none, with the reason, when something other than a regular file
// (or a link to one) is there.
std::optional<Destination> destinationOf(const QByteArray &output, QByteArray *reason);

// Whether path names the file that destination describes, by identity rather than by name.
bool isSameFile(const QByteArray &path, const Destination &destination);

// New content for a file, made in the file's directory and put in its place in one rename,
// so that a reader sees the old file or the new one and never a part. The new file has no
// name until it is flushed where the system allows (O_TMPFILE); a signal that ends the tool
// before the rename leaves nothing behind, and neither does the destructor.
//
//     AtomicFile file(path, mode);
//     file.open() && file.write(text) && file.seal() && file.commit()
//
// Each step gives false, with the system's reason in reason(), on failure.
class AtomicFile
{
public:
    AtomicFile(QByteArray path, mode_t mode);
    AtomicFile(const AtomicFile &) = delete;
    AtomicFile &operator=(const AtomicFile &) = delete;
    ~AtomicFile();

    bool open();
    bool write(QByteArrayView data);
    // Sets the mode, flushes the content to disk and gives the file its temporary name.
    bool seal();
    // Renames the file over the path.
    bool commit();

    QByteArray directory() const;
    QByteArray temporaryName() const { return name; }
    QByteArray reason() const { return error; }

private:
    bool fail(int number);
    bool linkName();
    bool takeName(const std::function<bool(const QByteArray &)> &make);

    QByteArray path;
    mode_t mode;
    QByteArray name;
    QByteArray error;
    int descriptor = -1;
    bool unnamed = false;
    bool committed = false;
};
