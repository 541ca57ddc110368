/*
 * Sends HTTP requests through libcurl and hands the response body out piece by piece, keeping
 * connections open for later requests to the same scheme, host and port. A send takes an idle
 * transfer from the pool or makes one, sets its options afresh and drives it until the response
 * head is in. The response then owns the transfer, and reading chunks drives it further on the
 * caller's thread. When the response is destroyed, the transfer goes back to the pool if it ended
 * well. The response keeps a plain pointer to its client, so the client must outlive it.
 */
#include "managed_api/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <map>
#include <mutex>

namespace quorvel::managed_api {

namespace {

// Compares without regard to case, so "content-type" matches "Content-Type". The casts to unsigned
// char are needed because tolower is undefined for negative char values.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// curl_global_init must run before other libcurl use; call_once lets several threads arrive here
// at the same time.
void global_init_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

std::string host_key_of(const std::string& url) {
    global_init_once();
    CURLU* u = curl_url();
    if (u == nullptr) return {};
    std::string key;
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char* scheme = nullptr;
        char* host = nullptr;
        char* port = nullptr;
        // CURLU_DEFAULT_PORT fills in the scheme's port when the URL names none. Parts not reached
        // stay null, which curl_free accepts.
        if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
            curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
            key = lower(scheme) + "://" + lower(host) + ":" + port;
        }
        curl_free(scheme);
        curl_free(host);
        curl_free(port);
    }
    curl_url_cleanup(u);
    return key;
}

// One pooled slot: a transfer handle inside its own multi handle. The multi
// handle's connection cache (one connection) keeps the connection open
// between requests.
struct HttpResponse::Transfer {
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    std::string host_key;

    // Per request.
    curl_slist* header_list = nullptr;
    curl_mime* mime = nullptr;
    std::string body;
    char error_buffer[CURL_ERROR_SIZE] = {0};
    int status = 0;
    std::vector<HttpHeader> headers;
    bool head_complete = false;
    bool attached = false;
    bool done = false;
    CURLcode result = CURLE_OK;
    // Filled by on_body while the transfer is pumped and emptied by next_chunk. Body bytes that
    // arrive along with the head wait here until the first read.
    std::string pending;  // body bytes delivered but not yet handed out

    // Either handle may come out null; send checks for that before it uses a new transfer.
    Transfer() {
        multi = curl_multi_init();
        easy = curl_easy_init();
        curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, 1L);
    }
    ~Transfer() {
        clear_request();
        if (easy) curl_easy_cleanup(easy);
        if (multi) curl_multi_cleanup(multi);
    }

    // Brings the slot back to its state between requests, keeping the two handles and the host
    // key. The easy handle is detached first, because libcurl may still use the header list, form
    // and body while the transfer is attached. Calling it twice does no harm.
    void clear_request() {
        if (attached) {
            curl_multi_remove_handle(multi, easy);
            attached = false;
        }
        if (header_list) curl_slist_free_all(header_list);
        header_list = nullptr;
        if (mime) curl_mime_free(mime);
        mime = nullptr;
        body.clear();
        body.shrink_to_fit();
        error_buffer[0] = 0;
        status = 0;
        headers.clear();
        head_complete = false;
        done = false;
        result = CURLE_OK;
        pending.clear();
    }

    // Prefers the detailed text libcurl wrote to the error buffer, and falls back to the general
    // text for the result code.
    std::string describe() const {
        std::string text = error_buffer[0] ? std::string(error_buffer) : std::string(curl_easy_strerror(result));
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        return text;
    }

    // Called by libcurl with one header line at a time. It must return the full byte count, since
    // any other value makes libcurl fail the transfer.
    static size_t on_header(char* data, size_t size, size_t count, void* user) {
        auto* t = static_cast<Transfer*>(user);
        const size_t n = size * count;
        std::string_view line(data, n);
        if (t->head_complete) return n;  // trailers
        if (line.rfind("HTTP/", 0) == 0) {
            // A new status line starts a new head, so what an earlier one left, such as a 100
            // Continue, is dropped.
            t->headers.clear();
            t->status = 0;
            auto sp = line.find(' ');
            if (sp != std::string_view::npos) {
                int code = 0;
                // In "HTTP/1.1 404 Not Found" the digits after the first space build up 4, 40,
                // 404; the loop stops at the next space.
                for (std::size_t i = sp + 1; i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])); ++i)
                    code = code * 10 + (line[i] - '0');
                t->status = code;
            }
            return n;
        }
        if (line == "\r\n" || line == "\n") {
            long code = 0;
            curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
            if (code != 0) t->status = static_cast<int>(code);
            // A blank line after a 1xx status does not finish the head, as the final response is
            // still to come: 100 leaves it open, the 200 that follows closes it.
            if (t->status >= 200 || t->status == 0) t->head_complete = true;
            return n;
        }
        auto colon = line.find(':');
        if (colon != std::string_view::npos) {
            std::string_view name = line.substr(0, colon);
            std::string_view value = line.substr(colon + 1);
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
            // Also removes the line's own CR LF, so " text/html \r\n" is stored as "text/html".
            while (!value.empty() && (value.back() == '\n' || value.back() == '\r' || value.back() == ' ' ||
                                      value.back() == '\t'))
                value.remove_suffix(1);
            t->headers.push_back({std::string(name), std::string(value)});
        }
        return n;
    }

    static size_t on_body(char* data, size_t size, size_t count, void* user) {
        auto* t = static_cast<Transfer*>(user);
        const size_t n = size * count;
        t->head_complete = true;  // a body byte means the head is over
        // The data is valid only during this call, so it is copied. Several calls within one
        // perform join into a single chunk.
        t->pending.append(data, n);
        return n;
    }

    // Runs the transfer until `ready()` holds or the transfer ends.
    template <class Ready>
    void pump(std::stop_token stop, Ready ready) {
        // curl_multi_wakeup may be called from another thread and ends the poll below early, so a
        // stop need not wait out its second. The callback's destructor waits for a running call,
        // so the multi handle is not touched after pump returns.
        std::stop_callback wake(stop, [m = multi] { curl_multi_wakeup(m); });
        for (;;) {
            if (stop.stop_requested()) throw HttpAborted();
            int running = 0;
            CURLMcode mc = curl_multi_perform(multi, &running);
            // A failure of the multi handle itself sends no completion message, so it is recorded
            // as the transfer's result. That ends the loop, gives describe its text and keeps the
            // slot out of the pool.
            if (mc != CURLM_OK) {
                done = true;
                result = CURLE_FAILED_INIT;
                std::snprintf(error_buffer, sizeof error_buffer, "%s", curl_multi_strerror(mc));
            }
            int queued = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
                if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) {
                    done = true;
                    result = msg->data.result;
                }
            }
            // Checked after the perform and before the poll, so data that has just arrived is not
            // held up by a wait.
            if (ready() || done) return;
            curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
        }
    }
};

struct HttpClient::Impl {
    Options options;
    CURLSH* share = nullptr;
    // One mutex for each kind of shared data, indexed by libcurl's own enum, so DNS lookups and
    // TLS sessions do not block each other.
    std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks;
    mutable std::mutex pool_mutex;
    // Keyed by host_key_of. Slots are added and taken at the back, so the one returned last is
    // reused first.
    std::map<std::string, std::vector<std::unique_ptr<HttpResponse::Transfer>>> idle;

    static void lock_cb(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<Impl*>(user)->share_locks[data].lock();
    }
    static void unlock_cb(CURL*, curl_lock_data data, void* user) {
        static_cast<Impl*>(user)->share_locks[data].unlock();
    }
};

HttpClient::HttpClient() : HttpClient(Options{}) {}

HttpClient::HttpClient(Options options) : impl_(std::make_unique<Impl>()) {
    global_init_once();
    impl_->options = options;
    impl_->share = curl_share_init();
    if (impl_->share == nullptr) throw std::runtime_error("failed to build shared HTTP client");
    curl_share_setopt(impl_->share, CURLSHOPT_LOCKFUNC, &Impl::lock_cb);
    curl_share_setopt(impl_->share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock_cb);
    curl_share_setopt(impl_->share, CURLSHOPT_USERDATA, impl_.get());
    // Name lookups and TLS sessions are shared by all transfers of this client; open connections
    // stay with their own slot.
    curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

HttpClient::~HttpClient() {
    {
        std::lock_guard lock(impl_->pool_mutex);
        // Idle handles are attached to the share and must go first, as libcurl refuses to clean up
        // a share that is still in use.
        impl_->idle.clear();
    }
    curl_share_cleanup(impl_->share);
}

HttpClient& HttpClient::shared() {
    // Built once; lives until the process ends (never destroyed, so a request
    // still running at exit cannot meet a dead client).
    static HttpClient* client = new HttpClient();
    return *client;
}

std::size_t HttpClient::idle_count(const std::string& host_key) const {
    std::lock_guard lock(impl_->pool_mutex);
    auto it = impl_->idle.find(host_key);
    return it == impl_->idle.end() ? 0 : it->second.size();
}

void HttpClient::release(std::unique_ptr<HttpResponse::Transfer> t) {
    if (!t) return;
    // Read before clear_request, which resets both done and result. A response dropped before its
    // transfer ended is not done, so its connection, with unread body on it, is not reused.
    const bool reusable = t->done && t->result == CURLE_OK && !t->host_key.empty();
    t->clear_request();
    if (!reusable) return;  // dropped with its connection
    std::lock_guard lock(impl_->pool_mutex);
    auto& slots = impl_->idle[t->host_key];
    // Past the limit the slot is not stored, and closes its connection when it goes out of scope.
    if (slots.size() < impl_->options.max_idle_per_host) slots.push_back(std::move(t));
}

// Returns once the head is complete; the body is left to next_chunk. Throws HttpAborted on a stop,
// HttpFormError for a form part libcurl rejects, and HttpError when no response could be had.
HttpResponse HttpClient::send(const HttpRequest& request, std::stop_token stop) {
    std::string key = host_key_of(request.url);
    std::unique_ptr<HttpResponse::Transfer> t;
    if (!key.empty()) {
        std::lock_guard lock(impl_->pool_mutex);
        auto it = impl_->idle.find(key);
        if (it != impl_->idle.end() && !it->second.empty()) {
            // Taken out of the pool under the lock, so no other request can use the slot; the lock
            // is not held during network work.
            t = std::move(it->second.back());
            it->second.pop_back();
        }
    }
    if (!t) {
        t = std::make_unique<HttpResponse::Transfer>();
        if (t->multi == nullptr || t->easy == nullptr) throw HttpError("failed to create a transfer handle");
        // An empty key still gets a transfer, but release will not pool it.
        t->host_key = key;
    }
    CURL* e = t->easy;
    // Clears the last request's options, so all of them are set again below; the open connection
    // is kept in the multi handle.
    curl_easy_reset(e);
    curl_easy_setopt(e, CURLOPT_SHARE, impl_->share);
    curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->error_buffer);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, impl_->options.keepalive_secs);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, impl_->options.keepalive_secs);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &HttpResponse::Transfer::on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &HttpResponse::Transfer::on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // The limit covers the whole transfer, reading the body included. Zero or less sets none.
    if (request.timeout_ms > 0) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, request.timeout_ms);

    for (const auto& h : request.headers) {
        // "Name:" alone would remove a header; "Name;" sends it empty.
        std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
        t->header_list = curl_slist_append(t->header_list, line.c_str());
    }
    // No "Expect: 100-continue" round trip before large bodies.
    t->header_list = curl_slist_append(t->header_list, "Expect:");

    if (request.form) {
        t->mime = curl_mime_init(e);
        for (const auto& part : *request.form) {
            curl_mimepart* p = curl_mime_addpart(t->mime);
            CURLcode rc = curl_mime_name(p, part.name.c_str());
            if (rc == CURLE_OK) rc = curl_mime_data(p, part.data.data(), part.data.size());
            if (rc == CURLE_OK && part.filename) rc = curl_mime_filename(p, part.filename->c_str());
            if (rc == CURLE_OK && part.content_type) rc = curl_mime_type(p, part.content_type->c_str());
            if (rc == CURLE_OK && !part.headers.empty()) {
                curl_slist* list = nullptr;
                for (const auto& h : part.headers) list = curl_slist_append(list, h.c_str());
                rc = curl_mime_headers(p, list, 1);  // the part owns the list
            }
            if (rc != CURLE_OK) {
                std::string text = curl_easy_strerror(rc);
                t->clear_request();
                throw HttpFormError(text);
            }
        }
        curl_easy_setopt(e, CURLOPT_MIMEPOST, t->mime);
    } else if (request.body) {
        bool has_type = std::any_of(request.headers.begin(), request.headers.end(),
                                    [](const HttpHeader& h) { return iequals(h.name, "Content-Type"); });
        // libcurl would add a form content type to a plain body; a request
        // without one sends none.
        if (!has_type) t->header_list = curl_slist_append(t->header_list, "Content-Type:");
        // libcurl does not copy POSTFIELDS, so the slot holds its own copy, which must stay
        // unchanged until the transfer is detached.
        t->body = *request.body;
        curl_easy_setopt(e, CURLOPT_POST, 1L);
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->body.size()));
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, t->body.data());
    } else if (request.method == "POST") {
        t->header_list = curl_slist_append(t->header_list, "Content-Type:");
        curl_easy_setopt(e, CURLOPT_POST, 1L);
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, "");
    } else {
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    }
    // Replaces just the method word; the body handling chosen above stays. A PUT with a body is
    // thus set up as a POST and sent as PUT.
    if (request.method != "GET" && request.method != "POST")
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    // Set after the last append, because the first append to an empty list creates its head and
    // the branches above may add lines.
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->header_list);

    if (curl_multi_add_handle(t->multi, e) != CURLM_OK) {
        t->clear_request();
        throw HttpError("failed to start the request");
    }
    t->attached = true;
    try {
        t->pump(stop, [&] { return t->head_complete; });
    } catch (...) {
        t->clear_request();
        throw;
    }
    // A transfer that fails after a status arrived still yields a response; its error comes out of
    // next_chunk once the bytes received have been read.
    if (!t->head_complete || (t->done && t->result != CURLE_OK && t->status == 0)) {
        std::string text = t->describe();
        t->clear_request();
        throw HttpError(text);
    }
    int status = t->status;
    std::vector<HttpHeader> headers = t->headers;
    return HttpResponse(this, std::move(t), status, std::move(headers));
}

HttpResponse::HttpResponse(HttpClient* client, std::unique_ptr<Transfer> transfer, int status,
                           std::vector<HttpHeader> headers)
    : client_(client), transfer_(std::move(transfer)), status_(status), headers_(std::move(headers)) {}

// A moved-from response has a null transfer, so its destructor releases nothing and next_chunk
// reports the end.
HttpResponse::HttpResponse(HttpResponse&&) noexcept = default;
HttpResponse& HttpResponse::operator=(HttpResponse&&) noexcept = default;

HttpResponse::~HttpResponse() {
    if (client_ && transfer_) client_->release(std::move(transfer_));
}

// The first header of that name wins when it occurs more than once.
std::optional<std::string> HttpResponse::header(std::string_view name) const {
    for (const auto& h : headers_)
        if (iequals(h.name, name)) return h.value;
    return std::nullopt;
}

// Waits for body bytes and returns all that have gathered, never an empty string. Nothing is
// returned at the end of the body. Bytes already received go out before an error is thrown.
std::optional<std::string> HttpResponse::next_chunk(std::stop_token stop) {
    if (!transfer_) return std::nullopt;
    Transfer& t = *transfer_;
    if (t.pending.empty() && !t.done) t.pump(stop, [&] { return !t.pending.empty(); });
    if (!t.pending.empty()) {
        std::string out;
        out.swap(t.pending);
        return out;
    }
    if (t.result != CURLE_OK) throw HttpError(t.describe());
    return std::nullopt;
}

// Gathers what next_chunk has not handed out yet. If it throws midway, the text read so far is
// lost.
std::string HttpResponse::read_all(std::stop_token stop) {
    std::string all;
    while (auto chunk = next_chunk(stop)) all += *chunk;
    return all;
}

}  // namespace quorvel::managed_api
