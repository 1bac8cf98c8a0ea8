// quorvel_stamp() in a real build: the example project in a Mercurial repository of its own,
// built by one configured build against the installed package through a sequence of the
// changes a working copy goes through. Every build must stamp what hg parents says, start hg
// only when the stamp can change, and recompile nothing else. The generator comes from
// QUORVEL_GENERATOR (Ninja by default).

#include "cmakebuild.h"

#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <vector>

class TestCMakePackage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void firstBuild();
    void workingCopyLife_data();
    void workingCopyLife();
    void stripBelowTheParent();
    void deletedOutput();
    void changedArguments();
    void otherRepository();
    void objectsWaitForTheStamp();
    void failedHgFailsTheBuild_data();
    void failedHgFailsTheBuild();
    void deletedStampDirectory();
    void sourceDateEpochForms_data();
    void sourceDateEpochForms();
    void unwritableKey();
    void parallelBuildsAfterCommits();
    void sourceTreeUntouched();
    void buildTreePackage();
    void configurationSwitches();

private:
    // Builds and checks the program's stamp, whether hg and the stamp ran, and which
    // products were made again (by their times); empty when all is as expected.
    void expectBuild(bool stamps, const QStringList &remade,
                     const QByteArray &version = "1.2.14064", const QStringList &prefix = {},
                     const QStringList &options = {}, const QByteArray &revision = {});
    // The stamped buildinfo.cpp in the build tree.
    QString output() const;

    // One step of the working copy's life: what changes, then what the build must do.
    struct Step
    {
        std::function<void()> change;
        bool stamps;
        QStringList remade;
        QByteArray version = "1.2.14064";
        QStringList prefix = {};
        // What the program must carry, when not what hg parents says.
        QByteArray revision = {};
    };
    std::vector<Step> steps;

    // Commits one more change to the source tree.
    void commitChange(const QByteArray &name);

    QTemporaryDir dir;
    CMakeBuild consumer;
    QProcessEnvironment environment;
    QByteArray lastFunction;
    bool built = false;
    QString source;
    QString prefix;
};

void TestCMakePackage::initTestCase()
{
    QVERIFY(dir.isValid());
    prefix = dir.filePath("prefix");
    QVERIFY(consumer.setUp(dir.path(), prefix));

    source = dir.filePath("hello");
    QCOMPARE(consumer.run("cp", {"-R", QUORVEL_SOURCE_DIR "/examples/hello", source}).status, 0);
    consumer.hg({"init"}, source);
    consumer.hg({"commit", "-qA", "-m", "first"}, source);
    consumer.binary = dir.filePath("build");
    const QuorvelRun configure = consumer.configure(source, {"-DCMAKE_PREFIX_PATH=" + prefix});
    QVERIFY2(configure.status == 0, configure.out + configure.err);
    QVERIFY2(!configure.err.contains("Warning"), configure.err.constData());
    environment = consumer.environment;
}

// Each test function begins as the first did: the fixed date, no slow hg, the working copy at
// its tip with nothing changed, and the tree built; the rows of one function are steps of one
// sequence. The configured build is shared, as a user's is, and only built again.
void TestCMakePackage::init()
{
    if (lastFunction == QTest::currentTestFunction())
        return;
    lastFunction = QTest::currentTestFunction();
    consumer.environment = environment;
    if (QFile::exists(source + "/.hg") && lastFunction != "firstBuild")
        consumer.hg({"update", "-q", "-C", "tip"}, source);
    // A function run alone starts from the tree that the first build leaves.
    if (!built && lastFunction != "firstBuild") {
        const Built first = consumer.build();
        QVERIFY2(first.ok, first.output.constData());
    }
    built = true;
}

QString TestCMakePackage::output() const
{
    QDirIterator it(consumer.binary + "/.quorvel", {"buildinfo.cpp"}, QDir::Files | QDir::Hidden,
                    QDirIterator::Subdirectories);
    return it.hasNext() ? it.next() : QString();
}

void TestCMakePackage::expectBuild(bool stamps, const QStringList &remade,
                                   const QByteArray &version, const QStringList &prefix,
                                   const QStringList &options, const QByteArray &revision)
{
    const QMap<QString, QDateTime> before = consumer.products();
    const int hgBefore = consumer.hgStarts();
    // Times must be able to tell a rebuild.
    QTest::qWait(20);
    const Built built = consumer.build(prefix, options);
    QVERIFY2(built.ok, built.output.constData());
    QCOMPARE(built.output.contains("Stamping buildinfo.cpp"), stamps);
    // hg is asked only about a working copy.
    QCOMPARE(consumer.hgStarts() > hgBefore, stamps && QFile::exists(source + "/.hg"));
    const QMap<QString, QDateTime> after = consumer.products();
    QStringList changed;
    for (auto it = after.begin(); it != after.end(); ++it) {
        if (before.value(it.key()) != it.value())
            changed << QFileInfo(it.key()).fileName();
    }
    changed.sort();
    if (remade != QStringList{"*"})
        QCOMPARE(changed, remade);
    const QByteArray printed = consumer.run(consumer.program("hello"), {}).out;
    QCOMPARE(printed, helloLine(revision.isEmpty() ? consumer.parent(source) : revision, version));
}

void TestCMakePackage::firstBuild()
{
    expectBuild(true, {"*"});
    QVERIFY(consumer.parent(source).startsWith("0:"));
}

void TestCMakePackage::workingCopyLife_data()
{
    QTest::addColumn<int>("step");
    const QStringList recompiled{"buildinfo.cpp.o", "hello"};
    const QString clone = dir.filePath("clone");
    const QByteArray original = fileBytes(source + "/buildinfo.cpp.in");
    // A copy that keeps the template's time, for it to come back as an older file.
    const QString older = dir.filePath("buildinfo.cpp.in.older");
    QFile::remove(older);
    QCOMPARE(consumer.run("cp", {"-p", source + "/buildinfo.cpp.in", older}).status, 0);
    const auto sourceDate = [this](const char *seconds) {
        return [this, seconds] { consumer.environment.insert("SOURCE_DATE_EPOCH", seconds); };
    };
    const auto faketime = [](const char *when) { return QStringList{"faketime", when}; };
    const std::vector<std::pair<const char *, Step>> table = {
        {"nothing changed", {[] {}, false, {}}},
        {"hg status and summary rewrite the dirstate, not the parent",
         {[this] {
              QVERIFY(writeBytes(source + "/untracked", "x"));
              consumer.hg({"status"}, source);
              consumer.hg({"summary"}, source);
              QVERIFY(QFile::remove(source + "/untracked"));
              consumer.hg({"status"}, source);
          },
          false,
          {}}},
        {"a commit recompiles the stamped source alone",
         {[this] { commitChange("README"); }, true, recompiled}},
        {"an update to an older revision",
         {[this] {
              consumer.hg({"update", "-q", "-r", "0"}, source);
          },
          true, recompiled}},
        {"an update back to the tip",
         {[this] {
              consumer.hg({"update", "-q", "tip"}, source);
          },
          true, recompiled}},
        // hg tag commits .hgtags; a local tag and a phase may change what hg answers (a local
        // tag over a global one, a phase that hides a changeset): hg is asked; a bookmark
        // never changes it.
        {"hg tag: a commit",
         {[this] {
              consumer.hg({"tag", "v1.0"}, source);
          },
          true, recompiled}},
        {"a local tag",
         {[this] {
              consumer.hg({"tag", "--local", "v1.0-local"}, source);
          },
          true,
          {}}},
        {"a bookmark",
         {[this] {
              consumer.hg({"bookmark", "mark"}, source);
          },
          false,
          {}}},
        {"a phase",
         {[this] {
              consumer.hg({"phase", "--public", "."}, source);
          },
          true,
          {}}},
        // The history grows without moving the parent: hg is asked, and nothing is rebuilt.
        {"a pull",
         {[this, clone] {
              consumer.hg({"clone", "-q", source, clone}, dir.path());
              QVERIFY(writeBytes(clone + "/pulled", "pulled"));
              consumer.hg({"commit", "-qA", "-m", "pulled"}, clone);
              consumer.hg({"pull", "-q", clone}, source);
          },
          true,
          {}}},
        {"a rollback of the pull",
         {[this] {
              consumer.hg({"--config", "ui.rollback=true", "rollback", "-q"}, source);
          },
          true,
          {}}},
        // faketime around the build; NO_FAKE_STAT keeps it from faking the files' times too.
        {"a day under faketime",
         {[this] {
              consumer.environment.remove("SOURCE_DATE_EPOCH");
              consumer.environment.insert("NO_FAKE_STAT", "1");
          },
          true, recompiled, "1.2.13185", faketime("2013-07-04 12:00:00")}},
        {"later the same day", {[] {}, false, {}, "1.2.13185", faketime("2013-07-04 18:00:00")}},
        {"just after local midnight",
         {[] {}, true, recompiled, "1.2.13186", faketime("2013-07-05 00:00:01")}},
        {"a month later: the day of the year, not of the month",
         {[] {}, true, recompiled, "1.2.13216", faketime("2013-08-04 12:00:00")}},
        {"SOURCE_DATE_EPOCH set",
         {[this] {
              consumer.environment.remove("NO_FAKE_STAT");
              consumer.environment.insert("SOURCE_DATE_EPOCH", "1394020800");
          },
          true, recompiled}},
        {"SOURCE_DATE_EPOCH later the same day", {sourceDate("1394060000"), false, {}}},
        {"SOURCE_DATE_EPOCH the next day",
         {sourceDate("1394107200"), true, recompiled, "1.2.14065"}},
        {"SOURCE_DATE_EPOCH back", {sourceDate("1394020800"), true, recompiled}},
        {"the template edited",
         {[this, original] {
              QVERIFY(writeBytes(source + "/buildinfo.cpp.in", original + "// edited\n"));
          },
          true, recompiled}},
        // cp -p, tar x and rsync -a put back a time older than the file they replace.
        {"the template replaced by an older file",
         {[this, older] {
              QCOMPARE(consumer.run("cp", {"-p", older, source + "/buildinfo.cpp.in"}).status, 0);
          },
          true, recompiled}},
        {"the output edited by hand",
         {[this] {
              QByteArray stamped = fileBytes(output());
              QVERIFY(writeBytes(output(),
                                 stamped.replace("buildRevision = \"", "buildRevision = \"9")));
          },
          true, recompiled}},
        {"the stamp's directory below .quorvel deleted",
         {[this] { QVERIFY(QDir(QFileInfo(output()).path()).removeRecursively()); }, true,
          recompiled}},
        {"the working copy moved away",
         {[this] { QVERIFY(QDir().rename(source + "/.hg", source + "/.hg-away")); },
          true,
          recompiled,
          "1.2.14064",
          {},
          "0:"}},
        {"the working copy back",
         {[this] { QVERIFY(QDir().rename(source + "/.hg-away", source + "/.hg")); }, true,
          recompiled}},
        // The same quorvel installed again (its mode set again, its times moved) is the same
        // tool, and stamps nothing.
        {"the tool installed again",
         {[this] {
              QCOMPARE(consumer.run("chmod", {"755", prefix + "/bin/quorvel"}).status, 0);
              QCOMPARE(consumer.run("touch", {prefix + "/bin/quorvel"}).status, 0);
          },
          false,
          {}}},
        {"CMake run again with nothing changed",
         {[this] { QCOMPARE(consumer.run("touch", {source + "/CMakeLists.txt"}).status, 0); },
          false,
          {}}},
    };
    steps.clear();
    for (const auto &[name, step] : table) {
        QTest::newRow(name) << int(steps.size());
        steps.push_back(step);
    }
}

// The working copy's life, one step after another in one configured build: every build must
// stamp what hg parents says, start hg only when the stamp can change, and recompile nothing
// else.
void TestCMakePackage::workingCopyLife()
{
    QFETCH(int, step);
    const Step &current = steps[size_t(step)];
    current.change();
    if (QTest::currentTestFailed())
        return;
    expectBuild(current.stamps, current.remade, current.version, current.prefix, {},
                current.revision);
}

void TestCMakePackage::commitChange(const QByteArray &name)
{
    QVERIFY(writeBytes(source + "/" + name, name));
    consumer.hg({"commit", "-qA", "-m", QString::fromLatin1(name)}, source);
}

// The stamped source is one of the program's own: under Ninja its other objects wait for the
// stamp, so that they compile with what it gives.
void TestCMakePackage::objectsWaitForTheStamp()
{
    if (!consumer.generator.startsWith(QLatin1String("Ninja")))
        QSKIP("Make builds a target's rules in the order it lists them; the .ninja_log is Ninja's");
    QVERIFY(writeBytes(source + "/main.cpp", fileBytes(source + "/main.cpp") + "// edited\n"));
    consumer.hg({"commit", "-qA", "-m", "main edited"}, source);
    consumer.environment.insert("HG_DELAY", "1");
    expectBuild(true, {"buildinfo.cpp.o", "hello", "main.cpp.o"});
    consumer.environment.remove("HG_DELAY");
    // .ninja_log: start and end in milliseconds, then the output's time and path; the last
    // line of an output is its latest run.
    qint64 mainStart = -1;
    qint64 stampEnd = -1;
    for (const QByteArray &line : fileBytes(consumer.binary + "/.ninja_log").split('\n')) {
        const QList<QByteArray> fields = line.split('\t');
        if (fields.size() < 4)
            continue;
        if (fields[3].endsWith("main.cpp.o"))
            mainStart = fields[0].toLongLong();
        if (fields[3].endsWith("include/buildinfo.cpp"))
            stampEnd = fields[1].toLongLong();
    }
    QVERIFY(mainStart >= 0 && stampEnd >= 1000);
    QVERIFY2(mainStart >= stampEnd,
             qPrintable(QString::number(mainStart) + " " + QString::number(stampEnd)));
}

void TestCMakePackage::failedHgFailsTheBuild_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QByteArray>("reason");
    // clang-format off
    QTest::newRow("hg missing for one build") << QByteArray("exit 127\n") << QByteArray("(hg exited with status 127)");
    QTest::newRow("hg exiting non-zero") << QByteArray("echo 'abort: store damaged' >&2\necho 'more' >&2\nexit 255\n") << QByteArray("(hg: abort: store damaged)");
    QTest::newRow("hg ended by a signal") << QByteArray("printf '3;'\nkill -9 $$\n") << QByteArray("(hg was ended by signal 9)");
    // clang-format on
}

// An hg that cannot answer for the working copy fails the build and keeps the old stamp; the
// next build, with hg back, stamps the right revision.
void TestCMakePackage::failedHgFailsTheBuild()
{
    QFETCH(QByteArray, script);
    QFETCH(QByteArray, reason);
    commitChange("hg-fails-" + QByteArray::number(consumer.hgStarts()));
    const QString broken = dir.filePath("broken");
    QVERIFY(QDir().mkpath(broken));
    QVERIFY(writeBytes(broken + "/hg", "#!/bin/sh\n" + script));
    QVERIFY(QFile::setPermissions(broken + "/hg", QFile::ReadOwner | QFile::WriteOwner |
                                                      QFile::ExeOwner | QFile::ReadOther |
                                                      QFile::ExeOther));
    const QByteArray before = consumer.run(consumer.program("hello"), {}).out;
    CMakeBuild failing = consumer;
    failing.environment.insert("PATH", broken + ":" + consumer.environment.value("PATH"));
    const Built built = failing.build();
    QVERIFY2(!built.ok, built.output.constData());
    QVERIFY2(built.output.contains("Cannot query revision: \"" + QFile::encodeName(source) + "\" " +
                                   reason),
             built.output.constData());
    QCOMPARE(consumer.run(consumer.program("hello"), {}).out, before);
    expectBuild(true, {"buildinfo.cpp.o", "hello"});
}

// What users do to reset a stamp: the next build makes it all again.
void TestCMakePackage::deletedStampDirectory()
{
    QVERIFY(QDir(consumer.binary + "/.quorvel").removeRecursively());
    expectBuild(true, {"*"});
    expectBuild(false, {});
}

void TestCMakePackage::sourceDateEpochForms_data()
{
    QTest::addColumn<QString>("epoch");
    QTest::addColumn<QByteArray>("version");
    // clang-format off
    QTest::newRow("leading zeros") << "0001394020800" << QByteArray("1.2.14064");
    QTest::newRow("one second") << "1" << QByteArray("1.2.-29999");
    QTest::newRow("minus one second floors to the day before") << "-1" << QByteArray("1.2.-30635");
    QTest::newRow("leading blank") << " 1394020800" << QByteArray();
    QTest::newRow("plus sign") << "+1394020800" << QByteArray();
    QTest::newRow("trailing letter") << "1394020800x" << QByteArray();
    // clang-format on
}

// One reading of SOURCE_DATE_EPOCH: a value quorvel refuses fails the build whatever the build
// tree saw before, and never passes with the old stamp.
void TestCMakePackage::sourceDateEpochForms()
{
    QFETCH(QString, epoch);
    QFETCH(QByteArray, version);
    consumer.environment.insert("SOURCE_DATE_EPOCH", "1394020800");
    QVERIFY(consumer.build().ok);
    consumer.environment.insert("SOURCE_DATE_EPOCH", epoch);
    if (!version.isEmpty()) {
        expectBuild(version != "1.2.14064",
                    version == "1.2.14064" ? QStringList() : QStringList{"*"}, version);
    } else {
        const Built built = consumer.build();
        QVERIFY2(!built.ok, built.output.constData());
        QVERIFY2(built.output.contains("Invalid SOURCE_DATE_EPOCH: \"" + epoch.toLatin1() + "\""),
                 built.output.constData());
        // The same again: the failure is not forgotten.
        QVERIFY(!consumer.build().ok);
    }
    consumer.environment.insert("SOURCE_DATE_EPOCH", "1394020800");
    QVERIFY(consumer.build().ok);
}

// The key that records a stamp cannot be written: the build fails, and succeeds once it can.
void TestCMakePackage::unwritableKey()
{
    QDirIterator it(consumer.binary + "/.quorvel", {"key"}, QDir::Files | QDir::Hidden,
                    QDirIterator::Subdirectories);
    QVERIFY(it.hasNext());
    const QString key = it.next();
    QVERIFY(QFile::remove(key));
    QVERIFY(QDir().mkpath(key + "/in-the-way"));
    commitChange("unwritable-key");
    const Built built = consumer.build();
    QVERIFY2(!built.ok, built.output.constData());
    QVERIFY2(
        built.output.contains("quorvel-watch: cannot write \"" + QFile::encodeName(key) + "\""),
        built.output.constData());
    QVERIFY(QDir(key).removeRecursively());
    // The failed build had already written the new stamp, which is now compiled.
    expectBuild(true, {"buildinfo.cpp.o", "hello"});
}

// Builds with several jobs, each after a commit, always carry the new revision.
void TestCMakePackage::parallelBuildsAfterCommits()
{
    for (int i = 0; i < 4; ++i) {
        commitChange("parallel-" + QByteArray::number(i));
        expectBuild(true, {"buildinfo.cpp.o", "hello"}, "1.2.14064", {}, {"-j", "8"});
    }
}

// Stripping a revision below the parent renumbers the parent without moving it: only the
// history tells.
void TestCMakePackage::stripBelowTheParent()
{
    // A history past revision 0, as the functions before leave it; alone, the tip is 0.
    if (consumer.parent(source).startsWith("0:"))
        commitChange("second");
    consumer.hg({"update", "-q", "-r", "0"}, source);
    QVERIFY(writeBytes(source + "/side", "side"));
    consumer.hg({"commit", "-qA", "-m", "a side branch"}, source);
    expectBuild(true, {"buildinfo.cpp.o", "hello"});
    // Whatever history came before, the side branch's head is numbered above 1.
    QVERIFY(consumer.parent(source).split(':').first().toInt() > 1);
    const QByteArray dirstate = fileBytes(source + "/.hg/dirstate").left(40);
    consumer.hg({"strip", "-q", "-r", "1"}, source);
    QCOMPARE(fileBytes(source + "/.hg/dirstate").left(40), dirstate);
    QVERIFY(consumer.parent(source).startsWith("1:"));
    expectBuild(true, {"buildinfo.cpp.o", "hello"});
}

void TestCMakePackage::deletedOutput()
{
    QDirIterator it(consumer.binary, {"buildinfo.cpp"}, QDir::Files | QDir::Hidden,
                    QDirIterator::Subdirectories);
    QVERIFY(it.hasNext());
    const QString output = it.next();
    QVERIFY(QFile::remove(output));
    const Built built = consumer.build();
    QVERIFY2(built.ok, built.output.constData());
    QVERIFY(QFile::exists(output));
    expectBuild(false, {});
}

// MAJOR and VERBOSE given anew: the stamp follows, and the trace shows in the build.
void TestCMakePackage::changedArguments()
{
    const QByteArray lists = fileBytes(source + "/CMakeLists.txt");
    QVERIFY(writeBytes(source + "/CMakeLists.txt",
                       QByteArray(lists).replace("MAJOR 1 MINOR 2", "MAJOR 3 MINOR 2 VERBOSE")));
    const Built built = consumer.build();
    QVERIFY2(built.output.contains("major: \"3\""), built.output.constData());
    QCOMPARE(consumer.run(consumer.program("hello"), {}).out,
             "hello 3.2.14064 (revision " + consumer.parent(source) + ")\n");
    QVERIFY(writeBytes(source + "/CMakeLists.txt", lists));
    expectBuild(true, {"buildinfo.cpp.o", "hello"});
}

// REPOSITORY names the working copy whose revision is stamped, from any directory in it.
void TestCMakePackage::otherRepository()
{
    const QString other = dir.filePath("other");
    QVERIFY(QDir().mkpath(other + "/deep/er"));
    consumer.hg({"init"}, other);
    for (const char *file : {"a", "b", "c"}) {
        QVERIFY(writeBytes(other + "/" + file, file));
        consumer.hg({"commit", "-qA", "-m", file}, other);
    }
    const QByteArray lists = fileBytes(source + "/CMakeLists.txt");
    QVERIFY(
        writeBytes(source + "/CMakeLists.txt",
                   QByteArray(lists).replace("MINOR 2", "MINOR 2 REPOSITORY ../other/deep/er")));
    Built built = consumer.build();
    QVERIFY2(built.ok, built.output.constData());
    QCOMPARE(consumer.run(consumer.program("hello"), {}).out, helloLine(consumer.parent(other)));
    QVERIFY(consumer.parent(other).startsWith("2:"));
    QVERIFY(writeBytes(source + "/CMakeLists.txt", lists));
    built = consumer.build();
    QVERIFY2(built.ok, built.output.constData());
    expectBuild(false, {});
}

// Configure, build and clean write nothing into the source tree: hg sees no file it does not
// track, ignored ones included.
void TestCMakePackage::sourceTreeUntouched()
{
    const QStringList untracked{"status", "--unknown", "--ignored"};
    QCOMPARE(consumer.hg(untracked, source), QByteArray());
    const QuorvelRun clean =
        consumer.run("cmake", {"--build", consumer.binary, "--target", "clean"});
    QCOMPARE(clean.status, 0);
    QCOMPARE(consumer.hg(untracked, source), QByteArray());
    expectBuild(true, {"*"});
}

// The package laid out in quorvel's own build tree serves as well as the installed one.
void TestCMakePackage::buildTreePackage()
{
    CMakeBuild tree = consumer;
    tree.binary = dir.filePath("tree-build");
    const QuorvelRun configure = tree.configure(source, {"-DQuorvel_DIR=" QUORVEL_BUILD_DIR});
    QVERIFY2(configure.status == 0, configure.err.constData());
    const Built built = tree.build();
    QVERIFY2(built.output.contains("Stamping buildinfo.cpp"), built.output.constData());
    QCOMPARE(tree.run(tree.program("hello"), {}).out, helloLine(tree.parent(source)));
}

// Ninja Multi-Config: one output and one key for every configuration. Switching
// configurations stamps nothing; after a commit the first configuration built stamps, and hg
// runs once for all of them.
void TestCMakePackage::configurationSwitches()
{
    if (consumer.generator != QLatin1String("Ninja Multi-Config"))
        QSKIP("Only Ninja Multi-Config builds several configurations in one tree");
    const auto buildConfig = [this](const char *config) {
        const QuorvelRun run = consumer.run(
            "cmake", {"--build", consumer.binary, "--config", QString::fromLatin1(config)});
        if (run.status != 0)
            qWarning("%s", (run.out + run.err).constData());
        return run.out;
    };
    buildConfig("Release");
    buildConfig("Debug");
    for (const char *config : {"Release", "Debug", "Release"}) {
        const QByteArray built = buildConfig(config);
        QVERIFY2(!built.contains("Stamping"), built.constData());
        QVERIFY2(built.contains("Checking the stamp of buildinfo.cpp"), built.constData());
    }
    commitChange("configurations");
    const int hgBefore = consumer.hgStarts();
    QVERIFY(buildConfig("Release").contains("Stamping"));
    for (const char *config : {"Debug", "RelWithDebInfo", "Release"})
        QVERIFY(!buildConfig(config).contains("Stamping"));
    QCOMPARE(consumer.hgStarts(), hgBefore + 1);
    for (const char *config : {"Release", "Debug"}) {
        const QByteArray printed = consumer.run(consumer.binary + "/" + config + "/hello", {}).out;
        QCOMPARE(printed, helloLine(consumer.parent(source)));
    }
    // clean removes the key, and the next build stamps again.
    const QString key = QFileInfo(output()).path() + "/../key";
    QVERIFY(QFile::exists(key));
    QCOMPARE(
        consumer
            .run("cmake", {"--build", consumer.binary, "--config", "Debug", "--target", "clean"})
            .status,
        0);
    QVERIFY(!QFile::exists(key));
    QVERIFY(buildConfig("Debug").contains("Stamping"));
}

QTEST_GUILESS_MAIN(TestCMakePackage)
#include "tst_cmakepackage.moc"
