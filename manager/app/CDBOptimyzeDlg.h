#pragma once
// The optimisation's options: delete the older reports first, compact.
#include "manager/core/COptimyzeParams.h"
#include "ui/Dialog.h"

class CDBOptimyzeDlg : public CDialog {
    Q_OBJECT
public:
    enum { IDD = 141, IDC_DELETE_OLD = 1046, IDC_DATE = 1047, IDC_OPTIMIZE = 1048 };

    explicit CDBOptimyzeDlg(QWidget* parent = nullptr);

    // The defaults at first; on OK the choice.
    COptimyzeParams Params;

protected:
    void DoDataExchange(CDataExchange& dx) override;
    bool OnInitDialog() override;

private:
    // The date matters only while the older reports are to go.
    void EnableDate();
};
