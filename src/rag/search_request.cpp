/*
 * Reads the search arguments in two stages. read_direct walks the raw text once and fills the
 * request without building a tree; if it meets anything irregular it gives up with Unclear, and
 * read_search_arguments parses the same text again as a tree to find the precise error or accept
 * it after all. The fast path thus needs no error texts of its own, apart from repeated fields,
 * which have to be noticed before the tree is built. Whatever it had filled in by then is dropped.
 */
#include "rag/search_request.h"

#include <simdjson.h>

#include "bridge/args.h"

namespace quorvel::rag {

namespace {

namespace od = simdjson::ondemand;

// --------------------------------------------------------- the JSON tree

std::vector<double> read_vector(const Json& v) {
    // Stops at the first element that is not a number and names its type; whole numbers are
    // converted to double.
    if (!v.is_array()) throw ArgMismatch("invalid type: " + json_type_name(v) + ", expected a sequence");
    std::vector<double> out;
    out.reserve(v.size());
    for (const auto& x : v) {
        if (!x.is_number()) throw ArgMismatch("invalid type: " + json_type_name(x) + ", expected f64");
        out.push_back(x.get<double>());
    }
    return out;
}

// ------------------------------------------------------ the direct reader

// Reads an array of numbers into `out`; false on anything else.
bool read_numbers(od::value value, std::vector<double>& out) {
    // Appends without clearing, which lets the candidates' vectors be laid end to end in one
    // block. After a false result `out` may hold part of the array, so the caller has to abandon
    // it.
    od::array array;
    if (value.get_array().get(array)) return false;
    for (auto element : array) {
        double x;
        if (element.get_double().get(x)) return false;
        out.push_back(x);
    }
    return true;
}

// Unclear is not yet an error: the tree may still accept the request.
enum class Direct { Read, Missing, Unclear };

// The fast path: fills `out` and answers Read; Missing when the arguments
// hold no "request"; Unclear for anything that needs the tree's judgement.
// A field given twice is refused here, with its text in `duplicate`.
Direct read_direct(std::string& text, SearchSimilarRequest& out, std::string& duplicate) {
    // simdjson may read past the end of the text, so the string needs spare capacity there.
    // Growing it can move the buffer, which is why it happens before the parser gets a pointer.
    text.reserve(text.size() + simdjson::SIMDJSON_PADDING);
    // Numbers take a few characters each: room for the candidates' values up
    // front, so the block is not copied as it grows (untouched room costs
    // no memory).
    out.candidates.values.reserve(text.size() / 8);
    // This parser checks values as they are reached, so an error can surface at any step below;
    // each access is therefore tested, and a failure hands over to the tree.
    od::parser parser;
    od::document doc;
    if (parser.iterate(simdjson::padded_string_view(text.data(), text.size(), text.capacity())).get(doc))
        return Direct::Unclear;
    od::object args;
    if (doc.get_object().get(args)) return Direct::Unclear;
    bool found = false;
    for (auto field : args) {
        std::string_view key;
        if (field.unescaped_key().get(key)) return Direct::Unclear;
        if (key != "request") continue;
        // Reading a second "request" would append to the vectors of the first.
        if (found) return Direct::Unclear;
        found = true;
        od::object request;
        if (field.value().get_object().get(request)) return Direct::Unclear;
        bool has_query = false, has_candidates = false, has_top_k = false;
        for (auto member : request) {
            std::string_view name;
            if (member.unescaped_key().get(name)) return Direct::Unclear;
            // The pointer does two jobs: it marks the field as seen and, further down, tells which
            // field is being read. Null means an unknown name, which is skipped.
            bool* seen = name == "query_embedding" ? &has_query
                         : name == "candidates"    ? &has_candidates
                         : name == "top_k"         ? &has_top_k
                                                   : nullptr;
            if (seen == nullptr) continue;
            if (*seen) {
                // Has to be recorded here, because the tree keeps one value per key and could no
                // longer show the repetition.
                duplicate = "duplicate field `" + std::string(name) + "`";
                return Direct::Unclear;
            }
            *seen = true;
            od::value value;
            if (member.value().get(value)) return Direct::Unclear;
            if (seen == &has_query) {
                if (!read_numbers(value, out.query_embedding)) return Direct::Unclear;
            } else if (seen == &has_candidates) {
                od::array list;
                if (value.get_array().get(list)) return Direct::Unclear;
                for (auto candidate : list) {
                    od::value v;
                    if (candidate.get(v)) return Direct::Unclear;
                    if (!read_numbers(v, out.candidates.values)) return Direct::Unclear;
                    // Stores where this candidate ends in the shared block. For [[1,2],[3]] the
                    // values are 1, 2, 3 and the positions pushed are 2 and 3; an empty candidate
                    // repeats the previous end.
                    out.candidates.offsets.push_back(out.candidates.values.size());
                }
            } else {
                // A negative number, a fraction or a string fails here and is left to the tree's
                // reader.
                if (value.get_uint64().get(out.top_k)) return Direct::Unclear;
            }
        }
        // The tree reader is the one that names the absent field.
        if (!has_query || !has_candidates || !has_top_k) return Direct::Unclear;
    }
    // Nothing may follow the arguments object.
    const char* rest = nullptr;
    // At the true end of the text the parser reports OUT_OF_BOUNDS; any other answer means
    // something follows. The test comes before Missing is returned too, so that answer also stands
    // for a text read to its end.
    if (doc.current_location().get(rest) != simdjson::OUT_OF_BOUNDS) return Direct::Unclear;
    return found ? Direct::Read : Direct::Missing;
}

// Shared by the three ways to have no request: none found by the fast path, text that is not a
// JSON object, and a tree without the key.
std::string missing_request() {
    return invalid_args_text("request", kSearchCommand,
                             std::string("command ") + kSearchCommand + " missing required key request");
}

}  // namespace

SearchSimilarRequest read_search_request(const Json& value) {
    if (!value.is_object())
        throw ArgMismatch("invalid type: " + json_type_name(value) + ", expected struct SearchSimilarRequest");
    // Returns a reference into `value`, so large arrays are not copied on lookup. Fields are asked
    // for in the order query_embedding, candidates, top_k, which decides the error reported when
    // several are wrong.
    auto field = [&](const char* name) -> const Json& {
        auto it = value.find(name);
        if (it == value.end()) throw ArgMismatch(std::string("missing field `") + name + "`");
        return *it;
    };
    SearchSimilarRequest request;
    request.query_embedding = read_vector(field("query_embedding"));
    const Json& candidates = field("candidates");
    if (!candidates.is_array())
        throw ArgMismatch("invalid type: " + json_type_name(candidates) + ", expected a sequence");
    // Each candidate is checked as a vector of its own before it is added, so a bad one stops the
    // reading with its type named.
    for (const auto& c : candidates) request.candidates.add(read_vector(c));
    request.top_k = ArgReader<std::uint64_t>::read(field("top_k"));
    return request;
}

// The text must stay unchanged between the two stages, as the second parses it anew; the first
// only enlarges its capacity.
SearchSimilarRequest read_search_arguments(std::string& args_text) {
    SearchSimilarRequest request;
    std::string duplicate;
    switch (read_direct(args_text, request, duplicate)) {
        case Direct::Read: return request;
        case Direct::Missing: throw CommandError(missing_request());
        case Direct::Unclear: break;
    }
    // Tested before the parse, since the tree would accept a request with a repeated field.
    if (!duplicate.empty()) throw CommandError(invalid_args_text("request", kSearchCommand, duplicate));
    // The tree names what is wrong; text that is no JSON at all counts as no
    // arguments, as for every other command.
    Json args = Json::parse(args_text, nullptr, false);
    // Parsing without exceptions marks bad text as discarded, so broken JSON and a non-object such
    // as [1] end in the same error.
    if (args.is_discarded() || !args.is_object()) throw CommandError(missing_request());
    auto it = args.find("request");
    if (it == args.end()) throw CommandError(missing_request());
    try {
        // Builds a fresh request instead of continuing the partly filled one, so no values from
        // the first stage get in.
        return read_search_request(*it);
    } catch (const ArgMismatch& e) {
        throw CommandError(invalid_args_text("request", kSearchCommand, e.what()));
    }
}

}  // namespace quorvel::rag
