#pragma once
#include <string>

// The common settings folder of both programs: $XDG_DATA_HOME (or
// ~/.local/share), then "Velmar/VelmarKartolux2", with a trailing '/'. Every
// missing level is created; a failed creation is not reported (later writes
// then fail quietly).
std::string GetSettingsFolder();

// Creates path and every missing parent, for this user alone (0700); false
// when it still is no folder.
bool CreateFolderLevels(const std::string& path);
