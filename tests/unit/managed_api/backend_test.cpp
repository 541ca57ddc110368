/*
 * Holds the managed API helpers to exact text: the URLs, headers, error messages and latency lines
 * they build, and the audio they decode. The pure helpers are called directly, mostly from tables
 * of input and expected output. Those that depend on the process environment run inside scoped
 * guards, which set or clear a variable before the call and put it back afterwards. The guards
 * change state shared by the whole process, so these tests cannot run in parallel threads of one
 * process.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "bridge/command_error.h"
#include "managed_api/backend.h"
#include "managed_api/latency_debug.h"
#include "managed_api/managed_api.h"

namespace ma = quorvel::managed_api;
namespace ld = quorvel::latency_debug;

namespace {

// Sets or clears an environment variable for one scope.
class EnvVar {
public:
    // The old value is copied before setenv or unsetenv runs, since either may invalidate the
    // pointer getenv returned. A null value clears the variable, while "" sets it to empty; the
    // tests rely on that difference.
    EnvVar(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    ~EnvVar() {
        if (old_) setenv(name_, old_->c_str(), 1);
        else unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the guard.
    const char* name_;
    // Empty when the variable was unset, so the destructor removes it again instead of leaving it
    // set to "".
    std::optional<std::string> old_;
};

}  // namespace

TEST(BackendUrl, TrailingSlashesAndPaths) {
    EXPECT_EQ(ma::backend_url("https://svc.example", "/v1/usage"), "https://svc.example/v1/usage");
    EXPECT_EQ(ma::backend_url("https://svc.example/", "/v1/usage"), "https://svc.example/v1/usage");
    EXPECT_EQ(ma::backend_url("https://svc.example///", "/v1/usage"), "https://svc.example/v1/usage");
    // A path inside the endpoint is kept and only its trailing slash goes; the query is appended
    // as given.
    EXPECT_EQ(ma::backend_url("https://svc.example/base/", "/v1/stt/transcribe", "?partial=true"),
              "https://svc.example/base/v1/stt/transcribe?partial=true");
    EXPECT_EQ(ma::backend_url("", "/v1/usage"), "/v1/usage");
    EXPECT_EQ(ma::backend_url("svc.example", "/v1/usage"), "svc.example/v1/usage");  // not corrected
}

TEST(ManagedApiContext, SaysWhenTheServiceMayNotBeSetUp) {
    struct Row {
        const char* endpoint;  // null: APP_ENDPOINT unset
        // Null leaves API_ACCESS_KEY unset. An empty key is reported as "not set" too, as the 403
        // row shows.
        const char* key;
        // Goes only to refused_setup_note. With an endpoint but no key, 403 yields the note and
        // 500 yields nothing, because a server error does not point to a missing key.
        std::uint16_t status;
        const char* unreachable;
        const char* refused;
    } rows[] = {
        {nullptr, nullptr, 401, "no AI service is set up (APP_ENDPOINT and API_ACCESS_KEY are not set): ",
         "no AI service is set up (APP_ENDPOINT and API_ACCESS_KEY are not set): "},
        {nullptr, "key-1", 401, "no AI service is set up (APP_ENDPOINT is not set): ", ""},
        {"http://svc", "", 403, "", "no AI service is set up (API_ACCESS_KEY is not set): "},
        {"http://svc", nullptr, 500, "", ""},
        {"http://svc", "key-1", 401, "", ""},
    };
    for (const auto& row : rows) {
        // Built anew for each row and destroyed at the end of the pass, so no row sees the
        // previous row's values.
        EnvVar e(ma::kEndpointVar, row.endpoint), k(ma::kAccessKeyVar, row.key);
        auto ctx = ma::managed_api_context();
        EXPECT_EQ(ctx.endpoint_given, row.endpoint != nullptr);
        EXPECT_EQ(ma::unreachable_setup_note(ctx), row.unreachable) << (row.endpoint ? row.endpoint : "-");
        EXPECT_EQ(ma::refused_setup_note(ctx, row.status), row.refused) << row.status;
    }
}

TEST(ManagedApiContext, ReadsTheEnvironmentAtEveryCall) {
    {
        EnvVar e(ma::kEndpointVar, nullptr), k(ma::kAccessKeyVar, nullptr);
        auto ctx = ma::managed_api_context();
        EXPECT_EQ(ctx.endpoint, ma::kDefaultEndpoint);
        EXPECT_EQ(ctx.access_key, "");
        // The version is spelled out, so changing the application's version means changing this
        // line too.
        EXPECT_EQ(ctx.app_version, "0.1.30");
    }
    {
        EnvVar e(ma::kEndpointVar, ""), k(ma::kAccessKeyVar, "");
        auto ctx = ma::managed_api_context();
        EXPECT_EQ(ctx.endpoint, "");  // set but empty is used as empty
        EXPECT_EQ(ctx.access_key, "");
    }
    {
        EnvVar e(ma::kEndpointVar, "http://a/"), k(ma::kAccessKeyVar, "key-1");
        EXPECT_EQ(ma::managed_api_context().endpoint, "http://a/");
        // Changes the variable behind the guard's back. The guard still restores the value from
        // before this block, not "key-1".
        setenv(ma::kAccessKeyVar, "key-2", 1);
        EXPECT_EQ(ma::managed_api_context().access_key, "key-2");
    }
    {
        // The bytes FF and FE never occur in UTF-8. Such values count as unset: the endpoint falls
        // back to the default and the key to empty.
        EnvVar e(ma::kEndpointVar, "http://\xFF"), k(ma::kAccessKeyVar, "\xFE");
        EXPECT_EQ(ma::managed_api_context().endpoint, ma::kDefaultEndpoint);  // not valid UTF-8
        EXPECT_EQ(ma::managed_api_context().access_key, "");
    }
}

TEST(BuildBackendRequest, HeadersInOrderAndUnsafeValuesRefused) {
    auto r = ma::build_backend_request("POST", "http://x/v1/usage", "k3y", "0.1.30");
    // Must be an ASSERT, because the lines below index into the headers and would read out of
    // range if there were fewer.
    ASSERT_EQ(r.headers.size(), 2u);
    EXPECT_EQ(r.headers[0].name, "Authorization");
    EXPECT_EQ(r.headers[0].value, "Bearer k3y");
    EXPECT_EQ(r.headers[1].name, "app_version");
    EXPECT_EQ(r.headers[1].value, "0.1.30");
    EXPECT_FALSE(r.body);
    // An empty key does not drop the header; the scheme and its trailing space are still sent.
    EXPECT_EQ(ma::build_backend_request("GET", "http://x", "", "1").headers[0].value, "Bearer ");

    // A line break inside a header value would end that header and turn the rest into one of its
    // own.
    const std::string secret = "sk-live-0123456789\r\nX-Injected: 1";
    for (const std::string& key : {secret, std::string("abc\ndef"), std::string("k\x01"), std::string("k\x7F"),
                                   std::string("caf\xC3\xA9")}) {
        try {
            ma::build_backend_request("POST", "http://x", key, "1");
            ADD_FAILURE() << "accepted a key that cannot go into a header";
        } catch (const ma::HttpError& e) {
            // The message names the variable to correct but must not repeat the key, since error
            // text may be shown or logged.
            EXPECT_NE(std::string(e.what()).find("API_ACCESS_KEY"), std::string::npos);
            EXPECT_EQ(std::string(e.what()).find("sk-live"), std::string::npos);
        }
    }
    EXPECT_THROW(ma::build_backend_request("POST", "http://x\r\nHost: evil/v1", "k", "1"), ma::HttpError);
    // Tab and space are legal inside a header value, so not every control character is refused.
    EXPECT_NO_THROW(ma::build_backend_request("POST", "http://x", "a\tb c", "1"));
}

// Status 402 gives quota_exceeded whatever the body. Otherwise a string "error" comes first, then
// a top-level "message" or "detail", then the "message" inside an "error" object. If none of these
// is a string, or the body is not valid JSON, the body is quoted unchanged. An empty string still
// counts as found, as the 429 row shows.
TEST(ServerErrorMessage, Table) {
    struct Row {
        int status;
        // A std::string, not a C string, so that the last row can carry a NUL and the text after
        // it.
        std::string body;
        std::string expected;
    };
    const std::vector<Row> rows = {
        {402, R"({"error":"whatever"})", "quota_exceeded"},
        {402, "not json", "quota_exceeded"},
        {500, R"({"error":"E","message":"M"})", "Server error (500): E"},
        {500, R"({"error":{"message":"inner"},"detail":"D"})", "Server error (500): D"},
        // The common {"error":{"message",...}} body: its message, in the same template.
        {401,
         R"({"error":{"message":"Incorrect API key provided","type":"invalid_request_error","param":null,)"
         R"("code":"invalid_api_key"}})",
         "Server error (401): Incorrect API key provided"},
        {429, R"({"error":{"message":"","type":"rate_limit"}})", "Server error (429): "},
        {500, R"({"error":{"message":{"text":"x"}}})", R"(Server error (500): {"error":{"message":{"text":"x"}}})"},
        {500, R"({"error":{"code":5}})", R"(Server error (500): {"error":{"code":5}})"},
        {500, R"({"error":{"message":"inner"},"message":"outer"})", "Server error (500): outer"},
        {402, R"({"error":{"message":"You exceeded your quota"}})", "quota_exceeded"},
        {500, R"({"error":null,"message":"M"})", "Server error (500): M"},
        {400, R"({"message":5})", R"(Server error (400): {"message":5})"},
        {401, " {\"detail\":\"Invalid key\"}\n", "Server error (401): Invalid key"},
        {500, R"(["error"])", R"(Server error (500): ["error"])"},
        {503, "Service Unavailable ", "Server error (503): Service Unavailable "},
        {503, "", "Server error (503): "},
        {502, "Unknown server error", "Server error (502): Unknown server error"},
        {404, R"({"error":"a"} trailing)", R"(Server error (404): {"error":"a"} trailing)"},
        {404, std::string(R"({"error":"a"})") + '\0' + "junk",
         std::string(R"(Server error (404): {"error":"a"})") + '\0' + "junk"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(ma::server_error_message(static_cast<std::uint16_t>(row.status), row.body), row.expected)
            << row.body;
    }
}

TEST(MaskSecret, ReplacesEveryOccurrenceOfLongKeys) {
    EXPECT_EQ(ma::mask_secret("bad key sk-0123456789 (sk-0123456789)", "sk-0123456789"), "bad key *** (***)");
    // Masking this one-letter key would turn the code into "quot***_exceeded", which callers could
    // no longer recognise.
    EXPECT_EQ(ma::mask_secret("quota_exceeded", "a"), "quota_exceeded");  // short keys are not words to hunt
    EXPECT_EQ(ma::mask_secret("text", ""), "text");
}

TEST(LatencyLine, Format) {
    EXPECT_EQ(ld::format_latency_line({}), "[latency]");
    EXPECT_EQ(ld::format_latency_line({{"stage", "llm_request"}, {"note", "a b"}, {"empty", ""}}),
              "[latency] stage=llm_request note=a b empty=");
    // 1,999,999 microseconds come out as 1999 ms: the duration is cut, not rounded to 2000. The
    // extra pairs follow the fixed ones.
    auto pairs = ma::request_latency_pairs("final_stt", "http://x/v1/stt/transcribe?partial=true",
                                           std::chrono::microseconds(1'999'999), 402, "-",
                                           {{"audio_bytes", "0"}});
    EXPECT_EQ(ld::format_latency_line(pairs),
              "[latency] stage=final_stt api_url=http://x/v1/stt/transcribe?partial=true duration_ms=1999 "
              "status=402 request_id=- audio_bytes=0");
}

// Either variable is enough, so "0" with the filter "info" is still on. The first takes "1" or
// "true" in any letter case but without trimming; the filter is case-sensitive.
TEST(LatencyLine, Switch) {
    struct Row {
        const char* latency;
        const char* filter;
        bool on;
    };
    const std::vector<Row> rows = {
        {"1", nullptr, true},        {"true", nullptr, true},     {"TRUE", nullptr, true},
        {"TrUe", nullptr, true},     {" 1", nullptr, false},      {"true ", nullptr, false},
        {"yes", nullptr, false},     {"0", nullptr, false},       {"", nullptr, false},
        {nullptr, nullptr, false},   {nullptr, "info", true},     {nullptr, "warn,managed=info", true},
        {nullptr, "INFO", false},    {nullptr, "debug", false},   {"0", "info", true},
        {"\xFF", nullptr, false},    {nullptr, "\xFFinfo", false},
    };
    for (const auto& row : rows) {
        // Both are set or cleared for each row, so values from the developer's own shell cannot
        // change the result.
        EnvVar a(ld::kLatencyVar, row.latency), b(ld::kLogFilterVar, row.filter);
        EXPECT_EQ(ld::latency_enabled(), row.on)
            << (row.latency ? row.latency : "(unset)") << " / " << (row.filter ? row.filter : "(unset)");
    }
}

TEST(Base64Audio, StrictDecoding) {
    EXPECT_EQ(ma::decode_audio_base64("aGVsbG8="), "hello");
    EXPECT_EQ(ma::decode_audio_base64("data:audio/wav;base64,aGVsbG8="), "hello");
    EXPECT_EQ(ma::decode_audio_base64("  aGVsbG8=\n"), "hello");
    EXPECT_EQ(ma::decode_audio_base64(""), "");
    // Whatever stands before the comma is dropped without being checked; it need not be a data URL
    // prefix.
    EXPECT_EQ(ma::decode_audio_base64("x,aGk="), "hi");
}

TEST(Base64Audio, Failures) {
    // White space is trimmed around the whole input only, not after the comma. "aGVsbG9=" fails
    // because three characters carry 18 bits for two bytes, and the two spare bits must be zero:
    // '8' is 60 (111100), '9' is 61 (111101). The last entry shows that the text is not simply cut
    // at its final comma, as "aGk=" alone would decode.
    for (const char* bad : {"aGVsbG8", "data:audio/wav;base64, aGVsbG8=", "aGVs bG8=", "aGVsbG9=", "aGVsbG8==",
                            "a===", "aGk=aGk=", "aG-k", "a,b,aGk="}) {
        try {
            ma::decode_audio_base64(bad);
            ADD_FAILURE() << "decoded " << bad;
        } catch (const quorvel::CommandError& e) {
            // Searching backwards from position 0 can match only at the start, so this checks the
            // prefix and leaves the rest of the message free.
            EXPECT_EQ(std::string(e.what()).rfind("Failed to decode audio data: ", 0), 0u) << e.what();
        }
    }
}
