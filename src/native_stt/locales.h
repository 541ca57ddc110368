#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "bridge/json.h"

namespace quorvel::native_stt {

struct NativeSttLocale {
    std::string id;     // BCP-47 tag
    std::string label;  // display name
};

Json locale_to_json(const NativeSttLocale& locale);  // {"id", "label"}

// The 34 locales offered when the recogniser lists none.
const std::vector<NativeSttLocale>& fallback_native_locales();

// Parses the bridge's list: a JSON array of objects that each hold string
// "id" and "label" (other keys ignored). Empty on any other text.
std::optional<std::vector<NativeSttLocale>> parse_native_locale_list(const std::string& text);

// Asks the bridge for its list. NULL from the bridge gives an empty list; a
// text that is not such an array is a failure (empty optional).
std::optional<std::vector<NativeSttLocale>> fetch_native_locale_list();

// The bridge's list when it answers with a non-empty list within `wait`, in
// its order; otherwise the fallback table. Never fails.
std::vector<NativeSttLocale> list_native_stt_locales(std::chrono::milliseconds wait = std::chrono::seconds(2));

}  // namespace quorvel::native_stt
