// The speech websocket's result messages: a frame is ignored or read; what is
// read, written as a message again, reads back the same; a frame that reads
// is ignored once text follows it; handling any frame emits at most one
// event.
#include <string>

#include "bridge/event_bus.h"
#include "cloud_stt/stream.h"
#include "cloud_stt/stream_tasks.h"
#include "fuzz_check.h"

using namespace quorvel;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    const std::string frame(fuzz::as_text(data, size));
    if (auto message = cloud_stt::parse_server_message(frame)) {
        Json again = {{"type", message->type}, {"text", message->text}, {"message", message->message}};
        auto reread = cloud_stt::parse_server_message(again.dump());
        FUZZ_CHECK(!cloud_stt::parse_server_message(frame + "x"), "text after the message is read");
        FUZZ_CHECK(reread.has_value(), "a written message is ignored");
        FUZZ_CHECK(reread->type == message->type && reread->text == message->text &&
                       reread->message == message->message,
                   "a written message reads back different");
    }
    EventBus bus;
    EventRecorder recorder(bus);
    cloud_stt::handle_server_frame(bus, frame);
    FUZZ_CHECK(recorder.all().size() <= 1, "one frame emitted several events");
    return 0;
}
