#include "manager/app/CDBDeleteWaitDlg.h"

CDBDeleteWaitDlg::CDBDeleteWaitDlg(PGREDBManager* manager, OleDateTime date, QWidget* parent)
    : CDBWaitDlg(manager, CleanupStartText, parent), Date(date)
{
}

void CDBDeleteWaitDlg::RunWork(CleanupProgress& progress) { RunCleanup(*Manager, Date, progress); }
