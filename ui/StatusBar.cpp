#include "ui/StatusBar.h"

#include <QFontMetrics>
#include <QFrame>
#include <QLabel>

bool CStatusBarCtrl::Create(QWidget* parent, int id, int minHeight)
{
    if (!parent || bar)
        return false;
    bar = new QFrame(parent);
    bar->setObjectName(QString::number(id));
    const int height = std::max(minHeight, QFontMetrics(parent->font()).height() + 6);
    bar->setGeometry(0, parent->height() - height, parent->width(), height);
    bar->show();
    return true;
}

bool CStatusBarCtrl::SetParts(const std::vector<int>& rightEdges)
{
    if (!bar)
        return false;
    for (QLabel* p : panes)
        delete p;
    panes.clear();
    int left = 0;
    for (int edge : rightEdges) {
        int right = edge < 0 ? bar->width() : edge;
        auto* pane = new QLabel(bar);
        pane->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        pane->setIndent(2);
        pane->setGeometry(left, 1, std::max(0, right - left - 2), bar->height() - 2);
        pane->show();
        panes.push_back(pane);
        left = right;
    }
    return true;
}

void CStatusBarCtrl::SetText(int pane, const std::string& text)
{
    if (pane >= 0 && pane < GetParts())
        panes[static_cast<size_t>(pane)]->setText(QString::fromStdString(text));
}

std::string CStatusBarCtrl::GetText(int pane) const
{
    if (pane < 0 || pane >= GetParts())
        return "";
    return panes[static_cast<size_t>(pane)]->text().toStdString();
}
