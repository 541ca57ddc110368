/*
 * Checks signature verification against keys and signatures that the minisign tool makes on the
 * spot, and the base64 helpers used with them. A test signs a package in a temporary directory,
 * parses the public key and passes package, signature and key to verify_minisign, which returns an
 * empty text on success and a reason otherwise. Tests that need the tool are skipped when it
 * cannot be used.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "updater/minisign.h"

using namespace quorvel::updater;
namespace fs = std::filesystem;

namespace {

// Binary mode keeps the bytes unchanged. A file that cannot be opened gives an empty string, not
// an error.
std::string read_file(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// A key pair and a signed package made by the minisign tool itself.
struct Signed {
    // Still on disk when the struct is returned; the test that asked for it removes it at the end.
    fs::path dir;
    std::string pubkey_file;
    std::string signature_file;
    std::string package;
};

// The directory name holds the process id and the signature mode, so one test can keep a legacy
// and a non-legacy result side by side. Leftovers under the same name are deleted first. A missing
// tool and a failed run both give nullopt.
std::optional<Signed> sign_with_tool(const std::string& package, bool legacy) {
    if (std::system("command -v minisign >/dev/null 2>&1") != 0) return std::nullopt;
    Signed s;
    s.dir = fs::temp_directory_path() / ("minisign-" + std::to_string(::getpid()) + (legacy ? "-l" : "-h"));
    fs::remove_all(s.dir);
    fs::create_directories(s.dir);
    s.package = package;
    // The temporary stream closes at the end of this statement, so the whole package is on disk
    // before the tool reads it.
    std::ofstream(s.dir / "pkg.bin", std::ios::binary) << package;
    std::string d = s.dir.string();
    std::string cmd = "cd '" + d + "' && minisign -G -W -p pub.key -s sec.key >/dev/null 2>&1 && minisign -S " +
                      (legacy ? "-l " : "") + "-s sec.key -m pkg.bin -t 'quorvel 0.1.31' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return std::nullopt;
    s.pubkey_file = read_file(s.dir / "pub.key");
    s.signature_file = read_file(s.dir / "pkg.bin.minisig");
    return s;
}

}  // namespace

TEST(Minisign, VerifiesWhatTheToolSignsInEveryKeyForm) {
    for (bool legacy : {false, true}) {
        // The explicit length of 27 counts 14 bytes before the zero, the zero itself and 12 after
        // it; without it the string would end at the zero.
        auto s = sign_with_tool(std::string("package bytes \0 with a zero", 27), legacy);
        if (!s) GTEST_SKIP() << "minisign tool not available";
        std::string error;
        // The settings carry the base64 text of the key file; the bare key line and the file work too.
        for (const std::string& form : {base64_encode(s->pubkey_file), s->pubkey_file,
                                        s->pubkey_file.substr(s->pubkey_file.find('\n') + 1)}) {
            auto key = parse_minisign_public_key(form, error);
            ASSERT_TRUE(key) << error;
            EXPECT_EQ(verify_minisign(s->package, s->signature_file, *key), "");
            // The signature, like the key, is accepted both as the file's text and as the base64
            // of that text.
            EXPECT_EQ(verify_minisign(s->package, base64_encode(s->signature_file), *key), "");
        }
        fs::remove_all(s->dir);
    }
}

TEST(Minisign, RefusesTamperedUnsignedAndForeignInput) {
    auto s = sign_with_tool("the real package", false);
    if (!s) GTEST_SKIP() << "minisign tool not available";
    auto other = sign_with_tool("the real package", true);  // a different key
    ASSERT_TRUE(other);
    std::string error;
    auto key = *parse_minisign_public_key(s->pubkey_file, error);

    std::string tampered_comment = s->signature_file;
    // The new comment is as long as the old one and the package signature is untouched, so only
    // the second signature, which covers the trusted comment, can reveal the edit.
    tampered_comment.replace(tampered_comment.find("quorvel 0.1.31"), 14, "quorvel 9.9.99");

    struct Case {
        std::string name, message, signature, reason;
    };
    std::vector<Case> cases = {
        {"changed package", "the real packagE", s->signature_file, "the signature does not match the downloaded file"},
        {"no signature", s->package, "", "the signature is not a minisign signature"},
        {"garbage", s->package, "untrusted comment: x\n!!!\ntrusted comment: y\nAAAA\n",
         "the signature is not a minisign signature"},
        {"other key", s->package, other->signature_file, "the signature was made with another key"},
        {"edited trusted comment", s->package, tampered_comment, "the trusted comment signature does not verify"},
    };
    for (const auto& c : cases) EXPECT_EQ(verify_minisign(c.message, c.signature, key), c.reason) << c.name;

    // The last entry is valid base64 of a two-line text, but its key line decodes to only three
    // bytes, too few for a key.
    for (const std::string& bad : std::vector<std::string>{"", "not base64 at all", base64_encode("untrusted comment: x\nAAAA\n")}) {
        EXPECT_FALSE(parse_minisign_public_key(bad, error)) << bad;
        EXPECT_EQ(error, "the update public key is not a valid minisign public key");
    }
    fs::remove_all(s->dir);
    fs::remove_all(other->dir);
}

TEST(Base64, RoundTripsAndRejectsForeignCharacters) {
    // Lengths 0 to 6 cover every padding case twice or more, and the last value adds a zero byte
    // and bytes above 0x7f.
    for (const std::string& v : std::vector<std::string>{"", "f", "fo", "foo", "foob", "fooba", "foobar", std::string("\0\xff\x80", 3)})
        EXPECT_EQ(base64_decode(base64_encode(v)), v);
    EXPECT_EQ(base64_encode("foobar"), "Zm9vYmFy");
    EXPECT_FALSE(base64_decode("Zm9v*mFy"));
    // Padding may stand only at the end, so an equals sign followed by more characters is refused.
    EXPECT_FALSE(base64_decode("Zm=9v"));
}
