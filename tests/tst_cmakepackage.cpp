// quorvel in a real build: the example project built with CMake and Ninja against an
// installed package and against the build tree.

#include "quorvelrun.h"

#include <QDateTime>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

class TestCMakePackage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void installedPackage();
    void buildTree();

private:
    QuorvelRun tool(const QString &program, const QStringList &arguments,
                    const QString &directory = QString());
    QString makeRepository(const QString &name);
    void configure(const QString &source, const QString &build, const QString &quorvelDir);
    QByteArray build(const QString &build, bool mustSucceed = true);
    static QDateTime modified(const QString &path) { return QFileInfo(path).lastModified(); }

    QTemporaryDir dir;
    QString prefix;
};

QuorvelRun TestCMakePackage::tool(const QString &program, const QStringList &arguments,
                                  const QString &directory)
{
    QProcessEnvironment environment = fixedDateEnvironment();
    environment.insert("HGUSER", "quorvel test <test@example.invalid>");
    environment.insert("HGPLAIN", "1");
    return runProgram(program, arguments, directory, environment);
}

void TestCMakePackage::initTestCase()
{
    QVERIFY2(!QStandardPaths::findExecutable("hg").isEmpty(), "Mercurial's hg is needed");
    QVERIFY(dir.isValid());
    prefix = dir.filePath("prefix");
    const QuorvelRun install = tool("cmake", {"--install", QUORVEL_BUILD_DIR, "--prefix", prefix});
    QVERIFY2(install.status == 0, install.err.constData());
}

// A copy of the example, as the working copy of a new repository at revision 0.
QString TestCMakePackage::makeRepository(const QString &name)
{
    const QString source = dir.filePath(name);
    const QuorvelRun copy = tool("cp", {"-R", QUORVEL_SOURCE_DIR "/examples/hello", source});
    if (copy.status != 0)
        return QString();
    QFile::remove(source + "/buildinfo.cpp");
    tool("hg", {"init"}, source);
    tool("hg", {"commit", "-qA", "-m", "first"}, source);
    return source;
}

void TestCMakePackage::configure(const QString &source, const QString &build,
                                 const QString &quorvelDir)
{
    const QuorvelRun run =
        tool("cmake", {"-S", source, "-B", build, "-G", "Ninja", "-DQuorvel_DIR=" + quorvelDir});
    QVERIFY2(run.status == 0, run.err.constData());
}

QByteArray TestCMakePackage::build(const QString &build, bool mustSucceed)
{
    const QuorvelRun run = tool("cmake", {"--build", build});
    if (mustSucceed && run.status != 0)
        qWarning("build failed: %s%s", run.out.constData(), run.err.constData());
    return run.status == 0 ? run.out : QByteArray("failed\n" + run.out + run.err);
}

void TestCMakePackage::installedPackage()
{
    const QString source = makeRepository("installed");
    QVERIFY(!source.isEmpty());
    const QString binary = dir.filePath("installed-build");
    configure(source, binary, prefix + "/lib/cmake/Quorvel");
    QVERIFY(!build(binary).startsWith("failed"));
    const QByteArray id0 = tool("hg", {"parents", "--template", "{node|short}"}, source).out;
    QCOMPARE(tool(binary + "/hello", {}).out, "hello 1.2.14064 (revision 0:" + id0 + ")\n");

    // Nothing changed: the tool runs, but nothing is rewritten, recompiled or relinked.
    const QString stamped = source + "/buildinfo.cpp";
    const QString mainObject = binary + "/CMakeFiles/hello.dir/main.cpp.o";
    const QString stampObject = binary + "/CMakeFiles/hello.dir/buildinfo.cpp.o";
    const QDateTime stampedTime = modified(stamped);
    const QDateTime mainTime = modified(mainObject);
    const QDateTime stampObjectTime = modified(stampObject);
    const QDateTime programTime = modified(binary + "/hello");
    QTest::qWait(1100);
    const QByteArray again = build(binary);
    QVERIFY2(again.contains("Stamping buildinfo.cpp"), again.constData());
    QVERIFY2(!again.contains("Building") && !again.contains("Linking"), again.constData());
    QCOMPARE(modified(stamped), stampedTime);
    QCOMPARE(modified(stampObject), stampObjectTime);
    QCOMPARE(modified(binary + "/hello"), programTime);

    // A commit: the stamp changes and only the file that holds it is recompiled.
    QVERIFY(writeBytes(source + "/README", "more"));
    tool("hg", {"commit", "-qA", "-m", "second"}, source);
    const QByteArray id1 = tool("hg", {"parents", "--template", "{node|short}"}, source).out;
    QVERIFY(!build(binary).startsWith("failed"));
    QVERIFY(modified(stamped) > stampedTime);
    QVERIFY(modified(stampObject) > stampObjectTime);
    QCOMPARE(modified(mainObject), mainTime);
    QCOMPARE(tool(binary + "/hello", {}).out, "hello 1.2.14064 (revision 1:" + id1 + ")\n");

    // A cleanup that deletes the stamped file: the next build makes it again.
    QVERIFY(QFile::remove(stamped));
    QVERIFY(!build(binary).startsWith("failed"));
    QVERIFY(QFile::exists(stamped));

    // A template that cannot be read fails the build with the tool's message.
    QVERIFY(QFile::remove(source + "/buildinfo.cpp.in"));
    const QByteArray failed = build(binary, false);
    QVERIFY2(failed.startsWith("failed"), failed.constData());
    QVERIFY2(failed.contains("Cannot read template: \"" + QFile::encodeName(source) +
                             "/buildinfo.cpp.in\" (No such file or directory)"),
             failed.constData());
}

void TestCMakePackage::buildTree()
{
    const QString source = makeRepository("tree");
    QVERIFY(!source.isEmpty());
    const QString binary = dir.filePath("tree-build");
    configure(source, binary, QUORVEL_BUILD_DIR);
    QVERIFY(!build(binary).startsWith("failed"));
    const QByteArray id0 = tool("hg", {"parents", "--template", "{node|short}"}, source).out;
    QCOMPARE(tool(binary + "/hello", {}).out, "hello 1.2.14064 (revision 0:" + id0 + ")\n");
}

QTEST_GUILESS_MAIN(TestCMakePackage)
#include "tst_cmakepackage.moc"
