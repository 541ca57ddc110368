/*
 * Implements the speech bridge's C functions with in-memory recognisers. Each successful create
 * adds a Recogniser to a shared list and hands out its address as the handle; feed, finish and
 * destroy look it up there and record the call. Scripted results go to the caller's callback from
 * inside the first feed and from finish. One mutex guards the list, the script and the sample
 * records, and it is released before callbacks run. Tests call configure() first, which also
 * empties the list.
 */
#include "fake_speech_bridge.h"

#include <cstdlib>
#include <cstring>
#include <thread>

namespace fake_speech {
namespace {
std::mutex mutex;
Config config;
std::vector<std::shared_ptr<Recogniser>> all;
int creates = 0;

// The returned pointer stays valid while the recogniser is in `all`, so a handle must come from a
// create made since the last configure().
Recogniser* find(QuorvelSpeech* handle) {
    std::lock_guard lock(mutex);
    for (auto& r : all)
        if (reinterpret_cast<QuorvelSpeech*>(r.get()) == handle) return r.get();
    return nullptr;
}

void run(Recogniser* r, const std::vector<Result>& results) {
    for (const auto& [text, is_final] : results) r->callback(r->context, text.c_str(), is_final);
}
}  // namespace

// Drops the recognisers of the previous test, so indices start at 0 again. Bridges from before
// must be released first, because their handles can no longer be found.
void configure(Config c) {
    std::lock_guard lock(mutex);
    config = std::move(c);
    all.clear();
    creates = 0;
}

// Returns shared pointers, so a test can still inspect a recogniser after it was destroyed or the
// list was emptied.
std::vector<std::shared_ptr<Recogniser>> recognisers() {
    std::lock_guard lock(mutex);
    return all;
}

int create_calls() {
    std::lock_guard lock(mutex);
    return creates;
}

std::size_t feed_calls(std::size_t index) {
    std::lock_guard lock(mutex);
    return index < all.size() ? all[index]->feeds.size() : 0;
}

void deliver(std::size_t index, const char* text, bool is_final) {
    // Works on a copy of the list, so no lock is held during the callback; at() throws when the
    // index does not exist.
    auto r = recognisers().at(index);
    r->callback(r->context, text, is_final);
}

}  // namespace fake_speech

using namespace fake_speech;

extern "C" QuorvelSpeech* quorvel_speech_create(double sample_rate, const char* locale,
                                                quorvel_speech_result_fn callback, void* context) {
    std::lock_guard lock(fake_speech::mutex);
    // Counted before the availability check, so refused calls show up in create_calls() too.
    ++creates;
    if (!fake_speech::config.available) return nullptr;
    auto r = std::make_shared<Recogniser>();
    r->sample_rate = sample_rate;
    if (locale != nullptr) r->locale = std::string(locale);
    r->callback = callback;
    r->context = context;
    all.push_back(r);
    return reinterpret_cast<QuorvelSpeech*>(r.get());
}

extern "C" void quorvel_speech_feed(QuorvelSpeech* handle, const float* samples, size_t count) {
    Recogniser* r = find(handle);
    bool first;
    {
        std::lock_guard lock(fake_speech::mutex);
        // Must be read before the push below, which makes the list non-empty.
        first = r->feeds.empty();
        r->feeds.push_back(count);
        r->samples.insert(r->samples.end(), samples, samples + count);
    }
    if (first) {
        std::vector<Result> results;
        {
            std::lock_guard lock(fake_speech::mutex);
            results = fake_speech::config.on_first_feed;
        }
        run(r, results);
    }
}

extern "C" void quorvel_speech_finish(QuorvelSpeech* handle) {
    Recogniser* r = find(handle);
    r->finished = true;
    std::vector<Result> results;
    {
        std::lock_guard lock(fake_speech::mutex);
        results = fake_speech::config.on_finish;
    }
    run(r, results);
}

// Sets a flag and frees nothing, so tests can look at the recogniser afterwards.
extern "C" void quorvel_speech_destroy(QuorvelSpeech* handle) { find(handle)->destroyed = true; }

extern "C" char* quorvel_speech_list_locales(void) {
    std::optional<std::string> text;
    std::chrono::milliseconds delay;
    {
        std::lock_guard lock(fake_speech::mutex);
        text = fake_speech::config.locales;
        delay = fake_speech::config.list_delay;
    }
    // Sleeps without the lock, so a slow list call that its caller gave up on does not block the
    // next configure().
    std::this_thread::sleep_for(delay);
    if (!text) return nullptr;
    // One byte more for the terminating NUL; malloc pairs with the free() in
    // quorvel_speech_free_string.
    char* out = static_cast<char*>(std::malloc(text->size() + 1));
    std::memcpy(out, text->c_str(), text->size() + 1);
    return out;
}

extern "C" void quorvel_speech_free_string(char* text) { std::free(text); }
