/*
 * Lists a folder's wiki files and returns their text. The folder walk yields sorted relative
 * paths, and read_wiki_file_list() turns such paths into WikiFile records, so a scan is the walk
 * followed by the read. The folder commands trim their path argument and pass on to these two,
 * while absolute paths take their own reader. Both readers drop skipped and blank files and share
 * text_of(), which throws on a failed read or invalid UTF-8 and so ends the whole call.
 */
#include "rag/wiki_files.h"

#include <algorithm>
#include <filesystem>

#include "bridge/command_error.h"
#include "managed_api/text_util.h"
#include "platform/folder_files.h"
#include "rag/wiki_paths.h"

namespace quorvel::rag {

namespace {

namespace fs = std::filesystem;
using platform::FileRead;

// The text of a file read whole, or nothing for a blank one. Throws the
// command's read error for a failed read or bytes that are not UTF-8.
std::optional<std::string> text_of(FileRead read, const std::string& shown_path) {
    if (read.status == FileRead::Status::Failed)
        throw CommandError("Failed to read " + shown_path + ": " + read.error);
    if (!managed_api::is_valid_utf8(read.bytes))
        throw CommandError("Failed to read " + shown_path + ": stream did not contain valid UTF-8");
    // Trimming is just the test for blankness; the bytes are returned untrimmed.
    if (managed_api::trim_unicode(read.bytes).empty()) return std::nullopt;
    return std::move(read.bytes);
}

}  // namespace

Json to_json(const WikiFile& file) {
    Json out = Json::object();
    out["relative_path"] = file.relative_path;
    out["content"] = file.content;
    return out;
}

// An empty list becomes [] and not null, because the array is made up front.
Json to_json(const std::vector<WikiFile>& files) {
    Json out = Json::array();
    for (const auto& f : files) out.push_back(to_json(f));
    return out;
}

std::vector<std::string> collect_wiki_markdown_paths(const std::string& root_text) {
    const fs::path root(root_text);
    std::error_code ec;
    if (!fs::is_directory(root, ec)) throw CommandError("Not a directory: " + root_text);

    std::vector<std::string> found;
    // Folders still to visit, kept as a stack instead of recursing, so depth costs no call stack.
    // The visiting order does not matter, as the result is sorted.
    std::vector<fs::path> pending{root};
    while (!pending.empty()) {
        const fs::path dir = std::move(pending.back());
        pending.pop_back();
        fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
        // Advancing with an error code makes a folder that fails midway end its own loop; files
        // found so far are kept and the next folder follows.
        for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
            std::error_code sec;
            // symlink_status() reports a link as a link, so a link to a parent folder cannot send
            // the walk round in a circle.
            const fs::file_status status = it->symlink_status(sec);
            if (sec) continue;  // vanished meanwhile
            if (fs::is_directory(status)) {
                pending.push_back(it->path());
            } else if (fs::is_regular_file(status) && is_wiki_markdown_file(it->path())) {
                auto relative = relative_wiki_path(root, it->path());
                if (!relative) throw CommandError("Failed to resolve relative path: prefix not found");
                found.push_back(std::move(*relative));
            }
            // Links (to files or folders) and other kinds are left out.
        }
        ec.clear();  // an unreadable folder is skipped
    }
    // std::string compares bytes as unsigned values, so B.md comes before a.md, and é.md after
    // z.md.
    std::sort(found.begin(), found.end());
    return found;
}

std::vector<WikiFile> read_wiki_file_list(const std::string& root, const std::vector<std::string>& relative_paths) {
    const platform::ContainedFolder folder{fs::path(root)};
    std::vector<WikiFile> out;
    for (const std::string& given : relative_paths) {
        // The path is vetted as text before it is read, and a refused one is passed over without
        // an error. A path given twice is read twice.
        auto relative = contained_relative_path(given);
        if (!relative || !is_wiki_markdown_file(*relative)) continue;
        const std::string shown = relative->native();
        FileRead read = folder.read_file(*relative);
        if (read.status == FileRead::Status::Skipped) continue;
        if (auto text = text_of(std::move(read), shown)) out.push_back({shown, std::move(*text)});
    }
    return out;
}

std::vector<std::string> list_wiki_folder_paths(const std::string& path) {
    return collect_wiki_markdown_paths(trim_folder_argument(path));
}

std::vector<WikiFile> scan_wiki_folder(const std::string& path) {
    const std::string root = trim_folder_argument(path);
    return read_wiki_file_list(root, collect_wiki_markdown_paths(root));
}

std::vector<WikiFile> read_wiki_files(const std::string& path, const std::vector<std::string>& relative_paths) {
    return read_wiki_file_list(trim_folder_argument(path), relative_paths);
}

std::vector<WikiFile> read_wiki_files_absolute(const std::vector<std::string>& paths) {
    std::vector<WikiFile> out;
    for (const std::string& given : paths) {
        const std::string trimmed(managed_api::trim_unicode(given));
        if (trimmed.empty()) continue;
        const fs::path path(trimmed);
        if (!is_wiki_markdown_file(path)) continue;
        FileRead read = platform::read_regular_file(path);
        if (read.status == FileRead::Status::Skipped) continue;
        // There is no root here, so relative_path holds the whole trimmed path with forward
        // slashes.
        if (auto text = text_of(std::move(read), trimmed)) out.push_back({wiki_path_text(path), std::move(*text)});
    }
    return out;
}

}  // namespace quorvel::rag
