/*
 * Finds the nearest ".env" from a start folder upwards, parses it and puts its pairs into the
 * process environment. Lines that cannot be used are skipped, so one bad line does not cost the
 * others. load_dotenv belongs before other threads start, because setenv changes an environment
 * that they may be reading.
 */
#include "app/dotenv.h"

#include <cstdlib>
#include <cctype>
#include <fstream>
#include <sstream>
#include <system_error>

namespace quorvel {

namespace {
// "\r" is in the set because getline removes only "\n", and a file with CRLF line ends would
// otherwise leave it on each value.
std::string trim(const std::string& s) {
    auto b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return {};
    auto e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

bool valid_key(const std::string& k) {
    if (k.empty()) return false;
    for (char c : k)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.')) return false;
    return true;
}
}  // namespace

std::vector<std::pair<std::string, std::string>> parse_dotenv(const std::string& text) {
    std::vector<std::pair<std::string, std::string>> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::string t = trim(line);
        if (t.empty() || t[0] == '#') continue;
        if (t.rfind("export ", 0) == 0) t = trim(t.substr(7));
        // The first "=" splits the line, so A=b=c gives the value "b=c".
        auto eq = t.find('=');
        if (eq == std::string::npos) continue;
        std::string key = trim(t.substr(0, eq));
        std::string value = trim(t.substr(eq + 1));
        if (!valid_key(key)) continue;
        if (!value.empty() && (value[0] == '"' || value[0] == '\'')) {
            char q = value[0];
            auto end = value.find(q, 1);
            // Text after the closing quote is dropped; without a closing quote the value runs to
            // the end of the line.
            std::string inner = value.substr(1, end == std::string::npos ? std::string::npos : end - 1);
            if (q == '"') {
                std::string un;
                for (std::size_t i = 0; i < inner.size(); ++i) {
                    // Escapes count only in double quotes: \n and \t become newline and tab, any
                    // other escaped character stands for itself, and a lone backslash at the end
                    // is kept.
                    if (inner[i] == '\\' && i + 1 < inner.size()) {
                        char n = inner[++i];
                        un += n == 'n' ? '\n' : n == 't' ? '\t' : n;
                    } else {
                        un += inner[i];
                    }
                }
                inner = un;
            }
            value = inner;
        } else {
            // "#" starts a comment only after a space: a#b # c gives "a#b".
            auto hash = value.find(" #");
            if (hash != std::string::npos) value = trim(value.substr(0, hash));
        }
        out.emplace_back(key, value);
    }
    return out;
}

std::optional<std::filesystem::path> find_dotenv(const std::filesystem::path& start) {
    std::error_code ec;
    auto dir = std::filesystem::absolute(start, ec);
    if (ec) return std::nullopt;
    for (;;) {
        auto candidate = dir / ".env";
        // With the error code a folder that cannot be examined does not throw, and the search
        // moves on to its parent.
        if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
        if (!dir.has_parent_path() || dir.parent_path() == dir) return std::nullopt;
        dir = dir.parent_path();
    }
}

void load_dotenv(const std::filesystem::path& start) {
    auto path = find_dotenv(start);
    if (!path) return;
    std::ifstream f(*path, std::ios::binary);
    if (!f) return;
    std::stringstream ss;
    ss << f.rdbuf();
    // The final 0 forbids overwriting, so the first of two lines with the same key wins as well.
    for (const auto& [k, v] : parse_dotenv(ss.str())) ::setenv(k.c_str(), v.c_str(), 0);
}

}  // namespace quorvel
