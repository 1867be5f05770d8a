#pragma once
// The group roles page: the roles that cannot log in.
#include "manager/app/CRolePageDlg.h"

class CGrouproleDlg : public CRolePageDlg {
public:
    CGrouproleDlg(PGREDBManager* manager, WindowRef mainWindow) : CRolePageDlg(manager, mainWindow, 0) {}
};
