// Answers are written by our own JSON writer; its text must be exactly what
// nlohmann's dump (UTF-8 kept, malformed bytes replaced) writes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "bridge/json_writer.h"

using namespace quorvel;

namespace {

std::string reference(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string every_control_byte() {
    std::string s;
    for (int c = 0; c < 0x20; ++c) s.push_back(static_cast<char>(c));
    return s + "\x7F";
}

TEST(JsonWriter, WritesWhatNlohmannWrites) {
    const std::vector<Json> cases = {
        nullptr,
        true,
        false,
        0,
        -1,
        std::numeric_limits<std::int64_t>::min(),
        std::numeric_limits<std::int64_t>::max(),
        std::numeric_limits<std::uint64_t>::max(),
        0.1,
        1.0,
        -0.0,
        1e300,
        std::nan(""),
        std::numeric_limits<double>::infinity(),
        "",
        "plain text that needs no escape at all",
        "quote \" backslash \\ slash / done",
        every_control_byte(),
        "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
        // Malformed UTF-8: a stray continuation byte, a cut sequence, an
        // overlong form, a surrogate, past U+10FFFF, bytes never used.
        "a\x80z",
        "cut \xE2\x82",
        "\xC0\x80",
        "\xED\xA0\x80",
        "\xF4\x90\x80\x80",
        "\xFF\xFE ok",
        Json::array(),
        Json::object(),
        Json::array({1, "two", nullptr, Json::array({Json::object()}), 2.5}),
        Json{{"id", "m1"}, {"content", "line\nnext"}, {"z", 1}, {"a", Json{{"nested", true}}}},
        Json{{"key \"quoted\"\t", 1}, {"bad \xC3", 2}},
        Json::binary({1, 2, 3}),
    };
    for (const Json& v : cases) EXPECT_EQ(json_text_of(v), reference(v)) << reference(v);
}

TEST(JsonWriter, RandomBytesAndShapesMatch) {
    std::mt19937 gen(1234);
    const std::string alphabet = std::string("ab\"\\\n\t\x01\x1F\x7F") + "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\x80\xFF\xED";
    auto random_text = [&] {
        std::string s;
        for (std::size_t i = 0, n = gen() % 24; i < n; ++i) s.push_back(alphabet[gen() % alphabet.size()]);
        return s;
    };
    for (int round = 0; round < 2000; ++round) {
        Json row = Json::object();
        for (int c = 0; c < 4; ++c) row[random_text()] = c % 2 ? Json(random_text()) : Json(static_cast<int>(gen()));
        Json rows = Json::array({row, random_text()});
        ASSERT_EQ(json_text_of(rows), reference(rows));
    }
}

// The scanner stops at the first byte that needs a look (a quote, a
// backslash, below 0x20, 0x80 and above), wherever it falls in a block of
// sixteen or eight bytes or in the bytes after the last block.
TEST(JsonWriter, PlainRunStopsAtTheFirstSpecialByteAtEveryPosition) {
    auto slow = [](const std::string& s) {
        std::size_t i = 0;
        while (i < s.size()) {
            const auto c = static_cast<unsigned char>(s[i]);
            if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') break;
            ++i;
        }
        return i;
    };
    // Bytes on either side of every edge: special ones and plain ones next to them.
    const std::string bytes = std::string("\0\x01\x1F\x20\x21\"\\\x7E\x7F\x80\xBF\xC3\xFF/", 14);
    for (std::size_t length = 0; length <= 40; ++length) {
        for (std::size_t at = 0; at < length; ++at) {
            for (char b : bytes) {
                std::string s(length, 'a');
                s[at] = b;
                ASSERT_EQ(json_plain_run(s.data(), s.size()), slow(s)) << length << " " << at << " " << int(b);
                // A second special byte right after the first: the first still counts.
                if (at + 1 < length) {
                    s[at + 1] = '\0';
                    ASSERT_EQ(json_plain_run(s.data(), s.size()), slow(s)) << length << " " << at << " " << int(b);
                }
            }
        }
    }
}

// Escapes, characters of two to four bytes and malformed bytes at every
// offset across the first two sixteen-byte blocks, in keys and values.
TEST(JsonWriter, TextAcrossBlockEdgesMatches) {
    const std::vector<std::string> pieces = {
        "\"", "\\", "\n", std::string("\0", 1), "\x1F", "\x7F", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
        // Malformed: a stray continuation byte, a cut sequence, a surrogate, a lead byte before ASCII.
        "\x80", "\xE2\x82", "\xED\xA0\x80", "\xC3(",
    };
    for (const auto& piece : pieces) {
        for (std::size_t at = 0; at <= 33; ++at) {
            for (std::size_t after : {0, 1, 7, 16}) {
                const std::string text = std::string(at, 'p') + piece + std::string(after, 'q');
                const Json v = Json::array({text, Json{{text, 1}}});
                ASSERT_EQ(json_text_of(v), reference(v)) << reference(v);
            }
        }
    }
}

TEST(JsonWriter, AppendsToWhatIsThere) {
    std::string out = "prefix:";
    append_json_text(out, Json{{"a", 1}});
    EXPECT_EQ(out, R"(prefix:{"a":1})");
}

}  // namespace
