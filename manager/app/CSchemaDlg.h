#pragma once
// The schemas page: the user schemas of the manager, added and edited
// through the schema dialog, deleted by their owner or a superuser.
#include "manager/app/CListDlg.h"

class CSchemaDlg : public CListDlg {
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
