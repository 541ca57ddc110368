// The pieces of the "/api" client that need no network: record reading,
// status and failure texts, body decoding, the error-table choice, the
// audio decoder's faults, the chat request body and the upload form.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/body_text.h"
#include "api/chat_stream.h"
#include "api/json_read.h"
#include "api/models.h"
#include "api/prompts.h"
#include "api/provider_config.h"
#include "api/request_frame.h"
#include "api/status_text.h"
#include "api/transcription.h"
#include "managed_api/managed_api.h"

namespace api = quorvel::api;
using quorvel::Json;

namespace {

// The nesting test drops the last character of this text to append further keys, so it must end in
// the closing brace with nothing after it.
const char* kModel =
    R"({"provider":"p","name":"N","id":"i","model":"m","description":"d","modality":"text,image","isAvailable":true})";

// Turns a read into a yes or no. Only ResponseDecodeError counts as "no"; another exception type
// passes through and fails the test, so EXPECT_FALSE(decodes(...)) also proves which error was
// thrown.
template <class F>
bool decodes(F read) {
    try {
        read();
        return true;
    } catch (const api::ResponseDecodeError& e) {
        // Every fault gives this one text, whatever its cause. The check is non-fatal, so the
        // helper still returns false after a mismatch.
        EXPECT_STREQ(e.what(), "error decoding response body");
        return false;
    }
}

// Depth equals levels, since the inner scalar opens no bracket: nested(2) gives "[[1]]".
std::string nested(std::size_t levels, const std::string& inner = "1") {
    return std::string(levels, '[') + inner + std::string(levels, ']');
}

}  // namespace

TEST(ModelRecord, ReadsByKeyOrPositionAndWritesInTableOrder) {
    api::Model m = api::read_model(kModel);
    EXPECT_EQ(m, (api::Model{"p", "N", "i", "m", "d", "text,image", true}));
    // Keys in another order and one more key: written back in table order without it.
    api::Model shuffled = api::read_model(
        R"( {"isAvailable":false,"extra":{"x":[1,2]},"modality":"","description":"","model":"","id":"","name":"","provider":""} )");
    // The writer follows its own fixed key order, not that of the input. "extra" is gone, while
    // empty strings and false are still written out.
    EXPECT_EQ(api::to_json(shuffled).dump(),
              R"({"provider":"","name":"","id":"","model":"","description":"","modality":"","isAvailable":false})");
    // The array form has no keys, so values are assigned by position in the same order the writer
    // uses.
    EXPECT_EQ(api::read_model(R"(["p","N","i","m","d","t",true])"), (api::Model{"p", "N", "i", "m", "d", "t", true}));
}

TEST(ModelRecord, FaultsFailTheWholeRead) {
    // Rows depart from a valid record to show that nothing is coerced or defaulted: "true" is no
    // boolean, 5 is no string, null is no empty string. A repeated key is a fault too, rather than
    // the last value winning.
    const std::vector<std::string> bad = {
        R"({"provider":"p","name":"N","id":"i","model":"m","description":"d","modality":"t"})",  // no isAvailable
        R"({"provider":"p","name":"N","id":"i","model":"m","description":"d","modality":"t","isAvailable":"true"})",
        R"({"provider":"p","name":"N","id":5,"model":"m","description":"d","modality":"t","isAvailable":true})",
        R"({"provider":null,"name":"N","id":"i","model":"m","description":"d","modality":"t","isAvailable":true})",
        R"({"provider":"p","provider":"q","name":"N","id":"i","model":"m","description":"d","modality":"t","isAvailable":true})",
        std::string(kModel) + " x",                 // text after the value
        "\xEF\xBB\xBF" + std::string(kModel),       // a byte-order mark is no white space
        R"(["p","N","i","m","d","t"])",             // six values
        R"(["p","N","i","m","d","t",true,1])",      // eight values
        "",
        "\"p\"",
    };
    // The text is streamed into the assertion because all rows share this one line; without it a
    // failure would not tell which row it was.
    for (const auto& text : bad) EXPECT_FALSE(decodes([&] { api::read_model(text); })) << text;
}

TEST(ModelRecord, NestingIsReadTo127LevelsAlsoInsideSkippedKeys) {
    // Cutting the closing brace leaves the object open, so each case below can add one more key
    // and close it again.
    std::string base = std::string(kModel).substr(0, std::string(kModel).size() - 1);
    // The record is level 1; the skipped value adds the rest.
    EXPECT_TRUE(decodes([&] { api::read_model(base + ",\"deep\":" + nested(126) + "}"); }));
    // One level for the record plus 127 arrays makes 128, the first depth that is refused; 1 + 126
    // = 127 above still passes.
    EXPECT_FALSE(decodes([&] { api::read_model(base + ",\"deep\":" + nested(127) + "}"); }));
    // Very deep input has to end in the ordinary decode error. The reader must therefore stop
    // descending at the limit even in a value it throws away, or recursion could exhaust the
    // stack.
    EXPECT_FALSE(decodes([&] { api::read_model(base + ",\"deep\":" + nested(100000) + "}"); }));
}

TEST(ModelsResponse, EntriesInOrderAndOneFaultyEntryFailsAll) {
    auto models = api::read_models_response(std::string(R"({"models":[)") + kModel + "," + kModel + "]}");
    // Both entries are identical and both are kept: the list is not reduced to distinct models.
    EXPECT_EQ(models.size(), 2u);
    EXPECT_TRUE(api::read_models_response(R"({"models":[]})").empty());
    // The list itself is required: absent, null or an object is a fault and not an empty list. In
    // the last row the valid first entry does not rescue the answer, because the second lacks most
    // of its keys.
    for (const std::string& text : std::vector<std::string>{R"({})", R"({"models":null})", R"({"models":{}})",
                                                            std::string(R"({"models":[)") + kModel + R"(,{"id":"x"}]})"}) {
        EXPECT_FALSE(decodes([&] { api::read_models_response(text); })) << text;
    }
}

TEST(ProviderConfig, OptionalPartsAndArrayForms) {
    // A null "user_audio" and an absent "errors" both leave the optional unset, and the unknown
    // key is skipped together with all that is nested in it.
    auto c = api::read_api_response_config(
        R"({"url":"u","user_token":"t","model":"m","body":"","user_audio":null,"unknown":{"deep":[{}]}})");
    EXPECT_FALSE(c.user_audio);
    EXPECT_FALSE(c.errors);
    // Array and object forms may be mixed, even among the entries of one list. In the seven-value
    // array the first value is url, the second fallback_url, the sixth fallback_user_token and the
    // seventh the headers; null holds the place of a value that is not set.
    c = api::read_api_response_config(
        R"({"url":"u","user_token":"t","model":"m","body":"{}",
            "user_audio":["a",null,"sm",null,"st","ft",[["language","en"],{"key":"k","value":"v"}]],
            "errors":[["quota","Q"],{"includes":"","error":"D"}]})");
    // ASSERT rather than EXPECT, because the next lines dereference the optional, which is
    // undefined when it is empty.
    ASSERT_TRUE(c.user_audio);
    EXPECT_EQ(c.user_audio->url, "a");
    EXPECT_FALSE(c.user_audio->fallback_url);
    EXPECT_EQ(c.user_audio->fallback_user_token, "ft");
    ASSERT_TRUE(c.user_audio->headers);
    EXPECT_EQ(c.user_audio->headers->at(1).key, "k");
    ASSERT_TRUE(c.errors);
    EXPECT_EQ(c.errors->at(0).error, "Q");
}

TEST(ProviderConfig, FaultsFailTheWholeConfiguration) {
    // The object is left open here; each tail adds one more member and the closing brace.
    const std::string head = R"({"url":"u","user_token":"t","model":"m","body":"")";
    // An optional part may be left out, but once present it must be well formed, otherwise the
    // whole configuration fails instead of the part being dropped. The positional form needs all
    // seven places, so six values fail even though the missing one could have been null.
    for (const std::string& tail : std::vector<std::string>{R"(,"errors":{}})", R"(,"errors":"x"})", R"(,"errors":[{"includes":"x"}]})",
                                   R"(,"user_audio":["a",null,"m",null,"t",null]})",  // six of seven values
                                   R"(,"user_audio":{"url":"a","model":"m"}})", R"(,"url":"again"})"}) {
        EXPECT_FALSE(decodes([&] { api::read_api_response_config(head + tail); })) << tail;
    }
    // The four leading members are required and must be text. An empty body is accepted above, but
    // a missing one is not. In array form these four values alone are too few, although the object
    // form may omit the optional members.
    for (const std::string& text : std::vector<std::string>{R"({"url":5,"user_token":"t","model":"m","body":""})",
                                   R"({"url":"u","user_token":"t","model":null,"body":""})",
                                   R"({"url":"u","user_token":"t","model":"m"})", R"(["u","t","m",""])"}) {
        EXPECT_FALSE(decodes([&] { api::read_api_response_config(text); })) << text;
    }
}

TEST(PromptRecords, TotalIsA32BitIntegerAndLastUpdatedIsOptional) {
    auto r = api::read_prompts_response(R"({"prompts":[],"total":0})");
    // An absent last_updated is written as null and not left out, so the key is present in the
    // output either way.
    EXPECT_EQ(api::to_json(r).dump(), R"({"prompts":[],"total":0,"last_updated":null})");
    r = api::read_prompts_response(
        R"({"more":1,"total":-3,"last_updated":"yesterday",
            "prompts":[{"x":1,"modelName":"N","modelId":"I","prompt":"P","title":"T"}]})");
    // Unknown keys vanish at both levels, and the entry's keys are put back in the writer's order.
    // A negative total is passed on as it is.
    EXPECT_EQ(api::to_json(r).dump(),
              R"({"prompts":[{"title":"T","prompt":"P","modelId":"I","modelName":"N"}],"total":-3,"last_updated":"yesterday"})");
    // The largest 32-bit value, 2^31 - 1; one more is among the faults below.
    EXPECT_EQ(api::read_prompts_response(R"({"prompts":[],"total":2147483647})").total, 2147483647);
    // The LL suffix states the type of the literal, because 2147483648 does not fit a 32-bit int
    // before the minus sign is applied.
    EXPECT_EQ(api::read_prompts_response(R"({"prompts":[],"total":-2147483648})").total, -2147483648LL);
    // The way the number is written decides: 3.0 and 1e2 are whole but have a fraction or an
    // exponent, so they fail. One step past either limit is a fault and does not wrap. "model_id"
    // counts as an unknown key, which leaves modelId missing.
    for (const std::string& text : std::vector<std::string>{R"({"prompts":[],"total":2.5})", R"({"prompts":[],"total":3.0})", R"({"prompts":[],"total":1e2})",
          R"({"prompts":[],"total":2147483648})", R"({"prompts":[],"total":-2147483649})",
          R"({"prompts":[],"total":0,"last_updated":5})",
          R"({"prompts":[{"title":"T","prompt":"P","model_id":"I","modelName":"N"}],"total":1})"}) {
        EXPECT_FALSE(decodes([&] { api::read_prompts_response(text); })) << text;
    }
    auto s = api::read_system_prompt_response(R"({"system_prompt":"S","x":[],"prompt_name":"N"})");
    EXPECT_EQ(api::to_json(s).dump(), R"({"prompt_name":"N","system_prompt":"S"})");
}

TEST(StatusTexts, ReasonPhrasesAndUnknownCodes) {
    EXPECT_EQ(api::format_server_error(404, "x"), "Server error (404 Not Found): x");
    EXPECT_EQ(api::format_server_error(402, "quota"), "Server error (402 Payment Required): quota");
    // A code without a known phrase still shows its number with a placeholder, and an empty
    // message leaves the colon and space at the end.
    EXPECT_EQ(api::format_server_error(599, ""), "Server error (599 <unknown status code>): ");
    EXPECT_EQ(api::status_text(500), "500 Internal Server Error");
    EXPECT_EQ(api::status_text(307), "307 Temporary Redirect");
}

TEST(FailureText, CutBeforeTheUrl) {
    // The cut removes the address along with the words before it, so the shortened text does not
    // carry the URL.
    EXPECT_EQ(api::shortened_failure_text("error sending request for url (https://x/api/models)"),
              "error sending request");
    // The first marker decides. Cutting at the last one would leave "a for url (u) b", with an
    // address still in it.
    EXPECT_EQ(api::shortened_failure_text("a for url (u) b for url (v)"), "a");
    EXPECT_EQ(api::shortened_failure_text("bad url (u) here"), "bad url (u) here");  // no " for"
    EXPECT_EQ(api::shortened_failure_text("Could not connect"), "Could not connect");
    // The marker is found inside a longer word too, but the space before the bracket is required,
    // as the next line shows.
    EXPECT_TRUE(api::contains_url_marker("xurl (y"));
    EXPECT_FALSE(api::contains_url_marker("url("));
}

TEST(BaseUrl, TrimmedOnlyWhereTheRequestSaysSo) {
    api::ApiSettings s{"http://h:1///", "k", "0.1.30"};
    // Untrimmed, the three slashes of the base stay and the path brings its own, which makes four.
    // With Trim::Yes all trailing slashes go and only the path's remains.
    EXPECT_EQ(api::api_url(s, "/api/models", api::Trim::No), "http://h:1////api/models");
    EXPECT_EQ(api::api_url(s, "/api/activity", api::Trim::Yes), "http://h:1/api/activity");
}

TEST(BodyText, CharsetByContentTypeAndByteOrderMark) {
    EXPECT_EQ(api::body_text("caf\xC3\xA9", std::nullopt), "caf\xC3\xA9");
    // Byte E9 is é in ISO-8859-1 and becomes the two UTF-8 bytes C3 A9. Read as UTF-8 it would be
    // an invalid sequence.
    EXPECT_EQ(api::body_text("caf\xE9", std::string("text/plain; charset=ISO-8859-1")), "caf\xC3\xA9");
    // The charset may be quoted and follow the semicolon without a space. Byte 80 is the euro sign
    // U+20AC in windows-1252, hence E2 82 AC.
    EXPECT_EQ(api::body_text("\x80", std::string("text/plain;charset=\"windows-1252\"")), "\xE2\x82\xAC");
    // The explicit length is needed because the text contains zero bytes; as a plain C string it
    // would end after "h".
    EXPECT_EQ(api::body_text(std::string("h\0i\0", 4), std::string("application/json; charset=utf-16le")), "hi");
    // A byte-order mark beats the declared charset: FE FF selects big-endian UTF-16 although the
    // header says latin1. The mark itself is not part of the result.
    EXPECT_EQ(api::body_text(std::string("\xFE\xFF\0h", 4), std::string("text/plain; charset=latin1")), "h");
    EXPECT_EQ(api::body_text("\xEF\xBB\xBFok", std::nullopt), "ok");
    // An unknown charset falls back to UTF-8, where FF is invalid and becomes U+FFFD. The literal
    // is split because "b" is a hex digit and would otherwise be taken into the escape.
    EXPECT_EQ(api::body_text("a\xFF" "b", std::string("text/plain; charset=x-unknown")), "a\xEF\xBF\xBD" "b");
    // A lone surrogate and an odd last byte each become U+FFFD; the rest stays.
    EXPECT_EQ(api::body_text(std::string("\x3D\xD8" "a\0" "b", 5), std::string("text/plain; charset=UTF-16LE")),
              "\xEF\xBF\xBD" "a\xEF\xBF\xBD");
    // A two-byte Shift_JIS character: 82 A0 is U+3042, which is E3 81 82 in UTF-8.
    EXPECT_EQ(api::body_text("\x82\xA0", std::string("text/plain; charset=Shift_JIS")), "\xE3\x81\x82");
}

TEST(ErrorTable, PickUserErrorMessage) {
    using E = std::vector<api::ApiConfigError>;
    using C = std::vector<std::string>;
    const std::string generic = api::kGenericProviderError;
    struct Row {
        E errors;
        C candidates;
        std::string expected;
    };
    // Candidates are tried in their order, and for each one the table in its order: {"b","a"}
    // gives "second", but "ab" alone gives "first" because "a" already occurs in it. An empty
    // "includes" does not count as a match, or the third row would give "A", whereas a single
    // space does. Without a match the blank entry is used, then the first entry, and the generic
    // text only for an empty table.
    const std::vector<Row> rows = {
        {{}, {"anything"}, generic},
        {{}, {}, generic},
        {{{"", "A"}, {"quota", "B"}}, {"Quota exceeded", "quota exceeded"}, "B"},  // case counts
        {{{"", "A"}, {"quota", "B"}}, {"timeout"}, "A"},                           // the blank entry
        {{{"x", "C"}, {"y", "D"}}, {"z"}, "C"},                                    // the first entry
        {{{"x", "C"}, {" ", "D"}}, {}, "D"},                                       // blank: white space only
        {{{"x", "C"}, {"y", "D"}}, {}, "C"},
        {{{"q", "X"}, {" ", "S"}}, {"two words", "q"}, "S"},  // a space matches the earlier candidate
        {{{"a", "first"}, {"b", "second"}}, {"b", "a"}, "second"},
        {{{"a", "first"}, {"ab", "second"}}, {"ab"}, "first"},
    };
    for (const auto& r : rows) EXPECT_EQ(api::pick_user_error_message(r.errors, r.candidates), r.expected);
}

TEST(AudioBase64, FaultDescriptions) {
    namespace ma = quorvel::managed_api;
    struct Row {
        std::string text;
        std::string expected;  // bytes, or the error text
        // Says how to read expected: decoded bytes when true, the exact error text when false.
        bool ok;
    };
    // The symbol number is the byte's decimal value (61 is "=") and offsets count from zero. White
    // space is dropped at the ends only. A last symbol is invalid when its unused low bits are not
    // zero: "V" is 21, binary 010101, and before one "=" its last two bits must be 0, so "aGV="
    // fails while "aGU=" with 20, binary 010100, gives "he".
    const std::vector<Row> rows = {
        {"aGVsbG8=", "hello", true},
        {"  data:audio/wav;base64,aGVsbG8=\n", "hello", true},
        {"aGk=", "hi", true},
        {"", "", true},
        {"aGVs\nbG8=", "Failed to decode audio data: Invalid symbol 10, offset 4.", false},
        {"a,b,aGk=", "Failed to decode audio data: Invalid symbol 44, offset 1.", false},
        {"aGV", "Failed to decode audio data: Invalid padding", false},
        {"a", "Failed to decode audio data: Invalid input length: 1", false},
        {"aGVsb", "Failed to decode audio data: Invalid input length: 5", false},
        {"aB==", "Failed to decode audio data: Invalid last symbol 66, offset 1.", false},
        {"aGVsbG9=", "Failed to decode audio data: Invalid last symbol 57, offset 6.", false},
        {"a===", "Failed to decode audio data: Invalid symbol 61, offset 1.", false},
        {"aGk=aGk=", "Failed to decode audio data: Invalid symbol 61, offset 3.", false},
        {"aG=k", "Failed to decode audio data: Invalid symbol 61, offset 2.", false},
        {"aG-k", "Failed to decode audio data: Invalid symbol 45, offset 2.", false},
        {"aGVsbG8==", "Failed to decode audio data: Invalid symbol 61, offset 7.", false},
        {"aGV=", "Failed to decode audio data: Invalid last symbol 86, offset 2.", false},
        {"aGU=", "he", true},
    };
    for (const auto& r : rows) {
        // Both outcomes check the flag, so a faulty text that decodes is caught just as a good
        // text that throws is.
        try {
            std::string bytes = ma::decode_audio_base64(r.text);
            EXPECT_TRUE(r.ok) << r.text;
            EXPECT_EQ(bytes, r.expected) << r.text;
        } catch (const quorvel::CommandError& e) {
            EXPECT_FALSE(r.ok) << r.text << ": " << e.what();
            EXPECT_EQ(std::string(e.what()), r.expected) << r.text;
        }
    }
}

TEST(ChatBody, MessagesImagesHistoryAndExtraMembers) {
    // The body member is JSON text whose keys are merged into the request; here it sets stream to
    // false, which must win over the default of true seen further down.
    api::ApiResponseConfig config{"u", "t", "provider-model", R"({"stream":false,"temperature":0.2})", {}, {}};
    api::ChatStreamArgs args;
    args.user_message = "";
    // Set but empty is not the same as unset: this still sends a system message with empty
    // content, while the later cases leave it unset and get none.
    args.system_prompt = "";
    // History entries are passed on unchecked, so the number and the bare string come out where
    // they stood.
    args.history = R"([5,"text",{"role":"assistant","content":"c","b":1,"a":2}])";
    // Bare base64 gets a PNG data-URL prefix, the number is skipped, and a text that is already a
    // data URL keeps its own type.
    args.image_base64 = Json::array({"iVBOR", 7, "data:image/jpeg;base64,/9j/4AAQ"});
    // Messages run system, history, user, with the text part ahead of the images. Object keys are
    // dumped alphabetically, which is why "b","a" comes back as "a","b".
    EXPECT_EQ(api::build_chat_body(config, args).dump(),
              R"({"messages":[{"content":"","role":"system"},5,"text",{"a":2,"b":1,"content":"c","role":"assistant"},)"
              R"({"content":[{"text":"","type":"text"},{"image_url":{"url":"data:image/png;base64,iVBOR"},"type":"image_url"},)"
              R"({"image_url":{"url":"data:image/jpeg;base64,/9j/4AAQ"},"type":"image_url"}],"role":"user"}],)"
              R"("model":"provider-model","stream":false,"temperature":0.2})");

    // No system prompt, history that is no array, an image that is no text, a body that is no object.
    for (const char* history : {"{}", "not json", "\"[]\"", "[]", "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["}) {
        api::ChatStreamArgs plain;
        plain.user_message = "hi";
        plain.history = history;
        // An object is neither a text nor a list, so no image part is added.
        plain.image_base64 = Json::object();
        for (const char* body : {"", "[1]", "not json", R"({"model":"m2"})"}) {
            config.body = body;
            // Only the body that is a JSON object can replace the model; the other three are
            // ignored and the configured model stays.
            Json expected_model = std::string(body) == R"({"model":"m2"})" ? "m2" : "provider-model";
            EXPECT_EQ(api::build_chat_body(config, plain).dump(),
                      R"({"messages":[{"content":[{"text":"hi","type":"text"}],"role":"user"}],"model":)" +
                          expected_model.dump() + R"(,"stream":true})")
                << history << " / " << body;
        }
    }
    api::ChatStreamArgs one;
    one.user_message = "x";
    // An empty string still counts as one image, so the URL is the bare prefix.
    one.image_base64 = Json("");
    config.body = "";
    EXPECT_EQ(api::build_chat_body(config, one)["messages"][0]["content"][1]["image_url"]["url"],
              "data:image/png;base64,");
}

TEST(UploadForm, FieldsInOrderAndNamesAQuotedParameterCannotCarry) {
    // Keys are trimmed but values are not, and a key of white space alone is skipped. A configured
    // "model" is appended as a second field and does not replace the first.
    auto form = api::transcription_form("RIFF", "whisper",
                                        {{" language ", " en"}, {"  ", "skipped"}, {"model", "again"}, {"a b", "1"}});
    // Two fixed fields plus three of the four pairs. This must be an ASSERT, since the lines below
    // index the list.
    ASSERT_EQ(form.size(), 5u);
    EXPECT_EQ(form[0].name, "file");
    EXPECT_EQ(form[0].filename, "audio.wav");
    EXPECT_EQ(form[0].content_type, "audio/wav");
    EXPECT_EQ(form[1].name, "model");
    EXPECT_EQ(form[1].data, "whisper");
    EXPECT_EQ(form[2].name, "language");
    EXPECT_EQ(form[2].data, " en");
    EXPECT_EQ(form[3].name, "model");
    // A name that needs encoding travels as a finished header line.
    EXPECT_EQ(form[4].headers, std::vector<std::string>{"Content-Disposition: form-data; name*=utf-8''a%20b"});

    EXPECT_EQ(api::form_name_parameter("plain-name_1.x;y"), "name=\"plain-name_1.x;y\"");
    EXPECT_EQ(api::form_name_parameter("q\"uote"), "name*=utf-8''q%22uote");
    // In the encoded form each UTF-8 byte is escaped on its own. The percent sign must be escaped
    // too, or the receiver would take it for the start of an escape.
    EXPECT_EQ(api::form_name_parameter("caf\xC3\xA9/%"), "name*=utf-8''caf%C3%A9%2F%25");
    // Line breaks are escaped, so the name stays inside its parameter and cannot begin another
    // header line.
    EXPECT_EQ(api::form_name_parameter("line\r\nX-Injected: 1"), "name*=utf-8''line%0D%0AX-Injected:%201");
}

TEST(RecognisedText, FirstTextKeyElseTheBodyOrItsCompactJson) {
    EXPECT_EQ(api::recognised_text(R"({"text":"hello"})"), "hello");
    // A key whose value is not text is passed over and the next one is tried.
    EXPECT_EQ(api::recognised_text(R"({"text":5,"result":"r"})"), "r");
    EXPECT_EQ(api::recognised_text(R"({"transcription":"t","result":"r"})"), "t");
    // An empty text counts as found, so the result is empty and not the JSON body.
    EXPECT_EQ(api::recognised_text(R"({"text":""})"), "");
    EXPECT_EQ(api::recognised_text(" plain words "), " plain words ");
    EXPECT_EQ(api::recognised_text("42"), "42");
    // JSON that is not an object is returned as received, here with its quotation marks.
    EXPECT_EQ(api::recognised_text(R"("quoted")"), R"("quoted")");
    // An object without a usable text key is written out anew: compact and with sorted keys, not
    // as received.
    EXPECT_EQ(api::recognised_text(R"({ "text" : null , "b" : 1 })"), R"({"b":1,"text":null})");
    // Text after the object makes the whole body invalid JSON, so it is returned raw although a
    // "text" key is visible in it.
    EXPECT_EQ(api::recognised_text(R"({"text":"a"} trailing)"), R"({"text":"a"} trailing)");
}
