// The command line, the exit status and the traces, through the built binary.

#include "quorvelrun.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

// Drives the built binary as a child process and checks its exit status, its two output streams
// and the files it leaves, mostly byte for byte. Qt Test pairs a slot with the one of the same
// name ending in _data, which fills a table of rows; the test then runs once for each row and
// reads it with QFETCH. The tests share one temporary directory, which init() empties and gives a
// fresh template before each of those runs, so no test depends on what another left there.
// Relative paths in the arguments resolve against the directory the process is started in.
class TestCommandLine : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void usage_data();
    void usage();
    void helpAndVersion_data();
    void helpAndVersion();
    void helpThatCannotBeWritten_data();
    void helpThatCannotBeWritten();
    void positions_data();
    void positions();
    void requireHgAnywhere();
    void traceValues_data();
    void traceValues();
    void fullTrace();
    void environmentLoggingIgnored();
    void bytesNotUtf8();
    void outputDirectoryAndDependencies_data();
    void outputDirectoryAndDependencies();
    void dependencyListThatCannotBeMade_data();
    void dependencyListThatCannotBeMade();

private:
    QTemporaryDir dir;
    QString tmpl;
};

// The space before the line break belongs to the message, as it does in the other messages and
// traces compared here. A whole comparison fails if it is trimmed.
static const QByteArray usageLine =
    "Usage: quorvel <major> <minor> <repository_path> <template_path> \n";

// Qt Test calls this before every test function and again before every data row. Tests that
// compare the whole directory listing rely on it: after it, v.txt.in is the only entry.
void TestCommandLine::init()
{
    QVERIFY(dir.isValid());
    // The directory is emptied, not recreated, so its path stays the same throughout the run.
    for (const QString &name : entries(dir.path()))
        QVERIFY(removeTree(dir.filePath(name)));
    tmpl = dir.filePath(QStringLiteral("v.txt.in"));
    // The template ends without a line break, while the outputs expected from it, such as "1|2\n",
    // end with one: the program adds it.
    QVERIFY(writeBytes(tmpl, "[%MAJOR%]|[%MINOR%]"));
}

// Each row leaves fewer than four values once a -v is taken out, and four is the least that a
// stamp needs.
void TestCommandLine::usage_data()
{
    QTest::addColumn<QStringList>("arguments");
    // clang-format off
    QTest::newRow("no values") << QStringList();
    QTest::newRow("three values") << QStringList{"1", "2", "repo"};
    // Four arguments, but only three values: -v is not counted, so this must end like the row
    // before it.
    QTest::newRow("-v and three values") << QStringList{"1", "-v", "2", "repo"};
    QTest::newRow("-v alone") << QStringList{"-v"};
    // clang-format on
}

void TestCommandLine::usage()
{
    QFETCH(QStringList, arguments);
    const QuorvelRun run = runQuorvel(arguments, dir.path());
    QCOMPARE(run.status, 1);
    QCOMPARE(run.err, usageLine);
    QCOMPARE(run.out, QByteArray());
    // The listing shows that a refused command line left no file behind, not even an empty output.
    QCOMPARE(entries(dir.path()), QStringList{"v.txt.in"});
}

void TestCommandLine::helpThatCannotBeWritten_data()
{
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QString>("redirection");
    QTest::addColumn<QByteArray>("reason");
    // clang-format off
    QTest::newRow("--help to a full disk") << "--help" << ">/dev/full" << QByteArray("No space left on device");
    QTest::newRow("--version to a full disk") << "--version" << ">/dev/full" << QByteArray("No space left on device");
    // The shell closes descriptor 1 before the program starts, so writing to it fails with a bad
    // descriptor, whereas /dev/full opens normally and fails on the write.
    QTest::newRow("--help to a closed standard output") << "--help" << ">&-" << QByteArray("Bad file descriptor");
    QTest::newRow("--version to a closed standard output") << "--version" << ">&-" << QByteArray("Bad file descriptor");
    // clang-format on
}

// What cannot be written fails, and says why on standard error.
void TestCommandLine::helpThatCannotBeWritten()
{
#if defined(Q_OS_WIN)
    QSKIP("Windows: no /dev/full, and no shell to close a standard handle");
#else
    QFETCH(QString, argument);
    QFETCH(QString, redirection);
    QFETCH(QByteArray, reason);
    // The first operand after the command string becomes $0 and the next $1, so the binary and its
    // argument arrive quoted, while the redirection is pasted into the script for the shell to
    // parse. Because of exec, the status is the program's own.
    const QuorvelRun run = runProgram(
        "sh", {"-c", "exec \"$0\" \"$1\" " + redirection, QUORVEL_BINARY, argument}, dir.path());
    QCOMPARE(run.status, 1);
    QCOMPARE(run.err, "Cannot write to standard output (" + reason + ") \n");
#endif
}

void TestCommandLine::helpAndVersion_data()
{
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QByteArray>("start");
    // clang-format off
    QTest::newRow("--help") << "--help" << QByteArray("Usage: quorvel [-v] [--require-hg] [--output-dir=DIR] [--deps=FILE]\n");
    QTest::newRow("-h") << "-h" << QByteArray("Usage: quorvel [-v] [--require-hg] [--output-dir=DIR] [--deps=FILE]\n");
    QTest::newRow("--version") << "--version" << QByteArray("quorvel 2.0.0\n");
    QTest::newRow("-V") << "-V" << QByteArray("quorvel 2.0.0\n");
    // clang-format on
}

// Alone, these four answer on standard output and succeed; nothing is read or written, and
// no hg is started (an hg on PATH that would leave a file behind is never run).
void TestCommandLine::helpAndVersion()
{
    QFETCH(QString, argument);
    QFETCH(QByteArray, start);
    QProcessEnvironment environment = quorvelEnvironment();
    // PATH names the test directory alone, so a lookup of hg can find only what is written there
    // next, never an installed one.
    environment.insert("PATH", dir.path());
    QVERIFY(writeBytes(dir.filePath("hg"), "#!/bin/sh\ntouch \"$0.ran\"\n"));
    QVERIFY(QFile::setPermissions(dir.filePath("hg"), QFile::ReadOwner | QFile::ExeOwner));
#if defined(Q_OS_WIN)
    // The one that Windows would find.
    QVERIFY(writeBytes(dir.filePath("hg.bat"), "@echo ran > \"%~dp0hg.ran\"\r\n"));
    const QStringList made = {"hg", "hg.bat", "v.txt.in"};
#else
    const QStringList made = {"hg", "v.txt.in"};
#endif
    const QuorvelRun run = runQuorvel({argument}, dir.path(), environment);
    QCOMPARE(run.status, 0);
    QCOMPARE(run.err, QByteArray());
    QVERIFY2(run.out.startsWith(start), run.out.constData());
    // The help is checked by its first line and some of its content, so its wording can change
    // freely. The version rows take the other branch, where the whole output must match.
    if (start.startsWith("Usage")) {
        QVERIFY(run.out.contains("[%GUARD%]") && run.out.contains("quorvel(1)"));
        // What the help repeats of the man page, the reference, is there too: each switch and
        // each placeholder.
        const QByteArray manual = fileBytes(QUORVEL_SOURCE_DIR "/docs/quorvel.1");
        // Matches placeholders such as [%GUARD%] and lower-case switches such as --output-dir,
        // stopping before "=DIR". The lookbehind keeps a hyphen inside a word from starting a
        // switch: in "man-page", "-page" is not one.
        const QRegularExpression named(
            QStringLiteral("(\\[%[A-Z]+%\\]|(?<![A-Za-z-])--?[a-z][a-z-]*)"));
        for (const QRegularExpressionMatch &match : named.globalMatch(QString::fromUtf8(run.out))) {
            const QByteArray name = match.captured(1).toUtf8();
            // The man page source writes a hyphen as \-, so --output-dir is searched for as
            // \-\-output\-dir. A switch added to the help but not to the manual fails here, with
            // its name in the message.
            QVERIFY2(manual.contains(QByteArray(name).replace("-", "\\-")), name.constData());
        }
    } else
        QCOMPARE(run.out, start);
    QCOMPARE(entries(dir.path()), made);
}

// The output column shows which arguments were taken as major and minor; traced tells whether a -v
// was taken as the switch. The directory "repo" does not exist, and without --require-hg that is
// no error.
void TestCommandLine::positions_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<bool>("traced");
    // clang-format off
    QTest::newRow("four values") << QStringList{"1", "2", "repo", "v.txt.in"} << QByteArray("1|2\n") << false;
    QTest::newRow("-v first") << QStringList{"-v", "1", "2", "repo", "v.txt.in"} << QByteArray("1|2\n") << true;
    QTest::newRow("-v between") << QStringList{"1", "-v", "2", "repo", "v.txt.in"} << QByteArray("1|2\n") << true;
    QTest::newRow("-v last") << QStringList{"1", "2", "repo", "v.txt.in", "-v"} << QByteArray("1|2\n") << true;
    QTest::newRow("fifth value ignored") << QStringList{"1", "2", "repo", "v.txt.in", "extra"} << QByteArray("1|2\n") << false;
    QTest::newRow("-v first and last: the last is a fifth value") << QStringList{"-v", "1", "2", "repo", "v.txt.in", "-v"} << QByteArray("1|2\n") << true;
    // Only one -v is taken out. The remaining values are "-v", "1", "2" and "v.txt.in", so major
    // is "-v", minor is "1" and the repository path is "2".
    QTest::newRow("second -v is a value") << QStringList{"-v", "-v", "1", "2", "v.txt.in"} << QByteArray("-v|1\n") << true;
    QTest::newRow("-V is a value") << QStringList{"-V", "1", "2", "v.txt.in"} << QByteArray("-V|1\n") << false;
    QTest::newRow("--verbose is a value") << QStringList{"--verbose", "1", "2", "v.txt.in"} << QByteArray("--verbose|1\n") << false;
    // --help is answered only when it stands alone. Here it is the first of four values, so it
    // becomes major.
    QTest::newRow("--help among four values is a value") << QStringList{"--help", "2", "repo", "v.txt.in"} << QByteArray("--help|2\n") << false;
    QTest::newRow("--version among four values is a value") << QStringList{"1", "--version", "repo", "v.txt.in"} << QByteArray("1|--version\n") << false;
    // clang-format on
}

void TestCommandLine::positions()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, output);
    QFETCH(bool, traced);
    const QuorvelRun run = runQuorvel(arguments, dir.path());
    QCOMPARE(run.status, 0);
    QCOMPARE(run.out, QByteArray());
    QCOMPARE(fileBytes(dir.filePath(QStringLiteral("v.txt"))), output);
    // The expected first trace line is built from the text before the bar: the output "-v|1" gives
    // major: "-v". Comparing with traced also catches a trace that appears without the switch.
    QCOMPARE(run.err.startsWith("major: \"" + output.left(output.indexOf('|')) + "\" \n"), traced);
    if (!traced)
        QCOMPARE(run.err, QByteArray());
}

// --require-hg is taken out wherever it stands, like -v: the values behind it move up, and a
// repository path that does not exist is then an error.
void TestCommandLine::requireHgAnywhere()
{
    // With the switch removed, the values are 1, 2, no-such-repo and v.txt.in. Had it stayed in
    // place, it would have been read as minor.
    const QuorvelRun run =
        runQuorvel({"1", "--require-hg", "2", "no-such-repo", "v.txt.in"}, dir.path());
    QCOMPARE(run.status, 1);
    QCOMPARE(run.err,
             QByteArray("Cannot query revision: \"no-such-repo\" (No such file or directory) \n"));
    QVERIFY(!QFile::exists(dir.filePath("v.txt")));
}

void TestCommandLine::traceValues_data()
{
    QTest::addColumn<QString>("major");
    QTest::addColumn<QString>("minor");
    QTest::addColumn<QByteArray>("lines");
    // clang-format off
    QTest::newRow("plain") << "1" << "2" << QByteArray("major: \"1\" \nminor: \"2\" \n");
    // The trace puts quotes around a value but escapes nothing inside it: the inner quote appears
    // bare, and the backslash and t stay two characters.
    QTest::newRow("quote not escaped") << "1\"2" << "\\t" << QByteArray("major: \"1\"2\" \nminor: \"\\t\" \n");
    QTest::newRow("line break kept") << "a\nb" << "c" << QByteArray("major: \"a\nb\" \nminor: \"c\" \n");
    QTest::newRow("empty value") << "" << "" << QByteArray("major: \"\" \nminor: \"\" \n");
    QTest::newRow("non-ASCII in UTF-8") << QString::fromUtf8("é") << "2" << QByteArray("major: \"\xc3\xa9\" \nminor: \"2\" \n");
    // clang-format on
}

void TestCommandLine::traceValues()
{
    QFETCH(QString, major);
    QFETCH(QString, minor);
    QFETCH(QByteArray, lines);
    const QuorvelRun run = runQuorvel({"-v", major, minor, "repo", "v.txt.in"}, dir.path());
    QCOMPARE(run.status, 0);
    // The build value is left open because it is not fixed in this environment; fullTrace() pins
    // it with fixedDateEnvironment(). Matching up to its opening quote still proves that nothing
    // comes between minor and build.
    QVERIFY2(run.err.startsWith(lines + "build: \""), run.err.constData());
}

// Every trace of a run whose output is already up to date, byte for byte.
void TestCommandLine::fullTrace()
{
    // This is exactly what the run would produce, line break included. The "after" trace shows the
    // text without that final break.
    QVERIFY(writeBytes(dir.filePath(QStringLiteral("v.txt")), "1|2\n"));
    const QuorvelRun run = runQuorvel({"-v", "1", "2", "no-such-repo", "v.txt.in"}, dir.path(),
                                      fixedDateEnvironment());
    QCOMPARE(run.status, 0);
    // The missing repository gives local "0" and an empty global. The blank lines and double
    // spaces around "before" and "after" are part of the format.
    QCOMPARE(run.err, QByteArray("major: \"1\" \n"
                                 "minor: \"2\" \n"
                                 "build: \"14064\" \n"
                                 "repository: \"no-such-repo\" \n"
                                 "local: \"0\" \n"
                                 "global: \"\" \n"
                                 "\n\n\n\nbefore :  \n\n\"[%MAJOR%]|[%MINOR%]\" \n"
                                 "\n\n\n\nafter :  \n\n\"1|2\" \n"));
}

// Qt's logging settings must not change, filter or silence a message.
void TestCommandLine::environmentLoggingIgnored()
{
    QProcessEnvironment environment = quorvelEnvironment();
    // If Qt's default handler printed the messages, this pattern would put the type in front of
    // each and the comparisons below would fail.
    environment.insert(QStringLiteral("QT_MESSAGE_PATTERN"),
                       QStringLiteral("[%{type}] %{message}"));
    environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("*=false"));
    environment.insert(QStringLiteral("QT_FORCE_STDERR_LOGGING"), QStringLiteral("0"));
    // Two runs cover both kinds of message: the usage error here and the -v traces below.
    QuorvelRun run = runQuorvel({"1"}, dir.path(), environment);
    QCOMPARE(run.status, 1);
    QCOMPARE(run.err, usageLine);
    run = runQuorvel({"-v", "1", "2", "repo", "v.txt.in"}, dir.path(), environment);
    QVERIFY2(run.err.startsWith("major: \"1\" \nminor: \"2\" \nbuild: \""), run.err.constData());
}

// Values and the template's name reach the output and the traces as the bytes given.
void TestCommandLine::bytesNotUtf8()
{
#if defined(Q_OS_WIN)
    QSKIP("Windows: a command line is UTF-16, so no argument holds bytes that are not UTF-8");
#else
    // A lone byte E9 is not valid UTF-8, so a QString cannot carry this name unchanged. It is kept
    // as bytes and handed to the POSIX calls directly.
    const QByteArray name = QFile::encodeName(dir.path()) + "/caf\xe9.txt.in";
    {
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        QVERIFY(fd >= 0);
        // The count is the template's length: nine bytes for each placeholder and one for the bar.
        QCOMPARE(::write(fd, "[%MAJOR%]|[%GUARD%]", 19), ssize_t(19));
        ::close(fd);
    }
    // The shell's printf makes the raw byte from octal 351, which is hexadecimal E9, since the
    // argument list passed here is made of QStrings.
    const QuorvelRun run = runProgram(
        "/bin/sh",
        {"-c", "exec \"$0\" -v \"$(printf 'A\\351B')\" 2 no-repo \"$(printf 'caf\\351.txt.in')\"",
         QStringLiteral(QUORVEL_BINARY)},
        dir.path(), fixedDateEnvironment());
    const QByteArray outputName = QFile::encodeName(dir.path()) + "/caf\xe9.txt";
    QByteArray output(64, 0);
    const int fd = ::open(outputName.constData(), O_RDONLY);
    // A file that cannot be opened or read gives an empty output instead of a negative length, and
    // the comparison below then reports it.
    output.truncate(fd < 0 ? 0 : qMax<ssize_t>(::read(fd, output.data(), output.size()), 0));
    ::close(fd);
    // Qt's file API cannot name these files to remove them.
    ::unlink(name.constData());
    ::unlink(outputName.constData());
    // The checks start only after both files are unlinked, because a failing QCOMPARE returns at
    // once and would leave them behind.
    QCOMPARE(run.status, 0);
    // The literal is split after \xe9 because B is a hexadecimal digit and would be read as part
    // of the escape. The guard is the output's name in upper case with its dot turned into an
    // underscore; the byte E9 passes through unchanged.
    QCOMPARE(output, QByteArray("A\xe9"
                                "B|CAF\xe9_TXT\n"));
    QVERIFY2(run.err.startsWith("major: \"A\xe9"
                                "B\" \n"),
             run.err.constData());
    QVERIFY2(run.err.contains("after :  \n\n\"A\xe9"
                              "B|CAF\xe9_TXT\" \n"),
             run.err.constData());
#endif
}

// found holds the lines expected after the template and repository lines. <work> and <up to the
// root> are marks that the test replaces with real paths.
void TestCommandLine::outputDirectoryAndDependencies_data()
{
    QTest::addColumn<QString>("hgAt");
    QTest::addColumn<QByteArray>("found");
    // clang-format off
    QTest::newRow("a working copy two levels up, asked of hg") << "work" << QByteArray("look <work>/a/b\nlook <work>/a\nlook <work>\nworking-copy <work>\nasked-hg <work>\n");
    QTest::newRow("a working copy read from its files") << "files" << QByteArray("look <work>/a/b\nlook <work>/a\nlook <work>\nworking-copy <work>\n");
    // With no .hg anywhere, the search goes on above the working directory, so this row needs a
    // temporary directory that is not itself inside a working copy.
    QTest::newRow("nothing up to the root") << "" << QByteArray("look <work>/a/b\nlook <work>/a\nlook <work>\n<up to the root>");
    // clang-format on
}

// --output-dir= puts the output there and nothing beside the template; --deps= lists what the
// stamp was made from: the paths as given, made absolute, each directory looked in, and what
// was found, and whether hg was asked.
void TestCommandLine::outputDirectoryAndDependencies()
{
    QFETCH(QString, hgAt);
    QFETCH(QByteArray, found);
    const QString work = dir.filePath("work");
    QVERIFY(QDir().mkpath(work + "/a/b") && QDir().mkpath(work + "/out"));
    if (!hgAt.isEmpty())
        QVERIFY(QDir().mkpath(work + "/.hg"));
    // Its requirements and a dirstate at the null revision: its files answer, and hg is not
    // asked. Without them, hg is.
    if (hgAt == "files")
        QVERIFY(writeBytes(work + "/.hg/requires", "revlogv1\n") &&
                writeBytes(work + "/.hg/dirstate", QByteArray(40, '\0')));
    QVERIFY(writeBytes(work + "/a/b/t.h.in", "[%LOCAL%]|[%GUARD%]"));
    QProcessEnvironment environment = quorvelEnvironment();
    // This directory is never created, so no hg can be found. The stamp still succeeds with local
    // "0", and the row with a bare .hg must list asked-hg all the same.
    environment.insert("PATH", dir.filePath("no-bin"));
    const QuorvelRun run = runQuorvel(
        {"--output-dir=out", "1", "2", "a/b", "a/b/t.h.in", "--deps=deps"}, work, environment);
    QCOMPARE(run.status, 0);
    QCOMPARE(run.err, QByteArray());
    QCOMPARE(fileBytes(work + "/out/t.h"), QByteArray("0|T_H\n"));
    QCOMPARE(entries(work + "/a/b"), QStringList{"t.h.in"});
    // The template and repository lines keep the path as given, but the look lines use the
    // canonical one. The two differ when the temporary directory is reached through a symbolic
    // link.
    const QByteArray canonical = QFile::encodeName(QFileInfo(work).canonicalFilePath());
    QByteArray expected = "template " + QFile::encodeName(work) + "/a/b/t.h.in\nrepository " +
                          QFile::encodeName(work) + "/a/b\n" + found;
    expected.replace("<work>", canonical);
    // The root keeps its separator: "/", on Windows "Z:/".
    const QByteArray root = canonical.left(canonical.indexOf('/') + 1);
    QByteArray upToRoot;
    // Walks from the parent of work towards the root. For /tmp/x/work it adds /tmp/x and /tmp,
    // then stops at the empty string, which is shorter than "/". For Z:/x/work it stops at "Z:",
    // shorter than "Z:/". The root is added after the loop.
    for (QByteArray above = canonical.left(canonical.lastIndexOf('/')); above.size() >= root.size();
         above = above.left(above.lastIndexOf('/')))
        upToRoot += "look " + above + "\n";
    // Rows without this mark are left unchanged by the replacement.
    expected.replace("<up to the root>", upToRoot + "look " + root + "\n");
    QCOMPARE(fileBytes(work + "/deps"), expected);
    // Made as any new file is, for the umask to decide.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // With a umask of 022, for example, the list must have mode 0644. A list created privately and
    // then renamed into place would show up here.
    QCOMPARE(fileStatus(work + "/deps").mode & 07777, 0666 & ~uint(mask));
    // A run that fails lists nothing.
    QVERIFY(QFile::remove(work + "/deps"));
    // The missing template makes the run fail. The earlier list was removed first, so a list found
    // afterwards could only come from this run.
    QCOMPARE(runQuorvel({"--deps=deps", "1", "2", ".", "missing.h.in"}, work, environment).status,
             1);
    QVERIFY(!QFile::exists(work + "/deps"));
    QVERIFY(removeTree(work));
}

void TestCommandLine::dependencyListThatCannotBeMade_data()
{
    QTest::addColumn<QString>("templatePath");
    QTest::addColumn<QString>("list");
    QTest::addColumn<QByteArray>("reason");
    // clang-format off
    QTest::newRow("its directory missing") << "t.h.in" << "missing/deps" << QByteArray("No such file or directory");
    // The list holds one entry on each line, so a path with a line break in it could not be told
    // from two entries.
    QTest::newRow("a line break in the template's path") << "a\nb/t.h.in" << "deps" << QByteArray("a path holds a line break");
    // clang-format on
}

// A dependency list that cannot be made fails the run before the output is touched: the old
// output stays as it was, and no list is left.
void TestCommandLine::dependencyListThatCannotBeMade()
{
    QFETCH(QString, templatePath);
    QFETCH(QString, list);
    QFETCH(QByteArray, reason);
    SKIP_ROWS_ON_WINDOWS({"a line break in the template's path"},
                         "Windows: no file name holds a line break");
    const QString work = dir.filePath("lists");
    // For "a\nb/t.h.in" this creates the directory whose name holds the line break; for "t.h.in"
    // it is just the working directory.
    QVERIFY(QDir().mkpath(work + "/" + QFileInfo(templatePath).path()));
    QVERIFY(writeBytes(work + "/" + templatePath, "[%MAJOR%]"));
    // A successful run would replace this with "1\n", so finding the old text afterwards proves
    // that the output was not touched.
    QVERIFY(writeBytes(work + "/t.h", "old\n"));
    QProcessEnvironment environment = quorvelEnvironment();
    environment.insert("PATH", dir.filePath("no-bin"));
    const QuorvelRun run = runQuorvel(
        {"--output-dir=.", "--deps=" + list, "1", "2", ".", templatePath}, work, environment);
    QCOMPARE(run.status, 1);
    // The message names the list as it was given on the command line, not as an absolute path.
    QCOMPARE(run.err,
             "Cannot write dependencies: \"" + QFile::encodeName(list) + "\" (" + reason + ") \n");
    QCOMPARE(fileBytes(work + "/t.h"), QByteArray("old\n"));
    QVERIFY(!QFile::exists(work + "/" + list));
    // Looks for a leftover work file with quorvel in its name, which the check on the list itself
    // would miss.
    QCOMPARE(entries(work).filter("quorvel"), QStringList());
    QDir(work).removeRecursively();
}

// The guiless main creates a QCoreApplication, so the suite runs without a display. The moc file
// is included below because the Q_OBJECT class is defined in this source and not in a header.
QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
