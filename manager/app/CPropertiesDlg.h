#pragma once
// The new-table defaults as three texts: the schema and the write and read
// grantees a new object's tables get.
#include "access/DBTableDefaults.h"
#include "ui/Dialog.h"

class CPropertiesDlg : public CDialog {
public:
    enum { IDD = 133, IDC_WRITE = 1006, IDC_READ = 1007, IDC_SCHEMA = 1009 };

    CPropertiesDlg(DBTableDefaults defaults, QWidget* parent);
    DBTableDefaults GetDefaults() const { return Defaults; }

protected:
    bool OnInitDialog() override;
    void OnOK() override;

private:
    DBTableDefaults Defaults;
};
