#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorvel {

// Parses the text of a ".env" file into ordered key/value pairs: KEY=VALUE
// lines, optional "export ", comments, single- or double-quoted values.
std::vector<std::pair<std::string, std::string>> parse_dotenv(const std::string& text);

// The nearest ".env" in `start` or one of its parents.
std::optional<std::filesystem::path> find_dotenv(const std::filesystem::path& start);

// Loads the nearest ".env" into the environment; set variables keep their
// value. A missing or unreadable file is ignored.
void load_dotenv(const std::filesystem::path& start);

}  // namespace quorvel
