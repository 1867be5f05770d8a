#include "ui/Screenshot.h"

#include <QPixmap>
#include <QWidget>

bool SaveScreenshot(QWidget* window, const std::string& pngPath)
{
    window->ensurePolished();
    return window->grab().save(QString::fromStdString(pngPath), "PNG");
}
