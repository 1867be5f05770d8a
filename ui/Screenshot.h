#pragma once
// A picture of a window as a person would see it, saved as PNG: on a real
// display taken from the screen, frame included; offscreen drawn by the window.
#include <string>

class QWidget;

bool SaveScreenshot(QWidget* window, const std::string& pngPath);
