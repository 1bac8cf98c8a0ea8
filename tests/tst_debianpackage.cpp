// The Debian package, made as a release would be: its contents, its fields, lintian's
// verdict, and a consumer of another pointer size that finds its CMake package.

#include "quorvelrun.h"

#include <QDirIterator>
#include <QTemporaryDir>
#include <QTest>

// Builds the Debian package once with the release script and then questions the result with the
// tools a user's system would bring: dpkg-deb, lintian, pkg-config, qmake6 and cmake. The set-up
// leaves the package's path in a member that the other tests read, and Qt Test runs none of them
// when the set-up fails. The tests that need files on disk unpack the package into directories of
// their own below one temporary directory, so nothing is installed and their order does not
// matter.
class TestDebianPackage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void contents();
    void fields_data();
    void fields();
    void lintianClean();
    void consumerOfOtherPointerSize();
    void integrationsFindTheTools();

private:
    QTemporaryDir dir;
    QString deb;
};

void TestDebianPackage::initTestCase()
{
    QVERIFY(dir.isValid());
    const QuorvelRun package =
        runProgram(QUORVEL_SOURCE_DIR "/scripts/package-deb", {dir.filePath("out")}, QString());
    QVERIFY2(package.status == 0, package.err.constData());
    // The script's whole standard output is taken as the package's path, with only the white space
    // around it removed, so a progress message printed there would break the tests that follow.
    deb = QString::fromLocal8Bit(package.out.trimmed());
    QVERIFY2(deb.contains("_2.0.0-1_"), qPrintable(deb));
}

void TestDebianPackage::contents()
{
    const QByteArray contents = runProgram("dpkg-deb", {"--contents", deb}, QString()).out;
    // The newline after each name ties it to the end of a listing line: "./usr/bin/quorvel" is not
    // satisfied by a longer name that begins the same way.
    for (const char *file :
         {"./usr/bin/quorvel", "./usr/libexec/quorvel/quorvel-watch",
          "./usr/share/man/man1/quorvel.1.gz", "./usr/share/doc/quorvel/copyright",
          "./usr/share/doc/quorvel/changelog.Debian.gz", "./usr/share/lintian/overrides/quorvel",
          "./usr/lib/cmake/Quorvel/QuorvelConfig.cmake",
          "./usr/lib/cmake/Quorvel/QuorvelConfigVersion.cmake",
          "./usr/lib/cmake/Quorvel/QuorvelStamp.cmake",
          "./usr/lib/cmake/Quorvel/QuorvelTargets.cmake", "./usr/share/pkgconfig/quorvel.pc",
          "./usr/share/quorvel/meson/stamp.meson"})
        QVERIFY2(contents.contains(QByteArray(file) + "\n"), file);
    // qmake's feature where qmake6 looks with no setting at all.
    const QByteArray features =
        "." + runProgram("qmake6", {"-query", "QT_HOST_DATA"}, QString()).out.trimmed() +
        "/mkspecs/features/quorvel.prf\n";
    QVERIFY2(contents.contains(features), features.constData());
}

// The installed feature and pkg-config file lead to the installed programs.
void TestDebianPackage::integrationsFindTheTools()
{
    const QString root = dir.filePath("tools-root");
    QCOMPARE(runProgram("dpkg-deb", {"-x", deb, root}, QString()).status, 0);
    QProcessEnvironment environment = quorvelEnvironment();
    environment.insert("PKG_CONFIG_PATH", root + "/usr/share/pkgconfig");
    const QByteArray watch =
        runProgram("pkg-config", {"--variable=watch", "quorvel"}, QString(), environment).out;
    QCOMPARE(QFileInfo(QString::fromLocal8Bit(watch.trimmed())).canonicalFilePath(),
             QFileInfo(root + "/usr/libexec/quorvel/quorvel-watch").canonicalFilePath());
    QDirIterator it(root, {"quorvel.prf"}, QDir::Files, QDirIterator::Subdirectories);
    QVERIFY(it.hasNext());
    const QByteArray prf = fileBytes(it.next());
    // $$PWD is the directory of the feature file. From
    // /usr/lib/x86_64-linux-gnu/qt6/mkspecs/features, for example, five steps up lead to /usr, and
    // so to /usr/bin/quorvel; another depth of directory needs another number of steps.
    QVERIFY(prf.contains("$$PWD/../../../../../bin/quorvel$$quorvel_exe)"));
}

void TestDebianPackage::fields_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QByteArray>("value");
    // clang-format off
    QTest::newRow("version with a Debian revision") << "Version" << QByteArray("2.0.0-1");
    QTest::newRow("any architecture's build may run it") << "Multi-Arch" << QByteArray("foreign");
    QTest::newRow("Mercurial recommended") << "Recommends" << QByteArray("mercurial");
    // clang-format on
}

void TestDebianPackage::fields()
{
    QFETCH(QString, field);
    QFETCH(QByteArray, value);
    QCOMPARE(runProgram("dpkg-deb", {"--field", deb, field}, QString()).out.trimmed(), value);
}

// Every error and warning fails; the overrides file names what is overridden and why.
void TestDebianPackage::lintianClean()
{
    const QuorvelRun lintian = runProgram(
        "lintian", {"--pedantic", "--fail-on", "error,warning", "--no-tag-display-limit", deb},
        QString());
    QVERIFY2(lintian.status == 0, lintian.out + lintian.err);
    QVERIFY2(!lintian.out.contains("E: ") && !lintian.out.contains("W: "), lintian.out);
}

// A 32-bit (or cross) consumer finds the package of a program as well as a native one.
void TestDebianPackage::consumerOfOtherPointerSize()
{
    const QString root = dir.filePath("root");
    QCOMPARE(runProgram("dpkg-deb", {"-x", deb, root}, QString()).status, 0);
    const QString project = dir.filePath("consumer");
    QVERIFY(QDir().mkpath(project));
    // LANGUAGES NONE keeps CMake from examining a compiler, which would set the pointer size
    // itself, so the 4 set here stands when find_package reads the version file. The request for
    // version 1 must also be met by a package at 2.0.0.
    QVERIFY(writeBytes(project + "/CMakeLists.txt", "cmake_minimum_required(VERSION 3.16)\n"
                                                    "project(consumer LANGUAGES NONE)\n"
                                                    "set(CMAKE_SIZEOF_VOID_P 4)\n"
                                                    "find_package(Quorvel 1 REQUIRED)\n"));
    const QuorvelRun configure = runProgram(
        "cmake", {"-S", project, "-B", project + "/build", "-DCMAKE_PREFIX_PATH=" + root + "/usr"},
        QString());
    QVERIFY2(configure.status == 0, configure.out + configure.err);
}

QTEST_GUILESS_MAIN(TestDebianPackage)
#include "tst_debianpackage.moc"
