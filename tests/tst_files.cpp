// The output file's side: what stands in the output's place, from one look, and the new file.

#include "atomicfile.h"
#include "files.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

class TestFiles : public QObject
{
    Q_OBJECT

private slots:
    void destination_data();
    void destination();
    void uncommittedFileLeavesNothing();

private:
    QTemporaryDir dir;
};

void TestFiles::destination_data()
{
    QTest::addColumn<QString>("make");
    QTest::addColumn<bool>("found");
    QTest::addColumn<bool>("exists");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("path");
    // clang-format off
    QTest::newRow("nothing there: a new output") << "" << true << false << 0 << "out";
    QTest::newRow("a file with mode 0: it exists, with mode 0") << "touch out && chmod 0 out" << true << true << 0 << "out";
    QTest::newRow("a file with mode 0640") << "touch out && chmod 640 out" << true << true << 0640 << "out";
    QTest::newRow("a link: its target, with the target's mode") << "mkdir real && touch real/t && chmod 604 real/t && ln -s real/t out" << true << true << 0604 << "real/t";
    QTest::newRow("a link that leads nowhere") << "ln -s none out" << false << false << 0 << "";
    QTest::newRow("a FIFO") << "mkfifo out" << false << false << 0 << "";
    // clang-format on
}

// Existence, mode and identity come from one look, so they can never disagree.
void TestFiles::destination()
{
    QFETCH(QString, make);
    QFETCH(bool, found);
    QFETCH(bool, exists);
    QFETCH(int, mode);
    QFETCH(QString, path);
    const QString work = dir.filePath(QString::fromLatin1(QTest::currentDataTag()).left(8));
    QVERIFY(QDir().mkpath(work));
    const QString canonical = QFileInfo(work).canonicalFilePath();
    if (!make.isEmpty())
        QCOMPARE(QProcess::execute("/bin/sh", {"-c", "cd \"$0\" && " + make, canonical}), 0);
    QByteArray reason;
    const std::optional<Destination> destination =
        destinationOf(QFile::encodeName(canonical + "/out"), &reason);
    QCOMPARE(destination.has_value(), found);
    if (!destination)
        return;
    QCOMPARE(destination->exists, exists);
    QCOMPARE(int(destination->mode), mode);
    QCOMPARE(destination->path, QFile::encodeName(canonical + "/" + path));
    QCOMPARE(isSameFile(QFile::encodeName(canonical + "/" + path), *destination), exists);
}

// A file opened and written but never committed is gone with its object, named or not.
void TestFiles::uncommittedFileLeavesNothing()
{
    const QString work = dir.filePath("uncommitted");
    QVERIFY(QDir().mkpath(work));
    {
        AtomicFile file(QFile::encodeName(work + "/out"), 0644);
        QVERIFY(file.open());
        QVERIFY(file.write("text"));
        QVERIFY(file.seal());
        QVERIFY(!file.temporaryName().isEmpty());
        QVERIFY(QFile::exists(QFile::decodeName(file.temporaryName())));
    }
    QCOMPARE(
        QDir(work).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
        QStringList());
}

QTEST_GUILESS_MAIN(TestFiles)
#include "tst_files.moc"
