#pragma once
// The standard-configuration wizard: one page at a time in its frame, an
// information strip and a status line; each "Продолжить" runs the current
// step on a worker, and the next page comes only when the step succeeded.
#include "access/PGREDBManager.h"
#include "manager/core/CSetupHelper.h"
#include "manager/core/WizardSteps.h"
#include "ui/Dialog.h"

#include <functional>
#include <memory>
#include <thread>

class CWizardDefaultsDlg;
class CWizardFinishDlg;
class CWizardInfoDlg;
class CWizardRolesDlg;
class CWizardWinUserPassDlg;
class QGroupBox;
class QLabel;
class QPushButton;

class CWizardDlg : public CDialog {
public:
    enum { IDD = 138, IDC_FRAME = 1030, IDC_STATUS = 1032, IDC_CONTINUE = 3 };

    // host keeps the account and the service; port is the server's (the
    // settings'); tests give names of their own.
    CWizardDlg(ServiceHost& host, int port, StandardNames names = {}, QWidget* parent = nullptr);
    ~CWizardDlg() override;

    void NextStep();
    void OnContinue();
    void LockInputs(bool lock);
    void CloseWizard();
    // From "Продолжить" until the step's end has reached the window.
    bool StepRunning() const { return stepRunning; }

    std::unique_ptr<PGREDBManager> Manager;
    CSetupHelper Setup;
    std::thread StepThread;
    CWizardInfoDlg* InfoPage;
    CWizardWinUserPassDlg* PasswordPage;
    CWizardDefaultsDlg* DefaultsPage;
    CWizardRolesDlg* UsersPage;
    CWizardFinishDlg* FinishPage;
    int WizardStep = 0;
    QGroupBox* Frame = nullptr;
    QLabel* StatusLine = nullptr;
    QPushButton* ContinueButton = nullptr;

protected:
    void DoDataExchange(CDataExchange& dx) override;
    bool OnInitDialog() override;

private:
    void StartStep(int step);
    void StepThreadProc(WindowRef self, int step, WizardInputs inputs);
    void StepEnded(bool ok);
    void JoinStep();
    LRESULT OnDbLog(WPARAM text, LPARAM);
    void SetStatus(const std::string& text);

    bool stepRunning = false;
};

inline constexpr char EmptyPasswordText[] = "Введите пароль.";
