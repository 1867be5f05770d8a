/*
 * Builds the database login dialog from a resource table and moves values between its controls and
 * its public fields. The table describes the configuration program's dialog, and ResourceFor
 * patches the size and the two buttons for the loader. Callers fill the fields with SetParameters
 * before showing the dialog. DoDataExchange then copies the fields into the controls and, on OK,
 * back out again, and OnInitDialog chooses the first focus. Only the manager variant reacts to
 * activation, and only the loader variant binds its control pointers.
 */
#include "access/ui/CDBAuthDlg.h"

#include "ui/Application.h"
#include "ui/DataExchange.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>

namespace {
// Dialog 326 as the configuration program has it. Template order is the tab
// order: the focusable controls first, then labels and group boxes.
DialogResource ManagerResource()
{
    // Each row gives an id, a kind, a text, then x, y, width and height in dialog units, followed
    // by optional style flags. The tests show CS_PASSWORD giving the masked echo, CS_NUMBER the
    // digits-only port validator and CS_DEFAULT the default OK button.
    return {CDBAuthDlg::IDD, "Авторизация БД", 172, 188, DS_MODALFRAME, {
        {CDBAuthDlg::IDC_USER,      ControlKind::Edit,       "",                           90,  18,  72, 12},
        {CDBAuthDlg::IDC_PASSWORD,  ControlKind::Edit,       "",                           90,  35,  72, 12, CS_PASSWORD},
        {CDBAuthDlg::IDC_SAVE_USER, ControlKind::CheckBox,   "Сохранить имя пользователя", 27,  54, 116, 12},
        {CDBAuthDlg::IDC_HOST,      ControlKind::Edit,       "",                           36,  90,  66, 12},
        {CDBAuthDlg::IDC_PORT,      ControlKind::Edit,       "",                          132,  90,  30, 12, CS_NUMBER},
        {CDBAuthDlg::IDC_DATABASE,  ControlKind::Edit,       "",                           90, 108,  72, 12},
        {IDCANCEL,                  ControlKind::PushButton, "Cancel",                    120, 168,  48, 14},
        {IDOK,                      ControlKind::PushButton, "OK",                         66, 168,  48, 14, CS_DEFAULT},
        {IDC_STATIC,                ControlKind::GroupBox,   "Пользователь",                6,   6, 162, 66},
        {IDC_STATIC,                ControlKind::Label,      "Имя пользователя:",          12,  18,  72, 12, CS_RIGHT},
        {IDC_STATIC,                ControlKind::Label,      "Пароль:",                    12,  35,  72, 12, CS_RIGHT},
        {IDC_STATIC,                ControlKind::GroupBox,   "База данных",                 6,  78, 162, 48},
        {IDC_STATIC,                ControlKind::Label,      "Хост:",                      12,  90,  18, 12, CS_RIGHT},
        {IDC_STATIC,                ControlKind::Label,      "Порт:",                     102,  90,  24, 12, CS_RIGHT},
        {IDC_STATIC,                ControlKind::Label,      "База данных:",               12, 108,  72, 12, CS_RIGHT},
        {IDC_STATIC,                ControlKind::GroupBox,   "",                            6, 132, 162, 30},
        {IDC_STATIC,                ControlKind::Label,      "Состояние:",                  6, 144,  42, 12, CS_RIGHT},
        {CDBAuthDlg::IDC_STATE,     ControlKind::Label,      "",                           54, 144, 114, 12},
    }};
}

// Where the loader's copy of dialog 326 differs.
struct ButtonAt {
    // Id is a control id from the template; X and Y are its new top-left corner in dialog units.
    int Id, X, Y;
};
// The loader's dialog is 4 units shorter than the manager's 188.
constexpr int LoaderCx = 172, LoaderCy = 184;
// OK and Cancel swap sides. The manager has OK at 66 and Cancel at 120, while the loader has OK at
// 120 and Cancel at 72.
constexpr ButtonAt LoaderButtons[] = {{IDOK, 120, 168}, {IDCANCEL, 72, 168}};

DialogResource ResourceFor(LoginVariant variant)
{
    // Starting from the manager's table lets both variants share every row not patched below.
    DialogResource res = ManagerResource();
    if (variant == LoginVariant::Loader) {
        res.Cx = LoaderCx;
        res.Cy = LoaderCy;
        for (const auto& b : LoaderButtons) {
            // Each id in LoaderButtons has to be a row of the template, because the result of Find
            // is used without a check.
            ControlResource* row = res.Find(b.Id);
            row->X = b.X;
            row->Y = b.Y;
        }
    }
    return res;
}

// Indexed by DBConnectResult, so the order must follow the result values, from DBCONNECT_OK at 0
// to DBCONNECT_LINK_LOST at 5.
const char* const StateTexts[] = {
    "Соединение установлено", "Ошибка работы с БД", "Ошибка авторизации",
    "Необходима авторизация", "Нет связи с БД",     "Связь с БД прервана",
};
}

std::string DBAuthStateText(DBConnectResult state)
{
    // Any value below 0 or at or above the table size of 6, such as -1 or 17, maps to an empty
    // text.
    if (state < 0 || state >= static_cast<int>(std::size(StateTexts)))
        return {};
    return StateTexts[state];
}

CDBAuthDlg::CDBAuthDlg(LoginVariant v, QWidget* parent) : CDialog(ResourceFor(v), parent), variant(v)
{
    // Only the manager hooks WM_ACTIVATE, so the loader's dialog never touches the main window.
    if (variant == LoginVariant::Manager)
        MapMessage(WM_ACTIVATE, [this](WPARAM state, LPARAM l) { return OnActivate(state, l); });
}

void CDBAuthDlg::SetParameters(const DBConnectParams& params, DBConnectResult state)
{
    Host = params.Host;
    Port = params.Port;
    Database = params.Database;
    User = params.User;
    // Cleared rather than taken from params, so even a dialog reused after OK opens with an empty
    // password.
    Password.clear();
    // A known user name ticks the save box. An empty name leaves SaveUserName as it was, and
    // params.SaveUserName is never read.
    if (!params.User.empty())
        SaveUserName = 1;
    std::string text = DBAuthStateText(state);
    // An unknown state keeps the previous state line instead of blanking it; for example,
    // AUTH_FAILED followed by 17 keeps the failure text.
    if (!text.empty())
        State = text;
}

void CDBAuthDlg::DoDataExchange(CDataExchange& dx)
{
    CDialog::DoDataExchange(dx);
    // Control binds each member pointer to the widget with that id, so in the manager these
    // members stay null.
    if (variant == LoginVariant::Loader) {
        dx.Control(IDC_USER, UserEdit);
        dx.Control(IDC_PASSWORD, PasswordEdit);
        dx.Control(IDC_HOST, HostEdit);
        dx.Control(IDC_PORT, PortEdit);
        dx.Control(IDC_DATABASE, DatabaseEdit);
        dx.Control(IDC_STATE, StateText);
        dx.Control(IDC_SAVE_USER, SaveUserCheck);
    }
    dx.Text(IDC_HOST, Host);
    // The port is the only numeric exchange here. The tests show that an empty port on OK raises
    // an integer prompt and keeps the dialog open.
    dx.Int(IDC_PORT, Port);
    dx.Text(IDC_DATABASE, Database);
    dx.Text(IDC_USER, User);
    dx.Text(IDC_PASSWORD, Password);
    dx.Check(IDC_SAVE_USER, SaveUserName);
    dx.Text(IDC_STATE, State);
}

bool CDBAuthDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    // A preset user name sends focus to the password field; otherwise focus stays on the user
    // field, which is first in tab order.
    if (!User.empty())
        GetDlgItem(IDC_PASSWORD)->setFocus(Qt::OtherFocusReason);
    // Returning false keeps whatever focus was chosen above.
    return false;
}

LRESULT CDBAuthDlg::OnActivate(WPARAM state, LPARAM)
{
    QWidget* main = MainWindow();
    // Nothing happens on deactivation, when there is no main window, or when the dialog is itself
    // the main window.
    if (state == WA_INACTIVE || !main || main == this)
        return 0;
    // Visible, but the activation stays with the dialog.
    const bool was = main->testAttribute(Qt::WA_ShowWithoutActivating);
    main->setAttribute(Qt::WA_ShowWithoutActivating);
    main->show();
    main->setAttribute(Qt::WA_ShowWithoutActivating, was);
    return 0;
}
