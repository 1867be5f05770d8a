// The page base over a page of plain texts: what add, edit and delete leave
// in the rows, the selection and the notices to the main window, the context
// menu by selection, double-click editing, and Enter and Escape kept inside.
#include "manager/app/CListDlg.h"
#include "ui/ListControl.h"
#include "ui/testing/ModalScript.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {
using Texts = std::vector<std::string>;

// Each slot does what the test tells it and answers as told.
class TextPage : public CListDlg {
public:
    using CListDlg::CListDlg;
    // The page's backing records: FillRow reads them with at(), so a row index past their end
    // throws.
    Texts Records;
    // The default Slot refuses without touching the records; each case or test sets its own Slot.
    std::function<bool(Texts&, int)> Slot = [](Texts&, int) { return false; };
    int EditCalls = 0;

protected:
    void FillRow(int index) override { List->SetItemText(index, 0, Records.at(static_cast<size_t>(index))); }
    void SetupColumns() override { InsertColumns({{"Имя", 80}}); }
    // Add passes -1 as the index because no existing record is involved.
    bool AddRecord() override { return Slot(Records, -1); }
    bool EditRecord(int index) override
    {
        ++EditCalls;
        return Slot(Records, index);
    }
    bool DeleteRecord(int index) override { return Slot(Records, index); }
    int RecordCount() const override { return static_cast<int>(Records.size()); }
};

// The main window's part: counting the pages' notices.
class Host : public CDialog {
public:
    // Counts every WM_LISTPAGE_CHANGED the page sends to its parent window.
    Host() : CDialog({1, "Главное", 200, 120, DS_RESIZABLE, {}})
    {
        MapMessage(WM_LISTPAGE_CHANGED, [this](WPARAM, LPARAM) {
            ++Notices;
            return LRESULT(0);
        });
    }
    int Notices = 0;
};

struct ListPage : ::testing::Test {
    void SetUp() override
    {
        // The page is created inside the host and sized, and the list is fitted, before the host
        // is shown. The test then waits until the host is exposed, so that mouse events land on
        // real rows.
        page.Create(&host);
        page.setGeometry(0, 0, 300, 150);
        page.FitList();
        host.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    }
    // Notices is reset after filling and selecting, so only the notices sent by the operation
    // under test are counted.
    void Load(Texts records, int selected)
    {
        page.Records = std::move(records);
        page.FillList();
        page.List->SelectRow(selected);
        host.Notices = 0;
    }
    Texts Rows() const
    {
        Texts rows;
        for (int r = 0; r < page.List->GetItemCount(); ++r)
            rows.push_back(page.List->GetItemText(r, 0));
        return rows;
    }
    QPoint RowCentre(int row) const { return page.List->CellRect(row, 0).center(); }

    Host host;
    // The page takes host's window handle during construction, so host must be declared above
    // page.
    TextPage page{nullptr, host.GetSafeHwnd()};
};
}

TEST_F(ListPage, OutcomesOfAddEditAndDelete)
{
    enum Op { Add, Edit, Delete };
    struct Case {
        const char* What;
        Op Operation;
        Texts Start;
        int Selected;
        std::function<bool(Texts&, int)> Slot;
        Texts Rows;
        int SelectedAfter;
        bool Notice;
    };
    auto append = [](Texts& r, int) { r.push_back("новый"); return true; };
    auto rename = [](Texts& r, int i) { r.at(static_cast<size_t>(i)) = "правка"; return true; };
    auto remove = [](Texts& r, int i) { r.erase(r.begin() + i); return true; };
    auto refuse = [](Texts&, int) { return false; };
    // One case adds a row and then returns false: the row still appears, a notice is sent and
    // nothing gets selected. Another adds two rows and gets the last one, index 2, selected.
    // Deleting the last of three moves the selection to the new last row, 1. A successful delete
    // that removed nothing still sends a notice.
    const Case cases[] = {
        {"add", Add, {"а", "б"}, 0, append, {"а", "б", "новый"}, 2, true},
        {"add refused", Add, {"а"}, 0, refuse, {"а"}, 0, false},
        {"add that failed after appending", Add, {"а"}, -1, [](Texts& r, int) { r.push_back("в"); return false; },
         {"а", "в"}, -1, true},
        {"add that appended two", Add, {"а"}, -1, [](Texts& r, int) { r.insert(r.end(), {"в", "г"}); return true; },
         {"а", "в", "г"}, 2, true},
        {"edit", Edit, {"а", "б", "в"}, 1, rename, {"а", "правка", "в"}, 1, true},
        {"edit refused", Edit, {"а", "б"}, 1, refuse, {"а", "б"}, 1, false},
        {"edit without selection", Edit, {"а"}, -1, rename, {"а"}, -1, false},
        {"delete in the middle", Delete, {"а", "б", "в"}, 1, remove, {"а", "в"}, 1, true},
        {"delete the last of three", Delete, {"а", "б", "в"}, 2, remove, {"а", "б"}, 1, true},
        {"delete the only row", Delete, {"а"}, 0, remove, {}, -1, true},
        {"delete refused", Delete, {"а", "б"}, 0, refuse, {"а", "б"}, 0, false},
        {"delete that removed nothing", Delete, {"а", "б"}, 0, [](Texts&, int) { return true; }, {"а", "б"}, 0, true},
    };
    // Every case runs on the same page; Load replaces its records, selection and notice count
    // first.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        Load(c.Start, c.Selected);
        page.Slot = c.Slot;
        if (c.Operation == Add)
            page.OnAdd();
        else if (c.Operation == Edit)
            page.OnEdit();
        else
            page.OnDelete();
        EXPECT_EQ(Rows(), c.Rows);
        // The list must always mirror Records, whatever the slot returned.
        EXPECT_EQ(Rows(), page.Records);
        EXPECT_EQ(page.List->GetFirstSelected(), c.SelectedAfter);
        // Only whether a notice arrived is checked, not how many.
        EXPECT_EQ(host.Notices > 0, c.Notice);
    }
}

TEST_F(ListPage, ContextMenuOffersAddOnlyWithoutSelection)
{
    ModalScript script;
    Load({}, -1);
    // On an empty list the menu offers only ID_ADD; choosing it runs AddRecord through the slot.
    script.ExpectMenu([](const std::vector<int>& ids) { EXPECT_EQ(ids, std::vector<int>{CListDlg::ID_ADD}); },
                      CListDlg::ID_ADD);
    page.Slot = [](Texts& r, int) { r.push_back("а"); return true; };
    QTest::mouseClick(page.List->viewport(), Qt::RightButton, {}, QPoint(10, 10));
    EXPECT_EQ(Rows(), Texts{"а"});

    // A right-click on a row selects it, and the menu then offers ID_DELETE and ID_EDIT in that
    // order, without ID_ADD.
    script.ExpectMenu(
        [](const std::vector<int>& ids) {
            EXPECT_EQ(ids, (std::vector<int>{CListDlg::ID_DELETE, CListDlg::ID_EDIT}));
        },
        CListDlg::ID_DELETE);
    page.Slot = [](Texts& r, int i) { r.erase(r.begin() + i); return true; };
    QTest::mouseClick(page.List->viewport(), Qt::RightButton, {}, RowCentre(0));
    EXPECT_EQ(Rows(), Texts{});

    // Off the rows the selection goes first, and with it the row commands.
    Load({"а", "б"}, 1);
    // Answering 0 picks no command, so the rows stay as they are.
    script.ExpectMenu([](const std::vector<int>& ids) { EXPECT_EQ(ids, std::vector<int>{CListDlg::ID_ADD}); }, 0);
    // The click lands a few pixels above the viewport's bottom, below the two rows.
    QTest::mouseClick(page.List->viewport(), Qt::RightButton, {}, QPoint(10, page.List->viewport()->height() - 3));
    EXPECT_EQ(page.List->GetSelectedCount(), 0);
    EXPECT_EQ(Rows(), (Texts{"а", "б"}));
}

TEST_F(ListPage, DoubleClickEditsTheRow)
{
    Load({"а", "б"}, -1);
    page.Slot = [](Texts& r, int i) { r.at(static_cast<size_t>(i)) = "правка"; return true; };
    // No row was selected beforehand; the double-click itself makes row 1 the row that gets
    // edited.
    QTest::mouseDClick(page.List->viewport(), Qt::LeftButton, {}, RowCentre(1));
    EXPECT_EQ(page.EditCalls, 1);
    EXPECT_EQ(Rows(), (Texts{"а", "правка"}));
}

TEST_F(ListPage, EnterAndEscapeCloseNothing)
{
    Load({"а"}, 0);
    // Return and Escape are sent to both the list and the page; finished must never fire, and both
    // windows must stay visible.
    QSignalSpy finished(&host, &QDialog::finished);
    page.List->setFocus();
    QTest::keyClick(page.List, Qt::Key_Return);
    QTest::keyClick(page.List, Qt::Key_Escape);
    QTest::keyClick(&page, Qt::Key_Escape);
    EXPECT_EQ(finished.count(), 0);
    EXPECT_TRUE(host.isVisible());
    EXPECT_TRUE(page.isVisible());
}
