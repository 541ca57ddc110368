/*
 * Lists monitors and windows of an X display and copies parts of the screen into RGBA images. Each
 * public call opens its own connection and closes it on return, so calls share nothing but the
 * display name. Windows are found through the window manager's lists, or through the root's
 * children without one, and filtered by their properties. Monitor and window captures both end in
 * reading a rectangle of the root window, through shared memory if possible and otherwise in
 * strips over the socket. Requests are mostly sent in batches before their replies are read, to
 * save round trips.
 */
#include "platform/linux/x11_screen_capture.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>
#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#include "bridge/utf8.h"

namespace quorvel::platform {

namespace {

// Frees an xcb reply or error when it leaves scope.
template <class T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

// Takes ownership of a malloc'ed xcb result; null is fine, as the deleter is then not called. Used
// as a bare statement, own(err) frees the error at once, because the temporary dies at the end of
// the line.
template <class T>
Reply<T> own(T* p) {
    return Reply<T>(p, &std::free);
}

// The iconic value of the state field that a window manager writes first into WM_STATE.
constexpr std::uint32_t kWmStateIconic = 3;
// Rows fetched by one plain GetImage request, so no reply grows huge.
constexpr std::size_t kStripBytes = 8u << 20;

// Positions in kAtomNames and in the array from intern_all. A new entry needs its name at the same
// position in kAtomNames, before kAtomCount.
enum AtomIndex : std::size_t {
    kNetSupportingWmCheck,
    kNetClientList,
    kNetClientListStacking,
    kNetWmName,
    kNetWmPid,
    kNetWmWindowType,
    kNetWmState,
    kNetWmStateHidden,
    kUtf8String,
    kWmState,
    kTypeDesktop,
    kTypeUtility,
    kTypeToolbar,
    kTypeMenu,
    kTypeSplash,
    kTypeDropdownMenu,
    kTypePopupMenu,
    kTypeTooltip,
    kTypeNotification,
    kTypeCombo,
    kTypeDnd,
    kAtomCount
};

// Must hold exactly kAtomCount names in the order of AtomIndex. With one too few the last element
// would be null and strlen in intern_all would read through it.
constexpr std::array<const char*, kAtomCount> kAtomNames = {
    "_NET_SUPPORTING_WM_CHECK",
    "_NET_CLIENT_LIST",
    "_NET_CLIENT_LIST_STACKING",
    "_NET_WM_NAME",
    "_NET_WM_PID",
    "_NET_WM_WINDOW_TYPE",
    "_NET_WM_STATE",
    "_NET_WM_STATE_HIDDEN",
    "UTF8_STRING",
    "WM_STATE",
    "_NET_WM_WINDOW_TYPE_DESKTOP",
    "_NET_WM_WINDOW_TYPE_UTILITY",
    "_NET_WM_WINDOW_TYPE_TOOLBAR",
    "_NET_WM_WINDOW_TYPE_MENU",
    "_NET_WM_WINDOW_TYPE_SPLASH",
    "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU",
    "_NET_WM_WINDOW_TYPE_POPUP_MENU",
    "_NET_WM_WINDOW_TYPE_TOOLTIP",
    "_NET_WM_WINDOW_TYPE_NOTIFICATION",
    "_NET_WM_WINDOW_TYPE_COMBO",
    "_NET_WM_WINDOW_TYPE_DND",
};

// Latin-1 codes equal the first 256 Unicode code points, so each byte from 0x80 up becomes two.
// For 0xE9: 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9. The output can grow beyond the reserved size.
std::string latin1_to_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out.push_back(ch);
        } else {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

std::string trim(std::string_view s) {
    // Compares plain characters instead of calling isspace, which depends on the locale and is
    // undefined for negative char values.
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return std::string(s);
}

// Where a channel sits inside a pixel value: its shift and width in bits.
struct Channel {
    int shift = 0;
    int bits = 0;
};

// Expects the mask's bits to be contiguous. 0x00FF0000 gives shift 16 and 8 bits; 0xF800 gives
// shift 11 and 5 bits.
Channel channel_of(std::uint32_t mask) {
    if (mask == 0) return {};
    return {std::countr_zero(mask), std::popcount(mask)};
}

// Scales a channel to 0..255. Wider channels drop their low bits: a 10-bit 1023 becomes 1023 >> 2
// = 255. Narrower ones are scaled with rounding so that full stays full: a 5-bit 31 becomes 255,
// and 16 becomes (16 * 255 + 15) / 31 = 132.
std::uint8_t expand(std::uint32_t pixel, Channel ch) {
    const std::uint32_t v = (pixel >> ch.shift) & ((1u << ch.bits) - 1);
    if (ch.bits == 8) return static_cast<std::uint8_t>(v);
    if (ch.bits > 8) return static_cast<std::uint8_t>(v >> (ch.bits - 8));
    return static_cast<std::uint8_t>((v * 255 + ((1u << ch.bits) - 1) / 2) / ((1u << ch.bits) - 1));
}

// One connection to the display, with what the capture needs of its set-up.
class Display {
public:
    // An empty name means the DISPLAY variable, read at this moment. Failures are thrown as
    // ScreenCaptureError, with a separate message for a Wayland session that has no X display.
    explicit Display(const std::string& name) {
        std::string target = name;
        if (target.empty()) {
            const char* env = std::getenv("DISPLAY");
            if (env == nullptr || *env == '\0') {
                const char* wayland = std::getenv("WAYLAND_DISPLAY");
                if (wayland != nullptr && *wayland != '\0')
                    throw ScreenCaptureError(
                        "this is a Wayland session without an X11 display (XWayland); screenshots need X11");
                throw ScreenCaptureError("no X11 display: DISPLAY is not set");
            }
            target = env;
        }
        int screen_number = 0;
        conn_ = xcb_connect(target.c_str(), &screen_number);
        // xcb_connect returns an object even when it fails, and that object must still be given to
        // xcb_disconnect.
        if (xcb_connection_has_error(conn_)) {
            xcb_disconnect(conn_);
            conn_ = nullptr;
            throw ScreenCaptureError("cannot connect to the X11 display " + target);
        }
        const xcb_setup_t* setup = xcb_get_setup(conn_);
        auto it = xcb_setup_roots_iterator(setup);
        // The number comes from the display name: ":0.1" asks for screen 1, so the iterator moves
        // on once. Running out of screens leaves rem at 0.
        for (int i = 0; i < screen_number && it.rem > 0; ++i) xcb_screen_next(&it);
        if (it.rem == 0) throw ScreenCaptureError("the X11 display " + target + " has no screen");
        screen_ = it.data;
        screen_number_ = screen_number;
        // Image data arrives in the server's byte order, which can differ from that of this
        // machine; convert needs to know it.
        lsb_first_ = setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
        find_format(setup);
    }
    ~Display() {
        if (conn_ != nullptr) xcb_disconnect(conn_);
    }
    // A copy would disconnect the same connection a second time.
    Display(const Display&) = delete;
    Display& operator=(const Display&) = delete;

    xcb_connection_t* conn() const { return conn_; }
    xcb_window_t root() const { return screen_->root; }
    int screen_number() const { return screen_number_; }
    std::uint32_t root_width() const { return screen_->width_in_pixels; }
    std::uint32_t root_height() const { return screen_->height_in_pixels; }

    // Sends all requests first and then collects the answers, so the whole table costs about one
    // round trip. A failed lookup gives XCB_ATOM_NONE, which contains treats as not found.
    std::array<xcb_atom_t, kAtomCount> intern_all() {
        std::array<xcb_intern_atom_cookie_t, kAtomCount> cookies{};
        for (std::size_t i = 0; i < kAtomCount; ++i)
            cookies[i] = xcb_intern_atom(conn_, 0, static_cast<std::uint16_t>(std::strlen(kAtomNames[i])), kAtomNames[i]);
        std::array<xcb_atom_t, kAtomCount> atoms{};
        for (std::size_t i = 0; i < kAtomCount; ++i) {
            auto reply = own(xcb_intern_atom_reply(conn_, cookies[i], nullptr));
            atoms[i] = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        }
        return atoms;
    }

    // The pixels of a rectangle of the root window (the screen as shown).
    RgbaImage grab(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h) {
        // convert reads four bytes for each pixel, so other layouts are refused here. Depth 24
        // usually comes as 32 bits per pixel and passes.
        if (bits_per_pixel_ != 32)
            throw ScreenCaptureError("unsupported pixel format: depth " + std::to_string(screen_->root_depth) + ", " +
                                     std::to_string(bits_per_pixel_) + " bits per pixel");
        RgbaImage image(w, h);
        // Neither an X image request nor a shared memory segment can have size zero.
        if (w == 0 || h == 0) return image;
        // Shared memory avoids sending the pixels through the socket. When it fails the image is
        // still unwritten, so the plain way simply fills it from the start.
        if (!grab_shared(x, y, w, h, image)) grab_plain(x, y, w, h, image);
        return image;
    }

private:
    // Finds how pixels of the root window are stored. If no format matches the root's depth,
    // bits_per_pixel_ stays 0 and grab refuses; if the root's visual is not listed, the channels
    // keep their defaults of 8 bits at 16, 8 and 0.
    void find_format(const xcb_setup_t* setup) {
        for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem > 0; xcb_format_next(&f))
            if (f.data->depth == screen_->root_depth) bits_per_pixel_ = f.data->bits_per_pixel;
        for (auto d = xcb_screen_allowed_depths_iterator(screen_); d.rem > 0; xcb_depth_next(&d)) {
            for (auto v = xcb_depth_visuals_iterator(d.data); v.rem > 0; xcb_visualtype_next(&v)) {
                if (v.data->visual_id != screen_->root_visual) continue;
                red_ = channel_of(v.data->red_mask);
                green_ = channel_of(v.data->green_mask);
                blue_ = channel_of(v.data->blue_mask);
            }
        }
    }

    // Writes `rows` packed rows of w * 4 bytes at dst, while source rows lie src_stride apart. The
    // caller makes sure that src holds all those rows.
    void convert(const std::uint8_t* src, std::size_t src_stride, std::uint32_t w, std::uint32_t rows,
                 std::uint8_t* dst) const {
        const bool standard = lsb_first_ && red_.shift == 16 && green_.shift == 8 && blue_.shift == 0 &&
                              red_.bits == 8 && green_.bits == 8 && blue_.bits == 8;
        for (std::uint32_t r = 0; r < rows; ++r) {
            const std::uint8_t* s = src + r * src_stride;
            std::uint8_t* d = dst + static_cast<std::size_t>(r) * w * 4;
            if (standard) {
                // B, G, R, X in memory: the common case, kept simple for speed.
                for (std::uint32_t i = 0; i < w; ++i) {
                    d[4 * i + 0] = s[4 * i + 2];
                    d[4 * i + 1] = s[4 * i + 1];
                    d[4 * i + 2] = s[4 * i + 0];
                    d[4 * i + 3] = 255;
                }
                continue;
            }
            for (std::uint32_t i = 0; i < w; ++i) {
                const std::uint8_t* p = s + 4 * i;
                // Builds the pixel value from its bytes in server order: 10 20 30 00 (hex), low
                // byte first, gives 0x00302010, so with the usual masks red is 0x30, green 0x20
                // and blue 0x10. The cast on the top byte keeps a shift by 24 out of signed int.
                const std::uint32_t px = lsb_first_ ? (p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t{p[3]} << 24))
                                                    : ((std::uint32_t{p[0]} << 24) | (p[1] << 16) | (p[2] << 8) | p[3]);
                d[4 * i + 0] = expand(px, red_);
                d[4 * i + 1] = expand(px, green_);
                d[4 * i + 2] = expand(px, blue_);
                // The screen has no transparency to report, so every pixel is made opaque.
                d[4 * i + 3] = 255;
            }
        }
    }

    // Returns false, with the image untouched, whenever a step fails; the caller then uses
    // grab_plain. That makes a missing extension or a refused segment a normal case and not an
    // error.
    bool grab_shared(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h, RgbaImage& image) {
        // This reply belongs to the connection's cache and must not be freed, so it is not wrapped
        // in own.
        const xcb_query_extension_reply_t* ext = xcb_get_extension_data(conn_, &xcb_shm_id);
        if (ext == nullptr || !ext->present) return false;
        // Four bytes for each pixel: 1920 x 1080 needs 8,294,400.
        const std::size_t bytes = static_cast<std::size_t>(w) * h * 4;
        const int id = ::shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (id < 0) return false;
        // Read-only on this side; the server, attached for writing below, fills the segment.
        void* addr = ::shmat(id, nullptr, SHM_RDONLY);
        if (addr == reinterpret_cast<void*>(-1)) {
            ::shmctl(id, IPC_RMID, nullptr);
            return false;
        }
        const xcb_shm_seg_t seg = xcb_generate_id(conn_);
        // Checked, because a server on another machine cannot reach a local segment. The check
        // waits for the server, so the attach is settled before the segment is marked for removal.
        auto attach_error = own(xcb_request_check(conn_, xcb_shm_attach_checked(conn_, seg, id, 0)));
        // Once both sides hold it, the segment goes away with the last detach.
        ::shmctl(id, IPC_RMID, nullptr);
        bool ok = false;
        if (!attach_error) {
            xcb_generic_error_t* err = nullptr;
            // Waiting for this reply is what makes the memory readable: the server has written the
            // pixels by the time it answers.
            auto reply = own(xcb_shm_get_image_reply(
                conn_,
                xcb_shm_get_image(conn_, screen_->root, static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                                  static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h), ~0u,
                                  XCB_IMAGE_FORMAT_Z_PIXMAP, seg, 0),
                &err));
            own(err);
            if (reply && reply->size >= bytes) {
                convert(static_cast<const std::uint8_t*>(addr), static_cast<std::size_t>(w) * 4, w, h,
                        image.pixels.data());
                ok = true;
            }
            xcb_shm_detach(conn_, seg);
            // Sends the detach now; left in the buffer, it would keep the server attached until a
            // later request or the disconnect.
            xcb_flush(conn_);
        }
        ::shmdt(addr);
        return ok;
    }

    void grab_plain(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h, RgbaImage& image) {
        // Whole rows that fit in 8 MiB, but at least one so that the loop advances. A width of
        // 3840 takes 15,360 bytes a row and gives 546 rows, so a height of 2160 needs three full
        // strips and a last one of 522 rows.
        const std::uint32_t rows_per_strip =
            static_cast<std::uint32_t>(std::max<std::size_t>(1, kStripBytes / (static_cast<std::size_t>(w) * 4)));
        for (std::uint32_t top = 0; top < h; top += rows_per_strip) {
            const std::uint32_t rows = std::min(rows_per_strip, h - top);
            xcb_generic_error_t* err = nullptr;
            auto reply = own(xcb_get_image_reply(
                conn_,
                xcb_get_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, screen_->root, static_cast<std::int16_t>(x),
                              static_cast<std::int16_t>(y + static_cast<std::int32_t>(top)),
                              static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(rows), ~0u),
                &err));
            // Kept, not freed at once, because its code goes into the message below. It is null
            // when the connection broke instead.
            auto error = own(err);
            if (!reply) {
                throw ScreenCaptureError("the X server refused the image request (error " +
                                         std::to_string(error ? error->error_code : 0) + ")");
            }
            const std::size_t length = static_cast<std::size_t>(xcb_get_image_data_length(reply.get()));
            // Rows of 32-bit pixels already end on a 32-bit boundary, so they carry no padding.
            const std::size_t stride = static_cast<std::size_t>(w) * 4;
            // Checked before convert, which would otherwise read past the end of the reply.
            if (length < stride * rows) throw ScreenCaptureError("the X server sent a short image");
            convert(xcb_get_image_data(reply.get()), stride, w, rows, image.row(top));
        }
    }

    xcb_connection_t* conn_ = nullptr;
    // Points into the connection's set-up data, so it is valid only as long as conn_ is open.
    xcb_screen_t* screen_ = nullptr;
    int screen_number_ = 0;
    bool lsb_first_ = true;
    int bits_per_pixel_ = 0;
    Channel red_{16, 8}, green_{8, 8}, blue_{0, 8};
};

// A window property as raw bytes, with its type; empty when absent.
struct Property {
    xcb_atom_t type = XCB_ATOM_NONE;
    std::uint8_t format = 0;
    std::string bytes;
    bool present() const { return type != XCB_ATOM_NONE; }
    // The value as 32-bit items, copied with memcpy because the byte buffer need not be aligned
    // for them. A trailing partial item is dropped. A property of another format gives zeros,
    // which match no atom in contains.
    std::vector<std::uint32_t> cards() const {
        std::vector<std::uint32_t> out(bytes.size() / 4);
        if (format == 32 && !out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * 4);
        return out;
    }
};

// Only sends the request; pass the cookie to answer once to get the value. The length limit counts
// 4-byte units, so up to 4 MiB are returned.
xcb_get_property_cookie_t ask(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property) {
    return xcb_get_property(c, 0, w, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1u << 20);
}

// A missing property, a destroyed window and a failed request all give an empty Property, so
// callers need not tell them apart.
Property answer(xcb_connection_t* c, xcb_get_property_cookie_t cookie) {
    xcb_generic_error_t* err = nullptr;
    auto reply = own(xcb_get_property_reply(c, cookie, &err));
    own(err);
    Property p;
    if (!reply || reply->type == XCB_ATOM_NONE) return p;
    p.type = reply->type;
    p.format = reply->format;
    const int length = xcb_get_property_value_length(reply.get());
    if (length > 0) p.bytes.assign(static_cast<const char*>(xcb_get_property_value(reply.get())), length);
    return p;
}

// XCB_ATOM_NONE is refused first: it stands for a failed lookup in intern_all and would otherwise
// match a zero in the list.
bool contains(const std::vector<std::uint32_t>& list, xcb_atom_t atom) {
    return atom != XCB_ATOM_NONE && std::find(list.begin(), list.end(), atom) != list.end();
}

// Holds no connection between calls. Windows and monitors may change or vanish after they were
// listed, so both capture methods ask the server again before they read pixels.
class X11ScreenCapture : public ScreenCapture {
public:
    explicit X11ScreenCapture(std::string display) : display_(std::move(display)) {}

    std::vector<ScreenMonitor> monitors() override {
        Display d(display_);
        return list_monitors(d);
    }

    std::vector<ScreenWindow> windows() override {
        Display d(display_);
        const auto atoms = d.intern_all();
        std::vector<ScreenWindow> out;
        // Keeps the front-to-back order of the ids; windows that describe rejects are left out.
        for (xcb_window_t id : top_level_ids(d, atoms)) {
            if (auto w = describe(d, atoms, id)) out.push_back(std::move(*w));
        }
        return out;
    }

    RgbaImage capture_monitor(const ScreenMonitor& monitor) override {
        Display d(display_);
        // The monitor as it is now: one that went away is a failure, not a black image.
        for (const auto& m : list_monitors(d)) {
            // Position and size must match too, so a monitor that was moved or changed its
            // resolution counts as gone and has to be listed again.
            if (m.name == monitor.name && m.x == monitor.x && m.y == monitor.y && m.width == monitor.width &&
                m.height == monitor.height)
                return d.grab(m.x, m.y, m.width, m.height);
        }
        throw ScreenCaptureError("the monitor " + monitor.name + " is no longer connected");
    }

    RgbaImage capture_window(const ScreenWindow& window) override {
        Display d(display_);
        xcb_connection_t* c = d.conn();
        const auto id = static_cast<xcb_window_t>(window.id);
        auto attr_cookie = xcb_get_window_attributes(c, id);
        auto geo_cookie = xcb_get_geometry(c, id);
        // Maps the window's own origin to the root. The position in the geometry reply is relative
        // to the parent, often a window manager's frame, and would be wrong here.
        auto pos_cookie = xcb_translate_coordinates(c, id, d.root(), 0, 0);
        xcb_generic_error_t* e1 = nullptr;
        xcb_generic_error_t* e2 = nullptr;
        xcb_generic_error_t* e3 = nullptr;
        auto attr = own(xcb_get_window_attributes_reply(c, attr_cookie, &e1));
        auto geo = own(xcb_get_geometry_reply(c, geo_cookie, &e2));
        auto pos = own(xcb_translate_coordinates_reply(c, pos_cookie, &e3));
        // The errors are freed before the checks below can throw; a null reply already tells that
        // a request failed.
        own(e1), own(e2), own(e3);
        if (!attr || !geo || !pos) throw ScreenCaptureError("the window " + std::to_string(window.id) + " no longer exists");
        // The pixels are read from the root, so a window that is not viewable would give whatever
        // else is shown in its place.
        if (attr->map_state != XCB_MAP_STATE_VIEWABLE)
            throw ScreenCaptureError("the window " + std::to_string(window.id) +
                                     " is not shown (minimized or on another workspace)");
        // The part of the window that lies on the screen.
        const std::int64_t left = std::max<std::int64_t>(pos->dst_x, 0);
        const std::int64_t top = std::max<std::int64_t>(pos->dst_y, 0);
        // Cut to the screen, since an image request outside it is refused. A window at x = -100
        // with width 800 on a 1920 wide screen gives left 0 and right 700, so 700 columns are
        // read.
        const std::int64_t right = std::min<std::int64_t>(std::int64_t{pos->dst_x} + geo->width, d.root_width());
        const std::int64_t bottom = std::min<std::int64_t>(std::int64_t{pos->dst_y} + geo->height, d.root_height());
        if (right <= left || bottom <= top)
            throw ScreenCaptureError("the window " + std::to_string(window.id) + " lies outside the screen");
        // Reads the screen at the window's place, so windows lying over it appear in the picture.
        return d.grab(static_cast<std::int32_t>(left), static_cast<std::int32_t>(top),
                      static_cast<std::uint32_t>(right - left), static_cast<std::uint32_t>(bottom - top));
    }

    // A display that cannot be opened and a failed request both count as no compositing.
    bool compositing() override {
        try {
            Display d(display_);
            xcb_connection_t* c = d.conn();
            // A compositing manager owns the selection _NET_WM_CM_S<screen>.
            const std::string name = "_NET_WM_CM_S" + std::to_string(d.screen_number());
            auto atom = own(xcb_intern_atom_reply(
                c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.c_str()), nullptr));
            if (!atom) return false;
            auto owner = own(xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr));
            return owner && owner->owner != XCB_NONE;
        } catch (const ScreenCaptureError&) {
            return false;
        }
    }

private:
    // The result is never empty: if RandR is absent, too old, fails or lists nothing usable, the
    // whole screen is returned as one primary monitor.
    static std::vector<ScreenMonitor> list_monitors(Display& d) {
        xcb_connection_t* c = d.conn();
        std::vector<ScreenMonitor> out;
        const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_randr_id);
        if (ext != nullptr && ext->present) {
            auto version = own(xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
            // The monitor list exists from RandR 1.5 on; the server answers with the version it
            // will really use.
            if (version && (version->major_version > 1 || version->minor_version >= 5)) {
                // The last argument asks for active monitors only.
                auto reply = own(xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, d.root(), 1), nullptr));
                if (reply) {
                    // The name requests are sent while walking the list and answered in the next
                    // loop, so many monitors cost one wait. A name that cannot be fetched stays
                    // empty.
                    std::vector<std::pair<xcb_randr_monitor_info_t, xcb_get_atom_name_cookie_t>> found;
                    for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem > 0;
                         xcb_randr_monitor_info_next(&it))
                        found.emplace_back(*it.data, xcb_get_atom_name(c, it.data->name));
                    for (auto& [info, cookie] : found) {
                        ScreenMonitor m;
                        auto name = own(xcb_get_atom_name_reply(c, cookie, nullptr));
                        if (name)
                            m.name.assign(xcb_get_atom_name_name(name.get()), xcb_get_atom_name_name_length(name.get()));
                        m.x = info.x;
                        m.y = info.y;
                        m.width = info.width;
                        m.height = info.height;
                        m.primary = info.primary != 0;
                        if (m.width > 0 && m.height > 0) out.push_back(std::move(m));
                    }
                }
            }
        }
        if (out.empty()) {
            // No RandR monitors: the whole screen is one monitor.
            ScreenMonitor m;
            m.name = "screen";
            m.width = d.root_width();
            m.height = d.root_height();
            m.primary = true;
            out.push_back(std::move(m));
        }
        return out;
    }

    // Top-level windows, front-most first.
    static std::vector<xcb_window_t> top_level_ids(Display& d, const std::array<xcb_atom_t, kAtomCount>& atoms) {
        xcb_connection_t* c = d.conn();
        auto check = ask(c, d.root(), atoms[kNetSupportingWmCheck]);
        auto stacking = ask(c, d.root(), atoms[kNetClientListStacking]);
        auto clients = ask(c, d.root(), atoms[kNetClientList]);
        // The answers are read in the order of the requests; each cookie gets its own reply.
        const Property wm_check = answer(c, check);
        const Property stacked = answer(c, stacking);
        const Property listed = answer(c, clients);
        bool wm_running = false;
        // The property names a window kept by the window manager. It can outlive a manager that
        // crashed, so the window is looked up: if it is gone, the client lists are stale too and
        // are not used.
        if (auto ids = wm_check.cards(); !ids.empty()) {
            xcb_generic_error_t* err = nullptr;
            auto attr = own(xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, ids[0]), &err));
            own(err);
            wm_running = attr != nullptr;
        }
        if (wm_running && (stacked.present() || listed.present())) {
            // Bottom to top in the stacking list; the plain list has no order to trust.
            std::vector<std::uint32_t> ids = stacked.present() ? stacked.cards() : listed.cards();
            std::reverse(ids.begin(), ids.end());
            return {ids.begin(), ids.end()};
        }
        // No window manager: the root's children, bottom to top, turned round.
        xcb_generic_error_t* err = nullptr;
        auto tree = own(xcb_query_tree_reply(c, xcb_query_tree(c, d.root()), &err));
        auto error = own(err);
        if (!tree) throw ScreenCaptureError("the X server did not list the root window's children");
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        // Copied into a vector of its own, since the children point into the reply and have to be
        // reversed.
        std::vector<xcb_window_t> ids(children, children + xcb_query_tree_children_length(tree.get()));
        std::reverse(ids.begin(), ids.end());
        std::vector<xcb_window_t> out;
        std::vector<xcb_get_window_attributes_cookie_t> cookies;
        for (auto id : ids) cookies.push_back(xcb_get_window_attributes(c, id));
        for (std::size_t i = 0; i < ids.size(); ++i) {
            xcb_generic_error_t* e = nullptr;
            auto attr = own(xcb_get_window_attributes_reply(c, cookies[i], &e));
            own(e);
            // Drops windows that were destroyed meanwhile or are not shown, and those that bypass
            // window management, such as menus and tooltips.
            if (attr && attr->map_state == XCB_MAP_STATE_VIEWABLE && !attr->override_redirect) out.push_back(ids[i]);
        }
        return out;
    }

    // Returns nothing for a window that should not be offered. All requests are sent before any
    // reply is read, so a window costs about one round trip, and every reply is collected before
    // the first early return.
    static std::optional<ScreenWindow> describe(Display& d, const std::array<xcb_atom_t, kAtomCount>& atoms,
                                                xcb_window_t id) {
        xcb_connection_t* c = d.conn();
        auto attr_cookie = xcb_get_window_attributes(c, id);
        auto geo_cookie = xcb_get_geometry(c, id);
        auto class_cookie = ask(c, id, XCB_ATOM_WM_CLASS);
        auto pid_cookie = ask(c, id, atoms[kNetWmPid]);
        auto type_cookie = ask(c, id, atoms[kNetWmWindowType]);
        auto net_state_cookie = ask(c, id, atoms[kNetWmState]);
        auto wm_state_cookie = ask(c, id, atoms[kWmState]);
        auto net_name_cookie = ask(c, id, atoms[kNetWmName]);
        auto name_cookie = ask(c, id, XCB_ATOM_WM_NAME);

        xcb_generic_error_t* e1 = nullptr;
        xcb_generic_error_t* e2 = nullptr;
        auto attr = own(xcb_get_window_attributes_reply(c, attr_cookie, &e1));
        auto geo = own(xcb_get_geometry_reply(c, geo_cookie, &e2));
        own(e1), own(e2);
        const Property wm_class = answer(c, class_cookie);
        const Property pid = answer(c, pid_cookie);
        const Property type = answer(c, type_cookie);
        const Property net_state = answer(c, net_state_cookie);
        const Property wm_state = answer(c, wm_state_cookie);
        const Property net_name = answer(c, net_name_cookie);
        const Property name = answer(c, name_cookie);

        if (!attr || !geo) return std::nullopt;  // gone meanwhile
        // An empty window has no pixels to capture.
        if (geo->width == 0 || geo->height == 0) return std::nullopt;

        // The application: WM_CLASS holds "instance\0class\0"; the class is its display name.
        std::string_view raw_class(wm_class.bytes);
        // Without a null byte, find gives npos and the whole value becomes the instance.
        // "term\0Terminal\0" gives the instance "term" and the class "Terminal".
        const std::string instance = trim(raw_class.substr(0, raw_class.find('\0')));
        std::string klass;
        if (auto nul = raw_class.find('\0'); nul != std::string_view::npos) {
            std::string_view rest = raw_class.substr(nul + 1);
            klass = trim(rest.substr(0, rest.find('\0')));
        }
        // Without either name there is nothing to show as the application.
        if (instance.empty() && klass.empty()) return std::nullopt;

        // Windows set this property themselves; one without it is kept.
        if (auto pids = pid.cards(); !pids.empty() && pids[0] == static_cast<std::uint32_t>(::getpid()))
            return std::nullopt;  // the app's own overlay, dashboard and selection windows

        std::string title;
        // _NET_WM_NAME goes first, even when it is empty. WM_NAME is the fallback and counts as
        // Latin-1 unless its type says UTF-8. A title that is not valid UTF-8 drops the window; a
        // missing one leaves the title empty.
        if (net_name.present()) {
            if (!is_valid_utf8(net_name.bytes)) return std::nullopt;
            title = net_name.bytes;
        } else if (name.present()) {
            title = name.type == atoms[kUtf8String] ? name.bytes : latin1_to_utf8(name.bytes);
            if (!is_valid_utf8(title)) return std::nullopt;
        }

        const auto types = type.cards();
        if (contains(types, atoms[kTypeDesktop])) return std::nullopt;
        // Helper windows of these types are dropped only when they have no title; a titled tool
        // window stays in the list.
        const bool utility = contains(types, atoms[kTypeUtility]) || contains(types, atoms[kTypeToolbar]) ||
                             contains(types, atoms[kTypeMenu]) || contains(types, atoms[kTypeSplash]) ||
                             contains(types, atoms[kTypeDropdownMenu]) || contains(types, atoms[kTypePopupMenu]) ||
                             contains(types, atoms[kTypeTooltip]) || contains(types, atoms[kTypeNotification]) ||
                             contains(types, atoms[kTypeCombo]) || contains(types, atoms[kTypeDnd]);
        if (utility && title.empty()) return std::nullopt;

        const auto wm = wm_state.cards();
        // Either sign is enough, as window managers may set WM_STATE, the hidden state or both.
        const bool minimized =
            (!wm.empty() && wm[0] == kWmStateIconic) || contains(net_state.cards(), atoms[kNetWmStateHidden]);
        const bool shown = attr->map_state == XCB_MAP_STATE_VIEWABLE;
        if (!shown && !minimized) return std::nullopt;  // withdrawn, or on another workspace

        ScreenWindow w;
        w.id = id;
        w.title = std::move(title);
        // The class is preferred; the instance fills in when the class is empty. The check above
        // makes sure one of them is not.
        w.app_name = klass.empty() ? instance : klass;
        w.width = geo->width;
        w.height = geo->height;
        w.minimized = minimized;
        return w;
    }

    // Given to Display on each call; when empty, DISPLAY is read anew each time.
    std::string display_;
};

}  // namespace

// Does not connect yet, so a wrong display name shows up as ScreenCaptureError at the first
// listing or capture, while compositing just returns false.
std::shared_ptr<ScreenCapture> open_x11_screen_capture(std::string display) {
    return std::make_shared<X11ScreenCapture>(std::move(display));
}

std::shared_ptr<ScreenCapture> create_screen_capture() { return open_x11_screen_capture(); }

}  // namespace quorvel::platform
