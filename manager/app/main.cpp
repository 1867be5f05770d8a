#include <QApplication>
#include <QDialog>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QDialog main;
    main.setWindowTitle("KVTDBManager");
    main.show();
    return app.exec();
}
