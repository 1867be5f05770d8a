#pragma once
// A pop-up menu through the modal host. Each action carries its command id
// in its data; the chosen id comes back, 0 when nothing was chosen.
#include <QPoint>

class QAction;
class QMenu;

// Adds an entry with command id `id` to menu.
QAction* AddMenuCommand(QMenu& menu, int id, const char* textUtf8);
int TrackPopupMenu(QMenu& menu, const QPoint& globalPos);
