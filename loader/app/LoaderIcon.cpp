#include "loader/app/LoaderIcon.h"

#include <QPainter>
#include <QPixmap>

QIcon LoaderIcon()
{
    QIcon icon;
    for (int size : {16, 32, 48, 64, 128, 256}) {
        QPixmap pm(size, size);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(QColor(0x1f, 0x5f, 0x9f));
        p.setPen(Qt::NoPen);
        p.drawRoundedRect(QRectF(0, 0, size, size), size / 6.0, size / 6.0);
        // An inbox tray with a report dropping into it.
        p.setBrush(Qt::white);
        const double u = size / 16.0;
        p.drawRect(QRectF(3 * u, 9 * u, 10 * u, 4 * u));
        p.setBrush(QColor(0xf0, 0xb0, 0x30));
        p.drawRect(QRectF(6 * u, 3 * u, 4 * u, 5 * u));
        p.end();
        icon.addPixmap(pm);
    }
    return icon;
}
