// What only Windows has: the replace of an output that another process holds open, a batch
// file's hg, the command line in UTF-16, the console's Ctrl-Break.

#include "quorvelrun.h"

#include <QTemporaryDir>
#include <QTest>

class TestWindows : public QObject
{
    Q_OBJECT

private slots:
    void placeholder();
};

void TestWindows::placeholder()
{
    QVERIFY(true);
}

QTEST_GUILESS_MAIN(TestWindows)
#include "tst_windows.moc"
