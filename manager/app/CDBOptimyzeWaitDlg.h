#pragma once
// The optimisation's progress dialog: the older reports, then the compaction,
// as Params choose.
#include "manager/app/CDBWaitDlg.h"

class CDBOptimyzeWaitDlg : public CDBWaitDlg {
    Q_OBJECT
public:
    CDBOptimyzeWaitDlg(PGREDBManager* manager, COptimyzeParams params, QWidget* parent = nullptr);

    const COptimyzeParams Params;
};
