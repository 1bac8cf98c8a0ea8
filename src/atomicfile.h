#pragma once

#include "descriptor.h"
#include "result.h"

#include <QByteArray>
#include <QByteArrayView>

#include <functional>

// New content for a file, made in the file's directory and put in its place in one rename,
// so that a reader sees the old file or the new one and never a part. The new file has no
// name until it is flushed where the system allows (O_TMPFILE), and on Windows it is deleted
// when the process ends until it is sealed; a signal (on Windows a console's Ctrl-C,
// Ctrl-Break or close) that ends the tool before the rename leaves nothing behind, and
// neither does the destructor.
//
//     AtomicFile file(path, mode);
//     Status done = file.open();
//     if (done) done = file.write(text);
//     ...seal(), then commit()
//
// Each step gives the system's reason on failure.
class AtomicFile
{
public:
    AtomicFile(QByteArray target, unsigned newMode);
    AtomicFile(const AtomicFile &) = delete;
    AtomicFile &operator=(const AtomicFile &) = delete;
    ~AtomicFile();

    Status open();
    Status write(QByteArrayView data);
    // Sets the mode, flushes the content to disk and gives the file its temporary name (on
    // Windows, keeps it past the process).
    Status seal();
    // Renames the file over the path (on Windows, trying again for a moment while another
    // process holds the old file open).
    Status commit();

    QByteArray directory() const;
    QByteArray temporaryName() const { return name; }

private:
    Status linkName();
    Status takeName(const std::function<bool(const QByteArray &)> &make);

    QByteArray path;
    unsigned mode;
    QByteArray name;
    Descriptor file;
    // Where the signal handler holds the temporary name; -1 for nowhere.
    int pendingSlot = -1;
    bool unnamed = false;
    bool committed = false;
};
