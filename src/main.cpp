#include "diagnostics.h"
#include "versiongenerator.h"

#include <QByteArrayList>
#include <QCoreApplication>

int main(int argc, char *argv[])
{
    // The values are the bytes given, taken before Qt sees (and may drop) any of them.
    QByteArrayList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QByteArray(argv[i]);
    QCoreApplication application(argc, argv);

    const qsizetype verbose = arguments.indexOf("-v");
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
