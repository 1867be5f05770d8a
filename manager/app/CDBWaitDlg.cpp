/*
 * Runs a road on a boost thread, started in OnInitDialog, and shows the road's texts in the status
 * label. The worker never touches widgets itself. Progress turns each SetStatus and End call into
 * a synchronous SendMessage, so the text pointer stays valid while OnStatus copies it on the GUI
 * thread. The end text also enables OK, whose handler joins the worker and ends the dialog.
 * JoinWorker keeps pumping events until workerDone is set, so a worker that is blocked in
 * SendMessage can still finish.
 */
#include "manager/app/CDBWaitDlg.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>

namespace {

// wParam: const char* text, valid during the call.
constexpr unsigned WM_WAIT_STATUS = WM_USER + 200;
constexpr unsigned WM_WAIT_END = WM_USER + 201;

DialogResource WaitResource()
{
    return {CDBWaitDlg::IDD, "Оптитимизация базы данных...", 184, 40, DS_MODALFRAME, {
        {CDBWaitDlg::IDC_STATUS, ControlKind::Label, "", 4, 6, 176, 12},
        {IDOK, ControlKind::PushButton, "OK", 67, 22, 50, 14, CS_DEFAULT},
    }};
}

}  // namespace

// The worker's side: every call is a message sent to the dialog, handled on
// the GUI thread while the worker waits.
class CDBWaitDlg::Progress : public CleanupProgress {
public:
    explicit Progress(WindowRef w) : window(std::move(w)) {}
    void SetStatus(const std::string& text) override
    {
        ::SendMessage(window, WM_WAIT_STATUS, reinterpret_cast<WPARAM>(text.c_str()), 0);
    }
    void End(const std::string& text) override
    {
        ::SendMessage(window, WM_WAIT_END, reinterpret_cast<WPARAM>(text.c_str()), 0);
    }

private:
    WindowRef window;
};

CDBWaitDlg::CDBWaitDlg(PGREDBManager* manager, const char* start, Work w, QWidget* parent)
    : CDialog(WaitResource(), parent), Manager(manager), startText(start), work(std::move(w)),
      progress(std::make_unique<Progress>(GetSafeHwnd()))
{
    // A caption without a system menu: no close box.
    setWindowFlags(windowFlags() & ~(Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint));
    Item<QLabel>(IDC_STATUS)->setAlignment(Qt::AlignCenter);
    // Cancel and Escape are mapped to nothing, so the dialog cannot be dismissed that way while
    // the worker runs.
    MapCommand(IDCANCEL, [] {});
    MapMessage(WM_WAIT_STATUS, [this](WPARAM w, LPARAM) { return OnStatus(w, false); });
    MapMessage(WM_WAIT_END, [this](WPARAM w, LPARAM) { return OnStatus(w, true); });
}

// Destroying the dialog waits for the worker, because the worker uses this object's members.
CDBWaitDlg::~CDBWaitDlg() { JoinWorker(); }

unsigned CDBWaitDlg::ThreadProc(CDBWaitDlg* dlg)
{
    dlg->work(*dlg->progress);
    // This is set only after work returns, so JoinWorker knows that no further message will come.
    dlg->workerDone = true;
    return 0;
}

bool CDBWaitDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    // OK stays disabled until the End text arrives.
    GetDlgItem(IDOK)->setEnabled(false);
    SetDlgItemText(IDC_STATUS, startText);
    worker = boost::thread(&CDBWaitDlg::ThreadProc, this);
    return true;
}

void CDBWaitDlg::OnOK()
{
    JoinWorker();
    EndDialog(IDOK);
}

LRESULT CDBWaitDlg::OnStatus(WPARAM text, bool end)
{
    SetDlgItemText(IDC_STATUS, reinterpret_cast<const char*>(text));
    if (end)
        GetDlgItem(IDOK)->setEnabled(true);
    return 0;
}

void CDBWaitDlg::JoinWorker()
{
    if (!worker.joinable())
        return;
    // A plain join here could deadlock, because the worker may be inside SendMessage waiting for
    // this thread to handle its message.
    while (!workerDone)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    worker.join();
}
