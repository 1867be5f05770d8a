#pragma once
// The trace of connection steps and statements. Off unless the environment
// variable KVT_DEBUG is set to something other than "0"; then each line goes
// to stderr. Tests may capture the lines instead.
#include <functional>
#include <string>

void DebugPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Sees every traced line (whether or not stderr output is on); empty to stop.
// Returns the sink it replaces.
std::function<void(const std::string&)> SetDebugPrintSink(std::function<void(const std::string&)> sink);
