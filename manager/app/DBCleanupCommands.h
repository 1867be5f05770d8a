#pragma once
// The main window's commands "Очистить..." and "Оптимизировать...": refused
// while the manager is not connected; else the options dialog and, on OK,
// the progress dialog, both over parent.
class CDialog;
class PGREDBManager;

inline constexpr char NotConnectedText[] = "Не соединения с базой данных";

void RunDbDelete(CDialog& parent, PGREDBManager& manager);
void RunDbOptimize(CDialog& parent, PGREDBManager& manager);
