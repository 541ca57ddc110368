#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::updater {

// A minisign public key: algorithm "Ed", 8-byte key id, Ed25519 key.
struct MinisignPublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

// Reads a public key given either as the key line of a minisign public-key
// file, as the whole two-line file, or as the base64 text of that file (the
// form the update settings carry). Returns an error text on failure.
std::optional<MinisignPublicKey> parse_minisign_public_key(std::string_view text, std::string& error);

// Verifies `message` against a minisign signature file given as its text or
// as the base64 text of the file. Both the signature and the global signature
// over the trusted comment must verify; pre-hashed ("ED") and legacy ("Ed")
// signatures are accepted. Returns an empty string on success, else the reason.
std::string verify_minisign(std::string_view message, std::string_view signature, const MinisignPublicKey& key);

std::string base64_encode(std::string_view bytes);
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace quorvel::updater
