/*
 * Checks how preparation requests and answers are read into records and written back as JSON.
 * Requests start as Json values, either objects or positional arrays, get defaults for absent
 * fields and fail with an ArgMismatch whose exact text is compared. Answers start as raw response
 * text, follow similar rules for objects and arrays, and fail with one fixed ResponseDecodeError
 * message whatever the cause. Written output is compared as whole strings, so key order is part of
 * what is tested.
 */
#include <gtest/gtest.h>

#include <string>

#include "managed_api/prep_records.h"

namespace ma = quorvel::managed_api;
using quorvel::ArgMismatch;
using quorvel::Json;

namespace {

// Turns the outcome into text: the message of an ArgMismatch, or "(accepted)" when nothing is
// thrown, which equals no expected message and so fails the comparison. An exception of another
// type passes through and fails the test.
template <class F>
std::string failure_of(F f) {
    try {
        f();
    } catch (const ArgMismatch& e) {
        return e.what();
    }
    return "(accepted)";
}

}  // namespace

TEST(PrepRequestRecords, ResearchDefaultsAndBody) {
    // Only the job description is given, so everything else in the expected body is a default,
    // including "hr" as interview type and true for the web search.
    auto r = ma::read_prep_research_request(Json{{"job_description", "JD"}});
    EXPECT_EQ(ma::write_request(r),
              R"({"job_description":"JD","resume":"","extra_notes":"","interview_type":"hr","company_hint":"",)"
              R"("use_web_search":true,"user_intent":""})");
    // Array items fill the fields in the order in which the body is written, so "tech" is the
    // fourth field and false the sixth.
    auto full = ma::read_prep_research_request(Json::array({"J", "R", "N", "tech", "Acme", false, "I"}));
    EXPECT_EQ(full.interview_type, "tech");
    EXPECT_FALSE(full.use_web_search);
    // A short array is accepted as long as the first item is there; the remaining fields take
    // their defaults.
    EXPECT_EQ(ma::read_prep_research_request(Json::array({"only"})).job_description, "only");
}

TEST(PrepRequestRecords, ReadingFailures) {
    struct Row {
        const char* name;
        // std::function gives the lambdas, each of its own type, one common type for the table.
        std::function<void()> read;
        std::string message;
    };
    // A default covers an absent key only, so an explicit null in such a field is an error. Array
    // messages name the full field count: an empty research array is told "with 7 elements"
    // although one would do. The refine request needs both of its items, so an array of one fails
    // there.
    const std::vector<Row> rows = {
        {"null in a defaulted field",
         [] { ma::read_prep_research_request(Json{{"job_description", "x"}, {"company_hint", nullptr}}); },
         "invalid type: null, expected a string"},
        {"text for a boolean",
         [] { ma::read_prep_research_request(Json{{"job_description", "x"}, {"use_web_search", "yes"}}); },
         "invalid type: string \"yes\", expected a boolean"},
        {"camelCase keys are other keys",
         [] { ma::read_prep_research_request(Json{{"jobDescription", "x"}}); },
         "missing field `job_description`"},
        {"first wrong kind by key order",
         [] {
             // Both values are of the wrong kind. company_hint sorts before use_web_search, so the
             // message is about the 2, although it is written second.
             ma::read_prep_research_request(
                 Json{{"job_description", "x"}, {"use_web_search", 1}, {"company_hint", 2}});
         },
         "invalid type: integer `2`, expected a string"},
        {"message without content",
         [] { ma::read_prep_chat_request(Json{{"messages", Json::array({Json{{"role", "user"}}})}}); },
         "missing field `content`"},
        {"message with neither key", [] { ma::read_prep_chat_request(Json{{"messages", Json::array({Json::object()})}}); },
         "missing field `role`"},
        {"message that is a number", [] { ma::read_prep_chat_request(Json{{"messages", Json::array({3})}}); },
         "invalid type: integer `3`, expected struct PrepChatMessage"},
        {"messages not a list", [] { ma::read_prep_chat_request(Json{{"messages", "hi"}}); },
         "invalid type: string \"hi\", expected a sequence"},
        {"empty array", [] { ma::read_prep_fetch_jd_request(Json::array()); },
         "invalid length 0, expected struct PrepFetchJdRequest with 1 element"},
        {"array too long", [] { ma::read_prep_fetch_jd_request(Json::array({"a", "b", "c"})); },
         "invalid length 3, expected fewer elements in array"},
        {"empty research array", [] { ma::read_prep_research_request(Json::array()); },
         "invalid length 0, expected struct PrepResearchRequest with 7 elements"},
        {"refine array of one", [] { ma::read_prep_refine_request(Json::array({"md"})); },
         "invalid length 1, expected struct PrepRefineRequest with 2 elements"},
        {"string as the whole argument", [] { ma::read_prep_chat_request(Json("x")); },
         "invalid type: string \"x\", expected struct PrepChatRequest"},
        {"float", [] { ma::read_prep_fetch_jd_request(Json{{"url", 1.5}}); },
         "invalid type: floating point `1.5`, expected a string"},
        {"boolean", [] { ma::read_prep_fetch_jd_request(Json(true)); },
         "invalid type: boolean `true`, expected struct PrepFetchJdRequest"},
    };
    // The row name is printed on failure, and EXPECT lets the remaining rows run.
    for (const auto& row : rows) EXPECT_EQ(failure_of(row.read), row.message) << row.name;
}

TEST(PrepRequestRecords, ExtraKeysDroppedAndTextsEscaped) {
    auto jd = ma::read_prep_fetch_jd_request(Json{{"url", "https://jobs/1"}, {"id", 7}});
    // The unknown key "id" is accepted on reading but does not reach the written body.
    EXPECT_EQ(ma::write_request(jd), R"({"url":"https://jobs/1"})");
    auto chat = ma::read_prep_chat_request(Json{{"messages", Json::array()}});
    EXPECT_EQ(ma::write_request(chat), R"({"messages":[]})");
    auto msg = ma::read_prep_chat_request(
        Json{{"messages", Json::array({Json{{"content", "say \"hi\"\nna\xC3\xAFve\x01"}, {"role", "user"}},
                                       Json::array({"assistant", "ok"})})}});
    EXPECT_EQ(ma::write_request(msg),
              "{\"messages\":[{\"role\":\"user\",\"content\":\"say \\\"hi\\\"\\nna\xC3\xAFve\\u0001\"},"
              "{\"role\":\"assistant\",\"content\":\"ok\"}]}");
}

TEST(PrepResponseRecords, ChatAnswers) {
    auto r = ma::read_prep_chat_response(R"({"model":"m","ready_for_materials":true,"assistant_message":"a"})");
    // Absent interview types are written as null and an absent company hint as "", and the order
    // is that of the record and not of the input.
    EXPECT_EQ(ma::to_ordered_json(r).dump(),
              R"({"assistant_message":"a","suggested_interview_type":null,"confirmed_interview_type":null,)"
              R"("ready_for_materials":true,"company_hint":"","model":"m"})");
    // Unknown keys are passed over whatever they contain, and white space after the closing brace
    // is allowed.
    auto with_null = ma::read_prep_chat_response(
        R"({"assistant_message":"a","suggested_interview_type":null,"ready_for_materials":false,"model":"m",)"
        R"("extra":{"deep":[1,{"x":null}]}} )"
        "\n");
    EXPECT_FALSE(with_null.suggested_interview_type);
    // The positions are message, suggested type, confirmed type, ready flag, company hint and
    // model, so the null here is the confirmed type.
    auto arr = ma::read_prep_chat_response(R"(["a","s",null,true,"Acme","m"])");
    EXPECT_EQ(arr.suggested_interview_type, "s");
    EXPECT_EQ(arr.company_hint, "Acme");
}

TEST(PrepResponseRecords, ResearchAnswers) {
    // The question has no technique and the answer no web_search_used; they come out as "" and
    // false.
    auto r = ma::read_prep_research_response(
        R"({"company":"C","role":"R","company_overview":"O","culture_signals":["a"],"behavioral_questions":[],)"
        R"("prep_markdown":"P","model":"M","interview_questions":[{"question":"Q","suggested_answer":"S"}]})");
    EXPECT_EQ(ma::to_ordered_json(r).dump(),
              R"({"company":"C","role":"R","company_overview":"O","culture_signals":["a"],"behavioral_questions":[],)"
              R"("interview_questions":[{"question":"Q","suggested_answer":"S","technique":""}],"prep_markdown":"P",)"
              R"("model":"M","web_search_used":false})");
    // Eight items leave out only the last field, web_search_used, which then is false. The inner
    // question array may likewise stop before its technique.
    auto arr8 = ma::read_prep_research_response(R"(["C","R","O",[],[],[["Q","S"]],"P","M"])");
    EXPECT_FALSE(arr8.web_search_used);
    EXPECT_EQ(arr8.interview_questions.at(0).suggested_answer, "S");
}

TEST(PrepResponseRecords, Rejections) {
    // Holds members without the outer braces, so each row can add the remaining ones, with a fault
    // among them, and close the object itself.
    const std::string research_ok =
        R"("company":"C","role":"R","company_overview":"O","prep_markdown":"P","model":"M")";
    // The array of five chat items stops just before the model, which has no default. A second
    // JSON value after a complete one is refused, unlike trailing white space.
    const std::vector<std::pair<const char*, std::function<void()>>> rows = {
        {"chat without ready_for_materials",
         [] { ma::read_prep_chat_response(R"({"assistant_message":"a","model":"m","company_hint":""})"); }},
        {"chat with company_hint null",
         [] {
             // The company hint may be left out, but null is not a string and is refused.
             ma::read_prep_chat_response(
                 R"({"assistant_message":"a","ready_for_materials":true,"model":"m","company_hint":null})");
         }},
        {"repeated field key",
         [] {
             // Repeating a known field is an error even when both values are equal.
             ma::read_prep_chat_response(
                 R"({"assistant_message":"a","assistant_message":"a","ready_for_materials":true,"model":"m"})");
         }},
        {"research without culture_signals",
         [&] { ma::read_prep_research_response("{" + research_ok + R"(,"behavioral_questions":[]})"); }},
        {"research with null among texts",
         [&] {
             ma::read_prep_research_response("{" + research_ok +
                                             R"(,"culture_signals":["a",null],"behavioral_questions":[]})");
         }},
        {"question without suggested_answer",
         [&] {
             ma::read_prep_research_response("{" + research_ok +
                                             R"(,"culture_signals":[],"behavioral_questions":[],)"
                                             R"("interview_questions":[{"question":"Q"}]})");
         }},
        {"repeated key inside a question",
         [&] {
             // The rule against repeated fields also holds inside nested records.
             ma::read_prep_research_response("{" + research_ok +
                                             R"(,"culture_signals":[],"behavioral_questions":[],)"
                                             R"("interview_questions":[{"question":"Q","suggested_answer":"S",)"
                                             R"("question":"Q"}]})");
         }},
        {"refine missing model", [] { ma::read_prep_refine_response(R"({"assistant_message":"a","prep_markdown":"p"})"); }},
        {"fetch-jd missing source_url", [] { ma::read_prep_fetch_jd_response(R"({"job_description":"j"})"); }},
        {"second JSON value", [] { ma::read_prep_fetch_jd_response(R"({"job_description":"j","source_url":"u"} {})"); }},
        {"junk after a NUL byte",
         [] {
             // Appending the NUL as a character keeps it and the text behind it in the string, so
             // a reader that stopped at the NUL would wrongly accept this body.
             ma::read_prep_fetch_jd_response(std::string(R"({"job_description":"j","source_url":"u"})") + '\0' +
                                             "{garbage");
         }},
        {"empty body", [] { ma::read_prep_fetch_jd_response(""); }},
        {"not JSON", [] { ma::read_prep_fetch_jd_response("<html>"); }},
        {"array too long", [] { ma::read_prep_fetch_jd_response(R"(["j","u","x"])"); }},
        {"array too short", [] { ma::read_prep_chat_response(R"(["a",null,null,true,""])"); }},
        {"deep nesting", [] { ma::read_prep_fetch_jd_response(std::string(100000, '[') + std::string(100000, ']')); }},
    };
    for (const auto& [name, read] : rows) {
        try {
            read();
            // Reached only when the read returned normally; without it a wrongly accepted body
            // would pass unnoticed.
            ADD_FAILURE() << name << ": accepted";
        } catch (const ma::ResponseDecodeError& e) {
            // All causes share one text, so the row name is what tells failures apart.
            EXPECT_STREQ(e.what(), "error decoding response body") << name;
        }
    }
    // A repeated key that names no field is passed over.
    EXPECT_NO_THROW(ma::read_prep_fetch_jd_response(R"({"x":1,"x":2,"job_description":"j","source_url":"u"})"));
}
