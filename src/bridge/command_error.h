#pragma once
#include <stdexcept>
#include <string>

namespace quorvel {

// The one way a command reports failure: its message is the error text the
// caller receives, unchanged. Thrown inside handlers, caught by the dispatcher.
class CommandError : public std::runtime_error {
public:
    explicit CommandError(const std::string& text) : std::runtime_error(text) {}
};

}  // namespace quorvel
