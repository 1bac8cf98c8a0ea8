#pragma once

#include "descriptor.h"

#include <QByteArray>
#include <QByteArrayView>

#include <functional>
#include <sys/types.h>

// The tool's one signal policy, set once at the start of main: a terminating signal (SIGTERM,
// SIGINT, SIGHUP) removes the one named temporary file that may be pending and then ends the
// tool by that signal, unless the caller ignores it; a file-size limit (SIGXFSZ) is an
// ordinary write error; a reader that went away (SIGPIPE) never ends the tool.
void setUpSignals();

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
    Descriptor file;
    bool unnamed = false;
    bool committed = false;
};
