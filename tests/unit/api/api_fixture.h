#pragma once
// A core with the "/api" commands registered, pointed at a stand-in AI
// service that serves the workspace routes and the provider endpoints.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "api/api.h"
#include "app/app_context.h"
#include "app_log/app_log.h"
#include "standin/standin.h"
#include "standin/workspace_api.h"
#include "support/fake_window_host.h"
#include "support/temp_dir.h"

namespace quorvel::testing {

inline constexpr const char* kAccessKey = "sk-access-3c9f1e7a";

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The headers a request set itself, in order: what the HTTP client adds on
// its own (host, accepted types, body length) left out.
inline HeaderList own_headers(const RecordedRequest& r) {
    HeaderList out;
    for (const auto& h : r.headers) {
        if (h.name == "Host" || h.name == "Accept" || h.name == "Content-Length") continue;
        out.emplace_back(h.name, h.value);
    }
    return out;
}

// Polls until `done` holds; false after `timeout`.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class ApiTest : public ::testing::Test {
protected:
    void SetUp() override {
        quorvel::app_log::init(log_dir());
        setenv("APP_ENDPOINT", standin_.base_url().c_str(), 1);
        setenv("API_ACCESS_KEY", kAccessKey, 1);
        standin_.require_key(kAccessKey);
        quorvel::api::register_commands(ctx_);
    }
    void TearDown() override {
        // Reports still under way end against a closed service.
        quorvel::app_log::shutdown();
    }

    std::filesystem::path log_dir() const { return dir_.path() / "logs"; }

    Answer call(const std::string& name, Json args = Json::object()) { return ctx_.commands.call(name, std::move(args)); }

    // Stores `model` (its JSON text) as the selected model.
    void select_model(const Json& model) {
        std::filesystem::create_directories(ctx_.paths.data_dir);
        std::ofstream(ctx_.paths.data_dir / "secure_storage.json") << Json{{"selected_quorvel_model", model.dump()}}.dump();
    }
    static Json model_json(const std::string& provider = "standin-ai", const std::string& model = "standin-vision") {
        return Json{{"provider", provider}, {"name", "Stand-in Vision"}, {"id", "m-vision"}, {"model", model},
                    {"description", "d"},   {"modality", "text,image"},  {"isAvailable", true}};
    }

    // The log file so far (closing the log flushes it).
    std::string log_text() {
        quorvel::app_log::shutdown();
        std::ifstream in(log_dir() / "quorvel.log");
        std::stringstream ss;
        ss << in.rdbuf();
        quorvel::app_log::init(log_dir());
        return ss.str();
    }

    std::vector<RecordedRequest> requests_to(const std::string& path) const { return standin_.requests_to(path); }
    // The service records a request before its handler runs: to read what a
    // handler stores (a report), wait on that instead.
    bool wait_requests(const std::string& path, std::size_t count) {
        return eventually([&] { return standin_.requests_to(path).size() >= count; });
    }

    TempDir dir_{"api-test"};
    Standin standin_;
    WorkspaceApiService workspace_{standin_};
    quorvel::TaskRuntime runtime_;
    FakeWindowHost host_;
    quorvel::AppContext ctx_{runtime_, host_, quorvel::AppPaths::under(dir_.path() / "app")};
    quorvel::EventRecorder events_{ctx_.events};
};

}  // namespace quorvel::testing
