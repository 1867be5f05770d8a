/*
 * Paints the program's small pictures on a 16-unit grid. ManagerPicture draws the picture for a
 * resource number at 16, 32 and 48 pixels, scaling the grid each time, and gathers the three
 * pixmaps into one QIcon. Draw chooses the painter for the number; an unknown number leaves all
 * three pixmaps transparent.
 */
#include "manager/app/ManagerPictures.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace {
void DrawConnect(QPainter& p, double u)
{
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x30, 0x90, 0x40));
    p.drawRoundedRect(QRectF(2 * u, 5 * u, 6 * u, 6 * u), u, u);
    p.drawRoundedRect(QRectF(9 * u, 5 * u, 5 * u, 6 * u), u, u);
    p.setBrush(QColor(0x60, 0x60, 0x60));
    p.drawRect(QRectF(8 * u, 6 * u, u, u));
    p.drawRect(QRectF(8 * u, 9 * u, u, u));
    p.drawRect(QRectF(0, 7.5 * u, 2 * u, u));
    p.drawRect(QRectF(14 * u, 7.5 * u, 2 * u, u));
}

void DrawAdd(QPainter& p, double u)
{
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x30, 0x90, 0x40));
    p.drawRect(QRectF(6.5 * u, 2 * u, 3 * u, 12 * u));
    p.drawRect(QRectF(2 * u, 6.5 * u, 12 * u, 3 * u));
}

void DrawDelete(QPainter& p, double u)
{
    // Round caps give the cross rounded ends, even at 16 pixels, where the stroke is 3 pixels
    // wide.
    p.setPen(QPen(QColor(0xc0, 0x20, 0x20), 3 * u, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(3 * u, 3 * u), QPointF(13 * u, 13 * u));
    p.drawLine(QPointF(13 * u, 3 * u), QPointF(3 * u, 13 * u));
}

void DrawEdit(QPainter& p, double u)
{
    p.setPen(QPen(QColor(0xe0, 0xa0, 0x20), 3 * u, Qt::SolidLine, Qt::FlatCap));
    p.drawLine(QPointF(4 * u, 12 * u), QPointF(13 * u, 3 * u));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x40, 0x40, 0x40));
    // A filled triangle at the lower-left end of the stroke draws the pencil's tip.
    QPainterPath tip;
    tip.moveTo(2 * u, 14 * u);
    tip.lineTo(3 * u, 10.5 * u);
    tip.lineTo(5.5 * u, 13 * u);
    tip.closeSubpath();
    p.drawPath(tip);
}

void DrawTickBox(QPainter& p, double u, bool ticked)
{
    p.setPen(QPen(QColor(0x80, 0x80, 0x80), u));
    p.setBrush(QColor(0xf4, 0xf4, 0xf4));
    p.drawRect(QRectF(2.5 * u, 2.5 * u, 11 * u, 11 * u));
    // The empty box stops after its frame; only 138 goes on to the tick.
    if (!ticked)
        return;
    p.setPen(QPen(QColor(0x20, 0x50, 0xd0), 2 * u, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    QPainterPath tick;
    tick.moveTo(4.5 * u, 8 * u);
    tick.lineTo(7 * u, 10.5 * u);
    tick.lineTo(11.5 * u, 5 * u);
    p.drawPath(tick);
}

void Draw(QPainter& p, int id, double u)
{
    switch (id) {
    case 131:
        DrawEdit(p, u);
        break;
    case 132:
        DrawConnect(p, u);
        break;
    case 137:
    case 138:
        // One painter serves both tick-box numbers and draws the tick only for 138.
        DrawTickBox(p, u, id == 138);
        break;
    case 33001:
        DrawDelete(p, u);
        break;
    case 33002:
        DrawAdd(p, u);
        break;
    }
}
}

QIcon ManagerPicture(int id)
{
    QIcon icon;
    for (int size : {16, 32, 48}) {
        QPixmap pm(size, size);
        // A new QPixmap holds undefined pixels, so it is cleared to transparent before painting.
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        // u is size/16.0: at 32 pixels u is 2.0, so a coordinate of 2*u lands on pixel 4.
        Draw(p, id, size / 16.0);
        // Ends painting before the pixmap is copied into the icon.
        p.end();
        icon.addPixmap(pm);
    }
    return icon;
}
