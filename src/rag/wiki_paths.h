#pragma once
// Which files count as wiki files, and the path form the pages see.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::rag {

// A file name that is valid UTF-8, does not begin with "." and has the
// extension "md" in any letter case. Only the name is looked at.
bool is_wiki_markdown_file(const std::filesystem::path& path);

// A path as text (parts that are not UTF-8 become U+FFFD) with every
// backslash turned into "/".
std::string wiki_path_text(const std::filesystem::path& path);

// The path of `path` below `root` in the relative form (no leading "/"), or
// nothing when `root` is not a prefix of it.
std::optional<std::string> relative_wiki_path(const std::filesystem::path& root, const std::filesystem::path& path);

// A relative path as a page gives it, with backslashes turned into "/";
// nothing when it would leave the folder it is joined to: an absolute path,
// a drive ("C:"), a ".." component, or a NUL character.
std::optional<std::filesystem::path> contained_relative_path(std::string_view given);

// Folder arguments are trimmed of Unicode white space at both ends.
std::string trim_folder_argument(std::string_view text);

}  // namespace quorvel::rag
