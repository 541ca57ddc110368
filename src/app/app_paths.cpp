#include <cstdlib>

#include "app/app_context.h"

namespace quorvel {

namespace {
std::filesystem::path env_dir(const char* name, const char* home_suffix) {
    const char* v = std::getenv(name);
    if (v != nullptr && *v == '/') return v;
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home != nullptr && *home != '\0' ? home : "/tmp") / home_suffix;
}
}  // namespace

AppPaths AppPaths::resolve() {
    // Linux keeps roaming and local data in the same XDG data folder.
    auto data = env_dir("XDG_DATA_HOME", ".local/share") / kAppIdentifier;
    return AppPaths{data, data, data / "logs"};
}

AppPaths AppPaths::under(const std::filesystem::path& root) {
    return AppPaths{root / "data", root / "local", root / "local" / "logs"};
}

}  // namespace quorvel
