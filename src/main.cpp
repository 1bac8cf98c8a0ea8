#include "diagnostics.h"
#include "versiongenerator.h"

#include <QCoreApplication>
#include <QStringList>

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QStringList arguments = QCoreApplication::arguments();

    const qsizetype verbose = arguments.indexOf(QStringLiteral("-v"));
    if (verbose >= 0)
        arguments.removeAt(verbose);
    if (arguments.size() < 5) {
        Diagnostic::critical()
            << "Usage: quorvel <major> <minor> <repository_path> <template_path>";
        return 1;
    }

    VersionGenerator generator(arguments.at(1), arguments.at(2), arguments.at(3), arguments.at(4));
    generator.setVerbose(verbose >= 0);
    return generator.run() ? 0 : 1;
}
