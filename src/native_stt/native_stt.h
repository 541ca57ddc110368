#pragma once

namespace quorvel {
struct AppContext;
}

namespace quorvel::native_stt {

// list_native_stt_locales and start_native_stt_capture. The capture uses the
// speaker's AudioState and SpeakerPlatform, which must be registered.
void register_commands(AppContext& ctx);

}  // namespace quorvel::native_stt
