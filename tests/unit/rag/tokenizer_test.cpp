/*
 * Runs `WordPieceTokenizer` on the fixture model: splitting text into pieces, framing and cutting
 * the ids, and loading with limits or unsupported settings. The tests of splitting and encoding
 * share one loaded tokenizer. Those that need other settings edit a parsed copy of the JSON or
 * copy the files to a temporary folder, so the fixture is not changed.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "rag/wordpiece_tokenizer.h"
#include "support/temp_dir.h"

using namespace quorvel;
using Strings = std::vector<std::string>;
namespace fs = std::filesystem;

namespace {

const fs::path kFixture = QUORVEL_RAG_FIXTURE_DIR;

// Loaded on first use and kept until the program ends, so the returned reference stays valid. 512
// is the caller's limit on the length of an encoding.
const rag::WordPieceTokenizer& fixture_tokenizer() {
    static const rag::WordPieceTokenizer t = rag::WordPieceTokenizer::load(kFixture, 512);
    return t;
}

}  // namespace

TEST(Tokenizer, WordPiecesMatchBertsRules) {
    struct Case {
        std::string text;
        Strings pieces;
    };
    // A piece that continues a word carries `##`: "unaffable" yields `un`, then `##aff`, then
    // `##able`. The row with a NUL byte passes its length, 19 bytes, because a C string would end
    // at the NUL after "te".
    const std::vector<Case> cases = {
        {"Tell me about a time you handled a deadline.",
         {"tell", "me", "about", "a", "time", "you", "handled", "a", "deadline", "."}},
        // Lower-casing and accent stripping (decomposed and precomposed).
        {"Café NAÏVE Re\u0301sume\u0301", {"cafe", "naive", "resume"}},
        {"\u00dcn\u00efc\u00f6d\u00e9", {"un", "##i", "##c", "##o", "##d", "##e"}},
        {"\u0130", {"i"}},
        // CJK characters stand alone; other scripts do not.
        {"中文abc日本", {"中", "文", "a", "##b", "##c", "日", "本"}},
        // ASCII punctuation and symbols, and Unicode punctuation, split off.
        {"hello,world!(ok)", {"hello", ",", "world", "!", "(", "o", "##k", ")"}},
        {"$5 a+b", {"$", "5", "a", "+", "b"}},
        {"«hello»", {"[UNK]", "hello", "[UNK]"}},
        // Unknown words become one [UNK]; known pieces greedily longest first.
        {"Ωmega unaffable", {"[UNK]", "un", "##aff", "##able"}},
        {"2024", {"2", "##0", "##2", "##4"}},
        // Control and format characters vanish; any white space separates.
        {std::string("te\0ll\u200b me\t\n\u3000you", 19), {"tell", "me", "you"}},
        // Special tokens in the text are kept whole.
        {"hello [MASK] world[SEP]", {"hello", "[MASK]", "world", "[SEP]"}},
        {"", {}},
        {" \n ", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(fixture_tokenizer().tokenize(c.text), c.pieces) << c.text;
}

TEST(Tokenizer, LongWordsAreSplitOrUnknownAtTheLimit) {
    // Only the first piece of a word lacks `##`, so 100 letters give one `a` and 99 `##a`. One
    // letter more and the whole word becomes a single `[UNK]`.
    Strings hundred{"a"};
    hundred.insert(hundred.end(), 99, "##a");
    EXPECT_EQ(fixture_tokenizer().tokenize(std::string(100, 'a')), hundred);
    EXPECT_EQ(fixture_tokenizer().tokenize(std::string(101, 'a')), Strings{"[UNK]"});
}

TEST(Tokenizer, EncodingIsFramedAndCutToTheLimit) {
    const auto& t = fixture_tokenizer();
    auto e = t.encode("hello world");
    // Two words plus the opening and closing tokens.
    EXPECT_EQ(e.ids.size(), 4u);
    EXPECT_EQ(e.ids.front(), 2);  // [CLS]
    EXPECT_EQ(e.ids.back(), 3);   // [SEP]
    EXPECT_EQ(e.type_ids, (std::vector<std::int64_t>{0, 0, 0, 0}));
    EXPECT_EQ(t.encode("").ids, (std::vector<std::int64_t>{2, 3}));

    std::string long_text;
    for (int i = 0; i < 700; ++i) long_text += "alpha ";
    e = t.encode(long_text);
    // The cut leaves room for the frame: 510 pieces of text and two special tokens, with `[SEP]`
    // still last.
    ASSERT_EQ(e.ids.size(), 512u);
    EXPECT_EQ(e.ids.back(), 3);
    // A special token beyond the limit is cut like other text, so the ids do not change.
    EXPECT_EQ(t.encode(long_text + " [MASK]").ids, e.ids);
}

TEST(Tokenizer, ModelsOwnLowerLimitAndPaddingApply) {
    quorvel::testing::TempDir dir;
    for (const char* name : {"tokenizer.json", "config.json", "special_tokens_map.json"})
        fs::copy_file(kFixture / name, dir.path() / name);
    // The unnamed stream is closed at the end of the statement, so the file is complete before
    // `load` reads it.
    std::ofstream(dir.path() / "tokenizer_config.json") << R"({"model_max_length": 8})";
    auto t = rag::WordPieceTokenizer::load(dir.path(), 512);
    EXPECT_EQ(t.max_length(), 8u);
    // Ten words would need twelve ids with the frame. At a limit of 8, six words remain.
    EXPECT_EQ(t.encode("a a a a a a a a a a").ids.size(), 8u);
    EXPECT_EQ(t.pad_id(), 0);
    // A huge model limit means none: the caller's limit stays.
    std::ofstream(dir.path() / "tokenizer_config.json") << R"({"model_max_length": 1e30})";
    EXPECT_EQ(rag::WordPieceTokenizer::load(dir.path(), 512).max_length(), 512u);
}

TEST(Tokenizer, UnsupportedTokenizersAreRefused) {
    Json json = Json::parse(std::ifstream(kFixture / "tokenizer.json"));
    json["model"]["type"] = "BPE";
    EXPECT_THROW(rag::WordPieceTokenizer::from_json(json, 512), std::runtime_error);
    // Parsed afresh so that the model type changed above cannot be what causes the next refusal.
    json = Json::parse(std::ifstream(kFixture / "tokenizer.json"));
    json["pre_tokenizer"] = {{"type", "Metaspace"}};
    EXPECT_THROW(rag::WordPieceTokenizer::from_json(json, 512), std::runtime_error);
    EXPECT_THROW(rag::WordPieceTokenizer::from_json(Json::object(), 512), std::runtime_error);
}
