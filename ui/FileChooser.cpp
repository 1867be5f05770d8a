/*
 * Shows a non-native open-file dialog through the modal host. The dialog accepts only existing
 * files, with name filters taken from an old-style filter string. It returns the first selected
 * path, or an empty string.
 */
#include "ui/FileChooser.h"

#include "ui/ModalHost.h"

#include <QFileDialog>

namespace {
// "A (*.a)|*.a|B (*.*)|*.*||" -> "A (*.a)", "B (*.*)": Qt reads the patterns
// from the names' brackets.
QStringList NameFilters(const std::string& filter)
{
    const QStringList parts = QString::fromStdString(filter).split('|');
    QStringList names;
    // Parts are read as name and pattern pairs. The example splits into six parts: names come from
    // parts 0 and 2, part 4 is empty, and there is no pair at 6.
    for (int i = 0; i + 1 < parts.size(); i += 2)
        if (!parts[i].isEmpty())
            names << parts[i];
    return names;
}
}

std::string BrowseForOpenFile(QWidget* parent, const std::string& filter, const std::string& initialFolder,
                              const std::string& defaultExt)
{
    QFileDialog dialog(parent, QString(), QString::fromStdString(initialFolder));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters(NameFilters(filter));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setDefaultSuffix(QString::fromStdString(defaultExt));
    ModalStep step;
    step.Kind = ModalKind::FileChooser;
    step.Dialog = &dialog;
    // Anything but Accepted, or an accept with no selection, counts as cancelled.
    if (RunModal(step) != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().first().toStdString();
}
