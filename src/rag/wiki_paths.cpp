/*
 * Decides which names are wiki files and converts paths to the slash-separated form. The checks
 * work on the path alone, without touching the disk, so a path that passes need not exist. One
 * function cuts a root off a full path, and another vets a relative path before it is joined to a
 * folder.
 */
#include "rag/wiki_paths.h"

#include <algorithm>

#include "managed_api/text_util.h"

namespace quorvel::rag {

namespace fs = std::filesystem;

bool is_wiki_markdown_file(const fs::path& path) {
    const std::string name = path.filename().native();
    if (name.empty() || name.front() == '.' || !managed_api::is_valid_utf8(name)) return false;
    // "x.md": the extension is what follows the last dot of a name that does
    // not begin with one.
    const auto dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    // a.b.MD gives MD and passes; x. gives an empty extension and x.markdown a longer one, so both
    // fail.
    const std::string_view ext = std::string_view(name).substr(dot + 1);
    return ext.size() == 2 && (ext[0] == 'm' || ext[0] == 'M') && (ext[1] == 'd' || ext[1] == 'D');
}

std::string wiki_path_text(const fs::path& path) {
    std::string text = managed_api::to_utf8_lossy(path.native());
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

std::optional<std::string> relative_wiki_path(const fs::path& root, const fs::path& path) {
    auto p = path.begin();
    for (const auto& part : root) {
        if (part.empty()) continue;  // a trailing "/" of the root
        if (p == path.end() || *p != part) return std::nullopt;
        ++p;
    }
    fs::path rest;
    for (; p != path.end(); ++p)
        if (!p->empty()) rest /= *p;
    if (rest.empty()) return std::nullopt;
    return wiki_path_text(rest);
}

std::optional<fs::path> contained_relative_path(std::string_view given) {
    std::string text(given);
    // Done before the checks, so that ..\x is split into components and refused.
    std::replace(text.begin(), text.end(), '\\', '/');
    if (text.empty() || text.find('\0') != std::string::npos || text.front() == '/') return std::nullopt;
    // A drive letter ("C:") begins an absolute Windows path.
    if (text.size() >= 2 && text[1] == ':' &&
        ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z')))
        return std::nullopt;
    fs::path path(text);
    // A .. component is refused even in a/../b.md; a name such as a..b.md passes.
    for (const auto& part : path)
        if (part == "..") return std::nullopt;
    return path;
}

std::string trim_folder_argument(std::string_view text) { return std::string(managed_api::trim_unicode(text)); }

}  // namespace quorvel::rag
