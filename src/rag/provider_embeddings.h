#pragma once
// Embeddings from the user's own provider (an OpenAI-style "/v1/embeddings").
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/json.h"

namespace quorvel::rag {

// The provider's base address: QUORVEL_OPENAI_BASE_URL when set, else the
// OpenAI API's public address. Read at every call.
inline constexpr const char* kProviderBaseUrlVar = "QUORVEL_OPENAI_BASE_URL";
inline constexpr const char* kDefaultProviderBaseUrl = "https://api.openai.com";
std::string provider_base_url();

struct CreateEmbeddingsRequest {
    std::string api_key;
    std::string model;
    std::vector<std::string> texts;
};
// From an object (keys matched exactly, others ignored, one given twice
// refused) or an array [api_key, model, texts]. Throws ArgMismatch.
CreateEmbeddingsRequest read_create_embeddings_request(const Json& value);

// The "data" items' "embedding" arrays of a provider answer, in order.
// Throws std::runtime_error when the body is not such an answer.
std::vector<std::vector<double>> read_embeddings_response(std::string_view body);

// create_openai_embeddings. Throws CommandError with the command's texts.
std::vector<std::vector<double>> create_openai_embeddings(const CreateEmbeddingsRequest& request,
                                                          std::stop_token stop = {});

}  // namespace quorvel::rag
