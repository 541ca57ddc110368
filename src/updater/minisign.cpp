/*
 * Decodes and encodes base64, reads minisign public keys and checks minisign signatures with
 * libsodium. Key and signature text take the same path: file_text unwraps an optional base64
 * layer, lines_of picks out the non-blank lines, and base64_decode turns the wanted line into
 * bytes that are read at fixed offsets. Verification checks the signature over the message first
 * and the one over the trusted comment second, returning at the first failure, so an empty result
 * means both passed.
 */
#include "updater/minisign.h"

#include <sodium.h>

#include <cstring>
#include <vector>

namespace quorvel::updater {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string trim(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
    return std::string(s.substr(b, e - b));
}

// Blank lines are dropped, but a kept line loses only its trailing '\r'. Other spaces must stay,
// because the trusted comment is signed byte for byte.
std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto nl = text.find('\n', start);
        std::string line(text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!trim(line).empty()) out.push_back(line);
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return out;
}

// The text of a minisign file: given directly (it has a comment line) or as
// base64 of the file.
std::string file_text(std::string_view given) {
    auto t = trim(given);
    if (t.find("comment:") != std::string::npos) return t;
    auto decoded = base64_decode(t);
    if (decoded && decoded->find("comment:") != std::string::npos) return *decoded;
    // Neither form matched: a bare key line passes through here unchanged apart from the trim.
    return t;
}

bool sodium_ready() {
    // The static makes sodium_init run once even with concurrent callers. It returns 1 when the
    // library was already initialised, hence the test for >= 0.
    static const bool ok = sodium_init() >= 0;
    return ok;
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        // The casts stop a negative char from being sign-extended over the neighbouring bytes of
        // the group.
        std::uint32_t n = (std::uint8_t(bytes[i]) << 16) | (std::uint8_t(bytes[i + 1]) << 8) | std::uint8_t(bytes[i + 2]);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += kAlphabet[n & 63];
    }
    // One leftover byte gives two characters and "==", two give three and "=": "M" (77) splits
    // into 19 and 16, so it becomes "TQ==".
    if (i < bytes.size()) {
        std::uint32_t n = std::uint8_t(bytes[i]) << 16;
        if (i + 1 < bytes.size()) n |= std::uint8_t(bytes[i + 1]) << 8;
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// Gathers six bits per character and emits a byte once eight are waiting. "TQ==" gives 19 * 64 +
// 16 = 1232; shifted right by the 4 spare bits that is 77, "M". Spare bits at the end are dropped.
std::optional<std::string> base64_decode(std::string_view text) {
    std::string out;
    std::uint32_t acc = 0;
    int bits = 0;
    std::size_t pad = 0;
    for (char c : text) {
        if (c == '\r' || c == '\n' || c == ' ') continue;
        if (c == '=') {
            ++pad;
            continue;
        }
        if (pad > 0) return std::nullopt;
        const char* p = std::strchr(kAlphabet, c);
        // strchr also finds the terminating null of the alphabet, so a null character in the input
        // has to be refused separately.
        if (p == nullptr || c == '\0') return std::nullopt;
        acc = (acc << 6) | static_cast<std::uint32_t>(p - kAlphabet);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    if (pad > 2) return std::nullopt;
    return out;
}

std::optional<MinisignPublicKey> parse_minisign_public_key(std::string_view text, std::string& error) {
    auto lines = lines_of(file_text(text));
    std::string key_line;
    // The last line that is not the comment wins, which lets a lone key line and the two-line file
    // share this loop.
    for (const auto& l : lines)
        if (l.rfind("untrusted comment:", 0) != 0) key_line = l;
    auto raw = base64_decode(key_line);
    // 42 bytes are the 2-byte algorithm, the 8-byte key id and the 32-byte key; the copies below
    // rely on this size check.
    if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd') {
        error = "the update public key is not a valid minisign public key";
        return std::nullopt;
    }
    MinisignPublicKey key;
    std::memcpy(key.key_id.data(), raw->data() + 2, 8);
    std::memcpy(key.key.data(), raw->data() + 10, 32);
    return key;
}

std::string verify_minisign(std::string_view message, std::string_view signature, const MinisignPublicKey& key) {
    if (!sodium_ready()) return "the signature library could not start";
    auto lines = lines_of(file_text(signature));
    // untrusted comment, signature line, trusted comment, global signature
    if (lines.size() != 4 || lines[0].rfind("untrusted comment:", 0) != 0 ||
        lines[2].rfind("trusted comment: ", 0) != 0)
        return "the signature is not a minisign signature";
    auto sig = base64_decode(lines[1]);
    // 74 bytes are the 2-byte algorithm, the 8-byte key id and the 64-byte signature.
    if (!sig || sig->size() != 74) return "the signature is not a minisign signature";
    const std::string alg = sig->substr(0, 2);
    if (alg != "Ed" && alg != "ED") return "the signature uses an unknown algorithm";
    // A matching id only selects the right error text; the proof is the signature check below.
    if (std::memcmp(sig->data() + 2, key.key_id.data(), 8) != 0) return "the signature was made with another key";
    const auto* sig_bytes = reinterpret_cast<const unsigned char*>(sig->data() + 10);

    int rc;
    // "ED" signs the 64-byte BLAKE2b hash of the message, "Ed" the message itself.
    if (alg == "ED") {
        unsigned char hash[crypto_generichash_BYTES_MAX];
        crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                           nullptr, 0);
        rc = crypto_sign_verify_detached(sig_bytes, hash, sizeof hash, key.key.data());
    } else {
        rc = crypto_sign_verify_detached(sig_bytes, reinterpret_cast<const unsigned char*>(message.data()),
                                         message.size(), key.key.data());
    }
    if (rc != 0) return "the signature does not match the downloaded file";

    auto global = base64_decode(lines[3]);
    if (!global || global->size() != 64) return "the trusted comment signature is malformed";
    // The global signature covers the 64 signature bytes followed by the comment without its
    // prefix, which ties the comment to this one signature.
    std::string signed_comment = sig->substr(10, 64) + lines[2].substr(std::strlen("trusted comment: "));
    if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                    reinterpret_cast<const unsigned char*>(signed_comment.data()),
                                    signed_comment.size(), key.key.data()) != 0)
        return "the trusted comment signature does not verify";
    return {};
}

}  // namespace quorvel::updater
