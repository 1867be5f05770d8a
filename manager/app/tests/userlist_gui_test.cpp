// The user and group picker: ticks taken from the field, every click on a
// tick box sending the whole ticked list, group rows in bold, excluded names
// left out, its place under the button, and closing when it loses the
// activation.
#include "manager/app/CUserlistDlg.h"
#include "ui/ListControl.h"
#include "ui/testing/ModalScript.h"
#include "testsupport/NameList.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

namespace {
// The dialog that opened the picker: what it was sent.
class Opener : public CDialog {
public:
    // Each WM_USERLIST_SELECTED is recorded. WPARAM points to the text and LPARAM holds the field
    // number, and the text is copied into a std::string at once.
    Opener() : CDialog({129, "Объект", 200, 120, DS_MODALFRAME, {}})
    {
        MapMessage(WM_USERLIST_SELECTED, [this](WPARAM text, LPARAM field) {
            Sent.emplace_back(reinterpret_cast<const char*>(text), static_cast<int>(field));
            return LRESULT(0);
        });
    }
    std::vector<std::pair<std::string, int>> Sent;
};

struct Picker : ::testing::Test {
    std::unique_ptr<CUserlistDlg> Open(const DBList<std::string>& excluded, const DBList<std::string>& current,
                                       int field = 1)
    {
        // The picker gets groups g1 and g2 and roles a, b and c, and its button sits at (40,60),
        // 24×20. It is created, kept under the opener with its own flags, and shown without a
        // modal loop, so tests can click it straight away.
        auto dlg = std::make_unique<CUserlistDlg>(&opener, field, QRect(40, 60, 24, 20), Names({"g1", "g2"}),
                                                  Names({"a", "b", "c"}), excluded, current);
        dlg->Create(nullptr);
        dlg->setParent(&opener, dlg->windowFlags());
        dlg->show();
        return dlg;
    }
    std::vector<std::string> Shown(const CUserlistDlg& dlg)
    {
        std::vector<std::string> rows;
        // Each row is written as its name, plus "+" when its image is 1 (ticked), plus "*" when
        // bold. For example, "g1+*" is a ticked group.
        for (int r = 0; r < dlg.List->GetItemCount(); ++r)
            rows.push_back(dlg.List->GetItemText(r, 1) + (dlg.List->GetItemImage(r) == 1 ? "+" : "") +
                           (dlg.List->IsRowBold(r) ? "*" : ""));
        return rows;
    }
    void ClickTick(CUserlistDlg& dlg, int row, int column = 0)
    {
        // The click lands in the centre of the cell, on the viewport. Column 0 holds the tick box.
        QTest::mouseClick(dlg.List->viewport(), Qt::LeftButton, {}, dlg.List->CellRect(row, column).center());
    }

    Opener opener;
};
}

TEST_F(Picker, TicksFromTheFieldAndEachClickSendsTheList)
{
    auto dlg = Open({}, Names({"b", "x", "a"}));
    // Groups first and bold; x names no role and is dropped.
    EXPECT_EQ(Shown(*dlg), (std::vector<std::string>{"g1*", "g2*", "a+", "b+", "c"}));
    ClickTick(*dlg, 4);
    ClickTick(*dlg, 0);
    ClickTick(*dlg, 3);
    // Each message carries the whole ticked list, field 1. Ticking c extends "b,a" to "b,a,c",
    // ticking g1 appends it, and unticking b removes it, giving "a,c,g1".
    EXPECT_EQ(opener.Sent, (std::vector<std::pair<std::string, int>>{{"b,a,c", 1}, {"b,a,c,g1", 1}, {"a,c,g1", 1}}));
    EXPECT_EQ(Shown(*dlg), (std::vector<std::string>{"g1+*", "g2*", "a+", "b", "c+"}));
    // The name column selects but toggles nothing.
    ClickTick(*dlg, 1, 1);
    EXPECT_EQ(opener.Sent.size(), 3u);
}

TEST_F(Picker, ADoubleClickOnATickBoxTogglesItOnce)
{
    auto dlg = Open({}, {});
    // Row 2 is role a. The double-click must send one message, not two.
    DoubleClick(dlg->List->viewport(), dlg->List->CellRect(2, 0).center());
    EXPECT_EQ(opener.Sent, (std::vector<std::pair<std::string, int>>{{"a", 1}}));
    EXPECT_EQ(Shown(*dlg)[2], "a+");
}

TEST_F(Picker, UntickingTheLastSendsAnEmptyText)
{
    auto dlg = Open({}, Names({"g2"}), 0);
    ClickTick(*dlg, 1);
    // This picker serves field 0. Unticking g2, the only tick, sends "" with that field.
    EXPECT_EQ(opener.Sent, (std::vector<std::pair<std::string, int>>{{"", 0}}));
}

TEST_F(Picker, ExcludedNamesAreNotOffered)
{
    // Both an excluded group and an excluded role are dropped. c stays ticked from the field.
    auto dlg = Open(Names({"a", "g1"}), Names({"a", "c"}));
    EXPECT_EQ(Shown(*dlg), (std::vector<std::string>{"g2*", "b", "c+"}));
}

TEST_F(Picker, OpensUnderItsButtonAndClosesOnDeactivation)
{
    opener.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&opener));
    CUserlistDlg dlg(&opener, 0, QRect(40, 60, 24, 20), Names({"g1"}), Names({"a"}), {}, {});
    ModalScript script;
    script.ExpectDialog(CUserlistDlg::IDD, [&](CDialog& d) {
        // The picker opens at the button's left edge and bottom: x 40, and y 60 + 20 = 80.
        EXPECT_EQ(d.pos(), QPoint(40, 80));
        EXPECT_EQ(d.windowTitle(), "Роли:");
        EXPECT_TRUE(d.windowFlags() & Qt::Tool);
        QApplication::setActiveWindow(&d);
        // Moving the activation back to the opener must hide the picker within 5 s, and DoModal
        // then returns IDOK.
        QApplication::setActiveWindow(&opener);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !d.isVisible(); }, 5000));
    });
    EXPECT_EQ(dlg.DoModal(), IDOK);
}
