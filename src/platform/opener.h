#pragma once
#include <memory>
#include <stdexcept>
#include <string>

namespace quorvel::platform {

class OpenError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Hands a URL or a path to the desktop's default handler. Returns once the
// handler has been started; does not wait for what it opens. Callers check
// what they pass: this layer passes it on as one argument, never through a
// shell command line.
class Opener {
public:
    virtual ~Opener() = default;
    virtual void open(const std::string& target) = 0;  // throws OpenError
};

// xdg-open on Linux.
std::shared_ptr<Opener> default_opener();

}  // namespace quorvel::platform
