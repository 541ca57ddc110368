/*
 * Looks for a newer release in a feed, downloads its package and checks the signature, all on
 * request of page commands. A check walks the configured endpoints through check_url, fetch and
 * parse_feed, and the resulting offer is kept in the process-wide Pending table under an id. The
 * page hands that id back to download the same offer. Settings are rebuilt for each command that
 * uses them, and packages are held whole in memory, since the signature is checked over the
 * complete bytes.
 */
#include "updater/updater.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <spdlog/spdlog.h>

#include "bridge/args.h"
#include "bridge/json_text.h"
#include "managed_api/http_client.h"
#include "updater/minisign.h"

#ifndef QUORVEL_UPDATE_ENDPOINT
#define QUORVEL_UPDATE_ENDPOINT ""
#endif
#ifndef QUORVEL_UPDATE_PUBKEY
#define QUORVEL_UPDATE_PUBKEY ""
#endif

namespace quorvel::updater {

namespace {

constexpr std::size_t kMaxPackageBytes = 512u * 1024u * 1024u;
constexpr std::size_t kMaxFeedBytes = 1024u * 1024u;
constexpr const char* kPlatformKey = "linux-x86_64";

std::string env_or(const char* name, const char* fallback) {
    // A variable that is set but empty counts as unset, so it cannot blank out the built-in value.
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0' ? v : fallback;
}

bool has_control_chars(const std::string& s) {
    // Iterating as unsigned char matters: with a signed char, bytes from 0x80 up would be negative
    // and be taken for control characters.
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7f) return true;
    return false;
}

// Only web addresses are fetched: a feed or package URL from the feed itself
// must not reach local files or other protocols.
void check_url(const std::string& url, const char* what) {
    if (has_control_chars(url) || !(url.rfind("https://", 0) == 0 || url.rfind("http://", 0) == 0))
        throw CommandError(std::string("Invalid ") + what + " address: only http and https are allowed");
}

// Downloaded and verified packages, by the id handed to the page.
struct Pending {
    // Guards the three members below; hold it for every access to them.
    std::mutex mutex;
    int next_id = 1;
    std::map<int, UpdateOffer> offers;
    std::map<int, std::string> packages;
};

// Never destroyed, so a command still running while the process tears down its statics can go on
// using it.
Pending& pending() {
    static Pending* p = new Pending();
    return *p;
}


// Returns the whole body, or an empty string for status 204, which check() reads as "no update".
// on_start runs once, after the status is accepted and before the first chunk is read; on_chunk
// runs after each chunk has been added.
std::string fetch(const std::string& url, std::size_t limit, std::stop_token stop,
                  const std::function<void(std::size_t)>& on_chunk = {},
                  const std::function<void(std::optional<std::size_t>)>& on_start = {}) {
    managed_api::HttpRequest req;
    req.url = url;
    req.header("Accept", "application/json, application/octet-stream");
    auto res = managed_api::HttpClient::shared().send(req, stop);
    if (res.status() == 204) return {};
    if (res.status() < 200 || res.status() >= 300)
        throw managed_api::HttpError("the server answered with status " + std::to_string(res.status()));
    if (on_start) {
        std::optional<std::size_t> total;
        if (auto len = res.header("content-length")) {
            // An unreadable length leaves `total` empty and the download goes on: the value is
            // only passed to on_start, while the limit below counts the bytes that really arrive.
            try {
                total = static_cast<std::size_t>(std::stoull(*len));
            } catch (...) {
            }
        }
        on_start(total);
    }
    std::string body;
    while (auto chunk = res.next_chunk(stop)) {
        if (chunk->empty()) break;
        // Tested before appending, so the body never grows past the limit; a body of exactly
        // `limit` bytes is accepted.
        if (body.size() + chunk->size() > limit) throw managed_api::HttpError("the download is larger than allowed");
        body += *chunk;
        if (on_chunk) on_chunk(chunk->size());
    }
    return body;
}

Json offer_json(int rid, const UpdateOffer& offer) {
    return Json{{"rid", rid},
                {"currentVersion", kAppVersion},
                {"version", offer.version},
                {"date", offer.date ? Json(*offer.date) : Json()},
                {"body", offer.notes ? Json(*offer.notes) : Json()},
                {"rawJson", Json::object()}};
}

// The first endpoint that gives a usable answer decides, even when that answer is "nothing newer".
// Only an HttpError moves on to the next endpoint; a malformed feed throws CommandError out of the
// loop.
std::optional<UpdateOffer> check(const UpdaterSettings& s, std::stop_token stop) {
    if (s.endpoints.empty()) throw CommandError("Failed to check for updates: no update address is configured");
    if (s.pubkey.empty()) throw CommandError("Failed to check for updates: no update signing key is configured");
    std::string last_error;
    for (const auto& endpoint : s.endpoints) {
        // Outside the try block: a badly formed address ends the check instead of being skipped.
        check_url(endpoint, "update feed");
        try {
            std::string body = fetch(endpoint, kMaxFeedBytes, stop);
            if (body.empty()) return std::nullopt;
            return parse_feed(body, kAppVersion);
        } catch (const managed_api::HttpError& e) {
            // Overwritten on each failure, so the final message carries the error of the last
            // endpoint tried.
            last_error = e.what();
        }
    }
    throw CommandError("Failed to check for updates: " + last_error);
}

// Downloads the offer's package and verifies it against the key; emits the
// progress events the page follows.
std::string download_verified(AppContext& ctx, const UpdaterSettings& s, const UpdateOffer& offer,
                              std::stop_token stop) {
    check_url(offer.url, "update package");
    std::string key_error;
    // The key is parsed before the transfer, so an unusable key fails without downloading up to
    // 512 MiB.
    auto key = parse_minisign_public_key(s.pubkey, key_error);
    if (!key) throw CommandError("Failed to verify the update: " + key_error);
    std::string package;
    try {
        package = fetch(
            offer.url, kMaxPackageBytes, stop,
            [&](std::size_t n) {
                ctx.events.emit(kDownloadEvent, Json{{"event", "Progress"}, {"data", {{"chunkLength", n}}}});
            },
            [&](std::optional<std::size_t> total) {
                ctx.events.emit(kDownloadEvent,
                                Json{{"event", "Started"}, {"data", {{"contentLength", total ? Json(*total) : Json()}}}});
            });
    } catch (const managed_api::HttpError& e) {
        throw CommandError(std::string("Failed to download the update: ") + e.what());
    }
    // "Finished" says that the bytes have arrived, not that they were accepted: the signature is
    // checked after it.
    ctx.events.emit(kDownloadEvent, Json{{"event", "Finished"}});
    if (auto reason = verify_minisign(package, offer.signature, *key); !reason.empty()) {
        spdlog::warn("update {} refused: {}", offer.version, reason);
        throw CommandError("Failed to verify the update: " + reason);
    }
    return package;
}

// Finds the offer a command should work on. A known "rid" returns the stored offer without asking
// the feed again; a missing or unknown one triggers a fresh check, whose offer is stored under a
// new id. Either way `rid_out` receives the id that belongs to the returned offer.
UpdateOffer offer_for(const Args& args, const UpdaterSettings& s, std::stop_token stop, int& rid_out) {
    auto rid = args.optional<int>("rid");
    if (rid) {
        // This lock ends with the block. Keeping it would make other commands wait for the network
        // request in check(), and locking the same mutex again below would deadlock.
        std::lock_guard lock(pending().mutex);
        auto it = pending().offers.find(*rid);
        if (it != pending().offers.end()) {
            rid_out = *rid;
            return it->second;
        }
    }
    auto offer = check(s, stop);
    if (!offer) throw CommandError("No update is available");
    std::lock_guard lock(pending().mutex);
    rid_out = pending().next_id++;
    pending().offers[rid_out] = *offer;
    return *offer;
}

}  // namespace

UpdaterSettings UpdaterSettings::built_in() {
    UpdaterSettings s;
    std::string endpoint = env_or("QUORVEL_UPDATE_ENDPOINT", QUORVEL_UPDATE_ENDPOINT);
    // With no address the list stays empty, which check() reports as missing configuration.
    if (!endpoint.empty()) s.endpoints.push_back(endpoint);
    s.pubkey = env_or("QUORVEL_UPDATE_PUBKEY", QUORVEL_UPDATE_PUBKEY);
    return s;
}

// Splits each version into numbers and a pre-release text and compares the numbers first. "v1.2"
// becomes 1, 2, 0 and equals "1.2.0"; "1.2.0-beta" has equal numbers but a suffix, so it sorts
// before "1.2.0".
int compare_versions(const std::string& a, const std::string& b) {
    auto split = [](const std::string& v) {
        std::string s = v;
        if (!s.empty() && (s[0] == 'v' || s[0] == 'V')) s.erase(0, 1);
        // Build metadata is cut before the dash is searched, otherwise "1.0.0+a-b" would be taken
        // for a pre-release.
        auto build = s.find('+');
        if (build != std::string::npos) s.erase(build);
        std::string pre;
        auto dash = s.find('-');
        if (dash != std::string::npos) {
            pre = s.substr(dash + 1);
            s.erase(dash);
        }
        std::vector<long long> nums;
        std::size_t pos = 0;
        while (pos <= s.size()) {
            auto dot = s.find('.', pos);
            std::string part = s.substr(pos, dot == std::string::npos ? std::string::npos : dot - pos);
            long long n = 0;
            for (char c : part) n = std::isdigit(static_cast<unsigned char>(c)) ? n * 10 + (c - '0') : n;
            nums.push_back(n);
            if (dot == std::string::npos) break;
            pos = dot + 1;
        }
        while (nums.size() < 3) nums.push_back(0);
        return std::make_pair(nums, pre);
    };
    auto [na, pa] = split(a);
    auto [nb, pb] = split(b);
    // Vectors compare element by element, so 0.1.31 against 0.2.0 is settled by 1 < 2 and the 31
    // never counts.
    if (na != nb) return na < nb ? -1 : 1;
    if (pa == pb) return 0;
    if (pa.empty()) return 1;
    if (pb.empty()) return -1;
    return pa < pb ? -1 : 1;
}

std::optional<UpdateOffer> parse_feed(const std::string& body, const std::string& current) {
    Json j;
    try {
        j = parse_json_text(body);
    } catch (const Json::exception&) {
        throw CommandError("Failed to check for updates: the feed is not JSON");
    }
    if (!j.is_object()) throw CommandError("Failed to check for updates: the feed is not JSON");
    // A missing key and a null value both give nothing; any other value that is not a string makes
    // the feed malformed.
    auto text = [&](const Json& obj, const char* key) -> std::optional<std::string> {
        auto it = obj.find(key);
        if (it == obj.end() || it->is_null()) return std::nullopt;
        if (!it->is_string())
            throw CommandError(std::string("Failed to check for updates: the feed's \"") + key + "\" is not a text");
        return it->get<std::string>();
    };
    auto version = text(j, "version");
    if (!version || version->empty()) throw CommandError("Failed to check for updates: the feed names no version");
    // Decided before the address and signature are read, so a feed offering nothing newer need not
    // name a package.
    if (compare_versions(*version, current) <= 0) return std::nullopt;
    UpdateOffer offer;
    offer.version = *version;
    offer.notes = text(j, "notes");
    offer.date = text(j, "pub_date");
    const Json* source = &j;
    // Once "platforms" is an object it must hold an entry for this platform; a top-level "url" is
    // then no fallback. Version, notes and date are read from the top level in both layouts.
    if (auto p = j.find("platforms"); p != j.end() && p->is_object()) {
        auto entry = p->find(kPlatformKey);
        if (entry == p->end() || !entry->is_object())
            throw CommandError("Failed to check for updates: the feed has no package for this platform");
        source = &*entry;
    }
    auto url = text(*source, "url");
    auto signature = text(*source, "signature");
    if (!url || url->empty()) throw CommandError("Failed to check for updates: the feed names no package address");
    // An unsigned release is refused here, before anything is downloaded.
    if (!signature || signature->empty()) throw CommandError("Failed to check for updates: the package is not signed");
    offer.url = *url;
    offer.signature = *signature;
    return offer;
}

void register_commands(AppContext& ctx) {
    ctx.commands.add("plugin:updater|check", CommandMode::Async, [](const Invocation& inv) -> Json {
        auto s = UpdaterSettings::built_in();  // never from the page: it cannot choose the key
        auto offer = check(s, {});
        if (!offer) return nullptr;
        std::lock_guard lock(pending().mutex);
        // Each successful check stores its offer under a new id, so ids handed out earlier keep
        // working.
        int rid = pending().next_id++;
        pending().offers[rid] = *offer;
        return offer_json(rid, *offer);
    });
    ctx.commands.add("plugin:updater|download", CommandMode::Async, [&ctx](const Invocation& inv) -> Json {
        auto s = UpdaterSettings::built_in();  // never from the page: it cannot choose the key
        int rid = 0;
        auto offer = offer_for(inv.args, s, {}, rid);
        std::string package = download_verified(ctx, s, offer, {});
        std::lock_guard lock(pending().mutex);
        // Reached only when download_verified did not throw, so the table holds verified packages
        // only. Downloading the same id again replaces the entry.
        pending().packages[rid] = std::move(package);
        return nullptr;
    });
    // There is no installer for this platform: a verified package is never run.
    ctx.commands.add("plugin:updater|install", CommandMode::Async,
                     [](const Invocation&) -> Json { throw CommandError(kInstallUnsupported); });
    ctx.commands.add("plugin:updater|download_and_install", CommandMode::Async, [&ctx](const Invocation& inv) -> Json {
        auto s = UpdaterSettings::built_in();  // never from the page: it cannot choose the key
        int rid = 0;
        auto offer = offer_for(inv.args, s, {}, rid);
        download_verified(ctx, s, offer, {});
        // Thrown even after a good download; a download or signature error surfaces first with its
        // own text.
        throw CommandError(kInstallUnsupported);
    });
}

}  // namespace quorvel::updater
