/*
 * Builds the whole list in memory through one shared line writer, and gives it back only if no
 * path broke the line format.
 */
#include "dependencies.h"

#include "dependencylist.h"

Result<QByteArray> dependencyReport(const QByteArray &templatePath,
                                    const QByteArray &repositoryPath, const RevisionSource &source)
{
    QByteArray report;
    bool carried = true;
    const auto line = [&](const char *word, const QByteArray &path) {
        // Once false it stays false, so one check at the end covers every path.
        carried = carried && !path.contains('\n');
        report += word + (' ' + path) + '\n';
    };
    line(templateWord, templatePath);
    line(repositoryWord, repositoryPath);
    for (const QByteArray &directory : source.searched)
        line(lookWord, directory);
    if (source.kind == RevisionSource::WorkingCopy)
        line(workingCopyWord, source.path);
    // A working copy at /r not read from files gives "working-copy /r", then "asked-hg /r".
    if (source.kind == RevisionSource::WorkingCopy && !source.readFromFiles)
        line(askedHgWord, source.path);
    else if (source.kind == RevisionSource::Archive)
        line(archiveWord, source.path);
    if (!carried)
        return Failure{QByteArrayLiteral("a path holds a line break")};
    return report;
}
