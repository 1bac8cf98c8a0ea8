#pragma once

// Where hg reads its configuration besides the repository's own, as the key covers it: the hg
// that PATH finds, HGRCPATH, the system's and the user's files, %include and the variables in
// a configuration path.

#include "key.h"

namespace watch {

// How deep %include may nest, and how many configuration files one key may name: far beyond
// any real configuration, and a bound on a loop of includes. Past them the key is cut short
// and the stamp made on every build.
constexpr int maxIncludeDepth = 64;
constexpr int maxConfigFiles = 512;

// The program that quorvel starts as "hg": the first regular file named hg that may be run in
// a directory of PATH, as QStandardPaths::findExecutable finds it (empty entries skipped; on
// Windows hg with each of PATHEXT's suffixes in turn, in lower case, or .exe, .com, .bat and
// .cmd where PATHEXT names no .exe), and its state; false when there is none.
bool findHg(Path &found, FileState &info);

// path with "~" at its start made the perspective's home and $NAME and ${NAME} replaced by
// the variables' values, as hg expands a configuration path; unset ones stay as they are.
// Each variable looked up is appended to named, where given, as a line "var NAME=value"
// ("var NAME" when unset).
void expandPath(const char *path, const Perspective &perspective, Buffer &expanded,
                Buffer *named = nullptr);

// Appends the configuration file at path and, where it can be read, the files that its
// "%include" lines name (relative to its directory), as hg reads them.
bool appendConfigFile(Key &key, const char *path, const Perspective &perspective, int depth,
                      int &files);

// Appends the configuration files that a configuration directory gives: its *.rc files, in
// the order of their names.
bool appendConfigDirectory(Key &key, const char *directory, const Perspective &perspective,
                           int &files);

// Appends the configuration file or directory of *.rc files at path, as the one that it is.
bool appendConfigEntry(Key &key, const char *path, const Perspective &perspective, int &files);

#if defined(_WIN32)
// Appends the configuration that hg reads on Windows besides the repository's own: what
// HKEY_LOCAL_MACHINE\SOFTWARE\Mercurial (and its 32-bit view) names, a list of files and
// directories of *.rc files; hgrc.d\*.rc and Mercurial.ini beside hg; the same and hgrc in
// %PROGRAMDATA%\Mercurial; .hgrc and Mercurial.ini in each of the user's two homes.
bool appendWindowsConfiguration(Key &key, const Perspective &perspective, const char *hg,
                                int &files);
#endif

// Appends the hg that quorvel starts and the configuration it reads besides the repository's
// own: HGRCPATH's files and directories when it is set, else the system's (beside hg's
// installation and in /etc) and the user's.
bool appendHgAndConfiguration(Key &key, const Perspective &perspective);

} // namespace watch
