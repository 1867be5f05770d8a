#pragma once
// The progress dialog of the clean-up and the optimisation: a status line
// and OK. Its worker runs the road on the main window's manager while this
// dialog's modal loop serves the worker's texts and questions. The dialog
// cannot close while the worker runs: it has no close box, cancel and Escape
// do nothing, and OK becomes usable only with the worker's end text. Closing
// joins the worker.
#include "manager/core/CleanupWork.h"
#include "ui/Dialog.h"

#include <boost/thread/thread.hpp>

#include <atomic>
#include <functional>
#include <memory>

class PGREDBManager;

class CDBWaitDlg : public CDialog {
    Q_OBJECT
public:
    enum { IDD = 343, IDC_STATUS = 1043 };

    ~CDBWaitDlg() override;

    PGREDBManager* Manager;  // the main window's, not owned

    // The worker's body; returns 0.
    static unsigned ThreadProc(CDBWaitDlg* dlg);

protected:
    // The road runs on the worker with what it was given here; its progress
    // reaches this dialog.
    using Work = std::function<void(CleanupProgress& progress)>;
    CDBWaitDlg(PGREDBManager* manager, const char* startText, Work work, QWidget* parent);

    bool OnInitDialog() override;
    void OnOK() override;

private:
    class Progress;
    LRESULT OnStatus(WPARAM text, bool end);
    // Waits for the worker while serving what it may still send.
    void JoinWorker();

    const char* startText;
    const Work work;
    std::unique_ptr<Progress> progress;
    boost::thread worker;
    std::atomic<bool> workerDone{false};
};
