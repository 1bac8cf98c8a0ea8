// Reading the template, replacing its placeholders and updating the output, through the binary.

#include "quorvelrun.h"

#include <QDateTime>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

class TestOutput : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void substitution_data();
    void substitution();
    void bytes_data();
    void bytes();
    void names_data();
    void names();
    void symbolicLink();
    void newOutputMode();
    void unchangedOutputUntouched_data();
    void unchangedOutputUntouched();
    void changedOutputReplaced_data();
    void changedOutputReplaced();
    void templateFaults_data();
    void templateFaults();
    void permissionFaults_data();
    void permissionFaults();
    void outputIsDirectory();
    void writeFailsPartWay();
    void concurrentRuns();

private:
    QuorvelRun stamp(const QStringList &arguments, const QProcessEnvironment &environment);
    QuorvelRun stamp(const QStringList &arguments)
    {
        return stamp(arguments, fixedDateEnvironment());
    }
    QString path(const QString &name) const { return dir.filePath(name); }
    QStringList leftovers() const;

    QTemporaryDir dir;
    QTemporaryDir tmp;
};

QuorvelRun TestOutput::stamp(const QStringList &arguments, const QProcessEnvironment &environment)
{
    QProcessEnvironment withTmp = environment;
    withTmp.insert(QStringLiteral("TMPDIR"), tmp.path());
    return runQuorvel(arguments, dir.path(), withTmp);
}

// Files that a run may have left in the output's directory or in TMPDIR.
QStringList TestOutput::leftovers() const
{
    QStringList found = entries(tmp.path());
    for (const QString &name : entries(dir.path())) {
        if (name.contains(QLatin1String(".quorvel-")))
            found << name;
    }
    return found;
}

void TestOutput::init()
{
    QVERIFY(dir.isValid());
    QVERIFY(tmp.isValid());
    for (const QString &base : {dir.path(), tmp.path()})
        QVERIFY(QDir(base).removeRecursively() && QDir().mkpath(base));
    QVERIFY(QFile::setPermissions(dir.path(), QFile::permissions(dir.path()) | QFile::ExeOther));
}

void TestOutput::substitution_data()
{
    QTest::addColumn<QString>("major");
    QTest::addColumn<QString>("minor");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("output");
    QTest::newRow("major and minor")
        << "2"
        << "14" << QByteArray("[%MAJOR%].[%MINOR%]") << QByteArray("2.14\n");
    QTest::newRow("all six") << "1"
                             << "2"
                             << QByteArray("[%MAJOR%].[%MINOR%].[%BUILD%] "
                                           "([%LOCAL%]:[%GLOBAL%]) [%GUARD%]")
                             << QByteArray("1.2.14064 (0:) V_H\n");
    QTest::newRow("every occurrence")
        << "1"
        << "2" << QByteArray("[%MAJOR%][%MAJOR%]-[%MAJOR%]") << QByteArray("11-1\n");
    QTest::newRow("case and incomplete untouched")
        << "1"
        << "2" << QByteArray("[%major%] [%MAJOR% [MAJOR] %MAJOR%]")
        << QByteArray("[%major%] [%MAJOR% [MAJOR] %MAJOR%]\n");
    QTest::newRow("major holds a later placeholder")
        << "[%MINOR%]"
        << "7" << QByteArray("[%MAJOR%]|[%MINOR%]") << QByteArray("7|7\n");
    QTest::newRow("minor holds an earlier placeholder")
        << "1"
        << "[%MAJOR%]" << QByteArray("[%MAJOR%]|[%MINOR%]") << QByteArray("1|[%MAJOR%]\n");
    QTest::newRow("value holds its own placeholder")
        << "[%MAJOR%]"
        << "2" << QByteArray("[%MAJOR%]") << QByteArray("[%MAJOR%]\n");
    QTest::newRow("value forms a placeholder with the text")
        << "BUILD"
        << "2" << QByteArray("[%[%MAJOR%]%]") << QByteArray("14064\n");
    QTest::newRow("major holds the guard") << "[%GUARD%]"
                                           << "2" << QByteArray("[%MAJOR%]") << QByteArray("V_H\n");
    QTest::newRow("empty id removed everywhere")
        << "1"
        << "2" << QByteArray("a[%GLOBAL%]b[%GLOBAL%]") << QByteArray("ab\n");
    QTest::newRow("empty template") << "1"
                                    << "2" << QByteArray("") << QByteArray("\n");
    QTest::newRow("no placeholder") << "1"
                                    << "2" << QByteArray("plain") << QByteArray("plain\n");
}

void TestOutput::substitution()
{
    QFETCH(QString, major);
    QFETCH(QString, minor);
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, output);
    QVERIFY(writeBytes(path("v.h.in"), text));
    const QuorvelRun run = stamp({major, minor, "no-repo", "v.h.in"});
    QCOMPARE(run.err, QByteArray());
    QCOMPARE(run.status, 0);
    QCOMPARE(fileBytes(path("v.h")), output);
    QCOMPARE(leftovers(), QStringList());
}

void TestOutput::bytes_data()
{
    QTest::addColumn<QString>("major");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("output");
    QTest::newRow("UTF-8 text") << "1" << QByteArray("\xc2\xa9 [%MAJOR%] \xe2\x82\xac")
                                << QByteArray("\xc2\xa9 1 \xe2\x82\xac\n");
    QTest::newRow("bytes that are not UTF-8") << "1" << QByteArray("\xff\xfe\x80[%MAJOR%]\xe9")
                                              << QByteArray("\xff\xfe\x80"
                                                            "1\xe9\n");
    QTest::newRow("NUL in the middle") << "1" << QByteArray("A\0[%MAJOR%]\0B", 13)
                                       << QByteArray("A\0"
                                                     "1\0B\n",
                                                     6);
    QTest::newRow("CR LF and no final line end")
        << "1" << QByteArray("a\r\n[%MAJOR%]\r\nb") << QByteArray("a\r\n1\r\nb\n");
    QTest::newRow("byte-order mark") << "1" << QByteArray("\xef\xbb\xbf[%MAJOR%]")
                                     << QByteArray("\xef\xbb\xbf"
                                                   "1\n");
    QTest::newRow("final line end kept") << "1" << QByteArray("[%MAJOR%]\n") << QByteArray("1\n\n");
    QTest::newRow("value in UTF-8") << QString::fromUtf8("é©") << QByteArray("<[%MAJOR%]>")
                                    << QByteArray("<\xc3\xa9\xc2\xa9>\n");
}

void TestOutput::bytes()
{
    QFETCH(QString, major);
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, output);
    QVERIFY(writeBytes(path("v.h.in"), text));
    const QuorvelRun run = stamp({"-v", major, "2", "no-repo", "v.h.in"});
    QCOMPARE(run.status, 0);
    QCOMPARE(fileBytes(path("v.h")), output);
    // The traces show the same bytes as the files.
    QVERIFY(run.err.contains("before :  \n\n\"" + text + "\" \n"));
    QVERIFY(run.err.contains("after :  \n\n\"" + output.chopped(1) + "\" \n"));
}

void TestOutput::names_data()
{
    QTest::addColumn<QString>("templateName");
    QTest::addColumn<QString>("outputName");
    QTest::addColumn<QByteArray>("guard");
    QTest::newRow("one suffix") << "buildinfo.h.in"
                                << "buildinfo.h" << QByteArray("BUILDINFO_H");
    QTest::newRow("several suffixes") << "config.h.in.tmpl"
                                      << "config.h.in" << QByteArray("CONFIG_H_IN");
    QTest::newRow("hyphen") << "my-app.config.h.in"
                            << "my-app.config.h" << QByteArray("MY-APP_CONFIG_H");
    QTest::newRow("sharp s") << QString::fromUtf8("straße.h.in") << QString::fromUtf8("straße.h")
                             << QByteArray("STRASSE_H");
}

void TestOutput::names()
{
    QFETCH(QString, templateName);
    QFETCH(QString, outputName);
    QFETCH(QByteArray, guard);
    QVERIFY(QDir(dir.path()).mkdir("sub"));
    QVERIFY(writeBytes(path("sub/" + templateName), "[%GUARD%]"));
    const QuorvelRun run = stamp({"1", "2", "no-repo", "sub/./" + templateName});
    QCOMPARE(run.status, 0);
    QCOMPARE(fileBytes(path("sub/" + outputName)), guard + "\n");
    QCOMPARE(entries(path("sub")).size(), 2);
}

// The output goes beside the file the link leads to, named after the link.
void TestOutput::symbolicLink()
{
    QVERIFY(QDir(dir.path()).mkpath("real") && QDir(dir.path()).mkpath("links"));
    QVERIFY(writeBytes(path("real/target.h.in"), "[%GUARD%]"));
    QVERIFY(QFile::link("../real/target.h.in", path("links/alias.h.in")));
    const QuorvelRun run = stamp({"1", "2", "no-repo", "links/alias.h.in"});
    QCOMPARE(run.status, 0);
    QCOMPARE(fileBytes(path("real/alias.h")), QByteArray("ALIAS_H\n"));
    QCOMPARE(entries(path("links")), QStringList{"alias.h.in"});
}

void TestOutput::newOutputMode()
{
    QVERIFY(writeBytes(path("v.h.in"), "x"));
    const QuorvelRun run = runProgram(
        "/bin/sh",
        {"-c", "umask 027 && exec \"$0\" 1 2 no-repo v.h.in", QStringLiteral(QUORVEL_BINARY)},
        dir.path(), fixedDateEnvironment());
    QCOMPARE(run.status, 0);
    struct stat info;
    QCOMPARE(::stat(QFile::encodeName(path("v.h")).constData(), &info), 0);
    QCOMPARE(info.st_mode & 07777, mode_t(0640));
}

void TestOutput::unchangedOutputUntouched_data()
{
    QTest::addColumn<bool>("verbose");
    QTest::newRow("quiet") << false;
    QTest::newRow("with -v") << true;
}

void TestOutput::unchangedOutputUntouched()
{
    QFETCH(bool, verbose);
    QVERIFY(writeBytes(path("v.h.in"), "[%MAJOR%]"));
    QVERIFY(writeBytes(path("v.h"), "1\n"));
    const QDateTime old = QDateTime::currentDateTime().addDays(-3);
    {
        QFile output(path("v.h"));
        QVERIFY(output.open(QIODevice::ReadWrite));
        QVERIFY(output.setFileTime(old, QFileDevice::FileModificationTime));
    }
    struct stat before;
    QCOMPARE(::stat(QFile::encodeName(path("v.h")).constData(), &before), 0);

    const QuorvelRun run = stamp(verbose ? QStringList{"-v", "1", "2", "no-repo", "v.h.in"}
                                         : QStringList{"1", "2", "no-repo", "v.h.in"});
    QCOMPARE(run.status, 0);
    QVERIFY(!run.err.contains("Copy"));
    struct stat after;
    QCOMPARE(::stat(QFile::encodeName(path("v.h")).constData(), &after), 0);
    QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    QCOMPARE(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    QCOMPARE(entries(dir.path()), (QStringList{"v.h", "v.h.in"}));
    QCOMPARE(leftovers(), QStringList());
}

void TestOutput::changedOutputReplaced_data()
{
    QTest::addColumn<QByteArray>("old");
    QTest::newRow("other content") << QByteArray("0\n");
    QTest::newRow("final line end missing") << QByteArray("1");
    QTest::newRow("extra bytes after a NUL") << QByteArray("1\n\0junk", 7);
    QTest::newRow("empty") << QByteArray();
}

void TestOutput::changedOutputReplaced()
{
    QFETCH(QByteArray, old);
    QVERIFY(writeBytes(path("v.h.in"), "[%MAJOR%]"));
    QVERIFY(writeBytes(path("v.h"), old));
    QVERIFY(QFile::setPermissions(path("v.h"), QFile::ReadOwner | QFile::ReadOther));
    struct stat before;
    QCOMPARE(::stat(QFile::encodeName(path("v.h")).constData(), &before), 0);

    const QuorvelRun run = stamp({"-v", "1", "2", "no-repo", "v.h.in"});
    QCOMPARE(run.status, 0);
    QCOMPARE(fileBytes(path("v.h")), QByteArray("1\n"));
    struct stat after;
    QCOMPARE(::stat(QFile::encodeName(path("v.h")).constData(), &after), 0);
    QCOMPARE(after.st_mode & 07777, mode_t(0404));
    QVERIFY(after.st_ino != before.st_ino);
    const QString canonical = QFileInfo(dir.path()).canonicalFilePath();
    const QByteArray copy = run.err.mid(run.err.lastIndexOf("\nCopy") + 1);
    const QByteArray pattern =
        "^Copy  \"" + QRegularExpression::escape(canonical + "/v.h.quorvel-").toUtf8() +
        "[0-9a-z]+\"  to  \"" + QRegularExpression::escape(canonical + "/v.h").toUtf8() + "\" \n$";
    QVERIFY2(
        QRegularExpression(QString::fromUtf8(pattern)).match(QString::fromUtf8(copy)).hasMatch(),
        copy.constData());
    QCOMPARE(leftovers(), QStringList());
}

void TestOutput::templateFaults_data()
{
    QTest::addColumn<QString>("templatePath");
    QTest::addColumn<QByteArray>("message");
    QTest::newRow("missing") << "missing.h.in"
                             << QByteArray("Cannot read template: \"missing.h.in\" "
                                           "(No such file or directory) \n");
    QTest::newRow("missing directory") << "nodir/v.h.in"
                                       << QByteArray("Cannot read template: \"nodir/v.h.in\" "
                                                     "(No such file or directory) \n");
    QTest::newRow("a directory") << "folder.h.in"
                                 << QByteArray("Cannot read template: \"folder.h.in\" "
                                               "(Not a regular file) \n");
    QTest::newRow("no suffix") << "buildinfo"
                               << QByteArray("No output name for template: \"buildinfo\" \n");
    QTest::newRow("nothing before the suffix")
        << ".in" << QByteArray("No output name for template: \".in\" \n");
}

void TestOutput::templateFaults()
{
    QFETCH(QString, templatePath);
    QFETCH(QByteArray, message);
    QVERIFY(QDir(dir.path()).mkdir("folder.h.in"));
    QVERIFY(writeBytes(path("buildinfo"), "[%MAJOR%]"));
    QVERIFY(writeBytes(path(".in"), "[%MAJOR%]"));
    const QStringList before = entries(dir.path());
    const QuorvelRun run = stamp({"1", "2", "no-repo", templatePath});
    QCOMPARE(run.err, message);
    QCOMPARE(run.status, 1);
    QCOMPARE(entries(dir.path()), before);
    QCOMPARE(fileBytes(path("buildinfo")), QByteArray("[%MAJOR%]"));
    QCOMPARE(leftovers(), QStringList());
}

void TestOutput::permissionFaults_data()
{
    QTest::addColumn<bool>("templateReadable");
    QTest::addColumn<QByteArray>("message");
    QTest::newRow("unreadable template")
        << false << QByteArray("Cannot read template: \"v.h.in\" (Permission denied) \n");
    QTest::newRow("output directory not writable")
        << true << QByteArray("Error creating temporary file! \"<dir>\" (Permission denied) \n");
}

// Run as an unprivileged user, since root reads and writes everything.
void TestOutput::permissionFaults()
{
    QFETCH(bool, templateReadable);
    QFETCH(QByteArray, message);
    QVERIFY(writeBytes(path("v.h.in"), "[%MAJOR%]"));
    QVERIFY(writeBytes(path("v.h"), "old\n"));
    QVERIFY(QFile::setPermissions(path("v.h"), QFile::ReadOwner | QFile::ReadOther));
    QVERIFY(QFile::setPermissions(
        path("v.h.in"), templateReadable ? QFile::ReadOwner | QFile::ReadOther : QFile::ReadOwner));
    QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner |
                                                  QFile::ExeOwner | QFile::ReadOther |
                                                  QFile::ExeOther));
    QString program = QStringLiteral(QUORVEL_BINARY);
    QStringList arguments{"1", "2", "no-repo", "v.h.in"};
    if (::geteuid() == 0) {
        arguments =
            QStringList{"--reuid=nobody", "--regid=nogroup", "--clear-groups", program} + arguments;
        program = QStringLiteral("setpriv");
    }
    QProcessEnvironment environment = fixedDateEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), tmp.path());
    const QuorvelRun run = runProgram(program, arguments, dir.path(), environment);
    QCOMPARE(run.err, message.replace("<dir>", QFile::encodeName(QFileInfo(dir.path()).canonicalFilePath())));
    QCOMPARE(run.status, 1);
    QCOMPARE(fileBytes(path("v.h")), QByteArray("old\n"));
    QCOMPARE(entries(dir.path()), (QStringList{"v.h", "v.h.in"}));
    QVERIFY(
        QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

void TestOutput::outputIsDirectory()
{
    QVERIFY(writeBytes(path("v.h.in"), "[%MAJOR%]"));
    QVERIFY(QDir(dir.path()).mkpath("v.h/inside"));
    const QuorvelRun run = stamp({"1", "2", "no-repo", "v.h.in"});
    QCOMPARE(run.status, 1);
    const QString canonical = QFileInfo(dir.path()).canonicalFilePath();
    QVERIFY2(
        run.err.startsWith("Cannot replace output: \"" + QFile::encodeName(canonical) + "/v.h\" ("),
        run.err.constData());
    QVERIFY(QFileInfo(path("v.h/inside")).isDir());
    QCOMPARE(leftovers(), QStringList());
}

// A file size limit cuts the write short: the old output must survive whole.
void TestOutput::writeFailsPartWay()
{
    QVERIFY(writeBytes(path("v.h.in"), QByteArray(100000, 'x') + "[%MAJOR%]"));
    QVERIFY(writeBytes(path("v.h"), "old\n"));
    const QuorvelRun run =
        runProgram("/bin/sh",
                   {"-c", "trap '' XFSZ && exec prlimit --fsize=4096 \"$0\" 1 2 no-repo v.h.in",
                    QStringLiteral(QUORVEL_BINARY)},
                   dir.path(), fixedDateEnvironment());
    QCOMPARE(run.status, 1);
    const QString canonical = QFileInfo(dir.path()).canonicalFilePath();
    QCOMPARE(run.err, "Cannot replace output: \"" + QFile::encodeName(canonical) +
                          "/v.h\" (File too large) \n");
    QCOMPARE(fileBytes(path("v.h")), QByteArray("old\n"));
    QCOMPARE(leftovers(), QStringList());
}

// Two dozen runs replace the same output while it is read: it is always one whole version.
void TestOutput::concurrentRuns()
{
    QVERIFY(writeBytes(path("v.h.in"), QByteArray(200000, '-') + "[%MAJOR%]"));
    QSet<QByteArray> versions;
    QList<QProcess *> runs;
    QProcessEnvironment environment = fixedDateEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), tmp.path());
    for (int i = 0; i < 24; ++i) {
        versions.insert(QByteArray(200000, '-') + QByteArray::number(i) + "\n");
        auto *process = new QProcess(this);
        process->setProcessEnvironment(environment);
        process->setWorkingDirectory(dir.path());
        process->start(QStringLiteral(QUORVEL_BINARY),
                       {QString::number(i), "2", "no-repo", "v.h.in"});
        runs << process;
    }
    int reads = 0;
    bool running = true;
    while (running) {
        running = false;
        for (QProcess *process : runs)
            running = running || process->state() != QProcess::NotRunning;
        QFile output(path("v.h"));
        if (output.open(QIODevice::ReadOnly)) {
            const QByteArray seen = output.readAll();
            QVERIFY2(versions.contains(seen), "a partial output was seen");
            ++reads;
        } else {
            QVERIFY2(reads == 0, "the output went missing");
        }
        for (QProcess *process : runs)
            process->waitForFinished(0);
    }
    for (QProcess *process : runs) {
        QVERIFY(process->state() == QProcess::NotRunning || process->waitForFinished(60000));
        QCOMPARE(process->exitStatus(), QProcess::NormalExit);
        QCOMPARE(process->exitCode(), 0);
        QCOMPARE(process->readAllStandardError(), QByteArray());
    }
    QVERIFY(versions.contains(fileBytes(path("v.h"))));
    QCOMPARE(entries(dir.path()), (QStringList{"v.h", "v.h.in"}));
    QCOMPARE(leftovers(), QStringList());
    qDeleteAll(runs);
}

QTEST_GUILESS_MAIN(TestOutput)
#include "tst_output.moc"
