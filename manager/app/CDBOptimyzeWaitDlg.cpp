#include "manager/app/CDBOptimyzeWaitDlg.h"

CDBOptimyzeWaitDlg::CDBOptimyzeWaitDlg(PGREDBManager* manager, COptimyzeParams params, QWidget* parent)
    : CDBWaitDlg(manager, OptimyzeStartText, parent), Params(params)
{
}

void CDBOptimyzeWaitDlg::RunWork(CleanupProgress& progress) { RunOptimyze(*Manager, Params, progress); }
