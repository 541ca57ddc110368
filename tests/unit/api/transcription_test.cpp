// transcribe_audio against the stand-in: the primary endpoint, the fallback
// when it fails, the upload's form, the failure texts, the warning and the
// error report; tokens only ever go to their own endpoint.
#include <gtest/gtest.h>

#include "api_fixture.h"

namespace {

using namespace quorvel::testing;
using quorvel::Answer;
using quorvel::Json;

// Sixteen symbols make four full groups, so the twelve bytes need no padding.
constexpr const char* kAudio = "UklGRiQAAABXQVZF";  // "RIFF$\0\0\0WAVE"

class Transcription : public ApiTest {
protected:
    // Each call starts from the default configuration, so changes do not add up: a second call
    // undoes the first. A test that needs an earlier change again must repeat it.
    void configure_audio(const std::function<void(StandinJson&)>& change) {
        StandinJson config = workspace_.default_config();
        change(config["user_audio"]);
        workspace_.set_config(config);
    }
    Answer transcribe(const std::string& audio = kAudio) { return call("transcribe_audio", {{"audioBase64", audio}}); }
};

TEST_F(Transcription, PrimaryEndpointAnswers) {
    // The white space at both ends and the data-URL prefix have to go before decoding, or the
    // upload checked below would not hold the twelve bytes.
    Answer a = transcribe("  data:audio/wav;base64," + std::string(kAudio) + "\n");
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.value.dump(), R"({"success":true,"transcription":"Stand-in transcript from primary","error":null})");

    auto r = requests_to(kPrimarySttPath);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].method, "POST");
    HeaderList h = own_headers(r[0]);
    // Exactly two headers, so an additional one fails the test as well. ASSERT guards the indexing
    // that follows.
    ASSERT_EQ(h.size(), 2u);
    EXPECT_EQ(h[0], (std::pair<std::string, std::string>{"Authorization", std::string("Bearer ") + kPrimarySttToken}));
    EXPECT_EQ(h[1].first, "Content-Type");
    // rfind with position 0 tests for a prefix; the boundary after it is not compared.
    EXPECT_EQ(h[1].second.rfind("multipart/form-data; boundary=", 0), 0u);

    ASSERT_EQ(r[0].multipart.size(), 3u);
    const auto& file = r[0].multipart[0];
    EXPECT_EQ(file.name, "file");
    EXPECT_EQ(file.filename, "audio.wav");
    EXPECT_EQ(file.content_type, "audio/wav");
    // The length is given because the audio contains zero bytes, at which a C string would end.
    EXPECT_EQ(file.data, std::string("RIFF$\0\0\0WAVE", 12));
    EXPECT_EQ(r[0].multipart[1].name, "model");
    EXPECT_EQ(r[0].multipart[1].data, "standin-stt");
    EXPECT_FALSE(r[0].multipart[1].content_type);
    EXPECT_EQ(r[0].multipart[2].name, "language");
    EXPECT_EQ(r[0].multipart[2].data, "en");
    // A successful primary answer ends the work; the fallback is not contacted as well.
    EXPECT_TRUE(requests_to(kFallbackSttPath).empty());
}

TEST_F(Transcription, FallbackTakesOverWhenThePrimaryFails) {
    select_model(model_json());
    workspace_.fail_primary_stt(Response::text(503, "primary down"));
    Answer a = transcribe();
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.value["transcription"], "Stand-in transcript from fallback");
    auto f = requests_to(kFallbackSttPath);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].header("Authorization"), std::string("Bearer ") + kFallbackSttToken);
    EXPECT_EQ(f[0].field("model")->data, "standin-stt-fallback");
    // Both endpoints receive the same decoded audio; only the token and the model differ.
    EXPECT_EQ(f[0].field("file")->data, requests_to(kPrimarySttPath)[0].field("file")->data);
    // Success through the fallback is neither logged nor reported.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Absence can only be checked after a pause, since a report might arrive after the command has
    // returned.
    EXPECT_TRUE(requests_to("/api/error").empty());
    EXPECT_EQ(log_text().find("Audio transcription failed"), std::string::npos);

    // Without a fallback model the primary's is sent.
    configure_audio([](StandinJson& audio) { audio.erase("fallback_model"); });
    ASSERT_TRUE(transcribe().ok);
    // The path already holds the request from the first half of the test, so the latest one is
    // looked at. The primary is still set to fail, which is why the fallback is reached again.
    EXPECT_EQ(standin_.last_request(kFallbackSttPath)->field("model")->data, "standin-stt");
}

TEST_F(Transcription, BothEndpointsFailing) {
    select_model(model_json("prov-a", "model-a"));
    // The answer repeats the token on purpose, to show that it is masked before the text is logged
    // or reported.
    workspace_.fail_primary_stt(Response::text(401, std::string("bad token ") + kPrimarySttToken));
    // Status 200 is not enough: a body of white space alone counts as a failure.
    standin_.script("POST", kFallbackSttPath, Response::text(200, " \r\n\t"));
    Answer a = transcribe();
    // The caller gets only this general text; the causes go to the log and the report.
    EXPECT_EQ(a.error, "Transcription failed. Please try again.");

    const std::string primary = "Transcription request returned 401 Unauthorized with body: bad token ***";
    const std::string fallback = "Transcription response was empty";
    EXPECT_NE(log_text().find("Audio transcription failed for all configured endpoints primary_error=" + primary +
                              " fallback_error=" + fallback),
              std::string::npos);
    // The report may arrive after the command has returned, so it is waited for before its body is
    // read.
    ASSERT_TRUE(wait_requests("/api/error", 1));
    // Comparing the whole body also shows that no further members are sent. Both causes are joined
    // into one message.
    EXPECT_EQ(requests_to("/api/error")[0].body,
              StandinJson({{"app_version", "0.1.30"},
                           {"endpoint", "/api/transcribe"},
                           {"error_message", "Primary: " + primary + " | Fallback: " + fallback},
                           {"model", "model-a"},
                           {"provider", "prov-a"}})
                  .dump());
    // Read again here, so that lines written up to the arrival of the report are searched too.
    std::string log = log_text();
    EXPECT_EQ(log.find(kPrimarySttToken), std::string::npos);
    EXPECT_EQ(log.find(kAccessKey), std::string::npos);
}

TEST_F(Transcription, NoFallbackWithoutItsOwnToken) {
    workspace_.fail_primary_stt(Response::json(500, {{"error", "x"}}));
    configure_audio([](StandinJson& audio) { audio.erase("fallback_user_token"); });
    EXPECT_EQ(transcribe().error, "Transcription failed. Please try again.");
    // One request only: the failed primary is not tried a second time.
    EXPECT_EQ(requests_to(kPrimarySttPath).size(), 1u);
    EXPECT_TRUE(requests_to(kFallbackSttPath).empty());  // the primary token never goes there
    ASSERT_TRUE(eventually([&] { return !workspace_.error_reports().empty(); }));
    auto report = workspace_.error_reports().front();
    EXPECT_EQ(report["error_message"],
              R"(Primary: Transcription request returned 500 Internal Server Error with body: {"error":"x"} | Fallback: fallback not configured)");
    // No model was selected in this test, so the report carries an empty text and not a missing
    // member.
    EXPECT_EQ(report["model"], "");
    EXPECT_NE(log_text().find("fallback_error=fallback not configured"), std::string::npos);

    // Each token goes only to the URL it is paired with, also when both URLs are one.
    configure_audio([&](StandinJson& audio) { audio["fallback_url"] = audio["url"]; });
    // Lifts the forced failure from above so that the route below decides. The configuration again
    // starts from the default, which brings the fallback token back.
    workspace_.fail_primary_stt(std::nullopt);
    // The answer depends on the token alone, so "second" can only come from a second attempt that
    // used the fallback token on the shared URL.
    standin_.route("POST", kPrimarySttPath, [](const RecordedRequest& r) {
        return Response::text(r.header("Authorization") == std::string("Bearer ") + kFallbackSttToken ? 200 : 500,
                              R"({"result":"second"})", "application/json");
    });
    Answer a = transcribe();
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.value["transcription"], "second");
}

TEST_F(Transcription, AnswersThatCount) {
    struct Row {
        Response answer;
        std::optional<std::string> text;  // none: the fallback answered
    };
    // An empty "text" in a JSON answer is a valid, empty transcript, whereas an empty body is a
    // failure that leads to the fallback. The row with byte E9 shows that the declared charset is
    // applied before the text is used.
    const std::vector<Row> rows = {
        {Response::json(200, {{"text", 5}, {"result", "r"}}), "r"},
        {Response::json(200, {{"text", ""}}), ""},
        {Response::text(200, " plain words "), " plain words "},
        {Response::text(200, "caf\xE9", "text/plain; charset=iso-8859-1"), "café"},
        {Response::json(200, {{"text", nullptr}, {"b", 1}}), R"({"b":1,"text":null})"},
        {Response::text(200, ""), std::nullopt},
        // A redirect is not followed: the fallback answers instead.
        {Response::text(307, "").with_header("Location", "/provider/stt/elsewhere"), std::nullopt},
    };
    for (const auto& row : rows) {
        // Scripted for one request, so an answer does not carry over into the next row.
        standin_.script_once("POST", kPrimarySttPath, row.answer);
        Answer a = transcribe();
        // Every row succeeds, including those the primary loses, because the fallback then
        // answers; only the text below tells the two apart.
        ASSERT_TRUE(a.ok) << a.error;
        EXPECT_EQ(a.value["transcription"], row.text.value_or("Stand-in transcript from fallback"));
    }
    EXPECT_TRUE(requests_to("/provider/stt/elsewhere").empty());
}

TEST_F(Transcription, FailuresBeforeAnyUpload) {
    StandinJson config = workspace_.default_config();
    config.erase("user_audio");
    workspace_.set_config(config);
    // Not configured wins over audio that is not base64.
    EXPECT_EQ(transcribe("%%%").error,
              "Audio transcription is not configured for this workspace. Please contact support.");
    workspace_.set_config(std::nullopt);
    // With audio configured again the command gets as far as decoding. Three symbols lack their
    // "=", so it stops there.
    EXPECT_EQ(transcribe("aGV").error, "Failed to decode audio data: Invalid padding");
    // The configuration is fetched before the upload, so its failure is what the caller sees, with
    // the text taken from the "message" member.
    standin_.script("GET", "/api/response", Response::json(500, {{"message", "down"}}));
    EXPECT_EQ(transcribe().error, "Server error (500 Internal Server Error): down");
    EXPECT_EQ(call("transcribe_audio", {{"audioBase64", 1}}).error,
              "invalid args `audioBase64` for command `transcribe_audio`: invalid type: integer `1`, expected a string");
    // Covers all four calls above: none of them got as far as sending audio.
    EXPECT_TRUE(requests_to(kPrimarySttPath).empty());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // These failures are returned to the caller but not reported, unlike a failure of both
    // endpoints.
    EXPECT_TRUE(requests_to("/api/error").empty());
}

TEST_F(Transcription, UnreachableEndpointsAndFormFieldsFromHeaders) {
    configure_audio([](StandinJson& audio) {
        // Nothing is expected to listen on port 1, so the connection fails without an HTTP answer;
        // that must lead to the fallback just as an error status does.
        audio["url"] = "http://127.0.0.1:1/stt";
        audio["headers"] = StandinJson::array({{{"key", " language "}, {"value", " de"}},
                                               {{"key", "  "}, {"value", "blank key"}},
                                               {{"key", "prompt words"}, {"value", "a\"b"}},
                                               {{"key", "model"}, {"value", "again"}}});
    });
    Answer a = transcribe();
    ASSERT_TRUE(a.ok) << a.error;
    auto r = requests_to(kFallbackSttPath);
    ASSERT_EQ(r.size(), 1u);
    const auto& fields = r[0].multipart;
    // File and model come first, then three of the four configured pairs, as the one with a blank
    // key is dropped.
    ASSERT_EQ(fields.size(), 5u);
    EXPECT_EQ(fields[2].name, "language");
    EXPECT_EQ(fields[2].data, " de");
    // The name has a space, so it arrives in the encoded form and is checked through the raw
    // header.
    EXPECT_EQ(fields[3].headers.front().value, "form-data; name*=utf-8''prompt%20words");
    // Only names are encoded; the quotation mark in a value is sent unchanged.
    EXPECT_EQ(fields[3].data, "a\"b");
    EXPECT_EQ(fields[4].name, "model");
    EXPECT_EQ(fields[4].data, "again");

    configure_audio([](StandinJson& audio) {
        // Has to be set again, because configure_audio began anew from the default.
        audio["url"] = "http://127.0.0.1:1/stt";
        audio["fallback_url"] = "no url";
    });
    EXPECT_EQ(transcribe().error, "Transcription failed. Please try again.");
    ASSERT_TRUE(eventually([&] { return !workspace_.error_reports().empty(); }));
    std::string message = workspace_.error_reports().front()["error_message"];
    // Only the start is compared, since the rest is the connection error's own wording.
    EXPECT_EQ(message.rfind("Primary: Transcription request failed to send: ", 0), 0u) << message;
    // "no url" fails while the request is being built, before any connection, and is still
    // reported as a failure to send.
    EXPECT_NE(message.find(" | Fallback: Transcription request failed to send: builder error: not an absolute URL"),
              std::string::npos)
        << message;
}

}  // namespace
