#pragma once
// The work of one wizard step, as the step thread runs it: the inputs were
// read from the pages when "Продолжить" was pressed.
#include "access/DBList.h"
#include "access/DBRole.h"
#include "manager/core/CSetupHelper.h"

#include <string>

struct WizardInputs {
    std::string Password;  // the password page's: the superuser's
    DBList<DBRole> Users;  // the users page's list
};

// Step 1: account and service; 2: the standard objects; 3: the users and the
// superuser's password. True on success; a failure leaves its text in the
// status line (WM_DB_LOG to setup.NotifyWnd).
bool RunWizardStep(CSetupHelper& setup, int step, const WizardInputs& inputs);

inline constexpr char NoLinkText[] = "Нет связи с БД!";
inline constexpr char ObjectsFailedText[] = "Не удалось создать стандартные объекты.";
inline constexpr char UsersFailedText[] = "Ну удалось создать указанные роли.";
inline constexpr char PasswordFailedText[] = "Не удалось установить новый пароль.";
