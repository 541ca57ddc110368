#pragma once
// The desktop's file and folder dialogs (modal, no owner window, no starting
// folder). Run on the UI thread.
#include <optional>
#include <string>
#include <vector>

#include "app/window_host.h"

namespace quorvel::shell {

// The chosen folder; nothing when cancelled.
std::optional<std::string> pick_folder_dialog(const std::string& title);

// The chosen files' full paths in the dialog's order; empty when cancelled.
std::vector<std::string> pick_files_dialog(const std::string& title, const WindowHost::FileFilter& filter);

// "Markdown (*.md *.markdown)"
std::string name_filter(const WindowHost::FileFilter& filter);

}  // namespace quorvel::shell
