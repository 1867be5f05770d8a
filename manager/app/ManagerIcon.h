#pragma once
// The configuration program's icon (its windows and, written out at build
// time, the desktop entry's).
#include <QIcon>

QIcon ManagerIcon();
