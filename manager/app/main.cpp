// KVTDBManager: the configuration program. The parameter "initdb" runs the
// set-up wizard instead of the main window.
#include "manager/app/CKVTDBManager.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName("KVTDBManager");
    CKVTDBManager theApp;
    theApp.InitInstance(argc, argv);
    return 0;
}
