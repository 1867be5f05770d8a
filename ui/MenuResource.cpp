#include "ui/MenuResource.h"

#include "ui/Dialog.h"
#include "ui/PopupMenu.h"

#include <QMenu>
#include <QMenuBar>

void FillPopupMenu(QMenu& menu, const PopupResource& popup)
{
    for (const MenuItemResource& item : popup.Items) {
        if (item.Id == 0)
            menu.addSeparator();
        else
            AddMenuCommand(menu, item.Id, item.Text);
    }
}

QMenuBar* AttachMenu(CDialog& dialog, const MenuResource& menu)
{
    auto* bar = new QMenuBar(&dialog);
    bar->setObjectName(QString::number(menu.Id));
    bar->setNativeMenuBar(false);
    for (const PopupResource& popup : menu.Popups) {
        QMenu* m = bar->addMenu(QString::fromUtf8(popup.Text));
        FillPopupMenu(*m, popup);
    }
    QObject::connect(bar, &QMenuBar::triggered, &dialog, [&dialog](QAction* a) {
        if (int id = a->data().toInt())
            dialog.SendCommand(id);
    });
    const int height = bar->sizeHint().height();
    for (QObject* child : dialog.children())
        if (auto* w = qobject_cast<QWidget*>(child); w && w != bar && !w->isWindow())
            w->move(w->x(), w->y() + height);
    dialog.setFixedSize(dialog.width(), dialog.height() + height);
    bar->setGeometry(0, 0, dialog.width(), height);
    return bar;
}
