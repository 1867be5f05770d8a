#pragma once
// Runs fn on a worker thread while the GUI thread serves its event loop, as a
// program's GUI thread does while a worker calls onto it; returns when fn has.
#include <functional>

void OnWorker(const std::function<void()>& fn);
