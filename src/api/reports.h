#pragma once
// Background reports to the AI service: the activity of a provider answer
// and the failure of a provider call. They run as tasks of their own that
// nobody waits for; their outcome never reaches the command that started
// them, nothing is retried, and each ends by itself (the request is bounded
// by kReportTimeout).
#include <chrono>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/app_context.h"

namespace quorvel::api {

inline constexpr const char* kChatEndpoint = "/api/chat";
inline constexpr const char* kTranscribeEndpoint = "/api/transcribe";
inline constexpr std::chrono::seconds kReportTimeout{30};

inline constexpr const char* kLogTarget = "quorvel_lib::api";

// POST "/api/error" with the ApiErrorReport; runs in the calling thread.
// `model` and `provider` default to the selected model's, then to "".
void report_api_error(const AppPaths& paths, const std::string& error_message, const std::string& endpoint,
                      const std::optional<std::string>& model, const std::optional<std::string>& provider);

// Starts report_api_error for `endpoint` as a detached task.
void report_api_error_task(TaskRuntime& tasks, const AppPaths& paths, std::string endpoint, std::string error_message,
                           std::optional<std::string> model, std::optional<std::string> provider);

// POST "/api/activity" with the ActivityReport; runs in the calling thread.
// "ai_model" is the selected model's `model` when one is selected.
void report_activity(const AppPaths& paths, const std::string& model_name, const std::string& app_version,
                     const std::optional<nlohmann::json>& usage);

// Starts report_activity as a detached task.
void report_activity_task(TaskRuntime& tasks, const AppPaths& paths, std::string model_name, std::string app_version,
                          std::optional<nlohmann::json> usage);

}  // namespace quorvel::api
