#include "bridge/text_buffer.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>

namespace quorvel {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
// Below this a buffer is at most a few pages of huge ones; not worth the call.
constexpr std::size_t kHugeFrom = 4 * kHugePage;

// A hint only: the whole huge pages inside the buffer are backed by huge
// pages when touched, if the system has them to give.
void ask_for_huge_pages(char* data, std::size_t size) {
#ifdef MADV_HUGEPAGE
    if (size < kHugeFrom) return;
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + kHugePage - 1) & ~(kHugePage - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(kHugePage - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)data;
    (void)size;
#endif
}

}  // namespace

void reserve_more(std::string& text, std::size_t extra) {
    if (text.capacity() - text.size() >= extra) return;
    const std::size_t capacity = std::max(text.size() + extra, 2 * text.capacity());
    if (capacity < kHugeFrom) {
        text.reserve(capacity);
        return;
    }
    // The new buffer gets its hint before the old text is copied into it.
    std::string grown;
    grown.reserve(capacity);
    ask_for_huge_pages(grown.data(), grown.capacity());
    grown.append(text);
    text.swap(grown);
}

}  // namespace quorvel
