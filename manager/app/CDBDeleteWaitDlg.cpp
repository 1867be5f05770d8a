/*
 * Binds the clean-up road to the wait dialog: the worker calls RunCleanup on the manager with the
 * chosen date and reports through progress.
 */
#include "manager/app/CDBDeleteWaitDlg.h"

CDBDeleteWaitDlg::CDBDeleteWaitDlg(PGREDBManager* manager, OleDateTime date, QWidget* parent)
    : CDBWaitDlg(manager, CleanupStartText,
                 [manager, date](CleanupProgress& progress) { RunCleanup(*manager, date, progress); }, parent),
      Date(date)
{
}
