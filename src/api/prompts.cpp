/*
 * Fetches the prompt catalogue and asks the service to generate a system prompt. Both calls follow
 * one path: a request frame supplies address, token and settings, the status is checked, and the
 * body goes to a strict reader whose record to_json can write out again. A single bad field or
 * list entry fails the whole answer, so no partial catalogue is returned.
 */
#include "api/prompts.h"

#include "api/json_read.h"
#include "api/request_frame.h"

namespace quorvel::api {

namespace {

QuorvelPrompt read_prompt(std::string_view value) {
    // All four texts are required; a null or missing "modelId", for example, is a decoding fault
    // and not an empty text.
    auto f = record_fields(value, {{"title"}, {"prompt"}, {"modelId"}, {"modelName"}}, RecordForm::ObjectOrArray);
    return QuorvelPrompt{text_value(*f[0]), text_value(*f[1]), text_value(*f[2]), text_value(*f[3])};
}

}  // namespace

QuorvelPromptsResponse read_prompts_response(std::string_view text) {
    // "last_updated" alone may be absent or null. In array form its place must still be filled:
    // [[], 0, null] is read, but [[], 0] has two values for three fields and fails.
    auto f = record_fields(whole_value(text), {{"prompts"}, {"total"}, {"last_updated", true}},
                           RecordForm::ObjectOrArray);
    QuorvelPromptsResponse r;
    for (std::string_view item : array_elements(*f[0])) r.prompts.push_back(read_prompt(item));
    // The total is taken as the service states it and isn't compared with the number of prompts
    // read. A value written as 2.0 is refused, since i32_value takes digits and a leading minus
    // sign only.
    r.total = i32_value(*f[1]);
    r.last_updated = optional_text(f[2]);
    return r;
}

SystemPromptResponse read_system_prompt_response(std::string_view text) {
    auto f = record_fields(whole_value(text), {{"prompt_name"}, {"system_prompt"}}, RecordForm::ObjectOrArray);
    return SystemPromptResponse{text_value(*f[0]), text_value(*f[1])};
}

Json to_json(const QuorvelPromptsResponse& r) {
    Json prompts = Json::array();
    for (const auto& p : r.prompts) {
        Json j = Json::object();
        j["title"] = p.title;
        j["prompt"] = p.prompt;
        j["modelId"] = p.model_id;
        j["modelName"] = p.model_name;
        prompts.push_back(std::move(j));
    }
    Json j = Json::object();
    j["prompts"] = std::move(prompts);
    j["total"] = r.total;
    // The key is written even without a date, as null, so readers of the result find the same
    // three keys either way.
    j["last_updated"] = r.last_updated ? Json(*r.last_updated) : Json(nullptr);
    return j;
}

Json to_json(const SystemPromptResponse& r) {
    Json j = Json::object();
    j["prompt_name"] = r.prompt_name;
    j["system_prompt"] = r.system_prompt;
    return j;
}

QuorvelPromptsResponse fetch_prompts() {
    FramedRequest frame;
    HttpResponse response =
        frame.send("POST", frame.url("/api/prompts", Trim::No),
                   {{"Content-Type", "application/json"}, {"Authorization", frame.bearer()}}, std::nullopt,
                   "Failed to make prompts request: ");
    frame.expect_success(response);
    return frame.decode(response, "Failed to parse prompts response: ", read_prompts_response);
}

SystemPromptResponse create_system_prompt(const std::string& user_prompt) {
    FramedRequest frame;
    Json body = Json::object();
    body["user_prompt"] = user_prompt;
    // The replace handler swaps invalid UTF-8 in the user's prompt for U+FFFD; with the library's
    // default strict handler, dump would throw on such text before anything was sent.
    HttpResponse response = frame.send("POST", frame.url("/api/prompt", Trim::No),
                                       {{"Content-Type", "application/json"},
                                        {"Authorization", frame.bearer()},
                                        {"app_version", frame.settings().app_version}},
                                       body.dump(-1, ' ', false, Json::error_handler_t::replace),
                                       "Failed to make system prompt request: ");
    frame.expect_success(response);
    return frame.decode(response, "Failed to parse system prompt response: ", read_system_prompt_response);
}

}  // namespace quorvel::api
