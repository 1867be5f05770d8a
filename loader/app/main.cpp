#include <QApplication>
#include <QDialog>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QDialog main;
    main.setWindowTitle("KVTDBConverter");
    main.show();
    return app.exec();
}
