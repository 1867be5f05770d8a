#pragma once
// The roles page: the login roles of the manager.
#include "manager/app/CRolePageDlg.h"

class CRoleDlg : public CRolePageDlg {
public:
    CRoleDlg(PGREDBManager* manager, WindowRef mainWindow) : CRolePageDlg(manager, mainWindow, 1) {}
};
