#include "cloud_stt/credentials.h"

#include "managed_api/backend.h"

namespace quorvel::cloud_stt {

StreamCredentials stream_credentials() {
    // The same settings every "/v1" call reads, taken afresh at each open.
    managed_api::ManagedApiContext context = managed_api::managed_api_context();
    return StreamCredentials{std::move(context.endpoint), std::move(context.access_key),
                             std::move(context.app_version)};
}

}  // namespace quorvel::cloud_stt
