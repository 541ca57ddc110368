#pragma once
#include <filesystem>
#include <string>

#include "app/app_context.h"

namespace quorvel::analytics {

// The analytics facility the pages read: the project key and ingestion
// address (build settings, replaced by QUORVEL_ANALYTICS_KEY and
// QUORVEL_ANALYTICS_HOST; none built in, so nothing is sent by default) and
// the installation's distinct id.
struct AnalyticsSettings {
    std::string api_key;
    std::string api_host;

    static AnalyticsSettings built_in();
};

// The installation's id: a random UUID kept in `folder`, made on first use.
std::string installation_id(const std::filesystem::path& folder);

// "plugin:posthog|get_config" and "plugin:posthog|get_distinct_id".
void register_commands(AppContext& ctx);

}  // namespace quorvel::analytics
