#pragma once
// Room in a text that is about to grow large (an answer of tens of megabytes
// written piece by piece).
#include <cstddef>
#include <string>

namespace quorvel {

// Makes room for `extra` more bytes at the end of `text`, at least doubling
// its capacity when it grows. A large buffer is asked for in huge pages where
// the system offers them, before anything is written into it: filled 4 KiB at
// a time, every page of fresh memory costs a page fault of its own, and on a
// virtual machine those faults can cost more than writing the text.
void reserve_more(std::string& text, std::size_t extra);

}  // namespace quorvel
