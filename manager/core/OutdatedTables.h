#pragma once
// The objects whose tables the catalogue load could not bring to the current
// layout (the connected user may not alter them), as the one message the
// main window shows after a connect.
#include "access/DBList.h"
#include "access/DBObject.h"

#include <string>

// "" when every object's tables are current.
std::string OutdatedTablesText(const DBList<DBObject>& objects);
