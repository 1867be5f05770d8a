/*
 * Turns a QTreeWidget into a flat, single-selection report list whose rows, columns and cells are
 * addressed by index. Columns come only from InsertColumn, which rebuilds the header and shifts
 * existing cells. Each row carries its image index and a data value in user roles of column 0.
 * Grid lines come from drawRow plus a delegate that adds row height, and info tips show cells too
 * narrow for their text. Mouse and selection changes become notification codes, passed to the
 * callback from SetNotify.
 */
#include "ui/ListControl.h"

#include "ui/Notify.h"

#include <QHeaderView>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QToolTip>

#include <algorithm>

namespace {
// Both roles are stored on column 0 of each row.
constexpr int ImageRole = Qt::UserRole + 1;
constexpr int DataRole = Qt::UserRole + 2;

// Rows two pixels higher, so that the grid line under a row leaves its
// text alone (an underscore sits on the row's last pixels).
class GridDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        return QStyledItemDelegate::sizeHint(option, index) + QSize(0, 2);
    }
};

// Any format other than right or centre aligns left; all of them centre vertically.
Qt::Alignment AlignmentOf(int format)
{
    switch (format) {
    case LVCFMT_RIGHT:
        return Qt::AlignRight | Qt::AlignVCenter;
    case LVCFMT_CENTER:
        return Qt::AlignHCenter | Qt::AlignVCenter;
    default:
        return Qt::AlignLeft | Qt::AlignVCenter;
    }
}
}

CListCtrl::CListCtrl(QWidget* parent) : QTreeWidget(parent)
{
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setColumnCount(0);
    header()->setStretchLastSection(true);
    header()->setSectionsMovable(false);
    header()->setSortIndicatorShown(false);
    setIconSize(QSize(16, 16));
    // A selection change and an item change, such as a toggled check box, both report
    // LVN_ITEMCHANGED.
    connect(this, &QTreeWidget::itemSelectionChanged, this, [this] { Send(LVN_ITEMCHANGED); });
    connect(this, &QTreeWidget::itemChanged, this, [this] { Send(LVN_ITEMCHANGED); });
}

// The rows go after this part of the control, and with them the selection:
// the dialog, itself being destroyed, must hear nothing of it.
CListCtrl::~CListCtrl() { blockSignals(true); }

void CListCtrl::SetNotify(std::function<void(int)> n) { notify = std::move(n); }

// Nothing is sent until SetNotify has given a callback.
void CListCtrl::Send(int code)
{
    if (notify)
        notify(code);
}

// Out-of-range rows, -1 among them, give nullptr, which the row methods below treat as no row.
QTreeWidgetItem* CListCtrl::Row(int row) const
{
    return row >= 0 && row < topLevelItemCount() ? topLevelItem(row) : nullptr;
}

int CListCtrl::InsertColumn(int index, const std::string& heading, int format, int width)
{
    const int count = columnCount();
    // An index past either end is clamped, so -1 inserts first and a large index appends; the
    // clamped index is returned.
    index = std::clamp(index, 0, count);
    QTreeWidgetItem* h = headerItem();
    // Heading texts and alignments are read out before the column count changes, then put back by
    // position with the new column slotted in.
    QStringList texts;
    std::vector<Qt::Alignment> alignments;
    for (int c = 0; c < count; ++c) {
        texts << h->text(c);
        alignments.push_back(Qt::Alignment(h->textAlignment(c)));
    }
    texts.insert(index, QString::fromStdString(heading));
    alignments.insert(alignments.begin() + index, AlignmentOf(format));
    // Rows keep their cells: the ones at and after index move one to the right.
    for (int r = 0; r < topLevelItemCount(); ++r) {
        QTreeWidgetItem* item = topLevelItem(r);
        for (int c = count; c > index; --c) {
            item->setText(c, item->text(c - 1));
            item->setTextAlignment(c, Qt::Alignment(item->textAlignment(c - 1)));
        }
        item->setText(index, "");
        item->setTextAlignment(index, AlignmentOf(format));
    }
    setColumnCount(count + 1);
    setHeaderLabels(texts);
    for (int c = 0; c <= count; ++c)
        h->setTextAlignment(c, alignments[static_cast<size_t>(c)]);
    // A width too narrow for the heading in this font gives way to it.
    if (width >= 0)
        SetColumnWidth(index, std::max(width, HeadingWidth(QString::fromStdString(heading))));
    return index;
}

int CListCtrl::HeadingWidth(const QString& heading) const
{
    // A hidden header needs no room for its text, so widths are not raised then.
    if (heading.isEmpty() || isHeaderHidden())
        return 0;
    // Text width plus the header's margin on each side.
    return header()->fontMetrics().horizontalAdvance(heading) +
           2 * style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header());
}

int CListCtrl::GetColumnCount() const { return columnCount(); }

void CListCtrl::SetColumnWidth(int column, int width)
{
    // An out-of-range column is ignored; GetColumnWidth reports 0 for one.
    if (column >= 0 && column < columnCount())
        header()->resizeSection(column, width);
}

int CListCtrl::GetColumnWidth(int column) const
{
    return column >= 0 && column < columnCount() ? header()->sectionSize(column) : 0;
}

void CListCtrl::SetHeaderShown(bool shown) { setHeaderHidden(!shown); }

int CListCtrl::GetItemCount() const { return topLevelItemCount(); }

int CListCtrl::InsertItem(int index, const std::string& text, int image)
{
    // Clamped like InsertColumn; the returned index is where the row actually went.
    index = std::clamp(index, 0, topLevelItemCount());
    auto* item = new QTreeWidgetItem;
    QTreeWidgetItem* h = headerItem();
    // Each new cell takes its column's header alignment.
    for (int c = 0; c < columnCount(); ++c)
        item->setTextAlignment(c, Qt::Alignment(h->textAlignment(c)));
    item->setText(0, QString::fromStdString(text));
    // With check boxes on, a new row starts unchecked.
    if (checkBoxes) {
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(0, Qt::Unchecked);
    }
    insertTopLevelItem(index, item);
    // The image is set after insertion, because SetItemImage finds the item by its row.
    SetItemImage(index, image);
    return index;
}

bool CListCtrl::DeleteItem(int row)
{
    QTreeWidgetItem* item = Row(row);
    if (!item)
        return false;
    // Deleting the item takes it out of the tree.
    delete item;
    return true;
}

void CListCtrl::DeleteAllItems() { clear(); }

bool CListCtrl::SetItemText(int row, int column, const std::string& text)
{
    QTreeWidgetItem* item = Row(row);
    if (!item || column < 0 || column >= columnCount())
        return false;
    item->setText(column, QString::fromStdString(text));
    return true;
}

std::string CListCtrl::GetItemText(int row, int column) const
{
    QTreeWidgetItem* item = Row(row);
    return item ? item->text(column).toStdString() : std::string();
}

bool CListCtrl::SetItemData(int row, LPARAM data)
{
    QTreeWidgetItem* item = Row(row);
    if (!item)
        return false;
    // Stored as a 64-bit value; a row that was never given data reads back as 0.
    item->setData(0, DataRole, QVariant::fromValue<qlonglong>(data));
    return true;
}

LPARAM CListCtrl::GetItemData(int row) const
{
    QTreeWidgetItem* item = Row(row);
    return item ? static_cast<LPARAM>(item->data(0, DataRole).toLongLong()) : 0;
}

void CListCtrl::SetImageList(std::vector<QIcon> list)
{
    images = std::move(list);
    // The stored indexes are applied again, so rows given an image before the list now show it.
    for (int r = 0; r < topLevelItemCount(); ++r)
        SetItemImage(r, GetItemImage(r));
}

bool CListCtrl::SetItemImage(int row, int image)
{
    QTreeWidgetItem* item = Row(row);
    if (!item)
        return false;
    // The index stays even before the images are given.
    item->setData(0, ImageRole, image);
    // An index outside the current list, such as -1, shows no icon.
    const bool known = image >= 0 && image < static_cast<int>(images.size());
    item->setIcon(0, known ? images[static_cast<size_t>(image)] : QIcon());
    return true;
}

int CListCtrl::GetItemImage(int row) const
{
    QTreeWidgetItem* item = Row(row);
    if (!item)
        return -1;
    QVariant v = item->data(0, ImageRole);
    // -1 when no image was ever set.
    return v.isValid() ? v.toInt() : -1;
}

void CListCtrl::SetGridLines(bool on)
{
    // Only a change swaps the delegate.
    if (on == gridLines)
        return;
    gridLines = on;
    QAbstractItemDelegate* old = itemDelegate();
    // The grid delegate adds two pixels to each row; the old delegate is deleted only after the
    // view has the new one.
    setItemDelegate(on ? new GridDelegate(this) : new QStyledItemDelegate(this));
    delete old;
    viewport()->update();
}

void CListCtrl::SetInfoTips(bool on) { infoTips = on; }

void CListCtrl::drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QTreeWidget::drawRow(painter, option, index);
    if (!gridLines)
        return;
    // Draws a line along the row's bottom and one at the right edge of every column, in the
    // style's grid colour, over the row already drawn.
    painter->save();
    painter->setPen(QColor(static_cast<QRgb>(style()->styleHint(QStyle::SH_Table_GridLineColor, &option, this))));
    const QRect r = option.rect;
    painter->drawLine(r.left(), r.bottom(), r.right(), r.bottom());
    for (int c = 0; c < columnCount(); ++c) {
        const int x = header()->sectionViewportPosition(c) + header()->sectionSize(c) - 1;
        painter->drawLine(x, r.top(), x, r.bottom());
    }
    painter->restore();
}

bool CListCtrl::viewportEvent(QEvent* e)
{
    // Only tool tips are handled here, and only while info tips are on; other events go the usual
    // way.
    if (e->type() != QEvent::ToolTip || !infoTips)
        return QTreeWidget::viewportEvent(e);
    auto* help = static_cast<QHelpEvent*>(e);
    const QModelIndex index = indexAt(help->pos());
    const QRect cell = visualRect(index);
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    // A tip shows only when the cell's preferred width exceeds its visible width, so its text is
    // cut; over any other point, a shown tip is hidden. Returning true keeps the view's own
    // tool-tip handling out of it.
    if (index.isValid() && itemDelegateForIndex(index)->sizeHint(option, index).width() > cell.width())
        QToolTip::showText(help->globalPos(), index.data(Qt::DisplayRole).toString(), viewport(), cell);
    else
        QToolTip::hideText();
    return true;
}

void CListCtrl::SetCheckBoxes(bool on)
{
    checkBoxes = on;
    for (int r = 0; r < topLevelItemCount(); ++r) {
        QTreeWidgetItem* item = topLevelItem(r);
        // Turning check boxes on keeps a row's existing check state, or else starts it unchecked;
        // turning them off drops both the flag and the state, so no box is drawn.
        if (on) {
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
            item->setCheckState(0, item->data(0, Qt::CheckStateRole).isValid() ? item->checkState(0) : Qt::Unchecked);
        } else {
            item->setFlags(item->flags() & ~Qt::ItemIsUserCheckable);
            item->setData(0, Qt::CheckStateRole, QVariant());
        }
    }
}

bool CListCtrl::SetCheck(int row, bool checked)
{
    QTreeWidgetItem* item = Row(row);
    // Fails while check boxes are off, and GetCheck then reports false.
    if (!item || !checkBoxes)
        return false;
    item->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
    return true;
}

bool CListCtrl::GetCheck(int row) const
{
    QTreeWidgetItem* item = Row(row);
    return item && checkBoxes && item->checkState(0) == Qt::Checked;
}

bool CListCtrl::SetRowBold(int row, bool bold)
{
    QTreeWidgetItem* item = Row(row);
    if (!item)
        return false;
    // Each cell gets the control's font with bold set or cleared; IsRowBold reads column 0 alone,
    // so a list with no columns is never bold.
    for (int c = 0; c < columnCount(); ++c) {
        QFont f = font();
        f.setBold(bold);
        item->setFont(c, f);
    }
    return true;
}

bool CListCtrl::IsRowBold(int row) const
{
    QTreeWidgetItem* item = Row(row);
    return item && columnCount() > 0 && item->font(0).bold();
}

int CListCtrl::GetSelectedCount() const { return static_cast<int>(selectedItems().size()); }

int CListCtrl::GetFirstSelected() const
{
    const QList<QTreeWidgetItem*> items = selectedItems();
    // The row of the first selected item, or -1 when none is selected.
    return items.isEmpty() ? -1 : indexOfTopLevelItem(items.first());
}

void CListCtrl::SelectRow(int row)
{
    QTreeWidgetItem* item = Row(row);
    // A missing row, -1 included, clears the selection instead.
    if (!item) {
        clearSelection();
        return;
    }
    // The row becomes current and the only selection, then is scrolled into view.
    setCurrentItem(item, 0, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    scrollToItem(item);
}

QRect CListCtrl::CellRect(int row, int column) const
{
    QTreeWidgetItem* item = Row(row);
    return item ? visualRect(indexFromItem(item, column)) : QRect();
}

void CListCtrl::Hit(const QPoint& pos)
{
    // Off the rows, both become -1.
    QModelIndex index = indexAt(pos);
    hitRow = index.isValid() ? index.row() : -1;
    hitColumn = index.isValid() ? index.column() : -1;
}

void CListCtrl::mousePressEvent(QMouseEvent* e)
{
    // A new press starts a new click, so a left-over double-click flag is cleared.
    releaseOfDoubleClick = false;
    Hit(e->position().toPoint());
    QTreeWidget::mousePressEvent(e);
    // The right click is reported only after QTreeWidget has handled the press.
    if (e->button() == Qt::RightButton) {
        // A right click takes the row under it, or off the rows clears the
        // selection, as in a report view.
        SelectRow(hitRow);
        Send(NM_RCLICK);
    }
}

void CListCtrl::mouseReleaseEvent(QMouseEvent* e)
{
    QTreeWidget::mouseReleaseEvent(e);
    if (e->button() != Qt::LeftButton)
        return;
    // The second release of a double click is no click of its own.
    if (releaseOfDoubleClick) {
        releaseOfDoubleClick = false;
        return;
    }
    // Hit again at the release point, which may differ from the press.
    Hit(e->position().toPoint());
    Send(NM_CLICK);
}

void CListCtrl::mouseDoubleClickEvent(QMouseEvent* e)
{
    // A double click arrives as press, release, double click, release: the first release sends
    // NM_CLICK, this sends NM_DBLCLK, and the flag swallows the last release. Each double click
    // therefore gives one NM_CLICK, then one NM_DBLCLK.
    Hit(e->position().toPoint());
    QTreeWidget::mouseDoubleClickEvent(e);
    if (e->button() == Qt::LeftButton) {
        releaseOfDoubleClick = true;
        Send(NM_DBLCLK);
    }
}
