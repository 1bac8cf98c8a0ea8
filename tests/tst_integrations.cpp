// quorvel in qmake and Meson projects, as installed: qmake6 with the feature file loaded by
// !load(quorvel), and Meson with the snippet copied as shipped and the pkg-config file. The
// life of a working copy is one table of steps, run under each integration in a throwaway
// working copy of its own; then the layouts each build system has (SUBDIRS and libraries for
// qmake, libraries and an installed header for Meson) and the mistakes it must stop at.

#include "cmakebuild.h"

#include <QDateTime>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <vector>

// One way in: how a project is written, configured and built with it.
struct Integration
{
    // Begins the names of the test rows and of the working copies, so it must be usable in a path.
    // oneContract also compares it with "meson" to decide whether the snippet needs an extra
    // template.
    QString name;
    // The build files of a project whose program hello is main.cpp and the stamped
    // buildinfo.cpp, and whose program header prints the stamped stamp.h.
    std::function<QMap<QString, QByteArray>(const QByteArray &snippet)> project;
    // The first word is the program and the rest are its arguments. oneContract replaces
    // "<source>/hello.pro" as a whole, so that spelling must stay in step with it.
    QStringList configure; // run in the build directory; <source> for the source
    // Split in the same way, with room on both sides: a test may put words such as env or faketime
    // before it and options such as -j after it.
    QStringList build;
    QString configuredFile; // what the configure wrote, which a build must leave alone
};

// Runs the same expectations against real qmake6, make, meson and ninja, with the quorvel that
// initTestCase installs into a temporary prefix. A test writes a project with repository(),
// configures and builds it, then runs the built program and compares what it prints with what hg
// says of the working copy. All tests share the prefix, the environment and the temporary
// directory, so each needs names of its own for its trees. Only the rows of workingCopyLife share
// a tree on purpose and depend on their order.
class TestIntegrations : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void workingCopyLife_data();
    void workingCopyLife();
    void tarballAndArchive_data();
    void tarballAndArchive();
    void qmakeLayouts();
    void qmakeMistakes_data();
    void qmakeMistakes();
    void qmakeCleans();
    void mesonLibraries_data();
    void mesonLibraries();
    void oneContract_data();
    void oneContract();
    void twoProjectFilesInOneDirectory_data();
    void twoProjectFilesInOneDirectory();
    void copiedAndMovedTree();
    void plainMakefileRule();
    void mesonTemplateLinkedIntoAnotherWorkingCopy();

private:
    // A working copy at name holding the example, the header stamp and files; its build
    // directory beside it.
    QString repository(const QString &name, const QMap<QString, QByteArray> &files,
                       bool commit = true);
    QuorvelRun configure(const Integration &integration, const QString &source,
                         const QString &build, const QStringList &extra = {});
    Built build(const Integration &integration, const QString &build,
                const QStringList &prefix = {}, const QStringList &extra = {});
    QByteArray runProgram(const QString &build, const QString &name);
    QString brokenBin();
    QString withoutInstalledFeature();

    QTemporaryDir dir;
    // Holds the environment in which the tools run and the count of hg starts that several tests
    // compare. A test that needs another environment changes a copy, as qmakeMistakes does, since
    // a change here would reach the tests after it.
    CMakeBuild base;
    QString prefix;
    // The text of the installed stamp.meson, pasted into the Meson projects unchanged except where
    // a row of oneContract replaces its options.
    QByteArray snippet;
    // The order is fixed: tests of a single build system take qmake as element 0 and Meson as
    // element 1.
    std::vector<Integration> integrations;

    // The life of a working copy: each step's change and what the next build must do.
    struct Step
    {
        // Runs before the build and may start hg itself, so the test counts hg starts only after
        // it.
        std::function<void(const QString &source)> change;
        // Stands for two expectations at once: the build says that it stamps buildinfo.cpp, and it
        // starts hg. When it is false, neither may happen.
        bool stamps;
        bool recompiles;
        // The version the built program must report. The step that takes SOURCE_DATE_EPOCH away
        // and sets another day gives its own value; the others keep this one.
        QByteArray version = "1.2.14064";
        QStringList prefix = {};
        // When not empty, the build must fail and say this, and the programs built earlier must
        // still print what they did. The two flags above are then not looked at.
        QByteArray failure = {};
        QStringList extra = {};
    };
    // The test rows carry only an index into this list, so it must keep the order in which
    // workingCopyLife_data filled it for as long as the rows run.
    std::vector<std::pair<int, Step>> steps;
};

void TestIntegrations::initTestCase()
{
    QVERIFY(dir.isValid());
    prefix = dir.filePath("prefix");
    QVERIFY(base.setUp(dir.path(), prefix));
    // Lets qmake find quorvel.prf in the temporary prefix. Without it load(quorvel) would depend
    // on what the system has installed, and the projects would stop at their own error line.
    base.environment.insert("QMAKEFEATURES", prefix + "/" QUORVEL_QMAKE_FEATURES_DIR);
    base.environment.insert("PKG_CONFIG_PATH", prefix + "/share/pkgconfig");
    snippet = fileBytes(prefix + "/share/quorvel/meson/stamp.meson");
    // These two checks end the suite here when the installation lacks a file, rather than letting
    // each later test fail with an obscure message from qmake or Meson.
    QVERIFY2(snippet.contains("custom_target("), "the Meson snippet is not installed");
    QVERIFY(QFile::exists(prefix + "/" QUORVEL_QMAKE_FEATURES_DIR "/quorvel.prf"));

    const QByteArray header = "#include <cstdio>\n#include \"stamp.h\"\n"
                              "int main() { std::printf(\"%s\\n\", STAMP); }\n";
    // Pushed first, because the single-system tests address qmake as element 0. Its project
    // function ignores the snippet, which only Meson needs.
    integrations.push_back(
        {"qmake",
         [header](const QByteArray &) {
             // The two programs live in sub-projects that each load the feature. The stamped
             // header includes base.h, which lies beside the template and not beside the output,
             // and header.pro names no include path for it: the program compiles only if the
             // feature makes the template's directory searchable.
             return QMap<QString, QByteArray>{
                 {"hello.pro", "TEMPLATE = subdirs\nSUBDIRS = hello header\n"},
                 {"hello/hello.pro", "TEMPLATE = app\nCONFIG += console\nCONFIG -= qt\n"
                                     "SOURCES = ../main.cpp\nHEADERS = ../buildinfo.h\n"
                                     "INCLUDEPATH += ..\n"
                                     "QUORVEL_TEMPLATES = ../buildinfo.cpp.in\n"
                                     "QUORVEL_MAJOR = 1\nQUORVEL_MINOR = 2\n"
                                     "!load(quorvel): error(\"quorvel's feature not found\")\n"},
                 {"header/header.pro", "TEMPLATE = app\nCONFIG += console\nCONFIG -= qt\n"
                                       "SOURCES = header.cpp\n"
                                       "QUORVEL_TEMPLATES = include/stamp.h.in\n"
                                       "QUORVEL_MAJOR = 1\nQUORVEL_MINOR = 2\n"
                                       "!load(quorvel): error(\"quorvel's feature not found\")\n"},
                 {"header/header.cpp", header},
                 {"header/include/stamp.h.in", "#include \"base.h\"\n"
                                               "#define STAMP \"[%LOCAL%]:[%GLOBAL%] \" BASE\n"},
                 {"header/include/base.h", "#define BASE \"base\"\n"},
             };
         },
         {"qmake6", "<source>/hello.pro"},
         {"make", "-s"},
         "Makefile"});
    // Pushed second, as element 1. The lambda's parameter is used here, not the member of the same
    // name.
    integrations.push_back(
        {"meson",
         [header](const QByteArray &snippet) {
             // The snippet must come straight after project(), since the lines below use the
             // buildinfo_cpp and quorvel_stamp it defines, also in the subdirectory.
             // build_always_stale makes ninja run the command at each build; without it only a
             // changed template would, and a new commit would go unnoticed. Here the project
             // itself adds the include directory for base.h.
             return QMap<QString, QByteArray>{
                 {"meson.build", "project('hello', 'cpp')\n" + snippet +
                                     "executable('hello', 'main.cpp', buildinfo_cpp)\n"
                                     "subdir('header')\n"},
                 {"header/meson.build",
                  "stamp_h = custom_target(input: 'include/stamp.h.in', output: 'stamp.h',\n"
                  "  command: quorvel_stamp + ['1', '2', '@INPUT@', '@INPUT@'],\n"
                  "  build_always_stale: true)\n"
                  "executable('header', 'header.cpp', stamp_h,\n"
                  "  include_directories: include_directories('include'))\n"},
                 {"header/header.cpp", header},
                 {"header/include/stamp.h.in", "#include \"base.h\"\n"
                                               "#define STAMP \"[%LOCAL%]:[%GLOBAL%] \" BASE\n"},
                 {"header/include/base.h", "#define BASE \"base\"\n"},
             };
         },
         {"meson", "setup", ".", "<source>"},
         {"ninja"},
         "build.ninja"});
}

// Returns an empty string when the copy or a file cannot be made, which most callers check with
// isEmpty(). The name must be new: cp -R into a directory that exists would put the example inside
// it instead of making it the root.
QString TestIntegrations::repository(const QString &name, const QMap<QString, QByteArray> &files,
                                     bool commit)
{
    const QString root = dir.filePath(name);
    if (base.run("cp", {"-R", QUORVEL_SOURCE_DIR "/examples/hello", root}).status != 0)
        return QString();
    QFile::remove(root + "/CMakeLists.txt");
    // Written after the copy, so a file given here replaces the example's file of the same name,
    // and directories that the example lacks are made on the way.
    for (auto it = files.begin(); it != files.end(); ++it) {
        const QString path = root + "/" + it.key();
        if (!QDir().mkpath(QFileInfo(path).path()) || !writeBytes(path, it.value()))
            return QString();
    }
    // The first commit becomes revision 0, which the expected output of several tests counts from.
    // Without the commit the tree has no repository at all, as a tarball needs, or as a test that
    // must add something before the first commit wants it.
    if (commit) {
        base.hg({"init"}, root);
        base.hg({"commit", "-qA", "-m", "first"}, root);
    }
    return root;
}

QuorvelRun TestIntegrations::configure(const Integration &integration, const QString &source,
                                       const QString &build, const QStringList &extra)
{
    QDir().mkpath(build);
    QStringList command = integration.configure;
    // Replaces inside each word, not only whole words: for a source of /t/a, "<source>/hello.pro"
    // becomes "/t/a/hello.pro" and a lone "<source>" becomes "/t/a".
    command.replaceInStrings("<source>", source);
    return base.run(command.first(), command.mid(1) + extra, build);
}

Built TestIntegrations::build(const Integration &integration, const QString &build,
                              const QStringList &prefix, const QStringList &extra)
{
    // The prefix has to come first, since its first word is then the program that runs: {"env",
    // "PATH=..."} with {"make", "-s"} and {"-j", "8"} gives env PATH=... make -s -j 8.
    const QStringList command = prefix + integration.build + extra;
    const QuorvelRun run = base.run(command.first(), command.mid(1), build);
    // Both streams are joined because the tests look for notices, warnings and errors without
    // caring which stream the build tool passes them on.
    return {run.status == 0, run.out + run.err};
}

// The modification time of each object file below build.
static QMap<QString, QDateTime> objectTimes(const QString &build)
{
    QMap<QString, QDateTime> times;
    // The hidden filter is needed for the search to enter directories whose names begin with a
    // dot, such as the feature's .quorvel.
    QDirIterator it(build, {"*.o"}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo file(it.next());
        times.insert(file.filePath(), file.lastModified());
    }
    return times;
}

// What the program name built in build prints.
QByteArray TestIntegrations::runProgram(const QString &build, const QString &name)
{
    // The filter on executable files passes over directories of the same name, such as the hello
    // sub-project's, and the first match is taken, so a build directory should hold one program of
    // a name.
    QDirIterator it(build, {name}, QDir::Files | QDir::Executable, QDirIterator::Subdirectories);
    // A missing program gives a text instead of a failure. That lets workingCopyLife ask for the
    // output before the first build, while a later comparison with real output still fails and
    // names the program.
    return it.hasNext() ? base.run(it.next(), {}).out : QByteArray("no program " + name.toLatin1());
}

// A qt.conf whose qmake has all of its own mkspecs but no quorvel feature, even where quorvel's
// package is installed.
QString TestIntegrations::withoutInstalledFeature()
{
    // The directory repeats qmake's own data as links, with one gap where quorvel.prf would be.
    // qmake accepts it through a qt.conf handed over with -qtconf, so nothing on the system has to
    // change.
    const QString data = dir.filePath("qt-data");
    const QString hostData =
        QString::fromLocal8Bit(base.run("qmake6", {"-query", "QT_HOST_DATA"}).out.trimmed());
    QDir().mkpath(data + "/mkspecs/features");
    // The features directory is made for real and filled one link at a time, because a link to the
    // whole of it would bring an installed quorvel.prf along.
    for (const QString &folder : {QString("mkspecs"), QString("mkspecs/features")}) {
        const QDir real(hostData + "/" + folder);
        for (const QString &name : real.entryList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
            // At the first level this skips "features", which already stands as a real directory;
            // at the second it leaves out the one file that must not be found. The rest, such as
            // the platform directories, are linked whole.
            if (name != "features" && name != "quorvel.prf")
                QFile::link(real.filePath(name), data + "/" + folder + "/" + name);
        }
    }
    writeBytes(data + "/qt.conf",
               "[Paths]\nPrefix=/usr\nHostData=" + QFile::encodeName(data) + "\n");
    return data + "/qt.conf";
}

// A directory whose hg fails as a damaged store does.
QString TestIntegrations::brokenBin()
{
    const QString broken = dir.filePath("broken-bin");
    QDir().mkpath(broken);
    // The message goes to standard error and the status is not 0, so callers can expect "hg:
    // abort: store damaged" in the output of a build that does not accept a failing hg.
    writeBytes(broken + "/hg", "#!/bin/sh\necho 'abort: store damaged' >&2\nexit 255\n");
    // Without the permission to execute, a search along PATH would pass this script over and find
    // the real hg behind it.
    QFile::setPermissions(broken + "/hg", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                              QFile::ReadOther | QFile::ExeOther);
    return broken;
}

// The rows form one history and later ones rest on earlier ones. "hg back" changes nothing itself
// and still expects a stamp, because the failed build before it left a commit unstamped;
// "SOURCE_DATE_EPOCH again" expects one because the day before it was another. A new row must fit
// the state its neighbours leave behind.
void TestIntegrations::workingCopyLife_data()
{
    QTest::addColumn<int>("integration");
    QTest::addColumn<int>("step");
    // Read once here, so that the step that edits the template writes known text and does not
    // depend on what the working copy holds by then.
    const QByteArray original = fileBytes(QUORVEL_SOURCE_DIR "/examples/hello/buildinfo.cpp.in");
    // Adds a new file, named after the count of hg starts so far, so that the commit has something
    // to record. It is kept in the steps and runs much later than this function, with the count of
    // that moment.
    const auto commit = [this](const QString &source) {
        const QString name = "change-" + QString::number(base.hgStarts());
        QVERIFY(writeBytes(source + "/" + name, "x"));
        base.hg({"commit", "-qA", "-m", name}, source);
    };
    const QString broken = brokenBin();
    // SOURCE_DATE_EPOCH has to go, or it would decide the date in place of the faked clock.
    // NO_FAKE_STAT leaves file times as they are, so that make and ninja compare real ones. 4 July
    // 2013 is day 185 of its year, which gives the 13185 that the step expects.
    const QStringList faketime{
        "env", "-u", "SOURCE_DATE_EPOCH", "NO_FAKE_STAT=1", "faketime", "2013-07-04 12:00:00"};
    // clang-format off
    const std::vector<std::pair<const char *, Step>> table = {
        {"the first build", {[](const QString &) {}, true, true}},
        {"nothing changed", {[](const QString &) {}, false, false}},
        {"a commit", {commit, true, true}},
        {"an update to an older revision", {[this](const QString &source) { base.hg({"update", "-q", "-r", "0"}, source); }, true, true}},
        {"back to the tip", {[this](const QString &source) { base.hg({"update", "-q", "tip"}, source); }, true, true}},
        {"a new day under faketime", {[](const QString &) {}, true, true, "1.2.13185", faketime}},
        {"SOURCE_DATE_EPOCH again", {[](const QString &) {}, true, true}},
        {"the template edited", {[original](const QString &source) { QVERIFY(writeBytes(source + "/buildinfo.cpp.in", original + "// edited\n")); }, true, true}},
        {"a failing hg fails the build", {commit, false, false, "1.2.14064", {"env", "PATH=" + broken + ":" + qEnvironmentVariable("PATH")}, "hg: abort: store damaged"}},
        {"hg back", {[](const QString &) {}, true, true}},
        {"commits, then -j 8", {[commit](const QString &source) { commit(source); commit(source); }, true, true, "1.2.14064", {}, {}, {"-j", "8"}}},
        {"nothing changed again", {[](const QString &) {}, false, false}},
    };
    // clang-format on
    steps.clear();
    // The rows of one integration all come before those of the next, so each working copy lives
    // through the whole table in order.
    for (int i = 0; i < int(integrations.size()); ++i) {
        for (const auto &[name, step] : table) {
            // The index is taken before the step is added, so it names the element that the next
            // statement creates: with twelve steps, qmake's rows get 0 to 11 and Meson's 12 to 23.
            QTest::addRow("%s: %s", qPrintable(integrations[size_t(i)].name), name)
                << i << int(steps.size());
            steps.push_back({i, step});
        }
    }
}

// One working copy's life under each integration, one step after another: each build stamps
// what hg parents says, starts hg only when the stamp can change, recompiles only what
// compiles or includes the stamp, and never configures again.
void TestIntegrations::workingCopyLife()
{
    QFETCH(int, integration);
    QFETCH(int, step);
    const Integration &way = integrations[size_t(integration)];
    const Step &current = steps[size_t(step)].second;
    // The same for each row of an integration, so that a row finds what the row before it left. A
    // row run alone gets a fresh tree and starts as a first build.
    const QString source = dir.filePath("life-" + way.name);
    const QString binary = source + "-build";
    if (!QFile::exists(source)) {
        QVERIFY(!repository("life-" + way.name, way.project(snippet)).isEmpty());
        const QuorvelRun configured = configure(way, source, binary);
        QVERIFY2(configured.status == 0, configured.out + configured.err);
    }
    // Read before the change, for the check at the end that the build has not configured again:
    // neither a commit nor an edited template may rewrite the Makefile or build.ninja.
    const QDateTime configuredAt = QFileInfo(binary + "/" + way.configuredFile).lastModified();
    current.change(source);
    // A QVERIFY that fails inside the step returns only from the step's function. This check stops
    // the test itself, before a build of a tree that was not changed as planned.
    if (QTest::currentTestFailed())
        return;
    // Taken after the change, whose own hg commands would otherwise be counted as the build's.
    const int hgBefore = base.hgStarts();
    const QByteArray before = runProgram(binary, "hello") + runProgram(binary, "header");
    const QMap<QString, QDateTime> objects = objectTimes(binary);
    // Puts some distance between the times just read and those of files written next, so that a
    // recompiled object can be told from an old one by its modification time.
    QTest::qWait(20);
    const Built built = build(way, binary, current.prefix, current.extra);
    // A failed build must leave both programs as they were: no half-made stamp may get into them.
    if (!current.failure.isEmpty()) {
        QVERIFY2(!built.ok && built.output.contains(current.failure), built.output.constData());
        QCOMPARE(runProgram(binary, "hello") + runProgram(binary, "header"), before);
        return;
    }
    QVERIFY2(built.ok, built.output.constData());
    QCOMPARE(built.output.contains("Stamping buildinfo.cpp"), current.stamps);
    // Compares whether hg started, not how often, since two stamps are made in each build. With
    // nothing changed the count must stand still, which shows that the decision not to stamp needs
    // no hg.
    QCOMPARE(base.hgStarts() > hgBefore, current.stamps);
    QStringList recompiled;
    const QMap<QString, QDateTime> after = objectTimes(binary);
    for (auto it = after.begin(); it != after.end(); ++it) {
        // An object that was not there before has an invalid time in the old list, which differs
        // from any real one, so a new object counts as recompiled.
        if (objects.value(it.key()) != it.value())
            recompiled << QFileInfo(it.key()).fileName();
    }
    QCOMPARE(!recompiled.isEmpty(), current.recompiles);
    // main.cpp does not include the stamp, so no object with "main" in its name may be made again.
    // The first build, with no objects before it, has to compile it and is exempt.
    if (!objects.isEmpty())
        QVERIFY2(recompiled.filter("main").isEmpty(), qPrintable(recompiled.join(' ')));
    const QByteArray parent = base.parent(source);
    QCOMPARE(runProgram(binary, "hello"), helloLine(parent, current.version));
    // The header's template gives the local number, a colon, the global id and then base.h's text,
    // so the line reads like "0:0123456789ab base".
    QCOMPARE(runProgram(binary, "header"), parent + " base\n");
    // The time still equals the one read before the change, so the build tool did not go back to
    // qmake or meson setup.
    QCOMPARE(QFileInfo(binary + "/" + way.configuredFile).lastModified(), configuredAt);
    // Nothing beside the templates.
    QCOMPARE(base.hg({"status", "--unknown"}, source), QByteArray());
}

void TestIntegrations::tarballAndArchive_data()
{
    QTest::addColumn<int>("integration");
    QTest::addColumn<bool>("archive");
    for (int i = 0; i < int(integrations.size()); ++i) {
        const QString name = integrations[size_t(i)].name;
        QTest::addRow("%s: a tarball", qPrintable(name)) << i << false;
        QTest::addRow("%s: an hg archive", qPrintable(name)) << i << true;
    }
}

// A tree without a working copy stamps 0 and an empty id, with the warning once; an hg
// archive stamps its node; neither starts hg.
void TestIntegrations::tarballAndArchive()
{
    QFETCH(int, integration);
    QFETCH(bool, archive);
    const Integration &way = integrations[size_t(integration)];
    const QString tag = way.name + (archive ? "-archive" : "-tarball");
    // The last argument decides whether there is a repository: a tarball's tree must have none,
    // while the archive needs a commit to be made from.
    QString source = repository("tree-" + tag, way.project(snippet), archive);
    QVERIFY(!source.isEmpty());
    // What a tree without a working copy stamps: local number 0, a colon and no id. An archive
    // keeps the 0, as it carries no local number, and only adds its id.
    QByteArray revision = "0:";
    if (archive) {
        // The build uses the archive, not the working copy it came from, so the id cannot have
        // been read from a repository.
        const QString archived = dir.filePath("archived-" + tag);
        base.hg({"archive", "-q", archived}, source);
        revision += base.hg({"parents", "--template", "{node|short}"}, source);
        source = archived;
    }
    const QString binary = source + "-build";
    const QuorvelRun configured = configure(way, source, binary);
    QVERIFY2(configured.status == 0, configured.out + configured.err);
    // Counted after the archive and the query above, which start hg themselves.
    const int hgBefore = base.hgStarts();
    for (int i = 0; i < 2; ++i) {
        const Built built = build(way, binary);
        QVERIFY2(built.ok, built.output.constData());
        // Two stamps are made, one for each program, and each warns once in the first build: 2 for
        // a tarball in round 0, then 0 in round 1. An archive knows its revision and gives 0 in
        // both rounds.
        QCOMPARE(built.output.count("quorvel-watch: warning: no Mercurial working copy"),
                 !archive && i == 0 ? 2 : 0);
    }
    QCOMPARE(base.hgStarts(), hgBefore);
    QCOMPARE(runProgram(binary, "hello"), helloLine(revision));
}

// qmake: a SUBDIRS project whose static and shared libraries and Qt program (with a class
// for moc) each stamp, built shadow and in the source tree; a commit re-stamps them all.
void TestIntegrations::qmakeLayouts()
{
    // The start shared by both library projects. It already loads the feature, so the CONFIG and
    // TARGET lines added after it are read later than the load, and the feature has to cope with
    // that order.
    const QByteArray lib = "TEMPLATE = lib\nCONFIG -= qt\nSOURCES = lib.cpp\n"
                           "QUORVEL_TEMPLATES = libinfo.cpp.in\nQUORVEL_MAJOR = 3\n"
                           "QUORVEL_MINOR = 0\n!load(quorvel): error(\"no quorvel\")\n";
    // clang-format off
    const QString source = repository("qmake-layouts", {
        {"all.pro", "TEMPLATE = subdirs\nSUBDIRS = static shared app\napp.depends = static shared\n"},
        {"static/static.pro", lib + "CONFIG += staticlib\nTARGET = stat\n"},
        {"static/lib.cpp", "extern const char *statLibinfo; const char *statInfo() { return statLibinfo; }\n"},
        {"static/libinfo.cpp.in", "const char *statLibinfo = \"static [%MAJOR%] [%LOCAL%]\";\n"},
        {"shared/shared.pro", lib + "TARGET = shar\n"},
        {"shared/lib.cpp", "extern const char *sharLibinfo; const char *sharInfo() { return sharLibinfo; }\n"},
        {"shared/libinfo.cpp.in", "const char *sharLibinfo = \"shared [%MAJOR%] [%LOCAL%]\";\n"},
        {"app/app.pro", "TEMPLATE = app\nCONFIG += console\nQT = core\nSOURCES = app.cpp\n"
                        "HEADERS = ticker.h\n"
                        "LIBS += -L../static -lstat -L../shared -lshar\n"
                        "QMAKE_RPATHDIR += $$OUT_PWD/../shared\n"
                        "QUORVEL_TEMPLATES = version.h.in\nQUORVEL_MAJOR = 1\nQUORVEL_MINOR = 0\n"
                        "!load(quorvel): error(\"no quorvel\")\n"},
        {"app/app.cpp", "#include <QCoreApplication>\n#include <cstdio>\n#include \"ticker.h\"\n"
                        "#include \"version.h\"\nconst char *statInfo(); const char *sharInfo();\n"
                        "int main(int argc, char **argv) { QCoreApplication app(argc, argv); Ticker ticker;\n"
                        "  std::printf(\"%s|%s|%s\\n\", VERSION, statInfo(), sharInfo()); }\n"},
        {"app/ticker.h", "#include <QObject>\nclass Ticker : public QObject { Q_OBJECT };\n"},
        {"app/version.h.in", "#define VERSION \"app [%LOCAL%]\"\n"},
    });
    // clang-format on
    QVERIFY(!source.isEmpty());
    const Integration &qmake = integrations[0];
    // The shadow build comes first, while the source tree is still free of build products. The
    // second pass builds in the source tree itself and goes on with the same repository.
    for (const QString &binary : {source + "-shadow", source}) {
        QVERIFY(QDir().mkpath(binary));
        const QuorvelRun configured = base.run("qmake6", {source + "/all.pro"}, binary);
        QVERIFY2(configured.status == 0, configured.out + configured.err);
        // Each round ends with a commit, so the next build must stamp anew. The local numbers seen
        // are 0 and 1 in the shadow build, then 2 and 3 in the source tree.
        for (int round = 0; round < 2; ++round) {
            const Built built = build(qmake, binary, {}, {"-j", "4"});
            QVERIFY2(built.ok, built.output.constData());
            const QByteArray local = base.parent(source).split(':').first();
            // One line shows all three stamps, such as "app 1|static 3 1|shared 3 1", so a library
            // left with an old stamp shows up beside a fresh program.
            QCOMPARE(runProgram(binary, "app"),
                     "app " + local + "|static 3 " + local + "|shared 3 " + local + "\n");
            // The content goes 0, 1, 0, 1 over both passes and so differs from the one committed
            // before, which gives hg something to commit.
            QVERIFY(writeBytes(source + "/more", QByteArray::number(round)));
            base.hg({"commit", "-qA", "-m", "more"}, source);
        }
        if (binary == source) {
            // In the source tree too, the outputs stand in the feature's own directory only.
            QVERIFY(!QFile::exists(source + "/app/version.h"));
            QVERIFY(!QFile::exists(source + "/static/libinfo.cpp"));
        }
    }
}

void TestIntegrations::qmakeMistakes_data()
{
    QTest::addColumn<QByteArray>("variables");
    QTest::addColumn<QByteArray>("message");
    // clang-format off
    QTest::newRow("a template that does not exist") << QByteArray("QUORVEL_TEMPLATES = none.cpp.in\nQUORVEL_MAJOR = 1\nQUORVEL_MINOR = 2\n") << QByteArray("quorvel-watch: the template \"<source>/none.cpp.in\" does not exist");
    QTest::newRow("no major") << QByteArray("QUORVEL_TEMPLATES = buildinfo.cpp.in\nQUORVEL_MINOR = 2\n") << QByteArray("quorvel: QUORVEL_MAJOR is not set");
    QTest::newRow("no minor") << QByteArray("QUORVEL_TEMPLATES = buildinfo.cpp.in\nQUORVEL_MAJOR = 1\n") << QByteArray("quorvel: QUORVEL_MINOR is not set");
    QTest::newRow("no template") << QByteArray("QUORVEL_MAJOR = 1\nQUORVEL_MINOR = 2\n") << QByteArray("quorvel: QUORVEL_TEMPLATES names no template");
    QTest::newRow("an old output beside a header's template") << QByteArray("QUORVEL_TEMPLATES = old.h.in\nQUORVEL_MAJOR = 1\nQUORVEL_MINOR = 2\n") << QByteArray("quorvel-watch: \"<source>/old.h\" stands where an #include finds it before the stamp: remove it");
    // The value is a marker and not qmake text: the test leaves the variables out and runs qmake
    // where the feature cannot be found. The expected words come from the project's own error
    // line, since no feature is there to speak.
    QTest::newRow("the feature not found: the loud form") << QByteArray("QMAKEFEATURES_MISSING") << QByteArray("quorvel's feature not found");
    // clang-format on
}

// A mistake in the variables stops qmake with a message in the feature's own words.
void TestIntegrations::qmakeMistakes()
{
    QFETCH(QByteArray, variables);
    QFETCH(QByteArray, message);
    // The hash of the variables gives each row a directory of its own, which repository() needs.
    const QString tag = QString::number(qHash(variables), 16);
    // old.h and its template are written for each row, but only the row that names old.h.in as a
    // template can stumble over them.
    const QString source =
        repository("qmake-mistake-" + tag, {{"old.h.in", "x\n"}, {"old.h", "x\n"}});
    QVERIFY(!source.isEmpty());
    const bool missing = variables == "QMAKEFEATURES_MISSING";
    QVERIFY(writeBytes(source + "/hello.pro",
                       "SOURCES = main.cpp\n" + (missing ? QByteArray() : variables) +
                           "!load(quorvel): error(\"quorvel's feature not found\")\n"));
    // A copy, because the environment loses QMAKEFEATURES below and the tests after this one still
    // need it.
    CMakeBuild without = base;
    QStringList options;
    if (missing) {
        without.environment.remove("QMAKEFEATURES");
        // Removing the variable is not enough where quorvel's package is installed, as qmake would
        // then find the feature among its own; the replaced data directory closes that way too.
        options << "-qtconf" << withoutInstalledFeature();
    }
    const QuorvelRun configured = without.run("qmake6", options << source + "/hello.pro", source);
    QVERIFY(configured.status != 0);
    message.replace("<source>", QFile::encodeName(source));
    QVERIFY2(configured.err.contains(message), configured.err.constData());
}

// make clean takes the stamps and the watcher's keys away, and the next make stamps again;
// make distclean takes the whole directory of the feature.
void TestIntegrations::qmakeCleans()
{
    const Integration &qmake = integrations[0];
    const QString source = repository("qmake-clean", qmake.project(snippet));
    QVERIFY(!source.isEmpty());
    const QString binary = source + "-build";
    QVERIFY(configure(qmake, source, binary).status == 0);
    QVERIFY(build(qmake, binary).ok);
    // The feature keeps its files in .quorvel, which the search enters only with the hidden
    // filter.
    QDirIterator stamps(binary, {"buildinfo.cpp", "key", "deps"}, QDir::Files | QDir::Hidden,
                        QDirIterator::Subdirectories);
    QStringList made;
    while (stamps.hasNext())
        made << stamps.next();
    // Both stamps have a key and a deps file, which makes 4, and the hello program adds
    // buildinfo.cpp. The header's stamp.h is not among the names searched for.
    QCOMPARE(made.size(), 5);
    QVERIFY(build(qmake, binary, {}, {"clean"}).ok);
    for (const QString &file : made)
        QVERIFY2(!QFile::exists(file), qPrintable(file));
    // The clean has taken the key away with the stamp, so this build must stamp although no
    // revision has changed since.
    const Built again = build(qmake, binary);
    QVERIFY2(again.ok && again.output.contains("Stamping buildinfo.cpp"), again.output.constData());
    QVERIFY(build(qmake, binary, {}, {"distclean"}).ok);
    QVERIFY(!QFile::exists(binary + "/hello/.quorvel"));
    QVERIFY(!QFile::exists(binary + "/header/.quorvel"));
}

void TestIntegrations::mesonLibraries_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("shared") << "shared";
    QTest::newRow("static") << "static";
}

// Meson: a library, shared and static, with a stamped public header that the custom_target
// installs itself; a program links it, and a commit re-stamps both.
void TestIntegrations::mesonLibraries()
{
    QFETCH(QString, kind);
    const Integration &meson = integrations[1];
    // clang-format off
    const QString source = repository("meson-library-" + kind, {
        {"meson.build", "project('mylib', 'cpp')\n" + snippet +
                        "version_h = custom_target(input: 'version.h.in', output: 'version.h',\n"
                        "  command: quorvel_stamp + ['2', '5', '@INPUT@', '@INPUT@'],\n"
                        "  build_always_stale: true, install: true,\n"
                        "  install_dir: get_option('includedir') / 'mylib')\n"
                        "mylib = library('mylib', 'lib.cpp', version_h, install: true)\n"
                        "executable('app', 'app.cpp', version_h, link_with: mylib)\n"},
        {"version.h.in", "#define MYLIB_VERSION \"[%MAJOR%].[%MINOR%] [%LOCAL%]\"\n"},
        {"lib.cpp", "#include \"version.h\"\nconst char *mylibVersion() { return MYLIB_VERSION; }\n"},
        {"app.cpp", "#include <cstdio>\n#include \"version.h\"\nconst char *mylibVersion();\n"
                    "int main() { std::printf(\"%s|%s\\n\", MYLIB_VERSION, mylibVersion()); }\n"},
    });
    // clang-format on
    QVERIFY(!source.isEmpty());
    const QString binary = source + "-build";
    const QString installed = dir.filePath("meson-installed-" + kind);
    // default_library decides what library() builds, so one project serves both rows. The prefix
    // lies in the temporary directory and lets the test install without touching the system.
    const QuorvelRun configured =
        configure(meson, source, binary, {"-Ddefault_library=" + kind, "--prefix=" + installed});
    QVERIFY2(configured.status == 0, configured.out + configured.err);
    for (int round = 0; round < 2; ++round) {
        const Built built = build(meson, binary, {}, {"-j", "8"});
        QVERIFY2(built.ok, built.output.constData());
        const QByteArray local = base.parent(source).split(':').first();
        // The program prints its own copy of the header's text and then the library's: "2.5 0|2.5
        // 0" in the first round and "2.5 1|2.5 1" after the commit. Different halves would mean
        // that one side was not compiled again.
        QCOMPARE(runProgram(binary, "app"), "2.5 " + local + "|2.5 " + local + "\n");
        QVERIFY(writeBytes(source + "/more", QByteArray::number(round)));
        base.hg({"commit", "-qA", "-m", "more"}, source);
    }
    const QuorvelRun install = base.run("meson", {"install", "--quiet"}, binary);
    QVERIFY2(install.status == 0, install.out + install.err);
    // Only the version is compared, because the last round committed once more after its build and
    // the revision number in the installed header is not what is tested here.
    QVERIFY(fileBytes(installed + "/include/mylib/version.h")
                .startsWith("#define MYLIB_VERSION \"2.5 "));
}

using Files = QMap<QString, QByteArray>;

void TestIntegrations::oneContract_data()
{
    QTest::addColumn<int>("integration");
    // The alias is needed by QFETCH further down: as a macro it would split QMap<QString,
    // QByteArray> at the comma.
    QTest::addColumn<Files>("files");
    QTest::addColumn<bool>("brokenHg");
    QTest::addColumn<int>("fails"); // 0: builds, 1: at the configure, 2: at the build
    // Read in three ways when the build is to succeed. Text after "=" is what the program's output
    // must begin with, "again" asks for a second build that stamps nothing, and other text must
    // appear in the build's output. When a step is to fail, it is the message expected there.
    QTest::addColumn<QByteArray>("said");
    const QByteArray prints =
        "#include <cstdio>\n#include \"stamp.h\"\nint main() { std::printf(\"%s\\n\", STAMP); }\n";
    const QByteArray header = "#define STAMP \"[%MAJOR%] [%LOCAL%]\"\n";
    const QByteArray pro = "TEMPLATE = app\nTARGET = hello\nCONFIG += console\nCONFIG -= "
                           "qt\nSOURCES = main.cpp\nQUORVEL_MAJOR = 1\nQUORVEL_MINOR = 2\n";
    const QByteArray load = "!load(quorvel): error(\"no quorvel\")\n";
    const QByteArray stamped = pro + "QUORVEL_TEMPLATES = include/stamp.h.in\n" + load;
    const QByteArray hello = fileBytes(QUORVEL_SOURCE_DIR "/examples/hello/main.cpp");
    const QByteArray info = fileBytes(QUORVEL_SOURCE_DIR "/examples/hello/buildinfo.cpp.in");
    const QByteArray infoHeader = fileBytes(QUORVEL_SOURCE_DIR "/examples/hello/buildinfo.h");
    // Cuts 23 characters from the start of main.cpp, the length of #include "buildinfo.h" with its
    // newline, and puts an include with the directory in its place. The number holds only while
    // the example begins with that line.
    const QByteArray inCore = "#include \"core/buildinfo.h\"\n" + hello.mid(23);
    const auto meson = [&](const QByteArray &body) {
        return "project('hello', 'cpp')\n" + snippet + body;
    };
    // Rows below replace "['1', '2'" and "quorvel_stamp +" in this text. A replacement that finds
    // nothing changes nothing, so the spelling here and there must agree.
    const QByteArray mesonHeader =
        "stamp_h = custom_target(input: 'include/stamp.h.in', output: 'stamp.h',\n"
        "  command: quorvel_stamp + ['1', '2', '@INPUT@', '@INPUT@'], build_always_stale: true)\n";
    // A key of "<build>/" puts the file in the build directory before the configure, "+" in the
    // source after it.
    // clang-format off
    QTest::newRow("qmake: an old header in the build directory") << 0 << Files{{"p.pro", stamped}, {"main.cpp", prints}, {"include/stamp.h.in", header}, {"<build>/stamp.h", "old"}} << false << 1 << QByteArray("/stamp.h\" stands where an #include finds it before the stamp: remove it");
    // The same mistake as in the row above, but made after qmake has run, when its check has
    // already passed: the build has to look again, which is why 2 is expected instead of 1.
    QTest::newRow("qmake: an old header beside the template after qmake ran") << 0 << Files{{"p.pro", stamped}, {"main.cpp", prints}, {"include/stamp.h.in", header}, {"+include/stamp.h", "old"}} << false << 2 << QByteArray("/include/stamp.h\" stands where an #include finds it before the stamp: remove it");
    QTest::newRow("qmake: an old header in the project's directory") << 0 << Files{{"p.pro", stamped}, {"main.cpp", prints}, {"include/stamp.h.in", header}, {"stamp.h", "old"}} << false << 1 << QByteArray("<source>/stamp.h\" stands where an #include finds it before the stamp: remove it");
    QTest::newRow("qmake: an old output beside a compiled template is only warned of") << 0 << Files{{"p.pro", pro + "QUORVEL_TEMPLATES = buildinfo.cpp.in\n" + load}, {"main.cpp", hello}, {"buildinfo.cpp.in", info}, {"buildinfo.h", infoHeader}, {"buildinfo.cpp", "old"}} << false << 0 << QByteArray("buildinfo.cpp\" lies beside its template; the build compiles the stamp instead");
    QTest::newRow("qmake: a relative QUORVEL_REPOSITORY is the project's directory's") << 0 << Files{{"p.pro", "QUORVEL_REPOSITORY = include\n" + stamped}, {"main.cpp", prints}, {"include/stamp.h.in", header}} << false << 0 << QByteArray("=1 0\n");
    QTest::newRow("qmake: two header templates with one output name") << 0 << Files{{"p.pro", pro + "QUORVEL_TEMPLATES = a/stamp.h.in b/stamp.h.in\n" + load}, {"main.cpp", prints}, {"a/stamp.h.in", header}, {"b/stamp.h.in", header}} << false << 1 << QByteArray("quorvel: two templates give stamp.h to ");
    QTest::newRow("qmake: names apart only by what a directory cannot be named") << 0 << Files{{"p.pro", pro + "QUORVEL_TEMPLATES = \"a b.h.in\" a_b.h.in\n" + load}, {"main.cpp", "#include <cstdio>\n#include \"a b.h\"\n#include \"a_b.h\"\nint main() { std::printf(\"%s %s\\n\", ONE, TWO); }\n"}, {"a b.h.in", "#define ONE \"one\"\n"}, {"a_b.h.in", "#define TWO \"two\"\n"}} << false << 0 << QByteArray("=one two\n");
    QTest::newRow("qmake: a compiled template in a directory of its own includes its neighbour") << 0 << Files{{"p.pro", pro + "QUORVEL_TEMPLATES = core/buildinfo.cpp.in\n" + load}, {"main.cpp", inCore}, {"core/buildinfo.cpp.in", info}, {"core/buildinfo.h", infoHeader}} << false << 0 << QByteArray("=hello 1.2.14064 (revision 0:");
    QTest::newRow("qmake: a major version that quorvel takes for its switch") << 0 << Files{{"p.pro", QByteArray(stamped).replace("QUORVEL_MAJOR = 1", "QUORVEL_MAJOR = -v")}, {"main.cpp", prints}, {"include/stamp.h.in", header}} << false << 1 << QByteArray("quorvel-watch: the major version cannot be \"-v\", which quorvel takes for its switch");
    QTest::newRow("qmake: .cc is compiled") << 0 << Files{{"p.pro", pro + "QUORVEL_TEMPLATES = buildinfo.cc.in\n" + load}, {"main.cpp", hello}, {"buildinfo.cc.in", info}, {"buildinfo.h", infoHeader}} << false << 0 << QByteArray("=hello 1.2.14064 (revision 0:");
    QTest::newRow("qmake: .C is compiled as C++") << 0 << Files{{"p.pro", pro + "QUORVEL_TEMPLATES = buildinfo.C.in\n" + load}, {"main.cpp", hello}, {"buildinfo.C.in", info}, {"buildinfo.h", infoHeader}} << false << 0 << QByteArray("=hello 1.2.14064 (revision 0:");
    QTest::newRow("qmake: .CXX is not compiled, and nothing is left to link") << 0 << Files{{"p.pro", stamped + "QUORVEL_TEMPLATES = extra.CXX.in\n" + load}, {"main.cpp", prints}, {"include/stamp.h.in", header}, {"extra.CXX.in", "not C++"}} << false << 0 << QByteArray("=1 0\n");
    // A pair with the next row: both projects are the same but for this option, and hg fails in
    // both. With it the build goes on and stamps local number 0; without it the build fails.
    QTest::newRow("qmake: quorvel_without_hg where hg fails") << 0 << Files{{"p.pro", "CONFIG += quorvel_without_hg\n" + stamped}, {"main.cpp", prints}, {"include/stamp.h.in", header}} << true << 0 << QByteArray("=1 0\n");
    QTest::newRow("qmake: without it, the build fails") << 0 << Files{{"p.pro", stamped}, {"main.cpp", prints}, {"include/stamp.h.in", header}} << true << 2 << QByteArray("hg: abort: store damaged");
    QTest::newRow("qmake: quorvel_verbose traces") << 0 << Files{{"p.pro", "CONFIG += quorvel_verbose\n" + stamped}, {"main.cpp", prints}, {"include/stamp.h.in", header}} << false << 0 << QByteArray("major: \"1\" ");
    QTest::newRow("qmake: debug_and_release") << 0 << Files{{"p.pro", "CONFIG += debug_and_release\n" + stamped}, {"main.cpp", prints}, {"include/stamp.h.in", header}} << false << 0 << QByteArray("=1 0\n");
    QTest::newRow("qmake: a subdirs project is refused") << 0 << Files{{"p.pro", "TEMPLATE = subdirs\nSUBDIRS = app\nQUORVEL_TEMPLATES = include/stamp.h.in\nQUORVEL_MAJOR = 1\nQUORVEL_MINOR = 2\n" + load}, {"include/stamp.h.in", header}} << false << 1 << QByteArray("p.pro is a subdirs project, which compiles nothing: set the QUORVEL_ variables in the sub-project that compiles the stamp");
    // Meson runs the watcher only as a build command, so a mistake that stops qmake at the
    // configure stops Meson at the build, as the 2 says.
    QTest::newRow("meson: an old header beside the template") << 1 << Files{{"meson.build", meson(mesonHeader + "executable('hello', 'main.cpp', stamp_h)\n")}, {"main.cpp", prints}, {"include/stamp.h.in", header}, {"include/stamp.h", "old"}} << false << 2 << QByteArray("/include/stamp.h\" stands where an #include finds it before the stamp: remove it");
    QTest::newRow("meson: an old header in the source directory") << 1 << Files{{"meson.build", meson(mesonHeader + "executable('hello', 'main.cpp', stamp_h)\n")}, {"main.cpp", prints}, {"include/stamp.h.in", header}, {"stamp.h", "old"}} << false << 2 << QByteArray("/stamp.h\" stands where an #include finds it before the stamp: remove it");
    QTest::newRow("meson: an old output beside a compiled template is only warned of") << 1 << Files{{"meson.build", meson("version_cpp = custom_target(input: 'core/version.cpp.in', output: 'version.cpp',\n  command: quorvel_stamp + ['1', '2', '@INPUT@', '@INPUT@'], build_always_stale: true)\nexecutable('hello', 'main.cpp', version_cpp, include_directories: include_directories('core'))\n")}, {"main.cpp", inCore}, {"core/version.cpp.in", info}, {"core/buildinfo.h", infoHeader}, {"core/version.cpp", "old"}} << false << 0 << QByteArray("version.cpp\" lies beside its template; the build compiles the stamp instead");
    QTest::newRow("meson: a compiled template in a directory of its own includes its neighbour") << 1 << Files{{"meson.build", meson("version_cpp = custom_target(input: 'core/version.cpp.in', output: 'version.cpp',\n  command: quorvel_stamp + ['1', '2', '@INPUT@', '@INPUT@'], build_always_stale: true)\nexecutable('hello', 'main.cpp', version_cpp, include_directories: include_directories('core'))\n")}, {"main.cpp", inCore}, {"core/version.cpp.in", info}, {"core/buildinfo.h", infoHeader}} << false << 0 << QByteArray("=hello 1.2.14064 (revision 0:");
    QTest::newRow("meson: a major version that quorvel takes for its switch") << 1 << Files{{"meson.build", meson(QByteArray(mesonHeader).replace("['1', '2'", "['--require-hg', '2'") + "executable('hello', 'main.cpp', stamp_h)\n")}, {"main.cpp", prints}, {"include/stamp.h.in", header}} << false << 2 << QByteArray("quorvel-watch: the major version cannot be \"--require-hg\", which quorvel takes for its switch");
    // The header's command is renamed by the first replacement and named back by the last, so what
    // remains for it is the middle one, which gives the snippet's options --without-hg. It relies
    // on the snippet containing "quorvel_options = []" exactly.
    QTest::newRow("meson: --without-hg where hg fails") << 1 << Files{{"meson.build", meson(QByteArray(mesonHeader).replace("quorvel_stamp +", "quorvel_stamp_without_hg +") + "executable('hello', 'main.cpp', stamp_h)\n").replace("quorvel_options = []", "quorvel_options = ['--without-hg']").replace("quorvel_stamp_without_hg", "quorvel_stamp")}, {"main.cpp", prints}, {"include/stamp.h.in", header}} << true << 0 << QByteArray("=1 0\n");
    // Does not use the installed snippet: the old one's lines are written out. Its request for a
    // version of at least 1.0 is met by this quorvel too, so the configure succeeds and the
    // watcher is the one to object.
    QTest::newRow("meson: the snippet of a quorvel before 2.0") << 1 << Files{{"meson.build", "project('hello', 'cpp')\nquorvel = dependency('quorvel', version: '>=1.0', native: true)\nquorvel_stamp = [quorvel.get_variable('watch'), '--stamp', '@OUTPUT@', '@PRIVATE_DIR@', quorvel.get_variable('quorvel')]\n" + mesonHeader + "executable('hello', 'main.cpp', stamp_h)\n"}, {"main.cpp", prints}, {"include/stamp.h.in", header}} << false << 2 << QByteArray("quorvel-watch: \"--stamp\" is how the Meson snippet of a quorvel before 2.0 called the watcher: copy stamp.meson again from this quorvel's share/quorvel/meson");
    QTest::newRow("meson: --verbose traces") << 1 << Files{{"meson.build", meson(mesonHeader + "executable('hello', 'main.cpp', stamp_h)\n").replace("quorvel_options = []", "quorvel_options = ['--verbose']")}, {"main.cpp", prints}, {"include/stamp.h.in", header}} << false << 0 << QByteArray("major: \"1\" ");
    // With a key in common, each stamp would find the other's at the next build and stamp again,
    // so the second build must not stamp at all.
    QTest::newRow("meson: two stamps in one directory keep a key each") << 1 << Files{{"meson.build", meson(mesonHeader + "other_h = custom_target(input: 'include/other.h.in', output: 'other.h',\n  command: quorvel_stamp + ['3', '4', '@INPUT@', '@INPUT@'], build_always_stale: true)\nexecutable('hello', 'main.cpp', stamp_h, other_h)\n")}, {"main.cpp", prints}, {"include/stamp.h.in", header}, {"include/other.h.in", header}} << false << 0 << QByteArray("again");
    // clang-format on
}

// What every integration must keep to, each in its own words only where it differs: the old
// outputs an #include would find first, names, values quorvel would take for switches, which
// outputs compile, the trace and the choice to stamp without hg.
void TestIntegrations::oneContract()
{
    QFETCH(int, integration);
    QFETCH(Files, files);
    QFETCH(bool, brokenHg);
    QFETCH(int, fails);
    QFETCH(QByteArray, said);
    const Integration &way = integrations[size_t(integration)];
    const QString tag = QString::number(qHash(QTest::currentDataTag()), 16);
    Files now, later;
    // The test for "+" serves as a number too: mid(1) drops the sign and mid(0) keeps the whole
    // name. "+include/stamp.h" goes to the later files as "include/stamp.h", and "stamp.h" goes to
    // the files written now.
    for (auto it = files.begin(); it != files.end(); ++it)
        (it.key().startsWith('+') ? later : now)
            .insert(it.key().mid(it.key().startsWith('+')), it.value());
    // The snippet's own example needs its template.
    if (way.name == "meson" && !now.contains("buildinfo.cpp.in"))
        now.insert("buildinfo.cpp.in", "");
    const QString source = dir.filePath("contract-" + tag);
    const QString binary = source + "-build";
    QVERIFY(QDir().mkpath(source) && QDir().mkpath(binary));
    for (auto it = now.begin(); it != now.end(); ++it) {
        // "<build>/" is 8 characters long, so what follows it is the path within the build
        // directory.
        const QString path = it.key().startsWith("<build>/") ? binary + "/" + it.key().mid(8)
                                                             : source + "/" + it.key();
        QVERIFY(QDir().mkpath(QFileInfo(path).path()) && writeBytes(path, it.value()));
    }
    base.hg({"init"}, source);
    // Keeps an old stamp.h, in whatever directory it lies, out of the commit that adds the rest.
    // The "$" ends the pattern, so the template stamp.h.in is still committed.
    QVERIFY(writeBytes(source + "/.hgignore", "stamp.h$\n"));
    base.hg({"commit", "-qA", "-m", "first"}, source);
    QStringList command = way.configure;
    // Has to come before the general replacement, which would turn the word into a path to
    // hello.pro, a file these projects do not have.
    command.replaceInStrings("<source>/hello.pro", source + "/p.pro");
    command.replaceInStrings("<source>", source);
    const QuorvelRun configured = base.run(command.first(), command.mid(1), binary);
    said.replace("<source>", QFile::encodeName(source));
    if (fails == 1) {
        QVERIFY2(configured.status != 0 && configured.err.contains(said),
                 configured.err.constData());
        return;
    }
    QVERIFY2(configured.status == 0, configured.out + configured.err);
    for (auto it = later.begin(); it != later.end(); ++it)
        QVERIFY(writeBytes(source + "/" + it.key(), it.value()));
    QStringList prefix;
    // Put before the build command only, so the configure above still ran with a working hg. The
    // directory with the failing hg must stand first in PATH to win over the real one.
    if (brokenHg)
        prefix = QStringList{"env", "PATH=" + brokenBin() + ":" + base.environment.value("PATH")};
    const Built built = build(way, binary, prefix);
    if (fails == 2) {
        QVERIFY2(!built.ok && built.output.contains(said), built.output.constData());
        return;
    }
    QVERIFY2(built.ok, built.output.constData());
    if (said == "again") {
        const Built again = build(way, binary);
        QVERIFY2(again.ok && !again.output.contains("Stamping"), again.output.constData());
    } else if (said.startsWith('=')) {
        // Compares only as much output as the row gives: "=1 0\n" checks the first 4 characters. A
        // row can so end at "(revision 0:" and leave out the id, which differs from run to run.
        QCOMPARE(runProgram(binary, "hello").left(said.size() - 1), said.mid(1));
    } else {
        QVERIFY2(built.output.contains(said), built.output.constData());
    }
}

void TestIntegrations::twoProjectFilesInOneDirectory_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::newRow("two names") << "app.pro" << "tool.pro";
    QTest::newRow("names apart only by what a directory cannot be named") << "a+b.pro"
                                                                          << "a_b.pro";
}

// Two project files in one directory, each with its own version and Makefile in one build
// directory, keep their stamps apart from the second make on.
void TestIntegrations::twoProjectFilesInOneDirectory()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    // Each project gets an object directory of its own. Both compile main.cpp and a buildinfo.cpp,
    // and in a shared directory the object files of one would be taken for the other's.
    const auto pro = [](const char *target, const char *major) {
        return QByteArray("TEMPLATE = app\nCONFIG += console\nCONFIG -= qt\nSOURCES = main.cpp\n"
                          "TARGET = ") +
               target + "\nOBJECTS_DIR = obj-" + target +
               "\nQUORVEL_TEMPLATES = buildinfo.cpp.in\nQUORVEL_MAJOR = " + major +
               "\nQUORVEL_MINOR = 0\n!load(quorvel): error(\"no quorvel\")\n";
    };
    const QString tag = QString::number(qHash(first), 16);
    const QString source = repository("qmake-two-projects-" + tag,
                                      {{first, pro("app", "1")}, {second, pro("tool", "7")}});
    QVERIFY(!source.isEmpty());
    const QString binary = source + "-build";
    QVERIFY(QDir().mkpath(binary));
    // The -o names keep the two Makefiles apart in one build directory; under the default name the
    // second qmake would replace the first one's file.
    QCOMPARE(base.run("qmake6", {"-o", "Makefile.app", source + "/" + first}, binary).status, 0);
    QCOMPARE(base.run("qmake6", {"-o", "Makefile.tool", source + "/" + second}, binary).status, 0);
    // In the first round each project is stamped just before it is linked, so a shared stamp could
    // go unnoticed. By the second, both have been made, and one that took the other's stamp would
    // show the wrong major version.
    for (int round = 0; round < 2; ++round) {
        for (const char *makefile : {"Makefile.app", "Makefile.tool"}) {
            const Built built = build(integrations[0], binary, {}, {"-f", makefile});
            QVERIFY2(built.ok, built.output.constData());
        }
        // Stops after the minor version, as what follows depends on the date and the revision; 1
        // and 7 are enough to tell the projects apart.
        QVERIFY(runProgram(binary, "app").startsWith("hello 1.0."));
        QVERIFY(runProgram(binary, "tool").startsWith("hello 7.0."));
    }
}

// An in-source qmake tree copied elsewhere never stamps the original's working copy, and a
// moved one says to run qmake again.
void TestIntegrations::copiedAndMovedTree()
{
    const Integration &qmake = integrations[0];
    const QString source = repository(
        "qmake-copied",
        {{"hello.pro", "TEMPLATE = app\nCONFIG += console\nCONFIG -= qt\nSOURCES = "
                       "main.cpp\nQUORVEL_TEMPLATES = buildinfo.cpp.in\nQUORVEL_MAJOR = "
                       "1\nQUORVEL_MINOR = 2\n!load(quorvel): error(\"no quorvel\")\n"}});
    QVERIFY(!source.isEmpty());
    QCOMPARE(base.run("qmake6", {source + "/hello.pro"}, source).status, 0);
    QVERIFY(build(qmake, source).ok);
    const QString copy = dir.filePath("qmake-copied-copy");
    // The copy takes along the Makefile, the stamps and the objects with their times, so to make
    // it looks like a finished build that was configured in the original directory.
    QCOMPARE(base.run("cp", {"-a", source, copy}).status, 0);
    // Moves the original on to revision 1. A copy that still stamped from there would now have a
    // reason to do so and would print the wrong revision.
    QVERIFY(writeBytes(source + "/more", "x"));
    base.hg({"commit", "-qA", "-m", "more"}, source);
    const QByteArray message = "quorvel-watch: this build was configured in \"" +
                               QFile::encodeName(source) + "\", not here: configure it again";
    const Built copied = build(qmake, copy);
    QVERIFY2(!copied.ok && copied.output.contains(message), copied.output.constData());
    // The refused build has left the copied program alone, so it still reports revision 0 and not
    // the original's new one.
    QVERIFY(runProgram(copy, "hello").startsWith("hello 1.2.14064 (revision 0:"));
    const QString moved = dir.filePath("qmake-copied-moved");
    QVERIFY(QDir().rename(source, moved));
    // Here the directory named in the message no longer exists, since the tree was renamed; the
    // watcher must still say what is wrong in the same words.
    const Built built = build(qmake, moved);
    QVERIFY2(!built.ok && built.output.contains(message), built.output.constData());
    // The remedy the message names, in the same tree and without a clean: after it the build must
    // succeed and stamp the moved working copy's own revision.
    QCOMPARE(base.run("qmake6", {moved + "/hello.pro"}, moved).status, 0);
    const Built again = build(qmake, moved);
    QVERIFY2(again.ok, again.output.constData());
    QCOMPARE(runProgram(moved, "hello"), helloLine(base.parent(moved)));
}

// Meson: a template that is a link into another working copy stamps the revision of the one
// it leads to, as the command line does.
// The Makefile rule of quorvel(1), WATCHER, with the installed programs: it builds, stamps
// after a commit and recompiles the stamp alone, and stamps and recompiles nothing when
// nothing changed.
void TestIntegrations::plainMakefileRule()
{
    // FORCE makes the watcher run at each make. make then looks at the time of buildinfo.cpp, and
    // buildinfo.o is compiled again only if the watcher wrote the file anew. The arguments after
    // the options are the output, the major and minor version, the place whose revision is stamped
    // and the template.
    const QByteArray makefile = "QUORVEL = " + QFile::encodeName(prefix) +
                                "/bin/quorvel\n"
                                "QUORVEL_WATCH = " +
                                QFile::encodeName(prefix) +
                                "/libexec/quorvel/quorvel-watch\n"
                                "hello: main.o buildinfo.o\n"
                                "\t$(CXX) -o $@ main.o buildinfo.o\n"
                                "main.o buildinfo.o: buildinfo.h\n"
                                "buildinfo.cpp: FORCE\n"
                                "\t$(QUORVEL_WATCH) --quorvel=$(QUORVEL) --dir=.quorvel/$@ \\\n"
                                "\t    $@ 1 2 . buildinfo.cpp.in\n"
                                "FORCE:\n"
                                ".PHONY: FORCE\n";
    const QString source = repository("makefile", {{"Makefile", makefile}});
    QVERIFY(!source.isEmpty());
    const auto make = [&] {
        // Quiet whatever make runs the suite: a make under another says where it works.
        const QuorvelRun run = base.run("make", {"-s", "--no-print-directory"}, source);
        // Shows what make said, since the comparison of the status that follows in the test would
        // report only the number.
        if (run.status != 0)
            qWarning("make: %s%s", run.out.constData(), run.err.constData());
        return run;
    };
    QuorvelRun run = make();
    QCOMPARE(run.status, 0);
    QVERIFY(run.out.contains("Stamping buildinfo.cpp"));
    const QByteArray first = base.run(source + "/hello", {}).out;
    QVERIFY2(first.contains("(revision 0:"), first.constData());
    const QDateTime objects = QFileInfo(source + "/buildinfo.o").lastModified();
    const QDateTime program = QFileInfo(source + "/hello").lastModified();
    // Without this pause a file written again at once could carry a time too close to the old one
    // to be told apart.
    QTest::qWait(20);
    run = make();
    QCOMPARE(run.status, 0);
    // With -s make does not print its commands, so an empty output means that the watcher said
    // nothing either: no "Stamping" line and no warning.
    QCOMPARE(run.out, QByteArray());
    QCOMPARE(QFileInfo(source + "/buildinfo.o").lastModified(), objects);
    QCOMPARE(QFileInfo(source + "/hello").lastModified(), program);
    QVERIFY(writeBytes(source + "/README", "more"));
    base.hg({"commit", "-qA", "-m", "second"}, source);
    run = make();
    QCOMPARE(run.status, 0);
    QVERIFY(run.out.contains("Stamping buildinfo.cpp"));
    // The new stamp must reach the object file and, by the next check, the linked program as well.
    QVERIFY(QFileInfo(source + "/buildinfo.o").lastModified() != objects);
    QVERIFY(base.run(source + "/hello", {}).out.contains("(revision 1:"));
}

// The two working copies stand at different revisions, so the number printed tells which one was
// asked: the other holds two commits and is at 1, the one that is built has a single commit and is
// at 0.
void TestIntegrations::mesonTemplateLinkedIntoAnotherWorkingCopy()
{
    const QString other =
        repository("meson-linked-other", {{"stamp.h.in", "#define STAMP \"[%LOCAL%]\"\n"}});
    QVERIFY(!other.isEmpty());
    QVERIFY(writeBytes(other + "/more", "x"));
    base.hg({"commit", "-qA", "-m", "more"}, other);
    // Written without a commit, because the link to the template has to be in place before the
    // first one, which then records it with the rest.
    const QString source = repository(
        "meson-linked",
        {{"meson.build", "project('hello', 'cpp')\n" + snippet +
                             "stamp_h = custom_target(input: 'stamp.h.in', output: 'stamp.h',\n"
                             "  command: quorvel_stamp + ['1', '2', '@INPUT@', '@INPUT@'], "
                             "build_always_stale: true)\n"
                             "executable('header', 'header.cpp', stamp_h)\n"},
         {"header.cpp", "#include <cstdio>\n#include \"stamp.h\"\nint main() { "
                        "std::printf(\"%s\\n\", STAMP); }\n"}},
        false);
    QVERIFY(!source.isEmpty());
    QVERIFY(QFile::link(other + "/stamp.h.in", source + "/stamp.h.in"));
    base.hg({"init"}, source);
    base.hg({"commit", "-qA", "-m", "first"}, source);
    const QString binary = source + "-build";
    QVERIFY(configure(integrations[1], source, binary).status == 0);
    const Built built = build(integrations[1], binary);
    QVERIFY2(built.ok, built.output.constData());
    // The template gives the local number alone. A 0 here would be the revision of the working
    // copy that holds the link.
    QCOMPARE(runProgram(binary, "header"), QByteArray("1\n"));
}

// Gives the suite a main() with a QCoreApplication, so it needs no display. The moc file is
// included after it because the Q_OBJECT class stands in this source and not in a header.
QTEST_GUILESS_MAIN(TestIntegrations)
#include "tst_integrations.moc"
