/*
 * Builds menus from MenuResource data. FillPopupMenu turns each entry into a separator or an
 * action carrying its id. AttachMenu puts a bar of such popups at the top of a dialog, moves the
 * dialog's child widgets down by the bar's height and grows the window to match. Chosen actions
 * reach the dialog through SendCommand.
 */
#include "ui/MenuResource.h"

#include "ui/Dialog.h"
#include "ui/PopupMenu.h"

#include <QEvent>
#include <QMenu>
#include <QMenuBar>

namespace {
// Keeps the bar as wide as the dialog it filters; returning false lets the dialog still handle its
// own resize.
class MenuBarWidth : public QObject {
public:
    explicit MenuBarWidth(QMenuBar* bar) : QObject(bar), bar(bar) {}
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        if (e->type() == QEvent::Resize)
            bar->resize(static_cast<QWidget*>(watched)->width(), bar->height());
        return false;
    }

private:
    QMenuBar* bar;
};
}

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
    // An action without an id (data 0) sends nothing, so separators and popup titles never reach
    // the dialog.
    QObject::connect(bar, &QMenuBar::triggered, &dialog, [&dialog](QAction* a) {
        if (int id = a->data().toInt())
            dialog.SendCommand(id);
    });
    const int height = bar->sizeHint().height();
    for (QObject* child : dialog.children())
        if (auto* w = qobject_cast<QWidget*>(child); w && w != bar && !w->isWindow())
            w->move(w->x(), w->y() + height);
    bar->setGeometry(0, 0, dialog.width(), height);
    if (!(dialog.Resource().Style & DS_RESIZABLE)) {
        dialog.setFixedSize(dialog.width(), dialog.height() + height);
        return bar;
    }
    dialog.resize(dialog.width(), dialog.height() + height);
    // A window that can be sized keeps its menu bar across its width.
    dialog.installEventFilter(new MenuBarWidth(bar));
    return bar;
}
