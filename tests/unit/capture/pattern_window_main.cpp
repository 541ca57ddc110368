// Shows a window with the test pattern on DISPLAY until its standard input
// closes: quorvel-pattern-window X Y WIDTH HEIGHT [TITLE]. Prints
// "ready <window id>" once the window is mapped.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "support/x11_pattern_window.h"

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s X Y WIDTH HEIGHT [TITLE]\n", argv[0]);
        return 2;
    }
    xcb_connection_t* conn = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(conn)) {
        std::fprintf(stderr, "cannot connect to the X display\n");
        return 1;
    }
    quorvel::testing::PatternWindowOptions o;
    o.x = std::atoi(argv[1]);
    o.y = std::atoi(argv[2]);
    o.width = static_cast<std::uint16_t>(std::atoi(argv[3]));
    o.height = static_cast<std::uint16_t>(std::atoi(argv[4]));
    if (argc > 5) o.title = argv[5];
    const xcb_window_t id = quorvel::testing::create_pattern_window(conn, o);
    // A round trip: the server has the window once this answers.
    std::free(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr));
    std::printf("ready %u\n", id);
    std::fflush(stdout);
    char buffer[64];
    while (::read(0, buffer, sizeof buffer) > 0) {
    }
    xcb_disconnect(conn);
    return 0;
}
