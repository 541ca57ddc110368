#pragma once
// The client of the AI service's "/api" API: the model and prompt
// catalogues, system-prompt generation, the activity query, and chat
// streaming and transcription through the provider configuration that the
// service hands out for the selected model.
namespace quorvel {
struct AppContext;
}

namespace quorvel::api {

// fetch_models, fetch_prompts, create_system_prompt, get_activity,
// chat_stream_response and transcribe_audio, all asynchronous.
void register_commands(AppContext& ctx);

}  // namespace quorvel::api
