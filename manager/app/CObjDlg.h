#pragma once
// The objects page: the manager's tracked objects, added, edited and deleted
// through the object dialog and the access layer.
#include "manager/app/CListDlg.h"

class CObjDlg : public CListDlg {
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
