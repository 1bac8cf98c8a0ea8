#pragma once

// How a build asks for one stamp: the watcher's command line, its files of arguments, and the
// checks that the stamp can be made as asked.

#include "buffers.h"

#include <cstddef>

namespace watch {

constexpr size_t maxWords = 64;
constexpr size_t maxFiles = 4;
constexpr size_t maxIncludeDirectories = 16;

// How a build asks for one stamp: the watcher's command line, every word of it kept for the
// key.
struct Command
{
    char *words[maxWords] = {};
    size_t wordCount = 0;
    Buffer files[maxFiles];
    size_t fileCount = 0;

    const char *tool = nullptr;
    const char *directory = nullptr;
    const char *compiledSuffixes = "";
    const char *buildDirectory = nullptr;
    const char *includeDirectories[maxIncludeDirectories] = {};
    size_t includeCount = 0;
    bool withoutHg = false;
    bool verbose = false;
    bool check = false;
    // The output, then major, minor, repository and template.
    const char *positional[5] = {};

    // Takes word as the next one; false, after saying why, when there are too many.
    bool add(char *word);

    // Takes the lines of the file at path, one word each; false, after saying why, when it
    // cannot be read or its last line has no line end.
    bool addFile(const char *path);

    // Reads the command line, "@file" standing for the file's lines among the options; false,
    // after saying why, when it is not of the watcher's form.
    bool parse(int argc, char *argv[]);

    // Takes one option; false, after saying why, when it is none of the watcher's.
    bool takeOption(char *word);

    static bool usage();

    const char *output() const;
    const char *templatePath() const;

    // Whether a file named name is compiled: its suffix is one of the build's.
    bool compiles(const char *name) const;
};

// The name of the template's output, into name: its file name less the last suffix; false,
// after saying why, when it has none.
bool outputNameOf(const char *templatePath, Path &name);

// Whether the values can reach quorvel as values and the output is the template's; false,
// after saying why, when the stamp cannot be made as asked. An old output that an #include
// would find before the stamp (beside the template, or in a directory that the build puts on
// the include path first) fails too; beside a compiled one it is only named in besideCompiled,
// for a warning when the tool runs.
bool checkCommand(const Command &command, const char *outputName, Path &besideCompiled);

} // namespace watch
