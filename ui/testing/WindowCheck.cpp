/*
 * Finds layout faults in a shown window. A fault is a control that a click at its centre or
 * quarter points would not reach, or a text (label, button, group title, list heading) wider than
 * its room or cut off by a parent. Each checker returns its faults as readable strings.
 * ExpectUsable first processes pending events, then reports every fault as a non-fatal test
 * failure prefixed with the state name.
 */
#include "ui/testing/WindowCheck.h"

#include "ui/ControlFactory.h"
#include "ui/ControlText.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace {

std::string Name(const QWidget* w)
{
    // For example: control 12 "OK" in Settings.
    return "control " + std::to_string(ControlId(w)) + " \"" + GetWindowText(w) + "\" in " +
           w->window()->windowTitle().toStdString();
}

// The template's controls of every page shown in the window, and with
// texts also the labels the window layer adds (status panes).
std::vector<QWidget*> Controls(QWidget* window, bool withLabels = false)
{
    std::vector<QWidget*> found;
    // isVisibleTo(window) skips controls on hidden pages or inside hidden containers.
    for (QWidget* w : window->findChildren<QWidget*>())
        if ((IsControl(w) || (withLabels && qobject_cast<QLabel*>(w))) && w->isVisibleTo(window))
            found.push_back(w);
    return found;
}

// Whether the rectangle r of w (in w's coordinates) shows whole: no window
// between w and the top level cuts it off.
bool Unclipped(const QWidget* w, QRect r)
{
    // r is moved into each parent's coordinates by the child's position. A label at (10,5) with r
    // = (0,0,80,16) becomes (10,5,90,21) in its parent. The top-level window's own rectangle is
    // not checked.
    for (const QWidget* p = w; p && !p->isWindow(); p = p->parentWidget()) {
        if (!p->rect().contains(r))
            return false;
        r.translate(p->pos());
    }
    return true;
}

// The size a text needs in the widget's font.
QSize TextSize(const QWidget* w, const QString& text)
{
    // TextShowMnemonic leaves a mnemonic ampersand out of the width.
    return w->fontMetrics().size(Qt::TextShowMnemonic, text);
}

std::string CutLabel(QLabel* l)
{
    // Empty and picture labels are skipped.
    if (l->text().isEmpty() || !l->pixmap().isNull())
        return {};
    const QRect box = l->contentsRect();
    QSize need;
    // A wrapped label keeps its box width, and its height comes from heightForWidth; otherwise the
    // text is measured on one line.
    if (l->wordWrap())
        need = QSize(box.width(), l->heightForWidth(l->width()));
    else
        need = TextSize(l, l->text());
    // Width is compared with the contents width, but height with the whole label height.
    if (need.width() > box.width() || need.height() > l->height())
        return "needs " + std::to_string(need.width()) + "x" + std::to_string(need.height()) + ", has " +
               std::to_string(box.width()) + "x" + std::to_string(l->height());
    // Only the part of the text that lies within the label is checked for clipping.
    if (!Unclipped(l, QRect(QPoint(0, 0), need.boundedTo(l->size()))))
        return "cut by the window around it";
    return {};
}

std::string CutButton(QAbstractButton* b)
{
    if (b->text().isEmpty())
        return {};
    int need = 0;
    // Push buttons need the text width, the button margin and a frame on each side. Check and
    // radio buttons use sizeHint, which includes the indicator.
    if (qobject_cast<QPushButton*>(b)) {
        need = TextSize(b, b->text()).width() + b->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, b) +
               2 * b->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, b);
    } else {
        need = b->sizeHint().width();
    }
    if (need > b->width())
        return "needs " + std::to_string(need) + " px, has " + std::to_string(b->width());
    if (!Unclipped(b, QRect(0, 0, need, b->height())))
        return "cut by the window around it";
    return {};
}

std::string CutTitle(QGroupBox* g)
{
    if (g->title().isEmpty())
        return {};
    // For example, a 60 px title in a font whose average character is 7 px needs 74 px.
    const int need = TextSize(g, g->title()).width() + 2 * g->fontMetrics().averageCharWidth();
    if (need > g->width())
        return "needs " + std::to_string(need) + " px, has " + std::to_string(g->width());
    return {};
}

std::vector<std::string> CutHeadings(QTreeWidget* list)
{
    std::vector<std::string> cut;
    QHeaderView* header = list->header();
    if (list->isHeaderHidden())
        return cut;
    // The header margin counts on both sides.
    const int margin = 2 * header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
    for (int c = 0; c < header->count(); ++c) {
        const QString text = list->headerItem()->text(c);
        const int need = TextSize(header, text).width() + margin;
        // Empty headings are never reported.
        if (!text.isEmpty() && need > header->sectionSize(c))
            cut.push_back("heading \"" + text.toStdString() + "\" needs " + std::to_string(need) + " px, has " +
                          std::to_string(header->sectionSize(c)));
    }
    return cut;
}

}  // namespace

std::vector<std::string> UnreachableControls(QWidget* window)
{
    std::vector<std::string> faults;
    for (QWidget* w : Controls(window)) {
        // Disabled controls, labels and group boxes take no clicks, so they are not checked.
        if (!w->isEnabled() || qobject_cast<QLabel*>(w) || qobject_cast<QGroupBox*>(w))
            continue;
        // The centre, and halfway from it to each edge: a control half
        // covered takes no click on that half.
        const QRect r = w->rect();
        const QPoint c = r.center();
        const std::pair<const char*, QPoint> spots[] = {
            {"centre", c},
            {"upper part", {c.x(), r.top() + r.height() / 4}},
            {"lower part", {c.x(), r.bottom() - r.height() / 4}},
            {"left part", {r.left() + r.width() / 4, c.y()}},
            {"right part", {r.right() - r.width() / 4, c.y()}},
        };
        for (const auto& [where, spot] : spots) {
            // childAt gives the topmost widget at that point. A hit on the control itself or on
            // any child of it counts as reached.
            QWidget* hit = window->childAt(w->mapTo(window, spot));
            if (hit == w || w->isAncestorOf(hit))
                continue;
            faults.push_back(Name(w) + ": a click at its " + where + " reaches " +
                             (hit ? Name(hit) + " (" + hit->metaObject()->className() + ")" : std::string("nothing")));
            // Each control is reported at most once, at its first blocked spot.
            break;
        }
    }
    return faults;
}

std::vector<std::string> CutTexts(QWidget* window)
{
    std::vector<std::string> faults;
    for (QWidget* w : Controls(window, true)) {
        std::string fault;
        // A tree reports one fault per cut heading, and its own fault stays empty.
        if (auto* l = qobject_cast<QLabel*>(w))
            fault = CutLabel(l);
        else if (auto* b = qobject_cast<QAbstractButton*>(w))
            fault = CutButton(b);
        else if (auto* g = qobject_cast<QGroupBox*>(w))
            fault = CutTitle(g);
        else if (auto* list = qobject_cast<QTreeWidget*>(w))
            for (const std::string& heading : CutHeadings(list))
                faults.push_back(Name(w) + ": " + heading);
        if (!fault.empty())
            faults.push_back(Name(w) + ": " + fault);
    }
    return faults;
}

void ExpectUsable(QWidget& window, const std::string& state)
{
    // Pending layout and show events run first, so the geometry read is current.
    QApplication::processEvents();
    for (const std::string& fault : UnreachableControls(&window))
        ADD_FAILURE() << state << ": " << fault;
    for (const std::string& fault : CutTexts(&window))
        ADD_FAILURE() << state << ": " << fault;
}
