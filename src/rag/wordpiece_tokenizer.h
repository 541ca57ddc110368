#pragma once
// The BERT WordPiece tokenizer of a sentence-embedding model, read from the
// model's "tokenizer.json": BERT normalisation (clean-up, CJK spacing, accent
// stripping, lower-casing), BERT pre-tokenisation (white space and
// punctuation), WordPiece with "##" continuations, truncation, then the
// [CLS] ... [SEP] frame.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bridge/json.h"

namespace quorvel::rag {

class WordPieceTokenizer {
public:
    struct Encoding {
        std::vector<std::int64_t> ids;       // with the frame tokens
        std::vector<std::int64_t> type_ids;  // all of the single sequence's type
    };

    // From the parsed "tokenizer.json"; `max_length` counts the frame tokens.
    // Throws std::runtime_error for a tokenizer this reader does not handle.
    static WordPieceTokenizer from_json(const Json& tokenizer, std::size_t max_length);

    // From a model folder: "tokenizer.json", with the token limit lowered to
    // "tokenizer_config.json"'s model_max_length when that is lower than
    // `max_length`, and the padding id from "config.json" (pad_token_id).
    static WordPieceTokenizer load(const std::filesystem::path& folder, std::size_t max_length);

    // One text, cut to its first tokens so that the frame fits `max_length`.
    Encoding encode(std::string_view text) const;
    // The word pieces of a text: no frame, no cut.
    std::vector<std::string> tokenize(std::string_view text) const;

    std::int64_t pad_id() const { return pad_id_; }
    std::size_t max_length() const { return max_length_; }

private:
    struct AddedToken {
        std::string content;
        std::int64_t id = 0;
        bool lstrip = false;
        bool rstrip = false;
        bool single_word = false;
    };
    struct StringHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    using Vocab = std::unordered_map<std::string, std::int64_t, StringHash, std::equal_to<>>;

    // Appends the pieces of one segment of plain text (no added tokens);
    // stops once `limit` ids are there.
    void tokenize_segment(std::string_view text, std::vector<std::int64_t>& ids, std::vector<std::string>* pieces,
                          std::size_t limit) const;
    void word_pieces(std::string_view word, std::size_t chars, std::vector<std::int64_t>& ids,
                     std::vector<std::string>* pieces) const;
    void run(std::string_view text, std::vector<std::int64_t>& ids, std::vector<std::string>* pieces,
             std::size_t limit) const;

    // Normaliser.
    bool clean_text_ = true;
    bool handle_chinese_chars_ = true;
    bool strip_accents_ = true;
    bool lowercase_ = true;
    // Model.
    Vocab vocab_;
    std::int64_t unk_id_ = 0;
    std::string unk_token_;
    std::string prefix_ = "##";
    std::size_t max_input_chars_per_word_ = 100;
    std::vector<AddedToken> added_;
    // Frame: (id, type id) before and after the sequence.
    std::vector<std::pair<std::int64_t, std::int64_t>> before_, after_;
    std::int64_t sequence_type_ = 0;
    std::int64_t pad_id_ = 0;
    std::size_t max_length_ = 512;
};

}  // namespace quorvel::rag
