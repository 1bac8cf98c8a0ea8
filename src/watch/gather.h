#pragma once

// The whole key of a stamp as things stand now: the settings, the environment, the tool, the
// day, hg and its configuration, and what quorvel listed of what the last stamp was made from.

#include "key.h"

namespace watch {

// The key for the settings and tool as things stand now, for perspective, into key; false,
// after saying why, when it cannot be had. Without a dependency list to go by (no stamp yet),
// key.current is false.
bool gatherKey(Key &key, const Buffer &settings, const char *tool, const char *output,
               const char *deps, bool strict, const Perspective &perspective);

} // namespace watch
