/*
 * Turns start at login on and off by writing, removing and inspecting one desktop entry file. The
 * free functions work out where that file belongs and which program it names; Autostart keeps both
 * paths and does the file work from them. enable() takes its text from desktop_entry_text(), which
 * quotes the program path through desktop_exec_argument(). Nothing is cached, so is_enabled()
 * reads the file afresh on each call.
 */
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "bridge/command_error.h"
#include "plugins/plugins.h"

namespace quorvel::plugins {

namespace fs = std::filesystem;

// Empty and relative values are passed over: with XDG_CONFIG_HOME=conf and HOME=/home/u the result
// lies in /home/u/.config/autostart.
std::optional<fs::path> autostart_entry_path() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config != nullptr && config[0] == '/') return fs::path(config) / "autostart" / kAutostartFileName;
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') return fs::path(home) / ".config" / "autostart" / kAutostartFileName;
    return std::nullopt;
}

// Returns an empty path when the link cannot be read; callers test for that instead of catching an
// exception.
fs::path current_executable() {
    std::error_code ec;
    auto path = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : path;
}

void start_autostart() {
    if (!autostart_entry_path())
        throw std::runtime_error("cannot find the user's config folder (neither XDG_CONFIG_HOME nor HOME is set)");
    if (current_executable().empty()) throw std::runtime_error("the program's own path is unknown");
}

// The order of the two passes matters, as the second doubles the backslashes put in by the first.
// The argument a$b becomes "a\$b" and then "a\\$b"; a single backslash ends up as four, and 50% as
// "50%%".
std::string desktop_exec_argument(std::string_view argument) {
    // Quoted whole; inside the quotes ", `, $ and \ take a backslash.
    std::string quoted = "\"";
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    // Then the escapes of a string value, and "%" doubled so it is not read
    // as a field code.
    std::string out;
    for (char c : quoted) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case '%': out += "%%"; break;
            default: out += c;
        }
    }
    return out;
}

std::string Autostart::desktop_entry_text() const {
    std::ostringstream text;
    text << "[Desktop Entry]\n"
         << "Type=Application\n"
         << "Version=1.0\n"
         << "Name=Quorvel\n"
         << "Comment=Start Quorvel when you log in\n"
         << "Exec=" << desktop_exec_argument(executable_.string()) << "\n"
         << "Terminal=false\n"
         << "X-GNOME-Autostart-enabled=true\n";
    return text.str();
}

void Autostart::enable() const {
    if (executable_.empty()) throw CommandError("Failed to enable autostart: the program's own path is unknown");
    std::error_code ec;
    fs::create_directories(entry_.parent_path(), ec);
    if (ec) throw CommandError("Failed to enable autostart: " + ec.message());
    // Written beside the entry and renamed over it, so a reader never sees half a file.
    fs::path temp = entry_;
    temp += ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << desktop_entry_text();
        // Brings out a write error, such as a full disk, before the stream is tested.
        out.flush();
        if (!out) {
            fs::remove(temp, ec);
            throw CommandError("Failed to enable autostart: cannot write " + temp.string());
        }
    }
    fs::rename(temp, entry_, ec);
    if (ec) {
        // A separate code, so that removing the temporary file does not overwrite the rename's
        // error in ec.
        std::error_code ignored;
        fs::remove(temp, ignored);
        throw CommandError("Failed to enable autostart: " + ec.message());
    }
}

void Autostart::disable() const {
    std::error_code ec;
    fs::remove(entry_, ec);
    if (ec) throw CommandError("Failed to disable autostart: " + ec.message());
}

// An entry that cannot be opened counts as off. The mark must be a whole line equal to
// Hidden=true; enable() writes no such line, so it also clears an earlier mark.
bool Autostart::is_enabled() const {
    std::error_code ec;
    if (!fs::is_regular_file(entry_, ec)) return false;
    std::ifstream in(entry_);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line))
        if (line == "Hidden=true") return false;
    return true;
}

}  // namespace quorvel::plugins
