#pragma once
#include <exception>
#include <functional>
#include <future>
#include <string>

#include "bridge/command_error.h"
#include "bridge/task_runtime.h"

namespace quorvel::capture {

// Runs `job` on the runtime's blocking pool and waits for its result. A job
// that ends with anything but its result or a CommandError answers
// "Task panicked: {}" with what it ended with.
template <class T>
T run_blocking(TaskRuntime& runtime, std::function<T()> job) {
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    runtime.spawn_blocking([promise, job = std::move(job)](std::stop_token) {
        try {
            promise->set_value(job());
        } catch (const CommandError&) {
            promise->set_exception(std::current_exception());
        } catch (const std::exception& e) {
            promise->set_exception(std::make_exception_ptr(CommandError(std::string("Task panicked: ") + e.what())));
        } catch (...) {
            promise->set_exception(std::make_exception_ptr(CommandError("Task panicked: unknown failure")));
        }
    });
    return future.get();
}

}  // namespace quorvel::capture
