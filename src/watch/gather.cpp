#include "gather.h"

#include "dependencylist.h"
#include "filesystem.h"
#include "hgconfig.h"
#include "workingcopy.h"

#include <cerrno>
#include <cstring>

namespace watch {

namespace {

// Splits text into lines of a word, one blank and a value, in place, and hands each to take;
// false, after saying why unless quiet, when a line is not of that form or take refuses it.
template <typename Take> bool parseLines(char *text, const char *from, bool quiet, Take take)
{
    // The message names a line by its number, never by what it holds: a list read by root may
    // be a name of a file that only root may read, which its owner put in the list's place.
    size_t number = 1;
    for (char *line = text; *line; ++number) {
        char *end = std::strchr(line, '\n');
        if (!end)
            return !quiet && fail("\"%s\": the last line has no line end", from);
        *end = '\0';
        char *value = std::strchr(line, ' ');
        if (!value)
            return !quiet && fail("\"%s\": line %llu has no value", from,
                                  static_cast<unsigned long long>(number));
        *value++ = '\0';
        if (!take(line, value))
            return !quiet && fail("\"%s\": line %llu has an unknown word", from,
                                  static_cast<unsigned long long>(number));
        line = end + 1;
    }
    return true;
}

// What a dependency list gave: its state appended, none to read or understand (quorvel has
// not written one yet, or wrote another form), or a failure that has been reported.
enum class Listed { Current, Missing, Failed };

// Appends the state of what quorvel listed in the dependency file at path, which key.list
// holds once read. A list that is not understood is Missing, unless strict: then it has failed,
// and the reason is reported.
Listed appendDependencies(Key &key, const char *path, bool strict, const Perspective &perspective)
{
    Buffer &list = key.list;
    if (!readWhole(path, list) || list.failed || !list.data)
        return strict
                   ? (fail("cannot read \"%s\" (%s)", path, std::strerror(errno)), Listed::Failed)
                   : Listed::Missing;
    bool reported = false;
    const bool understood =
        parseLines(list.data, path, !strict, [&](const char *name, const char *value) {
            if (!std::strcmp(name, templateWord)) {
                appendIdentity(key, templateWord, value);
            } else if (!std::strcmp(name, repositoryWord)) {
                // Where the path leads now (a link on the way may have been changed), but not
                // its times: a build in the source directory changes them with each file.
                key.text.format("%s ", repositoryWord);
                key.text.append(value, std::strlen(value));
                // Not watched: where no birth time is kept (the portable path, Wine) a
                // directory's birth is its change time, which the stamp's own output moves.
                appendEntry(key, value, false, false);
                key.text.format("\n");
            } else if (!std::strcmp(name, lookWord)) {
                if (!key.start)
                    key.start = value;
                reported = reported || !appendLook(key, value);
            } else if (!std::strcmp(name, workingCopyWord)) {
                key.found = true;
                // Its .hg gone since the tool found it (it cannot be listed): the stamp may be of
                // what is no longer there.
                reported = reported || !appendWorkingCopy(key, value, perspective);
            } else if (!std::strcmp(name, askedHgWord)) {
                key.askedHg = true;
            } else if (!std::strcmp(name, archiveWord)) {
                // Its identity is in its directory's look already; gone since the tool read it,
                // the stamp may be of what is no longer there.
                key.found = true;
                FileState info;
                if (!stateOf(value, info))
                    key.unsure = true;
            } else {
                return false;
            }
            return true;
        });
    if (reported)
        return Listed::Failed;
    if (!understood)
        return strict ? Listed::Failed : Listed::Missing;
    return Listed::Current;
}

} // namespace

bool gatherKey(Key &key, const Buffer &settings, const char *tool, const char *output,
               const char *deps, bool strict, const Perspective &perspective)
{
    key.text.append(settings.data, settings.size);
    appendEnvironment(key, perspective);
    appendTool(key, tool);
    appendDay(key);
    if (!appendHgAndConfiguration(key, perspective))
        return false;
    const Listed listed = appendDependencies(key, deps, strict, perspective);
    if (listed == Listed::Failed)
        return false;
    key.current = listed == Listed::Current;
    FileState info;
    key.outputFound = stateOf(output, info);
    appendIdentityOf(key, "output", output, key.outputFound ? &info : nullptr, false);
    if (key.text.failed)
        return fail("out of memory");
    return true;
}

} // namespace watch
