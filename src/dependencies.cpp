#include "dependencies.h"

Result<QByteArray> dependencyReport(const QByteArray &templatePath,
                                    const QByteArray &repositoryPath, const RevisionSource &source)
{
    QByteArray report;
    bool carried = true;
    const auto line = [&](const char *word, const QByteArray &path) {
        carried = carried && !path.contains('\n');
        report += word + (' ' + path) + '\n';
    };
    line("template", templatePath);
    line("repository", repositoryPath);
    for (const QByteArray &directory : source.searched)
        line("look", directory);
    if (source.kind == RevisionSource::WorkingCopy)
        line("working-copy", source.path);
    else if (source.kind == RevisionSource::Archive)
        line("archive", source.path);
    if (!carried)
        return Failure{QByteArrayLiteral("a path holds a line break")};
    return report;
}
