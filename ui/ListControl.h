#pragma once
// The list control in report view: columns and rows by index, a small image
// per row in column 0, optional check boxes, bold rows, one selected row at
// most and the last column stretched to the right edge. Clicks and selection
// changes reach the dialog as notifications of the control's id; the row and
// column under the last click are kept for the handler. A double click is one
// NM_CLICK and one NM_DBLCLK; a right click off the rows clears the selection.
#include "platform/Window.h"

#include <QIcon>
#include <QTreeWidget>

#include <functional>
#include <string>
#include <vector>

enum : int { LVCFMT_LEFT = 0, LVCFMT_RIGHT = 1, LVCFMT_CENTER = 2 };

class CListCtrl : public QTreeWidget {
    Q_OBJECT
public:
    explicit CListCtrl(QWidget* parent = nullptr);
    ~CListCtrl() override;

    // What the control reports: (code) for NM_CLICK, NM_DBLCLK, NM_RCLICK
    // and LVN_ITEMCHANGED.
    void SetNotify(std::function<void(int code)> notify);

    // Returns the new column's index (index is clamped to the columns there
    // are); a width below 0 leaves the default, one narrower than the
    // heading is widened to show it.
    int InsertColumn(int index, const std::string& heading, int format = LVCFMT_LEFT, int width = -1);
    int GetColumnCount() const;
    void SetColumnWidth(int column, int width);
    int GetColumnWidth(int column) const;
    void SetHeaderShown(bool shown);

    int GetItemCount() const;
    // Inserts a row at index (clamped to 0..count) and returns its index;
    // image -1 shows none.
    int InsertItem(int index, const std::string& text, int image = -1);
    bool DeleteItem(int row);
    void DeleteAllItems();
    bool SetItemText(int row, int column, const std::string& text);
    std::string GetItemText(int row, int column) const;
    bool SetItemData(int row, LPARAM data);
    LPARAM GetItemData(int row) const;

    // Images by index for column 0 of the rows.
    void SetImageList(std::vector<QIcon> images);
    bool SetItemImage(int row, int image);
    int GetItemImage(int row) const;

    // Lines between the rows and columns, as the platform's grid lines.
    void SetGridLines(bool on);
    // A cell whose text is cut shows it whole in a tip under the mouse.
    void SetInfoTips(bool on);

    void SetCheckBoxes(bool on);
    bool SetCheck(int row, bool checked);
    bool GetCheck(int row) const;

    bool SetRowBold(int row, bool bold = true);
    bool IsRowBold(int row) const;

    int GetSelectedCount() const;
    // The selected row, -1 for none.
    int GetFirstSelected() const;
    // Selects and focuses row (-1 clears the selection) and shows it.
    void SelectRow(int row);

    // Row and column of the last click, -1 when it hit none.
    int HitRow() const { return hitRow; }
    int HitColumn() const { return hitColumn; }
    // Where a cell lies, in the coordinates of viewport(); empty for none.
    QRect CellRect(int row, int column) const;

protected:
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool viewportEvent(QEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;

private:
    QTreeWidgetItem* Row(int row) const;
    int HeadingWidth(const QString& heading) const;
    void Hit(const QPoint& pos);
    void Send(int code);

    std::function<void(int)> notify;
    std::vector<QIcon> images;
    bool checkBoxes = false;
    bool gridLines = false;
    bool infoTips = false;
    bool releaseOfDoubleClick = false;
    int hitRow = -1;
    int hitColumn = -1;
};
