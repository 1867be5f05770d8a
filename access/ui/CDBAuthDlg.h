#pragma once
// The database login dialog: connection parameters and credentials, and the
// state of the last connect attempt. It only collects values.
#include "access/DBConnectParams.h"
#include "ui/Dialog.h"

#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;

// The two programs carry the dialog with small differences.
enum class LoginVariant {
    Manager,  // the configuration program: shows the main window when activated
    Loader,   // the report loader: its own control members
};

class CDBAuthDlg : public CDialog {
    Q_OBJECT
public:
    enum { IDD = 326 };
    enum {
        IDC_USER = 1015,
        IDC_PASSWORD = 1016,
        IDC_HOST = 1017,
        IDC_PORT = 1018,
        IDC_SAVE_USER = 1288,
        IDC_DATABASE = 1290,
        IDC_STATE = 1344,
    };

    explicit CDBAuthDlg(LoginVariant variant, QWidget* parent = nullptr);

    // Presets the dialog from stored parameters; the password is always typed anew.
    void SetParameters(const DBConnectParams& params, DBConnectResult state);

    std::string Host = "localhost";
    int Port = 5432;
    std::string Database = "kvtdb";
    std::string User;
    std::string Password;
    int SaveUserName = 0;
    std::string State;

    // The loader's control members (bound in its variant only).
    QLineEdit* UserEdit = nullptr;
    QLineEdit* PasswordEdit = nullptr;
    QLineEdit* HostEdit = nullptr;
    QLineEdit* PortEdit = nullptr;
    QLineEdit* DatabaseEdit = nullptr;
    QLabel* StateText = nullptr;
    QCheckBox* SaveUserCheck = nullptr;

protected:
    void DoDataExchange(CDataExchange& dx) override;
    bool OnInitDialog() override;

private:
    LRESULT OnActivate(WPARAM state, LPARAM);

    LoginVariant variant;
};

// The state line's text for a connect result; empty for an unknown one.
std::string DBAuthStateText(DBConnectResult state);
