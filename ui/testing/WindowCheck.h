#pragma once
// What a person finds wrong in a window that is shown: an enabled control
// that a click on it does not reach, and a text that its control
// cannot show whole in the font in use. Each fault is one line naming the
// control by id and text; none means the window is usable.
#include <string>
#include <vector>

class QWidget;

// A click goes where the window's childAt says, as the platform would send
// it; each control is tried at its centre and halfway to each edge.
std::vector<std::string> UnreachableControls(QWidget* window);
// Labels, buttons, group box titles and list headings of the window and its
// pages that are cut, by their control's size or by a window around it.
std::vector<std::string> CutTexts(QWidget* window);
// Adds a test failure for each of both, naming the window's state.
void ExpectUsable(QWidget& window, const std::string& state);
