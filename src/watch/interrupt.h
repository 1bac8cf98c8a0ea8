#pragma once

// What the watcher leaves when it is interrupted: nothing of its own. Ctrl-C, a terminal's
// hang-up, a kill or a console's close ends it as it would have ended, after it removed the one
// file it has made and not yet put in place.

namespace watch {

// Removes the file at path if a signal ends the watcher (SIGINT, SIGTERM, SIGHUP, SIGQUIT; on
// Windows a console's Ctrl-C, Ctrl-Break or close) before the next call, which null disarms;
// a path too long to keep is not removed.
void removeOnInterrupt(const char *path);

} // namespace watch
