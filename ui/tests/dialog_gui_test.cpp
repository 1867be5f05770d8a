// Dialogs from templates: pixels, ids, tab order, data exchange and routing.
#include "ui/DataExchange.h"
#include "ui/Dialog.h"
#include "ui/Notify.h"
#include "ui/testing/ModalScript.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {
// The ids run 100 to 108, but IDC_KIND comes after IDC_OTHER1 in the template. The tab order test
// therefore checks template order, not numeric order.
enum { IDC_NAME = 100, IDC_COUNT = 101, IDC_FLAG = 102, IDC_ZONE0 = 103, IDC_ZONE1 = 104, IDC_ZONE2 = 105,
       IDC_KIND = 106, IDC_OTHER0 = 107, IDC_OTHER1 = 108 };

// Each control is given as id, kind, text, then x, y, width and height in dialog units. CS_GROUP
// starts a new radio group, which makes ZONE0–2 one group and OTHER0–1 another. The label and the
// group box come last, and the group box encloses the first rows.
DialogResource SampleResource()
{
    // Id 900 is the number that ExpectDialog matches. The frame is 200 × 120 units, which the size
    // test expects to be 350 × 210 pixels.
    return {900, "Пример", 200, 120, DS_MODALFRAME, {
        {IDC_NAME, ControlKind::Edit, "", 60, 6, 80, 12},
        {IDC_COUNT, ControlKind::Edit, "", 60, 22, 40, 12, CS_NUMBER},
        {IDC_FLAG, ControlKind::CheckBox, "Флаг", 6, 38, 80, 10},
        {IDC_ZONE0, ControlKind::RadioButton, "Ноль", 6, 52, 50, 10, CS_GROUP},
        {IDC_ZONE1, ControlKind::RadioButton, "Один", 60, 52, 50, 10},
        {IDC_ZONE2, ControlKind::RadioButton, "Два", 114, 52, 50, 10},
        {IDC_OTHER0, ControlKind::RadioButton, "А", 6, 66, 50, 10, CS_GROUP},
        {IDC_OTHER1, ControlKind::RadioButton, "Б", 60, 66, 50, 10},
        {IDC_KIND, ControlKind::ComboBox, "", 6, 80, 80, 40},
        {IDCANCEL, ControlKind::PushButton, "Cancel", 144, 100, 48, 14},
        {IDOK, ControlKind::PushButton, "OK", 90, 100, 48, 14, CS_DEFAULT},
        {IDC_STATIC, ControlKind::Label, "Имя:", 6, 6, 50, 12, CS_RIGHT},
        {IDC_STATIC, ControlKind::GroupBox, "Рамка", 2, 2, 196, 96},
    }};
}

// The constructor wires one command and two notifications to counters. It also fills the combo
// before any exchange, so ComboIndex has three entries to pick from. The public fields are the
// values that DoDataExchange moves between the members and the controls.
class SampleDlg : public CDialog {
public:
    explicit SampleDlg(QWidget* parent = nullptr) : CDialog(SampleResource(), parent)
    {
        // Counts the check box's command. One click in the round trip test and one SendCommand in
        // the routing test each raise it to 1.
        MapCommand(IDC_FLAG, [this] { ++flagClicks; });
        MapNotify(IDC_NAME, EN_CHANGE, [this] { ++nameChanges; });
        MapNotify(IDC_KIND, CBN_SELCHANGE, [this] { ++kindChanges; });
        // The items must exist before UpdateData(false) runs, because Kind = 1 selects the second
        // entry.
        Item<QComboBox>(IDC_KIND)->addItems({"первый", "второй", "третий"});
    }

    // These are the start values that UpdateData(false) pushes. Zone = 2 checks the third button
    // of the first group, and Other = -1 leaves the second group with no button checked.
    std::string Name = "имя";
    int Count = 7;
    int Flag = 1;
    int Zone = 2;
    int Other = -1;
    int Kind = 1;
    // Filled by dx.Control with the edit's own widget. The test expects it to equal
    // GetDlgItem(IDC_NAME).
    QLineEdit* NameEdit = nullptr;
    int flagClicks = 0, nameChanges = 0, kindChanges = 0;

protected:
    // Every call moves its value in the direction UpdateData was given. Radio takes a group's
    // first id and maps the checked button to its index in the group, or to -1 when none is
    // checked.
    void DoDataExchange(CDataExchange& dx) override
    {
        dx.Control(IDC_NAME, NameEdit);
        dx.Text(IDC_NAME, Name);
        // Text that is not an integer fails the exchange. The test then expects a message box,
        // focus back on this edit, and Count left unchanged.
        dx.Int(IDC_COUNT, Count);
        dx.Check(IDC_FLAG, Flag);
        dx.Radio(IDC_ZONE0, Zone);
        dx.Radio(IDC_OTHER0, Other);
        dx.ComboIndex(IDC_KIND, Kind);
    }
};

// The expected pixels are du × 7 / 4 rounded to the nearest value. For example, 4 gives 7, 1 gives
// 1.75 and so 2, 3 gives 5.25 and so 5, and 172 gives 301.
TEST(DialogUnits, ConvertWithFixedBaseUnits)
{
    struct Case { int du; int x; int y; } cases[] = {
        {0, 0, 0}, {4, 7, 7}, {8, 14, 14}, {12, 21, 21}, {72, 126, 126}, {172, 301, 301}, {1, 2, 2}, {3, 5, 5},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DialogUnitsToPixelsX(c.du), c.x) << c.du;
        EXPECT_EQ(DialogUnitsToPixelsY(c.du), c.y) << c.du;
    }
    // For a whole rectangle, x is 6 × 1.75 = 10.5 and becomes 11, and y is 18 × 1.75 = 31.5 and
    // becomes 32. Halves therefore round up.
    EXPECT_EQ(DialogUnitsToPixels(6, 18, 72, 12), QRect(11, 32, 126, 21));
}

TEST(Dialog, BuildsTheTemplate)
{
    SampleDlg dlg;
    EXPECT_EQ(dlg.windowTitle().toStdString(), "Пример");
    EXPECT_EQ(dlg.size(), QSize(350, 210));
    EXPECT_EQ(dlg.GetDlgItem(IDC_NAME)->geometry(), DialogUnitsToPixels(60, 6, 80, 12));
    EXPECT_EQ(dlg.GetDlgItem(IDOK)->geometry(), DialogUnitsToPixels(90, 100, 48, 14));
    EXPECT_NE(dlg.Item<QLineEdit>(IDC_NAME), nullptr);
    EXPECT_NE(dlg.Item<QCheckBox>(IDC_FLAG), nullptr);
    EXPECT_NE(dlg.Item<QComboBox>(IDC_KIND), nullptr);
    EXPECT_TRUE(dlg.Item<QPushButton>(IDOK)->isDefault());
    EXPECT_FALSE(dlg.Item<QPushButton>(IDCANCEL)->isDefault());
    // Controls with IDC_STATIC cannot be looked up by id, and neither can an id missing from the
    // template.
    EXPECT_EQ(dlg.GetDlgItem(IDC_STATIC), nullptr);
    EXPECT_EQ(dlg.GetDlgItem(4711), nullptr);
    EXPECT_EQ(dlg.Item<QLineEdit>(IDC_FLAG), nullptr);  // wrong kind

    // Only the "Имя:" control is a QLabel, and its CS_RIGHT style must yield right alignment.
    auto labels = dlg.findChildren<QLabel*>();
    ASSERT_EQ(labels.size(), 1);
    EXPECT_TRUE(labels[0]->alignment() & Qt::AlignRight);

    // Tab order is template order of the controls that take the focus.
    const int order[] = {IDC_NAME, IDC_COUNT, IDC_FLAG, IDC_ZONE0, IDC_ZONE1, IDC_ZONE2, IDC_OTHER0,
                         IDC_OTHER1, IDC_KIND, IDCANCEL, IDOK};
    // The loop walks the focus chain from the first control and skips widgets without tab focus.
    // Each stop must be the next id in order; the stream text names the id just passed.
    QWidget* w = dlg.GetDlgItem(order[0]);
    for (size_t i = 1; i < std::size(order); ++i) {
        w = w->nextInFocusChain();
        while (!(w->focusPolicy() & Qt::TabFocus))
            w = w->nextInFocusChain();
        EXPECT_EQ(w, dlg.GetDlgItem(order[i])) << "after " << order[i - 1];
    }

    // The first row lies on top: a click on the edit inside the group box reaches the edit.
    QWidget* edit = dlg.GetDlgItem(IDC_NAME);
    EXPECT_EQ(dlg.childAt(edit->geometry().center()), edit);
}

// UpdateData(false) pushes the fields into the controls, the test changes the controls, and
// UpdateData(true) pulls the values back.
TEST(Dialog, DataExchangeRoundTrip)
{
    SampleDlg dlg;
    ASSERT_TRUE(dlg.UpdateData(false));
    EXPECT_EQ(dlg.NameEdit, dlg.GetDlgItem(IDC_NAME));
    EXPECT_EQ(dlg.GetDlgItemText(IDC_NAME), "имя");
    EXPECT_EQ(dlg.GetDlgItemText(IDC_COUNT), "7");
    EXPECT_TRUE(dlg.Item<QCheckBox>(IDC_FLAG)->isChecked());
    EXPECT_TRUE(dlg.Item<QRadioButton>(IDC_ZONE2)->isChecked());
    EXPECT_FALSE(dlg.Item<QRadioButton>(IDC_OTHER0)->isChecked());
    EXPECT_FALSE(dlg.Item<QRadioButton>(IDC_OTHER1)->isChecked());
    EXPECT_EQ(dlg.Item<QComboBox>(IDC_KIND)->currentIndex(), 1);

    dlg.SetDlgItemText(IDC_NAME, "другое");
    // The surrounding spaces are accepted, and Count becomes 42.
    dlg.SetDlgItemText(IDC_COUNT, " 42 ");
    dlg.Item<QCheckBox>(IDC_FLAG)->click();
    dlg.Item<QRadioButton>(IDC_ZONE0)->click();  // clears the rest of its group only
    dlg.Item<QRadioButton>(IDC_OTHER1)->click();
    dlg.Item<QComboBox>(IDC_KIND)->setCurrentIndex(2);
    ASSERT_TRUE(dlg.UpdateData(true));
    EXPECT_EQ(dlg.Name, "другое");
    EXPECT_EQ(dlg.Count, 42);
    // The click toggled Flag from its start value of 1 to 0.
    EXPECT_EQ(dlg.Flag, 0);
    EXPECT_EQ(dlg.Zone, 0);
    EXPECT_EQ(dlg.Other, 1);
    EXPECT_EQ(dlg.Kind, 2);
    EXPECT_EQ(dlg.flagClicks, 1);
}

// The inputs are empty text, a trailing letter, a value beyond int range and a lone minus sign,
// and each one must fail. Every pass creates a new script and dialog so expectations cannot carry
// over.
TEST(Dialog, FailedIntegerShowsTheBoxAndKeepsTheDialogOpen)
{
    for (const char* bad : {"", "12x", "99999999999", "-"}) {
        ModalScript script;
        SampleDlg dlg;
        // The first Press fails the exchange, which raises the box that the second expectation
        // answers with IDOK. The script then types 15, and the second Press closes the dialog.
        script.ExpectDialog(900, [bad](CDialog& d) {
            auto& s = static_cast<SampleDlg&>(d);
            s.SetDlgItemText(IDC_COUNT, bad);
            Press(d, IDOK);
            EXPECT_TRUE(d.isVisible()) << "closed with \"" << bad << "\"";
            EXPECT_EQ(d.focusWidget(), d.GetDlgItem(IDC_COUNT));
            EXPECT_EQ(s.Count, 7);
            TypeText(d, IDC_COUNT, "15");
            Press(d, IDOK);
        });
        script.ExpectMessageBox(
            [](const std::string& text, unsigned type) {
                EXPECT_EQ(text, "Please enter an integer.");
                EXPECT_EQ(type, MB_OK | MB_ICONEXCLAMATION);
            },
            IDOK);
        EXPECT_EQ(dlg.DoModal(), IDOK);
        EXPECT_EQ(dlg.Count, 15);
    }
}

// TypeText goes through key events, and the CS_NUMBER edit drops letters and minus signs.
// SetDlgItemText in the previous test still put "12x" into the same edit.
TEST(Dialog, DigitsOnlyEditRefusesOtherKeys)
{
    SampleDlg dlg;
    ModalScript script;
    script.ExpectDialog(900, [](CDialog& d) {
        TypeText(d, IDC_COUNT, "1a2-3");
        EXPECT_EQ(d.GetDlgItemText(IDC_COUNT), "123");
        Press(d, IDCANCEL);
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
}

TEST(Dialog, RoutesCommandsAndNotifications)
{
    SampleDlg dlg;
    ModalScript script;
    script.ExpectDialog(900, [](CDialog& d) {
        auto& s = static_cast<SampleDlg&>(d);
        EXPECT_EQ(d.focusWidget(), d.GetDlgItem(IDC_NAME));  // first of the tab order
        TypeText(d, IDC_NAME, "аб");
        // Two typed characters produce two EN_CHANGE notifications.
        EXPECT_EQ(s.nameChanges, 2);
        s.SetDlgItemText(IDC_NAME, "программно");  // only the user's edits notify
        EXPECT_EQ(s.nameChanges, 2);
        d.SendCommand(IDC_FLAG);
        EXPECT_EQ(s.flagClicks, 1);
        // Remapping IDOK while the dialog runs replaces its closing with EndDialog(77), and
        // DoModal returns that value.
        d.MapCommand(IDOK, [&d] { d.EndDialog(77); });
        QTest::keyClick(d.GetDlgItem(IDC_NAME), Qt::Key_Return);  // Enter presses the default button
    });
    EXPECT_EQ(dlg.DoModal(), 77);
}

TEST(Dialog, EscapeCancels)
{
    SampleDlg dlg;
    ModalScript script;
    script.ExpectDialog(900, [](CDialog& d) { QTest::keyClick(&d, Qt::Key_Escape); });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
}

// EndDialog is called before the dialog is shown. The base OnInitDialog runs first, so the
// controls exist by then.
class EndsAtOnceDlg : public CDialog {
public:
    EndsAtOnceDlg() : CDialog(SampleResource()) {}
    bool OnInitDialog() override
    {
        CDialog::OnInitDialog();
        EndDialog(IDCANCEL);
        return true;
    }
};

TEST(Dialog, EndDialogInsideOnInitDialogNeverShows)
{
    // With no expectations, any modal would count as unexpected. An empty Seen() shows that no
    // modal ever opened.
    ModalScript script;  // no modal expected
    EndsAtOnceDlg dlg;
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_TRUE(script.Seen().empty());
}

TEST(Dialog, ChildPageHasNoCaption)
{
    // DS_CHILD makes the dialog a page inside its host rather than a window of its own.
    DialogResource page{901, "", 100, 50, DS_CHILD, {{IDC_NAME, ControlKind::Edit, "", 0, 0, 100, 12}}};
    QWidget host;
    // host is the Qt parent, so it deletes the page when host leaves scope.
    auto* dlg = new CDialog(page, &host);
    dlg->Create(&host);
    EXPECT_FALSE(dlg->isWindow());
    EXPECT_EQ(dlg->parentWidget(), &host);
    EXPECT_NE(dlg->Item<QLineEdit>(IDC_NAME), nullptr);
}

TEST(Dialog, EnterWithoutADefaultButtonIsOk)
{
    // No button here carries CS_DEFAULT, yet Return must still end the dialog with IDOK.
    DialogResource res{902, "Окно", 100, 50, DS_MODALFRAME, {{IDC_NAME, ControlKind::Edit, "", 0, 0, 100, 12}}};
    CDialog dlg(res);
    ModalScript script;
    script.ExpectDialog(902, [](CDialog& d) { QTest::keyClick(d.GetDlgItem(IDC_NAME), Qt::Key_Return); });
    EXPECT_EQ(dlg.DoModal(), IDOK);
}
}
