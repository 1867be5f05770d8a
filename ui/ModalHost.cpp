/*
 * Sends every modal step through one host pointer. RunModal uses the installed host when there is
 * one and RealHost otherwise. RealHost runs menus with exec at the step's position and dialogs
 * with exec.
 */
#include "ui/ModalHost.h"

#include <QAction>
#include <QDialog>
#include <QMenu>

#include <atomic>

namespace {
class RealHost : public ModalHost {
public:
    int Run(ModalStep& step) override
    {
        if (step.Kind == ModalKind::PopupMenu) {
            QAction* chosen = step.Menu->exec(step.Position);
            // The chosen action's data is its command id; dismissing the menu gives 0.
            return chosen ? chosen->data().toInt() : 0;
        }
        return step.Dialog->exec();
    }
};

RealHost realHost;
std::atomic<ModalHost*> installed{nullptr};
}

std::string ModalStep::Describe() const
{
    switch (Kind) {
    case ModalKind::Dialog:
        return "dialog " + std::to_string(ResourceId) + " \"" + Text + "\"";
    case ModalKind::MessageBox:
        return "message box \"" + Text + "\"";
    case ModalKind::PopupMenu:
        return "pop-up menu";
    case ModalKind::FolderChooser:
        return "folder chooser \"" + Text + "\"";
    case ModalKind::FileChooser:
        return "file chooser \"" + Text + "\"";
    }
    return "modal";
}

ModalHost* SetModalHost(ModalHost* host) { return installed.exchange(host); }

int RunModal(ModalStep& step)
{
    // Loaded once, so a host swapped meanwhile cannot split the choice.
    ModalHost* host = installed.load();
    return (host ? host : &realHost)->Run(step);
}
