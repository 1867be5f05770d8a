#pragma once
// KVTDBManager.ini in the settings folder: the connection parameters and the
// new-table defaults, read when the main window opens and written when it
// closes. The password is read when present but never written.
#include "access/PGREDBManager.h"

#include <string>

std::string ManagerIniPath(const std::string& settingsFolder);

// Every key with its default when the file or the key is missing.
void LoadManagerSettings(const std::string& settingsFolder, PGREDBManager& manager);
// Writes the manager's current values; the Password line stays as it is.
void SaveManagerSettings(const std::string& settingsFolder, const PGREDBManager& manager);
