#pragma once
// The AI service's prompt catalogue and its system-prompt generator.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/json.h"

namespace quorvel::api {

struct QuorvelPrompt {
    std::string title;
    std::string prompt;
    std::string model_id;
    std::string model_name;
};

struct QuorvelPromptsResponse {
    std::vector<QuorvelPrompt> prompts;
    std::int32_t total = 0;
    std::optional<std::string> last_updated;
};

struct SystemPromptResponse {
    std::string prompt_name;
    std::string system_prompt;
};

// Throw ResponseDecodeError.
QuorvelPromptsResponse read_prompts_response(std::string_view text);
SystemPromptResponse read_system_prompt_response(std::string_view text);

Json to_json(const QuorvelPromptsResponse& r);
Json to_json(const SystemPromptResponse& r);

// POST "/api/prompts". Throws CommandError.
QuorvelPromptsResponse fetch_prompts();
// POST "/api/prompt" with {"user_prompt": ...}. Throws CommandError.
SystemPromptResponse create_system_prompt(const std::string& user_prompt);

}  // namespace quorvel::api
