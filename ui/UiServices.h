#pragma once
// Connects the platform layer's message boxes and wait cursor to Qt and loads
// Qt's own Russian texts. Called
// once by each program and by the GUI tests, after the application object
// exists.
void InstallUiServices();
