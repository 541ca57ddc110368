#include "api/provider_stream.h"

#include "api/json_read.h"
#include "managed_api/json_scan.h"
#include "managed_api/text_util.h"

namespace quorvel::api {

namespace {

namespace scan = managed_api::json_scan;
using LineResult = managed_api::EventStreamReader::LineResult;

// The value of the last member named `key` of an object span.
std::optional<std::string_view> member(std::string_view object, std::string_view key) {
    if (object.empty() || object.front() != '{') return std::nullopt;
    std::optional<std::string_view> found;
    scan::for_each_member(object, [&](std::string_view k, std::string_view v) {
        if (k == key) found = v;
        return true;
    });
    return found;
}

// choices[0].delta.content when it is a string.
std::optional<std::string> delta_content(std::string_view choices) {
    if (choices.front() != '[') return std::nullopt;
    std::string_view first = scan::skip_ws(choices.substr(1));
    std::string_view rest;
    if (first.empty() || first.front() == ']' || !scan::skip_value(first, rest)) return std::nullopt;
    first = first.substr(0, first.size() - rest.size());
    auto delta = member(first, "delta");
    if (!delta) return std::nullopt;
    auto content = member(*delta, "content");
    if (!content || content->front() != '"') return std::nullopt;
    std::string out;
    if (!scan::decode_string(*content, out)) return std::nullopt;
    return out;
}

}  // namespace

struct ProviderStreamReader::State {
    std::optional<std::string> usage;  // its JSON text

    LineResult handle(std::string_view raw) {
        std::string_view line = managed_api::trim_unicode(raw);
        if (line.size() <= 6 || line.compare(0, 6, "data: ") != 0) return {};
        std::string_view payload = line.substr(6);
        if (payload == "[DONE]") return {LineResult::Done, {}};
        std::string_view value;
        try {
            value = whole_value(payload);
        } catch (const ResponseDecodeError&) {
            return {};  // not JSON: skipped
        }
        if (!usage) {
            auto u = member(value, "usage");
            if (u && *u != "null") usage = std::string(*u);
        }
        auto choices = member(value, "choices");
        if (!choices) return {};
        if (auto content = delta_content(*choices)) return {LineResult::Piece, std::move(*content)};
        return {};
    }
};

ProviderStreamReader::ProviderStreamReader()
    : state_(std::make_shared<State>()),
      reader_([state = state_](std::string_view line) { return state->handle(line); }) {}

std::optional<nlohmann::json> ProviderStreamReader::usage() const {
    if (!state_->usage) return std::nullopt;
    return parse_json_value(*state_->usage);
}

}  // namespace quorvel::api
