/*
 * Turns interview-preparation records from JSON into structs and back, driven by tables that list
 * a record's fields in order. A reader passes its table to read_fields (requests) or read_rfields
 * (answers), which accepts an object or a positional array, checks kinds and required fields, and
 * returns pointers in table order; the reader then picks values by index. Those pointers lead into
 * the parsed input, so it must outlive them. Request failures carry a specific message, while
 * answer failures found here become one uniform ResponseDecodeError. Answers first pass through
 * parse_body, which builds a Node tree that still shows repeated keys.
 */
#include "managed_api/prep_records.h"

#include <algorithm>
#include <functional>
#include <memory>

#include "bridge/json_text.h"

namespace quorvel::managed_api {

// ============================================================== requests

namespace {

// Messages covers the whole array: check_kind tests its elements as well as the container.
enum class Kind { Text, Bool, Messages };

// The position in the table matters twice: it is the slot index the readers use and the element's
// place in the array form. Reordering fields means changing both the table and its reader.
struct FieldDef {
    const char* key;
    Kind kind;
    bool required;
};

// The two texts end up in error messages: name_text when the value is neither object nor array,
// array_text when an array ends before a required field.
struct RecordDef {
    const char* name_text;   // "struct PrepFetchJdRequest"
    const char* array_text;  // "struct PrepFetchJdRequest with 1 element"
    std::vector<FieldDef> fields;
};

// Supplies the tail of the "invalid type" message, so these words are visible to whoever receives
// the ArgMismatch.
const char* expectation(Kind k) {
    switch (k) {
        case Kind::Text: return "a string";
        case Kind::Bool: return "a boolean";
        case Kind::Messages: return "a sequence";
    }
    // Reached only for a value outside the enumerators; it gives every path a return.
    return "a value";
}

// Being noreturn, it can end read_fields, which has no value to return at that point.
[[noreturn]] void invalid_type(const Json& v, const char* expected) {
    throw ArgMismatch("invalid type: " + json_type_name(v) + ", expected " + expected);
}

// Passing this check is what lets the readers call get<std::string>() or get<bool>() without
// testing again. Null matches no kind, so an optional field given as null is an error, not a
// request for its default.
void check_kind(const Json& v, Kind k) {
    bool ok = (k == Kind::Text && v.is_string()) || (k == Kind::Bool && v.is_boolean()) ||
              (k == Kind::Messages && v.is_array());
    if (!ok) invalid_type(v, expectation(k));
    if (k == Kind::Messages) {
        // Elements are read here only for their errors and the results dropped;
        // read_prep_chat_request reads them again to keep them. The recursion ends there, as a
        // message has only text fields.
        for (const auto& m : v) (void)read_prep_chat_message(m);  // element rules
    }
}

// The given values of a record's fields, in field order; unset slots are
// the fields the argument left out (defaulted ones; required ones fail here).
std::vector<const Json*> read_fields(const Json& v, const RecordDef& def) {
    // A null slot means "not given". The slots point into v, so v must stay alive and unchanged
    // while they are used.
    std::vector<const Json*> slots(def.fields.size(), nullptr);
    if (v.is_object()) {
        // Keys are visited in ascending byte order, so the first failing
        // field does not depend on the order the caller wrote them in.
        std::vector<std::pair<const std::string*, const Json*>> keys;
        keys.reserve(v.size());
        for (auto it = v.begin(); it != v.end(); ++it) keys.emplace_back(&it.key(), &it.value());
        std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return *a.first < *b.first; });
        for (const auto& [key, value] : keys) {
            // A key that matches no field falls through this loop and is ignored.
            for (std::size_t i = 0; i < def.fields.size(); ++i) {
                if (*key == def.fields[i].key) {
                    check_kind(*value, def.fields[i].kind);
                    slots[i] = value;
                }
            }
        }
        // Missing fields are looked for only after all given ones passed their kind check. A
        // research request holding just a numeric "resume" therefore reports the invalid type, not
        // the missing job_description.
        for (std::size_t i = 0; i < def.fields.size(); ++i) {
            if (def.fields[i].required && slots[i] == nullptr)
                throw ArgMismatch(std::string("missing field `") + def.fields[i].key + "`");
        }
        return slots;
    }
    // In the array form, elements match fields by position, and optional fields can be left out
    // only from the end: one string is a full research request, with slots 1 to 6 null.
    if (v.is_array()) {
        const std::size_t n = v.size();
        for (std::size_t i = 0; i < def.fields.size(); ++i) {
            if (i < n) {
                // Elements are checked before the length is known to suffice, so for a refine
                // request [5] fails on the type of element 0, while ["a"] fails with "invalid
                // length 1, expected struct PrepRefineRequest with 2 elements".
                check_kind(v[i], def.fields[i].kind);
                slots[i] = &v[i];
            } else if (def.fields[i].required) {
                throw ArgMismatch("invalid length " + std::to_string(n) + ", expected " + def.array_text);
            }
        }
        // Surplus elements are refused, unlike unknown keys in an object: three valid strings for
        // a refine request give "invalid length 3, expected fewer elements in array".
        if (n > def.fields.size())
            throw ArgMismatch("invalid length " + std::to_string(n) + ", expected fewer elements in array");
        return slots;
    }
    invalid_type(v, def.name_text);
}

// The fallback applies only to a field left out; a given empty string is kept as it is.
std::string text_or(const Json* v, std::string fallback) { return v ? v->get<std::string>() : std::move(fallback); }

// Both fields are required, so read_prep_chat_message may dereference its slots without a null
// test.
const RecordDef kChatMessageDef{"struct PrepChatMessage",
                                "struct PrepChatMessage with 2 elements",
                                {{"role", Kind::Text, true}, {"content", Kind::Text, true}}};
const RecordDef kChatRequestDef{"struct PrepChatRequest",
                                "struct PrepChatRequest with 1 element",
                                {{"messages", Kind::Messages, true}}};
const RecordDef kRefineRequestDef{"struct PrepRefineRequest",
                                  "struct PrepRefineRequest with 2 elements",
                                  {{"prep_markdown", Kind::Text, true}, {"instruction", Kind::Text, true}}};
const RecordDef kFetchJdRequestDef{"struct PrepFetchJdRequest",
                                   "struct PrepFetchJdRequest with 1 element",
                                   {{"url", Kind::Text, true}}};
// Only job_description is required. The fields marked false can have null slots, so their reader
// must supply a default for each.
const RecordDef kResearchRequestDef{"struct PrepResearchRequest",
                                    "struct PrepResearchRequest with 7 elements",
                                    {{"job_description", Kind::Text, true},
                                     {"resume", Kind::Text, false},
                                     {"extra_notes", Kind::Text, false},
                                     {"interview_type", Kind::Text, false},
                                     {"company_hint", Kind::Text, false},
                                     {"use_web_search", Kind::Bool, false},
                                     {"user_intent", Kind::Text, false}}};

}  // namespace

PrepChatMessage read_prep_chat_message(const Json& value) {
    auto s = read_fields(value, kChatMessageDef);
    return PrepChatMessage{s[0]->get<std::string>(), s[1]->get<std::string>()};
}

// An empty messages array is accepted and gives a request with no messages.
PrepChatRequest read_prep_chat_request(const Json& value) {
    auto s = read_fields(value, kChatRequestDef);
    PrepChatRequest r;
    for (const auto& m : *s[0]) r.messages.push_back(read_prep_chat_message(m));
    return r;
}

PrepRefineRequest read_prep_refine_request(const Json& value) {
    auto s = read_fields(value, kRefineRequestDef);
    return PrepRefineRequest{s[0]->get<std::string>(), s[1]->get<std::string>()};
}

PrepFetchJdRequest read_prep_fetch_jd_request(const Json& value) {
    auto s = read_fields(value, kFetchJdRequestDef);
    return PrepFetchJdRequest{s[0]->get<std::string>()};
}

// The slot numbers follow kResearchRequestDef. Slots 1 to 6 may be null and are never dereferenced
// untested.
PrepResearchRequest read_prep_research_request(const Json& value) {
    auto s = read_fields(value, kResearchRequestDef);
    PrepResearchRequest r;
    r.job_description = s[0]->get<std::string>();
    r.resume = text_or(s[1], "");
    r.extra_notes = text_or(s[2], "");
    // The defaults here, "hr" and web search on, repeat the initializers in the struct. These
    // assignments overwrite those, so a changed default has to be changed in both places.
    r.interview_type = text_or(s[3], "hr");
    r.company_hint = text_or(s[4], "");
    r.use_web_search = s[5] ? s[5]->get<bool>() : true;
    r.user_intent = text_or(s[6], "");
    return r;
}

// OrderedJson keeps insertion order, so the order of the assignments is the key order in the body.
// As in the other overloads, dump() throws if a string is not valid UTF-8.
std::string write_request(const PrepChatRequest& r) {
    // Starting from an explicit array makes an empty list come out as [] instead of null.
    OrderedJson messages = OrderedJson::array();
    for (const auto& m : r.messages) {
        OrderedJson o = OrderedJson::object();
        o["role"] = m.role;
        o["content"] = m.content;
        messages.push_back(std::move(o));
    }
    OrderedJson j = OrderedJson::object();
    j["messages"] = std::move(messages);
    return j.dump();
}

std::string write_request(const PrepRefineRequest& r) {
    OrderedJson j = OrderedJson::object();
    j["prep_markdown"] = r.prep_markdown;
    j["instruction"] = r.instruction;
    return j.dump();
}

std::string write_request(const PrepFetchJdRequest& r) {
    OrderedJson j = OrderedJson::object();
    j["url"] = r.url;
    return j.dump();
}

// Defaults are written out too: a request read with only a job description still sends
// "interview_type":"hr" and "use_web_search":true, and its empty texts as "".
std::string write_request(const PrepResearchRequest& r) {
    OrderedJson j = OrderedJson::object();
    j["job_description"] = r.job_description;
    j["resume"] = r.resume;
    j["extra_notes"] = r.extra_notes;
    j["interview_type"] = r.interview_type;
    j["company_hint"] = r.company_hint;
    j["use_web_search"] = r.use_web_search;
    j["user_intent"] = r.user_intent;
    return j.dump();
}

// ============================================================= responses

namespace {

// A JSON document that keeps every object member in order, repeated keys
// included, so a repeated field can be told apart from a single one.
struct Node {
    // Says which of the other members carries the content. A Number node has none, because no
    // answer record has a numeric field; only its kind is needed, to reject it where something
    // else is expected.
    enum Type { Null, Bool, Number, String, Array, Object } type = Null;
    bool boolean = false;
    std::string string;
    std::vector<Node> items;
    // A vector may hold a type that is still incomplete; a pair may not.
    struct Member;
    std::vector<Member> members;
};

struct Node::Member {
    std::string key;
    Node value;
};

// Builds the Node tree from the parser's events. A callback returning true lets parsing go on;
// false stops it and makes sax_parse return false.
class NodeBuilder : public nlohmann::json_sax<Json> {
public:
    Node root;

    // A default Node already has type Null.
    bool null() override { return put(Node{}); }
    bool boolean(bool v) override {
        Node n;
        n.type = Node::Bool;
        n.boolean = v;
        return put(std::move(n));
    }
    bool number_integer(number_integer_t) override { return number(); }
    bool number_unsigned(number_unsigned_t) override { return number(); }
    bool number_float(number_float_t, const string_t&) override { return number(); }
    bool string(string_t& v) override {
        Node n;
        n.type = Node::String;
        n.string = std::move(v);
        return put(std::move(n));
    }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override {
        Node n;
        n.type = Node::Object;
        return open(std::move(n));
    }
    // Held until the value that follows arrives. place() moves it into the member before a nested
    // object can report keys of its own, so one pending key is enough at any depth.
    bool key(string_t& k) override {
        pending_key_ = std::move(k);
        return true;
    }
    bool end_object() override {
        stack_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override {
        Node n;
        n.type = Node::Array;
        return open(std::move(n));
    }
    bool end_array() override {
        stack_.pop_back();
        return true;
    }
    // Returning false reports bad JSON through sax_parse's result without an exception. Numbers
    // too large for a double, such as 1e999, end here as well, even in a field no record reads.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    bool number() {
        Node n;
        n.type = Node::Number;
        return put(std::move(n));
    }
    // Attaches the node to the innermost open container, or makes it the root when none is open,
    // and returns its final address so that open() can push it.
    Node* place(Node&& n) {
        if (stack_.empty()) {
            root = std::move(n);
            return &root;
        }
        Node* parent = stack_.back();
        if (parent->type == Node::Array) {
            // Growing this vector may move its elements, but no pointer in stack_ is left
            // dangling: the parent is on top, so its earlier children are closed and already
            // popped. The same holds for members below.
            parent->items.push_back(std::move(n));
            return &parent->items.back();
        }
        parent->members.push_back(Node::Member{std::move(pending_key_), std::move(n)});
        return &parent->members.back().value;
    }
    bool put(Node&& n) {
        place(std::move(n));
        return true;
    }
    // The node is placed first and its address pushed afterwards; pushing the address of the
    // argument would leave the children attached to a temporary.
    bool open(Node&& n) {
        stack_.push_back(place(std::move(n)));
        return true;
    }
    // The open containers, outermost first. They point into root, so the builder must not be moved
    // or copied while parsing.
    std::vector<Node*> stack_;
    std::string pending_key_;
};

Node parse_body(std::string_view body) {
    NodeBuilder builder;
    bool ok = false;
    try {
        check_json_text(body);  // NUL bytes, and nesting deeper than any answer has
        // The final true asks for strict parsing: anything but white space after the first
        // complete value makes the body fail.
        ok = Json::sax_parse(body.begin(), body.end(), &builder, nlohmann::detail::input_format_t::json, true);
    } catch (const Json::exception&) {
        ok = false;
    }
    if (!ok) throw ResponseDecodeError();
    // The explicit move is needed because root is a member of a local, which a plain return would
    // copy, tree and all.
    return std::move(builder.root);
}

// OptText also admits null. Whether a field may be absent is decided separately, by
// RField::required.
enum class RKind { Text, OptText, Bool, TextList, Questions };

struct RField {
    const char* key;
    RKind kind;
    bool required;
};

// Declared ahead because the checks are mutually recursive: read_rfields calls check_rkind, which
// calls read_question for a question list, which calls read_rfields for each question.
void check_rkind(const Node& n, RKind k);

PrepInterviewQuestion read_question(const Node& n);

// Values of the record's fields in field order (nullptr: not given).
std::vector<const Node*> read_rfields(const Node& n, const std::vector<RField>& fields) {
    std::vector<const Node*> slots(fields.size(), nullptr);
    if (n.type == Node::Object) {
        for (const auto& [key, value] : n.members) {
            for (std::size_t i = 0; i < fields.size(); ++i) {
                if (key != fields[i].key) continue;
                // A repeat fails even if both values are equal or null, since the slot is set by
                // the field's presence and not by its content. Unknown keys may repeat freely.
                if (slots[i] != nullptr) throw ResponseDecodeError();  // a field given twice
                check_rkind(value, fields[i].kind);
                slots[i] = &value;
            }
        }
    } else if (n.type == Node::Array) {
        // This test also keeps fields[i] in range in the loop below.
        if (n.items.size() > fields.size()) throw ResponseDecodeError();
        for (std::size_t i = 0; i < n.items.size(); ++i) {
            check_rkind(n.items[i], fields[i].kind);
            slots[i] = &n.items[i];
        }
    } else {
        throw ResponseDecodeError();
    }
    // Shared by both forms, so a short array passes if only optional fields are missing. A
    // research answer may have 8 elements, lacking web_search_used, but not 7, as model would be
    // missing; interview_questions, at position 5, cannot be skipped in that form.
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].required && slots[i] == nullptr) throw ResponseDecodeError();
    }
    return slots;
}

// Guarantees the node type that text, opt_text, texts and the boolean reads depend on; they do not
// test for a wrong kind themselves. Empty lists pass.
void check_rkind(const Node& n, RKind k) {
    switch (k) {
        case RKind::Text:
            if (n.type != Node::String) throw ResponseDecodeError();
            return;
        case RKind::OptText:
            if (n.type != Node::String && n.type != Node::Null) throw ResponseDecodeError();
            return;
        case RKind::Bool:
            if (n.type != Node::Bool) throw ResponseDecodeError();
            return;
        case RKind::TextList:
            if (n.type != Node::Array) throw ResponseDecodeError();
            for (const auto& item : n.items)
                if (item.type != Node::String) throw ResponseDecodeError();
            return;
        case RKind::Questions:
            if (n.type != Node::Array) throw ResponseDecodeError();
            // Run for its exceptions only; read_prep_research_response reads the questions again
            // to store them.
            for (const auto& item : n.items) (void)read_question(item);
            return;
    }
}

std::string text(const Node* n, std::string fallback = {}) { return n ? n->string : std::move(fallback); }

// Absent and null both become nullopt, while an empty string stays a present value.
std::optional<std::string> opt_text(const Node* n) {
    if (n == nullptr || n->type == Node::Null) return std::nullopt;
    return n->string;
}

// A null pointer gives an empty list.
std::vector<std::string> texts(const Node* n) {
    std::vector<std::string> out;
    if (n)
        for (const auto& item : n->items) out.push_back(item.string);
    return out;
}

// Accepts the array form too: ["Q","A"] gives a question with an empty technique.
PrepInterviewQuestion read_question(const Node& n) {
    static const std::vector<RField> fields{
        {"question", RKind::Text, true}, {"suggested_answer", RKind::Text, true}, {"technique", RKind::Text, false}};
    auto s = read_rfields(n, fields);
    return PrepInterviewQuestion{text(s[0]), text(s[1]), text(s[2])};
}

}  // namespace

// The indexes below follow the table's order. Slot 3 is dereferenced directly, which holds only
// while ready_for_materials is marked required.
PrepChatResponse read_prep_chat_response(std::string_view body) {
    static const std::vector<RField> fields{{"assistant_message", RKind::Text, true},
                                            {"suggested_interview_type", RKind::OptText, false},
                                            {"confirmed_interview_type", RKind::OptText, false},
                                            {"ready_for_materials", RKind::Bool, true},
                                            {"company_hint", RKind::Text, false},
                                            {"model", RKind::Text, true}};
    // The tree needs a name of its own: the slots point into it, and a temporary passed to
    // read_rfields would be gone before the values are copied out.
    Node root = parse_body(body);
    auto s = read_rfields(root, fields);
    PrepChatResponse r;
    r.assistant_message = text(s[0]);
    r.suggested_interview_type = opt_text(s[1]);
    r.confirmed_interview_type = opt_text(s[2]);
    r.ready_for_materials = s[3]->boolean;
    r.company_hint = text(s[4]);
    r.model = text(s[5]);
    return r;
}

PrepRefineResponse read_prep_refine_response(std::string_view body) {
    static const std::vector<RField> fields{{"assistant_message", RKind::Text, true},
                                            {"prep_markdown", RKind::Text, true},
                                            {"model", RKind::Text, true}};
    Node root = parse_body(body);
    auto s = read_rfields(root, fields);
    return PrepRefineResponse{text(s[0]), text(s[1]), text(s[2])};
}

// Both fields are required, so either form of the answer must supply exactly these two texts,
// though an object may carry unknown keys besides.
PrepFetchJdResponse read_prep_fetch_jd_response(std::string_view body) {
    static const std::vector<RField> fields{{"job_description", RKind::Text, true},
                                            {"source_url", RKind::Text, true}};
    Node root = parse_body(body);
    auto s = read_rfields(root, fields);
    return PrepFetchJdResponse{text(s[0]), text(s[1])};
}

PrepResearchResponse read_prep_research_response(std::string_view body) {
    static const std::vector<RField> fields{{"company", RKind::Text, true},
                                            {"role", RKind::Text, true},
                                            {"company_overview", RKind::Text, true},
                                            {"culture_signals", RKind::TextList, true},
                                            {"behavioral_questions", RKind::TextList, true},
                                            {"interview_questions", RKind::Questions, false},
                                            {"prep_markdown", RKind::Text, true},
                                            {"model", RKind::Text, true},
                                            {"web_search_used", RKind::Bool, false}};
    Node root = parse_body(body);
    auto s = read_rfields(root, fields);
    PrepResearchResponse r;
    r.company = text(s[0]);
    r.role = text(s[1]);
    r.company_overview = text(s[2]);
    r.culture_signals = texts(s[3]);
    r.behavioral_questions = texts(s[4]);
    // Left out, the list stays empty; the result then matches that of an answer with an empty
    // array.
    if (s[5])
        for (const auto& q : s[5]->items) r.interview_questions.push_back(read_question(q));
    r.prep_markdown = text(s[6]);
    r.model = text(s[7]);
    // An answer that does not mention web search counts as not having used it.
    r.web_search_used = s[8] ? s[8]->boolean : false;
    return r;
}

namespace {
// Writes nullopt as null so the key stays in the result. An answer that omitted the field and one
// that sent null therefore look the same to the receiver.
OrderedJson opt(const std::optional<std::string>& v) { return v ? OrderedJson(*v) : OrderedJson(nullptr); }
}  // namespace

// Fields the answer left out appear with their defaults, so the result has the same six keys
// whatever optional ones were given.
OrderedJson to_ordered_json(const PrepChatResponse& r) {
    OrderedJson j = OrderedJson::object();
    j["assistant_message"] = r.assistant_message;
    j["suggested_interview_type"] = opt(r.suggested_interview_type);
    j["confirmed_interview_type"] = opt(r.confirmed_interview_type);
    j["ready_for_materials"] = r.ready_for_materials;
    j["company_hint"] = r.company_hint;
    j["model"] = r.model;
    return j;
}

OrderedJson to_ordered_json(const PrepRefineResponse& r) {
    OrderedJson j = OrderedJson::object();
    j["assistant_message"] = r.assistant_message;
    j["prep_markdown"] = r.prep_markdown;
    j["model"] = r.model;
    return j;
}

OrderedJson to_ordered_json(const PrepFetchJdResponse& r) {
    OrderedJson j = OrderedJson::object();
    j["job_description"] = r.job_description;
    j["source_url"] = r.source_url;
    return j;
}

// Questions are rebuilt as objects with named keys, even if the answer gave them as arrays.
OrderedJson to_ordered_json(const PrepResearchResponse& r) {
    OrderedJson j = OrderedJson::object();
    j["company"] = r.company;
    j["role"] = r.role;
    j["company_overview"] = r.company_overview;
    j["culture_signals"] = r.culture_signals;
    j["behavioral_questions"] = r.behavioral_questions;
    // As an explicit array, it yields [] when there are no questions.
    OrderedJson qs = OrderedJson::array();
    for (const auto& q : r.interview_questions) {
        OrderedJson o = OrderedJson::object();
        o["question"] = q.question;
        o["suggested_answer"] = q.suggested_answer;
        o["technique"] = q.technique;
        qs.push_back(std::move(o));
    }
    j["interview_questions"] = std::move(qs);
    j["prep_markdown"] = r.prep_markdown;
    j["model"] = r.model;
    j["web_search_used"] = r.web_search_used;
    return j;
}

}  // namespace quorvel::managed_api
