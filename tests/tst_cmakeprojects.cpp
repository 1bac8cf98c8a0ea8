// quorvel_stamp() in the shapes of real projects: a library, static or shared, that installs
// and exports itself and is used by another project through find_package() alone, with a
// stamped source and a stamped public header; compile settings that the stamped source must
// share; the plain target_link_libraries() signature with Qt's AUTOMOC; and quorvel brought in
// as a subproject. The generator comes from QUORVEL_GENERATOR (Ninja by default).

#include "cmakebuild.h"

#include <QTemporaryDir>
#include <QTest>

class TestCMakeProjects : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void exportedLibrary_data();
    void exportedLibrary();
    void plainSignatureWithAutomoc();
    void subproject();
    void subprojectInEveryConfiguration();
    void topLevelWithoutInstall();

private:
    // A fresh repository at name holding files, with one commit; empty when it fails.
    QString repository(const QString &name, const QMap<QString, QByteArray> &files);
    // examples/hello's program and template, without its CMakeLists.txt.
    static QMap<QString, QByteArray> helloSources();
    // Configures and builds source in the build tree of build.
    Built configureAndBuild(CMakeBuild &build, const QString &source, const QStringList &options);

    QTemporaryDir dir;
    CMakeBuild base;
    QString package;
};

void TestCMakeProjects::initTestCase()
{
    QVERIFY(dir.isValid());
    package = dir.filePath("quorvel");
    QVERIFY(base.setUp(dir.path(), package));
}

QMap<QString, QByteArray> TestCMakeProjects::helloSources()
{
    QMap<QString, QByteArray> files;
    for (const char *name : {"main.cpp", "buildinfo.h", "buildinfo.cpp.in"})
        files.insert(name,
                     fileBytes(QUORVEL_SOURCE_DIR "/examples/hello/" + QString::fromLatin1(name)));
    return files;
}

QString TestCMakeProjects::repository(const QString &name, const QMap<QString, QByteArray> &files)
{
    const QString root = dir.filePath(name);
    for (auto it = files.begin(); it != files.end(); ++it) {
        const QString path = root + "/" + it.key();
        if (!QDir().mkpath(QFileInfo(path).path()) || !writeBytes(path, it.value()))
            return QString();
    }
    base.hg({"init"}, root);
    base.hg({"commit", "-qA", "-m", "first"}, root);
    return root;
}

Built TestCMakeProjects::configureAndBuild(CMakeBuild &build, const QString &source,
                                           const QStringList &options)
{
    const QuorvelRun configure = build.configure(source, options);
    if (configure.status != 0)
        return {false, configure.out + configure.err};
    return build.build();
}

// The library: a stamped source that defines lib_version() with a C++20-only construct, and a
// stamped public header below mylib/ that its consumers include.
static const QMap<QString, QByteArray> library = {
    {"CMakeLists.txt",
     "cmake_minimum_required(VERSION 3.20)\n"
     "project(mylib VERSION 1.2 LANGUAGES CXX)\n"
     "find_package(Quorvel 1 REQUIRED)\n"
     "add_library(mylib lib.cpp)\n"
     "add_library(mylib::mylib ALIAS mylib)\n"
     "target_compile_features(mylib PUBLIC cxx_std_20)\n"
     "target_compile_definitions(mylib PRIVATE MYLIB_BUILDING)\n"
     "target_include_directories(mylib PUBLIC\n"
     "    $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include> $<INSTALL_INTERFACE:include>)\n"
     "quorvel_stamp(TARGET mylib::mylib TEMPLATE version.cpp.in\n"
     "    MAJOR ${PROJECT_VERSION_MAJOR} MINOR ${PROJECT_VERSION_MINOR})\n"
     "quorvel_stamp(TARGET mylib TEMPLATE version.h.in MAJOR 1 MINOR 2\n"
     "    INCLUDE_PREFIX mylib VISIBILITY PUBLIC OUTPUT_VARIABLE version_h)\n"
     // A header-only library's stamped header, on its consumers' include path.
     "add_library(hdr INTERFACE)\n"
     "quorvel_stamp(TARGET hdr TEMPLATE hdrinfo.h.in MAJOR 7 MINOR 0 INCLUDE_PREFIX hdr\n"
     "    OUTPUT_VARIABLE hdrinfo_h)\n"
     "install(TARGETS hdr EXPORT mylibTargets)\n"
     "install(FILES \"${hdrinfo_h}\" DESTINATION include/hdr)\n"
     "if(WITH_PLUGIN)\n"
     "    add_library(plugin SHARED plugin.cpp)\n"
     "    target_link_libraries(plugin PRIVATE mylib)\n"
     "endif()\n"
     "install(TARGETS mylib EXPORT mylibTargets INCLUDES DESTINATION include)\n"
     "install(FILES include/mylib/lib.h \"${version_h}\" DESTINATION include/mylib)\n"
     "install(EXPORT mylibTargets NAMESPACE mylib:: DESTINATION lib/cmake/mylib)\n"
     "export(EXPORT mylibTargets NAMESPACE mylib:: FILE mylibTargets.cmake)\n"
     "file(WRITE ${PROJECT_BINARY_DIR}/mylibConfig.cmake\n"
     "    \"include(\\${CMAKE_CURRENT_LIST_DIR}/mylibTargets.cmake)\\n\")\n"
     "install(FILES ${PROJECT_BINARY_DIR}/mylibConfig.cmake DESTINATION lib/cmake/mylib)\n"},
    {"include/mylib/lib.h",
     "#pragma once\nconst char *lib_version();\nconst char *lib_header();\n"},
    {"lib.cpp", "#include <mylib/lib.h>\n#include <mylib/version.h>\n"
                "const char *lib_header() { return MYLIB_STAMP; }\n"},
    {"plugin.cpp",
     "#include <mylib/lib.h>\nconst char *plugin_version() { return lib_version(); }\n"},
    {"version.cpp.in",
     "#include <mylib/lib.h>\n"
     "#ifndef MYLIB_BUILDING\n#error the target's definitions are missing\n#endif\n"
     "consteval int stamped() { return 1; }\n"
     "const char *lib_version() { static_assert(stamped() == 1);\n"
     "    return \"[%MAJOR%].[%MINOR%] [%LOCAL%]:[%GLOBAL%]\"; }\n"},
    {"version.h.in", "#pragma once\n#define MYLIB_STAMP \"[%GUARD%] [%LOCAL%]:[%GLOBAL%]\"\n"},
    {"hdrinfo.h.in", "#pragma once\n#define HDR_STAMP \"[%MAJOR%] [%LOCAL%]:[%GLOBAL%]\"\n"},
};

// The consumer knows nothing of quorvel: find_package(mylib) is all it asks for.
static const QMap<QString, QByteArray> consumer = {
    {"CMakeLists.txt", "cmake_minimum_required(VERSION 3.20)\n"
                       "project(consumer LANGUAGES CXX)\n"
                       "find_package(mylib REQUIRED)\n"
                       "add_executable(consumer main.cpp)\n"
                       "target_link_libraries(consumer PRIVATE mylib::mylib mylib::hdr)\n"},
    {"main.cpp", "#include <cstdio>\n#include <mylib/lib.h>\n#include <mylib/version.h>\n"
                 "#include <hdr/hdrinfo.h>\n"
                 "int main() { std::printf(\"%s|%s|%s|%s\\n\", lib_version(), lib_header(),"
                 " MYLIB_STAMP, HDR_STAMP); }\n"},
};

void TestCMakeProjects::exportedLibrary_data()
{
    QTest::addColumn<QStringList>("options");
    // clang-format off
    QTest::newRow("static") << QStringList{"-DBUILD_SHARED_LIBS=OFF"};
    QTest::newRow("shared") << QStringList{"-DBUILD_SHARED_LIBS=ON"};
    QTest::newRow("static, position-independent, in a shared library") << QStringList{"-DBUILD_SHARED_LIBS=OFF", "-DCMAKE_POSITION_INDEPENDENT_CODE=ON", "-DWITH_PLUGIN=ON"};
    // clang-format on
}

// Installed and exported, the library carries its stamp to a consumer built against the
// install prefix and to one built against the library's build tree; after a commit, both
// carry the new one.
void TestCMakeProjects::exportedLibrary()
{
    QFETCH(QStringList, options);
    const QString tag = QString::number(qHash(QByteArray(QTest::currentDataTag())), 16);
    const QString source = repository("mylib-" + tag, library);
    QVERIFY(!source.isEmpty());
    const QString prefix = dir.filePath("prefix-" + tag);
    const QString user = dir.filePath("consumer-" + tag);
    for (auto it = consumer.begin(); it != consumer.end(); ++it)
        QVERIFY(QDir().mkpath(user) && writeBytes(user + "/" + it.key(), it.value()));

    CMakeBuild lib = base;
    lib.binary = dir.filePath("mylib-build-" + tag);
    CMakeBuild installed = base;
    installed.binary = dir.filePath("consumer-installed-" + tag);
    CMakeBuild fromTree = base;
    fromTree.binary = dir.filePath("consumer-tree-" + tag);
    for (int round = 0; round < 2; ++round) {
        const Built built =
            round == 0 ? configureAndBuild(lib, source,
                                           options + QStringList{"-DCMAKE_PREFIX_PATH=" + package})
                       : lib.build();
        QVERIFY2(built.ok, built.output.constData());
        QCOMPARE(lib.run("cmake", {"--install", lib.binary, "--prefix", prefix}).status, 0);
        QVERIFY(QFile::exists(prefix + "/include/mylib/version.h"));
        const QByteArray revision = base.parent(source);
        const QByteArray expected = "1.2 " + revision + "|VERSION_H " + revision + "|VERSION_H " +
                                    revision + "|7 " + revision + "\n";
        for (CMakeBuild *build : {&installed, &fromTree}) {
            const QString where =
                build == &installed ? "-DCMAKE_PREFIX_PATH=" + prefix : "-Dmylib_DIR=" + lib.binary;
            const Built made =
                round == 0 ? configureAndBuild(*build, user, {where}) : build->build();
            QVERIFY2(made.ok, made.output.constData());
            QCOMPARE(build->run(build->program("consumer"), {}).out, expected);
        }
        QVERIFY(writeBytes(source + "/more", "more"));
        base.hg({"commit", "-qA", "-m", "second"}, source);
        // cmake --install keeps a file's time to the second only: a header installed in the
        // same second as the consumer's last compile would look older than that.
        QTest::qWait(1100);
    }
}

// An older project's plain target_link_libraries() calls, with AUTOMOC on: the stamp adds no
// call of its own and no AUTOGEN step, so a build with nothing to do runs nothing of the
// stamp's but its check.
void TestCMakeProjects::plainSignatureWithAutomoc()
{
    const QString source = repository(
        "automoc", {
                       {"CMakeLists.txt", "cmake_minimum_required(VERSION 3.20)\n"
                                          "project(automoc LANGUAGES CXX)\n"
                                          "set(CMAKE_AUTOMOC ON)\n"
                                          "find_package(Qt6 REQUIRED COMPONENTS Core)\n"
                                          "find_package(Quorvel 1 REQUIRED)\n"
                                          "add_library(core STATIC core.cpp)\n"
                                          "add_executable(app main.cpp)\n"
                                          "target_link_libraries(app core Qt6::Core)\n"
                                          "quorvel_stamp(TARGET app TEMPLATE buildinfo.cpp.in"
                                          " MAJOR 1 MINOR 2)\n"
                                          "quorvel_stamp(TARGET app TEMPLATE stamp.h.in"
                                          " MAJOR 1 MINOR 2)\n"},
                       {"stamp.h.in", "#define STAMP \"[%LOCAL%]\"\n"},
                       {"core.cpp", "int core() { return 0; }\n"},
                       {"main.cpp", "#include <QObject>\n#include <cstdio>\n#include \"stamp.h\"\n"
                                    "class Ticker : public QObject { Q_OBJECT };\n"
                                    "int core(); extern const char *stamp;\n"
                                    "int main() { Ticker t; std::printf(\"%s\\n\", stamp);"
                                    " return core(); }\n#include \"main.moc\"\n"},
                       {"buildinfo.cpp.in", "const char *stamp = \"[%LOCAL%]:[%GLOBAL%]\";\n"},
                   });
    QVERIFY(!source.isEmpty());
    CMakeBuild build = base;
    build.binary = dir.filePath("automoc-build");
    const Built built = configureAndBuild(build, source, {"-DCMAKE_PREFIX_PATH=" + package});
    QVERIFY2(built.ok, built.output.constData());
    QCOMPARE(build.run(build.program("app"), {}).out, base.parent(source) + "\n");
    const Built again = build.build();
    QVERIFY2(again.ok, again.output.constData());
    QVERIFY2(!again.output.contains("quorvel"), again.output.constData());
    // A new stamp of the header is no reason for AutoMoc to run again (which Make's build runs
    // every time, and Ninja's when one of its inputs changed).
    QVERIFY(writeBytes(source + "/more", "more"));
    base.hg({"commit", "-qA", "-m", "more"}, source);
    const Built stamped = build.build();
    QVERIFY2(stamped.ok && stamped.output.contains("Stamping stamp.h"), stamped.output.constData());
    if (build.generator == QLatin1String("Ninja"))
        QVERIFY2(!stamped.output.contains("Automatic MOC"), stamped.output.constData());
    QCOMPARE(build.run(build.program("app"), {}).out, base.parent(source) + "\n");
}

// quorvel brought in as source: its tool, watcher and quorvel_stamp() serve a parent that has
// a program of the tool's own name, and it builds no tests and installs nothing of its own.
// The parent's AUTOMOC, AUTOUIC and AUTORCC add no step to quorvel's own targets, and a no-op
// build re-checks no glob of quorvel's.
void TestCMakeProjects::subproject()
{
    QMap<QString, QByteArray> files = helloSources();
    files.insert("CMakeLists.txt", "cmake_minimum_required(VERSION 3.20)\n"
                                   "project(parent LANGUAGES CXX)\n"
                                   "set(CMAKE_AUTOMOC ON)\nset(CMAKE_AUTOUIC ON)\n"
                                   "set(CMAKE_AUTORCC ON)\n"
                                   "find_package(Qt6 REQUIRED COMPONENTS Core)\n"
                                   "add_subdirectory(\"${QUORVEL_SOURCE}\" quorvel-build)\n"
                                   "add_executable(quorvel main.cpp buildinfo.h)\n"
                                   "quorvel_stamp(TARGET quorvel TEMPLATE buildinfo.cpp.in"
                                   " MAJOR 1 MINOR 2)\n");
    const QString source = repository("parent", files);
    QVERIFY(!source.isEmpty());
    CMakeBuild build = base;
    build.binary = dir.filePath("parent-build");
    const Built built = configureAndBuild(build, source, {"-DQUORVEL_SOURCE=" QUORVEL_SOURCE_DIR});
    QVERIFY2(built.ok, built.output.constData());
    QCOMPARE(build.run(build.binary + "/quorvel", {}).out, helloLine(base.parent(source)));
    QVERIFY(!build.program("quorvel-watch").isEmpty());
    QCOMPARE(build.program("tst_substitution"), QString());
    QCOMPARE(entries(build.binary + "/quorvel-build").filter("autogen"), QStringList());
    const Built again = build.build();
    QVERIFY2(again.ok && !again.output.contains("for target Quorvel_"), again.output.constData());
    // A no-op build looks at no directory of quorvel's again.
    QVERIFY2(!again.output.contains("Re-checking globbed directories"), again.output.constData());
    const QString prefix = dir.filePath("parent-prefix");
    QCOMPARE(build.run("cmake", {"--install", build.binary, "--prefix", prefix}).status, 0);
    QCOMPARE(entries(prefix), QStringList());
}

// quorvel brought in as source under Ninja Multi-Config is built once for each configuration,
// and each build of it is one tool: a commit costs one hg run however many configurations are
// built, and switching configurations stamps nothing.
void TestCMakeProjects::subprojectInEveryConfiguration()
{
    if (base.generator != QLatin1String("Ninja"))
        QSKIP("Run once, under the Ninja run of this suite");
    QMap<QString, QByteArray> files = helloSources();
    files.insert("CMakeLists.txt", "cmake_minimum_required(VERSION 3.20)\n"
                                   "project(parent LANGUAGES CXX)\n"
                                   "add_subdirectory(\"${QUORVEL_SOURCE}\" quorvel-build)\n"
                                   "add_executable(hello main.cpp buildinfo.h)\n"
                                   "quorvel_stamp(TARGET hello TEMPLATE buildinfo.cpp.in"
                                   " MAJOR 1 MINOR 2)\n");
    const QString source = repository("configurations", files);
    QVERIFY(!source.isEmpty());
    CMakeBuild build = base;
    build.generator = "Ninja Multi-Config";
    build.binary = dir.filePath("configurations-build");
    const QuorvelRun configure =
        build.configure(source, {"-DQUORVEL_SOURCE=" QUORVEL_SOURCE_DIR,
                                 "-DCMAKE_CONFIGURATION_TYPES=Debug;Release"});
    QVERIFY2(configure.status == 0, configure.out + configure.err);
    const auto buildConfig = [&build](const char *config) {
        const QuorvelRun run =
            build.run("cmake", {"--build", build.binary, "--config", QString::fromLatin1(config)});
        if (run.status != 0)
            qWarning("%s", (run.out + run.err).constData());
        return run.out;
    };
    QVERIFY(buildConfig("Debug").contains("Stamping"));
    QVERIFY(!buildConfig("Release").contains("Stamping"));
    QVERIFY(!buildConfig("Debug").contains("Stamping"));
    QVERIFY(writeBytes(source + "/more", "more"));
    base.hg({"commit", "-qA", "-m", "more"}, source);
    const int starts = build.hgStarts();
    QVERIFY(buildConfig("Release").contains("Stamping"));
    QVERIFY(!buildConfig("Debug").contains("Stamping"));
    QCOMPARE(build.hgStarts(), starts + 1);
    for (const char *config : {"Debug", "Release"})
        QCOMPARE(build.run(build.binary + "/" + config + "/hello", {}).out,
                 helloLine(base.parent(source)));
}

// quorvel's own tree configured to install nothing still lays out its package in the build
// tree.
void TestCMakeProjects::topLevelWithoutInstall()
{
    if (base.generator != QLatin1String("Ninja"))
        QSKIP("Run once, under the Ninja run of this suite");
    CMakeBuild build = base;
    build.binary = dir.filePath("without-install");
    const QuorvelRun configure = build.configure(QUORVEL_SOURCE_DIR, {"-DQUORVEL_INSTALL=OFF"});
    QVERIFY2(configure.status == 0, configure.out + configure.err);
    for (const char *file : {"QuorvelConfig.cmake", "QuorvelTargets.cmake", "QuorvelStamp.cmake"})
        QVERIFY2(QFile::exists(build.binary + "/" + file), file);
}

QTEST_GUILESS_MAIN(TestCMakeProjects)
#include "tst_cmakeprojects.moc"
