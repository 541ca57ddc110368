#pragma once
// A fake model hub on 127.0.0.1 serving the generated test model's files
// under "/model/<file>", through the stand-in server. A test may hold a
// file's answer back until it lets it go, or script any other answer.
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

#include "rag/model_download.h"
#include "standin/standin.h"

namespace quorvel::testing {

class ModelHub {
public:
    explicit ModelHub(std::filesystem::path files) : files_(std::move(files)) {
        for (const char* name : rag::kModelFiles) serve(name);
    }
    ~ModelHub() {
        release();
        server.stop();
    }

    std::string base_url() const { return server.base_url() + "/model"; }
    std::string bytes_of(const std::string& name) const {
        std::ifstream in(files_ / name, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // The file's normal answer.
    void serve(const std::string& name) {
        server.route("GET", "/model/" + name, [this, name](const RecordedRequest&) {
            {
                std::unique_lock lock(mutex_);
                cv_.wait(lock, [&] { return held_ != name; });
            }
            return Response::text(200, bytes_of(name), "application/octet-stream");
        });
    }
    // Answers for `name` wait until release().
    void hold(const std::string& name) {
        std::lock_guard lock(mutex_);
        held_ = name;
    }
    void release() {
        std::lock_guard lock(mutex_);
        held_.clear();
        cv_.notify_all();
    }
    std::size_t requests_for(const std::string& name) const { return server.requests_to("/model/" + name).size(); }

    Standin server;

private:
    std::filesystem::path files_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::string held_;
};

}  // namespace quorvel::testing
