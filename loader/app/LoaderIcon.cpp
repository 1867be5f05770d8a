#include "loader/app/LoaderIcon.h"

#include "ui/ProgramIcon.h"

#include <QPainter>

QIcon LoaderIcon()
{
    return DrawProgramIcon(QColor(0x1f, 0x5f, 0x9f), [](QPainter& p, double u) {
        // An inbox tray with a report dropping into it.
        p.setBrush(Qt::white);
        p.drawRect(QRectF(3 * u, 9 * u, 10 * u, 4 * u));
        p.setBrush(QColor(0xf0, 0xb0, 0x30));
        p.drawRect(QRectF(6 * u, 3 * u, 4 * u, 5 * u));
    });
}
