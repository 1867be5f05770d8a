#pragma once
// The file-open chooser. The filter reads as the old file dialogs wrote it:
// "Name (*.ext)|*.ext|All Files (*.*)|*.*||". A name typed without an
// extension gets defaultExt. Returns the chosen existing file, or an empty
// text when cancelled.
#include <string>

class QWidget;

std::string BrowseForOpenFile(QWidget* parent, const std::string& filter, const std::string& initialFolder = {},
                              const std::string& defaultExt = {});
