// The list control in a dialog: columns and rows by index, images, check
// boxes, bold rows, the one selection, the notifications, the last column
// reaching the right edge, grid lines and tips for cut cells.
#include "ui/Dialog.h"
#include "ui/ListControl.h"
#include "ui/Notify.h"
#include "ui/testing/ModalScript.h"

#include <QApplication>
#include <QHeaderView>
#include <QHelpEvent>
#include <QPixmap>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTest>
#include <QToolTip>

#include <gtest/gtest.h>

#include <algorithm>

namespace {
// IDC_BARE differs from IDC_LIST only in CS_NOHEADER, which hides its header.
enum { IDC_LIST = 100, IDC_BARE = 101 };

DialogResource ListResource()
{
    // DS_RESIZABLE lets the test resize the list while the dialog is shown.
    return {901, "Список", 200, 120, DS_RESIZABLE, {
        {IDC_LIST, ControlKind::ListControl, "", 0, 0, 200, 80},
        {IDC_BARE, ControlKind::ListControl, "", 0, 82, 200, 38, CS_NOHEADER},
    }};
}

// Returns a solid 16 × 16 icon, so any row given an image shows a non-null icon.
QIcon Filled(Qt::GlobalColor colour)
{
    QPixmap pm(16, 16);
    pm.fill(colour);
    return QIcon(pm);
}

// Records the four notification codes from IDC_LIST in the order they arrive. Tests clear the
// vector before a gesture and then compare the sequence or count codes.
class ListDlg : public CDialog {
public:
    ListDlg() : CDialog(ListResource())
    {
        for (int code : {NM_CLICK, NM_DBLCLK, NM_RCLICK, LVN_ITEMCHANGED})
            MapNotify(IDC_LIST, code, [this, code] { codes.push_back(code); });
    }
    std::vector<int> codes;
};

// Returns one string per column, with an empty string for each cell that was never set.
std::vector<std::string> RowTexts(const CListCtrl& list, int row)
{
    std::vector<std::string> texts;
    for (int c = 0; c < list.GetColumnCount(); ++c)
        texts.push_back(list.GetItemText(row, c));
    return texts;
}
}

TEST(ListControl, ColumnsAndRowsByIndex)
{
    ListDlg dlg;
    auto* list = dlg.Item<CListCtrl>(IDC_LIST);
    ASSERT_NE(list, nullptr);
    EXPECT_FALSE(list->isHeaderHidden());
    EXPECT_TRUE(dlg.Item<CListCtrl>(IDC_BARE)->isHeaderHidden());

    // InsertColumn returns the new index, and a position past the end, such as 5, appends at index
    // 1. InsertItem(0) pushes existing rows down, and position 99 appends as row 2.
    EXPECT_EQ(list->InsertColumn(0, "Имя", LVCFMT_LEFT, 80), 0);
    EXPECT_EQ(list->InsertColumn(5, "Путь"), 1);
    EXPECT_EQ(list->InsertItem(0, "б"), 0);
    EXPECT_EQ(list->InsertItem(0, "а"), 0);
    EXPECT_EQ(list->InsertItem(99, "в"), 2);
    EXPECT_TRUE(list->SetItemText(1, 1, "/б"));
    // Row 3 does not exist because there are three rows, 0 to 2. Column 2 does not exist because
    // there are two columns. Both calls therefore fail.
    EXPECT_FALSE(list->SetItemText(3, 0, "нет"));
    EXPECT_FALSE(list->SetItemText(0, 2, "нет"));
    // A column put in front moves the cells after it.
    EXPECT_EQ(list->InsertColumn(0, "№", LVCFMT_CENTER, 30), 0);
    // Row 1 held {"б", "/б"}. The new column 0 shifts it to {"", "б", "/б"}.
    EXPECT_EQ(RowTexts(*list, 1), (std::vector<std::string>{"", "б", "/б"}));
    EXPECT_EQ(list->headerItem()->text(0), "№");
    EXPECT_EQ(list->GetColumnWidth(0), 30);

    EXPECT_TRUE(list->SetItemData(2, 42));
    EXPECT_EQ(list->GetItemData(2), 42);
    // Deleting row 0 ("а") leaves "б" at row 0. Its name now sits in column 1, and any row out of
    // range reads as "".
    EXPECT_TRUE(list->DeleteItem(0));
    EXPECT_FALSE(list->DeleteItem(5));
    EXPECT_EQ(list->GetItemCount(), 2);
    EXPECT_EQ(list->GetItemText(0, 1), "б");
    EXPECT_EQ(list->GetItemText(7, 1), "");
    list->DeleteAllItems();
    EXPECT_EQ(list->GetItemCount(), 0);
    // DeleteAllItems removes the rows but keeps all three columns.
    EXPECT_EQ(list->GetColumnCount(), 3);
}

TEST(ListControl, ImagesChecksAndBoldRows)
{
    ListDlg dlg;
    auto* list = dlg.Item<CListCtrl>(IDC_LIST);
    list->InsertColumn(0, "");
    // Image index 1 is stored even though no image list exists yet.
    list->InsertItem(0, "а", 1);
    list->InsertItem(1, "б", 0);
    // The index set before the images came shows once they are there.
    EXPECT_TRUE(list->topLevelItem(0)->icon(0).isNull());
    list->SetImageList({Filled(Qt::gray), Filled(Qt::blue)});
    EXPECT_FALSE(list->topLevelItem(0)->icon(0).isNull());
    EXPECT_EQ(list->GetItemImage(0), 1);
    EXPECT_TRUE(list->SetItemImage(0, 0));
    EXPECT_EQ(list->GetItemImage(0), 0);
    // Asking for the image of a row that does not exist returns -1.
    EXPECT_EQ(list->GetItemImage(4), -1);

    EXPECT_FALSE(list->SetCheck(0, true));  // no check boxes yet
    list->SetCheckBoxes(true);
    EXPECT_TRUE(list->SetCheck(1, true));
    EXPECT_TRUE(list->GetCheck(1));
    EXPECT_FALSE(list->GetCheck(0));
    list->InsertItem(2, "в");
    // A row inserted after SetCheckBoxes(true) gets an unchecked box rather than no box.
    EXPECT_EQ(list->topLevelItem(2)->checkState(0), Qt::Unchecked);

    EXPECT_TRUE(list->SetRowBold(1));
    EXPECT_TRUE(list->IsRowBold(1));
    EXPECT_FALSE(list->IsRowBold(0));
}

TEST(ListControl, OneSelectionAndTheNotifications)
{
    ListDlg dlg;
    auto* list = dlg.Item<CListCtrl>(IDC_LIST);
    list->InsertColumn(0, "Имя", LVCFMT_LEFT, 60);
    list->InsertColumn(1, "Путь", LVCFMT_LEFT, 60);
    for (int i = 0; i < 3; ++i)
        list->InsertItem(i, "r" + std::to_string(i));
    // The dialog must be shown and exposed before CellRect and mouse clicks have real geometry.
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    EXPECT_EQ(list->GetFirstSelected(), -1);

    list->SelectRow(1);
    EXPECT_EQ(list->GetSelectedCount(), 1);
    EXPECT_EQ(list->GetFirstSelected(), 1);
    EXPECT_EQ(list->currentItem(), list->topLevelItem(1));
    ASSERT_FALSE(dlg.codes.empty());
    // Selecting a row from code still sends LVN_ITEMCHANGED.
    EXPECT_EQ(dlg.codes.back(), LVN_ITEMCHANGED);
    // Selecting another row replaces the selection, so the count stays at 1.
    list->SelectRow(2);
    EXPECT_EQ(list->GetSelectedCount(), 1);

    dlg.codes.clear();
    QRect cell = list->CellRect(0, 1);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, cell.center());
    EXPECT_EQ(list->HitRow(), 0);
    EXPECT_EQ(list->HitColumn(), 1);
    EXPECT_EQ(list->GetFirstSelected(), 0);
    // A click on a cell records the row and column hit, selects the row, and notifies
    // LVN_ITEMCHANGED before NM_CLICK.
    EXPECT_EQ(dlg.codes, (std::vector<int>{LVN_ITEMCHANGED, NM_CLICK}));

    dlg.codes.clear();
    // A right click also moves the selection, here to row 2.
    QTest::mouseClick(list->viewport(), Qt::RightButton, {}, list->CellRect(2, 0).center());
    EXPECT_EQ(list->GetFirstSelected(), 2);
    EXPECT_EQ(dlg.codes.back(), NM_RCLICK);

    dlg.codes.clear();
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, list->CellRect(1, 0).center());
    EXPECT_EQ(dlg.codes.back(), NM_DBLCLK);
    EXPECT_EQ(list->HitRow(), 1);

    // Below the rows: no row is hit.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(5, list->viewport()->height() - 2));
    // The test takes a point 2 pixels above the viewport's bottom as lying below the three rows.
    // Both hit indices are then -1.
    EXPECT_EQ(list->HitRow(), -1);
    EXPECT_EQ(list->HitColumn(), -1);
    // An index of -1 clears the selection.
    list->SelectRow(-1);
    EXPECT_EQ(list->GetSelectedCount(), 0);
}

TEST(ListControl, LastColumnReachesTheRightEdge)
{
    ListDlg dlg;
    auto* list = dlg.Item<CListCtrl>(IDC_LIST);
    list->InsertColumn(0, "Имя", LVCFMT_LEFT, 40);
    list->InsertColumn(1, "Путь", LVCFMT_LEFT, 40);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    // The check runs at the current width and again 150 pixels wider. Each time, the last section
    // must end exactly at the viewport's right edge.
    for (int width : {list->width(), list->width() + 150}) {
        list->resize(width, list->height());
        // Lets the resize be handled before the header is measured.
        QCoreApplication::processEvents();
        EXPECT_EQ(list->header()->sectionViewportPosition(1) + list->GetColumnWidth(1), list->viewport()->width());
    }
}

TEST(ListControl, ADoubleClickIsOneClickAndARightClickOffTheRowsClearsTheSelection)
{
    ListDlg dlg;
    auto* list = dlg.Item<CListCtrl>(IDC_LIST);
    list->InsertColumn(0, "Имя", LVCFMT_LEFT, 60);
    for (int i = 0; i < 2; ++i)
        list->InsertItem(i, "r" + std::to_string(i));
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));

    // DoubleClick must yield exactly one NM_CLICK and one NM_DBLCLK, not two clicks.
    DoubleClick(list->viewport(), list->CellRect(1, 0).center());
    EXPECT_EQ(std::count(dlg.codes.begin(), dlg.codes.end(), NM_CLICK), 1);
    EXPECT_EQ(std::count(dlg.codes.begin(), dlg.codes.end(), NM_DBLCLK), 1);
    // The next single click is a click again.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->CellRect(0, 0).center());
    EXPECT_EQ(std::count(dlg.codes.begin(), dlg.codes.end(), NM_CLICK), 2);

    dlg.codes.clear();
    // A right click off the rows clears the selection but still sends NM_RCLICK.
    QTest::mouseClick(list->viewport(), Qt::RightButton, {}, QPoint(5, list->viewport()->height() - 2));
    EXPECT_EQ(list->GetSelectedCount(), 0);
    ASSERT_FALSE(dlg.codes.empty());
    EXPECT_EQ(dlg.codes.back(), NM_RCLICK);
}

TEST(ListControl, GridLinesAndTipsForCutCells)
{
    ListDlg dlg;
    auto* list = dlg.Item<CListCtrl>(IDC_LIST);
    list->InsertColumn(0, "Имя", LVCFMT_LEFT, 60);
    list->InsertColumn(1, "Путь", LVCFMT_LEFT, 60);
    list->InsertItem(0, "коротко");
    list->SetItemText(0, 1, "x");
    list->InsertItem(1, "очень длинное имя, которое не помещается");
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));

    QStyleOptionViewItem option;
    option.initFrom(list);
    // The expected line colour comes from the style's table grid colour hint for this list.
    const QColor grid(static_cast<QRgb>(list->style()->styleHint(QStyle::SH_Table_GridLineColor, &option, list)));
    // Grabs the viewport again on each call, so every check sees the latest paint.
    auto pixel = [&](QPoint at) { return list->viewport()->grab().toImage().pixelColor(at); };
    QRect cell = list->CellRect(0, 0);
    // Without grid lines, the pixel at the middle of the cell's bottom edge differs from the grid
    // colour.
    EXPECT_NE(pixel(QPoint(cell.center().x(), cell.bottom())), grid);
    list->SetGridLines(true);
    // Lets the list repaint. CellRect is then read again because the cell may have moved.
    QApplication::processEvents();
    cell = list->CellRect(0, 0);
    EXPECT_EQ(pixel(QPoint(cell.center().x(), cell.bottom())), grid);
    EXPECT_EQ(pixel(QPoint(cell.right(), cell.center().y())), grid);

    // Sends a tooltip help event at the cell's centre. It returns the shown tip's text, or an
    // empty string when no tip is visible.
    auto tipAt = [&](int row) {
        const QRect r = list->CellRect(row, 0);
        QHelpEvent help(QEvent::ToolTip, r.center(), list->viewport()->mapToGlobal(r.center()));
        QApplication::sendEvent(list->viewport(), &help);
        return QToolTip::isVisible() ? QToolTip::text().toStdString() : std::string();
    };
    // With tips off, even the cut text of row 1 shows no tip. With tips on, only the text that
    // does not fit gets one, and "коротко" fits.
    EXPECT_EQ(tipAt(1), "");
    list->SetInfoTips(true);
    EXPECT_EQ(tipAt(0), "");
    EXPECT_EQ(tipAt(1), "очень длинное имя, которое не помещается");
}
