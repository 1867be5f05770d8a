#pragma once
// A tab control: a row of tabs along the top and a display area below them.
// The owning dialog creates its pages as children of the control, places them
// in the display area and shows the page of the selected tab; the control only
// tells it when the user picks another tab (TCN_SELCHANGE).
#include "platform/Window.h"

#include <QWidget>

#include <string>

class QFrame;
class QTabBar;

class CTabCtrl : public QWidget {
    Q_OBJECT
public:
    explicit CTabCtrl(QWidget* parent = nullptr);

    // Inserts a tab before index (at the end when index is past it); returns
    // its index.
    int InsertItem(int index, const std::string& text, LPARAM data = 0);
    int GetItemCount() const;
    LPARAM GetItemData(int index) const;
    // -1 when there is no tab.
    int GetCurSel() const;
    // Selects a tab without notifying; returns the previous selection.
    int SetCurSel(int index);
    // The area below the tabs, in the control's own coordinates.
    QRect GetDisplayRect() const;

signals:
    void SelChange();

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    void Layout();

    QTabBar* bar;
    QFrame* panel;
    bool selecting = false;
};
