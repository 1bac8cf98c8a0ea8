// Every message of both programs in the reference: each text that the sources report with is
// found, as groff renders quorvel(1), with its words in order and its blanks kept.

#include "quorvelrun.h"

#include <QDirIterator>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

class TestMessages : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void everyMessageInTheManPage_data();
    void everyMessageInTheManPage();

private:
    QString page;
};

void TestMessages::initTestCase()
{
    const QuorvelRun rendered =
        runProgram("groff",
                   {"-man", "-Tutf8", "-rLL=20000n", "-rHY=0", "-P-c", "-P-b", "-P-u",
                    QStringLiteral(QUORVEL_SOURCE_DIR "/docs/quorvel.1")},
                   QString(), quorvelEnvironment());
    QVERIFY2(rendered.status == 0, "groff is needed: run scripts/install-deps");
    page = QString::fromUtf8(rendered.out).simplified();
    QVERIFY(page.contains(QLatin1String("WATCHER")));
}

// The text of a C string literal's body, its escapes undone.
static QString unescaped(const QString &body)
{
    QString text;
    for (qsizetype i = 0; i < body.size(); ++i) {
        if (body.at(i) != u'\\' || i + 1 == body.size()) {
            text += body.at(i);
            continue;
        }
        const QChar next = body.at(++i);
        text += next == u'n' ? QChar(u'\n') : next;
    }
    return text;
}

// A message's words between its values, in order, each gap a value's place, the program's
// prefix said once for all, and the line end and a "%%" as the reader sees them; empty for a
// message that is nothing but a value.
static QString patternOf(const QString &message)
{
    QString text = message;
    text.replace(QLatin1String("quorvel-watch: "), QString()).replace(QLatin1String("%%"), "%");
    static const QRegularExpression directive(
        QStringLiteral(R"re(%[-0-9.]*(?:zu|lld|llu|lu|lx|ld|s|d|u|c|x)|\n)re"));
    QStringList pieces;
    for (const QString &piece : text.split(directive)) {
        if (!piece.trimmed().isEmpty())
            pieces << QRegularExpression::escape(piece.simplified());
    }
    if (pieces.isEmpty() || (pieces.size() == 1 && pieces.first().size() < 3))
        return QString();
    return pieces.join(QLatin1String(".{0,80}?"));
}

void TestMessages::everyMessageInTheManPage_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("pattern");
    // What reports a message: the watcher's fail(), warn() and writes to standard error, the
    // tool's error(), warning() and the reasons of its failures; then the literals that follow,
    // adjacent ones joined as the compiler joins them.
    static const QRegularExpression call(
        QStringLiteral(R"re((?:\bfail\(|\bwarn\(|fprintf\(stderr,|fputs\(|error\(\) <<|)re"
                       R"re(warning\(\) <<|Failure\{QByteArrayLiteral\(|Failure\{)\s*)re"
                       R"re(((?:"(?:[^"\\]|\\.)*"\s*)+))re"));
    static const QRegularExpression literal(QStringLiteral(R"re("((?:[^"\\]|\\.)*)")re"));
    QDirIterator sources(QStringLiteral(QUORVEL_SOURCE_DIR "/src"), {"*.cpp"}, QDir::Files,
                         QDirIterator::Subdirectories);
    QSet<QString> tags;
    while (sources.hasNext()) {
        const QString file = sources.next();
        const QString code = QString::fromUtf8(fileBytes(file));
        for (QRegularExpressionMatchIterator calls = call.globalMatch(code); calls.hasNext();) {
            const QRegularExpressionMatch at = calls.next();
            QString message;
            for (QRegularExpressionMatchIterator parts = literal.globalMatch(at.captured(1));
                 parts.hasNext();)
                message += unescaped(parts.next().captured(1));
            const QString pattern = patternOf(message);
            const QString tag = QFileInfo(file).fileName() + ": " + message.trimmed();
            if (pattern.isEmpty() || tags.contains(tag))
                continue;
            tags.insert(tag);
            QTest::newRow(qPrintable(tag)) << message << pattern;
        }
    }
    QVERIFY(tags.size() > 60);
}

void TestMessages::everyMessageInTheManPage()
{
    QFETCH(QString, message);
    QFETCH(QString, pattern);
    QVERIFY2(QRegularExpression(pattern).match(page).hasMatch(),
             qPrintable("not in quorvel(1): " + message));
}

QTEST_GUILESS_MAIN(TestMessages)
#include "tst_messages.moc"
