/*
 * Splits text into WordPiece ids for a BERT-style model. load() reads three JSON files, and
 * from_json() fills the settings, refusing kinds it does not support. run() cuts the added tokens
 * out of the raw text and gives the stretches between them to tokenize_segment(), which normalises
 * characters and collects words, and word_pieces() turns each word into ids. encode() wraps the
 * result in the framing tokens within the length limit; tokenize() returns the pieces without
 * frame or limit.
 */
#include "rag/wordpiece_tokenizer.h"

#include <utf8proc.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace quorvel::rag {

namespace {

using Cp = char32_t;

// The White_Space property: the space separators, line and paragraph
// separators, and the controls TAB..CR and NEL.
bool is_whitespace(Cp c) {
    if ((c >= 0x09 && c <= 0x0D) || c == 0x85) return true;
    const auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(c));
    return cat == UTF8PROC_CATEGORY_ZS || cat == UTF8PROC_CATEGORY_ZL || cat == UTF8PROC_CATEGORY_ZP;
}

// BERT's control test: the "Other" categories, except the three common
// white-space controls.
bool is_control(Cp c) {
    if (c == '\t' || c == '\n' || c == '\r') return false;
    switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
        case UTF8PROC_CATEGORY_CC:
        case UTF8PROC_CATEGORY_CF:
        case UTF8PROC_CATEGORY_CS:
        case UTF8PROC_CATEGORY_CO:
        case UTF8PROC_CATEGORY_CN: return true;
        default: return false;
    }
}

bool is_punctuation(Cp c) {
    // In ASCII each printable symbol counts, so $ and + split words although Unicode files them as
    // symbols; beyond ASCII the category decides, so € does not split.
    if (c < 0x80) return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
                         (c >= 0x7B && c <= 0x7E);
    const auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(c));
    return cat >= UTF8PROC_CATEGORY_PC && cat <= UTF8PROC_CATEGORY_PO;
}

// The CJK Unified Ideographs blocks, which BERT splits into single characters.
bool is_chinese_char(Cp c) {
    return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x20000 && c <= 0x2A6DF) ||
           (c >= 0x2A700 && c <= 0x2B73F) || (c >= 0x2B740 && c <= 0x2B81F) || (c >= 0x2B920 && c <= 0x2CEAF) ||
           (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x2F800 && c <= 0x2FA1F);
}

bool is_word_char(Cp c) {
    if (c == '_') return true;
    const auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(c));
    return (cat >= UTF8PROC_CATEGORY_LU && cat <= UTF8PROC_CATEGORY_LO) ||
           (cat >= UTF8PROC_CATEGORY_ND && cat <= UTF8PROC_CATEGORY_NO);
}

void append_utf8(std::string& out, Cp c) {
    utf8proc_uint8_t buffer[4];
    auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(c), buffer);
    out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
}

// Decodes one character at `i` (advancing it); invalid bytes read as U+FFFD.
Cp next_char(std::string_view s, std::size_t& i) {
    utf8proc_int32_t c = 0;
    auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                              static_cast<utf8proc_ssize_t>(s.size() - i), &c);
    if (n <= 0) {
        // One byte is skipped, so the caller's loop moves on past bad input and resumes at the
        // next byte.
        ++i;
        return 0xFFFD;
    }
    i += static_cast<std::size_t>(n);
    return static_cast<Cp>(c);
}

// Where the character before `pos` begins.
std::size_t prev_start(std::string_view s, std::size_t pos) {
    // Continuation bytes have the form 10xxxxxx and are stepped over. In aé, pos 3 moves k to 2,
    // and the result is 1, where é begins. At pos 0 the result is 0.
    std::size_t k = pos;
    while (k > 0 && (static_cast<unsigned char>(s[k - 1]) & 0xC0) == 0x80) --k;
    return k > 0 ? k - 1 : 0;
}

Cp char_at(std::string_view s, std::size_t pos) { return next_char(s, pos); }

Json read_json_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path.filename().string());
    std::stringstream text;
    text << in.rdbuf();
    // Parsing without exceptions gives a discarded value on bad input, so the error can carry the
    // file name.
    Json value = Json::parse(text.str(), nullptr, false);
    if (value.is_discarded()) throw std::runtime_error(path.filename().string() + " is not valid JSON");
    return value;
}

template <class T>
T get_or(const Json& obj, const char* key, T fallback) {
    // Null counts as missing. A value of the wrong type throws a Json exception, which from_json()
    // and load() turn into std::runtime_error.
    if (!obj.is_object()) return fallback;
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return fallback;
    return it->get<T>();
}

}  // namespace

WordPieceTokenizer WordPieceTokenizer::from_json(const Json& tokenizer, std::size_t max_length) {
    WordPieceTokenizer t;
    t.max_length_ = max_length;
    try {
        const Json& model = tokenizer.at("model");
        if (get_or<std::string>(model, "type", "WordPiece") != "WordPiece")
            throw std::runtime_error("unsupported tokenizer model " + model.at("type").get<std::string>());
        for (const auto& [token, id] : model.at("vocab").items()) t.vocab_.emplace(token, id.get<std::int64_t>());
        t.unk_token_ = model.at("unk_token").get<std::string>();
        // Must be in the vocabulary, because word_pieces() falls back to its id for a word it
        // cannot build.
        auto unk = t.vocab_.find(t.unk_token_);
        if (unk == t.vocab_.end()) throw std::runtime_error("the unknown token is not in the vocabulary");
        t.unk_id_ = unk->second;
        t.prefix_ = get_or<std::string>(model, "continuing_subword_prefix", "##");
        t.max_input_chars_per_word_ = get_or<std::size_t>(model, "max_input_chars_per_word", 100);

        const Json normalizer = tokenizer.value("normalizer", Json());
        if (normalizer.is_null()) {
            t.clean_text_ = t.handle_chinese_chars_ = t.strip_accents_ = t.lowercase_ = false;
        } else if (normalizer.value("type", "") == "BertNormalizer") {
            t.clean_text_ = get_or<bool>(normalizer, "clean_text", true);
            t.handle_chinese_chars_ = get_or<bool>(normalizer, "handle_chinese_chars", true);
            t.lowercase_ = get_or<bool>(normalizer, "lowercase", true);
            // Without a setting of its own, accent stripping follows lowercase, which is why that
            // is read first.
            t.strip_accents_ = get_or<bool>(normalizer, "strip_accents", t.lowercase_);
        } else {
            throw std::runtime_error("unsupported normalizer " + normalizer.value("type", std::string("?")));
        }

        const Json pre = tokenizer.value("pre_tokenizer", Json());
        if (!pre.is_object() || pre.value("type", "") != "BertPreTokenizer")
            throw std::runtime_error("unsupported pre-tokenizer");

        const Json post = tokenizer.value("post_processor", Json());
        auto special_id = [&](const std::string& name) -> std::int64_t {
            const Json& specials = post.at("special_tokens");
            if (specials.contains(name)) return specials.at(name).at("ids").at(0).get<std::int64_t>();
            auto it = t.vocab_.find(name);
            if (it == t.vocab_.end()) throw std::runtime_error("unknown special token " + name);
            return it->second;
        };
        if (post.is_null()) {
        } else if (post.value("type", "") == "BertProcessing") {
            // cls and sep are pairs of text and id; element 1 is the id.
            t.before_.push_back({post.at("cls").at(1).get<std::int64_t>(), 0});
            t.after_.push_back({post.at("sep").at(1).get<std::int64_t>(), 0});
        } else if (post.value("type", "") == "TemplateProcessing") {
            bool seen_sequence = false;
            // The place of the Sequence piece divides the frame: with [CLS] Sequence [SEP], the
            // first token goes to before_ and the last to after_.
            for (const Json& piece : post.at("single")) {
                if (piece.contains("Sequence")) {
                    seen_sequence = true;
                    t.sequence_type_ = piece.at("Sequence").value("type_id", std::int64_t{0});
                } else {
                    const Json& s = piece.at("SpecialToken");
                    (seen_sequence ? t.after_ : t.before_)
                        .push_back({special_id(s.at("id").get<std::string>()), s.value("type_id", std::int64_t{0})});
                }
            }
        } else {
            throw std::runtime_error("unsupported post-processor " + post.value("type", std::string("?")));
        }

        for (const Json& a : tokenizer.value("added_tokens", Json::array())) {
            // Tokens matched in the raw text; those matched after
            // normalisation are ordinary vocabulary entries here.
            if (a.value("normalized", true)) continue;
            t.added_.push_back({a.at("content").get<std::string>(), a.at("id").get<std::int64_t>(),
                                a.value("lstrip", false), a.value("rstrip", false), a.value("single_word", false)});
        }
    } catch (const Json::exception& e) {
        throw std::runtime_error(std::string("unreadable tokenizer.json: ") + e.what());
    }
    const std::size_t frame = t.before_.size() + t.after_.size();
    // At least one place must be left for text, which also keeps the subtraction in encode() from
    // wrapping. With two framing tokens, limit 3 passes and 2 throws.
    if (t.max_length_ <= frame) throw std::runtime_error("the token limit leaves no room for text");
    return t;
}

WordPieceTokenizer WordPieceTokenizer::load(const std::filesystem::path& folder, std::size_t max_length) {
    const Json config = read_json_file(folder / "config.json");
    const Json tokenizer_config = read_json_file(folder / "tokenizer_config.json");
    try {
        // A model's own limit applies when it is lower (very large values
        // there mean "no limit").
        if (tokenizer_config.is_object() && tokenizer_config.contains("model_max_length") &&
            tokenizer_config["model_max_length"].is_number()) {
            // Read as a double, so a huge value such as 1e30 does not overflow an integer. With
            // max_length 512, 128 lowers the limit, while 1e30 and 0 leave it at 512.
            const double own = tokenizer_config["model_max_length"].get<double>();
            if (own >= 1 && own < static_cast<double>(max_length)) max_length = static_cast<std::size_t>(own);
        }
        WordPieceTokenizer t = from_json(read_json_file(folder / "tokenizer.json"), max_length);
        t.pad_id_ = get_or<std::int64_t>(config, "pad_token_id", 0);
        return t;
    } catch (const Json::exception& e) {
        throw std::runtime_error(std::string("unreadable model configuration: ") + e.what());
    }
}

// Takes the longest vocabulary entry from the left, then repeats on the rest with the prefix. With
// play and ##ing in the vocabulary, playing shrinks to play, then ing is looked up as ##ing. A
// word that cannot be covered to its end becomes one unknown token. pieces, when given, grows in
// step with ids.
void WordPieceTokenizer::word_pieces(std::string_view word, std::size_t chars, std::vector<std::int64_t>& ids,
                                     std::vector<std::string>* pieces) const {
    if (chars > max_input_chars_per_word_) {
        ids.push_back(unk_id_);
        if (pieces) pieces->push_back(unk_token_);
        return;
    }
    const std::size_t first = ids.size();
    const std::size_t first_piece = pieces ? pieces->size() : 0;
    std::string candidate;
    for (std::size_t start = 0; start < word.size();) {
        std::size_t end = word.size();
        bool found = false;
        // end moves back by whole characters, so a candidate is not cut inside a UTF-8 sequence;
        // reaching start means no entry fits.
        while (start < end) {
            candidate.assign(start > 0 ? prefix_ : std::string());
            candidate.append(word.substr(start, end - start));
            auto it = vocab_.find(std::string_view(candidate));
            if (it != vocab_.end()) {
                ids.push_back(it->second);
                if (pieces) pieces->push_back(candidate);
                found = true;
                break;
            }
            // Back off by one character.
            do --end;
            while (end > start && (static_cast<unsigned char>(word[end]) & 0xC0) == 0x80);
        }
        if (!found) {
            // Drops the pieces this word has already added; ids from earlier words stay.
            ids.resize(first);
            ids.push_back(unk_id_);
            if (pieces) {
                pieces->resize(first_piece);
                pieces->push_back(unk_token_);
            }
            return;
        }
        start = end;
    }
}

// Characters pass through strip, lower and feed, in that order, and feed cuts words at white space
// and punctuation. The limit is tested between characters, so ids can end up past it by part of a
// word, which run() trims.
void WordPieceTokenizer::tokenize_segment(std::string_view text, std::vector<std::int64_t>& ids,
                                          std::vector<std::string>* pieces, std::size_t limit) const {
    std::string word;
    std::size_t word_chars = 0;
    auto flush = [&] {
        if (word_chars > 0) word_pieces(word, word_chars, ids, pieces);
        word.clear();
        word_chars = 0;
    };
    // One normalised character into the pre-tokeniser.
    auto feed = [&](Cp c) {
        if (is_whitespace(c)) {
            flush();
        } else if (is_punctuation(c)) {
            // Flushed on both sides, so a mark is a word of its own: can't gives can, ' and t.
            flush();
            append_utf8(word, c);
            word_chars = 1;
            flush();
        } else {
            append_utf8(word, c);
            ++word_chars;
        }
    };
    auto lower = [&](Cp c) {
        if (!lowercase_) return feed(c);
        if (c == 0x130) {  // İ: its full lower-case form is two characters
            feed('i');
            return feed(0x307);
        }
        feed(static_cast<Cp>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c))));
    };
    auto strip = [&](Cp c) {
        if (!strip_accents_) return lower(c);
        utf8proc_int32_t parts[8];
        int boundclass = 0;
        auto n = utf8proc_decompose_char(static_cast<utf8proc_int32_t>(c), parts, 8, UTF8PROC_DECOMPOSE, &boundclass);
        // Over 8 means the buffer was too small for the parts, so the character goes on whole.
        if (n <= 0 || n > 8) return lower(c);
        // é splits into e and U+0301; the mark is dropped and e remains.
        for (utf8proc_ssize_t k = 0; k < n; ++k)
            if (utf8proc_category(parts[k]) != UTF8PROC_CATEGORY_MN) lower(static_cast<Cp>(parts[k]));
    };

    for (std::size_t i = 0; i < text.size() && ids.size() < limit;) {
        Cp c = next_char(text, i);
        if (clean_text_) {
            // TAB, LF and CR pass this test and become spaces below; U+000B counts as a control
            // and vanishes, joining its neighbours.
            if (c == 0 || c == 0xFFFD || is_control(c)) continue;
            if (is_whitespace(c)) c = ' ';
        }
        // The added spaces make each ideograph a word, so 中文 gives two words.
        if (handle_chinese_chars_ && is_chinese_char(c)) {
            feed(' ');
            strip(c);
            feed(' ');
        } else {
            strip(c);
        }
    }
    // The last word has no separator after it to flush it.
    if (ids.size() < limit) flush();
}

void WordPieceTokenizer::run(std::string_view text, std::vector<std::int64_t>& ids,
                             std::vector<std::string>* pieces, std::size_t limit) const {
    // Added tokens are cut out of the raw text first: the leftmost match,
    // the longest of those that start there.
    auto find_from = [&](const AddedToken& a, std::size_t from) {
        // A hit that fails the single_word test does not end the search; it goes on one byte
        // later.
        for (std::size_t pos = text.find(a.content, from); pos != std::string_view::npos;
             pos = text.find(a.content, pos + 1)) {
            const std::size_t after = pos + a.content.size();
            const bool alone = !a.single_word || ((pos == 0 || !is_word_char(char_at(text, prev_start(text, pos)))) &&
                                                  (after == text.size() || !is_word_char(char_at(text, after))));
            if (alone) return pos;
        }
        return std::string_view::npos;
    };
    std::size_t segment_start = 0;
    while (ids.size() < limit) {
        const AddedToken* match = nullptr;
        std::size_t match_pos = std::string_view::npos;
        for (const AddedToken& a : added_) {
            // An empty token would match at each position without moving forward.
            if (a.content.empty()) continue;
            const std::size_t pos = find_from(a, segment_start);
            // No match is npos, the largest value, so it cannot win. Of equal position and length,
            // the one listed first stays.
            if (pos < match_pos || (pos == match_pos && pos != std::string_view::npos &&
                                    a.content.size() > match->content.size())) {
                match = &a;
                match_pos = pos;
            }
        }
        if (!match) break;
        // In x [MASK] y with lstrip set, the match is at 2, before_end moves back to 1 and the
        // segment is x. The stop at segment_start keeps it out of text already handled.
        std::size_t before_end = match_pos;
        if (match->lstrip)
            while (before_end > segment_start && is_whitespace(char_at(text, prev_start(text, before_end))))
                before_end = prev_start(text, before_end);
        tokenize_segment(text.substr(segment_start, before_end - segment_start), ids, pieces, limit);
        // The segment may have used up the limit, and then the token itself is left out.
        if (ids.size() >= limit) break;
        ids.push_back(match->id);
        if (pieces) pieces->push_back(match->content);
        std::size_t pos = match_pos + match->content.size();
        if (match->rstrip)
            while (pos < text.size()) {
                std::size_t k = pos;
                if (!is_whitespace(next_char(text, k))) break;
                pos = k;
            }
        segment_start = pos;
    }
    if (ids.size() < limit && segment_start < text.size())
        tokenize_segment(text.substr(segment_start), ids, pieces, limit);
    // With limit 510 and 509 ids, a word of three pieces makes 512, cut back to 510.
    if (ids.size() > limit) {
        ids.resize(limit);
        if (pieces) pieces->resize(limit);
    }
}

// ids and type_ids come out equally long, which embed_batch() relies on when it copies them into
// rows. Three body ids with one token on each side give 5 entries; an empty text gives the frame
// alone.
WordPieceTokenizer::Encoding WordPieceTokenizer::encode(std::string_view text) const {
    const std::size_t limit = max_length_ - before_.size() - after_.size();
    std::vector<std::int64_t> body;
    run(text, body, nullptr, limit);
    Encoding e;
    e.ids.reserve(body.size() + before_.size() + after_.size());
    for (auto [id, type] : before_) {
        e.ids.push_back(id);
        e.type_ids.push_back(type);
    }
    e.ids.insert(e.ids.end(), body.begin(), body.end());
    e.type_ids.insert(e.type_ids.end(), body.size(), sequence_type_);
    for (auto [id, type] : after_) {
        e.ids.push_back(id);
        e.type_ids.push_back(type);
    }
    return e;
}

std::vector<std::string> WordPieceTokenizer::tokenize(std::string_view text) const {
    std::vector<std::int64_t> ids;
    std::vector<std::string> pieces;
    // The largest size_t stands for no limit.
    run(text, ids, &pieces, static_cast<std::size_t>(-1));
    return pieces;
}

}  // namespace quorvel::rag
