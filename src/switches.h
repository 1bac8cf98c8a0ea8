#pragma once

// quorvel's switches, as the tool takes them and quorvel-watch writes them and keeps them out
// of the values: "-v" and "--require-hg" whole, "--output-dir=" and "--deps=" before their
// value. C library only, so that quorvel-watch can use it too.

#include <cstring>

inline constexpr char verboseSwitch[] = "-v";
inline constexpr char requireHgSwitch[] = "--require-hg";
inline constexpr char outputDirectorySwitch[] = "--output-dir=";
inline constexpr char dependencyFileSwitch[] = "--deps=";

// Whether quorvel takes argument for one of its switches rather than for a value.
inline bool isQuorvelSwitch(const char *argument)
{
    return !std::strcmp(argument, verboseSwitch) || !std::strcmp(argument, requireHgSwitch) ||
           !std::strncmp(argument, outputDirectorySwitch, sizeof outputDirectorySwitch - 1) ||
           !std::strncmp(argument, dependencyFileSwitch, sizeof dependencyFileSwitch - 1);
}
