// The tab control and the date-time picker inside dialogs from templates.
#include "ui/DataExchange.h"
#include "ui/DateTimePicker.h"
#include "ui/Dialog.h"
#include "ui/Notify.h"
#include "ui/TabControl.h"
#include "ui/testing/RealClick.h"

#include <QLineEdit>
#include <QTabBar>
#include <QTest>

#include <gtest/gtest.h>

#include <vector>

namespace {
// Control ids must match the items in the templates below. IDC_PAGE_EDIT appears only in the page
// template, which is separate from the sheet.
enum { IDC_TABS = 200, IDC_WHEN = 201, IDC_DAY = 202, IDC_PAGE_EDIT = 210 };

// Template 901 is 200x140 with a modal frame. The tab control fills the top. Two pickers and the
// default OK button share the row beneath it. IDC_WHEN uses the up-down style and IDC_DAY uses the
// calendar style, and the picker test expects only IDC_DAY to report calendarPopup.
DialogResource SheetResource()
{
    return {901, "Лист", 200, 140, DS_MODALFRAME, {
        {IDC_TABS, ControlKind::TabControl, "", 4, 4, 192, 110},
        {IDC_WHEN, ControlKind::DateTimePicker, "", 4, 118, 60, 12, CS_UPDOWN},
        {IDC_DAY, ControlKind::DateTimePicker, "", 70, 118, 60, 12, CS_CALENDAR | CS_RIGHT},
        {IDOK, ControlKind::PushButton, "OK", 148, 118, 48, 14, CS_DEFAULT},
    }};
}

// A child template with one edit box. Both tab pages are built from it, so a page carries no data
// of its own.
DialogResource PageResource()
{
    return {902, "", 150, 60, DS_CHILD, {{IDC_PAGE_EDIT, ControlKind::Edit, "", 4, 4, 80, 12}}};
}

// The constructor maps tab and picker notifications to counters. The tests then compare the
// counters before and after programmatic calls and after simulated user input, to tell which of
// them notify.
class SheetDlg : public CDialog {
public:
    SheetDlg() : CDialog(SheetResource())
    {
        MapNotify(IDC_TABS, TCN_SELCHANGE, [this] { ++tabChanges; });
        MapNotify(IDC_WHEN, DTN_DATETIMECHANGE, [this] { ++timeChanges; });
    }
    OleDateTime When;
    int tabChanges = 0, timeChanges = 0;

protected:
    // Only IDC_WHEN is exchanged. UpdateData(false) pushes When into the picker, UpdateData(true)
    // reads it back, and IDC_DAY is left alone either way.
    void DoDataExchange(CDataExchange& dx) override { dx.DateTime(IDC_WHEN, When); }
};

QString Shown(CDateTimeCtrl* d) { return d->text(); }
}

// The pages are declared after dlg, so they are destroyed before it.
TEST(TabControl, TabsDataSelectionAndOnlyUserChoicesNotify)
{
    SheetDlg dlg;
    dlg.show();
    auto* tabs = dlg.Item<CTabCtrl>(IDC_TABS);
    ASSERT_NE(tabs, nullptr);
    // -1 means no tab is selected, which is the state before any item exists.
    EXPECT_EQ(tabs->GetCurSel(), -1);
    CDialog first(PageResource()), second(PageResource());
    // InsertItem returns the index it used. The page's address rides along as item data and comes
    // back unchanged through GetItemData.
    EXPECT_EQ(tabs->InsertItem(0, "Общие", reinterpret_cast<LPARAM>(&first)), 0);
    EXPECT_EQ(tabs->InsertItem(1, "Базы данных", reinterpret_cast<LPARAM>(&second)), 1);
    EXPECT_EQ(tabs->GetItemCount(), 2);
    EXPECT_EQ(tabs->GetItemData(1), reinterpret_cast<LPARAM>(&second));
    // The first insert selects tab 0 by itself, yet the counter below shows that this does not
    // notify.
    EXPECT_EQ(tabs->GetCurSel(), 0);
    EXPECT_EQ(dlg.tabChanges, 0);

    // Pages live in the display area, below the tabs.
    first.Create(tabs);
    // The display rect must start at or below the tab bar's bottom and lie wholly inside the
    // control, so a page moved to its top-left corner never covers the tabs.
    const QRect area = tabs->GetDisplayRect();
    auto* bar = tabs->findChild<QTabBar*>();
    EXPECT_GE(area.top(), bar->geometry().bottom());
    EXPECT_TRUE(tabs->rect().contains(area));
    first.move(area.topLeft());
    EXPECT_EQ(first.parentWidget(), tabs);

    // SetCurSel returns the previous selection, here 0. An out-of-range index such as 5 returns -1
    // and keeps the selection at 1.
    EXPECT_EQ(tabs->SetCurSel(1), 0);
    EXPECT_EQ(tabs->SetCurSel(5), -1);
    EXPECT_EQ(tabs->GetCurSel(), 1);
    // Programmatic selection does not send TCN_SELCHANGE. Only the mouse click below does, which
    // takes the count from 0 to 1.
    EXPECT_EQ(dlg.tabChanges, 0);

    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(0).center());
    EXPECT_EQ(tabs->GetCurSel(), 0);
    EXPECT_EQ(dlg.tabChanges, 1);
}

TEST(DateTimePicker, KeepsTheStoredMomentAndNotifiesOnUserChanges)
{
    SheetDlg dlg;
    dlg.show();
    auto* when = dlg.Item<CDateTimeCtrl>(IDC_WHEN);
    ASSERT_NE(when, nullptr);
    EXPECT_FALSE(when->calendarPopup());
    EXPECT_TRUE(dlg.Item<CDateTimeCtrl>(IDC_DAY)->calendarPopup());
    // Seconds are in the format so the whole stored moment is visible.
    when->SetFormat("yyyy.MM.dd HH:mm:ss");

    // OLE serial 0.0 is 1899-12-30 at midnight. The 1812 date lies before that, so its serial is
    // negative. The leap day and the late-night moment check that the calendar is exact to the
    // second.
    struct Case { OleDateTime value; const char* shown; } cases[] = {
        {OleDateTime(0.0), "1899.12.30 00:00:00"},
        {OleDateTime::FromParts(2024, 2, 29, 23, 59, 59), "2024.02.29 23:59:59"},
        // A night of the daylight-saving change in many zones: no shift.
        {OleDateTime::FromParts(2024, 3, 31, 2, 30, 0), "2024.03.31 02:30:00"},
        {OleDateTime::FromParts(1812, 9, 7, 6, 0, 0), "1812.09.07 06:00:00"},
    };
    // Each pass writes When to the picker and checks the text. It then resets When to a default
    // value before reading back, so an equal serial can only have come from the control.
    for (const auto& c : cases) {
        dlg.When = c.value;
        dlg.UpdateData(false);
        EXPECT_EQ(Shown(when).toStdString(), c.shown);
        OleDateTime back;
        dlg.When = back;
        ASSERT_TRUE(dlg.UpdateData(true));
        EXPECT_DOUBLE_EQ(dlg.When.Date, c.value.Date) << c.shown;
    }
    // Filling the picker through UpdateData never counted as a user change.
    EXPECT_EQ(dlg.timeChanges, 0);

    when->SetFormat("HH:mm");
    // Day zero of the OLE calendar with 03:15. Pressing Up with the hour section selected must
    // give 04:15 on the same 1899 date and exactly one notification.
    when->SetTime(OleDateTime::FromParts(1899, 12, 30, 3, 15, 0));
    EXPECT_EQ(Shown(when), "03:15");
    when->setFocus();
    when->setSelectedSection(QDateTimeEdit::HourSection);
    QTest::keyClick(when, Qt::Key_Up);
    EXPECT_EQ(dlg.timeChanges, 1);
    OleDateTime::Parts p{};
    ASSERT_TRUE(when->GetTime().GetParts(p));
    EXPECT_EQ(p.Hour, 4);
    EXPECT_EQ(p.Minute, 15);
    EXPECT_EQ(p.Year, 1899);
}

TEST(DateTimePicker, AmPmLettersOfTheOriginalFormat)
{
    CDateTimeCtrl d;
    d.SetFormat("hh:mm tt");
    d.SetTime(OleDateTime::FromParts(2020, 1, 1, 15, 5, 0));
    // "tt" shows the AM/PM marker and "hh" is the 12-hour clock, so 15:05 shows as 03:05 PM.
    EXPECT_EQ(d.text(), "03:05 PM");
}

TEST(DateTimePicker, TypedDigitsSetTheSelectedSection)
{
    struct Case {
        const char* Format;
        QDateTimeEdit::Section Section;
        const char* Typed;
        int Year, Month, Day, Hour, Minute;
    };
    // From 2024.03.15 10:47, each section's text shown once.
    const Case cases[] = {
        {"yyyy.MM.dd HH:mm", QDateTimeEdit::YearSection, "2023", 2023, 3, 15, 10, 47},
        {"yyyy.MM.dd HH:mm", QDateTimeEdit::YearSection, "1999", 1999, 3, 15, 10, 47},
        {"yyyy.MM.dd HH:mm", QDateTimeEdit::MonthSection, "12", 2024, 12, 15, 10, 47},
        {"yyyy.MM.dd HH:mm", QDateTimeEdit::MonthSection, "7", 2024, 7, 15, 10, 47},
        {"yyyy.MM.dd HH:mm", QDateTimeEdit::DaySection, "05", 2024, 3, 5, 10, 47},
        {"yyyy.MM.dd HH:mm", QDateTimeEdit::DaySection, "28", 2024, 3, 28, 10, 47},
        {"yyyy.MM.dd HH:mm", QDateTimeEdit::HourSection, "9", 2024, 3, 15, 9, 47},
        {"yyyy.MM.dd HH:mm", QDateTimeEdit::HourSection, "23", 2024, 3, 15, 23, 47},
        {"yyyy.MM.dd HH:mm", QDateTimeEdit::MinuteSection, "45", 2024, 3, 15, 10, 45},
        {"dd.MM.yyyy", QDateTimeEdit::YearSection, "2021", 2021, 3, 15, 10, 47},
        {"dd.MM.yyyy", QDateTimeEdit::DaySection, "1", 2024, 3, 1, 10, 47},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Format) + " " + c.Typed);
        CDateTimeCtrl picker;
        picker.SetFormat(c.Format);
        picker.SetTime(OleDateTime::FromParts(2024, 3, 15, 10, 47, 0));
        picker.resize(160, 24);
        picker.show();
        // A click in the middle of the section's text, as a person picks it.
        const QString shown = picker.text();
        // Where the section's text starts in the whole text; an empty section text falls back to
        // 0. Example: "2024.03.15 10:47" with the month section "03" gives 5.
        const int start = picker.sectionText(c.Section).isEmpty() ? 0 : shown.indexOf(picker.sectionText(c.Section));
        QLineEdit* line = picker.findChild<QLineEdit*>();
        const QRect box = line->rect();
        // 3 px past the contents edge plus the width of the text up to the section's middle. For
        // the month that is the width of "2024.0", which lands the click inside "03".
        const int x = line->contentsRect().left() + 3 +
                      line->fontMetrics().horizontalAdvance(shown.left(start + picker.sectionText(c.Section).size() / 2));
        QTest::mouseClick(line, Qt::LeftButton, {}, QPoint(x, box.center().y()));
        EXPECT_EQ(picker.currentSection(), c.Section);
        QTest::keyClicks(&picker, c.Typed);
        // The section is left as a person leaves it: for the next one.
        QTest::keyClick(&picker, Qt::Key_Tab);
        OleDateTime::Parts p{};
        ASSERT_TRUE(picker.GetTime().GetParts(p));
        EXPECT_EQ(p.Year, c.Year);
        EXPECT_EQ(p.Month, c.Month);
        EXPECT_EQ(p.Day, c.Day);
        // Formats without 'H' show no time, so their hour and minute are not checked.
        if (std::string(c.Format).find('H') != std::string::npos) {
            EXPECT_EQ(p.Hour, c.Hour);
            EXPECT_EQ(p.Minute, c.Minute);
        }
    }
}

// A whole moment typed after a click on the first section, as a person types
// it: with the separators or without, in each field's format. A section that
// is full moves on by itself; the separator typed after it must not skip the
// next section too.
TEST(DateTimePicker, AMomentTypedAfterARealClickIsThatMoment)
{
    // These keystrokes go through the window system, so without one the test is skipped rather
    // than failed.
    if (!RealClicksAvailable())
        GTEST_SKIP() << "real keystrokes need an X server";
    struct Case {
        const char* Format;
        const char* Typed;
        int Year, Month, Day, Hour, Minute;
    };
    // From 2024.03.15 10:47; the formats of the programs' date fields.
    const Case cases[] = {
        {"dd.MM.yyyy", "11.12.2026", 2026, 12, 11, 10, 47},
        {"dd.MM.yyyy", "11122026", 2026, 12, 11, 10, 47},
        {"dd.MM.yyyy", "7.3.2026", 2026, 3, 7, 10, 47},
        {"dd.MM.yyyy", "1.12.2026", 2026, 12, 1, 10, 47},
        {"yyyy.MM.dd HH:mm", "2026.12.11 10:30", 2026, 12, 11, 10, 30},
        {"yyyy.MM.dd HH:mm", "202612111030", 2026, 12, 11, 10, 30},
        {"yyyy.MM.dd HH:mm", "2026.1.5 9:05", 2026, 1, 5, 9, 5},
        {"HH:mm", "10:30", 2024, 3, 15, 10, 30},
        {"HH:mm", "1030", 2024, 3, 15, 10, 30},
        {"HH:mm", "3:45", 2024, 3, 15, 3, 45},
    };
    // Each case runs under both locales, so the typed separators and digit handling must not
    // depend on the locale.
    for (const char* locale : {"C", "ru_RU"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(locale) + " " + c.Format + " \"" + c.Typed + "\"");
            CDateTimeCtrl picker;
            picker.setLocale(QLocale(locale));
            picker.SetFormat(c.Format);
            picker.SetTime(OleDateTime::FromParts(2024, 3, 15, 10, 47, 0));
            picker.resize(160, 24);
            picker.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&picker));
            // Section 0 is the first section of the format, the day or the year here. After "7"
            // and ".", the month must follow, and in "11122026" each full section advances to the
            // next by itself.
            ASSERT_TRUE(RealTypeIntoSection(&picker, 0, c.Typed));
            OleDateTime::Parts p{};
            ASSERT_TRUE(picker.GetTime().GetParts(p));
            // Comparing the fields as vectors reports all five at once, with the displayed text
            // after them.
            EXPECT_EQ(std::vector<int>({p.Year, p.Month, p.Day, p.Hour, p.Minute}),
                      std::vector<int>({c.Year, c.Month, c.Day, c.Hour, c.Minute}))
                << picker.text().toStdString();
        }
    }
}
