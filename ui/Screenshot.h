#pragma once
// A picture of a window as a person would see it, saved as PNG.
#include <string>

class QWidget;

bool SaveScreenshot(QWidget* window, const std::string& pngPath);
