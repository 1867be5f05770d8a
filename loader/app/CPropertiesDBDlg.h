#pragma once
// The settings sheet's page "Базы данных": server, port, databases, user,
// and the schema and grants of new object tables. The password and the
// save-user flag come from the login dialog only and stay as given.
#include "access/DBConnectParams.h"
#include "access/DBTableDefaults.h"
#include "ui/Dialog.h"

class QLineEdit;

class CPropertiesDBDlg : public CDialog {
    Q_OBJECT
public:
    enum { IDD = 130 };
    enum {
        IDC_HOST = 1001,
        IDC_PORT = 1002,
        IDC_SCHEMA = 1009,
        IDC_WRITE = 1006,
        IDC_READ = 1007,
        IDC_DATABASE = 1289,
        IDC_USER = 1290,
    };

    CPropertiesDBDlg(const DBConnectParams& params, const DBTableDefaults& defaults, QWidget* parent = nullptr);

    // Reads the controls into Params and Defaults.
    void ApplyChanges();

    DBConnectParams Params;
    DBTableDefaults Defaults;
    QLineEdit* HostEdit = nullptr;
    QLineEdit* PortEdit = nullptr;
    QLineEdit* SchemaEdit = nullptr;
    QLineEdit* WriteEdit = nullptr;
    QLineEdit* ReadEdit = nullptr;
    QLineEdit* DatabaseEdit = nullptr;
    QLineEdit* UserEdit = nullptr;

protected:
    void DoDataExchange(CDataExchange& dx) override;
    bool OnInitDialog() override;
};
