#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include "bridge/json.h"

namespace quorvel {
struct AppContext;
struct AppPaths;
}

namespace quorvel::secure_settings {

inline constexpr const char* kStorageFileName = "secure_storage.json";
inline constexpr const char* kSelectedModelKey = "selected_quorvel_model";

// The record of the settings file. `selected_quorvel_model` holds the JSON
// text of the selected model exactly as it was saved.
struct SecureStorage {
    std::optional<std::string> selected_quorvel_model;
    bool operator==(const SecureStorage&) const = default;
};

// Every field present; absent values as null.
Json to_json(const SecureStorage& storage);

// The file's text: one compact JSON object on one line.
std::string serialize_storage(const SecureStorage& storage);

// Thrown by parse_storage with the reason the text is not a valid record.
class StorageParseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads the file's text: exactly one JSON object (white space around it is
// allowed); unknown keys are ignored; the known key given twice, or holding
// anything but a string or null, is an error.
SecureStorage parse_storage(const std::string& text);

// app_data_dir joined with "secure_storage.json"; creates the folder when
// missing. Throws CommandError ("Failed to get app data directory: {}",
// "Failed to create app data directory: {}").
std::filesystem::path secure_storage_path(const AppPaths& paths);

// Reads and parses the file; a missing file is an empty record. Throws
// CommandError ("Failed to read storage file: {}", "Failed to parse storage
// file: {}").
SecureStorage read_secure_storage(const std::filesystem::path& file);

// The stored text of the selected model, or none; errors as above. This is
// what the backend clients use to find the selected model.
std::optional<std::string> read_selected_model_text(const AppPaths& paths);

// Replaces the file's content as one step: a temporary file in the same
// folder, flushed to disk, then renamed over the old one. Throws
// std::system_error.
void write_file_atomically(const std::filesystem::path& file, const std::string& text);

// Removes the temporary copies of `file` that write_file_atomically left
// behind when its process ended before the rename; copies a live writer is
// still working on stay. Returns how many were removed. Runs at start-up and
// before every save.
std::size_t remove_stale_temporaries(const std::filesystem::path& file);

// Adds "secure_storage_get", "secure_storage_save" and "secure_storage_remove".
void register_commands(AppContext& ctx);

}  // namespace quorvel::secure_settings
