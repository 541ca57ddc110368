/*
 * Registers two commands: a synchronous one that returns the recognition locales as a JSON array,
 * and an asynchronous one that starts capture with an optional device and locale; the latter keeps
 * the context by reference, so the context must outlive it.
 */
#include "native_stt/native_stt.h"

#include "app/app_context.h"
#include "native_stt/capture.h"
#include "native_stt/locales.h"

namespace quorvel::native_stt {

void register_commands(AppContext& ctx) {
    ctx.commands.add("list_native_stt_locales", CommandMode::Sync, [](const Invocation&) {
        Json out = Json::array();
        for (const auto& locale : list_native_stt_locales()) out.push_back(locale_to_json(locale));
        return out;
    });
    ctx.commands.add("start_native_stt_capture", CommandMode::Async, [&ctx](const Invocation& inv) {
        auto device_id = inv.args.optional<std::string>("deviceId");
        auto locale = inv.args.optional<std::string>("localeBcp47");
        return start_native_stt_capture(ctx, device_id, locale);
    });
}

}  // namespace quorvel::native_stt
