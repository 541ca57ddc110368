/*
 * Fetches the activity data with one authorised GET and returns the parsed JSON without looking at
 * its shape. The success check comes before decoding, so the two kinds of failure keep separate
 * messages.
 */
#include "api/activity.h"

#include "api/json_read.h"
#include "api/request_frame.h"

namespace quorvel::api {

Json get_activity() {
    FramedRequest frame;
    HttpResponse response = frame.send("GET", frame.url("/api/activity", Trim::Yes),
                                       {{"Authorization", frame.bearer()}, {"app_version", frame.settings().app_version}},
                                       std::nullopt, "Failed to request activity: ");
    // This request's error bodies name their message under "message" first.
    frame.expect_success(response, MessageKeys::MessageFirst);
    return frame.decode(response, "Failed to parse activity response: ", [](const std::string& body) {
        auto value = parse_json_value(body);
        // Only text that does not parse is refused; a valid null is a value too.
        if (!value) throw ResponseDecodeError();
        return Json(*value);
    });
}

}  // namespace quorvel::api
