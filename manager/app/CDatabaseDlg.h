#pragma once
// The databases page: the manager's user databases, added through the
// database dialog; editing and deleting are refused.
#include "manager/app/CListDlg.h"

class CDatabaseDlg : public CListDlg {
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
