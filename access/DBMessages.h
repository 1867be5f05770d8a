#pragma once
// The messages the access layer sends to its owner's window, and their texts.
#include "platform/Window.h"

// wParam: const char* text; lParam: 0 log or error line, 1 progress line.
constexpr unsigned WM_DB_LOG = WM_USER + 20;
// wParam: 8; lParam: const char* DBErrorText.
constexpr unsigned WM_DB_ERROR_TEXT = WM_USER + 1;
// wParam: 0; lParam: 2.
constexpr unsigned WM_DB_ERROR_STATE = WM_USER + 38;

inline constexpr char DBErrorText[] = "При работе с базой данных произошла ошибка!";

// The permission boxes.
inline constexpr char DeniedSchemaText[] = "У вас нет прав для доступа к таблицам!";
inline constexpr char DeniedTableText[] = "У вас нет прав для доступа к таблице!";
inline constexpr char DeniedDatabaseText[] = "У вас нет прав для доступа к базе данных!";
