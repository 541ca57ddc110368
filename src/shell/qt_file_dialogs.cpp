/*
 * Shows Qt's modal folder and file dialogs and converts their titles, filters and results between
 * std::string and QString.
 */
#include "shell/qt_file_dialogs.h"

#include <QFileDialog>
#include <QString>
#include <QStringList>

namespace quorvel::shell {

// Extensions come without a dot. For md and markdown, i = 0 adds "*.md" and i = 1 adds "
// *.markdown" with its leading space.
std::string name_filter(const WindowHost::FileFilter& filter) {
    std::string text = filter.name + " (";
    for (std::size_t i = 0; i < filter.extensions.size(); ++i) text += (i ? " *." : "*.") + filter.extensions[i];
    return text + ")";
}

std::optional<std::string> pick_folder_dialog(const std::string& title) {
    const QString folder =
        QFileDialog::getExistingDirectory(nullptr, QString::fromStdString(title), QString(), QFileDialog::ShowDirsOnly);
    // Qt returns an empty string when the user cancels.
    if (folder.isEmpty()) return std::nullopt;
    return folder.toStdString();
}

std::vector<std::string> pick_files_dialog(const std::string& title, const WindowHost::FileFilter& filter) {
    const QStringList files = QFileDialog::getOpenFileNames(nullptr, QString::fromStdString(title), QString(),
                                                            QString::fromStdString(name_filter(filter)));
    std::vector<std::string> out;
    out.reserve(static_cast<std::size_t>(files.size()));
    for (const QString& f : files) out.push_back(f.toStdString());
    return out;
}

}  // namespace quorvel::shell
