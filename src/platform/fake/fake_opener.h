#pragma once
#include <mutex>
#include <string>
#include <vector>

#include "platform/opener.h"

namespace quorvel::platform::fake {

// Records what would have been opened; fails with `failure` when set.
class FakeOpener : public Opener {
public:
    void open(const std::string& target) override {
        std::lock_guard lock(mutex_);
        if (!failure.empty()) throw OpenError(failure);
        opened_.push_back(target);
    }
    std::vector<std::string> opened() const {
        std::lock_guard lock(mutex_);
        return opened_;
    }

    std::string failure;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> opened_;
};

}  // namespace quorvel::platform::fake
