#pragma once
// Access database files (.mdb) for tests and benchmarks, written by the
// shared tool make-access-db from a JSON description.
#include <string>

// The tool beside the repository (../shared/tools/make-access-db), or the
// one KVT_MAKE_ACCESS_DB names.
std::string MakeAccessDbTool();
// Writes mdbPath from the JSON file at jsonPath; false (with the tool's
// message on stderr) when it failed.
bool MakeAccessDb(const std::string& jsonPath, const std::string& mdbPath);
// The same from a JSON text.
bool MakeAccessDbFromText(const std::string& json, const std::string& mdbPath);
