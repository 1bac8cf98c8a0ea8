// quorvel-watch's pure parts in this process, without the program: its command line and files
// of arguments, the checks of a call, the output's name, a path's lexical form, the expansion
// of a configuration path, what in .hg and the store counts, the requirements it knows, and the
// section of a Windows program that carries the tool's identity.

#include "watch/command.h"
#include "watch/hgconfig.h"
#include "watch/workingcopy.h"

#include <QByteArrayList>
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <vector>
#if defined(Q_OS_WIN)
#include <io.h>
// Windows' C runtime spells these four with a leading underscore; the macros let errorsOf have one
// body. They stand below the includes so that the headers' own declarations are not rewritten.
// From here on they rename the bare word wherever it appears, so a member call such as
// file.close() would not compile on Windows.
#define dup _dup
#define dup2 _dup2
#define fileno _fileno
#define close _close
#else
#include <pwd.h>
#include <unistd.h>
#endif

using Words = QByteArrayList;

// Qt Test calls the private slots by name: initTestCase once at the start, then each other slot
// once per row that the slot of the same name with "_data" adds. A row's columns reach its test
// through QFETCH, by name and type, so a column renamed or retyped in one place must change in
// both. One object serves all the rows, so dir and what lies in it are shared, and a test that
// adds a file there has to take it away again.
class TestWatchParts : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void commandLine_data();
    void commandLine();
    void compiledSuffixes_data();
    void compiledSuffixes();
    void outputName_data();
    void outputName();
    void callChecks_data();
    void callChecks();
    void normalPath_data();
    void normalPath();
    void expandPath_data();
    void expandPath();
    void entriesThatCount_data();
    void entriesThatCount();
    void requirements_data();
    void requirements();
    void peSection_data();
    void peSection();

private:
    // words with "DIR" made this test's directory.
    QByteArray inDir(QByteArray word) const
    {
        // Each "DIR" in the word is replaced, wherever it stands and in upper case only:
        // "--include-dir=DIR/inc" keeps its "dir" and gets the path after the "=". A row cannot
        // use these three letters for anything else. encodeName gives the bytes that a file name
        // has on a command line. The word is taken by value, so the caller's stays as it was.
        return word.replace("DIR", QFile::encodeName(dir.path()));
    }

    // Made with the test object and deleted with all its contents when that goes, so no row has to
    // clean up what initTestCase writes.
    QTemporaryDir dir;
};

// What call writes on standard error while it runs, and what it gives.
template <typename Call> QByteArray errorsOf(Call call, bool *result)
{
    // A file and not a pipe: however much the call writes, it cannot block for want of a reader.
    // The system deletes the file once it is closed.
    std::FILE *capture = std::tmpfile();
    // The call is not made and *result is left alone here, so callers set it to false beforehand
    // and compare the text first, which then fails with these words.
    if (!capture)
        return "cannot capture";
    // Text still in the buffer from before belongs to the real standard error; without this it
    // would land in the capture.
    std::fflush(stderr);
    // The swap is made on the descriptor, not on the stream, so it catches what is written through
    // stderr and what goes straight to the descriptor alike.
    const int saved = dup(fileno(stderr));
    dup2(fileno(capture), fileno(stderr));
    *result = call();
    // Flushed while the descriptor still leads to the capture; after the next line the buffered
    // rest would go to the real standard error and be absent from the result.
    std::fflush(stderr);
    dup2(saved, fileno(stderr));
    // The copy has done its work once the descriptor is back. Left open, one descriptor would be
    // lost for each row of the table.
    close(saved);
    QByteArray said;
    // The descriptor that was written through shares its position with the capture, which
    // therefore stands at the end of the text.
    std::rewind(capture);
    char bytes[4096];
    // Appended by count, so a zero byte in the output would not cut the text short. A count of 0,
    // at the end or on a read error, ends the loop.
    for (size_t got; (got = std::fread(bytes, 1, sizeof bytes, capture)) > 0;)
        said.append(bytes, qsizetype(got));
    std::fclose(capture);
    // Expected messages are written with "\n" alone, so the line ends are brought to that form on
    // each platform.
    return said.replace("\r\n", "\n");
}

// The command line as a program gets it: the program's name, then words.
struct Arguments
{
    // Owns the bytes that pointers leads to. A copy of an Arguments would have its pointers lead
    // into the first one's storage, so it is made in place and kept for as long as the pointers
    // are used.
    std::vector<QByteArray> storage;
    std::vector<char *> pointers;

    explicit Arguments(const Words &words)
    {
        // A program finds its own name in the first place, so the words start at index 1.
        storage.push_back("quorvel-watch");
        for (const QByteArray &word : words)
            storage.push_back(word);
        // By reference, so that the pointers lead to storage's elements and not to loop copies.
        // data() also detaches each element from the caller's word, with which it shared its bytes
        // until now, so a write through the pointer cannot reach the test's table.
        for (QByteArray &word : storage)
            pointers.push_back(word.data());
        // main's array ends in a null pointer at index argc, and a parser may rely on it.
        pointers.push_back(nullptr);
    }
    // The null at the end is not counted: seven words make nine pointers and a count of 8.
    int count() const { return int(pointers.size()) - 1; }
};

// If a check in this function itself fails, Qt Test runs none of the other slots, as they need the
// directory.
void TestWatchParts::initTestCase()
{
    QVERIFY(dir.isValid());
    // A QVERIFY that fails in here returns from the lambda alone; the failure is still recorded.
    // The file is flushed and closed as it goes out of scope, before a test opens it.
    const auto write = [this](const char *name, const QByteArray &bytes) {
        QFile file(dir.filePath(QString::fromLatin1(name)));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
    };
    // One argument to a line, each line ended. With values, which holds the five positional ones,
    // it makes a whole command line of two files.
    write("options", "--dir=d\n--quorvel=q\n");
    // The same two options as in options, so the absent line end is the one thing it can be
    // refused for.
    write("unended", "--dir=d\n--quorvel=q");
    write("values", "o\n1\n2\nr\nt\n");
    // Its bytes are not compared by a test; what counts is that it is a file and that its name
    // less ".in" is "v.h".
    write("v.h.in", "template");
    QVERIFY(QDir(dir.path()).mkpath("sub"));
    // A directory with a suffix, so that it gets past outputNameOf, which makes "sub" of it, and
    // reaches the check that a template is a file.
    QVERIFY(QDir(dir.path()).mkpath("sub.in"));
    QVERIFY(QDir(dir.path()).mkpath("inc"));
    QVERIFY(QDir(dir.path()).mkpath("out"));
}

void TestWatchParts::commandLine_data()
{
    QTest::addColumn<Words>("words");
    // The whole text expected on standard error. Empty stands for a line that is taken;
    // commandLine has no column of its own for that.
    QTest::addColumn<QByteArray>("errors");
    // The positional values when the line is taken, each with its options.
    QTest::addColumn<Words>("values");
    const Words plain{"--dir=d", "--quorvel=q"};
    const Words five{"o", "1", "2", "r", "t"};
    const QByteArray usage = "quorvel-watch: usage: quorvel-watch [option...] <output> <major> "
                             "<minor> <repository> <template>\nquorvel-watch: see quorvel(1), "
                             "WATCHER\n";
    // With the five values, 64 words.
    Words many = plain;
    // Two options and 57 times --verbose are 59 words, and the five values make 64. The program's
    // name is not counted against the limit: the line that is taken has a count() of 65.
    while (many.size() < 59)
        many << "--verbose";
    // Five files of two lines and five values are 15 arguments at most, well below 64, so the row
    // can only meet the limit on files.
    Words fiveFiles;
    for (int i = 0; i < 5; ++i)
        fiveFiles << "@DIR/options";
    // 2 + 17 + 5 = 24 words, again below 64, so that the limit on include directories is what
    // refuses it.
    Words seventeen = plain;
    for (int i = 0; i < 17; ++i)
        seventeen << "--include-dir=i" + QByteArray::number(i);
    // clang-format off
    QTest::newRow("options, then five values") << plain + five << QByteArray() << five;
    // The first positional value ends the options. --verbose is an option elsewhere in this table,
    // but in the template's place it is taken as it stands.
    QTest::newRow("an option after the values is a value") << plain + Words{"o", "1", "2", "r", "--verbose"} << QByteArray() << Words{"o", "1", "2", "r", "--verbose"};
    // The file exists and has five lines: were it read here, there would be nine values and the
    // usage message.
    QTest::newRow("an @ after the values is a value") << plain + Words{"o", "1", "2", "r", "@DIR/values"} << QByteArray() << Words{"o", "1", "2", "r", "@DIR/values"};
    QTest::newRow("files of arguments stand for their lines") << Words{"@DIR/options", "@DIR/values"} << QByteArray() << five;
    QTest::newRow("--check needs neither --dir= nor --quorvel=") << Words{"--check"} + five << QByteArray() << five;
    QTest::newRow("four values") << plain + five.mid(0, 4) << usage << Words();
    QTest::newRow("a sixth value") << plain + five + Words{"x"} << usage << Words();
    QTest::newRow("no --dir=") << Words{"--quorvel=q"} + five << QByteArray("quorvel-watch: no --dir=\n") << Words();
    QTest::newRow("no --quorvel=") << Words{"--dir=d"} + five << QByteArray("quorvel-watch: no --quorvel=\n") << Words();
    // It starts with "--stamp", which has a message of its own in the next row, so this holds that
    // the option is compared as a whole word.
    QTest::newRow("an unknown option") << plain + Words{"--stamped"} + five << QByteArray("quorvel-watch: unknown option \"--stamped\"\n") << Words();
    // Neither --dir= nor --quorvel= is given and there are too few values, yet this message comes
    // alone: the old form is recognised before the line is checked for what it lacks.
    QTest::newRow("the command line of an older quorvel's Meson snippet") << Words{"--stamp", "DIR/out/v.h", "DIR/private", "q"} << QByteArray("quorvel-watch: \"--stamp\" is how the Meson snippet of a quorvel before 2.0 called the watcher: copy stamp.meson again from this quorvel's share/quorvel/meson\n") << Words();
    QTest::newRow("--key= is no option") << plain + Words{"--key=k"} + five << QByteArray("quorvel-watch: unknown option \"--key=k\"\n") << Words();
    QTest::newRow("64 arguments") << many + five << QByteArray() << five;
    QTest::newRow("65 arguments") << many + Words{"--verbose"} + five << QByteArray("quorvel-watch: more than 64 arguments\n") << Words();
    // The message repeats the word as it is, so the expected text has a line break between the
    // quotes.
    QTest::newRow("a line break in a word") << plain + Words{"o", "1\n", "2", "r", "t"} << QByteArray("quorvel-watch: \"1\n\" holds a line break, which the settings of a stamp cannot carry\n") << Words();
    QTest::newRow("a fifth file of arguments") << fiveFiles + five << QByteArray("quorvel-watch: more than 4 files of arguments\n") << Words();
    QTest::newRow("a file of arguments whose last line has no end") << Words{"@DIR/unended"} + five << QByteArray("quorvel-watch: \"DIR/unended\": the last line has no line end\n") << Words();
    QTest::newRow("a file of arguments that is missing") << Words{"@DIR/missing"} + five << QByteArray("quorvel-watch: cannot read \"DIR/missing\" (No such file or directory); a value that begins with \"@\" is written \"./@DIR/missing\"\n") << Words();
    // Follows the advice in the message of the row above: with "./" in front the word is a plain
    // value, and it is kept with that "./".
    QTest::newRow("an output that begins with @, written as the refusal says") << plain + Words{"./@o/v.h", "1", "2", "r", "t"} << QByteArray() << Words{"./@o/v.h", "1", "2", "r", "t"};
    // An option given without a value has its own message, apart from the one for an option that
    // is not given.
    QTest::newRow("an empty --dir=") << Words{"--dir=", "--quorvel=q"} + five << QByteArray("quorvel-watch: --dir= has no value\n") << Words();
    QTest::newRow("an empty --quorvel=") << Words{"--dir=d", "--quorvel="} + five << QByteArray("quorvel-watch: --quorvel= has no value\n") << Words();
    QTest::newRow("a seventeenth --include-dir=") << seventeen + five << QByteArray("quorvel-watch: more than 16 --include-dir=\n") << Words();
    // clang-format on
#if !defined(Q_OS_WIN)
    // Windows opens no directory as a file at all.
    QTest::newRow("a file of arguments that is a directory")
        << Words{"@DIR/sub"} + five
        << QByteArray("quorvel-watch: cannot read \"DIR/sub\" (Is a directory); a value that "
                      "begins with \"@\" is written \"./@DIR/sub\"\n")
        << Words();
#endif
}

// The command line is taken or refused with its message, and a refusal writes nothing past the
// watcher's arrays (the sanitizers' tree would see it).
void TestWatchParts::commandLine()
{
    QFETCH(Words, words);
    QFETCH(QByteArray, errors);
    QFETCH(Words, values);
    for (QByteArray &word : words)
        word = inDir(word);
    // Declared before command and so destroyed after it: whatever pointers into the words the
    // parser keeps stay valid as long as command does.
    Arguments arguments(words);
    watch::Command command;
    bool parsed = false;
    const QByteArray said = errorsOf(
        [&] { return command.parse(arguments.count(), arguments.pointers.data()); }, &parsed);
    // Text before result: when a row fails, the report then shows the message that was written,
    // which says more than a false for a true. The expected text has its own "DIR" to replace.
    QCOMPARE(said, inDir(errors));
    QCOMPARE(parsed, errors.isEmpty());
    // The positional values are compared for a line that was taken; after a refusal nothing is
    // said about what they hold.
    if (!parsed)
        return;
    // Copied into a list first, so that a failure can report the first value that differs.
    Words taken;
    for (const char *value : command.positional)
        taken << inDir(value);
    for (QByteArray &value : values)
        value = inDir(value);
    QCOMPARE(taken, values);
}

// The list is separated by commas and its suffixes have no dot. A name counts as compiled when
// what follows its last dot equals one entry entirely.
void TestWatchParts::compiledSuffixes_data()
{
    QTest::addColumn<QByteArray>("suffixes");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("compiled");
    // clang-format off
    QTest::newRow("the one listed") << QByteArray("c") << QByteArray("x.c") << true;
    QTest::newRow("one of several") << QByteArray("c,cpp,cc") << QByteArray("x.cpp") << true;
    QTest::newRow("the last of several") << QByteArray("c,cpp,cc") << QByteArray("x.cc") << true;
    // This row and the next guard both ends of the comparison: "cfg" must not match by beginning
    // with "c", nor "cp" by being the beginning of "cpp".
    QTest::newRow("a longer suffix that starts with one listed") << QByteArray("c") << QByteArray("x.cfg") << false;
    QTest::newRow("a shorter suffix that starts one listed") << QByteArray("cpp") << QByteArray("x.cp") << false;
    // The last dot decides: the suffix is "h", although ".c" stands in the name.
    QTest::newRow("only the last suffix counts") << QByteArray("c") << QByteArray("x.c.h") << false;
    QTest::newRow("no suffix") << QByteArray("c") << QByteArray("x") << false;
    QTest::newRow("an empty suffix") << QByteArray("c") << QByteArray("x.") << false;
    QTest::newRow("none listed") << QByteArray("") << QByteArray("x.c") << false;
    QTest::newRow("case counts") << QByteArray("c") << QByteArray("x.C") << false;
    // clang-format on
}

void TestWatchParts::compiledSuffixes()
{
    QFETCH(QByteArray, suffixes);
    QFETCH(QByteArray, name);
    QFETCH(bool, compiled);
    watch::Command command;
    // The field is set directly, without a command line to parse. suffixes lives to the end of the
    // slot, so its bytes are there while compiles() reads them.
    command.compiledSuffixes = suffixes.constData();
    QCOMPARE(command.compiles(name.constData()), compiled);
}

void TestWatchParts::outputName_data()
{
    QTest::addColumn<QByteArray>("templatePath");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("errors");
    // clang-format off
    QTest::newRow("less the last suffix") << QByteArray("src/v.h.in") << QByteArray("v.h") << QByteArray();
    QTest::newRow("a bare name") << QByteArray("v.in") << QByteArray("v") << QByteArray();
    // The dot is looked for after the last separator. Taken from the whole path, it would cut
    // "a.b/v" down to "a".
    QTest::newRow("a dot in a directory's name only") << QByteArray("a.b/v") << QByteArray() << QByteArray("quorvel-watch: the template \"a.b/v\" needs a suffix for the output to drop\n");
    QTest::newRow("a name that is all suffix") << QByteArray("src/.in") << QByteArray() << QByteArray("quorvel-watch: the template \"src/.in\" needs a suffix for the output to drop\n");
    // "..in" less ".in" is ".", and in the next row "...in" less ".in" is "..". Both name
    // directories, so they are refused with another message than a template that has no suffix.
    QTest::newRow("a name that leaves \".\"") << QByteArray("src/..in") << QByteArray() << QByteArray("quorvel-watch: the template \"src/..in\" gives no output name\n");
    QTest::newRow("a name that leaves \"..\"") << QByteArray("src/...in") << QByteArray() << QByteArray("quorvel-watch: the template \"src/...in\" gives no output name\n");
    // What is dropped runs from the last dot to the end, here the dot alone, and "v" is left.
    QTest::newRow("a name that ends in its dot") << QByteArray("v.") << QByteArray("v") << QByteArray();
    // clang-format on
}

void TestWatchParts::outputName()
{
    QFETCH(QByteArray, templatePath);
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, errors);
    watch::Path output;
    bool named = false;
    QCOMPARE(
        errorsOf([&] { return watch::outputNameOf(templatePath.constData(), output); }, &named),
        errors);
    QCOMPARE(named, errors.isEmpty());
    if (named)
        QCOMPARE(QByteArray(output.text), name);
}

void TestWatchParts::callChecks_data()
{
    QTest::addColumn<Words>("words");
    // A file to make before the call, by its path below the test's directory; empty for none.
    QTest::addColumn<QByteArray>("oldOutput");
    QTest::addColumn<QByteArray>("errors");
    // The path that checkCommand is to hand back in its last argument, with "DIR" still in it;
    // empty where it should find nothing to warn of.
    QTest::addColumn<QByteArray>("besideCompiled");
    const Words plain{"--dir=d", "--quorvel=q"};
    // The output is fixed to a name that fits v.h.in, so a row changes just the value it is about.
    // Rows that need another output write out their words.
    const auto call = [](const QByteArray &major, const QByteArray &minor,
                         const QByteArray &repository, const QByteArray &templatePath) {
        return Words{"DIR/out/v.h", major, minor, repository, templatePath};
    };
    const Words usual = call("1", "2", "DIR", "DIR/v.h.in");
    // clang-format off
    QTest::newRow("as asked") << plain + usual << QByteArray() << QByteArray() << QByteArray();
    QTest::newRow("a major version of -v") << plain + call("-v", "2", "DIR", "DIR/v.h.in") << QByteArray() << QByteArray("quorvel-watch: the major version cannot be \"-v\", which quorvel takes for its switch\n") << QByteArray();
    QTest::newRow("a minor version of --require-hg") << plain + call("1", "--require-hg", "DIR", "DIR/v.h.in") << QByteArray() << QByteArray("quorvel-watch: the minor version cannot be \"--require-hg\", which quorvel takes for its switch\n") << QByteArray();
    // A switch that takes a value is recognised by its beginning up to the "=", whatever follows.
    // A plain switch such as -v must match whole, so "-vx" passes two rows further down.
    QTest::newRow("a repository of --output-dir=") << plain + call("1", "2", "--output-dir=DIR", "DIR/v.h.in") << QByteArray() << QByteArray("quorvel-watch: the repository cannot be \"--output-dir=DIR\", which quorvel takes for its switch\n") << QByteArray();
    QTest::newRow("a template of --deps=") << plain + call("1", "2", "DIR", "--deps=DIR/v.h.in") << QByteArray() << QByteArray("quorvel-watch: the template cannot be \"--deps=DIR/v.h.in\", which quorvel takes for its switch\n") << QByteArray();
    QTest::newRow("a major version that only starts with -v") << plain + call("-vx", "2", "DIR", "DIR/v.h.in") << QByteArray() << QByteArray() << QByteArray();
    // The output is still v.h while this template would give w.h, and the one message is about the
    // template: that it exists is checked before the output's name is.
    QTest::newRow("a template that is missing") << plain + call("1", "2", "DIR", "DIR/w.h.in") << QByteArray() << QByteArray("quorvel-watch: the template \"DIR/w.h.in\" does not exist\n") << QByteArray();
    // The output is named "sub", as the template asks, so that the name cannot be the reason for
    // the refusal.
    QTest::newRow("a template that is a directory") << plain + Words{"DIR/out/sub", "1", "2", "DIR", "DIR/sub.in"} << QByteArray() << QByteArray("quorvel-watch: the template \"DIR/sub.in\" is not a file\n") << QByteArray();
    QTest::newRow("a repository that is missing") << plain + call("1", "2", "DIR/nothing", "DIR/v.h.in") << QByteArray() << QByteArray("quorvel-watch: the repository \"DIR/nothing\" does not exist\n") << QByteArray();
    QTest::newRow("an output of another name") << plain + Words{"DIR/out/w.h", "1", "2", "DIR", "DIR/v.h.in"} << QByteArray() << QByteArray("quorvel-watch: the output \"DIR/out/w.h\" is not named \"v.h\", after its template less its last suffix\n") << QByteArray();
    QTest::newRow("an old output beside the template") << plain + usual << QByteArray("v.h") << QByteArray("quorvel-watch: \"DIR/v.h\" stands where an #include finds it before the stamp: remove it\n") << QByteArray();
    QTest::newRow("an old output in an include directory") << plain + Words{"--include-dir=DIR/inc"} + usual << QByteArray("inc/v.h") << QByteArray("quorvel-watch: \"DIR/inc/v.h\" stands where an #include finds it before the stamp: remove it\n") << QByteArray();
    // The file found beside the template is the output itself here, so it does not stand in the
    // stamp's way and the call passes.
    QTest::newRow("the output beside its template") << plain + Words{"DIR/v.h", "1", "2", "DIR", "DIR/v.h.in"} << QByteArray("v.h") << QByteArray() << QByteArray();
    // With h among the compiled suffixes v.h counts as compiled. The same old file that was
    // refused above now lets the call pass, and its path comes back for a warning.
    QTest::newRow("an old compiled output beside the template") << plain + Words{"--compiled=h"} + usual << QByteArray("v.h") << QByteArray() << QByteArray("DIR/v.h");
    // Of a compiled output, an old copy in an include directory is neither refused nor reported;
    // the one beside the template alone is.
    QTest::newRow("an old compiled output in an include directory") << plain + Words{"--compiled=h", "--include-dir=DIR/inc"} + usual << QByteArray("inc/v.h") << QByteArray() << QByteArray();
    // clang-format on
}

// What a call that the command line takes is refused for, and the old output beside a compiled
// template that the watcher warns of instead.
void TestWatchParts::callChecks()
{
    QFETCH(Words, words);
    QFETCH(QByteArray, oldOutput);
    QFETCH(QByteArray, errors);
    QFETCH(QByteArray, besideCompiled);
    // The file is closed at the end of this block, before the check runs and before the guard
    // removes it; Windows may refuse to remove a file that is open.
    if (!oldOutput.isEmpty()) {
        QFile old(dir.filePath(QString::fromLatin1(oldOutput)));
        QVERIFY(old.open(QIODevice::WriteOnly));
    }
    // A QVERIFY or QCOMPARE that fails returns at once, so the removal hangs on the scope. A v.h
    // left behind would have later rows refused for an old output that they did not ask for.
    const auto removeOld = qScopeGuard([&] {
        if (!oldOutput.isEmpty())
            QFile::remove(dir.filePath(QString::fromLatin1(oldOutput)));
    });
    for (QByteArray &word : words)
        word = inDir(word);
    Arguments arguments(words);
    watch::Command command;
    // The rows are about what comes after parsing, so each line has to parse. Its errors are not
    // captured and show in the test's own output.
    QVERIFY(command.parse(arguments.count(), arguments.pointers.data()));
    watch::Path name, beside;
    bool checked = false;
    const QByteArray said = errorsOf(
        [&] {
            // In this order, as checkCommand compares the output with the name that outputNameOf
            // makes. When there is no name the second call is not made.
            return watch::outputNameOf(command.templatePath(), name) &&
                   watch::checkCommand(command, name.text, beside);
        },
        &checked);
    QCOMPARE(said, inDir(errors));
    QCOMPARE(checked, errors.isEmpty());
    // Compared for refused calls too, where the path must have stayed empty.
    QCOMPARE(QByteArray(beside.text), inDir(besideCompiled));
}

// The path is worked out from its text: no row's path has to exist, and a name followed by ".."
// cancels out without a look at whether it is a link.
void TestWatchParts::normalPath_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("normal");
    // Each as Python's os.path.normpath gives it, which hg uses.
    // clang-format off
    QTest::newRow("a name and its parent") << QByteArray("a/b/../c") << QByteArray("a/c");
    QTest::newRow("a dot") << QByteArray("a/./b") << QByteArray("a/b");
    QTest::newRow("doubled and trailing separators") << QByteArray("a//b/") << QByteArray("a/b");
    QTest::newRow("a parent at the start stays") << QByteArray("../a") << QByteArray("../a");
    // The first ".." takes away "a"; the second finds no name left to take and stays, as it leads
    // above the start.
    QTest::newRow("more parents than names") << QByteArray("a/../..") << QByteArray("..");
    // A ".." takes away a name but not another "..": the two at the start stay, while "a" and the
    // parent after it go.
    QTest::newRow("parents kept before a name") << QByteArray("../../a/../b") << QByteArray("../../b");
    QTest::newRow("nothing above the root") << QByteArray("/../a") << QByteArray("/a");
    // Two parents take away "b" and "a". The third is dropped, since the root is its own parent,
    // where a relative path would have kept it.
    QTest::newRow("back to the root") << QByteArray("/a/b/../../..") << QByteArray("/");
    QTest::newRow("dots at the end") << QByteArray("/a/./b/.") << QByteArray("/a/b");
    // When all the names cancel out the result is ".", so that it is still a path and not an empty
    // string.
    QTest::newRow("a name and back") << QByteArray("a/..") << QByteArray(".");
    QTest::newRow("a dot alone") << QByteArray("./") << QByteArray(".");
    QTest::newRow("the root") << QByteArray("/") << QByteArray("/");
    QTest::newRow("empty") << QByteArray("") << QByteArray(".");
    // clang-format on
}

void TestWatchParts::normalPath()
{
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, normal);
    watch::Path made;
    QVERIFY(watch::normalPath(path.constData(), made));
    QCOMPARE(QByteArray(made.text), normal);
}

// The values come from expandPath, which sets the home to /home/u, QRV_A to "va" and QRV_TILDE to
// "~", and leaves QRV_UNSET and QRV_A_B unset. What cannot be expanded has to stay in the path
// byte for byte.
void TestWatchParts::expandPath_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("expanded");
    // clang-format off
    QTest::newRow("~ at the start") << QByteArray("~/x") << QByteArray("/home/u/x");
    QTest::newRow("~ alone") << QByteArray("~") << QByteArray("/home/u");
    // Holds where the password database has no user v: the row at the end of this table shows that
    // the name of a known user is replaced by that user's home.
    QTest::newRow("~ of another user stays") << QByteArray("~v/x") << QByteArray("~v/x");
    QTest::newRow("~ past the start stays") << QByteArray("a/~/x") << QByteArray("a/~/x");
    QTest::newRow("$NAME") << QByteArray("$QRV_A/x") << QByteArray("va/x");
    QTest::newRow("${NAME}") << QByteArray("${QRV_A}x") << QByteArray("vax");
    // The "." cannot be part of a name, so the variable is QRV_A and the result "a" + "va" +
    // ".rc".
    QTest::newRow("$NAME within a word") << QByteArray("a$QRV_A.rc") << QByteArray("ava.rc");
    // The name runs on to QRV_A_B, which is unset, so the whole word stays. Stopping at the
    // variable that is set would give "va_B".
    QTest::newRow("$NAME takes every name byte") << QByteArray("$QRV_A_B") << QByteArray("$QRV_A_B");
    QTest::newRow("an unset variable stays") << QByteArray("$QRV_UNSET/x") << QByteArray("$QRV_UNSET/x");
    QTest::newRow("an unclosed brace stays") << QByteArray("${QRV_A/x") << QByteArray("${QRV_A/x");
    QTest::newRow("empty braces stay") << QByteArray("${}x") << QByteArray("${}x");
    QTest::newRow("a lone $") << QByteArray("a$") << QByteArray("a$");
    QTest::newRow("two in a row") << QByteArray("$QRV_A$QRV_A") << QByteArray("vava");
    QTest::newRow("nothing to expand") << QByteArray("") << QByteArray("");
    // The variable gives "~/x", and the "~" that it brought is then expanded in its turn; with the
    // home looked at first, "~/x" would be left.
    QTest::newRow("a variable first, then ~") << QByteArray("$QRV_TILDE/x") << QByteArray("/home/u/x");
    // clang-format on
#if defined(Q_OS_WIN)
    // Windows keeps no variable set empty.
    QTest::newRow("%NAME%") << QByteArray("%QRV_A%/x") << QByteArray("va/x");
    QTest::newRow("an unset %NAME% stays")
        << QByteArray("%QRV_UNSET%/x") << QByteArray("%QRV_UNSET%/x");
#else
    // Set but empty is not the same as unset: the name is replaced by nothing, where $QRV_UNSET
    // stays in the path.
    QTest::newRow("an empty variable") << QByteArray("a$QRV_EMPTY/x") << QByteArray("a/x");
    // The password database's home of the user who runs this.
    if (const passwd *entry = ::getpwuid(::getuid()))
        QTest::newRow("~ of a user, by name")
            << "~" + QByteArray(entry->pw_name) + "/x" << QByteArray(entry->pw_dir) + "/x";
#endif
}

// A configuration path as hg expands it: "~" the home, then the variables.
void TestWatchParts::expandPath()
{
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, expanded);
    // Set anew for each row and before the call, as the expansion reads the environment of this
    // process. The two that must be unset are removed in case the caller's environment has them.
    qputenv("QRV_A", "va");
    qputenv("QRV_EMPTY", "");
    qputenv("QRV_TILDE", "~");
    qunsetenv("QRV_UNSET");
    qunsetenv("QRV_A_B");
    // The home is given here and not taken from the environment, so "~" gives the same result
    // whoever runs the test.
    watch::Perspective perspective;
    perspective.home = "/home/u";
    watch::Buffer made;
    watch::expandPath(path.constData(), perspective, made);
    // expandPath's outcome is read from the buffer, so this comes before its bytes are looked at.
    QVERIFY(!made.failed);
    QCOMPARE(QByteArray(made.data, qsizetype(made.size)), expanded);
}

// inStore picks which of the two functions is asked. The same name can be asked of both, as
// requires and bookmarks are here.
void TestWatchParts::entriesThatCount_data()
{
    QTest::addColumn<bool>("inStore");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("counts");
    // clang-format off
    QTest::newRow(".hg: hgrc") << false << QByteArray("hgrc") << true;
    QTest::newRow(".hg: localtags") << false << QByteArray("localtags") << true;
    QTest::newRow(".hg: sharedpath") << false << QByteArray("sharedpath") << true;
    // Names are compared whole: "branch" does not count but "branch2" does. It also shows which
    // way an unfamiliar name goes: it counts.
    QTest::newRow(".hg: a branch file of another name") << false << QByteArray("branch2") << true;
    QTest::newRow(".hg: the requirements") << false << QByteArray("requires") << false;
    QTest::newRow(".hg: the dirstate") << false << QByteArray("dirstate") << false;
    // The part after the dot differs from one repository to the next, so such a name has to be
    // recognised by its beginning.
    QTest::newRow(".hg: a dirstate-v2 data file") << false << QByteArray("dirstate.1a2b3c4d") << false;
    QTest::newRow(".hg: the locks") << false << QByteArray("wlock") << false;
    QTest::newRow(".hg: a journal") << false << QByteArray("journal.dirstate") << false;
    QTest::newRow(".hg: an undo file") << false << QByteArray("undo.desc") << false;
    QTest::newRow(".hg: a temporary file") << false << QByteArray(".hgrc-x1y2") << false;
    QTest::newRow(".hg: the caches") << false << QByteArray("cache") << false;
    QTest::newRow(".hg: the blackbox") << false << QByteArray("blackbox.log") << false;
    QTest::newRow(".hg: a merge in progress") << false << QByteArray("merge") << false;
    QTest::newRow(".hg: the next commit's branch") << false << QByteArray("branch") << false;
    QTest::newRow(".hg: bookmarks") << false << QByteArray("bookmarks") << false;
    QTest::newRow(".hg: the saved message") << false << QByteArray("last-message.txt") << false;
    QTest::newRow(".hg: strip backups") << false << QByteArray("strip-backup") << false;
    QTest::newRow(".hg: the store, watched on its own") << false << QByteArray("store") << false;
    QTest::newRow(".hg: the largefiles' state") << false << QByteArray("largefiles") << false;
    QTest::newRow(".hg: shelved changes") << false << QByteArray("shelved") << false;
    QTest::newRow(".hg: the journal of bookmark moves") << false << QByteArray("namejournal") << false;
    QTest::newRow(".hg: the topic") << false << QByteArray("topic") << false;
    QTest::newRow(".hg: TortoiseHg's status cache") << false << QByteArray("thgstatus") << false;
    QTest::newRow(".hg: the tracked hint") << false << QByteArray("dirstate-tracked-hint") << false;
    QTest::newRow("store: the changelog") << true << QByteArray("00changelog.i") << true;
    QTest::newRow("store: the phases") << true << QByteArray("phaseroots") << true;
    QTest::newRow("store: the obsolescence markers") << true << QByteArray("obsstore") << true;
    QTest::newRow("store: the file revlogs") << true << QByteArray("data") << false;
    QTest::newRow("store: the directory revlogs") << true << QByteArray("meta") << false;
    QTest::newRow("store: the requirements") << true << QByteArray("requires") << false;
    QTest::newRow("store: the lock") << true << QByteArray("lock") << false;
    QTest::newRow("store: bookmarks") << true << QByteArray("bookmarks") << false;
    QTest::newRow("store: an undo file") << true << QByteArray("undo.backupfiles") << false;
    // A journal in the store can have no suffix, unlike journal.dirstate above, so the bare word
    // has to be recognised too.
    QTest::newRow("store: a journal") << true << QByteArray("journal") << false;
    // clang-format on
}

// What in .hg and the store the key covers: everything that can change hg's answer.
void TestWatchParts::entriesThatCount()
{
    QFETCH(bool, inStore);
    QFETCH(QByteArray, name);
    QFETCH(bool, counts);
    // The functions ask the opposite, whether an entry can be left out, hence the negation against
    // counts.
    QCOMPARE(!(inStore ? watch::answerCannotChangeWithStoreEntry(name.constData())
                       : watch::answerCannotChangeWithHgEntry(name.constData())),
             counts);
}

void TestWatchParts::requirements_data()
{
    QTest::addColumn<QByteArray>("feature");
    QTest::addColumn<bool>("known");
    for (const char *feature : {"revlogv1",
                                "store",
                                "fncache",
                                "dotencode",
                                "generaldelta",
                                "sparserevlog",
                                "share-safe",
                                "exp-sharesafe",
                                "shared",
                                "relshared",
                                "persistent-nodemap",
                                "revlog-compression-zstd",
                                "dirstate-v2",
                                "exp-rc-dirstate-v2",
                                "dirstate-tracked-key-v1",
                                "treemanifest",
                                "lfs",
                                "largefiles",
                                "narrowhg-experimental",
                                "bookmarksinstore",
                                "internal-phase",
                                "exp-archived-phase",
                                "exp-sparse"})
        QTest::newRow(feature) << QByteArray(feature) << true;
    // Near misses of known names: "narrowhg" begins one, "revlogv1 " has a space too many, "Store"
    // differs in case. The quotes in the row's name keep the space and the empty name visible in a
    // report.
    for (const char *feature : {"revlogv2", "changelogv2", "narrowhg", "revlogv1 ", "Store", ""})
        QTest::newRow(qPrintable("unknown: \"" + QByteArray(feature) + "\""))
            << QByteArray(feature) << false;
}

void TestWatchParts::requirements()
{
    QFETCH(QByteArray, feature);
    QFETCH(bool, known);
    QCOMPARE(watch::isKnownRequirement(feature.constData()), known);
}

// A Windows program's first bytes: the DOS header pointing at the PE header at 0x80, two
// sections after an optional header of 0xf0 bytes, the second called ".quorvel" with its data
// at 0x1234.
static QByteArray windowsProgram()
{
    // 128 + 24 + 240 + 80 = 472 bytes, ending exactly with the second section's header. The 24 are
    // the signature's 4 and the file header's 20, and each section header takes 40. Fields that
    // are not set below stay zero.
    QByteArray bytes(0x80 + 24 + 0xf0 + 2 * 40, '\0');
    // Writes the low byte first, as the format has its numbers: put(0x3c, 0x80, 4) gives the bytes
    // 80 00 00 00.
    const auto put = [&bytes](int at, quint32 value, int size) {
        for (int i = 0; i < size; ++i)
            bytes[at + i] = char(value >> (8 * i));
    };
    bytes[0] = 'M';
    bytes[1] = 'Z';
    put(0x3c, 0x80, 4);
    // The length is given because the signature ends in two zero bytes, at the first of which a
    // plain string would end. As many bytes go in as come out, so nothing behind them moves.
    bytes.replace(0x80, 4, QByteArray("PE\0\0", 4));
    // Counted from the signature: the number of sections is at 6, and the size of the optional
    // header, set next, at 20. A reader needs that size to find the section table.
    put(0x80 + 6, 2, 2);
    put(0x80 + 20, 0xf0, 2);
    const int table = 0x80 + 24 + 0xf0;
    // A section's name has eight bytes; the three after ".text" stay zero and end it.
    bytes.replace(table, 5, ".text");
    // At 20 within a section's header is where its data starts in the file, the number that
    // peSectionOffset gives back.
    put(table + 20, 0x400, 4);
    // These are exactly eight characters, so the name fills its field with no zero byte to end it.
    // A reader that looked for one would run on into the next field.
    bytes.replace(table + 40, 8, ".quorvel");
    put(table + 40 + 20, 0x1234, 4);
    return bytes;
}

void TestWatchParts::peSection_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<qulonglong>("offset");
    const QByteArray program = windowsProgram();
    QByteArray notPe = program;
    // Makes the signature "PX" and leaves the rest as it was. The write detaches notPe, so program
    // keeps its own bytes.
    notPe[0x81] = 'X';
    // clang-format off
    QTest::newRow("the section named") << program << QByteArray(".quorvel") << 0x1234ULL;
    QTest::newRow("the first section") << program << QByteArray(".text") << 0x400ULL;
    QTest::newRow("a name that is only the start of one") << program << QByteArray(".quo") << 0ULL;
    QTest::newRow("no such section") << program << QByteArray(".data") << 0ULL;
    // 471 bytes: the byte cut off is the last of the second header, behind its name and its
    // offset. Both could still be read, but a table that is not whole gives 0.
    QTest::newRow("the section table cut short") << program.left(program.size() - 1) << QByteArray(".quorvel") << 0ULL;
    QTest::newRow("no PE signature") << notPe << QByteArray(".quorvel") << 0ULL;
    QTest::newRow("no MZ") << QByteArray(program).replace(0, 2, "ZM") << QByteArray(".quorvel") << 0ULL;
    // The literal is in two parts because "E" is a hexadecimal digit and would be read into the
    // escape. Filled up to 512 bytes, it is longer than the Windows program above, so its length
    // is not what rules it out.
    QTest::newRow("an ELF program") << QByteArray("\x7f" "ELF").leftJustified(512, '\0') << QByteArray(".quorvel") << 0ULL;
    // One byte less than the 64 of a DOS header, whose last four, from 0x3c, say where the PE
    // header is.
    QTest::newRow("shorter than a DOS header") << program.left(63) << QByteArray(".quorvel") << 0ULL;
    // clang-format on
}

void TestWatchParts::peSection()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, name);
    QFETCH(qulonglong, offset);
    // 0 stands for "not found", which no section's data can be confused with, as the headers are
    // at the start of the file. The size goes along because the bytes are a plain array with zeros
    // in it.
    QCOMPARE(qulonglong(
                 watch::peSectionOffset(reinterpret_cast<const unsigned char *>(bytes.constData()),
                                        size_t(bytes.size()), name.constData())),
             offset);
}

// Makes a main with a QCoreApplication, so the test runs without a display. The moc output is
// included below it because the class with Q_OBJECT is declared in this source and not in a
// header.
QTEST_GUILESS_MAIN(TestWatchParts)
#include "tst_watchparts.moc"
