#include "mercurial.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

namespace {

// Each wait on hg is capped, so that a hung hg cannot hang the build for ever.
constexpr int hgWaitMs = 30000;

} // namespace

QByteArray askMercurial(const QString &path)
{
    QProcess hg;
    // Keeps a user's aliases and defaults for "parents" out of the answer, with no exception.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HGPLAIN"), QStringLiteral("1"));
    environment.remove(QStringLiteral("HGPLAINEXCEPT"));
    hg.setProcessEnvironment(environment);
    hg.setStandardInputFile(QProcess::nullDevice());
    hg.setStandardErrorFile(QProcess::nullDevice());
    // With an uncommitted merge hg writes the template once for each parent; the closing
    // ";" keeps the first parent's id apart from the second's number.
    hg.start(QStringLiteral("hg"),
             {QStringLiteral("--repository"), path, QStringLiteral("parents"),
              QStringLiteral("--template"), QStringLiteral("{rev};{node|short};")},
             QIODevice::ReadOnly);
    if (hg.waitForStarted(hgWaitMs) && hg.waitForReadyRead(hgWaitMs))
        hg.waitForFinished(hgWaitMs);
    if (hg.state() == QProcess::NotRunning)
        return hg.exitStatus() == QProcess::NormalExit ? hg.readAllStandardOutput() : QByteArray();
    // Killed and reaped here rather than by QProcess's destructor, which would warn.
    hg.kill();
    hg.waitForFinished(hgWaitMs);
    return QByteArray();
}
