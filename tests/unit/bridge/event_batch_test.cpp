// Events cross to the pages as one JSON text per batch; a page reads it once,
// so the text must be one valid array of name and payload in order.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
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

// ------------------------------------------------------------ EventPacing
// The shell sends the waiting events when the pacing says they are due (its
// timer), or at once when an event makes them due already. These tests replay
// events on a fake clock the same way.

namespace {

using Ms = std::chrono::milliseconds;
using TimePoint = EventPacing::Clock::time_point;
const TimePoint kStart = TimePoint{} + std::chrono::hours(1);

struct Arrival {
    int at_ms;
    std::string name;
};

struct Sent {
    TimePoint at;
    std::vector<std::size_t> events;  // indexes into the arrivals
};

std::vector<Sent> replay(const std::vector<Arrival>& arrivals) {
    EventPacing pacing;
    std::vector<Sent> out;
    std::vector<std::size_t> waiting;
    auto send = [&](TimePoint at) {
        out.push_back({at, waiting});
        waiting.clear();
        pacing.sent(at);
    };
    for (std::size_t i = 0; i < arrivals.size(); ++i) {
        const TimePoint now = kStart + Ms(arrivals[i].at_ms);
        if (pacing.waiting() && pacing.due() <= now) send(pacing.due());
        waiting.push_back(i);
        if (pacing.add(arrivals[i].name, now) <= now) send(now);
    }
    if (pacing.waiting()) send(pacing.due());
    return out;
}

// "0:a 4:b,c": when each batch left (ms from the start) and what it held.
std::string schedule_of(const std::vector<Arrival>& arrivals) {
    std::string text;
    for (const Sent& s : replay(arrivals)) {
        if (!text.empty()) text += ' ';
        text += std::to_string(std::chrono::duration_cast<Ms>(s.at - kStart).count()) + ':';
        for (std::size_t k = 0; k < s.events.size(); ++k) text += (k ? "," : "") + arrivals[s.events[k]].name;
    }
    return text;
}

// `count` pieces `every` ms apart from `from_ms` on.
std::vector<Arrival> pieces(int from_ms, int count, int every, const std::string& name = "p") {
    std::vector<Arrival> out;
    for (int i = 0; i < count; ++i) out.push_back({from_ms + i * every, name});
    return out;
}

std::vector<Arrival> operator+(std::vector<Arrival> a, const std::vector<Arrival>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

TEST(EventPacing, WhenEventsLeaveAndWithWhich) {
    static_assert(EventPacing::kEventWindow == Ms(4) && EventPacing::kRunGap == Ms(16) &&
                  EventPacing::kRunWindow == Ms(25) && EventPacing::kRunLimit == 4);
    const struct {
        const char* what;
        std::vector<Arrival> arrivals;
        std::string expected;
    } cases[] = {
        {"events far apart leave at once", {{0, "a"}, {100, "b"}, {130, "a"}}, "0:a 100:b 130:a"},
        {"different events close together wait the short window", {{0, "a"}, {1, "b"}, {2, "c"}, {10, "d"}},
         "0:a 4:b,c 10:d"},
        {"a run's first piece leaves alone, the next ones until the long window after the last batch",
         pieces(0, 8, 8), "0:p 25:p,p,p 50:p,p,p 75:p"},
        {"a fast run leaves in small batches, each once the run limit waits", pieces(0, 12, 1) + pieces(40, 2, 1),
         "0:p 4:p,p,p,p 8:p,p,p,p 33:p,p,p 40:p 65:p"},
        {"another event ends a run's wait and leaves after its pieces", pieces(0, 3, 8) + std::vector<Arrival>{{20, "end"}},
         "0:p 20:p,p,end"},
        {"...within the short window of the last batch it waits that window", {{0, "p"}, {1, "p"}, {2, "end"}},
         "0:p 4:p,end"},
        {"a piece after a pause of the run gap leaves at once", {{0, "p"}, {8, "p"}, {60, "p"}, {78, "p"}},
         "0:p 25:p 60:p 78:p"},
        {"a piece just inside the run gap waits", {{0, "p"}, {15, "p"}}, "0:p 25:p"},
        {"a run is of one event: another name in between starts anew", {{0, "p"}, {5, "x"}, {10, "p"}, {12, "x"}},
         "0:p 5:x 10:p 14:x"},
    };
    for (const auto& c : cases) EXPECT_EQ(schedule_of(c.arrivals), c.expected) << c.what;
}

TEST(EventPacing, NoEventWaitsLongerThanItsWindow) {
    // Streams of a few names with gaps around the run gap; every event leaves
    // in order, at most the long window after it came, and one that continues
    // no run at most the short window after it came.
    std::mt19937 random(7);
    for (int stream = 0; stream < 50; ++stream) {
        std::vector<Arrival> arrivals;
        int at = 0;
        for (int i = 0; i < 200; ++i) {
            at += std::uniform_int_distribution<int>(0, 40)(random);
            arrivals.push_back({at, std::string(1, static_cast<char>('a' + random() % 3))});
        }
        std::size_t next = 0;
        for (const Sent& s : replay(arrivals)) {
            for (std::size_t i : s.events) {
                ASSERT_EQ(i, next++);
                const Arrival& a = arrivals[i];
                const bool continues = i > 0 && arrivals[i - 1].name == a.name &&
                                       Ms(a.at_ms - arrivals[i - 1].at_ms) < EventPacing::kRunGap;
                const auto waited = s.at - (kStart + Ms(a.at_ms));
                EXPECT_LE(waited, continues ? EventPacing::kRunWindow : EventPacing::kEventWindow)
                    << "event " << i << " of stream " << stream;
            }
        }
        EXPECT_EQ(next, arrivals.size());
    }
}
