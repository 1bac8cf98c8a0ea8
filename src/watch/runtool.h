#pragma once

// Running quorvel for one stamp, and waiting for it: posix_spawn, or CreateProcessW with the
// command line that the tool's C runtime splits again.

namespace watch {

// Runs the tool with arguments (the tool first); false, after saying why, when it cannot be
// run or does not succeed (the tool has then said why itself).
bool stamp(char *const arguments[], const char *outputName);

} // namespace watch
