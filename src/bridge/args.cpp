/*
 * Finds command arguments in the JSON payload, range-checks integers and words the errors for
 * values that do not fit. The templates in args.h build on it: they fetch a value through lookup,
 * convert it with an ArgReader, and wrap a mismatch in the text from invalid. Integer readers go
 * through read_integer, which reports failure by return value and leaves the throwing to its
 * caller.
 */
#include "bridge/args.h"

#include <cmath>
#include <limits>

namespace quorvel {

std::string json_type_name(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
        // dump adds the quotes and escapes, so the text abc reads string "abc". Arrays and objects
        // are named by kind alone, which keeps large values out of the message.
        case Json::value_t::string: return "string " + v.dump();
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
        case Json::value_t::number_float: return "floating point `" + v.dump() + "`";
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        case Json::value_t::binary: return "bytes";
        default: return "value";
    }
}

// On success both outputs are set and the caller picks the one matching its signedness; on failure
// only error is written. For example, 300 read as u8 gives: invalid value: integer `300`, expected
// u8.
bool read_integer(const Json& v, bool is_signed, int bits, std::int64_t& out_signed, std::uint64_t& out_unsigned,
                  std::string& error) {
    const char* expected = is_signed ? (bits == 64 ? "i64" : bits == 32 ? "i32" : bits == 16 ? "i16" : "i8")
                                     : (bits == 64 ? "u64" : bits == 32 ? "u32" : bits == 16 ? "u16" : "u8");
    auto fail = [&](const std::string& what) {
        error = "invalid " + what + ", expected " + expected;
        return false;
    };
    if (v.is_number_float()) return fail("type: floating point `" + v.dump() + "`");
    if (!v.is_number_integer()) return fail("type: " + json_type_name(v));
    // The JSON parser stores non-negative integers as unsigned, so parsed positives are handled
    // here even for signed targets. At 8 bits the limit is 127 signed and 255 unsigned. The 64-bit
    // limits come from numeric_limits because shifting by 64 is undefined.
    if (v.is_number_unsigned()) {
        std::uint64_t u = v.get<std::uint64_t>();
        std::uint64_t max = is_signed ? (bits == 64 ? static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                                                    : (std::uint64_t{1} << (bits - 1)) - 1)
                                      : (bits == 64 ? std::numeric_limits<std::uint64_t>::max()
                                                    : (std::uint64_t{1} << bits) - 1);
        if (u > max) return fail("value: integer `" + v.dump() + "`");
        out_unsigned = u;
        out_signed = static_cast<std::int64_t>(u);
        return true;
    }
    std::int64_t s = v.get<std::int64_t>();
    if (!is_signed) {
        // Negatives must be refused before the cast: -1 would become the largest 64-bit value and
        // pass the u64 check.
        if (s < 0) return fail("value: integer `" + v.dump() + "`");
        std::uint64_t max = bits == 64 ? std::numeric_limits<std::uint64_t>::max() : (std::uint64_t{1} << bits) - 1;
        if (static_cast<std::uint64_t>(s) > max) return fail("value: integer `" + v.dump() + "`");
        out_unsigned = static_cast<std::uint64_t>(s);
        out_signed = s;
        return true;
    }
    // At 8 bits the range is -128 to 127. An int64 needs no check at 64 bits, and the shifts here
    // would overflow at that width.
    if (bits < 64) {
        std::int64_t lo = -(std::int64_t{1} << (bits - 1));
        std::int64_t hi = (std::int64_t{1} << (bits - 1)) - 1;
        if (s < lo || s > hi) return fail("value: integer `" + v.dump() + "`");
    }
    out_signed = s;
    out_unsigned = static_cast<std::uint64_t>(s);
    return true;
}

// A bytes payload throws even for optional parameters, while a payload that is not an object
// counts as having no keys. The returned pointer refers into payload_, so it lives no longer than
// this Args.
const Json* Args::lookup(std::string_view key) const {
    if (bytes_) {
        throw CommandError(invalid(key, "command " + command_ + " expected a value for key " + std::string(key) +
                                            " but the IPC call used a bytes payload"));
    }
    if (!payload_.is_object()) return nullptr;
    auto it = payload_.find(std::string(key));
    if (it == payload_.end()) return nullptr;
    return &*it;
}

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view cause) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(cause);
}

std::string Args::invalid(std::string_view key, const std::string& cause) const {
    return invalid_args_text(key, command_, cause);
}

}  // namespace quorvel
