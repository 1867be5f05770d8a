#pragma once
// A toolbar of image buttons along the top of a dialog, as data: each button
// carries its command id, its image and its tool-tip; id 0 is a separator.
// A pressed button sends its id to the dialog as a command.
#include <QIcon>

#include <map>
#include <string>
#include <vector>

class CDialog;
class QAction;
class QToolBar;

struct ToolButtonResource {
    int Id;           // 0: separator
    QIcon Image;
    const char* Tip;  // UTF-8
};

class CToolBar {
public:
    // A child of dialog with images of imageSize pixels; false when it is
    // already made.
    bool Create(CDialog& dialog, int id, const std::vector<ToolButtonResource>& buttons, int imageSize);
    QToolBar* Widget() const { return bar; }

    void EnableButton(int id, bool enabled);
    bool IsButtonEnabled(int id) const;
    // Shows the button held down (or not) until the program says otherwise.
    void PressButton(int id, bool pressed);
    bool IsButtonPressed(int id) const;
    std::string GetToolTip(int id) const;
    // The button's widget, for tests and for anchoring; nullptr for none.
    QWidget* Button(int id) const;

private:
    QAction* Action(int id) const;

    QToolBar* bar = nullptr;
    std::map<int, QAction*> actions;
    std::map<int, bool> pressed;
};
