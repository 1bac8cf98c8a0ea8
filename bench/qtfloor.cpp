// The least a QtCore tool costs: load Qt 6 Core, make the application object, end.
#include <QCoreApplication>

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    return 0;
}
