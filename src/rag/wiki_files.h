#pragma once
// The wiki folder's files: the walk that lists them and the readers that
// return their text. Everything here only reads; nothing outside the chosen
// folder is ever read through a folder and a relative path.
#include <string>
#include <vector>

#include "bridge/json.h"

namespace quorvel::rag {

struct WikiFile {
    std::string relative_path;
    std::string content;
};
Json to_json(const WikiFile& file);
Json to_json(const std::vector<WikiFile>& files);

// The relative paths of the folder's wiki files, sorted by their UTF-8 bytes.
// Links below the folder are neither followed nor listed; entries that
// cannot be read are skipped. Throws CommandError ("Not a directory: {}").
std::vector<std::string> collect_wiki_markdown_paths(const std::string& root);

// Reads the given relative paths below `root`, in order. Paths that would
// leave the folder, that name no regular wiki file, or whose text is blank
// are skipped; the first file that cannot be read as UTF-8 text ends the
// call with CommandError ("Failed to read {}: {}").
std::vector<WikiFile> read_wiki_file_list(const std::string& root, const std::vector<std::string>& relative_paths);

// The commands' work; `path` arguments are trimmed here.
std::vector<std::string> list_wiki_folder_paths(const std::string& path);
std::vector<WikiFile> scan_wiki_folder(const std::string& path);
std::vector<WikiFile> read_wiki_files(const std::string& path, const std::vector<std::string>& relative_paths);
std::vector<WikiFile> read_wiki_files_absolute(const std::vector<std::string>& paths);

}  // namespace quorvel::rag
