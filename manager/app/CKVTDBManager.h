#pragma once
// The program object: builds the settings folder, reads the command line and
// runs the one window of the run, the main window or, with "initdb", the
// set-up wizard. When that window closes the program ends.
#include <string>

class CKVTDBManager {
public:
    // Always false: the program has no loop of its own after the window.
    bool InitInstance(int argc, const char* const* argv);

private:
    void RunMainWindow(const std::string& settingsFolder);
    void RunWizard(const std::string& settingsFolder);
};
