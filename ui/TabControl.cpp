/*
 * Pairs a QTabBar along the top with a framed panel under it, and lays both out again on each
 * resize and insert. The selecting flag mutes SelChange while the code itself changes the current
 * tab, so only the user's picks notify.
 */
#include "ui/TabControl.h"

#include <QFrame>
#include <QTabBar>

CTabCtrl::CTabCtrl(QWidget* parent) : QWidget(parent), bar(new QTabBar(this)), panel(new QFrame(this))
{
    bar->setDrawBase(false);
    bar->setExpanding(false);
    panel->setFrameShape(QFrame::StyledPanel);
    // Kept below the bar, which Layout overlaps it by one pixel, so that the tabs draw over the
    // panel's top edge.
    panel->lower();
    connect(bar, &QTabBar::currentChanged, this, [this] {
        if (!selecting)
            emit SelChange();
    });
    Layout();
}

int CTabCtrl::InsertItem(int index, const std::string& text, LPARAM data)
{
    // The first tab becomes current by itself; that is no user's choice.
    selecting = true;
    const int i = bar->insertTab(index, QString::fromUtf8(text.c_str()));
    bar->setTabData(i, QVariant::fromValue<qlonglong>(data));
    selecting = false;
    Layout();
    return i;
}

int CTabCtrl::GetItemCount() const { return bar->count(); }

LPARAM CTabCtrl::GetItemData(int index) const
{
    return static_cast<LPARAM>(bar->tabData(index).toLongLong());
}

int CTabCtrl::GetCurSel() const { return bar->currentIndex(); }

int CTabCtrl::SetCurSel(int index)
{
    const int previous = bar->currentIndex();
    // An index out of range changes nothing and returns -1 rather than the previous selection.
    if (index < 0 || index >= bar->count())
        return -1;
    selecting = true;
    bar->setCurrentIndex(index);
    selecting = false;
    return previous;
}

QRect CTabCtrl::GetDisplayRect() const
{
    const QRect frame = panel->geometry();
    // 2 pixels inside the panel's frame; the panel is a child, so this is already in the control's
    // coordinates.
    return frame.adjusted(2, 2, -2, -2);
}

void CTabCtrl::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    Layout();
}

void CTabCtrl::Layout()
{
    const int h = bar->sizeHint().height();
    bar->setGeometry(0, 0, width(), h);
    panel->setGeometry(0, h - 1, width(), height() - h + 1);
}
