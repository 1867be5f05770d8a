#pragma once
// The clean-up's progress dialog: deletes every object's reports after Date.
#include "manager/app/CDBWaitDlg.h"

class CDBDeleteWaitDlg : public CDBWaitDlg {
    Q_OBJECT
public:
    CDBDeleteWaitDlg(PGREDBManager* manager, OleDateTime date, QWidget* parent = nullptr);

    const OleDateTime Date;
};
