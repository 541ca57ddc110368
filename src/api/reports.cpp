/*
 * Reports provider errors and model activity to the AI service as a side job that must not disturb
 * the caller. The task variants copy their arguments into a detached task, which then runs the
 * plain function: it reads the settings and the selected model, builds a JSON body and posts it.
 * Settings and selection are therefore those at the time the task runs, not when it was queued. If
 * the selection can't be read, no report is sent.
 */
#include "api/reports.h"

#include "api/models.h"
#include "api/request_frame.h"
#include "app_log/app_log.h"

namespace quorvel::api {

namespace {

// Sends a report body; the answer is dropped unread. Throws HttpError when
// no answer arrives.
void post_report(const ApiSettings& settings, const char* path, const nlohmann::json& body) {
    HttpRequest request = build_request("POST", api_url(settings, path, Trim::Yes),
                                        {{"Authorization", "Bearer " + settings.access_key},
                                         {"Content-Type", "application/json"}});
    // Error texts may hold bytes that aren't valid UTF-8; the replace handler turns them into
    // U+FFFD where the default would throw.
    request.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // The request takes a plain count of milliseconds, so the duration is converted whatever unit
    // the constant is declared in.
    request.timeout_ms = std::chrono::duration_cast<std::chrono::milliseconds>(kReportTimeout).count();
    HttpResponse response = api_http_client().send(request);
    (void)response;
}

// A report task never lets anything escape: its outcome is nobody's business.
template <class F>
void spawn_detached(TaskRuntime& tasks, F work) {
    tasks.spawn([work = std::move(work)](std::stop_token) {
        try {
            work();
        } catch (...) {
        }
    });
}

}  // namespace

void report_api_error(const AppPaths& paths, const std::string& error_message, const std::string& endpoint,
                      const std::optional<std::string>& model, const std::optional<std::string>& provider) {
    const ApiSettings settings = read_settings();
    std::optional<Model> selected;
    try {
        selected = load_selected_model(paths);
    } catch (const CommandError&) {
        return;  // nothing sent, nothing logged
    }
    nlohmann::json body = nlohmann::json::object();  // keys in ascending order
    body["app_version"] = settings.app_version;
    body["endpoint"] = endpoint;
    body["error_message"] = error_message;
    // The caller's value wins, then the stored selection, then an empty text. Model and provider
    // fall back separately, so a report can pair a given model with the selected provider. A given
    // but empty text counts as given.
    body["model"] = model ? *model : selected ? selected->model : std::string();
    body["provider"] = provider ? *provider : selected ? selected->provider : std::string();

    // The access key has to be registered before any masking, since an error message placed in the
    // body could contain it. The same object masks the failure line further down.
    Secrets secrets;
    secrets.add(settings.access_key);
    log_target(kLogTarget, app_log::Level::debug,
               secrets.mask("Reporting API error: " +
                            body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
    // Only a failed exchange is logged; the status of an answer that does arrive isn't examined,
    // so a refusal by the service leaves no trace here.
    try {
        post_report(settings, "/api/error", body);
    } catch (const HttpError& e) {
        log_target(kLogTarget, app_log::Level::warn, secrets.mask("Failed to report API error: " + std::string(e.what())));
    }
}

void report_api_error_task(TaskRuntime& tasks, const AppPaths& paths, std::string endpoint, std::string error_message,
                           std::optional<std::string> model, std::optional<std::string> provider) {
    // The paths are captured by copy because the task can outlive the caller's reference; the
    // texts are moved in for the same reason.
    spawn_detached(tasks, [paths, endpoint = std::move(endpoint), message = std::move(error_message),
                           model = std::move(model), provider = std::move(provider)] {
        report_api_error(paths, message, endpoint, model, provider);
    });
}

void report_activity(const AppPaths& paths, const std::string& model_name, const std::string& app_version,
                     const std::optional<nlohmann::json>& usage) {
    const ApiSettings settings = read_settings();
    std::optional<Model> selected;
    try {
        selected = load_selected_model(paths);
    } catch (const CommandError&) {
        return;
    }
    nlohmann::json body = nlohmann::json::object();
    // The precedence is the reverse of the error report's: the stored selection wins, and the
    // caller's name is used when nothing is selected.
    body["ai_model"] = selected ? selected->model : model_name;
    body["app_version"] = app_version;
    // Without usage the key is left out entirely, not sent as null.
    if (usage) body["usage"] = *usage;
    try {
        post_report(settings, "/api/activity", body);
    } catch (const HttpError&) {
        // ignored, as every outcome of an activity report
    }
}

void report_activity_task(TaskRuntime& tasks, const AppPaths& paths, std::string model_name, std::string app_version,
                          std::optional<nlohmann::json> usage) {
    spawn_detached(tasks, [paths, model_name = std::move(model_name), app_version = std::move(app_version),
                           usage = std::move(usage)] { report_activity(paths, model_name, app_version, usage); });
}

}  // namespace quorvel::api
