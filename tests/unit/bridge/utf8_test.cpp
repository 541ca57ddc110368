// The core's UTF-8 helpers: strict well-formedness, one character at a time,
// and lossy decoding.
#include <gtest/gtest.h>

#include <string>

#include "bridge/utf8.h"

using namespace quorvel;

namespace {

struct Case {
    std::string bytes;
    std::size_t first;  // length of the character at the start, 0 when ill-formed
};

TEST(Utf8, SequenceLengthFollowsTheStrictRules) {
    const Case cases[] = {
        {"a", 1},
        {"\xC3\xA9", 2},                  // é
        {"\xE2\x82\xAC", 3},              // €
        {"\xF0\x9F\x98\x80", 4},          // U+1F600
        {"\xF4\x8F\xBF\xBF", 4},          // U+10FFFF, the last code point
        {"", 0},
        {"\x80", 0},                      // a lone continuation byte
        {"\xC0\xAF", 0},                  // overlong '/'
        {"\xC1\xBF", 0},
        {"\xE0\x9F\xBF", 0},              // overlong three-byte form
        {"\xED\xA0\x80", 0},              // a surrogate
        {"\xF0\x8F\xBF\xBF", 0},          // overlong four-byte form
        {"\xF4\x90\x80\x80", 0},          // above U+10FFFF
        {"\xF5\x80\x80\x80", 0},
        {"\xFF", 0},
        {"\xE2\x82", 0},                  // cut short at the end
        {"\xE2\x28\xAC", 0},              // continuation byte missing
    };
    for (const Case& c : cases) {
        EXPECT_EQ(utf8_sequence_length(c.bytes), c.first) << testing::PrintToString(c.bytes);
        EXPECT_EQ(is_valid_utf8(c.bytes), c.first == c.bytes.size())
            << testing::PrintToString(c.bytes);
    }
}

TEST(Utf8, WholeTextsAreCheckedPastLongAsciiRuns) {
    const std::string ascii(37, 'x');
    EXPECT_TRUE(is_valid_utf8(""));
    EXPECT_TRUE(is_valid_utf8(ascii + "\xC3\xA9" + ascii + "\xF0\x9F\x98\x80"));
    EXPECT_FALSE(is_valid_utf8(ascii + "\xC3"));
    EXPECT_FALSE(is_valid_utf8(ascii + "\xED\xBF\xBF" + ascii));
    EXPECT_FALSE(is_valid_utf8(std::string("ab\0\xC3(", 5)));
    EXPECT_EQ(ascii_run_length(ascii + "\xC3\xA9"), ascii.size());
}

TEST(Utf8, LossyDecodingReplacesEachMaximalIllFormedSequence) {
    EXPECT_EQ(to_utf8_lossy("a\xE2\x82z\xF0\x9F\x98\x80\xC0\xAF"), "a\uFFFDz\U0001F600\uFFFD\uFFFD");
}

}  // namespace
