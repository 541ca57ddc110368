#pragma once
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <unordered_map>

namespace quorvel {

// Process-wide state objects, one per type, registered at start-up and looked
// up by type. Each object guards its own data. Registering a type twice or
// looking up one never registered is a programming error.
class ManagedState {
public:
    template <class T, class... A>
    T& manage(A&&... args) {
        auto object = std::make_shared<T>(std::forward<A>(args)...);
        std::lock_guard lock(mutex_);
        if (!objects_.emplace(std::type_index(typeid(T)), object).second)
            throw std::logic_error(std::string("state object registered twice: ") + typeid(T).name());
        return *object;
    }

    template <class T>
    T& get() const {
        std::lock_guard lock(mutex_);
        auto it = objects_.find(std::type_index(typeid(T)));
        if (it == objects_.end())
            throw std::logic_error(std::string("state object not registered: ") + typeid(T).name());
        return *static_cast<T*>(it->second.get());
    }

    template <class T>
    bool has() const {
        std::lock_guard lock(mutex_);
        return objects_.count(std::type_index(typeid(T))) != 0;
    }

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> objects_;
};

}  // namespace quorvel
