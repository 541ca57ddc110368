#include "managed_api/chunk_fields.h"

#include "managed_api/json_scan.h"
#include "managed_api/json_walk.h"

namespace quorvel::managed_api {

namespace {

class ChunkWalk final : public json_walk::Visitor {
public:
    enum Role { Other = json_walk::kSkipped, Root, Choices, FirstChoice, Delta };

    explicit ChunkWalk(ChunkFields& out) : out_(out) {}

    int value(int parent, const json_walk::Key& key, std::string_view token) override {
        switch (parent) {
            case Root:
                if (key.name == "error") {
                    out_.has_error = true;
                    out_.error = token;
                } else if (key.name == "usage") {
                    out_.has_usage = true;
                    out_.usage = token;
                } else if (key.name == "choices") {
                    out_.has_choices = true;
                    out_.content = {};
                    return token.front() == '[' ? Choices : Other;
                }
                return Other;
            case Choices:
                return key.index == 0 && token.front() == '{' ? FirstChoice : Other;
            case FirstChoice:
                if (key.name == "delta") {
                    out_.content = {};
                    return token.front() == '{' ? Delta : Other;
                }
                return Other;
            case Delta:
                if (key.name == "content") out_.content = token.front() == '"' ? token : std::string_view{};
                return Other;
            default:
                return Other;
        }
    }

private:
    ChunkFields& out_;
};

}  // namespace

bool read_chunk_fields(std::string_view text, ChunkFields& out, std::size_t max_depth) {
    out = {};
    ChunkWalk walk(out);
    return json_walk::walk_object(text, walk, ChunkWalk::Root, max_depth);
}

std::string_view value_text(std::string_view token) {
    if (token.empty() || (token.front() != '{' && token.front() != '[')) return token;
    std::string_view rest;
    if (!json_scan::skip_value(token, rest)) return token;
    return token.substr(0, token.size() - rest.size());
}

}  // namespace quorvel::managed_api
