#pragma once
// The folder chooser: opens at initialFolder (preselected) and returns the
// chosen folder without a closing slash, or an empty text when cancelled.
#include <string>

class QWidget;

std::string BrowseForFolder(QWidget* parent, const std::string& title, const std::string& initialFolder);
