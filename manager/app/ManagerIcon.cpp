/*
 * Builds the program's icon by handing DrawProgramIcon a green and a painter callback that draws,
 * in units of u, a white table, an orange header row and green grid lines.
 */
#include "manager/app/ManagerIcon.h"

#include "ui/ProgramIcon.h"

#include <QPainter>

QIcon ManagerIcon()
{
    const QColor green(0x2f, 0x7f, 0x4f);
    return DrawProgramIcon(green, [&](QPainter& p, double u) {
        // A table with its header row: the objects' tables it configures.
        p.setBrush(Qt::white);
        p.drawRect(QRectF(3 * u, 4 * u, 10 * u, 8 * u));
        p.setBrush(QColor(0xf0, 0xb0, 0x30));
        p.drawRect(QRectF(3 * u, 4 * u, 10 * u, 2 * u));
        p.setBrush(green);
        p.drawRect(QRectF(7.5 * u, 6 * u, u, 6 * u));
        p.drawRect(QRectF(3 * u, 8.5 * u, 10 * u, u));
    });
}
