// quorvel-watch: how every build system calls quorvel, and what it runs every time for one
// stamped output, to learn cheaply whether the stamp may have changed. It owns the rule of the
// call (quorvel's switches and their order, the output's directory, the values that quorvel
// would take for switches, the old outputs that an #include would find before the stamp, the
// choice of stamping without hg, the trace), so that CMake, qmake and Meson say only what
// differs between them. It gathers a key (its command line, the tool's identity, the day, the
// user and the environment and configuration that change hg's answer, and the state of
// everything the last stamp was made from, as quorvel listed it: the template, each directory
// that the search for the revision's source looked in, what hg reads of the working copy or
// the release archive's file; then the output itself) and runs quorvel only when that key
// differs from the one kept after the last stamp that succeeded. The key is kept only after
// quorvel succeeded, and only when nothing it covers changed while quorvel ran, so a failed or
// overtaken stamp is made again by the next build.
// C library calls only, no C++ runtime to load: this runs on every build and must cost about
// as little as a process can.
//
// Usage: quorvel-watch [option...] <output> <major> <minor> <repository> <template>
// where an option "@file" stands for the file's lines, one argument each. docs/quorvel.1
// (WATCHER) is the reference.

#include "command.h"
#include "filesystem.h"
#include "gather.h"
#include "hgconfig.h"
#include "runtool.h"
#include "switches.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

using namespace watch;

namespace {

// The watcher's run on its command line as bytes.
int run(int argc, char *argv[])
{
#if defined(_WIN32)
    binaryStandardStreams();
#endif
    Command command;
    if (!command.parse(argc, argv))
        return 1;
    Path outputName, besideCompiled;
    if (!outputNameOf(command.templatePath(), outputName) ||
        !checkCommand(command, outputName.text, besideCompiled))
        return 1;
    const auto warnBesideCompiled = [&besideCompiled] {
        if (besideCompiled.text[0])
            std::fprintf(stderr,
                         "quorvel-watch: warning: \"%s\" lies beside its template; the build "
                         "compiles the stamp instead\n",
                         besideCompiled.text);
    };
    if (command.check) {
        warnBesideCompiled();
        return 0;
    }

    Path keyPath, deps, outputDirectory, outputArgument, depsArgument;
    if (!keyPath.join(command.directory, "/key") || !deps.join(command.directory, "/deps") ||
        !directoryOf(command.output(), outputDirectory) ||
        !outputArgument.join(outputDirectorySwitch, outputDirectory.text) ||
        !depsArgument.join(dependencyFileSwitch, deps.text))
        return 1;
    // quorvel's own command line: its switches in one order, then the four values.
    char *arguments[10] = {};
    size_t count = 0;
    arguments[count++] = const_cast<char *>(command.tool);
    if (command.verbose)
        arguments[count++] = const_cast<char *>(verboseSwitch);
    if (!command.withoutHg)
        arguments[count++] = const_cast<char *>(requireHgSwitch);
    arguments[count++] = outputArgument.text;
    arguments[count++] = depsArgument.text;
    for (size_t i = 1; i < 5; ++i)
        arguments[count++] = const_cast<char *>(command.positional[i]);

    // The command line but the tool's path: the tool is keyed by what it is.
    Buffer settings;
    for (size_t w = 0; w < command.wordCount; ++w) {
        if (startsWith(command.words[w], "--quorvel="))
            continue;
        settings.append(command.words[w], std::strlen(command.words[w]));
        settings.append("\n", 1);
    }
    const char *output = command.output();
    Buffer old;
    const bool kept = readWhole(keyPath.text, old) && !old.failed;
    Perspectives perspectives;
    perspectives.choose(command.directory, old);
    Key before;
    if (!gatherKey(before, settings, command.tool, output, deps.text, false, perspectives.compared))
        return 1;
    if (before.current && !before.unknownFeature[0] && before.outputFound && kept &&
        old.size == before.text.size && std::memcmp(old.data, before.text.data, old.size) == 0)
        return 0;

    // Anything the stamp covers that changes from here on carries a change time from the new
    // key's on.
    Key gathered, own;
    NewKey next;
    warnBesideCompiled();
    const Owner &owner = perspectives.owner;
    if (!makeParents(output, owner) || !makeParents(deps.text, owner) ||
        !makeParents(keyPath.text, owner) || !next.open(keyPath.text, &gathered.since, owner) ||
        !stamp(arguments, outputName.text))
        return 1;
    owner.take(output, &gathered.since);
    owner.take(deps.text, &gathered.since);
    FileState info;
    if (!stateOf(output, info)) {
        fail("\"%s\" made no \"%s\"", command.tool, output);
        return 1;
    }
    // The key is kept as the old one was gathered, the owner's where root compared it so; but
    // an answer that root's hg gave came from root's configuration, and is kept as root's.
    if (!gatherKey(gathered, settings, command.tool, output, deps.text, true,
                   perspectives.compared))
        return 1;
    Key &after = gathered.askedHg && perspectives.compared.kept ? own : gathered;
    own.since = gathered.since;
    if (&after == &own &&
        !gatherKey(own, settings, command.tool, output, deps.text, true, perspectives.self))
        return 1;
    // Gone again before its identity was taken: the key would keep no output.
    if (!after.outputFound)
        after.unsure = true;
    if (!after.found) {
        std::fprintf(stderr,
                     "quorvel-watch: warning: no Mercurial working copy or release archive at or "
                     "above \"%s\": %s carries revision 0 and an empty id\n",
                     after.start ? after.start : "", outputName.text);
    }
    if (after.unknownFeature[0]) {
        std::fprintf(stderr,
                     "quorvel-watch: warning: \"%s\" names \"%s\", which this quorvel-watch "
                     "does not know: %s is stamped on every build\n",
                     after.unknownIn.text, after.unknownFeature, outputName.text);
        after.unsure = true;
    }
    if (after.configurationCut.text[0]) {
        std::fprintf(stderr,
                     "quorvel-watch: warning: hg's configuration goes past %d files or %d levels "
                     "of %%include at \"%s\": %s is stamped on every build\n",
                     maxConfigFiles, maxIncludeDepth, after.configurationCut.text, outputName.text);
        after.unsure = true;
    }
    after.check(after.dirstateChanged);
    // The day may have turned while the tool ran, after it took its date.
    if (std::strcmp(before.day, after.day) != 0)
        after.unsure = true;
    // Something changed while the tool ran: the next build stamps again.
    if (after.unsure) {
        if (!removeFile(keyPath.text) && errno != ENOENT) {
            fail("cannot remove \"%s\" (%s)", keyPath.text, std::strerror(errno));
            return 1;
        }
        return 0;
    }
    return next.put(keyPath.text, after.text, owner) ? 0 : 1;
}

} // namespace

#if defined(_WIN32)
// Windows's entry point: the command line in UTF-16, which the watcher takes as UTF-8; 1 when
// memory runs out.
int wmain(int argc, wchar_t *wideArguments[])
{
    char **arguments = utf8Arguments(argc, wideArguments);
    return arguments ? run(argc, arguments) : (fail("out of memory"), 1);
}
#else
int main(int argc, char *argv[])
{
    return run(argc, argv);
}
#endif
