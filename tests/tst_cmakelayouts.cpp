// quorvel_stamp() in the layouts of real projects: a project in a subdirectory of its
// repository with a project of another repository pulled in, targets and stamps in different
// directories, one template for two targets, same-named templates, a linked template, a
// stamped header used by a second target, a program that has the tool's own name; a repository
// without a commit, no working copy at all, a shared working copy, a read-only source tree, and two
// build trees built at once.

#include "cmakebuild.h"

#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

// Builds small CMake projects that call quorvel_stamp(), runs the programs they make and compares
// the printed revision with what hg or a release archive gives for the source. initTestCase
// installs the package and sets up base; builder() copies base for each build tree, configured()
// also runs the configure, and buildAndRun() builds and gives what the program printed. A typical
// test then changes the history or the files and builds again, to see that the build stamps when
// it must and is silent when it need not. The rows of revisionSourceChanges share one source and
// one build tree and must run in order from step 0.
class TestCMakeLayouts : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void layout();
    void repositoryWithoutCommit();
    void noWorkingCopy();
    void semicolonAndSpaces();
    void outputsNamedLikeBookkeeping();
    void storeLessRepository();
    void releaseArchive();
    void concurrentMakes();
    void sharedWorkingCopy_data();
    void sharedWorkingCopy();
    void historySignals_data();
    void historySignals();
    void dirstateVersion2();
    void readOnlySourceTree();
    void twoBuildTreesAtOnce();
    void argumentErrors_data();
    void argumentErrors();
    void acceptedCalls_data();
    void acceptedCalls();
    void whatAnIncludeFinds_data();
    void whatAnIncludeFinds();
    void revisionSourceChanges_data();
    void revisionSourceChanges();
    void plantedWorkingCopy();
    void versionFromTags();
    void withoutHg();

private:
    // A fresh copy of the example as a repository with one commit, or none when commit is false.
    QString hello(const QString &name, bool repository = true, bool commit = true);
    CMakeBuild builder(const QString &name) const;
    CMakeBuild configured(const QString &source, const QString &name,
                          const QStringList &options = {}, QByteArray *errors = nullptr);
    QByteArray buildAndRun(const CMakeBuild &build, const QString &program = "hello");
    QString callingProject(const QString &name, const QByteArray &call);
    bool writeTree(const QString &root, const QMap<QString, QByteArray> &files);

    // One change to where the revision comes from, made after the configure, and what the
    // next build must stamp then ("" when it must fail, with failure in its output).
    struct SourceChange
    {
        // Runs inside the row and not while the table is made. It may hold QVERIFY, which leaves
        // just the function it stands in, so the row asks afterwards whether the test has failed.
        std::function<void()> change;
        // Called after the build, so that a revision asked of hg is the one of that moment and not
        // of the time when the table was made.
        std::function<QByteArray()> stamp;
        QByteArray failure = {};
        // False when the change leaves the last stamp right, so that the build must succeed
        // without stamping.
        bool stamps = true;
    };
    // Filled by revisionSourceChanges_data() in the order of its rows; a row carries its index
    // here as step.
    std::vector<SourceChange> sourceChanges;
    QString sourceOuter;
    QString sourceProject;
    // Configured by step 0 and used again by each later row without another configure. Its binary
    // stays empty until then, so a later row that is run alone stops at the check for that.
    CMakeBuild sourceBuild;

    QTemporaryDir dir;
    // Used as it is for hg, cp and the like. A test that configures or builds does so with a copy
    // from builder(), which has a build tree of its own.
    CMakeBuild base;
    // The option that lets find_package() find the copy installed by initTestCase. Some tests give
    // Quorvel_DIR instead and so use the package straight from this project's build tree.
    QString package;
};

void TestCMakeLayouts::initTestCase()
{
    QVERIFY(dir.isValid());
    // QTemporaryDir makes a directory that its owner alone may enter. When the suite runs as root,
    // readOnlySourceTree configures and builds as nobody, who has to pass through here to reach
    // the source, the build tree and the installed package.
    QVERIFY(QFile::setPermissions(dir.path(), QFile::permissions(dir.path()) | QFile::ReadOther |
                                                  QFile::ExeOther));
    // Installed where any user can reach it, for the build run as another user.
    QVERIFY(base.setUp(dir.path(), dir.filePath("prefix")));
    package = "-DCMAKE_PREFIX_PATH=" + dir.filePath("prefix");
}

// Configures source in the build tree of name with the installed package; empty when it
// fails.
CMakeBuild TestCMakeLayouts::configured(const QString &source, const QString &name,
                                        const QStringList &options, QByteArray *errors)
{
    CMakeBuild build = builder(name);
    const QuorvelRun configure = build.configure(source, QStringList{package} + options);
    // Filled on success too, since some callers look there for a warning, or for the lack of one.
    if (errors)
        *errors = configure.err;
    // An empty binary is how a caller learns of the failure: it checks build.binary.isEmpty()
    // before it builds. The whole output goes to the log here, because the caller no longer has
    // it.
    if (configure.status != 0) {
        qWarning("%s", (configure.out + configure.err).constData());
        build.binary.clear();
    }
    return build;
}

// Builds and gives what the program printed, or why it failed.
QByteArray TestCMakeLayouts::buildAndRun(const CMakeBuild &build, const QString &program)
{
    // The log of a failed build is returned in place of the program's output. A QCOMPARE with the
    // expected line then fails and shows the beginning of that log, with no check of its own in
    // the caller.
    const Built built = build.build();
    if (!built.ok)
        return "failed\n" + built.output;
    return build.run(build.program(program), {}).out;
}

// Sets the path of the build tree but does not make the directory. A test that needs it before the
// configure, such as readOnlySourceTree, makes it itself. Tests that need another environment
// change it in the copy they get here.
CMakeBuild TestCMakeLayouts::builder(const QString &name) const
{
    CMakeBuild build = base;
    build.binary = dir.filePath(name);
    return build;
}

// Writes each file at its key's path below root and makes the directories on the way. A file that
// is already there is overwritten, which lets a test replace parts of the example. The first
// failure ends it with false and leaves the files written so far.
bool TestCMakeLayouts::writeTree(const QString &root, const QMap<QString, QByteArray> &files)
{
    for (auto it = files.begin(); it != files.end(); ++it) {
        const QString path = root + "/" + it.key();
        if (!QDir().mkpath(QFileInfo(path).path()) || !writeBytes(path, it.value()))
            return false;
    }
    return true;
}

// The name must be new for each call: cp -R into a directory that exists would put the example in
// a subdirectory of it. Tests that run once for each row therefore add a tag to the name. The
// result is empty when the copy fails; commit has no effect without repository.
QString TestCMakeLayouts::hello(const QString &name, bool repository, bool commit)
{
    const QString source = dir.filePath(name);
    if (base.run("cp", {"-R", QUORVEL_SOURCE_DIR "/examples/hello", source}).status != 0)
        return QString();
    if (repository)
        base.hg({"init"}, source);
    if (repository && commit)
        base.hg({"commit", "-qA", "-m", "first"}, source);
    return source;
}

// What each program of the layout prints: its stamp from the working copy it lives in.
static const char *const program = R"(#include <cstdio>
#include "%1"
int main() { std::printf("%s\n", STAMP); }
)";

// Puts the header's name where the program text has %1. The %s in its printf is left alone, as the
// replacement looks for %1 alone.
static QByteArray programSource(const char *header)
{
    return QByteArray(program).replace("%1", header);
}

// Puts the odd cases into one project, so that they also have to get along with each other, then
// checks each program's line. Each line holds MAJOR, the revision and the guard, which together
// tell which call, which working copy and which output the value came from. The second half checks
// that a build with no change does nothing and that a commit in one repository leaves the stamps
// of the other alone.
void TestCMakeLayouts::layout()
{
    // The first word of the generator's name, as "Unix" for "Unix Makefiles", keeps blanks out of
    // these paths; semicolonAndSpaces tries paths with blanks by themselves.
    const QString tag = base.generator.split(' ').first();
    const QString outer = dir.filePath("outer-" + tag);
    const QString inner = dir.filePath("inner-" + tag);
    // The guard is made from the output's name: rev.h gives REV_H. The same line in several
    // templates therefore prints differently for each output name.
    const QByteArray stampLine = "#define STAMP \"[%MAJOR%] [%LOCAL%]:[%GLOBAL%] [%GUARD%]\"\n";
    // clang-format off
    QVERIFY(writeTree(outer, {
        {"README", "the repository's top; the project lives in proj/\n"},
        {"proj/CMakeLists.txt", "cmake_minimum_required(VERSION 3.16)\nproject(layout LANGUAGES CXX)\n"
                                "add_subdirectory(finder)\nadd_subdirectory(apps)\nadd_subdirectory(stamps)\n"
                                "add_subdirectory(\"${INNER}\" inner)\n"},
        {"proj/finder/CMakeLists.txt", "find_package(Quorvel 1 REQUIRED)\n"},
        {"proj/apps/CMakeLists.txt", "add_executable(quorvel one.cpp)\nadd_executable(two two.cpp)\n"
                                     "add_library(lib STATIC lib.cpp)\nadd_executable(user user.cpp)\n"
                                     "target_link_libraries(user PRIVATE lib)\n"
                                     // Stamped beside the program that has the tool's name.
                                     "quorvel_stamp(TARGET quorvel TEMPLATE own.h.in MAJOR 1 MINOR 0)\n"},
        {"proj/apps/own.h.in", stampLine},
        {"proj/apps/one.cpp", "#include <cstdio>\n#include \"rev.h\"\nextern const char *infoA, *infoB;\n"
                              "int main() { std::printf(\"%s|%s|%s\\n\", STAMP, infoA, infoB); }\n"},
        {"proj/apps/two.cpp", "#include <cstdio>\n#include \"rev.h\"\n#include \"linked.h\"\n#include \"crossed.h\"\n"
                              "int main() { std::printf(\"%s|%s|%s\\n\", STAMP, LINKED, CROSSED); }\n"},
        {"proj/apps/lib.cpp", "#include \"libinfo.h\"\nconst char *libStamp() { return LIBSTAMP; }\n"},
        {"proj/apps/user.cpp", "#include <cstdio>\n#include \"libinfo.h\"\nconst char *libStamp();\n"
                               "int main() { std::printf(\"%s|%s\\n\", LIBSTAMP, libStamp()); }\n"},
        {"proj/stamps/CMakeLists.txt",
         "quorvel_stamp(TARGET quorvel TEMPLATE shared/rev.h.in MAJOR 1 MINOR 0)\n"
         "quorvel_stamp(TARGET two TEMPLATE shared/rev.h.in MAJOR 2 MINOR 0)\n"
         "quorvel_stamp(TARGET quorvel TEMPLATE a/info.cpp.in MAJOR 1 MINOR 0)\n"
         "quorvel_stamp(TARGET quorvel TEMPLATE b/info.cpp.in MAJOR 1 MINOR 0)\n"
         "quorvel_stamp(TARGET two TEMPLATE linked.h.in MAJOR 2 MINOR 0)\n"
         // A link into the inner working copy: its revision, not the outer one.
         "quorvel_stamp(TARGET two TEMPLATE crossed.h.in MAJOR 2 MINOR 0)\n"
         "quorvel_stamp(TARGET lib TEMPLATE libinfo.h.in MAJOR 3 MINOR 0 OUTPUT_VARIABLE libinfo)\n"
         "get_filename_component(libinfo_dir \"${libinfo}\" DIRECTORY)\n"
         "target_include_directories(user PRIVATE \"${libinfo_dir}\")\n"
         "add_dependencies(user lib)\n"},
        {"proj/stamps/shared/rev.h.in", stampLine},
        {"proj/stamps/a/info.cpp.in", "const char *infoA = \"A [%MAJOR%] [%LOCAL%]\";\n"},
        {"proj/stamps/b/info.cpp.in", "const char *infoB = \"B [%MAJOR%] [%LOCAL%]\";\n"},
        {"proj/real/target.h.in", "#define LINKED \"[%GUARD%] [%LOCAL%]\"\n"},
        {"proj/stamps/libinfo.h.in", "#define LIBSTAMP \"[%MAJOR%] [%LOCAL%]:[%GLOBAL%] [%GUARD%]\"\n"},
    }));
    // A tree beside the outer one and not below it. The outer project pulls it in through the
    // INNER variable, and its own call must find this repository and not the one of the project
    // that was configured.
    QVERIFY(writeTree(inner, {
        {"CMakeLists.txt", "add_executable(inner main.cpp)\n"
                           "quorvel_stamp(TARGET inner TEMPLATE innerinfo.h.in MAJOR 9 MINOR 0)\n"},
        {"main.cpp", programSource("innerinfo.h")},
        {"innerinfo.h.in", stampLine},
        {"crossed.h.in", "#define CROSSED \"[%LOCAL%]:[%GLOBAL%]\"\n"},
    }));
    // clang-format on
    QVERIFY(QFile::link("../real/target.h.in", outer + "/proj/stamps/linked.h.in"));
    // The link before this one is relative and stays within the outer repository; this one is
    // absolute and leaves it. In both cases the output takes its name from the link: linked.h.in
    // gives the guard LINKED_H, though it points to target.h.in.
    QVERIFY(QFile::link(inner + "/crossed.h.in", outer + "/proj/stamps/crossed.h.in"));
    // The outer repository gets two commits and the inner one a single commit, so their parents
    // are revisions 1 and 0 and a mix-up shows in the number as well as in the id.
    base.hg({"init"}, outer);
    base.hg({"commit", "-qA", "-m", "outer 0"}, outer);
    QVERIFY(writeBytes(outer + "/more", "x"));
    base.hg({"commit", "-qA", "-m", "outer 1"}, outer);
    base.hg({"init"}, inner);
    base.hg({"commit", "-qA", "-m", "inner 0"}, inner);

    CMakeBuild build = builder("layout-build-" + tag);
    const QuorvelRun configure =
        build.configure(outer + "/proj", {"-DQuorvel_DIR=" QUORVEL_BUILD_DIR, "-DINNER=" + inner});
    QVERIFY2(configure.status == 0, configure.out + configure.err);
    QVERIFY2(!configure.err.contains("Warning"), configure.err.constData());
    const Built built = build.build();
    QVERIFY2(built.ok, built.output.constData());

    const QByteArray outerRevision = build.parent(outer);
    const QByteArray innerRevision = build.parent(inner);
    QVERIFY(outerRevision.startsWith("1:"));
    // infoA and infoB come from two templates that are both named info.cpp.in. Were they given one
    // output between them, one of the two variables would be missing when the program is linked.
    QCOMPARE(build.run(build.program("quorvel"), {}).out,
             "1 " + outerRevision + " REV_H|A 1 1|B 1 1\n");
    // rev.h comes from the same template as in the program above, but with MAJOR 2: each target
    // has its own output and its own include path to it.
    QCOMPARE(build.run(build.program("two"), {}).out,
             "2 " + outerRevision + " REV_H|LINKED_H 1|" + innerRevision + "\n");
    // The first half is compiled into user and the second into lib. Equal halves show that both
    // were compiled with the one header that lib's stamp made.
    QCOMPARE(build.run(build.program("user"), {}).out,
             "3 " + outerRevision + " LIBINFO_H|3 " + outerRevision + " LIBINFO_H\n");
    QCOMPARE(build.run(build.program("inner"), {}).out, "9 " + innerRevision + " INNERINFO_H\n");

    // Nothing was written to either source tree, and a second build has nothing to do.
    QCOMPARE(build.hg({"status", "--unknown", "--ignored"}, outer), QByteArray());
    QCOMPARE(build.hg({"status", "--unknown", "--ignored"}, inner), QByteArray());
    // Counted so that the next build can be shown not to have asked hg at all, which the lack of
    // "Stamping" in its output would not prove.
    const int starts = build.hgStarts();
    const Built again = build.build();
    QVERIFY2(!again.output.contains("Stamping"), again.output.constData());
    QCOMPARE(build.hgStarts(), starts);

    // A commit in the inner repository restamps only what comes from it: the inner program's
    // stamp and the one linked into it.
    QVERIFY(writeBytes(inner + "/more", "x"));
    base.hg({"commit", "-qA", "-m", "inner 1"}, inner);
    const Built afterInner = build.build();
    // The layout has nine stamps. Seven of them come from the outer working copy and must not be
    // made again for a commit in the inner one.
    QCOMPARE(afterInner.output.count("Stamping"), 2);
    QCOMPARE(build.run(build.program("inner"), {}).out,
             "9 " + build.parent(inner) + " INNERINFO_H\n");
    QCOMPARE(build.run(build.program("two"), {}).out,
             "2 " + outerRevision + " REV_H|LINKED_H 1|" + build.parent(inner) + "\n");
}

// A repository with no commit yet has no dirstate and no changelog: the build goes on and
// says so, and the first commit is noticed.
void TestCMakeLayouts::repositoryWithoutCommit()
{
    const QString source = hello("fresh", true, false);
    QVERIFY(!source.isEmpty());
    CMakeBuild build = builder("fresh-build");
    QCOMPARE(build.configure(source, {"-DQuorvel_DIR=" QUORVEL_BUILD_DIR}).status, 0);
    Built built = build.build();
    QVERIFY2(built.ok, built.output.constData());
    QVERIFY2(built.output.contains("Working copy has no commit yet: \"" +
                                   QFile::encodeName(QFileInfo(source).canonicalFilePath()) +
                                   "\" (the stamp carries revision 0 and an empty id) \n"),
             built.output.constData());
    QCOMPARE(build.run(build.program("hello"), {}).out,
             QByteArray("hello 1.2.14064 (revision 0:)\n"));
    // Nothing configures the tree again after this commit. The build itself has to notice files in
    // .hg that were not there when it last looked.
    base.hg({"commit", "-qA", "-m", "first"}, source);
    built = build.build();
    QVERIFY2(built.output.contains("Stamping"), built.output.constData());
    QCOMPARE(build.run(build.program("hello"), {}).out, helloLine(build.parent(source)));
}

// A release tarball: the build that stamps warns where it looked, once, and stamps revision 0.
void TestCMakeLayouts::noWorkingCopy()
{
    const QString source = hello("tarball", false);
    QVERIFY(!source.isEmpty());
    CMakeBuild build = builder("tarball-build");
    const QuorvelRun configure = build.configure(source, {"-DQuorvel_DIR=" QUORVEL_BUILD_DIR});
    QCOMPARE(configure.status, 0);
    QVERIFY2(!configure.err.contains("Warning"), configure.err.constData());
    // The message names the resolved path, which differs from source when the temporary directory
    // is reached through a link.
    const QByteArray canonical = QFile::encodeName(QFileInfo(source).canonicalFilePath());
    const QByteArray warning = "quorvel-watch: warning: no Mercurial working copy or release "
                               "archive at or above \"" +
                               canonical + "\": buildinfo.cpp carries revision 0 and an empty id";
    // The warning belongs to the stamping and not to the build. The first round stamps and warns;
    // the other two find the stamp up to date, so they are silent and the program still carries
    // revision 0.
    for (int i = 0; i < 3; ++i) {
        const Built built = build.build();
        QVERIFY2(built.ok, built.output.constData());
        QCOMPARE(built.output.count(warning), i == 0 ? 1 : 0);
        QCOMPARE(build.run(build.program("hello"), {}).out,
                 QByteArray("hello 1.2.14064 (revision 0:)\n"));
    }
}

// A repository whose path holds a ";" and blanks, given as REPOSITORY, is watched whole: a
// commit there is stamped. A template path with a ";" would be taken apart in the output's name.
void TestCMakeLayouts::semicolonAndSpaces()
{
    const QString source = hello("semicolon user");
    // A ";" separates the items of a CMake list. A path that is passed on unquoted anywhere would
    // arrive as two, "dep" and "v2 x".
    const QString dependency = dir.filePath("dep;v2 x");
    QVERIFY(QDir().mkpath(dependency));
    base.hg({"init"}, dependency);
    QVERIFY(writeBytes(dependency + "/a", "a"));
    base.hg({"commit", "-qA", "-m", "a"}, dependency);
    const QByteArray lists = fileBytes(source + "/CMakeLists.txt");
    // Adds REPOSITORY to the example's own call by putting it after the MINOR argument. The stamp
    // must then follow that repository and not the one in which the template lies.
    QVERIFY(writeBytes(
        source + "/CMakeLists.txt",
        QByteArray(lists).replace(
            "MINOR 2", "MINOR 2 REPOSITORY \"${CMAKE_CURRENT_SOURCE_DIR}/../dep;v2 x\"")));
    const CMakeBuild build = configured(source, "semicolon build");
    QVERIFY(!build.binary.isEmpty());
    QCOMPARE(buildAndRun(build), helloLine(base.parent(dependency)));
    QVERIFY(writeBytes(dependency + "/b", "b"));
    base.hg({"commit", "-qA", "-m", "b"}, dependency);
    QVERIFY(base.parent(dependency).startsWith("1:"));
    QCOMPARE(buildAndRun(build), helloLine(base.parent(dependency)));
    // A path taken apart at the ";" would leave something named after its second half in the build
    // tree.
    QCOMPARE(entries(build.binary).filter("v2"), QStringList());

    // Here the ";" is in the source directory's own name and so in the full path of the template.
    // This has to stop the configure, while the same sign in REPOSITORY is accepted.
    const QString odd = hello("semicolon;template");
    QByteArray errors;
    QVERIFY(configured(odd, "semicolon-template-build", {}, &errors).binary.isEmpty());
    // CMake breaks long messages into lines and indents them. simplified() turns each run of
    // blanks and line ends into one blank, so the text can be looked for whole.
    QVERIFY2(
        errors.simplified().contains("holds a \";\", which CMake takes apart in the output's name"),
        errors.constData());
}

// Outputs named like the files the function keeps for itself are outputs like any other.
void TestCMakeLayouts::outputsNamedLikeBookkeeping()
{
    const QString source = hello("bookkeeping");
    const QStringList names{"stamp", "arguments", "watch", "key", "run", "include", "always"};
    QByteArray calls;
    // Each call has CMake write the path of its output into the file outputs, one to a line. The
    // test reads the real paths there and needs to know nothing of how the build tree is laid out.
    for (const QString &name : names) {
        QVERIFY(writeBytes(source + "/" + name + ".in", "[%LOCAL%]:[%GLOBAL%]"));
        calls += "quorvel_stamp(TARGET hello TEMPLATE " + name.toLatin1() +
                 ".in MAJOR 1 MINOR 2 OUTPUT_VARIABLE out_" + name.toLatin1() + ")\n" +
                 "file(APPEND ${CMAKE_BINARY_DIR}/outputs \"${out_" + name.toLatin1() + "}\\n\")\n";
    }
    QVERIFY(writeBytes(source + "/CMakeLists.txt", fileBytes(source + "/CMakeLists.txt") + calls));
    base.hg({"commit", "-qA", "-m", "more stamps"}, source);
    const CMakeBuild build = configured(source, "bookkeeping-build");
    QVERIFY(!build.binary.isEmpty());
    // Read before the first build: a build that ran CMake again would append the same paths a
    // second time, and the count would no longer match the names.
    const QList<QByteArray> outputs = fileBytes(build.binary + "/outputs").trimmed().split('\n');
    QCOMPARE(outputs.size(), names.size());
    // The first round checks the stamps of the tree as it was configured. The commit at its end
    // moves the parent, so that the second round sees each output made again and not just made
    // once.
    for (int round = 0; round < 2; ++round) {
        const Built built = build.build();
        QVERIFY2(built.ok, built.output.constData());
        for (const QByteArray &output : outputs)
            QCOMPARE(fileBytes(QFile::decodeName(output)), base.parent(source) + "\n");
        QVERIFY(writeBytes(source + "/more", QByteArray::number(round)));
        base.hg({"commit", "-qA", "-m", "more"}, source);
    }
}

// A repository made without a store keeps its history in .hg itself: a strip below the parent
// is noticed there.
void TestCMakeLayouts::storeLessRepository()
{
    // Copied by hand and not through hello(), because the init needs an option of its own.
    const QString source = dir.filePath("storeless");
    QCOMPARE(base.run("cp", {"-R", QUORVEL_SOURCE_DIR "/examples/hello", source}).status, 0);
    base.hg({"init", "--config", "format.usestore=false"}, source);
    // Makes sure that the option took effect; with a store the test would pass without trying what
    // it is for.
    QVERIFY(!QFile::exists(source + "/.hg/store"));
    base.hg({"commit", "-qA", "-m", "0"}, source);
    QVERIFY(writeBytes(source + "/one", "1"));
    base.hg({"commit", "-qA", "-m", "1"}, source);
    // Going back to revision 0 makes the next commit a second child of it. Revisions 1 and 2 are
    // then siblings, and stripping 1 takes nothing from the parent but its number: 2 becomes 1
    // with the same id.
    base.hg({"update", "-q", "-r", "0"}, source);
    QVERIFY(writeBytes(source + "/two", "2"));
    base.hg({"commit", "-qA", "-m", "2"}, source);
    const CMakeBuild build = configured(source, "storeless-build");
    QVERIFY(!build.binary.isEmpty());
    QCOMPARE(buildAndRun(build), helloLine(base.parent(source)));
    QVERIFY(base.parent(source).startsWith("2:"));
    base.hg({"strip", "-q", "-r", "1"}, source);
    QVERIFY(base.parent(source).startsWith("1:"));
    QCOMPARE(buildAndRun(build), helloLine(base.parent(source)));
}

// A tree made by hg archive: no warning, the archived id with revision 0, and a new stamp when
// the archive's file is replaced.
void TestCMakeLayouts::releaseArchive()
{
    const QString origin = hello("archived");
    const QString archive = dir.filePath("archive");
    base.hg({"archive", "-q", archive}, origin);
    // The archive's file holds the full id of 40 digits, while the stamp carries its first 12.
    const QByteArray node = base.hg({"parents", "--template", "{node}"}, origin);
    QCOMPARE(node.size(), 40);
    QVERIFY(fileBytes(archive + "/.hg_archival.txt").contains("node: " + node));
    QByteArray errors;
    const CMakeBuild build = configured(archive, "archive-build", {}, &errors);
    QVERIFY(!build.binary.isEmpty());
    QVERIFY2(!errors.contains("Warning"), errors.constData());
    QCOMPARE(buildAndRun(build), "hello 1.2.14064 (revision 0:" + node.left(12) + ")\n");
    // Gives the clock time to move on, so that the file's new modification time differs from the
    // one that the last stamp saw.
    QTest::qWait(20);
    const QByteArray other = "0123456789abcdef0123456789abcdef01234567";
    // The "+" at the end must outlive the cut to 12 digits: 0123456789abcdef...+ becomes
    // 0123456789ab+.
    QVERIFY(writeBytes(
        archive + "/.hg_archival.txt",
        QByteArray(fileBytes(archive + "/.hg_archival.txt")).replace(node, other + "+")));
    QCOMPARE(buildAndRun(build), QByteArray("hello 1.2.14064 (revision 0:0123456789ab+)\n"));
}

// Two make processes at once in one build tree, one building a target and the other all of
// them, after each of several commits: both succeed and both programs carry the new revision.
void TestCMakeLayouts::concurrentMakes()
{
    if (base.generator != QLatin1String("Unix Makefiles"))
        QSKIP("Only Make runs two builds of one tree at once");
    const QString source = hello("concurrent");
    QVERIFY(
        writeBytes(source + "/CMakeLists.txt",
                   fileBytes(source + "/CMakeLists.txt") +
                       "add_executable(other main.cpp)\n"
                       "quorvel_stamp(TARGET other TEMPLATE buildinfo.cpp.in MAJOR 1 MINOR 2)\n"));
    base.hg({"commit", "-qA", "-m", "other"}, source);
    const CMakeBuild build = configured(source, "concurrent-build");
    QVERIFY(!build.binary.isEmpty());
    // A clash between the two builds depends on timing, so one round proves little. Each round
    // commits first, since without a new revision neither build would have anything to stamp.
    for (int i = 0; i < 5; ++i) {
        QVERIFY(writeBytes(source + "/more", QByteArray::number(i)));
        base.hg({"commit", "-qA", "-m", "more"}, source);
        QList<QProcess *> running;
        // Both are started before either is waited for. The first builds hello alone and the
        // second everything, so the two overlap on the stamp of hello.
        for (const QStringList &target : {QStringList{"--target", "hello"}, QStringList()}) {
            auto *process = new QProcess(this);
            process->setProcessEnvironment(build.environment);
            // With both channels merged, the readAll() below gives the compiler's and the
            // watcher's messages together, in the order in which they came.
            process->setProcessChannelMode(QProcess::MergedChannels);
            process->start("cmake", QStringList{"--build", build.binary, "-j", "4"} + target);
            running << process;
        }
        for (QProcess *process : running) {
            QVERIFY(process->waitForFinished(300000));
            // QtTest cuts a long message short: its end says why the build failed.
            QVERIFY2(process->exitCode() == 0, process->readAll().right(800).constData());
        }
        // A check that fails above leaves the method before this line. The processes then go with
        // their parent, the test object.
        qDeleteAll(running);
        const QByteArray expected = helloLine(base.parent(source));
        QCOMPARE(build.run(build.program("hello"), {}).out, expected);
        QCOMPARE(build.run(build.program("other"), {}).out, expected);
    }
    // With two stamps of one working copy, deleting one output makes that one again.
    QDirIterator it(build.binary + "/.quorvel", {"buildinfo.cpp"}, QDir::Files | QDir::Hidden,
                    QDirIterator::Subdirectories);
    // Both targets have an output of this name, each in a directory of its own below .quorvel.
    // Which of them is found first does not matter, as the build has to bring back either.
    QVERIFY(it.hasNext());
    const QString output = it.next();
    QVERIFY(QFile::remove(output));
    QVERIFY(build.build().ok);
    QVERIFY(QFile::exists(output));
}

// A working copy made with the share extension keeps its history in the source's store: a
// strip there that renumbers the shared copy's parent is noticed.
void TestCMakeLayouts::sharedWorkingCopy_data()
{
    QTest::addColumn<bool>("relative");
    QTest::newRow("absolute share") << false;
    QTest::newRow("relative share") << true;
}

void TestCMakeLayouts::sharedWorkingCopy()
{
    QFETCH(bool, relative);
    const QString tag = relative ? "relative" : "absolute";
    const QString origin = hello("origin-" + tag);
    QVERIFY(!origin.isEmpty());
    // With the commit made by hello() the origin now has revisions 0, 1 and 2.
    for (const char *file : {"a", "b"}) {
        QVERIFY(writeBytes(origin + "/" + file, file));
        base.hg({"commit", "-qA", "-m", file}, origin);
    }
    const QString shared = dir.filePath("shared-" + tag);
    // share is an extension and has to be switched on. -U leaves the new working copy without
    // files, and the update further down fills it.
    QStringList share{"--config", "extensions.share=", "share", "-q", "-U"};
    if (relative)
        share << "--relative";
    base.hg(share + QStringList{origin, shared}, dir.path());
    // Makes sure that each row has the kind of link it is named for: .hg/sharedpath holds the path
    // of the source's .hg, from the root or relative.
    QCOMPARE(fileBytes(shared + "/.hg/sharedpath").startsWith('/'), !relative);
    base.hg({"update", "-q", "-r", "0"}, shared);
    QVERIFY(writeBytes(shared + "/side", "side"));
    base.hg({"commit", "-qA", "-m", "side"}, shared);
    QVERIFY(base.parent(shared).startsWith("3:"));

    CMakeBuild build = builder("shared-build-" + tag);
    QCOMPARE(build.configure(shared, {"-DQuorvel_DIR=" QUORVEL_BUILD_DIR}).status, 0);
    Built built = build.build();
    QVERIFY2(built.ok, built.output.constData());
    QCOMPARE(build.run(build.program("hello"), {}).out, helloLine(build.parent(shared)));
    // Done in the origin, so the shared copy's own .hg is not what changes: the build has to look
    // at the store to which sharedpath leads.
    base.hg({"strip", "-q", "-r", "1"}, origin);
    QVERIFY(base.parent(shared).startsWith("1:"));
    built = build.build();
    QVERIFY2(built.output.contains("Stamping"), built.output.constData());
    QCOMPARE(build.run(build.program("hello"), {}).out, helloLine(build.parent(shared)));
}

// Each row names the one property of the changelog that is left to tell of the change;
// historySignals() keeps or restores the others.
void TestCMakeLayouts::historySignals_data()
{
    QTest::addColumn<QString>("signal");
    // clang-format off
    QTest::newRow("size: a strip with the changelog's times put back") << "size";
    QTest::newRow("time: a strip and a pull that keep size and inode") << "time";
    QTest::newRow("inode: the store copied with its times put back") << "inode";
    // clang-format on
}

// Each of the changelog's size, identity and time tells on its own that the history changed
// below the parent, which renumbers it (2:x becomes 1:x) without moving it.
void TestCMakeLayouts::historySignals()
{
    QFETCH(QString, signal);
    const QString source = hello("history-" + signal);
    const QString store = source + "/.hg/store/";
    // The clone is made while the source has just revisions 0 and 1. Later it serves to bring back
    // changeset 1 after the strip, when the source's own copy of it is gone.
    const QString clone = dir.filePath("history-clone-" + signal);
    QVERIFY(writeBytes(source + "/one", "1"));
    base.hg({"commit", "-qA", "-m", "1"}, source);
    base.hg({"clone", "-q", source, clone}, dir.path());
    // The next commit becomes revision 2 with 0 as its parent and 1 as its sibling, so that a
    // strip of 1 renumbers it to 1.
    base.hg({"update", "-q", "-r", "0"}, source);
    QVERIFY(writeBytes(source + "/two", "2"));
    base.hg({"commit", "-qA", "-m", "2"}, source);
    const CMakeBuild build = configured(source, "history-build-" + signal);
    QVERIFY(!build.binary.isEmpty());
    QCOMPARE(buildAndRun(build), helloLine(base.parent(source)));
    QVERIFY(base.parent(source).startsWith("2:"));
    // The changelog as the last stamp saw it: each file's time to the nanosecond, and inode.
    const QStringList files{store + "00changelog.i", store + "00changelog.d"};
    QStringList times;
    QList<ino_t> inodes;
    for (const QString &file : files) {
        struct stat info = {};
        ::stat(QFile::encodeName(file).constData(), &info);
        // The nanoseconds are filled up with zeros to nine digits because touch reads them as a
        // fraction: 5000000 ns must be written .005000000, while .5000000 would mean half a
        // second.
        times << QString::number(info.st_mtim.tv_sec) + "." +
                     QString::number(info.st_mtim.tv_nsec).rightJustified(9, '0');
        inodes << info.st_ino;
    }
    // The first 40 bytes of the dirstate are the ids of the two parents, 20 bytes each. They are
    // compared after the strip, to be sure that the dirstate does not give the change away.
    const QByteArray dirstate = fileBytes(source + "/.hg/dirstate").left(40);
    base.hg({"strip", "-q", "-r", "1"}, source);
    // The pull puts changeset 1 back behind the renumbered one. The changelog then holds the same
    // three changesets in another order and has its old size again. The size row leaves this out,
    // and its changelog stays shorter.
    if (signal != QLatin1String("size"))
        base.hg({"pull", "-q", clone}, source);
    if (signal == QLatin1String("inode")) {
        // The copy is made while the file still exists, so it cannot be given the same inode
        // number; the rename keeps the one it got.
        for (const QString &file : files) {
            if (QFile::exists(file))
                QVERIFY(QFile::copy(file, file + ".copy") && QFile::remove(file) &&
                        QFile::rename(file + ".copy", file));
        }
    }
    // Puts back the times in the size and inode rows, so that these cannot tell. In the time row
    // they stay as the strip and the pull left them. The .d file need not exist, as a small
    // history can be kept whole in the .i file.
    for (int i = 0; i < files.size(); ++i) {
        if (signal != QLatin1String("time") && QFile::exists(files[i]))
            QCOMPARE(base.run("touch", {"-d", "@" + times[i], files[i]}).status, 0);
    }
    // The parent has not moved and yet has a new number, 1 in place of 2. A build that watched
    // nothing but the dirstate would keep the old stamp here.
    QCOMPARE(fileBytes(source + "/.hg/dirstate").left(40), dirstate);
    QVERIFY(base.parent(source).startsWith("1:"));
    QCOMPARE(buildAndRun(build), helloLine(base.parent(source)));
}

// The dirstate-v2 format keeps the parents after its marker; hg status rewrites the file
// without moving them.
void TestCMakeLayouts::dirstateVersion2()
{
    CMakeBuild build = builder("v2-build");
    // Mercurial without its Rust parts reads this format only when allowed to.
    QVERIFY(writeBytes(dir.filePath("hgrc-v2"), "[storage]\ndirstate-v2.slow-path = allow\n"));
    // The commands of this test go through build and not base: an hg without this setting might
    // refuse the repository.
    build.environment.insert("HGRCPATH", dir.filePath("hgrc-v2"));
    const QString source = dir.filePath("v2");
    QCOMPARE(build.run("cp", {"-R", QUORVEL_SOURCE_DIR "/examples/hello", source}).status, 0);
    build.hg({"init", "--config", "format.use-dirstate-v2=yes"}, source);
    build.hg({"commit", "-qA", "-m", "first"}, source);
    // Without this check an hg that ignored the option would make the older format, and the test
    // would say nothing about this one.
    QVERIFY(fileBytes(source + "/.hg/dirstate").startsWith("dirstate-v2\n"));
    QVERIFY(writeBytes(source + "/more", "x"));
    build.hg({"commit", "-qA", "-m", "second"}, source);

    QCOMPARE(build.configure(source, {"-DQuorvel_DIR=" QUORVEL_BUILD_DIR}).status, 0);
    Built built = build.build();
    QVERIFY2(built.ok, built.output.constData());
    QCOMPARE(build.run(build.program("hello"), {}).out, helloLine(build.parent(source)));
    QVERIFY(writeBytes(source + "/untracked", "x"));
    build.hg({"status"}, source);
    QVERIFY(QFile::remove(source + "/untracked"));
    // Counted after the status above, so that a difference can come from the build alone.
    const int starts = build.hgStarts();
    built = build.build();
    QVERIFY2(!built.output.contains("Stamping"), built.output.constData());
    QCOMPARE(build.hgStarts(), starts);
    // The counterpart to the status: this time the parents in the file do move, and the build has
    // to stamp.
    build.hg({"update", "-q", "-r", "0"}, source);
    built = build.build();
    QVERIFY2(built.output.contains("Stamping"), built.output.constData());
    QCOMPARE(build.run(build.program("hello"), {}).out, helloLine(build.parent(source)));
    QVERIFY(build.parent(source).startsWith("0:"));
}

// Configured and built by an unprivileged user who may not write to the source tree (root's
// rights would hide a write there).
void TestCMakeLayouts::readOnlySourceTree()
{
    const QString source = hello("readonly");
    QVERIFY(!source.isEmpty());
    // Kept to show at the end that neither the configure nor the build added or removed a name at
    // the top of the source.
    const QStringList files = entries(source);
    CMakeBuild build = builder("readonly-build");
    QVERIFY(QDir().mkpath(build.binary));
    QStringList prefix;
    // Root may write anywhere whatever the file modes say, so the work is handed to nobody. The
    // build tree is given to that user first and also serves as HOME, as a place that nobody can
    // write to. Any other caller runs the commands directly.
    if (::geteuid() == 0) {
        QCOMPARE(build.run("chown", {"nobody:nogroup", build.binary}).status, 0);
        prefix = QStringList{"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
        build.environment.insert("HOME", build.binary);
    }
    QCOMPARE(build.run("chmod", {"-R", "a-w", source}).status, 0);
    // Written out here because the whole command has to come after the prefix. With a prefix the
    // program started is setpriv, and cmake is one of its arguments; without one it is cmake
    // itself.
    const QStringList command = prefix + QStringList{"cmake",      "-S", source,          "-B",
                                                     build.binary, "-G", build.generator, package};
    const QuorvelRun configure = build.run(command.first(), command.mid(1));
    const Built built = build.build(prefix);
    // Run and kept while the source is still read-only, and compared further down.
    const QByteArray printed = build.run(build.program("hello"), {}).out;
    // The results above are checked after this line on purpose: a check that fails leaves the
    // method, and a source tree without write permission could not be removed with the temporary
    // directory.
    QCOMPARE(build.run("chmod", {"-R", "u+w", source}).status, 0);
    QVERIFY2(configure.status == 0, configure.out + configure.err);
    QVERIFY2(built.ok, built.output.constData());
    QCOMPARE(printed, helloLine(build.parent(source)));
    QCOMPARE(entries(source), files);
    QCOMPARE(build.hg({"status", "--unknown"}, source), QByteArray());
}

// Two build trees of one source with different MAJOR values, built at the same time, never
// touch each other's stamp.
void TestCMakeLayouts::twoBuildTreesAtOnce()
{
    const QString source = hello("twice");
    QVERIFY(!source.isEmpty());
    const QByteArray lists = fileBytes(source + "/CMakeLists.txt");
    // The one source takes its MAJOR from each configure, so the two build trees have different
    // stamps to make from the same template and the same revision.
    QVERIFY(writeBytes(source + "/CMakeLists.txt",
                       QByteArray(lists).replace("MAJOR 1", "MAJOR ${HELLO_MAJOR}")));
    QList<CMakeBuild> builds{builder("twice-1"), builder("twice-2")};
    for (int i = 0; i < builds.size(); ++i) {
        const QuorvelRun configure =
            builds[i].configure(source, {"-DQuorvel_DIR=" QUORVEL_BUILD_DIR,
                                         "-DHELLO_MAJOR=" + QString::number(i + 1)});
        QVERIFY2(configure.status == 0, configure.err.constData());
    }
    // Both builds are started before either is waited for, so that they run side by side.
    QList<QProcess *> running;
    for (const CMakeBuild &build : builds) {
        auto *process = new QProcess(this);
        process->setProcessEnvironment(build.environment);
        process->start("cmake", {"--build", build.binary});
        running << process;
    }
    for (QProcess *process : running) {
        QVERIFY(process->waitForFinished(300000));
        QVERIFY2(process->exitCode() == 0, process->readAllStandardOutput().constData());
    }
    qDeleteAll(running);
    // The first tree must print hello 1.2.14064 and the second hello 2.2.14064. One value in both
    // would mean that the trees share an output.
    for (int i = 0; i < builds.size(); ++i) {
        QCOMPARE(builds[i].run(builds[i].program("hello"), {}).out,
                 "hello " + QByteArray::number(i + 1) + ".2.14064 (revision " +
                     builds[i].parent(source) + ")\n");
    }
    // If one tree's build had touched something that the other watches, the other would stamp
    // again here.
    for (const CMakeBuild &build : builds) {
        const Built again = build.build();
        QVERIFY2(!again.output.contains("Stamping"), again.output.constData());
    }
}

// A row is the CMake code that replaces the example's call, and the words that the failed
// configure must print. <source> in the message takes the place of the project's path, which is
// known only when the row runs. The files that the calls name, such as main, .in and old.h, are
// made by callingProject().
void TestCMakeLayouts::argumentErrors_data()
{
    QTest::addColumn<QByteArray>("call");
    QTest::addColumn<QByteArray>("message");
    // clang-format off
    QTest::newRow("missing template") << QByteArray("quorvel_stamp(TARGET hello TEMPLATE none.cpp.in MAJOR 1 MINOR 2)") << QByteArray("quorvel-watch: the template \"<source>/none.cpp.in\" does not exist; one that the build makes must exist before the stamp is configured");
    QTest::newRow("missing repository") << QByteArray("quorvel_stamp(TARGET hello TEMPLATE buildinfo.cpp.in MAJOR 1 MINOR 2 REPOSITORY nowhere)") << QByteArray("quorvel-watch: the repository \"<source>/nowhere\" does not exist");
    QTest::newRow("template without a suffix") << QByteArray("quorvel_stamp(TARGET hello TEMPLATE main MAJOR 1 MINOR 2)") << QByteArray("quorvel-watch: the template \"<source>/main\" needs a suffix for the output to drop");
    // The whole name is the suffix here, so dropping it would leave an output without a name.
    QTest::newRow("template named .in") << QByteArray("quorvel_stamp(TARGET hello TEMPLATE .in MAJOR 1 MINOR 2)") << QByteArray("quorvel-watch: the template \"<source>/.in\" needs a suffix for the output to drop");
    QTest::newRow("no such target") << QByteArray("quorvel_stamp(TARGET nobody TEMPLATE buildinfo.cpp.in MAJOR 1 MINOR 2)") << QByteArray("quorvel_stamp: nobody is not a target");
    QTest::newRow("MINOR missing") << QByteArray("quorvel_stamp(TARGET hello TEMPLATE buildinfo.cpp.in MAJOR 1)") << QByteArray("quorvel_stamp: MINOR is required");
    QTest::newRow("unknown keyword") << QByteArray("quorvel_stamp(TARGET hello TEMPLATE buildinfo.cpp.in MAJOR 1 MINOR 2 PATCH 3)") << QByteArray("Unknown keywords given to quorvel_stamp(): \"PATCH;3\"");
    QTest::newRow("keyword without a value") << QByteArray("quorvel_stamp(TARGET hello TEMPLATE buildinfo.cpp.in MAJOR MINOR 2)") << QByteArray("quorvel_stamp: MAJOR given without a value");
    // CMake drops an unquoted argument that is empty. The call then reads MAJOR MINOR 2, just as
    // in the row before, and the message has to hint at the quotes.
    QTest::newRow("unquoted empty variable") << QByteArray("quorvel_stamp(TARGET hello TEMPLATE buildinfo.cpp.in MAJOR ${NOTHING} MINOR 2)") << QByteArray("(an empty value must be quoted: MAJOR \"\")");
    QTest::newRow("MAJOR --require-hg") << QByteArray("quorvel_stamp(TARGET hello TEMPLATE buildinfo.cpp.in MAJOR --require-hg MINOR 2)") << QByteArray("quorvel-watch: the major version cannot be \"--require-hg\", which quorvel takes for its switch");
    QTest::newRow("MINOR --deps=") << QByteArray("quorvel_stamp(TARGET hello TEMPLATE buildinfo.cpp.in MAJOR 1 MINOR --deps=x)") << QByteArray("quorvel-watch: the minor version cannot be \"--deps=x\", which quorvel takes for its switch");
    QTest::newRow("an old output beside a header's template") << QByteArray("quorvel_stamp(TARGET hello TEMPLATE old.h.in MAJOR 1 MINOR 2)") << QByteArray("quorvel-watch: \"<source>/old.h\" stands where an #include finds it before the stamp: remove it");
    QTest::newRow("MAJOR -v") << QByteArray("quorvel_stamp(TARGET hello TEMPLATE buildinfo.cpp.in MAJOR -v MINOR 2)") << QByteArray("quorvel-watch: the major version cannot be \"-v\", which quorvel takes for its switch");
    QTest::newRow("generator expression") << QByteArray("quorvel_stamp(TARGET hello TEMPLATE buildinfo.cpp.in MAJOR $<CONFIG> MINOR 2)") << QByteArray("quorvel_stamp: MAJOR holds a generator expression, which is not evaluated: $<CONFIG>");
    // The doubled backslash is for C++: CMake reads \n within its quotes and makes the line break
    // itself.
    QTest::newRow("line break in MINOR") << QByteArray("quorvel_stamp(TARGET hello TEMPLATE buildinfo.cpp.in MAJOR 1 MINOR \"2\\n3\")") << QByteArray("quorvel_stamp: MINOR holds a line break, which the settings of a stamp cannot carry");
    QTest::newRow("imported target") << QByteArray("add_library(imported STATIC IMPORTED)\nquorvel_stamp(TARGET imported TEMPLATE buildinfo.cpp.in MAJOR 1 MINOR 2)") << QByteArray("quorvel_stamp: imported is an imported target, which builds nothing to stamp");
    QTest::newRow("compiled output for an interface library") << QByteArray("add_library(face INTERFACE)\nquorvel_stamp(TARGET face TEMPLATE buildinfo.cpp.in MAJOR 1 MINOR 2)") << QByteArray("quorvel_stamp: face is an INTERFACE_LIBRARY target, which compiles nothing: stamp a header for it");
    QTest::newRow("a custom target") << QByteArray("add_custom_target(docs)\nquorvel_stamp(TARGET docs TEMPLATE buildinfo.cpp.in MAJOR 1 MINOR 2)") << QByteArray("quorvel_stamp: docs is a UTILITY target, which has no sources or include path to stamp: stamp an executable or a library");
    // The second call has other numbers and is still refused: the template and the target make a
    // stamp the same, not its values.
    QTest::newRow("the same stamp twice") << QByteArray("quorvel_stamp(TARGET hello TEMPLATE buildinfo.cpp.in MAJOR 1 MINOR 2)\nquorvel_stamp(TARGET hello TEMPLATE buildinfo.cpp.in MAJOR 3 MINOR 4)") << QByteArray("quorvel_stamp: <source>/buildinfo.cpp.in is already stamped for hello");
    QTest::newRow("bad visibility") << QByteArray("quorvel_stamp(TARGET hello TEMPLATE buildinfo.cpp.in MAJOR 1 MINOR 2 VISIBILITY OPEN)") << QByteArray("quorvel_stamp: VISIBILITY must be PRIVATE, PUBLIC or INTERFACE, not \"OPEN\"");
    QTest::newRow("PRIVATE for an interface library") << QByteArray("add_library(face INTERFACE)\nquorvel_stamp(TARGET face TEMPLATE buildinfo.h MAJOR 1 MINOR 2 VISIBILITY PRIVATE)") << QByteArray("quorvel_stamp: face is an INTERFACE library, whose VISIBILITY can only be INTERFACE");
    QTest::newRow("INCLUDE_PREFIX leaving the directory") << QByteArray("quorvel_stamp(TARGET hello TEMPLATE buildinfo.cpp.in MAJOR 1 MINOR 2 INCLUDE_PREFIX ../up)") << QByteArray("quorvel_stamp: INCLUDE_PREFIX must be a relative path without \"..\", not \"../up\"");
    // One step down and two up ends above the start, though the path does not begin with "..".
    QTest::newRow("INCLUDE_PREFIX climbing out after a step down") << QByteArray("quorvel_stamp(TARGET hello TEMPLATE buildinfo.cpp.in MAJOR 1 MINOR 2 INCLUDE_PREFIX a/../..)") << QByteArray("quorvel_stamp: INCLUDE_PREFIX must be a relative path without \"..\", not \"a/../..\"");
    // clang-format on
}

// The example at name with call in place of its quorvel_stamp(), beside the odd templates the
// calls name; empty when it cannot be made.
QString TestCMakeLayouts::callingProject(const QString &name, const QByteArray &call)
{
    // The example is committed before the files below are added, so these stay untracked and the
    // parent is still the first commit.
    const QString source = hello(name);
    const QByteArray lists = fileBytes(source + "/CMakeLists.txt");
    // Everything from the example's call to the end of the file is replaced by the row's code. at
    // is -1 when the call is not found, and the check below then makes the result empty.
    const qsizetype at = lists.indexOf("quorvel_stamp(");
    const bool made =
        !source.isEmpty() && at > 0 && writeBytes(source + "/main", "int main() {}\n") &&
        writeBytes(source + "/.in", "x\n") && writeBytes(source + "/old.h.in", "x\n") &&
        writeBytes(source + "/old.h", "x\n") && writeBytes(source + "/data.CXX.in", "x\n") &&
        writeBytes(source + "/buildinfo.CPP.in", fileBytes(source + "/buildinfo.cpp.in")) &&
        writeBytes(source + "/CMakeLists.txt", lists.left(at) + call + "\n");
    return made ? source : QString();
}

// Every mistake in a call stops the configure with a message that names it.
void TestCMakeLayouts::argumentErrors()
{
    if (base.generator != QLatin1String("Ninja"))
        QSKIP("The configure-time checks do not depend on the generator");
    QFETCH(QByteArray, call);
    QFETCH(QByteArray, message);
    // A row's name has blanks and signs in it that do not belong in a path. The hash of its call
    // gives a short name that differs from row to row.
    const QString tag = QString::number(qHash(call), 16);
    const QString source = callingProject("arguments-" + tag, call);
    QVERIFY(!source.isEmpty());
    CMakeBuild build = builder("arguments-build-" + tag);
    const QuorvelRun configure = build.configure(source, {package});
    message.replace("<source>", QFile::encodeName(source));
    // The status alone would also be met by a failure that has nothing to do with the call, so the
    // message is what counts.
    QVERIFY(configure.status != 0);
    QVERIFY2(configure.err.simplified().contains(message), configure.err.constData());
}

// printed is the beginning of the program's line and ends before the revision, which differs from
// run to run.
void TestCMakeLayouts::acceptedCalls_data()
{
    QTest::addColumn<QByteArray>("call");
    QTest::addColumn<QByteArray>("printed");
    // clang-format off
    QTest::newRow("empty MAJOR quoted") << QByteArray("quorvel_stamp(TARGET hello TEMPLATE buildinfo.cpp.in MAJOR \"\" MINOR 2)") << QByteArray("hello .2.14064 (revision ");
    QTest::newRow("an upper-case suffix that CMake compiles") << QByteArray("quorvel_stamp(TARGET hello TEMPLATE buildinfo.CPP.in MAJOR 1 MINOR 2)") << QByteArray("hello 1.2.14064 (revision ");
    // data.CXX.in holds a lone x, which is no C++. The row also stamps hello the usual way, so
    // that there is a program to run.
    QTest::newRow("a suffix that no enabled language compiles, for an INTERFACE library") << QByteArray("add_library(face INTERFACE)\nquorvel_stamp(TARGET face TEMPLATE data.CXX.in MAJOR 1 MINOR 2)\nquorvel_stamp(TARGET hello TEMPLATE buildinfo.cpp.in MAJOR 1 MINOR 2)") << QByteArray("hello 1.2.14064 (revision ");
    // The stamp is asked for under the alias and has to reach hello itself, since that is the
    // program that is run.
    QTest::newRow("alias target") << QByteArray("add_executable(hello::app ALIAS hello)\nquorvel_stamp(TARGET hello::app TEMPLATE buildinfo.cpp.in MAJOR 1 MINOR 2)") << QByteArray("hello 1.2.14064 (revision ");
    // clang-format on
}

// Calls that look odd but are right configure and build, and the program prints its stamp.
void TestCMakeLayouts::acceptedCalls()
{
    if (base.generator != QLatin1String("Ninja"))
        QSKIP("The configure-time checks do not depend on the generator");
    QFETCH(QByteArray, call);
    QFETCH(QByteArray, printed);
    const QString tag = QString::number(qHash(call), 16);
    const QString source = callingProject("accepted-" + tag, call);
    QVERIFY(!source.isEmpty());
    CMakeBuild build = builder("accepted-build-" + tag);
    const QuorvelRun configure = build.configure(source, {package});
    QVERIFY2(configure.status == 0, configure.err.constData());
    // The log of a failed build begins with "failed", so it cannot pass for the expected
    // beginning.
    QCOMPARE(buildAndRun(build).left(printed.size()), printed);
}

using Files = QMap<QString, QByteArray>;

// files is laid over the example, and call replaces its quorvel_stamp(). configures tells whether
// the configure must succeed. said is a piece of what the configure prints or, when that succeeds
// without a word on standard error, the beginning of the program's output.
void TestCMakeLayouts::whatAnIncludeFinds_data()
{
    QTest::addColumn<Files>("files");
    QTest::addColumn<QByteArray>("call");
    QTest::addColumn<bool>("configures");
    QTest::addColumn<QByteArray>("said");
    const QByteArray header = "#define STAMP \"[%LOCAL%]\"\n";
    // The header is included by its bare name, so the compiler looks first beside main.cpp and
    // then along the include path: the order in which an old stamp.h could win over the new one.
    const QByteArray prints =
        "#include <cstdio>\n#include \"stamp.h\"\nint main() { std::printf(\"%s\\n\", STAMP); }\n";
    const QByteArray stampIt =
        "quorvel_stamp(TARGET hello TEMPLATE include/stamp.h.in MAJOR 1 MINOR 2)\n";
    // A key of "<build>/" puts the file in the build tree before the configure.
    // clang-format off
    QTest::newRow("an old header in the build tree, CMAKE_INCLUDE_CURRENT_DIR set after the call") << Files{{"main.cpp", prints}, {"include/stamp.h.in", header}, {"<build>/stamp.h", "#define STAMP \"old\"\n"}} << stampIt + "set(CMAKE_INCLUDE_CURRENT_DIR ON)\n" << false << QByteArray("/stamp.h\" stands where an #include finds it before the stamp: remove it");
    QTest::newRow("an old header in the target's source directory") << Files{{"main.cpp", prints}, {"include/stamp.h.in", header}, {"stamp.h", "#define STAMP \"old\"\n"}} << stampIt << false << QByteArray("/stamp.h\" stands where an #include finds it before the stamp: remove it");
    // The two outputs are kept apart, but an #include names just v.h and would find the same one
    // from every source of hello.
    QTest::newRow("two header templates with one output name") << Files{{"a/v.h.in", header}, {"b/v.h.in", header}} << QByteArray("quorvel_stamp(TARGET hello TEMPLATE buildinfo.cpp.in MAJOR 1 MINOR 2)\nquorvel_stamp(TARGET hello TEMPLATE a/v.h.in MAJOR 1 MINOR 2)\nquorvel_stamp(TARGET hello TEMPLATE b/v.h.in MAJOR 1 MINOR 2)\n") << false << QByteArray("/a/v.h.in and <source>/b/v.h.in both give v.h to hello, whose sources would all include the first: rename one");
    // mid(23) cuts off the line #include "buildinfo.h" with its line end, 22 characters and one,
    // in favour of the include of core/buildinfo.h. The buildinfo.h left beside main.cpp stops the
    // compiler with #error if the stamped source finds that one and not its own neighbour.
    QTest::newRow("a compiled template in a directory of its own includes its neighbour") << Files{{"core/buildinfo.cpp.in", fileBytes(QUORVEL_SOURCE_DIR "/examples/hello/buildinfo.cpp.in")}, {"core/buildinfo.h", fileBytes(QUORVEL_SOURCE_DIR "/examples/hello/buildinfo.h")}, {"buildinfo.h", "#error the neighbour of main.cpp\n"}, {"main.cpp", "#include \"core/buildinfo.h\"\n" + fileBytes(QUORVEL_SOURCE_DIR "/examples/hello/main.cpp").mid(23)}} << QByteArray("quorvel_stamp(TARGET hello TEMPLATE core/buildinfo.cpp.in MAJOR 1 MINOR 2)\n") << true << QByteArray("hello 1.2.14064 (revision 0:");
    // The old output would not compile. The test ends at the warning for this row, though, and
    // does not build.
    QTest::newRow("an old compiled output beside its template: a warning") << Files{{"buildinfo.cpp", "#error the old output\n"}} << QByteArray("quorvel_stamp(TARGET hello TEMPLATE buildinfo.cpp.in MAJOR 1 MINOR 2)\n") << true << QByteArray("/buildinfo.cpp\" lies beside its template; the build compiles the stamp instead");
    // get_target_property() sets seen to seen-NOTFOUND when the property has no value, so this
    // text means that lib passes no include directory on to its consumers.
    QTest::newRow("a library's stamped header is its own by default") << Files{{"include/stamp.h.in", header}} << QByteArray("add_library(lib STATIC main.cpp)\nquorvel_stamp(TARGET lib TEMPLATE include/stamp.h.in MAJOR 1 MINOR 2)\nquorvel_stamp(TARGET hello TEMPLATE buildinfo.cpp.in MAJOR 1 MINOR 2)\nget_target_property(seen lib INTERFACE_INCLUDE_DIRECTORIES)\nmessage(STATUS \"consumers see: ${seen}\")\n") << true << QByteArray("consumers see: seen-NOTFOUND");
    // clang-format on
}

// Which file an #include finds: an old output that it would find before the stamp stops the
// configure (a compiled one is only warned about), two stamps of one name are refused, and
// a compiled stamp finds its template's neighbours wherever the template is.
void TestCMakeLayouts::whatAnIncludeFinds()
{
    if (base.generator != QLatin1String("Ninja"))
        QSKIP("The configure-time checks do not depend on the generator");
    QFETCH(Files, files);
    QFETCH(QByteArray, call);
    QFETCH(bool, configures);
    QFETCH(QByteArray, said);
    // The names of the files go into the hash as well, so that two rows with the same call would
    // still get trees of their own.
    const QString tag = QString::number(qHash(call + files.keys().join(' ').toUtf8()), 16);
    const QString source = callingProject("include-" + tag, call);
    QVERIFY(!source.isEmpty());
    CMakeBuild build = builder("include-build-" + tag);
    QMap<QString, QByteArray> inSource;
    for (auto it = files.begin(); it != files.end(); ++it) {
        // "<build>/" has eight characters, and what follows is the path within the build tree.
        // Writing the file there makes the build tree before CMake first sees it.
        if (it.key().startsWith("<build>/"))
            QVERIFY(writeTree(build.binary, Files{{it.key().mid(8), it.value()}}));
        else
            inSource.insert(it.key(), it.value());
    }
    // Comes after callingProject(), so a row's main.cpp or buildinfo.h takes the place of the
    // example's.
    QVERIFY(writeTree(source, inSource));
    const QuorvelRun configure = build.configure(source, {package});
    said.replace("<source>", QFile::encodeName(source));
    QVERIFY2((configure.status == 0) == configures, configure.err.constData());
    // Three kinds of row end here: those whose configure must fail, those that print a warning,
    // and the one that looks for a status message, which CMake writes to standard output. For the
    // rest said is what the program prints, and they go on to the build.
    if (!configures || !configure.err.isEmpty() || said.startsWith("consumers")) {
        QVERIFY2((configure.out + configure.err).simplified().contains(said),
                 (configure.out + configure.err).constData());
        return;
    }
    QCOMPARE(buildAndRun(build).left(said.size()), said);
}

// The rows tell one story: each change starts from the state that the one before it left, so their
// order is part of the test. No row may be moved, left out or added without a look at those after
// it.
void TestCMakeLayouts::revisionSourceChanges_data()
{
    QTest::addColumn<int>("step");
    const QString tag = base.generator.split(' ').first();
    sourceOuter = dir.filePath("source-outer-" + tag);
    sourceProject = sourceOuter + "/proj";
    const QString &outer = sourceOuter;
    const QString &project = sourceProject;
    const QString elsewhere = dir.filePath("source-elsewhere-" + tag);
    const QByteArray node = "0123456789abcdef0123456789abcdef01234567";
    const QByteArray other = "fedcba9876543210fedcba9876543210fedcba98";
    // Gives a function and not a revision: hg is asked when the row calls it, after the change and
    // the build. The path is copied into it, since it outlives this method.
    const auto parentOf = [this](const QString &where) {
        return [this, where] { return base.parent(where); };
    };
    const auto fixed = [](const QByteArray &stamp) { return [stamp] { return stamp; }; };
    // A file that holds its own name, and a commit of it. The name must be new in that repository,
    // or there would be nothing to commit. A QVERIFY that fails in here leaves just this function.
    const auto commit = [this](const QString &where, const char *name) {
        QVERIFY(writeBytes(where + "/" + name, name));
        base.hg({"commit", "-qA", "-m", name}, where);
    };
    // clang-format off
    const std::vector<std::pair<const char *, SourceChange>> table = {
        {"configured inside an outer working copy", {[] {}, parentOf(outer)}},
        {"hg init and a commit in the project", {[=] { base.hg({"init"}, project); commit(project, "inner"); }, parentOf(project)}},
        {"a commit there", {[=] { commit(project, "inner-2"); }, parentOf(project)}},
        {"a .hg_archival.txt committed at its root: still a working copy", {[=] {
             // A working copy and an archive's file now stand in the same directory, and the
             // working copy has to win: the stamp is the new commit and not the id written in the
             // file.
             QVERIFY(writeBytes(project + "/.hg_archival.txt", "node: " + node + "\n"));
             commit(project, "inner-3");
         }, parentOf(project)}},
        {"the project's .hg a link to another store", {[=] {
             // The project's repository had three commits and the new one gets three as well, so
             // both are at revision 2. The id alone tells that the link leads to another store.
             QVERIFY(QDir(project + "/.hg").removeRecursively());
             // Removed here because a later row takes the .hg away, and this file would then count
             // as a release archive where the outer working copy is expected.
             QVERIFY(QFile::remove(project + "/.hg_archival.txt"));
             base.hg({"init", elsewhere}, dir.path());
             commit(elsewhere, "elsewhere");
             commit(elsewhere, "elsewhere-2");
             commit(elsewhere, "elsewhere-3");
             QVERIFY(QFile::link(elsewhere + "/.hg", project + "/.hg"));
         }, parentOf(project)}},
        {"a commit in that store", {[=] { commit(elsewhere, "elsewhere-4"); }, parentOf(project)}},
        {"the project's working copy gone", {[=] { QVERIFY(QFile::remove(project + "/.hg")); }, parentOf(outer)}},
        {"a release archive's file with CR LF line ends there", {[=] {
             // The id must be read without the CR that ends its line. An archive has no revision
             // number, so the stamp is 0:0123456789ab.
             QVERIFY(writeBytes(project + "/.hg_archival.txt", "repo: 5d1c\r\nnode: " + node + "\r\nbranch: default\r\n"));
         }, fixed("0:" + node.left(12))}},
        {"the archive's file a link to another", {[=] {
             // The file behind the link lies outside the project. Its other id, cut to
             // fedcba987654, shows that the link was followed.
             QVERIFY(writeBytes(elsewhere + "/archival", "node: " + other + "\n"));
             QVERIFY(QFile::remove(project + "/.hg_archival.txt"));
             QVERIFY(QFile::link(elsewhere + "/archival", project + "/.hg_archival.txt"));
         }, fixed("0:" + other.left(12))}},
        {"the archive's file gone", {[=] { QVERIFY(QFile::remove(project + "/.hg_archival.txt")); }, parentOf(outer)}},
        {"the outer working copy gone", {[=] { QVERIFY(QDir().rename(outer + "/.hg", outer + "/.hg-away")); }, fixed("0:")}},
        {"the outer working copy back", {[=] { QVERIFY(QDir().rename(outer + "/.hg-away", outer + "/.hg")); }, parentOf(outer)}},
        {"an old stamp written beside the header's template", {[=] {
             // The stamp is left empty because it is not read: a row with a failure text ends
             // after the failed builds.
             QVERIFY(writeBytes(project + "/include/proj/stamp.h", "#define STAMP \"old\"\n"));
         }, fixed(""), "stands where an #include finds it before the stamp: remove it"}},
        {"the old stamp removed: nothing to stamp again", {[=] { QVERIFY(QFile::remove(project + "/include/proj/stamp.h")); }, parentOf(outer), {}, false}},
    };
    // clang-format on
    sourceChanges.clear();
    for (const auto &[name, step] : table) {
        // The size before the push is the index that this row's change is about to get.
        QTest::newRow(name) << int(sourceChanges.size());
        sourceChanges.push_back(step);
    }
}

// Where the revision comes from changes after the configure: a working copy made in the project
// or removed, a .hg that is a link, a release archive's file (CR LF, a link) that appears and
// goes. Every next build stamps what hg parents gives there, without CMake run again, and the
// build after it stamps nothing. A stamped header finds its template's neighbours.
void TestCMakeLayouts::revisionSourceChanges()
{
    QFETCH(int, step);
    // The tree is made in the first row and not in the data function, so that a failure there
    // counts as one of this test. Its own change does nothing: the row checks the first build.
    if (step == 0) {
        QVERIFY(QDir().mkpath(sourceOuter));
        base.hg({"init"}, sourceOuter);
        QVERIFY(writeBytes(sourceOuter + "/README", "outer"));
        base.hg({"commit", "-qA", "-m", "outer 0"}, sourceOuter);
        QCOMPARE(base.run("cp", {"-R", QUORVEL_SOURCE_DIR "/examples/hello", sourceProject}).status,
                 0);
        // clang-format off
        QVERIFY(writeTree(sourceProject, {
            {"header.cpp", "#include <cstdio>\n#include <proj/stamp.h>\n"
                           "int main() { std::printf(\"%s %s\\n\", STAMP, BASE); }\n"},
            {"include/proj/stamp.h.in", "#include \"base.h\"\n#define STAMP \"[%LOCAL%]:[%GLOBAL%]\"\n"},
            {"include/proj/base.h", "#define BASE \"base\"\n"},
        }));
        // clang-format on
        QVERIFY(writeBytes(sourceProject + "/CMakeLists.txt",
                           fileBytes(sourceProject + "/CMakeLists.txt") +
                               "add_executable(header header.cpp)\n"
                               "quorvel_stamp(TARGET header TEMPLATE include/proj/stamp.h.in"
                               " MAJOR 1 MINOR 2 INCLUDE_PREFIX proj)\n"));
        // Adds the project to the outer repository, whose parent is now revision 1. The project
        // has no .hg of its own yet, so the stamp has to find the one above it.
        base.hg({"commit", "-qA", "-m", "outer 1"}, sourceOuter);
        sourceBuild =
            configured(sourceProject, "source-build-" + base.generator.split(' ').first());
        QVERIFY(!sourceBuild.binary.isEmpty());
    }
    // Stops the later rows when step 0 has failed or was not run, as there is then no build tree
    // to work on.
    QVERIFY(!sourceBuild.binary.isEmpty());
    const SourceChange &current = sourceChanges[size_t(step)];
    // Lets the clock move on, so that the files changed next get another modification time than
    // the last stamp saw.
    QTest::qWait(20);
    current.change();
    // A QVERIFY that fails inside change() returns from that function alone. Without this the row
    // would go on and report a second failure that follows from the first.
    if (QTest::currentTestFailed())
        return;
    const Built built = sourceBuild.build();
    if (!current.failure.isEmpty()) {
        QVERIFY2(!built.ok && built.output.contains(current.failure), built.output.constData());
        // The error must come again for as long as its cause is there; a second build may not take
        // the stamp for done.
        QVERIFY(!sourceBuild.build().ok);
        return;
    }
    QVERIFY2(built.ok, built.output.constData());
    QVERIFY2(built.output.contains("Stamping") == current.stamps, built.output.constData());
    const QByteArray stamp = current.stamp();
    // An empty value would mean that hg gave no answer, and two empty values could then pass for
    // equal.
    QVERIFY(!stamp.isEmpty());
    QCOMPARE(sourceBuild.run(sourceBuild.program("hello"), {}).out, helloLine(stamp));
    // "base" comes from base.h, which lies beside the template and not beside the output. The
    // stamped header includes it by its bare name and has to find it from the build tree.
    QCOMPARE(sourceBuild.run(sourceBuild.program("header"), {}).out, stamp + " base\n");
    QTest::qWait(20);
    const Built again = sourceBuild.build();
    QVERIFY2(again.ok && !again.output.contains("Stamping"), again.output.constData());
}

// A .hg planted by another user in a sticky directory above a tarball's tree chooses nothing:
// the build warns and stamps revision 0 until the .hg is the caller's own, when the next build
// stamps its revision.
void TestCMakeLayouts::plantedWorkingCopy()
{
    if (::geteuid() != 0)
        QSKIP("Making files owned by other users needs root");
    const QString tag = base.generator.split(' ').first();
    const QString shared = dir.filePath("planted-" + tag);
    const QString origin = hello("planted-origin-" + tag);
    QVERIFY(QDir().mkpath(shared));
    // Open to everyone for writing, with the sticky bit, as /tmp usually is: any user may put a
    // .hg here, and others cannot take it away.
    QCOMPARE(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
    // Moves just the .hg there. The project is copied in below it without a repository of its own,
    // so a search upwards from the project meets this .hg first.
    QVERIFY(QDir().rename(origin + "/.hg", shared + "/.hg"));
    QCOMPARE(base.run("chown", {"-R", "nobody", shared + "/.hg"}).status, 0);
    const QString project = shared + "/proj";
    QCOMPARE(base.run("cp", {"-R", QUORVEL_SOURCE_DIR "/examples/hello", project}).status, 0);
    const CMakeBuild build = configured(project, "planted-build-" + tag);
    QVERIFY(!build.binary.isEmpty());
    const int starts = build.hgStarts();
    Built built = build.build();
    QVERIFY2(built.ok && built.output.contains("quorvel-watch: warning: no Mercurial working copy"),
             built.output.constData());
    QCOMPARE(build.run(build.program("hello"), {}).out,
             QByteArray("hello 1.2.14064 (revision 0:)\n"));
    // Beyond the stamp being empty, hg must not have been started even once while the .hg belonged
    // to another user.
    QCOMPARE(build.hgStarts(), starts);
    // Root is the caller here, as the test is skipped for anyone else. chown leaves the contents
    // and the modification times as they were, so the new owner is all that tells the build of the
    // change.
    QCOMPARE(base.run("chown", {"-R", "root", shared + "/.hg"}).status, 0);
    built = build.build();
    QVERIFY2(built.ok && built.output.contains("Stamping"), built.output.constData());
    QCOMPARE(build.run(build.program("hello"), {}).out, helloLine(base.parent(project)));
    QVERIFY(base.parent(project).startsWith("0:"));
}

// A project that versions by tags: the fourth changeset after hg tag v2.3.0 (the tag's own
// commit and three more) stamps v2.3.0 and 4; a local tag asks hg again, and one that takes
// the global tag's name hides it; a release archive stamps the same without hg.
void TestCMakeLayouts::versionFromTags()
{
    const QString tag = base.generator.split(' ').first();
    const QString source = hello("tags-" + tag);
    QVERIFY(!source.isEmpty());
    // clang-format off
    QVERIFY(writeTree(source, {
        {"release.cpp", "#include <cstdio>\n#include \"release.h\"\nint main() { std::printf(\"%s\\n\", RELEASE); }\n"},
        {"release.h.in", "#define RELEASE \"[%TAG%]+[%DISTANCE%] [%BRANCH%] [%GLOBAL%]\"\n"},
    }));
    // clang-format on
    QVERIFY(
        writeBytes(source + "/CMakeLists.txt",
                   fileBytes(source + "/CMakeLists.txt") +
                       "add_executable(release release.cpp)\n"
                       "quorvel_stamp(TARGET release TEMPLATE release.h.in MAJOR 1 MINOR 2)\n"));
    // The commit to be tagged is revision 1. The tag's own commit is 2, and the three below are 3,
    // 4 and 5, which puts the parent four changesets after the tag.
    base.hg({"commit", "-qA", "-m", "release"}, source);
    base.hg({"tag", "v2.3.0"}, source);
    for (const char *name : {"a", "b", "c"}) {
        QVERIFY(writeBytes(source + "/" + name, name));
        base.hg({"commit", "-qA", "-m", name}, source);
    }
    const QByteArray id = base.hg({"parents", "--template", "{node|short}"}, source);
    const QByteArray expected = "v2.3.0+4 default " + id + "\n";
    const CMakeBuild build = configured(source, "tags-build-" + tag);
    QVERIFY(!build.binary.isEmpty());
    QCOMPARE(buildAndRun(build, "release"), expected);
    // v9 sits on the parent itself, at distance 0, and the expected line is still the same:
    // {latesttag} counts global tags and passes over local ones.
    base.hg({"tag", "--local", "v9"}, source);
    QCOMPARE(buildAndRun(build, "release"), expected);
    // Kept as it is with v9 alone, to undo the next tag later without another hg command.
    const QByteArray localTags = fileBytes(source + "/.hg/localtags");
    // The local tag takes the name away from the global one, and a local tag does not count. No
    // tag is left, and hg gives null with a distance counted from the start of the history.
    base.hg({"tag", "--local", "-f", "-r", "0", "v2.3.0"}, source);
    // Asked of hg and not written out, so that the test compares the stamp with hg's own answer;
    // the check after it makes sure that the tag is hidden at all.
    const QByteArray hidden =
        base.hg({"parents", "--template", "{latesttag}+{latesttagdistance}"}, source);
    QVERIFY(hidden.startsWith("null+"));
    QCOMPARE(buildAndRun(build, "release"), hidden + " default " + id + "\n");
    // Has to come before the archive: hg writes the latest tag and its distance into the archive's
    // file as it sees them then, and with the tag still hidden that would be null.
    QVERIFY(writeBytes(source + "/.hg/localtags", localTags));

    const QString archive = dir.filePath("tags-archive-" + tag);
    base.hg({"archive", "-q", archive}, source);
    const CMakeBuild fromArchive = configured(archive, "tags-archive-build-" + tag);
    QVERIFY(!fromArchive.binary.isEmpty());
    const int starts = fromArchive.hgStarts();
    QCOMPARE(buildAndRun(fromArchive, "release"), expected);
    // The tag, the distance, the branch and the id all came from the archive's file: the build did
    // not start hg.
    QCOMPARE(fromArchive.hgStarts(), starts);
}

// A working copy built where hg cannot run fails, unless the user chose to stamp without it:
// then revision 0 and an empty id, with a warning at the configure.
void TestCMakeLayouts::withoutHg()
{
    const QString tag = base.generator.split(' ').first();
    const QString source = hello("without-hg-" + tag);
    QVERIFY(!source.isEmpty());
    CMakeBuild build = builder("without-hg-build-" + tag);
    const QString missing = dir.filePath("missing-hg");
    QVERIFY(QDir().mkpath(missing));
    // Answers as a shell does for a command that it cannot find, with a message and status 127.
    QVERIFY(writeBytes(missing + "/hg", "#!/bin/sh\necho 'hg: not found' >&2\nexit 127\n"));
    QVERIFY(QFile::setPermissions(missing + "/hg", QFile::ReadOwner | QFile::WriteOwner |
                                                       QFile::ExeOwner | QFile::ReadOther |
                                                       QFile::ExeOther));
    // Put in front of the path and not in its place, so that cmake and the compiler are still
    // found while this hg comes before the real one.
    build.environment.insert("PATH", missing + ":" + build.environment.value("PATH"));
    // The missing hg does not stop the configure. The query is made when the stamp is, so the
    // failure belongs to the build.
    QuorvelRun configure = build.configure(source, {package});
    QCOMPARE(configure.status, 0);
    Built built = build.build();
    QVERIFY2(!built.ok && built.output.contains("Cannot query revision:"),
             built.output.constData());
    // The same build tree is configured again, so the package's place is already in CMake's cache
    // and need not be given a second time.
    configure = build.configure(source, {"-DQUORVEL_STAMP_WITHOUT_HG=ON"});
    QCOMPARE(configure.status, 0);
    QVERIFY2(configure.err.simplified().contains(
                 "QUORVEL_STAMP_WITHOUT_HG is ON: where hg cannot answer for the working copy, "
                 "buildinfo.cpp carries revision 0 and an empty id"),
             configure.err.constData());
    QCOMPARE(buildAndRun(build), QByteArray("hello 1.2.14064 (revision 0:)\n"));
}

QTEST_GUILESS_MAIN(TestCMakeLayouts)
#include "tst_cmakelayouts.moc"
