/*
 * Feeds server-sent-event bodies to EventStreamReader in chosen chunks and compares the text
 * pieces, the error and the accumulated answer with expected values. Most tests build their data
 * lines with one helper and push the chunks through another, which stops at the first error and
 * otherwise calls finish, as some text is only handed out then. Tables cover line ends, chunk
 * borders, JSON faults and split surrogates, while separate tests cover every cut position, a very
 * long line and deep nesting. The UTF-8 helpers for lossy decoding, trimming and prefixes are
 * checked directly.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "managed_api/event_stream.h"
#include "managed_api/text_util.h"

using quorvel::managed_api::EventStreamReader;

namespace {

// The argument is pasted in as raw JSON, so callers supply the quotes and escapes themselves and
// can also pass broken text. No line end is added, because the choice of LF, CR or CR LF is part
// of what is tested. The result begins with the six characters "data: ", which callers cut off
// with substr(6) to try other prefixes.
std::string delta(const std::string& content_json) {
    return R"(data: {"id":"c1","choices":[{"index":0,"delta":{"content":)" + content_json + "}}]}";
}

// Pieces are kept one entry per callback, in order and including empty ones, so a wrong split
// shows even where the joined text would be right.
struct Outcome {
    std::vector<std::string> pieces;
    std::optional<std::string> error;
    std::string answer;
};

Outcome run(const std::vector<std::string>& chunks) {
    EventStreamReader reader;
    Outcome out;
    for (const auto& c : chunks) {
        // Pieces found ahead of an error in the same chunk still reach the callback. With two "Hi"
        // lines, an error line and a third "Hi" in one chunk, two pieces are recorded and the
        // third is not read.
        auto failure = reader.feed(c, [&](const std::string& p) { out.pieces.push_back(p); });
        if (failure) {
            out.error = failure;
            break;
        }
    }
    // After an error the stream is over, so finish is left out and no held text is added behind
    // the failure.
    if (!out.error) reader.finish([&](const std::string& p) { out.pieces.push_back(p); });
    out.answer = reader.answer();
    return out;
}

// One table row: the name labels failures, each chunk is one feed call, and an empty error means
// that the stream must end without one.
struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::string> pieces;
    std::optional<std::string> error;
};

// Each stream gives its pieces and error; the answer is the pieces joined.
void expect_outcomes(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome out = run(c.chunks);
        EXPECT_EQ(out.pieces, c.pieces);
        EXPECT_EQ(out.error, c.error);
        std::string joined;
        // Joined from the expected pieces and not from the received ones, so the reader's own
        // answer is checked independently of its callbacks.
        for (const auto& p : c.pieces) joined += p;
        EXPECT_EQ(out.answer, joined);
    }
}

}  // namespace

TEST(EventStreamReader, TableOfStreams) {
    const std::string hi = delta(R"("Hi")") + "\n";
    // The table cuts this after two of the character's three bytes, so the first chunk ends in an
    // incomplete sequence that must not be replaced yet.
    const std::string euro = delta("\"\xE2\x82\xAC\"") + "\n";     // three-byte character
    // Cut into one, two and one bytes of the character, so the middle chunk begins with
    // continuation bytes and still does not complete it.
    const std::string emoji = delta("\"\xF0\x9F\x98\x80\"") + "\n";  // four-byte character
    const std::string eacute = delta("\"caf\xC3\xA9\"") + "\n";
    // The cuts at offsets 20 and 45 fall inside the key "choices" and just before the closing
    // quote of "delta", so no chunk holds a line that could be parsed alone.
    const std::string split_line = delta(R"("split piece")") + "\n";

    // [DONE] drops the complete lines behind it in the same chunk, but an unfinished last line is
    // kept and continued by the next chunk. In one row "partial" stays held, becomes "partial-line
    // ignored" and is skipped as no data line, and "later" is then read as usual. A lone CR ends a
    // line at once, without waiting to see whether an LF follows; when the LF opens the next chunk
    // it adds no piece. Text with no line end at the end of the stream is not handled, even by
    // finish.
    const std::vector<Case> cases = {
        {"two pieces then done", {hi + delta(R"(" there")") + "\n\ndata: [DONE]\n\n"}, {"Hi", " there"}, {}},
        {"two-byte character split over two chunks",
         {eacute.substr(0, eacute.find('\xC3') + 1), eacute.substr(eacute.find('\xC3') + 1)},
         {"caf\xC3\xA9"},
         {}},
        {"three-byte character split over two chunks",
         {euro.substr(0, euro.find('\xE2') + 2), euro.substr(euro.find('\xE2') + 2)},
         {"\xE2\x82\xAC"},
         {}},
        {"four-byte character split over three chunks",
         {emoji.substr(0, emoji.find('\xF0') + 1), emoji.substr(emoji.find('\xF0') + 1, 2),
          emoji.substr(emoji.find('\xF0') + 3)},
         {"\xF0\x9F\x98\x80"},
         {}},
        {"line split over three chunks in its JSON",
         {split_line.substr(0, 20), split_line.substr(20, 25), split_line.substr(45)},
         {"split piece"},
         {}},
        {"line feed in its own chunk", {delta(R"("a")"), "\n"}, {"a"}, {}},
        {"CR LF line ends", {delta(R"("a")") + "\r\n\r\n" + delta(R"("b")") + "\r\n"}, {"a", "b"}, {}},
        {"data: without a space",
         {"data:" + delta(R"("x")").substr(6) + "\n" + delta(R"("y")") + "\n"},
         {"x", "y"},
         {}},
        {"only one space after the colon is dropped; JSON may start with more",
         {"data:  " + delta(R"("x")").substr(6) + "\n"},
         {"x"},
         {}},
        {"lone CR line ends", {delta(R"("a")") + "\r" + delta(R"("b")") + "\r\r" + delta(R"("c")") + "\r"}, {"a", "b", "c"}, {}},
        {"CR, LF and CR LF mixed", {delta(R"("a")") + "\r\n" + delta(R"("b")") + "\n" + delta(R"("c")") + "\r"}, {"a", "b", "c"}, {}},
        {"CR LF split between chunks", {delta(R"("a")") + "\r", "\n" + delta(R"("b")") + "\r", "\n"}, {"a", "b"}, {}},
        {"a line ended by CR is complete at the end of its chunk", {delta(R"("a")") + "\r"}, {"a"}, {}},
        {"data:[DONE] without a space", {hi + "data:[DONE]\n" + delta(R"("dropped")") + "\n"}, {"Hi"}, {}},
        {"[DONE] ended by a lone CR", {hi + "data: [DONE]\r" + delta(R"("dropped")") + "\r"}, {"Hi"}, {}},
        {"other fields and look-alikes are ignored",
         {"Data: " + delta(R"("x")").substr(6) + "\n" + "datax: " + delta(R"("x")").substr(6) + "\n" +
          "data\n" + "data :" + delta(R"("x")").substr(6) + "\n" + hi},
         {"Hi"},
         {}},
        {"a raw CR inside the JSON cuts the line", {R"(data: {"choices":[{"delta":{"content":"a)" "\r" R"(b"}}]})" "\n" + hi}, {"Hi"}, {}},
        {"comment, event and id lines are ignored",
         {": keep-alive\nevent: message\nid: 7\nretry: 100\n" + hi},
         {"Hi"},
         {}},
        {"bare data: and empty lines", {"data: \n\n\ndata:\n" + hi}, {"Hi"}, {}},
        {"white space around a data line is trimmed",
         {"  \t" + delta(R"("a")") + "  \r\n" + "\xC2\xA0" + delta(R"("b")") + "\xE3\x80\x80\n"},
         {"a", "b"},
         {}},
        {"[DONE] drops the rest of its chunk only",
         {hi + "data: [DONE]\n" + delta(R"("dropped")") + "\n" + "partial", "-line ignored\n" + delta(R"("later")") + "\n"},
         {"Hi", "later"},
         {}},
        {"[DONE] keeps the incomplete line of its chunk",
         {"data: [DONE]\n" + delta(R"("kept")").substr(0, 10), delta(R"("kept")").substr(10) + "\n"},
         {"kept"},
         {}},
        {"error string after two pieces",
         {hi + hi + R"(data: {"error":"model overloaded"})" + "\n" + hi},
         {"Hi", "Hi"},
         std::string("Server error: model overloaded")},
        {"error object is written as compact JSON",
         {R"(data: {"error": {"message": "bad", "code": 42}})" "\n"},
         {},
         std::string(R"(Server error: {"message":"bad","code":42})")},
        {"error null", {R"(data: {"error":null})" "\n"}, {}, std::string("Server error: null")},
        {"error wins over choices",
         {R"(data: {"choices":[{"delta":{"content":"x"}}],"error":"e"})" "\n"},
         {},
         std::string("Server error: e")},
        {"error with escapes", {R"(data: {"error":"a\"b\u00e9"})" "\n"}, {}, std::string("Server error: a\"b\xC3\xA9")},
        {"last line without a line feed is not handled", {hi + delta(R"("tail")")}, {"Hi"}, {}},
        {"empty content is a piece", {delta(R"("")") + "\n" + hi}, {"", "Hi"}, {}},
        {"shapes that carry no piece are skipped",
         {R"(data: {"choices":[{"delta":{"role":"assistant"}}]})" "\n"
          R"(data: {"choices":[]})" "\n"
          R"(data: {"choices":[{"delta":{"content":null}}]})" "\n"
          R"(data: {"choices":[{"delta":{"content":5}}]})" "\n"
          R"(data: {"choices":["x"]})" "\n"
          R"(data: {"choices":[{"finish_reason":"stop","delta":{}}]})" "\n"
          R"(data: {"choices":{"delta":{"content":"obj"}}})" "\n"
          R"(data: {"usage":{"total":3}})" "\n"
          R"(data: [1,2])" "\n"
          R"(data: "text")" "\n"},
         {},
         {}},
        {"malformed JSON lines are skipped",
         {R"(data: {"choices":[{"delta":{"content":"x"}}]} trailing)" "\n"
          R"(data: {"choices":[{"delta":{"content":"x"}}])" "\n"
          R"(data: {"error":"x",})" "\n"
          R"(data: {'error':'x'})" "\n"
          R"(data: {"choices":[{"delta":{"content":"\ud83"}}]})" "\n"
          R"(data: {"choices":[{"delta":{"content":"\ud83x"}}]})" "\n" +
          hi},
         {"Hi"},
         {}},
        {"escapes and surrogate pairs are decoded",
         {delta(R"("line\nbreak \u00e9 \ud83d\ude00 \"q\" \/")") + "\n"},
         {"line\nbreak \xC3\xA9 \xF0\x9F\x98\x80 \"q\" /"},
         {}},
        {"a repeated key counts with its last value",
         {R"(data: {"choices":[{"delta":{"content":"first","content":"second"}}]})" "\n"},
         {"second"},
         {}},
        {"invalid UTF-8 becomes U+FFFD",
         {delta("\"a\xFF" "b\xE2\x82" "c\"") + "\n"},
         {"a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c"},
         {}},
        {"empty stream", {}, {}, {}},
        {"body of one plain JSON completion",
         {R"({"choices":[{"message":{"content":"not streamed"}}]})"},
         {},
         {}},
    };

    // Only string content counts as a piece: "" is handed out, while null, 5 or a missing key give
    // nothing. An "error" key is different, since even a null value ends the stream with "Server
    // error: null", and it wins over choices in the same object.
    expect_outcomes(cases);
}

// A high surrogate at the end of a piece is held back and the piece goes out without it. The next
// non-empty piece settles it: a low surrogate at its start completes the character, and anything
// else puts U+FFFD in front of that piece.
TEST(EventStreamReader, SurrogatesSplitBetweenPiecesAreJoined) {
    // Servers that cut text by UTF-16 units send a character outside the
    // Basic Multilingual Plane as a high surrogate ending one piece and a
    // low surrogate starting the next.
    const std::string grin = "\xF0\x9F\x98\x80";  // U+1F600
    const std::string r = "\xEF\xBF\xBD";           // U+FFFD
    // A delta without content gives no piece, and it must leave a held high surrogate in place.
    const std::string role = R"(data: {"choices":[{"delta":{"role":"assistant"}}]})" "\n";
    auto pieces = [](std::initializer_list<const char*> contents) {
        std::string s;
        for (const char* c : contents) s += delta(std::string("\"") + c + "\"") + "\n";
        return s;
    };
    const std::vector<Case> cases = {
        {"the issue's answer ab-grin-cd-grin-ef",
         {pieces({R"(ab\ud83d)", R"(\ude00cd)", R"(\ud83d)", R"(\ude00ef)"})},
         {"ab", grin + "cd", "", grin + "ef"},
         {}},
        {"the two halves in different chunks of the body",
         {pieces({R"(ab\ud83d)"}), pieces({R"(\ude00cd)"})},
         {"ab", grin + "cd"},
         {}},
        {"an empty piece and a role line between the halves",
         {pieces({R"(a\ud83d)", ""}) + role + pieces({R"(\ude00)"})},
         {"a", "", grin},
         {}},
        {"a high surrogate followed by other text", {pieces({R"(a\ud83d)", "b"})}, {"a", r + "b"}, {}},
        {"a high surrogate that ends the stream", {pieces({R"(a\ud83d)"})}, {"a", r}, {}},
        {"a high surrogate before [DONE] and nothing after",
         {pieces({R"(a\ud83d)"}) + "data: [DONE]\n"},
         {"a", r},
         {}},
        {"a low surrogate with nothing before it", {pieces({R"(\ude00x)"})}, {r + "x"}, {}},
        {"lone surrogates inside a piece", {pieces({R"(x\ude00y\ud83dz)"})}, {"x" + r + "y" + r + "z"}, {}},
        {"two high surrogates in a row at the end",
         {pieces({R"(\ud83d\ud83d)", R"(\ude00)"})},
         {r, grin},
         {}},
        {"a whole pair in one piece stays one character", {pieces({R"(\ud83d\ude00)"})}, {grin}, {}},
        {"a lone surrogate in an error text", {R"(data: {"error":"bad \ud800"})" "\n"}, {}, "Server error: bad " + r},
    };
    expect_outcomes(cases);
}

// The stream mixes CR LF, LF and lone CR ends, a comment line, "data:" without a space and a
// surrogate pair split over two lines. [DONE] has to stay last: it drops the rest of its own chunk
// only, so text after it would make the result depend on the cut.
TEST(EventStreamReader, SameResultForEveryChunkSplit) {
    // The same stream cut at every byte offset gives the same pieces.
    const std::string stream = delta("\"\xC3\xA9t\xC3\xA9\"") + "\r\n: c\n" + delta("\" \xE2\x82\xAC\xF0\x9F\x98\x80\"") +
                               "\n" + delta(R"("!")") + "\r" + "data:" + delta(R"("\ud83d")").substr(6) + "\r\n" +
                               delta(R"("\ude00")") + "\ndata: [DONE]\n";
    // The empty fourth piece is the line holding just the high surrogate; the character appears
    // whole in the fifth, once the low half arrives.
    const std::vector<std::string> expected = {"\xC3\xA9t\xC3\xA9", " \xE2\x82\xAC\xF0\x9F\x98\x80", "!", "",
                                               "\xF0\x9F\x98\x80"};
    // Both ends are included, so an empty first chunk and an empty second chunk are tried as well.
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        Outcome out = run({stream.substr(0, cut), stream.substr(cut)});
        // Stops at the first cut that fails, as one fault could otherwise be reported for hundreds
        // of offsets.
        ASSERT_EQ(out.pieces, expected) << "cut at " << cut;
    }
    // And byte by byte.
    std::vector<std::string> bytes;
    // The count constructor makes a string of exactly one byte, so every multi-byte character and
    // every CR LF is spread over several feed calls.
    for (char c : stream) bytes.emplace_back(1, c);
    EXPECT_EQ(run(bytes).pieces, expected);
}

// The long line takes over 1536 chunks of 16 KiB to arrive. A reader that scanned the whole held
// line again on each feed would go through about 1536 times 12 MiB, or 18 GiB, and make this test
// very slow.
TEST(EventStreamReader, HugeLineArrivingInSmallChunks) {
    const std::size_t size = 24u << 20;  // 24 MiB of answer text in one line
    std::string content(size, 'x');
    // Index 0 is marked too, so the first 1000 characters compared at the end are one 'y' followed
    // by 999 'x'.
    for (std::size_t i = 0; i < size; i += 1000) content[i] = 'y';
    std::string line = R"(data: {"choices":[{"delta":{"content":")" + content + "\"}}]}\n" + delta(R"("after")") + "\n";
    EventStreamReader reader;
    // Sizes are enough here and avoid keeping another 24 MiB copy of the text.
    std::vector<std::size_t> piece_sizes;
    for (std::size_t pos = 0; pos < line.size(); pos += 16384) {
        // The view avoids copying each chunk, and substr shortens the last one to what is left.
        auto failure = reader.feed(std::string_view(line).substr(pos, 16384),
                                   [&](const std::string& p) { piece_sizes.push_back(p.size()); });
        ASSERT_FALSE(failure);
        // Nothing but the incomplete line is ever held.
        ASSERT_LE(reader.buffered(), line.size());
    }
    // The two index accesses below need both entries, so a wrong count has to end the test here.
    ASSERT_EQ(piece_sizes.size(), 2u);
    EXPECT_EQ(piece_sizes[0], size);
    // The five characters of "after" show that the line behind the long one is read normally.
    EXPECT_EQ(piece_sizes[1], 5u);
    EXPECT_EQ(reader.answer().substr(0, 1000), content.substr(0, 1000));
    // The room of the long line is given back once it is complete.
    EXPECT_EQ(reader.buffered(), 0u);
    // An empty buffer may still own its old memory, so the capacity is checked as well: it must
    // fall from over 24 MiB to below 1 MiB.
    EXPECT_LT(reader.buffer_capacity(), std::size_t{1} << 20);
}

// With 200000 levels, one stack frame per level could exhaust the stack. The nesting is tried in a
// value that is only checked and skipped, and in an error value that has to be written out again.
TEST(EventStreamReader, DeeplyNestedLinesAreHandledWithoutRecursion) {
    std::string nested = std::string(200000, '[') + std::string(200000, ']');
    std::string error_line = R"(data: {"error":)" + nested + "}\n";
    // The "ok" line shares a chunk with the nested one, which shows that reading goes on after the
    // skipped value.
    Outcome out = run({R"(data: {"x":)" + nested + "}\n" + delta(R"("ok")") + "\n", error_line});
    EXPECT_EQ(out.pieces, std::vector<std::string>{"ok"});
    // The next line dereferences the optional, so a missing error must stop the test first.
    ASSERT_TRUE(out.error);
    // "Server error: " has 14 characters, so 17 takes in the first three brackets.
    EXPECT_EQ(out.error->substr(0, 17), "Server error: [[[");
}

// A sequence that is valid so far but breaks off gives one U+FFFD in total, while a byte that can
// neither start nor continue a sequence gives one of its own. The number of replacements therefore
// matters as much as their presence.
TEST(Utf8, LossyDecodingFollowsMaximalSubparts) {
    using quorvel::managed_api::to_utf8_lossy;
    const std::string r = "\xEF\xBF\xBD";
    // The literal is split because a hex escape takes in all hex digits that follow, and 'b' is
    // one.
    EXPECT_EQ(to_utf8_lossy("a\x80" "b"), "a" + r + "b");
    EXPECT_EQ(to_utf8_lossy("\xE2\x82"), r);              // cut at the end
    EXPECT_EQ(to_utf8_lossy("\xE2\x82" "A"), r + "A");    // one replacement for the partial sequence
    EXPECT_EQ(to_utf8_lossy("\xED\xA0\x80"), r + r + r);  // surrogate code points are invalid
    EXPECT_EQ(to_utf8_lossy("\xC0\xAF"), r + r);          // overlong
    // After F4 only 80 to 8F may follow, as higher values pass U+10FFFF. The lead byte therefore
    // fails alone, and the three continuation bytes fail one by one.
    EXPECT_EQ(to_utf8_lossy("\xF4\x90\x80\x80"), r + r + r + r);
    EXPECT_EQ(to_utf8_lossy("ok \xF0\x9F\x98\x80"), "ok \xF0\x9F\x98\x80");
}

TEST(Utf8, TrimAndCharacterPrefix) {
    using quorvel::managed_api::first_chars;
    using quorvel::managed_api::trim_unicode;
    // Covers U+00A0, U+2003, U+2028, U+0085 and vertical tab next to the ASCII white space; the
    // space between x and y stays.
    EXPECT_EQ(trim_unicode(" \t\r\n\xC2\xA0\xE2\x80\x83x y\xE2\x80\xA8\xC2\x85\x0B"), "x y");
    // The lead byte C2 is shared with U+00A0 and U+0085, so trimming has to compare whole
    // characters and not single bytes.
    EXPECT_EQ(trim_unicode("\xC2\xA9"), "\xC2\xA9");  // not white space
    EXPECT_EQ(trim_unicode("   "), "");
    // The limit counts characters: two of them take three bytes here, and a byte limit would cut
    // the second in half.
    EXPECT_EQ(first_chars("h\xC3\xA9llo", 2), "h\xC3\xA9");
    EXPECT_EQ(first_chars("abc", 10), "abc");
}

TEST(EventStreamReader, EveryPartOfALineIsCheckedEvenWhereNothingIsRead) {
    // Values the reader has no use for are held to the same JSON rules as
    // the piece: a line with a fault anywhere is skipped as a whole, and
    // what JSON allows anywhere is read.
    auto line = [](const std::string& before, const std::string& content, const std::string& after = "") {
        // The first argument lands right after the opening brace and must bring its own trailing
        // comma; the third lands just before the closing brace, so it can also close the object
        // early.
        return "data: {" + before + R"("choices":[{"delta":{"content":")" + content + R"("}}])" + after + "}\n";
    };
    // Built with a count because a literal handed over as a C string would end at the NUL.
    const std::string nul(1, '\0');
    // Each faulty line carries its own content text, so a line accepted by mistake names itself in
    // the pieces, and the final "ok" shows that reading continued. Validity is a matter of grammar
    // and not of range: 1e999 is allowed although no double can hold it, while 01 and "1." are
    // not. An error key in a malformed line is skipped like any other.
    const std::vector<Case> cases = {
        {"allowed anywhere",
         {line(R"("id":"\ud800",)", "lone surrogate elsewhere") +
          line(R"("n":1e999,"m":-123456789012345678901234567890.5e-400,)", "any number") +
          line(R"("x":[{},[],"",-0.5E+2,true,false,null,{"":{"":[]}}],)", "every kind of value") +
          "data: {\"\\u0063hoices\":[{\"\\u0064elta\":{\"content\":\"escaped names\"}}]}\n" +
          line(" \t", "white space", " \t ")},
         {"lone surrogate elsewhere", "any number", "every kind of value", "escaped names", "white space"},
         {}},
        {"a fault anywhere skips the line",
         {line("", "trailing object", R"(} {"x":1)") + line("", "closing brace too many", "}") +
          line(R"("x":[1 2],)", "missing comma") + line(R"("x":tru,)", "short literal") +
          line(R"("x":nulls,)", "long literal") + line(R"("x":01,)", "leading zero") +
          line(R"("x":1.,)", "no fraction digits") + line(R"("x":-,)", "bare minus") +
          line(R"("x":"\q",)", "unknown escape") + line(R"("x":"\u12",)", "short unicode escape") +
          line("\"x\":\"tab\tin\",", "raw tab in a string") + line("\"x\":\"" + nul + "\",", "NUL in a string") +
          line("", "NUL after the object", "}" + nul + "{") + line("", "trailing comma", ",") +
          line(R"("x":[1,],)", "trailing comma in an array") + line(R"("x":{"a" 1},)", "missing colon") +
          line(R"("x":{1:2},)", "name that is not a string") + line(R"("x":'a',)", "single quotes") +
          line(R"("x":[}],)", "mismatched brackets") + line(R"("x":["a":{}],)", "member in an array") +
          line(R"("x":{"a":"b":1},)", "two colons") + R"(data: {"error":["d":{}}]})" "\n" + line(R"("a\z":1,)", "bad escape in a name") +
          "data: {\"choices\":[{\"delta\":{\"content\":\"NUL at the end\"}}]}" + nul + "\n" + line("", "ok")},
         {"ok"},
         {}},
        {"an error array keeps its own text only", {R"(data: {"error":[1, {"a" : null}] , "x": 2})" "\n"}, {},
         std::string(R"(Server error: [1,{"a":null}])")},
    };
    expect_outcomes(cases);
}
