/*
 * Builds menu actions that carry ids and runs the menu through RunModal, so an installed host can
 * choose the entry.
 */
#include "ui/PopupMenu.h"

#include "ui/ModalHost.h"

#include <QMenu>

QAction* AddMenuCommand(QMenu& menu, int id, const char* textUtf8)
{
    QAction* a = menu.addAction(QString::fromUtf8(textUtf8));
    a->setData(id);
    return a;
}

int TrackPopupMenu(QMenu& menu, const QPoint& globalPos)
{
    ModalStep step;
    step.Kind = ModalKind::PopupMenu;
    step.Menu = &menu;
    step.Position = globalPos;
    return RunModal(step);
}
