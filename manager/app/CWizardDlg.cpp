/*
 * Drives the standard-configuration wizard. The constructor wires the commands and messages, and
 * OnInitDialog lays every page over one area of the frame before showing step 1. Each Продолжить
 * checks the current page, then StartStep copies the inputs and runs RunWizardStep for that step
 * on StepThread. The worker touches the window only through CallHere, whose WM_RUN_HERE makes the
 * lambda run on the window's thread while the worker waits. StepEnded moves to the next page on
 * success, unlocks the inputs, clears stepRunning and joins the thread later; until then
 * stepRunning blocks new steps and closing.
 */
#include "manager/app/CWizardDlg.h"

#include "access/DBMessages.h"
#include "manager/app/CWizardDefaultsDlg.h"
#include "manager/app/CWizardFinishDlg.h"
#include "manager/app/CWizardInfoDlg.h"
#include "manager/app/CWizardRolesDlg.h"
#include "manager/app/CWizardWinUserPassDlg.h"
#include "platform/MessageBox.h"
#include "ui/DataExchange.h"

#include <QCheckBox>
#include <QEventLoop>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

// Runs the function behind wParam on the window's thread.
constexpr unsigned WM_RUN_HERE = WM_USER + 100;

DialogResource WizardResource()
{
    return {CWizardDlg::IDD, "Создание стандартной конфигурации", 280, 166, DS_MODALFRAME, {
        {CWizardDlg::IDC_FRAME, ControlKind::GroupBox, "", 6, 6, 270, 138},
        {CWizardDlg::IDC_CONTINUE, ControlKind::PushButton, "Продолжить", 222, 150, 54, 12, CS_DEFAULT},
        // Reaches to the button, so that the longest status texts show whole.
        {CWizardDlg::IDC_STATUS, ControlKind::Label, "", 6, 150, 210, 12},
    }};
}

constexpr char BusyText[] = "Обработка запроса...";
constexpr char NoUsersText[] = "Для корректной работы необходимо создать как минимум одного пользователя";
constexpr char AbortQuestion[] = "Процесс создания стандартной конфигурации не закончен. БД не будет работать "
                                 "корректно! Вы уверены, что хотите прервать работу установщика?";

// The address of a local fn is enough, because the send returns only after the WM_RUN_HERE handler
// has called it.
void CallHere(const WindowRef& window, const std::function<void()>& fn)
{
    ::SendMessage(window, WM_RUN_HERE, reinterpret_cast<WPARAM>(&fn), 0);
}

}  // namespace

// Setup is given Manager.get(), which is valid because Manager is declared, and so built, before
// Setup; every page is created with this dialog as its parent.
CWizardDlg::CWizardDlg(ServiceHost& host, int port, StandardNames names, QWidget* parent)
    : CDialog(WizardResource(), parent), Manager(std::make_unique<PGREDBManager>(1)), Setup(Manager.get(), &host),
      InfoPage(new CWizardInfoDlg(this)), PasswordPage(new CWizardWinUserPassDlg(this)),
      DefaultsPage(new CWizardDefaultsDlg(this)),
      UsersPage(new CWizardRolesDlg(names.ReadGroup, names.WriteGroup, this)),
      FinishPage(new CWizardFinishDlg(this))
{
    Setup.Names = names;
    Setup.Port = port;
    // OK and Cancel both go through CloseWizard, so Enter, Escape and closing the window meet the
    // same running-step check and abort question.
    MapCommand(IDOK, [this] { CloseWizard(); });
    MapCommand(IDCANCEL, [this] { CloseWizard(); });
    MapCommand(IDC_CONTINUE, [this] { OnContinue(); });
    MapMessage(WM_DB_LOG, [this](WPARAM w, LPARAM l) { return OnDbLog(w, l); });
    // Turns wParam back into the function CallHere sent and calls it here, on the window's thread.
    MapMessage(WM_RUN_HERE, [](WPARAM w, LPARAM) {
        (*reinterpret_cast<const std::function<void()>*>(w))();
        return LRESULT(0);
    });
}

CWizardDlg::~CWizardDlg()
{
    // A step still running may be waiting for this thread: serve it to its end.
    QEventLoop loop;
    // stepRunning is cleared by StepEnded, which itself arrives through CallHere, so events are
    // served in 10 ms slices until it does.
    while (stepRunning)
        loop.processEvents(QEventLoop::AllEvents, 10);
    // stepRunning is now false, so a finished worker is joined here rather than by the queued
    // call.
    JoinStep();
    Manager->Disconnect();
}

void CWizardDlg::DoDataExchange(CDataExchange& dx)
{
    dx.Control(IDC_FRAME, Frame);
    dx.Control(IDC_STATUS, StatusLine);
    dx.Control(IDC_CONTINUE, ContinueButton);
}

bool CWizardDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    // The window exists only after the base initialisation, so only then can the manager, its
    // connection and Setup be given it as their notification target.
    Manager->NotifyWnd = GetSafeHwnd();
    Manager->Connection.NotifyWnd = GetSafeHwnd();
    Setup.NotifyWnd = GetSafeHwnd();

    // Pages sit inside the frame with room below for the strip; a frame at (0,0) sized 400×300
    // gives an area from (15,25) to (396,249), and the strip starts at y 254 and ends at 298.
    QRect area = Frame->geometry().adjusted(15, 25, -3, -50);
    InfoPage->Create(this);
    InfoPage->move(area.left(), area.bottom() + 5);
    InfoPage->resize(area.width(), 45);
    InfoPage->show();
    // All four pages share the area's top-left corner; only the password page starts visible.
    for (CDialog* page : std::initializer_list<CDialog*>{PasswordPage, DefaultsPage, UsersPage, FinishPage}) {
        page->Create(this);
        page->move(area.topLeft());
        page->setVisible(page == PasswordPage);
    }
    // WizardStep goes from 0 to 1, which shows the password page with its title and text.
    NextStep();
    return true;
}

void CWizardDlg::NextStep()
{
    struct Page {
        CDialog* Hidden;
        CDialog* Shown;
        const char* Title;
        const char* Info;
    };
    // Step 3 leads to the finish page, counted as step 5.
    WizardStep += WizardStep == 3 ? 2 : 1;
    Page page;
    switch (WizardStep) {
    case 1:
        page = {nullptr, PasswordPage, "Пароль пользователя postgres",
                "Если пользователь postgres уже существует введите пароль. Если пользователь не существует, он будет "
                "создан с заданным паролем."};
        break;
    case 2:
        page = {PasswordPage, DefaultsPage, "Стандартная конфигурация",
                "Сейчас будут созданы стандартные объекты базы данных."};
        break;
    case 3:
        page = {DefaultsPage, UsersPage, "Создание пользователей",
                "Вам необходимо создать пользователей для работы с базой данных. Для продолжения необходимо создать "
                "хотя бы одного пользователя."};
        break;
    // Only step 5 reaches here, since the counter never takes the value 4.
    default:
        page = {UsersPage, FinishPage, "", ""};
        break;
    }
    // Step 1 is the only case with nothing to hide.
    if (page.Hidden)
        page.Hidden->hide();
    page.Shown->show();
    Frame->setTitle(QString::fromUtf8(page.Title));
    // The finish page's empty text also hides the strip's icon for the rest of the wizard.
    InfoPage->SetInfoText(page.Info);
}

void CWizardDlg::OnContinue()
{
    // A second press while a step runs is ignored rather than queued.
    if (stepRunning)
        return;
    // At step 3 at least one added user is required before anything is started.
    if (WizardStep == 3 && UsersPage->GetUsers().GetCount() == 0) {
        AfxMessageBox(NoUsersText, MB_OK | MB_ICONSTOP);
        return;
    }
    // On the finish page the button only closes, and CloseWizard asks nothing at step 5.
    if (WizardStep == 5) {
        CloseWizard();
        return;
    }
    // Without a password the superuser would be left with none.
    if (WizardStep == 1 && PasswordPage->GetPassword().empty()) {
        AfxMessageBox(EmptyPasswordText, MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    // The step run is the one whose page is showing: 1, 2 or 3.
    StartStep(WizardStep);
}

void CWizardDlg::StartStep(int step)
{
    // The worker gets the inputs as they are now and never reads a widget.
    WizardInputs inputs{PasswordPage->GetPassword(), UsersPage->GetUsers()};
    // Joins the previous worker first: assigning a new thread to a std::thread that is still
    // joinable would call std::terminate.
    JoinStep();
    stepRunning = true;
    // The worker gets the window handle and the inputs by value, so it needs neither the widgets
    // nor the current page.
    StepThread = std::thread([this, self = GetSafeHwnd(), step, inputs] { StepThreadProc(self, step, inputs); });
}

void CWizardDlg::StepThreadProc(WindowRef self, int step, WizardInputs inputs)
{
    // The status and lock change on the window's thread before the step starts.
    CallHere(self, [this] {
        SetStatus(BusyText);
        LockInputs(true);
    });
    // If the window has gone while the worker waited, the step is not run.
    if (!IsWindow(self))
        return;
    bool ok = RunWizardStep(Setup, step, inputs);
    CallHere(self, [this, ok] { StepEnded(ok); });
}

void CWizardDlg::StepEnded(bool ok)
{
    // On failure the page stays and the status line keeps its last text, so the user can correct
    // the page and press again.
    if (ok) {
        NextStep();
        SetStatus("");
    }
    LockInputs(false);
    stepRunning = false;
    // The worker returns as soon as this call has: join it after that.
    QMetaObject::invokeMethod(this, [this] { JoinStep(); }, Qt::QueuedConnection);
}

void CWizardDlg::JoinStep()
{
    // Joining only after stepRunning is false keeps the window's thread from waiting on a worker
    // that is itself waiting for it.
    if (!stepRunning && StepThread.joinable())
        StepThread.join();
}

void CWizardDlg::LockInputs(bool lock)
{
    // Every field a step reads, and the Continue button, are disabled together while a step runs.
    for (QWidget* w : {PasswordPage->GetDlgItem(CWizardWinUserPassDlg::IDC_PASSWORD),
                       UsersPage->GetDlgItem(CWizardRolesDlg::IDC_NAME),
                       UsersPage->GetDlgItem(CWizardRolesDlg::IDC_PASSWORD),
                       UsersPage->GetDlgItem(CWizardRolesDlg::IDC_MAY_WRITE),
                       UsersPage->GetDlgItem(CWizardRolesDlg::IDC_ADD), static_cast<QWidget*>(ContinueButton)}) {
        w->setEnabled(!lock);
        w->update();
    }
}

void CWizardDlg::CloseWizard()
{
    // Closing is refused outright while a worker runs, with no question shown.
    if (stepRunning)
        return;
    // Steps 1 and 5 close without asking; on steps 2 and 3 any answer other than Yes keeps the
    // wizard open.
    if (WizardStep > 1 && WizardStep != 5 && AfxMessageBox(AbortQuestion, MB_YESNO | MB_ICONQUESTION) != IDYES)
        return;
    // Disconnects only a connection that exists and is still up.
    if (Manager->Connection.Conn && PQstatus(Manager->Connection.Conn) == CONNECTION_OK)
        Manager->Disconnect();
    EndDialog(IDOK);
}

LRESULT CWizardDlg::OnDbLog(WPARAM text, LPARAM)
{
    // wParam carries a C string; zero clears the status line.
    SetStatus(text ? reinterpret_cast<const char*>(text) : "");
    return 0;
}

void CWizardDlg::SetStatus(const std::string& text) { StatusLine->setText(QString::fromStdString(text)); }
