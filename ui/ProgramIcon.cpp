/*
 * Paints the tile and picture at six sizes, from 16 to 256 pixels, into one QIcon.
 */
#include "ui/ProgramIcon.h"

#include <QPainter>
#include <QPixmap>

QIcon DrawProgramIcon(const QColor& tile, const std::function<void(QPainter& p, double u)>& picture)
{
    QIcon icon;
    for (int size : {16, 32, 48, 64, 128, 256}) {
        QPixmap pm(size, size);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(tile);
        p.setPen(Qt::NoPen);
        p.drawRoundedRect(QRectF(0, 0, size, size), size / 6.0, size / 6.0);
        // u is one sixteenth of the size: 2 at 32 pixels, 16 at 256.
        picture(p, size / 16.0);
        p.end();
        icon.addPixmap(pm);
    }
    return icon;
}
