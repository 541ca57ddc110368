#pragma once
// The structural characters of one JSON text, found by simdjson's first
// stage: the positions of every bracket, brace, colon and comma outside the
// strings, and of the first byte of every string, number and literal. On
// the way it checks that the text is valid UTF-8, that every string is
// closed, and that no string holds a raw control character; it checks no
// grammar (a checking pass over the positions does that).
//
// Each thread keeps one stage for its indexes (another index built while
// one is in use gets its own); the room a long text needed is given back
// when the index that read it goes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace quorvel::managed_api {

class StructuralIndex {
public:
    // The number of readable bytes the indexed text must have after its end.
    static constexpr std::size_t kPadding = 64;
    // simdjson's first stage, with its room (structural_index.cpp).
    struct Stage;

    StructuralIndex();
    StructuralIndex(const StructuralIndex&) = delete;
    StructuralIndex& operator=(const StructuralIndex&) = delete;
    ~StructuralIndex();

    // Indexes `text`, followed in memory by `kPadding` readable bytes. False
    // when one of the checks above fails, the text is nothing but white
    // space, or the room for its index cannot be had.
    bool build(std::string_view text);

    // Valid after `build` succeeded, until this index goes: `count()`
    // ascending positions in the text, and after them the text's length.
    // The caller may write them (a reader of part of the text puts the
    // part's end after its last position for a while).
    std::uint32_t* positions() const { return positions_; }
    std::size_t count() const { return count_; }

private:
    std::uint32_t* positions_ = nullptr;
    std::size_t count_ = 0;
    bool uses_shared_ = false;             // holds the thread's stage
    std::unique_ptr<Stage> own_;           // else a stage of its own
};

}  // namespace quorvel::managed_api
