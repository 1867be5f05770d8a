/*
 * Runs a folder-only, non-native file dialog through the modal host and returns its first
 * selection as a cleaned path.
 */
#include "ui/FolderChooser.h"

#include "ui/ModalHost.h"

#include <QDir>
#include <QFileDialog>

std::string BrowseForFolder(QWidget* parent, const std::string& title, const std::string& initialFolder)
{
    QFileDialog dialog(parent, QString::fromStdString(title), QString::fromStdString(initialFolder));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    // Our own dialog on every platform, so that a script can drive it.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    ModalStep step;
    step.Kind = ModalKind::FolderChooser;
    step.Text = title;
    step.Dialog = &dialog;
    if (RunModal(step) != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    // cleanPath drops a trailing slash and redundant separators.
    return QDir::cleanPath(dialog.selectedFiles().first()).toStdString();
}
