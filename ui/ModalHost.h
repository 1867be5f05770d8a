#pragma once
// The one place every modal step passes: dialogs, message boxes, pop-up menus,
// folder and file choosers. The programs use the real host; tests install a
// scripted one.
#include <QPoint>

#include <string>

class QDialog;
class QMenu;

enum class ModalKind { Dialog, MessageBox, PopupMenu, FolderChooser, FileChooser };

struct ModalStep {
    ModalKind Kind = ModalKind::Dialog;
    int ResourceId = 0;          // dialog template id (dialogs)
    std::string Text;            // box text, chooser title or dialog caption
    unsigned Type = 0;           // MB_* flags (message boxes)
    QDialog* Dialog = nullptr;   // what to run (all but menus)
    QMenu* Menu = nullptr;       // pop-up menus
    QPoint Position;             // pop-up menus, global coordinates

    // "dialog 326 "caption"", "message box "text"": for failure reports.
    std::string Describe() const;
};

class ModalHost {
public:
    virtual ~ModalHost() = default;
    // Runs the step modally on the GUI thread. Returns the dialog's result
    // code, or for a menu the command id chosen (0 for none).
    virtual int Run(ModalStep& step) = 0;
};

// Installs host for every later modal step; nullptr puts the real one back.
// Returns the host installed before (nullptr for the real one).
ModalHost* SetModalHost(ModalHost* host);
// GUI thread only.
int RunModal(ModalStep& step);
