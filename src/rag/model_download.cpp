/*
 * Fills a folder with the model files it lacks, one after another, over HTTP.
 * fetch_missing_model_files picks the absent names and fetch_file handles one of them: it clears
 * old partial files, lets get_following walk the redirects, streams the body into a TempFile,
 * compares the byte count, then commits. The order matters, since commit is what gives the data
 * its final name, and a file under its final name is skipped by later calls. A failure leaves
 * through an exception, and the TempFile destructor then removes the partial file.
 */
#include "rag/model_download.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "app_log/app_log.h"
#include "managed_api/backend.h"
#include "managed_api/http_client.h"
#include "managed_api/text_util.h"
#include "rag/http_status.h"

#ifndef QUORVEL_EMBEDDING_MODEL_URL
// Used when the environment variable gives no usable address; a build can define the macro itself
// to replace it.
#define QUORVEL_EMBEDDING_MODEL_URL "https://huggingface.co/Qdrant/all-MiniLM-L6-v2-onnx/resolve/main"
#endif

namespace quorvel::rag {

namespace {

namespace fs = std::filesystem;
using managed_api::HttpClient;
using managed_api::HttpError;
using managed_api::HttpRequest;
using managed_api::HttpResponse;

constexpr int kMaxRedirects = 10;
// Shared by TempFile, which puts it in the names it creates, and remove_leftovers, which searches
// for it. The two must agree, or partial files of a killed process would stay in the folder.
constexpr const char* kTempInfix = ".download-";

void log_info(const std::string& text) { log_target("quorvel_lib::rag", spdlog::level::info, text); }

std::string scheme_of(const std::string& url) {
    auto colon = url.find("://");
    std::string s = colon == std::string::npos ? std::string() : url.substr(0, colon);
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The target of a redirect: an absolute address, or a path on the same host.
std::string resolve_location(const std::string& from, const std::string& location) {
    if (location.find("://") != std::string::npos) return location;
    const auto scheme_end = from.find("://");
    const auto host_end = from.find('/', scheme_end == std::string::npos ? 0 : scheme_end + 3);
    const std::string origin = host_end == std::string::npos ? from : from.substr(0, host_end);
    if (!location.empty() && location.front() == '/') return origin + location;
    const auto last = from.rfind('/');
    return (last == std::string::npos || last < scheme_end + 3 ? origin + "/" : from.substr(0, last + 1)) + location;
}

// Sends a GET and follows redirects (never from https down to http).
HttpResponse get_following(HttpClient& client, std::string url, std::stop_token stop) {
    // The counter is tested only after a redirect has arrived, so ten redirects are followed and
    // the eleventh throws. Other statuses, errors included, go back to the caller to judge.
    for (int hop = 0;; ++hop) {
        HttpRequest request;
        request.url = url;
        HttpResponse response = client.send(request, stop);
        const int status = response.status();
        const bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
        if (!redirect) return response;
        auto location = response.header("Location");
        if (!location || location->empty()) throw std::runtime_error("HTTP " + status_with_reason(status) + " without a Location");
        if (hop >= kMaxRedirects) throw std::runtime_error("too many redirects");
        std::string next = resolve_location(url, *location);
        const std::string scheme = scheme_of(next);
        // Schemes other than http and https are refused even when coming from http. A move from
        // http up to https is allowed, and from then on the chain has to stay on https.
        if ((scheme != "https" && scheme != "http") || (scheme_of(url) == "https" && scheme != "https"))
            throw std::runtime_error("refused redirect to " + next);
        // The next relative Location and the next scheme check both work from the address just
        // reached, not from the first one.
        url = std::move(next);
    }
}

// Owns a temporary file from creation to rename. Unless commit succeeds, the destructor deletes
// it, so a throw anywhere in between needs no clean-up by the caller.
class TempFile {
public:
    explicit TempFile(const fs::path& final_path) {
        path_ = final_path.native() + kTempInfix + "XXXXXX";
        // The call overwrites the XXXXXX in path_ with the characters it chose, so path_ then
        // holds the real name for unlink and rename. The file sits beside its target, which keeps
        // the rename within one folder.
        fd_ = ::mkostemp(path_.data(), O_CLOEXEC);
        if (fd_ < 0) throw std::runtime_error(std::string("cannot create a file in the cache folder: ") + std::strerror(errno));
    }
    ~TempFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!kept_) ::unlink(path_.c_str());
    }
    void write(const std::string& bytes) {
        const char* p = bytes.data();
        std::size_t left = bytes.size();
        while (left > 0) {
            ssize_t n = ::write(fd_, p, left);
            if (n < 0) {
                if (errno == EINTR) continue;
                throw std::runtime_error(std::string("cannot write to the cache folder: ") + std::strerror(errno));
            }
            // A write may take fewer bytes than asked; the loop goes on from the first byte not
            // yet written.
            p += n;
            left -= static_cast<std::size_t>(n);
        }
    }
    // Makes the complete file appear under its final name.
    void commit(const fs::path& final_path) {
        if (::fsync(fd_) != 0 || ::close(fd_) != 0) {
            fd_ = -1;
            throw std::runtime_error(std::string("cannot write to the cache folder: ") + std::strerror(errno));
        }
        // Marks the descriptor as closed, so the destructor does not close a number that may by
        // then belong to another file.
        fd_ = -1;
        // Reached only after the data was synced and the file closed, so the final name does not
        // appear before the contents are written out. An existing file of that name is replaced.
        if (::rename(path_.c_str(), final_path.c_str()) != 0)
            throw std::runtime_error(std::string("cannot store the file in the cache folder: ") + std::strerror(errno));
        kept_ = true;
    }

private:
    std::string path_;
    int fd_ = -1;
    bool kept_ = false;
};

// Leftovers of a download that was cut off (the process ended mid-way).
void remove_leftovers(const fs::path& folder, const std::string& name) {
    std::error_code ec;
    // For "model.onnx" this matches names starting with "model.onnx.download-", so the finished
    // file and the other files' leftovers stay.
    const std::string prefix = name + kTempInfix;
    for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        if (it->path().filename().native().rfind(prefix, 0) == 0) fs::remove(it->path(), ec);
}

void fetch_file(const fs::path& folder, const std::string& base_url, const std::string& name, std::stop_token stop) {
    const std::string url = managed_api::backend_url(base_url, "/" + name);
    log_info("downloading embedding model file " + name + " from " + url);
    remove_leftovers(folder, name);
    // A client of its own for this download.
    HttpClient client;
    // Built inside the try, so that failures get the file name and address added, yet needed after
    // it for the status and the body.
    std::optional<HttpResponse> response;
    try {
        response.emplace(get_following(client, url, stop));
    } catch (const HttpError& e) {
        throw std::runtime_error("could not download " + name + " from " + url + ": " + e.what());
    } catch (const std::runtime_error& e) {
        throw std::runtime_error("could not download " + name + " from " + url + ": " + e.what());
    }
    if (response->status() < 200 || response->status() > 299)
        throw std::runtime_error("could not download " + name + " from " + url + ": HTTP " +
                                 status_with_reason(response->status()));
    // Stays empty when the header is absent or not a number; the length check below is then
    // skipped.
    std::optional<std::uint64_t> expected;
    if (auto length = response->header("Content-Length")) {
        try {
            expected = std::stoull(*length);
        } catch (const std::exception&) {
        }
    }
    const fs::path target = folder / name;
    TempFile temp(target);
    std::uint64_t received = 0;
    try {
        while (auto chunk = response->next_chunk(stop)) {
            // Errors from the disk are not reworded as a cut-off download; they carry the text
            // that write gave them.
            temp.write(*chunk);
            received += chunk->size();
        }
    } catch (const HttpError& e) {
        throw std::runtime_error("download of " + name + " was cut off: " + e.what());
    }
    // Catches a body that ended early without a transport error. It has to come before commit,
    // because afterwards the short file would count as present.
    if (expected && received != *expected)
        throw std::runtime_error("download of " + name + " was cut off: " + std::to_string(received) + " of " +
                                 std::to_string(*expected) + " bytes arrived");
    temp.commit(target);
    log_info("downloaded embedding model file " + name + " (" + std::to_string(received) + " bytes)");
}

}  // namespace

std::string model_base_url() {
    const char* v = std::getenv(kModelUrlVar);
    // An empty variable counts as unset, and so does one that is not valid UTF-8.
    if (v == nullptr || *v == '\0' || !managed_api::is_valid_utf8(v)) return QUORVEL_EMBEDDING_MODEL_URL;
    return v;
}

void fetch_missing_model_files(const fs::path& folder, const std::string& base_url, std::stop_token stop) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) throw std::runtime_error("cannot create the cache folder " + folder.string() + ": " + ec.message());
    for (const char* name : kModelFiles) {
        // Only presence is tested, not size or content. After a failure the next call therefore
        // resumes with the files still absent, and a check that itself fails leads to a download.
        if (fs::is_regular_file(folder / name, ec)) continue;
        fetch_file(folder, base_url, name, stop);
    }
}

}  // namespace quorvel::rag
