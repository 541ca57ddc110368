#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "bridge/command_error.h"
#include "bridge/json.h"

namespace quorvel {

// Thrown by a value reader when a JSON value does not fit the parameter; the
// message is the mismatch description placed in the "invalid args" text.
class ArgMismatch : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads JSON values into parameter types. Records specialise this through an
// ADL `from_json` (nlohmann) and report missing fields with `missing_field`.
template <class T, class Enable = void>
struct ArgReader {
    static T read(const Json& v) {
        try {
            return v.get<T>();
        } catch (const nlohmann::json::exception& e) {
            throw ArgMismatch(e.what());
        }
    }
};

std::string json_type_name(const Json& v);

// The dispatcher's text for an argument that cannot be read:
// "invalid args `<key>` for command `<command>`: <cause>".
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view cause);

template <>
struct ArgReader<bool> {
    static bool read(const Json& v) {
        if (!v.is_boolean()) throw ArgMismatch("invalid type: " + json_type_name(v) + ", expected a boolean");
        return v.get<bool>();
    }
};

template <>
struct ArgReader<std::string> {
    static std::string read(const Json& v) {
        if (!v.is_string()) throw ArgMismatch("invalid type: " + json_type_name(v) + ", expected a string");
        return v.get<std::string>();
    }
};

template <>
struct ArgReader<Json> {
    static Json read(const Json& v) { return v; }
};

template <class T>
struct ArgReader<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
    static T read(const Json& v);
};

template <class T>
struct ArgReader<T, std::enable_if_t<std::is_floating_point_v<T>>> {
    static T read(const Json& v) {
        if (!v.is_number()) throw ArgMismatch("invalid type: " + json_type_name(v) + ", expected a number");
        return v.get<T>();
    }
};

template <class T>
struct ArgReader<std::vector<T>> {
    static std::vector<T> read(const Json& v) {
        if (!v.is_array()) throw ArgMismatch("invalid type: " + json_type_name(v) + ", expected a sequence");
        std::vector<T> out;
        out.reserve(v.size());
        for (const auto& item : v) out.push_back(ArgReader<T>::read(item));
        return out;
    }
};

template <class T>
struct ArgReader<std::optional<T>> {
    static std::optional<T> read(const Json& v) {
        if (v.is_null()) return std::nullopt;
        return ArgReader<T>::read(v);
    }
};

// Integer reading shared by every integral type: rejects fractions, negatives
// for unsigned types and values outside the type's range.
bool read_integer(const Json& v, bool is_signed, int bits, std::int64_t& out_signed, std::uint64_t& out_unsigned,
                  std::string& error);

template <class T>
T ArgReader<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>>::read(const Json& v) {
    std::int64_t s = 0;
    std::uint64_t u = 0;
    std::string error;
    if (!read_integer(v, std::is_signed_v<T>, static_cast<int>(sizeof(T) * 8), s, u, error)) throw ArgMismatch(error);
    if constexpr (std::is_signed_v<T>) return static_cast<T>(s);
    else return static_cast<T>(u);
}

// The arguments of one request. `payload` is null when the request carried a
// raw byte payload instead of a JSON object.
class Args {
public:
    Args(std::string command, Json payload, bool bytes_payload = false)
        : command_(std::move(command)), payload_(std::move(payload)), bytes_(bytes_payload) {}

    const std::string& command() const { return command_; }
    const Json& raw() const { return payload_; }

    // A required parameter: absent key or wrong type throws CommandError with
    // the dispatcher's "invalid args" text.
    template <class T>
    T required(std::string_view key) const {
        const Json* v = lookup(key);
        if (v == nullptr) throw CommandError(invalid(key, "command " + command_ + " missing required key " + std::string(key)));
        try {
            return ArgReader<T>::read(*v);
        } catch (const ArgMismatch& e) {
            throw CommandError(invalid(key, e.what()));
        }
    }

    // A required JSON parameter moved out of the arguments, so a large value
    // (a chat body with screenshots) is handed on without a copy. Reading
    // the key again afterwards finds null.
    Json take(std::string_view key) {
        Json* v = lookup_mutable(key);
        if (v == nullptr) throw CommandError(invalid(key, "command " + command_ + " missing required key " + std::string(key)));
        return std::move(*v);
    }

    // An optional parameter: absent or null is empty.
    template <class T>
    std::optional<T> optional(std::string_view key) const {
        const Json* v = lookup(key);
        if (v == nullptr || v->is_null()) return std::nullopt;
        try {
            return ArgReader<T>::read(*v);
        } catch (const ArgMismatch& e) {
            throw CommandError(invalid(key, e.what()));
        }
    }

private:
    const Json* lookup(std::string_view key) const;
    Json* lookup_mutable(std::string_view key) { return const_cast<Json*>(lookup(key)); }
    std::string invalid(std::string_view key, const std::string& cause) const;

    std::string command_;
    Json payload_;
    bool bytes_;
};

// Helpers for records read from JSON objects: fields matched exactly, unknown
// keys ignored, absent required field -> "missing field `name`".
template <class T>
T record_field(const Json& obj, const char* name) {
    if (!obj.is_object()) throw ArgMismatch("invalid type: " + json_type_name(obj) + ", expected a map");
    auto it = obj.find(name);
    if (it == obj.end()) throw ArgMismatch(std::string("missing field `") + name + "`");
    return ArgReader<T>::read(*it);
}

template <class T>
std::optional<T> record_optional(const Json& obj, const char* name) {
    if (!obj.is_object()) throw ArgMismatch("invalid type: " + json_type_name(obj) + ", expected a map");
    auto it = obj.find(name);
    if (it == obj.end() || it->is_null()) return std::nullopt;
    return ArgReader<T>::read(*it);
}

template <class T>
T record_default(const Json& obj, const char* name, T fallback) {
    if (!obj.is_object()) throw ArgMismatch("invalid type: " + json_type_name(obj) + ", expected a map");
    auto it = obj.find(name);
    if (it == obj.end()) return fallback;
    return ArgReader<T>::read(*it);
}

}  // namespace quorvel
