// quorvel_stamp() in a real build: the example project in a Mercurial repository of its own,
// built by one configured build against the installed package through a sequence of the
// changes a working copy goes through. Every build must stamp what hg parents says, start hg
// only when the stamp can change, and recompile nothing else. The generator comes from
// QUORVEL_GENERATOR (Ninja by default).

#include "cmakebuild.h"

#include <QTemporaryDir>
#include <QTest>

static QStringList sorted(QStringList names)
{
    names.sort();
    return names;
}

class TestCMakePackage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void firstBuild();
    void noOpBuild();
    void statusRewritesTheDirstate();
    void commit();
    void updateToAnOlderRevision();
    void stripBelowTheParent();
    void pullAndRollback();
    void newDay();
    void otherSourceDateEpoch();
    void editedTemplate();
    void deletedOutput();
    void changedArguments();
    void otherRepository();
    void otherSourcesDoNotWait();
    void sourceTreeUntouched();
    void buildTreePackage();

private:
    // Builds and checks the program's stamp, whether hg and the stamp ran, and which
    // products were made again (by their times); empty when all is as expected.
    void expectBuild(bool stamps, const QStringList &remade,
                     const QByteArray &version = "1.2.14064", const QStringList &prefix = {});

    QTemporaryDir dir;
    CMakeBuild consumer;
    QString source;
    QStringList sourceFiles;
};

void TestCMakePackage::initTestCase()
{
    QVERIFY(dir.isValid());
    consumer.work = dir.path();
    QVERIFY(consumer.wrapHg());
    const QString generator = qEnvironmentVariable("QUORVEL_GENERATOR");
    if (!generator.isEmpty())
        consumer.generator = generator;
    const QString prefix = dir.filePath("prefix");
    const QuorvelRun install =
        consumer.run("cmake", {"--install", QUORVEL_BUILD_DIR, "--prefix", prefix});
    QVERIFY2(install.status == 0, install.err.constData());

    source = dir.filePath("hello");
    QCOMPARE(consumer.run("cp", {"-R", QUORVEL_SOURCE_DIR "/examples/hello", source}).status, 0);
    consumer.hg({"init"}, source);
    consumer.hg({"commit", "-qA", "-m", "first"}, source);
    sourceFiles = entries(source);
    sourceFiles.sort();
    consumer.binary = dir.filePath("build");
    const QuorvelRun configure = consumer.configure(source, {"-DCMAKE_PREFIX_PATH=" + prefix});
    QVERIFY2(configure.status == 0, configure.out + configure.err);
    QVERIFY2(!configure.err.contains("Warning"), configure.err.constData());
}

void TestCMakePackage::expectBuild(bool stamps, const QStringList &remade,
                                   const QByteArray &version, const QStringList &prefix)
{
    const QMap<QString, QDateTime> before = consumer.products();
    const int hgBefore = consumer.hgStarts();
    // Times must be able to tell a rebuild.
    QTest::qWait(20);
    const QByteArray output = consumer.build(prefix);
    QVERIFY2(!output.startsWith("failed"), output.constData());
    QCOMPARE(output.contains("Stamping buildinfo.cpp"), stamps);
    QCOMPARE(consumer.hgStarts() > hgBefore, stamps);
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
    QCOMPARE(printed, "hello " + version + " (revision " + consumer.parent(source) + ")\n");
}

void TestCMakePackage::firstBuild()
{
    expectBuild(true, {"*"});
    QVERIFY(consumer.parent(source).startsWith("0:"));
}

void TestCMakePackage::noOpBuild()
{
    expectBuild(false, {});
}

// hg status and the like rewrite .hg/dirstate without moving the parent.
void TestCMakePackage::statusRewritesTheDirstate()
{
    QVERIFY(writeBytes(source + "/untracked", "x"));
    consumer.hg({"status"}, source);
    consumer.hg({"summary"}, source);
    QVERIFY(QFile::remove(source + "/untracked"));
    consumer.hg({"status"}, source);
    expectBuild(false, {});
}

// Only the stamped file is compiled again, and the program linked.
void TestCMakePackage::commit()
{
    QVERIFY(writeBytes(source + "/README", "more"));
    consumer.hg({"commit", "-qA", "-m", "second"}, source);
    expectBuild(true, {"buildinfo.cpp.o", "hello"});
    QVERIFY(consumer.parent(source).startsWith("1:"));
}

// With the stamp and main.cpp both to be made, main.cpp compiles while hg runs.
void TestCMakePackage::otherSourcesDoNotWait()
{
    if (!consumer.generator.startsWith(QLatin1String("Ninja")))
        QSKIP(
            "Make orders whole targets: the stamp's library is built before the program's sources");
    QVERIFY(writeBytes(source + "/main.cpp", fileBytes(source + "/main.cpp") + "// edited\n"));
    consumer.hg({"commit", "-qA", "-m", "main edited"}, source);
    consumer.environment.insert("HG_DELAY", "2");
    expectBuild(true, {"buildinfo.cpp.o", "hello", "main.cpp.o"});
    consumer.environment.remove("HG_DELAY");
    // .ninja_log: start and end in milliseconds, then the output's time and path.
    QMap<QString, QPair<qint64, qint64>> spans;
    for (const QByteArray &line : fileBytes(consumer.binary + "/.ninja_log").split('\n')) {
        const QList<QByteArray> fields = line.split('\t');
        if (fields.size() >= 4)
            spans.insert(QString::fromUtf8(fields[3]),
                         {fields[0].toLongLong(), fields[1].toLongLong()});
    }
    qint64 mainStart = -1;
    qint64 stampEnd = -1;
    for (auto it = spans.begin(); it != spans.end(); ++it) {
        if (it.key().endsWith(QLatin1String("main.cpp.o")))
            mainStart = it.value().first;
        if (it.key().endsWith(QLatin1String("/stamp")))
            stampEnd = it.value().second;
    }
    QVERIFY(mainStart >= 0 && stampEnd >= 0);
    QVERIFY2(mainStart < stampEnd - 1000,
             qPrintable(QString::number(mainStart) + " " + QString::number(stampEnd)));
}

void TestCMakePackage::updateToAnOlderRevision()
{
    consumer.hg({"update", "-q", "-r", "0"}, source);
    expectBuild(true, {"buildinfo.cpp.o", "hello"});
    QVERIFY(consumer.parent(source).startsWith("0:"));
    consumer.hg({"update", "-q", "tip"}, source);
    expectBuild(true, {"buildinfo.cpp.o", "hello"});
}

// Stripping a revision below the parent renumbers the parent without moving it: only the
// history tells.
void TestCMakePackage::stripBelowTheParent()
{
    consumer.hg({"update", "-q", "-r", "0"}, source);
    QVERIFY(writeBytes(source + "/side", "side"));
    consumer.hg({"commit", "-qA", "-m", "a side branch"}, source);
    expectBuild(true, {"buildinfo.cpp.o", "hello"});
    QVERIFY(consumer.parent(source).startsWith("2:"));
    const QByteArray dirstate = fileBytes(source + "/.hg/dirstate").left(40);
    consumer.hg({"strip", "-q", "-r", "1"}, source);
    QCOMPARE(fileBytes(source + "/.hg/dirstate").left(40), dirstate);
    QVERIFY(consumer.parent(source).startsWith("1:"));
    expectBuild(true, {"buildinfo.cpp.o", "hello"});
}

// A pull adds history without moving the parent, and a rollback takes it away again: hg is
// asked each time, and the program, whose stamp stays, is not rebuilt.
void TestCMakePackage::pullAndRollback()
{
    const QString clone = dir.filePath("clone");
    consumer.hg({"clone", "-q", source, clone}, dir.path());
    QVERIFY(writeBytes(clone + "/pulled", "pulled"));
    consumer.hg({"commit", "-qA", "-m", "pulled"}, clone);
    const QByteArray before = consumer.parent(source);
    consumer.hg({"pull", "-q", clone}, source);
    QCOMPARE(consumer.parent(source), before);
    expectBuild(true, {});
    consumer.hg({"--config", "ui.rollback=true", "rollback", "-q"}, source);
    expectBuild(true, {});
}

// faketime around the build; NO_FAKE_STAT keeps it from faking the files' times too.
void TestCMakePackage::newDay()
{
    consumer.environment.remove("SOURCE_DATE_EPOCH");
    consumer.environment.insert("NO_FAKE_STAT", "1");
    expectBuild(true, {"buildinfo.cpp.o", "hello"}, "1.2.13185",
                {"faketime", "2013-07-04 12:00:00"});
    expectBuild(false, {}, "1.2.13185", {"faketime", "2013-07-04 18:00:00"});
    expectBuild(true, {"buildinfo.cpp.o", "hello"}, "1.2.13186",
                {"faketime", "2013-07-05 00:00:01"});
}

void TestCMakePackage::otherSourceDateEpoch()
{
    consumer.environment.remove("NO_FAKE_STAT");
    // 5 March 2014, noon UTC.
    consumer.environment.insert("SOURCE_DATE_EPOCH", "1394020800");
    expectBuild(true, {"buildinfo.cpp.o", "hello"});
    // Later the same day: the same stamp.
    consumer.environment.insert("SOURCE_DATE_EPOCH", "1394060000");
    expectBuild(false, {});
    consumer.environment.insert("SOURCE_DATE_EPOCH", "1394107200");
    expectBuild(true, {"buildinfo.cpp.o", "hello"}, "1.2.14065");
    consumer.environment.insert("SOURCE_DATE_EPOCH", "1394020800");
    expectBuild(true, {"buildinfo.cpp.o", "hello"});
}

void TestCMakePackage::editedTemplate()
{
    const QByteArray original = fileBytes(source + "/buildinfo.cpp.in");
    QVERIFY(writeBytes(source + "/buildinfo.cpp.in", original + "// edited\n"));
    expectBuild(true, {"buildinfo.cpp.o", "hello"});
    QVERIFY(writeBytes(source + "/buildinfo.cpp.in", original));
    expectBuild(true, {"buildinfo.cpp.o", "hello"});
}

void TestCMakePackage::deletedOutput()
{
    QDirIterator it(consumer.binary, {"buildinfo.cpp"}, QDir::Files | QDir::Hidden,
                    QDirIterator::Subdirectories);
    QVERIFY(it.hasNext());
    const QString output = it.next();
    QVERIFY(QFile::remove(output));
    const QByteArray built = consumer.build();
    QVERIFY2(!built.startsWith("failed"), built.constData());
    QVERIFY(QFile::exists(output));
    expectBuild(false, {});
}

// MAJOR and VERBOSE given anew: the stamp follows, and the trace shows in the build.
void TestCMakePackage::changedArguments()
{
    const QByteArray lists = fileBytes(source + "/CMakeLists.txt");
    QVERIFY(writeBytes(source + "/CMakeLists.txt",
                       QByteArray(lists).replace("MAJOR 1 MINOR 2", "MAJOR 3 MINOR 2 VERBOSE")));
    const QByteArray built = consumer.build();
    QVERIFY2(built.contains("major: \"3\""), built.constData());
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
    QByteArray built = consumer.build();
    QVERIFY2(!built.startsWith("failed"), built.constData());
    QCOMPARE(consumer.run(consumer.program("hello"), {}).out,
             "hello 1.2.14064 (revision " + consumer.parent(other) + ")\n");
    QVERIFY(consumer.parent(other).startsWith("2:"));
    QVERIFY(writeBytes(source + "/CMakeLists.txt", lists));
    built = consumer.build();
    QVERIFY2(!built.startsWith("failed"), built.constData());
    expectBuild(false, {});
}

// Configure, build and clean leave the source tree as it was.
void TestCMakePackage::sourceTreeUntouched()
{
    QCOMPARE(consumer.hg({"status"}, source), QByteArray());
    QCOMPARE(entries(source), sorted(sourceFiles + QStringList{"side"}));
    const QuorvelRun clean =
        consumer.run("cmake", {"--build", consumer.binary, "--target", "clean"});
    QCOMPARE(clean.status, 0);
    QCOMPARE(consumer.hg({"status"}, source), QByteArray());
    QCOMPARE(entries(source), sorted(sourceFiles + QStringList{"side"}));
    expectBuild(true, {"*"});
}

// The package laid out in quorvel's own build tree serves as well as the installed one.
void TestCMakePackage::buildTreePackage()
{
    CMakeBuild tree = consumer;
    tree.binary = dir.filePath("tree-build");
    const QuorvelRun configure = tree.configure(source, {"-DQuorvel_DIR=" QUORVEL_BUILD_DIR});
    QVERIFY2(configure.status == 0, configure.err.constData());
    const QByteArray built = tree.build();
    QVERIFY2(built.contains("Stamping buildinfo.cpp"), built.constData());
    QCOMPARE(tree.run(tree.program("hello"), {}).out,
             "hello 1.2.14064 (revision " + tree.parent(source) + ")\n");
}

QTEST_GUILESS_MAIN(TestCMakePackage)
#include "tst_cmakepackage.moc"
