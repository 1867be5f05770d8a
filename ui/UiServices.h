#pragma once
// Connects the platform layer's message boxes and wait cursor to Qt. Called
// once by each program and by the GUI tests, after the application object
// exists.
void InstallUiServices();
