#pragma once
// The tablespaces page: the manager's user tablespaces, added by a
// superuser, renamed and dropped by their owner or a superuser.
#include "manager/app/CListDlg.h"

class CTablespaceDlg : public CListDlg {
public:
    using CListDlg::CListDlg;

protected:
    void FillRow(int index) override;
    void SetupColumns() override;
    bool AddRecord() override;
    bool EditRecord(int index) override;
    bool DeleteRecord(int index) override;
    int RecordCount() const override;
};
