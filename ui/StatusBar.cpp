/*
 * Keeps the panes, their right edges and their full texts in parallel vectors. SetParts rebuilds
 * the labels, and both SetParts and SetText end in Layout, which places the labels and elides each
 * text to what its pane can show.
 */
#include "ui/StatusBar.h"

#include <QFontMetrics>
#include <QFrame>
#include <QLabel>

bool CStatusBarCtrl::Create(QWidget* parent, int id, int minHeight)
{
    // A second Create, or one without a parent, fails and leaves the bar as it is.
    if (!parent || bar)
        return false;
    bar = new QFrame(parent);
    bar->setObjectName(QString::number(id));
    // The bar sits on the parent's bottom edge, at least one text line plus 6 pixels high.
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
    edges = rightEdges;
    texts.assign(edges.size(), std::string());
    for (size_t i = 0; i < edges.size(); ++i) {
        auto* pane = new QLabel(bar);
        pane->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        pane->setIndent(2);
        pane->show();
        panes.push_back(pane);
    }
    Layout();
    return true;
}

void CStatusBarCtrl::SetText(int pane, const std::string& text)
{
    if (pane >= 0 && pane < GetParts()) {
        texts[static_cast<size_t>(pane)] = text;
        // Every SetText resets the tooltip to the full text, so SetTipText must come after it.
        panes[static_cast<size_t>(pane)]->setToolTip(QString::fromStdString(text));
        Layout();
    }
}

void CStatusBarCtrl::SetTipText(int pane, const std::string& text)
{
    if (pane >= 0 && pane < GetParts())
        panes[static_cast<size_t>(pane)]->setToolTip(QString::fromStdString(text));
}

std::string CStatusBarCtrl::GetTipText(int pane) const
{
    if (pane < 0 || pane >= GetParts())
        return "";
    return panes[static_cast<size_t>(pane)]->toolTip().toStdString();
}

// A pane whose text is wider than its part takes the room it needs from the
// panes on its left, so that a short part never cuts what it shows; the
// first pane has none to take.
void CStatusBarCtrl::Layout()
{
    std::vector<int> right;
    for (int edge : edges)
        right.push_back(edge < 0 ? bar->width() : edge);
    // Walks from the last pane down to the second. With edges {100, 200, -1} on a 400-pixel bar, a
    // third text that needs 250 moves the second edge to 150. A second text that needs 80 then
    // moves the first edge to 70. An edge never goes below 0.
    for (size_t i = panes.size(); i-- > 1;) {
        panes[i]->setText(QString::fromStdString(texts[i]));
        const int need = panes[i]->sizeHint().width() + 2;
        right[i - 1] = std::max(0, std::min(right[i - 1], right[i] - need));
    }
    int left = 0;
    for (size_t i = 0; i < panes.size(); ++i) {
        QLabel* p = panes[i];
        p->setGeometry(left, 1, std::max(0, right[i] - left - 2), bar->height() - 2);
        p->setText(p->fontMetrics().elidedText(QString::fromStdString(texts[i]), Qt::ElideRight,
                                               p->contentsRect().width() - p->indent()));
        left = right[i];
    }
}

std::string CStatusBarCtrl::GetText(int pane) const
{
    if (pane < 0 || pane >= GetParts())
        return "";
    return texts[static_cast<size_t>(pane)];
}
