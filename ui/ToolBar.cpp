/*
 * Builds a QToolBar on a dialog from button data and keeps each action, and whether it is held
 * down, by command id. The other methods look buttons up by that id; for an unknown id they do
 * nothing or answer false.
 */
#include "ui/ToolBar.h"

#include "ui/Dialog.h"

#include <QAction>
#include <QToolBar>

bool CToolBar::Create(CDialog& dialog, int id, const std::vector<ToolButtonResource>& buttons, int imageSize)
{
    if (bar)
        return false;
    bar = new QToolBar(&dialog);
    bar->setObjectName(QString::number(id));
    bar->setMovable(false);
    bar->setFloatable(false);
    bar->setIconSize(QSize(imageSize, imageSize));
    for (const ToolButtonResource& b : buttons) {
        if (b.Id == 0) {
            bar->addSeparator();
            continue;
        }
        QAction* a = bar->addAction(b.Image, QString::fromUtf8(b.Tip));
        a->setData(b.Id);
        a->setToolTip(QString::fromUtf8(b.Tip));
        // Checkable only so that it can be shown held down; the program
        // decides that, not the click.
        a->setCheckable(true);
        // Qt toggles the check on every click. The handler first restores the state the program
        // set and then sends the command, so a PressButton from the command's handler has the last
        // word.
        const int cmd = b.Id;
        QObject::connect(a, &QAction::triggered, bar, [this, a, cmd, &dialog] {
            a->setChecked(pressed[cmd]);
            dialog.SendCommand(cmd);
        });
        // A repeated id leaves only the last such button reachable through these maps.
        actions[b.Id] = a;
        pressed[b.Id] = false;
    }
    bar->show();
    return true;
}

QAction* CToolBar::Action(int id) const
{
    auto it = actions.find(id);
    return it == actions.end() ? nullptr : it->second;
}

void CToolBar::EnableButton(int id, bool enabled)
{
    if (QAction* a = Action(id))
        a->setEnabled(enabled);
}

bool CToolBar::IsButtonEnabled(int id) const
{
    QAction* a = Action(id);
    return a && a->isEnabled();
}

void CToolBar::PressButton(int id, bool down)
{
    if (QAction* a = Action(id)) {
        pressed[id] = down;
        a->setChecked(down);
    }
}

bool CToolBar::IsButtonPressed(int id) const
{
    QAction* a = Action(id);
    return a && a->isChecked();
}

std::string CToolBar::GetToolTip(int id) const
{
    QAction* a = Action(id);
    return a ? a->toolTip().toStdString() : std::string();
}

QWidget* CToolBar::Button(int id) const
{
    QAction* a = Action(id);
    return a ? bar->widgetForAction(a) : nullptr;
}
