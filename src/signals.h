#pragma once

#include <QByteArray>

// The tool's one signal policy, set once at the start of main: a terminating signal (SIGTERM,
// SIGINT, SIGHUP) removes the one named temporary file that may be pending and then ends the
// tool by that signal, unless the caller ignores it; a file-size limit (SIGXFSZ) is an
// ordinary write error; a reader that went away (SIGPIPE) never ends the tool.
void setUpSignals();

// Names the one file that a terminating signal removes; a name too long to keep is not
// watched.
void setPendingFile(const QByteArray &name);

// Leaves nothing for a signal to remove.
void clearPendingFile();
