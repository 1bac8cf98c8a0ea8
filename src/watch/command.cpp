/*
 * Turns the watcher's arguments into a Command and decides whether its stamp can be made. parse
 * first flattens argv and the files of arguments into words, then sorts those into options and the
 * five positional values. checkCommand reads that result, so it needs a parse that succeeded, and
 * takes the output name that outputNameOf derives from the template. The fields point into argv
 * and into the command's own file buffers instead of holding copies, so both must outlive their
 * use. Each refusal is reported where it is found and travels up as false.
 */
#include "command.h"

#include "filesystem.h"
#include "switches.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace watch {

namespace {

// Whether two paths name one existing directory.
bool sameDirectory(const char *first, const char *second)
{
    // Device and inode are compared rather than text, so two spellings of one directory match. A
    // path that cannot be looked at matches nothing, not even itself.
    FileState a, b;
    return stateOf(first, a) && stateOf(second, b) && a.device == b.device && a.inode == b.inode;
}

} // namespace

bool Command::add(char *word)
{
    if (wordCount == maxWords)
        return fail("more than %llu arguments", static_cast<unsigned long long>(maxWords));
    if (std::strchr(word, '\n'))
        return fail("\"%s\" holds a line break, which the settings of a stamp cannot carry", word);
    words[wordCount++] = word;
    return true;
}

bool Command::addFile(const char *path)
{
    if (fileCount == maxFiles)
        return fail("more than %llu files of arguments", static_cast<unsigned long long>(maxFiles));
    Buffer &text = files[fileCount++];
    // An output that begins with "@" reads as a file of arguments too: the message says how to
    // write it.
    if (!readWhole(path, text) || text.failed)
        return fail("cannot read \"%s\" (%s); a value that begins with \"@\" is written "
                    "\"./@%s\"",
                    path, std::strerror(errno), path);
    // Cuts the text into words in place: each line end becomes a NUL, and words points into the
    // buffer, which must not grow or be freed afterwards. An empty line gives an empty word, and
    // an empty file gives none.
    for (char *line = text.data; line && *line;) {
        char *end = std::strchr(line, '\n');
        if (!end)
            return fail("\"%s\": the last line has no line end", path);
        *end = '\0';
#if defined(_WIN32)
        // A file of arguments written on Windows may end its lines in CR LF.
        if (end > line && end[-1] == '\r')
            end[-1] = '\0';
#endif
        if (!add(line))
            return false;
        line = end + 1;
    }
    return true;
}

bool Command::parse(int argc, char *argv[])
{
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const size_t before = wordCount;
        if (options && argv[i][0] == '@' ? !addFile(argv[i] + 1) : !add(argv[i]))
            return false;
        // The first word without "--" ends the options, whether it came from argv or from a file;
        // from then on an argument such as "@x" is taken literally. Words read from a file are
        // never expanded again, and a file that gives no words leaves the options open.
        for (size_t w = before; w < wordCount && options; ++w)
            options = startsWith(words[w], "--");
    }
    size_t count = 0;
    for (size_t w = 0; w < wordCount; ++w) {
        char *word = words[w];
        // Once one positional value is found, whatever follows is positional too, so a version or
        // path may begin with "--" without being read as an option. Only the output, which comes
        // first, cannot.
        if (count > 0 || !startsWith(word, "--")) {
            if (count == 5)
                return usage();
            positional[count++] = word;
        } else if (!takeOption(word)) {
            return false;
        }
    }
    if (count != 5)
        return usage();
    if (!directory && !check)
        return fail("no --dir=");
    if (!tool && !check)
        return fail("no --quorvel=");
    return true;
}

bool Command::takeOption(char *word)
{
    const auto value = [word](const char *name) -> const char * {
        return startsWith(word, name) ? word + std::strlen(name) : nullptr;
    };
    // Each value is that of the option that names it, or null.
    const char *const quorvel = value("--quorvel="), *const dir = value("--dir="),
                      *const compiled = value("--compiled="), *const build = value("--build-dir="),
                      *const include = value("--include-dir=");
    // No option name here is a prefix of another, so at most one of the five pointers is set. Only
    // these two options refuse an empty value; "--compiled=" with nothing after it just leaves no
    // suffix as compiled.
    if ((quorvel && !*quorvel) || (dir && !*dir))
        return fail("%s has no value", quorvel ? "--quorvel=" : "--dir=");
    if (quorvel)
        tool = quorvel;
    else if (dir)
        directory = dir;
    else if (compiled)
        compiledSuffixes = compiled;
    else if (build)
        buildDirectory = build;
    else if (include) {
        if (includeCount == maxIncludeDirectories)
            return fail("more than %llu --include-dir=",
                        static_cast<unsigned long long>(maxIncludeDirectories));
        includeDirectories[includeCount++] = include;
    } else if (!std::strcmp(word, "--without-hg"))
        withoutHg = true;
    else if (!std::strcmp(word, "--verbose"))
        verbose = true;
    else if (!std::strcmp(word, "--check"))
        check = true;
    else if (!std::strcmp(word, "--stamp"))
        return fail("\"--stamp\" is how the Meson snippet of a quorvel before 2.0 called the "
                    "watcher: copy stamp.meson again from this quorvel's share/quorvel/meson");
    else
        return fail("unknown option \"%s\"", word);
    return true;
}

bool Command::usage()
{
    std::fputs("quorvel-watch: usage: quorvel-watch [option...] <output> <major> <minor> "
               "<repository> <template>\n"
               "quorvel-watch: see quorvel(1), WATCHER\n",
               stderr);
    return false;
}

const char *Command::output() const
{
    return positional[0];
}

const char *Command::templatePath() const
{
    return positional[4];
}

bool Command::compiles(const char *name) const
{
    const char *dot = std::strrchr(name, '.');
    if (!dot || !dot[1])
        return false;
    const size_t length = std::strlen(dot + 1);
    for (const char *at = compiledSuffixes; *at;) {
        const char *end = std::strchr(at, ',');
        const size_t size = end ? size_t(end - at) : std::strlen(at);
        // The lengths are compared first, so that "c" does not match "cpp". With "c,cpp" and
        // "version.cpp", the first entry has size 1 against 3, at moves on by 2 past the comma,
        // and the second entry matches. Case counts.
        if (size == length && !std::strncmp(at, dot + 1, size))
            return true;
        at += size + (end ? 1 : 0);
    }
    return false;
}

bool outputNameOf(const char *templatePath, Path &name)
{
    if (!name.join(fileNameStart(templatePath), ""))
        return false;
    // A negative length means that there is no suffix to drop, and 0 that nothing is left of the
    // name; otherwise the name is cut there, "version.h.in" becoming "version.h".
    const long length = outputNameLength(name.text);
    if (length < 0)
        return fail("the template \"%s\" needs a suffix for the output to drop", templatePath);
    if (length == 0)
        return fail("the template \"%s\" gives no output name", templatePath);
    name.text[length] = '\0';
    return true;
}

bool checkCommand(const Command &command, const char *outputName, Path &besideCompiled)
{
    // Configuring runs elsewhere: only the build runs in the build directory.
    if (command.buildDirectory && !command.check && !sameDirectory(".", command.buildDirectory))
        return fail("this build was configured in \"%s\", not here: configure it again",
                    command.buildDirectory);
    static const char *const labels[] = {"major version", "minor version", "repository",
                                         "template"};
    // The labels run parallel to the positional values after the output, which is why the index is
    // shifted by one.
    for (size_t i = 0; i < 4; ++i) {
        const char *value = command.positional[1 + i];
        if (isQuorvelSwitch(value))
            return fail("the %s cannot be \"%s\", which quorvel takes for its switch", labels[i],
                        value);
    }
    FileState info;
    // A template that the build makes is not there yet when the build is configured.
    if (!stateOf(command.templatePath(), info) && command.check)
        return fail("the template \"%s\" does not exist; one that the build makes must exist "
                    "before the stamp is configured",
                    command.templatePath());
    if (!stateOf(command.templatePath(), info))
        return fail("the template \"%s\" does not exist", command.templatePath());
    if (info.type != FileType::Regular)
        return fail("the template \"%s\" is not a file", command.templatePath());
    // The repository may be given as the template's own path, which has just been found to exist;
    // only a different one needs a look.
    if (std::strcmp(command.positional[3], command.templatePath()) != 0 &&
        !stateOf(command.positional[3], info))
        return fail("the repository \"%s\" does not exist", command.positional[3]);
    if (std::strcmp(fileNameStart(command.output()), outputName) != 0)
        return fail("the output \"%s\" is not named \"%s\", after its template less its last "
                    "suffix",
                    command.output(), outputName);
    Path outputDirectory, templateDirectory;
    if (!directoryOf(command.output(), outputDirectory) ||
        !directoryOf(command.templatePath(), templateDirectory))
        return false;
    const bool compiled = command.compiles(outputName);
    // Index 0 stands for the template's directory, and i above 0 for include directory i - 1. For
    // a template "src/version.h.in" stamped to "build/version.h", an old "src/version.h" is what
    // this looks for.
    for (size_t i = 0; i <= command.includeCount; ++i) {
        const char *directory = i == 0 ? templateDirectory.text : command.includeDirectories[i - 1];
        // A directory named twice is looked in once.
        bool named = false;
        for (size_t j = 0; j < i && !named; ++j)
            named = !std::strcmp(directory, j == 0 ? templateDirectory.text
                                                   : command.includeDirectories[j - 1]);
        if (named)
            continue;
        Path shadow;
        const size_t length = std::strlen(directory);
        // Keeps a directory that already ends in a separator, such as "/", from getting a second
        // one.
        const bool separated = length > 0 && isSeparator(directory[length - 1]);
        if (!shadow.join(directory, separated ? "" : "/", outputName))
            return false;
        // A link counts whatever it leads to: dangling now, it may lead somewhere later.
        if (!stateOf(shadow.text, info, false) || info.type == FileType::Directory ||
            sameDirectory(directory, outputDirectory.text) || (compiled && i > 0))
            continue;
        if (!compiled)
            return fail("\"%s\" stands where an #include finds it before the stamp: remove it",
                        shadow.text);
        // Reached only for the template's own directory, as the later ones are passed over for a
        // compiled output. No #include picks up a compiled file by its place, so the caller gets
        // the path and the check still succeeds.
        besideCompiled = shadow;
    }
    return true;
}

} // namespace watch
