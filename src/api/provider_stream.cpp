/*
 * Turns the lines of a provider's event stream into answer pieces and remembers the token usage on
 * the side. The event-stream reader cuts the lines and calls State::handle, which classifies each
 * as a piece, the end or nothing; usage() parses the remembered text on request.
 */
#include "api/provider_stream.h"

#include "api/json_read.h"
#include "managed_api/chunk_fields.h"
#include "managed_api/json_scan.h"
#include "managed_api/text_util.h"

namespace quorvel::api {

namespace {

namespace scan = managed_api::json_scan;
using LineResult = managed_api::EventStreamReader::LineResult;

}  // namespace

struct ProviderStreamReader::State {
    std::optional<std::string> usage;  // its JSON text

    LineResult handle(std::string_view raw) {
        std::string_view line = managed_api::trim_unicode(raw);
        if (line.size() <= 6 || line.compare(0, 6, "data: ") != 0) return {};
        std::string_view payload = line.substr(6);
        if (payload == "[DONE]") return {LineResult::Done, {}};
        // Only an object can hold a piece or a usage; any other value, JSON
        // or not, is skipped alike.
        if (scan::skip_ws(payload).substr(0, 1) != "{") return {};
        managed_api::ChunkFields fields;
        if (!managed_api::read_chunk_fields(payload, fields, kMaxJsonDepth)) return {};  // not JSON: skipped
        // Usage is taken before the check for choices, because a chunk may carry usage and no
        // piece. The text is copied, as the line's buffer belongs to the caller.
        if (!usage && fields.has_usage && fields.usage != "null") usage = std::string(managed_api::value_text(fields.usage));
        if (!fields.has_choices || fields.content.empty()) return {};
        std::string out;
        if (!scan::decode_string(fields.content, out)) return {};
        return {LineResult::Piece, std::move(out)};
    }
};

// The callback shares ownership of the state instead of pointing at this object, so it stays valid
// if the object moves. state_ must be declared before reader_, whose initializer copies it.
ProviderStreamReader::ProviderStreamReader()
    : state_(std::make_shared<State>()),
      reader_([state = state_](std::string_view line) { return state->handle(line); }) {}

std::optional<nlohmann::json> ProviderStreamReader::usage() const {
    if (!state_->usage) return std::nullopt;
    return parse_json_value(*state_->usage);
}

}  // namespace quorvel::api
