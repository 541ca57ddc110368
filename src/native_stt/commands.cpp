#include "app/app_context.h"
#include "native_stt/locales.h"

namespace quorvel::native_stt {

void register_commands(AppContext& ctx) {
    ctx.commands.add("list_native_stt_locales", CommandMode::Sync, [](const Invocation&) {
        Json out = Json::array();
        for (const auto& locale : list_native_stt_locales()) out.push_back(locale_to_json(locale));
        return out;
    });
}

}  // namespace quorvel::native_stt
