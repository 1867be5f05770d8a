#pragma once
// The databases page: the manager's user databases. Its add, edit and delete roads are not built yet: they change
// nothing.
#include "manager/app/CListDlg.h"

class CDatabaseDlg : public CListDlg {
public:
    using CListDlg::CListDlg;

protected:
    void FillRow(int index) override;
    void SetupColumns() override;
    bool AddRecord() override { return false; }
    bool EditRecord(int) override { return false; }
    bool DeleteRecord(int) override { return false; }
    int RecordCount() const override;
};
