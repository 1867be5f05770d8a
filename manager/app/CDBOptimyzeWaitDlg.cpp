/*
 * Binds the optimisation road to the wait dialog: the worker calls RunOptimyze on the manager with
 * its own copy of the chosen params and reports through progress.
 */
#include "manager/app/CDBOptimyzeWaitDlg.h"

CDBOptimyzeWaitDlg::CDBOptimyzeWaitDlg(PGREDBManager* manager, COptimyzeParams params, QWidget* parent)
    : CDBWaitDlg(manager, OptimyzeStartText,
                 [manager, params](CleanupProgress& progress) { RunOptimyze(*manager, params, progress); }, parent),
      Params(params)
{
}
