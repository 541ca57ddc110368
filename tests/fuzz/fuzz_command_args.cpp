// Command arguments for every command name, as a page sends them: text read
// by the page bridge (depth limit, explicit length) and dispatched to the
// real command table, wired like the app over fake windows, audio and
// hotkeys, a temporary data and cache folder, no display, and service,
// model and provider addresses that refuse connections. An input "name\n{...}" names its command (the seeds do);
// otherwise the first byte picks one and the rest is the argument text.
// Every request gets exactly one answer, and the process survives it.
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "app/app_context.h"
#include "fuzz_check.h"
#include "platform/fake/fake_global_hotkeys.h"
#include "platform/fake/fake_loopback.h"
#include "platform/fake/fake_opener.h"
#include "shell/modules.h"
#include "shortcuts/shortcuts.h"
#include "speaker/speaker.h"
#include "support/fake_window_host.h"

using namespace quorvel;

namespace {

// Commands without arguments whose whole behaviour is a fixed pause (the
// stop sequence waits 500 ms): nothing to fuzz, and they would slow every
// run down.
const std::vector<std::string> kLeftOut = {"stop_system_audio_capture", "manual_stop_continuous"};

// A loopback port nobody listens on.
std::string refusing_base_url() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    const int port = ntohs(addr.sin_port);
    ::close(fd);
    return "http://127.0.0.1:" + std::to_string(port);
}

struct App {
    std::filesystem::path root = std::filesystem::temp_directory_path() / ("quorvel-fuzz-" + std::to_string(::getpid()));
    TaskRuntime runtime;
    testing::FakeWindowHost host;
    AppContext ctx{runtime, host, AppPaths::under(root)};
    std::vector<std::string> names;

    App() {
        const std::string refusing = refusing_base_url();
        ::setenv("APP_ENDPOINT", refusing.c_str(), 1);
        ::setenv("API_ACCESS_KEY", "fuzz-key", 1);
        ::setenv("QUORVEL_EMBEDDING_MODEL_URL", refusing.c_str(), 1);
        ::setenv("QUORVEL_OPENAI_BASE_URL", refusing.c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
        ::unsetenv("QUORVEL_STEALTH");
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        host.add("main");
        platform::fake::FakeLoopbackBackend::Config audio;  // no samples: a capture ends at once
        ctx.state.manage<speaker::SpeakerPlatform>(
            speaker::SpeakerPlatform{std::make_shared<platform::fake::FakeLoopbackBackend>(audio),
                                     std::make_shared<platform::fake::FakeOpener>()});
        shell::wire_modules(ctx, [](std::function<void()> fn) { fn(); });
        shortcuts::install(ctx, std::make_shared<platform::fake::FakeGlobalHotkeys>(), nullptr);
        for (const auto& name : ctx.commands.names()) {
            if (name.starts_with("plugin:")) continue;  // the plugins' own commands are not the page's table
            if (std::find(kLeftOut.begin(), kLeftOut.end(), name) != kLeftOut.end()) continue;
            names.push_back(name);
        }
    }
    ~App() {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
};

App& app() {
    static App* a = new App();  // tasks may still run when the process ends
    return *a;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    if (size == 0) return 0;
    App& a = app();
    std::string_view input = fuzz::as_text(data, size);
    std::string name;
    if (auto nl = input.find('\n'); nl != std::string_view::npos && nl < 64 &&
                                     std::find(a.names.begin(), a.names.end(), input.substr(0, nl)) != a.names.end()) {
        name = std::string(input.substr(0, nl));
        input.remove_prefix(nl + 1);
    } else {
        name = a.names[data[0] % a.names.size()];
        input.remove_prefix(1);
    }
    auto answered = std::make_shared<std::promise<Answer>>();
    auto future = answered->get_future();
    auto count = std::make_shared<std::atomic<int>>(0);
    a.ctx.commands.dispatch_text(name, std::string(input), "main",
                          [answered, count](Answer answer) {
                              if (count->fetch_add(1) == 0) answered->set_value(std::move(answer));
                          });
    Answer answer = future.get();
    FUZZ_CHECK(count->load() == 1, "a request was answered more than once");
    if (answer.ok) (void)answer.value.dump(-1, ' ', false, Json::error_handler_t::replace);
    FUZZ_CHECK(answer.ok || !answer.error.empty(), "a failure without a text");
    return 0;
}
