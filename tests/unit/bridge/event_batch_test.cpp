// Events cross to the pages as one JSON text per batch; a page reads it once,
// so the text must be one valid array of name and payload in order.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "bridge/event_batch.h"
#include "bridge/json_writer.h"

using namespace quorvel;

namespace {

using Events = std::vector<std::pair<std::string, Json>>;

Events read_back(const std::string& text) {
    const Json batch = Json::parse(text);
    EXPECT_TRUE(batch.is_array());
    EXPECT_EQ(batch.size() % 2, 0u);
    Events out;
    for (std::size_t i = 0; i + 1 < batch.size(); i += 2) out.emplace_back(batch[i].get<std::string>(), batch[i + 1]);
    return out;
}

}  // namespace

TEST(EventBatch, ReadsBackAsTheEventsInOrder) {
    const std::vector<Events> cases = {
        {{"chat_stream_chunk", {{"text", "piece"}}}},
        {{"a", nullptr}, {"b", true}, {"a", 0}, {"c", -1.5}, {"d", ""}, {"e", Json::array()}, {"f", Json::object()}},
        // Text that must be escaped in names and payloads, and text that looks like JSON.
        {{"quote\"and\\slash", "line\nbreak\ttab\x01"},
         {"json-looking", "[\"x\",{\"y\":1}]"},
         {"unicode", "caf\xC3\xA9 \xE2\x80\xA8 \xF0\x9F\x98\x80"},
         {"nested", {{"a", {{"b", {1, 2, {{"c", "d"}}}}}}}}},
    };
    for (const Events& events : cases) {
        EventBatch batch;
        for (const auto& [name, payload] : events) batch.add(name, payload);
        EXPECT_EQ(batch.size(), events.size());
        const std::string text = batch.take();
        EXPECT_EQ(read_back(text), events) << text;
    }
}

TEST(EventBatch, WritesEachPayloadAsTheCoresWriterDoes) {
    const Json payload = {{"id", 7}, {"text", "a \"b\"\n"}, {"x", 0.1}};
    EventBatch batch;
    batch.add("e", payload);
    EXPECT_EQ(batch.take(), "[\"e\"," + json_text_of(payload) + "]");
}

TEST(EventBatch, MalformedUtf8IsReplacedSoTheTextStillReads) {
    EventBatch batch;
    batch.add("bad\xFF", "piece \xC3");
    const Events events = read_back(batch.take());
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, "bad\xEF\xBF\xBD");
    EXPECT_EQ(events[0].second, "piece \xEF\xBF\xBD");
}

TEST(EventBatch, TakeEmptiesItForTheNextBatch) {
    EventBatch batch;
    EXPECT_TRUE(batch.empty());
    EXPECT_EQ(batch.take(), "[]");
    batch.add("a", 1);
    batch.add("b", 2);
    EXPECT_EQ(batch.take(), "[\"a\",1,\"b\",2]");
    EXPECT_TRUE(batch.empty());
    batch.add("c", 3);
    EXPECT_EQ(batch.take(), "[\"c\",3]");
}
