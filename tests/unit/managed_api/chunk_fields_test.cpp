#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "managed_api/chunk_fields.h"
#include "managed_api/event_stream.h"
#include "managed_api/json_scan.h"

using quorvel::managed_api::ChunkFields;
using quorvel::managed_api::EventStreamReader;
using quorvel::managed_api::read_chunk_fields;
namespace json_scan = quorvel::managed_api::json_scan;

namespace {

// Reads `text`, followed by room the reader may read ahead into; `fields`
// points into a copy kept until the next call.
bool reads(const std::string& text, ChunkFields& fields, std::size_t max_depth = std::size_t(-1)) {
    static std::string kept;
    kept = text;
    kept.append(quorvel::managed_api::kChunkPadding, '}');
    return read_chunk_fields(std::string_view(kept).substr(0, text.size()), fields, max_depth);
}

// A chunk object with `value` as a member nobody reads, before and after
// the piece.
std::string around(const std::string& value) {
    return R"({"id":)" + value + R"(,"choices":[{"index":0,"delta":{"content":"x"},"extra":[)" + value +
           R"(]}],"usage":null})";
}

}  // namespace

TEST(ChunkFields, ValuesNobodyReadsAreHeldToTheJsonRules) {
    const std::string nul(1, '\0');
    struct Case {
        const char* value;
        std::string json;
        bool valid;
    };
    const std::vector<Case> cases = {
        {"integers", "[0,-0,7,-12,1730000000,123456789012345678901234567890]", true},
        {"fractions and exponents", "[0.5,-1.25e+10,1E-3,2e0,1e999]", true},
        {"leading zero", "01", false},
        {"bare minus", "-", false},
        {"plus sign", "+1", false},
        {"no fraction digits", "1.", false},
        {"no exponent digits", "1e", false},
        {"exponent sign only", "1e+", false},
        {"point first", ".5", false},
        {"hex number", "0x10", false},
        {"number cut by a letter", "12a", false},
        {"literals", "[true,false,null]", true},
        {"literal with a tail", "truex", false},
        {"short literal", "nul", false},
        {"capitalised literal", "True", false},
        {"every escape", R"("\" \\ \/ \b \f \n \r \t \u00e9 \uD83D\uDE00")", true},
        {"lone surrogate escapes", R"(["\ud800","\udc00x"])", true},
        {"unknown escape", R"("\q")", false},
        {"short unicode escape", R"("\u12")", false},
        {"unicode escape not hex", R"("\u12G4")", false},
        {"escaped quote then end", R"("a\")", false},
        {"raw tab in a string", "\"a\tb\"", false},
        {"raw NUL in a string", "\"a" + nul + "b\"", false},
        {"DEL in a string", "\"a\x7F" "b\"", true},
        {"valid UTF-8", "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\"", true},
        {"trailing comma in an array", "[1,]", false},
        {"trailing comma in an object", R"({"a":1,})", false},
        {"leading comma", "[,1]", false},
        {"missing comma", "[1 2]", false},
        {"missing colon", R"({"a" 1})", false},
        {"name that is not a string", "{1:2}", false},
        {"member in an array", R"(["a":1])", false},
        {"two colons", R"({"a":"b":1})", false},
        {"mismatched brackets", "[}", false},
        {"single quotes", "'a'", false},
        {"string glued to a string", R"("a""b")", false},
        {"string glued to a number", R"("a"1)", false},
        {"number glued to a string", R"(1"a")", false},
        {"white space between tokens", " [ 1 , { \"a\" : [ ] } ] ", true},
        {"form feed as white space", "[1,\f2]", false},
        {"empty containers", R"([{},[],"",{"":{"":[]}}])", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        // The core's own scanner agrees on what is JSON.
        ASSERT_EQ(json_scan::is_json(c.json), c.valid);
        ChunkFields fields;
        const bool ok = reads(around(c.json), fields);
        EXPECT_EQ(ok, c.valid);
        if (ok) {
            EXPECT_EQ(fields.content, "\"x\"");
        }
    }
}

TEST(ChunkFields, TextThatIsNotOneObjectIsRefused) {
    const std::vector<std::string> refused = {
        "",
        "   ",
        "[]",
        R"("text")",
        R"({"a":1} {"b":2})",
        R"({"a":1}})",
        R"({"a":1)",
        R"({"a":[1})",
        R"({"a":"unclosed})",
        R"({"a":1},)",
        "{\"a\":\"\xC3\"}",           // a lead byte without its continuation
        "{\"a\":\"\xED\xA0\x80\"}",   // an encoded surrogate
        "{\"a\":1}\xC2\xA0",          // white space JSON does not have
    };
    for (const auto& text : refused) {
        SCOPED_TRACE(text);
        ChunkFields fields;
        EXPECT_FALSE(reads(text, fields));
    }
    ChunkFields fields;
    EXPECT_TRUE(reads(" \t{}\r\n ", fields));
}

TEST(ChunkFields, NestingUpToTheLimitIsRead) {
    auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
    // The outermost object is level 1.
    ChunkFields fields;
    EXPECT_TRUE(reads(R"({"x":)" + nested(9) + "}", fields, 10));
    EXPECT_FALSE(reads(R"({"x":)" + nested(10) + "}", fields, 10));
    EXPECT_TRUE(reads(R"({"choices":[{"delta":{"content":"deep"}}]})", fields, 4));
    EXPECT_EQ(fields.content, R"("deep")");
    EXPECT_FALSE(reads(R"({"choices":[{"delta":{"content":"deep"}}]})", fields, 3));
    // Without a limit, depth is bounded by nothing but the text.
    EXPECT_TRUE(reads(R"({"x":)" + nested(100000) + "}", fields));
    EXPECT_FALSE(reads(R"({"x":)" + nested(100000) + "]}", fields));
}

TEST(ChunkFields, TheMembersThatMatterAreFound) {
    struct Case {
        const char* name;
        std::string json;
        bool has_choices;
        std::string content;  // the token, quotes included
    };
    const std::vector<Case> cases = {
        {"usual order", R"({"choices":[{"delta":{"content":"a"}}]})", true, R"("a")"},
        {"other members first", R"({"id":"x","choices":[{"index":0,"finish_reason":null,"delta":{"role":"assistant","content":"b"}}]})",
         true, R"("b")"},
        {"only the first choice", R"({"choices":[{"delta":{}},{"delta":{"content":"no"}}]})", true, ""},
        {"first choice not an object", R"({"choices":[[],{"delta":{"content":"no"}}]})", true, ""},
        {"the last choices counts", R"({"choices":[{"delta":{"content":"no"}}],"choices":[]})", true, ""},
        {"the last delta counts", R"({"choices":[{"delta":{"content":"no"},"delta":{"content":"c"}}]})", true,
         R"("c")"},
        {"the last content counts", R"({"choices":[{"delta":{"content":"no","content":null}}]})", true, ""},
        {"escaped names", R"({"\u0063hoices":[{"d\u0065lta":{"cont\u0065nt":"d"}}]})", true, R"("d")"},
        {"a nested choices is not the one", R"({"x":{"choices":[{"delta":{"content":"no"}}]}})", false, ""},
        {"content that is not a string", R"({"choices":[{"delta":{"content":5}}]})", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChunkFields fields;
        ASSERT_TRUE(reads(c.json, fields));
        EXPECT_EQ(fields.has_choices, c.has_choices);
        EXPECT_EQ(fields.content, c.content);
    }
    ChunkFields fields;
    ASSERT_TRUE(reads(R"({"error":{"message":"m"} ,"usage":{"total_tokens":3}})", fields));
    EXPECT_TRUE(fields.has_error);
    EXPECT_EQ(quorvel::managed_api::value_text(fields.error), R"({"message":"m"})");
    EXPECT_TRUE(fields.has_usage);
    EXPECT_EQ(quorvel::managed_api::value_text(fields.usage), R"({"total_tokens":3})");
}

TEST(EventStreamReader, LinesThatSpoilTheSharedIndexLeaveTheOthersAsTheyWere) {
    // Many lines of one chunk are indexed together; a line that makes that
    // index fail (a quote left open, bytes that are not UTF-8, a raw
    // control character in a string) sends the chunk line by line, with the
    // same outcome.
    auto piece = [](const std::string& content) {
        return R"(data: {"choices":[{"delta":{"content":")" + content + "\"}}]}\n";
    };
    // Enough of a last, unfinished line that the lines before it have room
    // after them to be read in place.
    const std::string unfinished = ": " + std::string(100, '.');
    const std::string r = "\xEF\xBF\xBD";
    struct Case {
        const char* name;
        std::string middle;
        std::vector<std::string> pieces;
    };
    const std::vector<Case> cases = {
        {"nothing amiss", piece("b"), {"a", "b", "c"}},
        {"a quote left open in a comment", ": say \"hi\n" + piece("b"), {"a", "b", "c"}},
        {"a byte that is not UTF-8", piece("b\xFF"), {"a", "b" + r, "c"}},
        {"a raw tab in a string", piece("b\tb") + piece("b"), {"a", "b", "c"}},
        {"a line ended in a string", "data: {\"choices\":[{\"delta\":{\"content\":\"b\n\"}}]}\n", {"a", "c"}},
        {"white space JSON does not have after the object", piece("b").substr(0, piece("b").size() - 1) +
                                                                "\xC2\xA0\n",
         {"a", "b", "c"}},
        {"text after the object", piece("b").substr(0, piece("b").size() - 1) + " {}\n" + piece("b"),
         {"a", "b", "c"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string stream = piece("a") + c.middle + piece("c") + unfinished;
        EventStreamReader whole;
        std::vector<std::string> pieces;
        ASSERT_FALSE(whole.feed(stream, [&](const std::string& p) { pieces.push_back(p); }));
        EXPECT_EQ(pieces, c.pieces);
        // Byte by byte, every line is read on its own.
        EventStreamReader bytewise;
        std::vector<std::string> one_by_one;
        for (char ch : stream)
            ASSERT_FALSE(bytewise.feed(std::string_view(&ch, 1), [&](const std::string& p) { one_by_one.push_back(p); }));
        EXPECT_EQ(one_by_one, pieces);
    }
}

TEST(EventStreamReader, APieceHandlerThatReadsJsonLeavesTheChunkAsItWas) {
    // The lines of a chunk share one index while their pieces are handed
    // out; a handler that reads JSON on the same thread, long JSON even,
    // must not disturb it.
    std::string stream;
    std::vector<std::string> expected;
    for (int i = 0; i < 20; ++i) {
        expected.push_back("piece " + std::to_string(i));
        stream += R"(data: {"id":"c","choices":[{"index":0,"delta":{"content":")" + expected.back() + "\"}}]}\n";
    }
    stream += ": " + std::string(100, '.');
    const std::string long_object = R"({"x":")" + std::string(2u << 20, 'y') + R"(","choices":[{"delta":{"content":"z"}}]})";
    EventStreamReader reader;
    std::vector<std::string> pieces;
    ASSERT_FALSE(reader.feed(stream, [&](const std::string& p) {
        pieces.push_back(p);
        ChunkFields fields;
        // Short JSON would write over the index's positions, long JSON
        // would move them.
        EXPECT_TRUE(reads(pieces.size() == 10 ? long_object : R"({"a":[1,2,3],"b":{"c":null}})", fields));
    }));
    EXPECT_EQ(pieces, expected);
}
