#pragma once
// The records of the interview-preparation calls: requests read from the
// user interface's "request" argument and written as the request body,
// responses read from the service's answer and written back as the result.
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/args.h"
#include "bridge/json.h"

namespace quorvel::managed_api {

using OrderedJson = nlohmann::ordered_json;

// ------------------------------------------------------------- requests

struct PrepChatMessage {
    std::string role;
    std::string content;
};

struct PrepChatRequest {
    std::vector<PrepChatMessage> messages;
};

struct PrepRefineRequest {
    std::string prep_markdown;
    std::string instruction;
};

struct PrepFetchJdRequest {
    std::string url;
};

struct PrepResearchRequest {
    std::string job_description;
    std::string resume;
    std::string extra_notes;
    std::string interview_type = "hr";
    std::string company_hint;
    bool use_web_search = true;
    std::string user_intent;
};

// Reading from an argument value (object or array form); failures throw
// ArgMismatch with the reading's message ("missing field `url`", ...).
PrepChatMessage read_prep_chat_message(const Json& value);
PrepChatRequest read_prep_chat_request(const Json& value);
PrepRefineRequest read_prep_refine_request(const Json& value);
PrepFetchJdRequest read_prep_fetch_jd_request(const Json& value);
PrepResearchRequest read_prep_research_request(const Json& value);

// The request body: compact JSON, keys in field order.
std::string write_request(const PrepChatRequest& r);
std::string write_request(const PrepRefineRequest& r);
std::string write_request(const PrepFetchJdRequest& r);
std::string write_request(const PrepResearchRequest& r);

// ------------------------------------------------------------ responses

struct PrepChatResponse {
    std::string assistant_message;
    std::optional<std::string> suggested_interview_type;
    std::optional<std::string> confirmed_interview_type;
    bool ready_for_materials = false;
    std::string company_hint;
    std::string model;
};

struct PrepRefineResponse {
    std::string assistant_message;
    std::string prep_markdown;
    std::string model;
};

struct PrepFetchJdResponse {
    std::string job_description;
    std::string source_url;
};

struct PrepInterviewQuestion {
    std::string question;
    std::string suggested_answer;
    std::string technique;
};

struct PrepResearchResponse {
    std::string company;
    std::string role;
    std::string company_overview;
    std::vector<std::string> culture_signals;
    std::vector<std::string> behavioral_questions;
    std::vector<PrepInterviewQuestion> interview_questions;
    std::string prep_markdown;
    std::string model;
    bool web_search_used = false;
};

// Thrown when an answer body does not read as its record; the text is the
// same whatever went wrong.
class ResponseDecodeError : public std::runtime_error {
public:
    ResponseDecodeError() : std::runtime_error("error decoding response body") {}
};

PrepChatResponse read_prep_chat_response(std::string_view body);
PrepRefineResponse read_prep_refine_response(std::string_view body);
PrepFetchJdResponse read_prep_fetch_jd_response(std::string_view body);
PrepResearchResponse read_prep_research_response(std::string_view body);

// The result for the user interface, keys in field order.
OrderedJson to_ordered_json(const PrepChatResponse& r);
OrderedJson to_ordered_json(const PrepRefineResponse& r);
OrderedJson to_ordered_json(const PrepFetchJdResponse& r);
OrderedJson to_ordered_json(const PrepResearchResponse& r);

}  // namespace quorvel::managed_api

namespace quorvel {

template <>
struct ArgReader<managed_api::PrepChatRequest> {
    static managed_api::PrepChatRequest read(const Json& v) { return managed_api::read_prep_chat_request(v); }
};
template <>
struct ArgReader<managed_api::PrepRefineRequest> {
    static managed_api::PrepRefineRequest read(const Json& v) { return managed_api::read_prep_refine_request(v); }
};
template <>
struct ArgReader<managed_api::PrepFetchJdRequest> {
    static managed_api::PrepFetchJdRequest read(const Json& v) { return managed_api::read_prep_fetch_jd_request(v); }
};
template <>
struct ArgReader<managed_api::PrepResearchRequest> {
    static managed_api::PrepResearchRequest read(const Json& v) {
        return managed_api::read_prep_research_request(v);
    }
};

}  // namespace quorvel
