#include "managed_api/structural_index.h"

#include <simdjson.h>

#include <algorithm>
#include <limits>
#include <memory>

namespace quorvel::managed_api {

// The first stage of the parser that suits this processor (chosen once by
// simdjson); only its structural positions are used.
struct StructuralIndex::Stage {
    std::unique_ptr<simdjson::internal::dom_parser_implementation> parser;
    bool busy = false;  // an index of this thread holds its positions
};

namespace {

static_assert(StructuralIndex::kPadding >= simdjson::SIMDJSON_PADDING, "the indexed text needs the parser's padding");

// Room for texts up to this length stays with the thread between lines.
constexpr std::size_t kKeptCapacity = std::size_t{1} << 20;
constexpr std::size_t kFirstCapacity = 4096;

using Stage1 = StructuralIndex::Stage;

Stage1& thread_stage1() {
    thread_local Stage1 stage1;
    return stage1;
}

bool make_room(Stage1& s, std::size_t size) {
    if (size > std::numeric_limits<std::uint32_t>::max() - 64) return false;
    if (s.parser && s.parser->capacity() >= size) return true;
    const std::size_t capacity = std::max(size, kFirstCapacity);
    // Only the first stage runs: no room for nesting is needed.
    if (!s.parser)
        return simdjson::get_active_implementation()->create_dom_parser_implementation(capacity, 1, s.parser) ==
               simdjson::SUCCESS;
    return s.parser->set_capacity(capacity) == simdjson::SUCCESS;
}

}  // namespace

bool StructuralIndex::build(std::string_view text) {
    positions_ = nullptr;
    count_ = 0;
    // An index built while another one on this thread is still in use (a
    // piece's handler reading JSON, say) gets a stage of its own.
    Stage1& shared = thread_stage1();
    if (!uses_shared_ && shared.busy && !own_) own_ = std::make_unique<Stage>();
    if (!uses_shared_ && !own_) {
        shared.busy = true;
        uses_shared_ = true;
    }
    Stage1& s = uses_shared_ ? shared : *own_;
    if (!make_room(s, text.size())) return false;
    simdjson::internal::dom_parser_implementation& p = *s.parser;
    if (p.stage1(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), simdjson::stage1_mode::regular) !=
        simdjson::SUCCESS)
        return false;
    // The stage writes the text's length after the last position; said here
    // too, as the checking pass relies on it.
    p.structural_indexes[p.n_structural_indexes] = static_cast<std::uint32_t>(text.size());
    positions_ = p.structural_indexes.get();
    count_ = p.n_structural_indexes;
    return true;
}

StructuralIndex::StructuralIndex() = default;

StructuralIndex::~StructuralIndex() {
    if (!uses_shared_) return;
    Stage1& s = thread_stage1();
    s.busy = false;
    if (s.parser && s.parser->capacity() > kKeptCapacity) s.parser.reset();
}

}  // namespace quorvel::managed_api
