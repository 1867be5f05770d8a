// Writes each program's icon, at every size it draws, as the PNG files of
// the hicolor icon theme:  write_icons DIR  ->  DIR/<w>x<h>/apps/<program>.png
#include "loader/app/LoaderIcon.h"
#include "manager/app/ManagerIcon.h"
#include "platform/RuntimeFolder.h"

#include <QDir>
#include <QGuiApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: write_icons DIR\n");
        return 2;
    }
    // A build machine may have no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    ScopedRuntimeFolder runtime;
    QGuiApplication app(argc, argv);
    const QString top = QString::fromLocal8Bit(argv[1]);
    const struct {
        const char* program;
        QIcon icon;
    } icons[] = {{"KVTDBConverter", LoaderIcon()}, {"KVTDBManager", ManagerIcon()}};
    for (const auto& [program, icon] : icons) {
        for (const QSize& size : icon.availableSizes()) {
            const QString dir = QString("%1/%2x%3/apps").arg(top).arg(size.width()).arg(size.height());
            const QString file = dir + "/" + program + ".png";
            if (!QDir().mkpath(dir) || !icon.pixmap(size, 1.0).save(file)) {
                std::fprintf(stderr, "write_icons: cannot write %s\n", qPrintable(file));
                return 1;
            }
        }
    }
    return 0;
}
