#pragma once
// Reading the similarity-search request. The request can hold thousands of
// long vectors, so the command reads it straight from the JSON text; only a
// request that does not read cleanly goes through the JSON tree, which
// names what is wrong.
#include <string>

#include "bridge/json.h"
#include "rag/similarity.h"

namespace quorvel::rag {

inline constexpr const char* kSearchCommand = "search_similar_embeddings";

// Reads a `SearchSimilarRequest` from a JSON value. Throws ArgMismatch with
// the reader's text ("missing field `top_k`", "invalid type: ...").
SearchSimilarRequest read_search_request(const Json& value);

// Reads the "request" argument from the command's JSON argument text (which
// may be padded in place). Throws CommandError with the bridge's argument
// error when it is missing or malformed.
SearchSimilarRequest read_search_arguments(std::string& args_text);

}  // namespace quorvel::rag
