#pragma once
#include <optional>
#include <string>
#include <vector>

#include "app/app_context.h"

namespace quorvel::updater {

// Where updates come from: the feed address and the minisign public key that
// every package must be signed with. Built-in values come from the build; the
// environment (QUORVEL_UPDATE_ENDPOINT, QUORVEL_UPDATE_PUBKEY) may replace them.
struct UpdaterSettings {
    std::vector<std::string> endpoints;
    std::string pubkey;

    static UpdaterSettings built_in();
};

// One release offered by the feed.
struct UpdateOffer {
    std::string version;
    std::optional<std::string> date;
    std::optional<std::string> notes;
    std::string url;
    std::string signature;
};

// Reads a feed answer: {"version", "notes", "pub_date", "url", "signature"} or
// the same with "url"/"signature" under "platforms"["linux-x86_64"]. Returns
// nothing when the answer offers no newer version than `current`; throws
// CommandError with a readable text when the answer is malformed.
std::optional<UpdateOffer> parse_feed(const std::string& body, const std::string& current);

// -1, 0 or 1 comparing dotted versions ("0.1.30" < "0.1.31" < "0.2.0"); a
// pre-release suffix ("-beta.1") sorts before the release.
int compare_versions(const std::string& a, const std::string& b);

inline constexpr const char* kDownloadEvent = "updater-download-progress";
inline constexpr const char* kInstallUnsupported =
    "Installing updates is not supported on Linux: download the new version from the product's web site";

// "plugin:updater|check", "plugin:updater|download", "plugin:updater|download_and_install",
// "plugin:updater|install".
void register_commands(AppContext& ctx);

}  // namespace quorvel::updater
