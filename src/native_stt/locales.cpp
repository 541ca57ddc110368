/*
 * Supplies the languages on offer for speech recognition, as the recogniser reports them or from a
 * built-in table. The listing call runs the fetch on a detached thread and waits for a limited
 * time; the fetch copies the recogniser's text, frees it and parses it as JSON. A refused thread,
 * a timeout, a malformed answer and an empty one all end in the table, so callers get a non-empty
 * list.
 */
#include "native_stt/locales.h"

#include <future>
#include <memory>
#include <thread>

#include "bridge/json_text.h"
#include "bridge/utf8.h"
#include "native_stt/native_bridge.h"
#include "native_stt/speech_bridge.h"

namespace quorvel::native_stt {

Json locale_to_json(const NativeSttLocale& locale) {
    Json out = Json::object();
    out["id"] = locale.id;
    out["label"] = locale.label;
    return out;
}

const std::vector<NativeSttLocale>& fallback_native_locales() {
    static const std::vector<NativeSttLocale> table = {
        {"en-US", "English (United States) (en-US)"},
        {"en-GB", "English (United Kingdom) (en-GB)"},
        {"en-AU", "English (Australia) (en-AU)"},
        {"en-IN", "English (India) (en-IN)"},
        {"hi-IN", "Hindi (India) (hi-IN)"},
        {"es-ES", "Spanish (Spain) (es-ES)"},
        {"es-MX", "Spanish (Mexico) (es-MX)"},
        {"fr-FR", "French (France) (fr-FR)"},
        {"de-DE", "German (Germany) (de-DE)"},
        {"it-IT", "Italian (Italy) (it-IT)"},
        {"pt-BR", "Portuguese (Brazil) (pt-BR)"},
        {"ja-JP", "Japanese (Japan) (ja-JP)"},
        {"ko-KR", "Korean (South Korea) (ko-KR)"},
        {"zh-CN", "Chinese (China) (zh-CN)"},
        {"zh-TW", "Chinese (Taiwan) (zh-TW)"},
        {"ar-SA", "Arabic (Saudi Arabia) (ar-SA)"},
        {"ru-RU", "Russian (Russia) (ru-RU)"},
        {"nl-NL", "Dutch (Netherlands) (nl-NL)"},
        {"pl-PL", "Polish (Poland) (pl-PL)"},
        {"tr-TR", "Turkish (Turkey) (tr-TR)"},
        {"vi-VN", "Vietnamese (Vietnam) (vi-VN)"},
        {"th-TH", "Thai (Thailand) (th-TH)"},
        {"id-ID", "Indonesian (Indonesia) (id-ID)"},
        {"sv-SE", "Swedish (Sweden) (sv-SE)"},
        {"da-DK", "Danish (Denmark) (da-DK)"},
        {"fi-FI", "Finnish (Finland) (fi-FI)"},
        {"nb-NO", "Norwegian Bokm\u00e5l (Norway) (nb-NO)"},
        {"cs-CZ", "Czech (Czechia) (cs-CZ)"},
        {"hu-HU", "Hungarian (Hungary) (hu-HU)"},
        {"ro-RO", "Romanian (Romania) (ro-RO)"},
        {"uk-UA", "Ukrainian (Ukraine) (uk-UA)"},
        {"he-IL", "Hebrew (Israel) (he-IL)"},
        {"ms-MY", "Malay (Malaysia) (ms-MY)"},
        {"fil-PH", "Filipino (Philippines) (fil-PH)"},
    };
    return table;
}

std::optional<std::vector<NativeSttLocale>> parse_native_locale_list(const std::string& text) {
    Json value;
    try {
        value = parse_json_text(text);
    } catch (const Json::exception&) {
        return std::nullopt;
    }
    if (!value.is_array()) return std::nullopt;
    std::vector<NativeSttLocale> out;
    out.reserve(value.size());
    for (const Json& item : value) {
        // One malformed item rejects the whole list, so a partly readable answer is not passed on
        // as if it were complete.
        if (!item.is_object()) return std::nullopt;
        auto id = item.find("id");
        auto label = item.find("label");
        if (id == item.end() || label == item.end() || !id->is_string() || !label->is_string()) return std::nullopt;
        out.push_back({id->get<std::string>(), label->get<std::string>()});
    }
    return out;
}

std::optional<std::vector<NativeSttLocale>> fetch_native_locale_list() {
    char* raw = quorvel_speech_list_locales();
    // A null answer becomes an empty list, not a failure, though the listing call treats both
    // alike.
    if (raw == nullptr) return std::vector<NativeSttLocale>{};
    // Copied first, because the raw string is given back to the bridge on the next line.
    std::string copy = to_utf8_lossy(raw);
    quorvel_speech_free_string(raw);
    return parse_native_locale_list(copy);
}

std::vector<NativeSttLocale> list_native_stt_locales(std::chrono::milliseconds wait) {
    // Shared with the thread, which may still be running after this function has returned: its
    // late set_value then writes to a promise that still exists.
    auto result = std::make_shared<std::promise<std::optional<std::vector<NativeSttLocale>>>>();
    auto future = result->get_future();
    try {
        // Left to finish on its own: a late answer is dropped.
        std::thread([result] {
            try {
                result->set_value(fetch_native_locale_list());
            } catch (...) {
                // Nothing is sent; the caller falls back.
            }
        }).detach();
    } catch (const std::system_error&) {
        return fallback_native_locales();
    }
    // A fetch that threw also ends here, after the full wait: the `result` held by this function
    // keeps the promise from breaking, so the future never becomes ready.
    if (future.wait_for(wait) != std::future_status::ready) return fallback_native_locales();
    std::optional<std::vector<NativeSttLocale>> list;
    try {
        list = future.get();
    } catch (...) {
        return fallback_native_locales();
    }
    // A well-formed but empty list, as `[]` gives, counts the same as an unreadable one.
    if (!list || list->empty()) return fallback_native_locales();
    return *list;
}

}  // namespace quorvel::native_stt
