#include "manager/app/ManagerIcon.h"

#include <QPainter>
#include <QPixmap>

QIcon ManagerIcon()
{
    QIcon icon;
    for (int size : {16, 32, 48, 64, 128, 256}) {
        QPixmap pm(size, size);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(QColor(0x2f, 0x7f, 0x4f));
        p.setPen(Qt::NoPen);
        p.drawRoundedRect(QRectF(0, 0, size, size), size / 6.0, size / 6.0);
        // A table with its header row: the objects' tables it configures.
        const double u = size / 16.0;
        p.setBrush(Qt::white);
        p.drawRect(QRectF(3 * u, 4 * u, 10 * u, 8 * u));
        p.setBrush(QColor(0xf0, 0xb0, 0x30));
        p.drawRect(QRectF(3 * u, 4 * u, 10 * u, 2 * u));
        p.setBrush(QColor(0x2f, 0x7f, 0x4f));
        p.drawRect(QRectF(7.5 * u, 6 * u, u, 6 * u));
        p.drawRect(QRectF(3 * u, 8.5 * u, 10 * u, u));
        p.end();
        icon.addPixmap(pm);
    }
    return icon;
}
