#pragma once

#include <QByteArray>

// The tool's one signal policy, set once at the start of main: a terminating signal (SIGTERM,
// SIGINT, SIGHUP, SIGQUIT) ends and reaps the hg that may be running, removes the named
// temporary files that may be pending and then ends the tool by that signal, unless the caller
// ignores it; a file-size limit (SIGXFSZ) is an ordinary write error; a reader that went away
// (SIGPIPE) never ends the tool. On Windows the same for a console's Ctrl-C, Ctrl-Break and
// close (and a logoff or shutdown), after which the tool ends with STATUS_CONTROL_C_EXIT, as
// Windows ends a program on Ctrl-C; Ctrl-C is passed over where the caller turned it off.
void setUpSignals();

// Names a file that a terminating signal removes, one of at most two at a time (a stamp's
// output and its dependency list); the slot it takes, or -1 when its name is too long to keep
// or no slot is free, and the file is then not watched.
int watchPendingFile(const QByteArray &name);

// Leaves the file in slot for no signal to remove; -1 is no slot.
void forgetPendingFile(int slot);

// Names the child, by its process ID, that a terminating signal ends and reaps first; 0 for
// none.
void setPendingChild(long long child);

#if defined(_WIN32)
// Names the job object that a console's event ends first, with every process in it (hg and
// what hg started); null for none.
void setPendingJob(void *job);
#endif
