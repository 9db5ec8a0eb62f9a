#pragma once
// Sees a program's top-level window map on the X display and the first pixels of its page
// arrive. A damage object on the root window is told of every drawing on the screen, children
// included; at each such report only the damaged parts inside the watched window are read back
// and searched for the page's colour. So the time of the first page pixel is the time the X
// server drew it (to within one read-back), not the time of the next polled screenshot.
// Closing the window is asked the way a window manager asks: WM_PROTOCOLS / WM_DELETE_WINDOW.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <fcntl.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace malvek::bench {

class PaintWatch {
public:
    using clock = std::chrono::steady_clock;

    struct Seen {
        std::optional<clock::time_point> mapped;   // the window's MapNotify arrived
        std::optional<clock::time_point> painted;  // the damage report that brought the colour arrived
        long read_backs = 0;                       // damaged parts of the window read and searched
    };

    explicit PaintWatch(const std::string& display_name) {
        display_ = XOpenDisplay(display_name.c_str());
        if (!display_) return;
        // Xlib's default handler ends the process on any error; a window gone between its map
        // and the look at its properties is normal here.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        int damage_error = 0, fixes_event = 0, fixes_error = 0, major = 1, minor = 1;
        if (!XDamageQueryExtension(display_, &damage_event_, &damage_error) ||
            !XDamageQueryVersion(display_, &major, &minor) ||
            !XFixesQueryExtension(display_, &fixes_event, &fixes_error) ||
            !(major = 5, minor = 0, XFixesQueryVersion(display_, &major, &minor))) {
            XCloseDisplay(display_);
            display_ = nullptr;
            return;
        }
        fcntl(ConnectionNumber(display_), F_SETFD, FD_CLOEXEC);  // not for the programs started
        root_ = DefaultRootWindow(display_);
        screen_width_ = DisplayWidth(display_, DefaultScreen(display_));
        screen_height_ = DisplayHeight(display_, DefaultScreen(display_));
        XSelectInput(display_, root_, SubstructureNotifyMask);
        damage_ = XDamageCreate(display_, root_, XDamageReportNonEmpty);
        parts_ = XFixesCreateRegion(display_, nullptr, 0);
        net_wm_pid_ = XInternAtom(display_, "_NET_WM_PID", False);
        net_wm_name_ = XInternAtom(display_, "_NET_WM_NAME", False);
        utf8_string_ = XInternAtom(display_, "UTF8_STRING", False);
        wm_protocols_ = XInternAtom(display_, "WM_PROTOCOLS", False);
        wm_delete_window_ = XInternAtom(display_, "WM_DELETE_WINDOW", False);
        XSync(display_, False);
    }
    ~PaintWatch() {
        if (!display_) return;
        XFixesDestroyRegion(display_, parts_);
        XDamageDestroy(display_, damage_);
        XCloseDisplay(display_);
    }
    PaintWatch(const PaintWatch&) = delete;
    PaintWatch& operator=(const PaintWatch&) = delete;

    bool ok() const { return display_ != nullptr; }
    int fd() const { return ConnectionNumber(display_); }

    // From now on: the top-level window that process `pid` maps, titled `title` (any title when
    // empty), at least 200 x 200, and at least `min_pixels` pixels of colour 0xRRGGBB in it.
    // Call right after starting the process, before the next dispatch; events still queued
    // from earlier windows do not match the new process.
    void expect(int pid, std::string title, std::uint32_t rgb, long min_pixels) {
        pid_ = pid;
        title_ = std::move(title);
        rgb_ = rgb;
        min_pixels_ = min_pixels;
        window_ = 0;
        seen_ = {};
    }

    // Handles every event that has arrived (call whenever fd() is readable, and before waiting).
    const Seen& dispatch() {
        while (XPending(display_)) {
            XEvent event;
            XNextEvent(display_, &event);
            const auto at = clock::now();
            if (event.type == MapNotify && !window_ && is_target(event.xmap.window)) {
                window_ = event.xmap.window;
                seen_.mapped = at;
            } else if (event.type == ConfigureNotify && event.xconfigure.window == window_) {
                geometry_ = {event.xconfigure.x, event.xconfigure.y, event.xconfigure.width, event.xconfigure.height};
            } else if (event.type == damage_event_ + XDamageNotify) {
                // The region so far, emptied so that the next drawing reports again.
                XDamageSubtract(display_, damage_, None, parts_);
                if (window_ && !seen_.painted && colour_in_damaged_parts()) seen_.painted = at;
            }
        }
        return seen_;
    }

    const Seen& seen() const { return seen_; }
    Window window() const { return window_; }

    // Asks the window to close as a window manager does; false without a window that takes it.
    bool close_window() {
        if (!window_) return false;
        Atom* protocols = nullptr;
        int count = 0;
        bool takes_delete = false;
        if (XGetWMProtocols(display_, window_, &protocols, &count)) {
            takes_delete = std::find(protocols, protocols + count, wm_delete_window_) != protocols + count;
            XFree(protocols);
        }
        if (!takes_delete) return false;
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window_;
        event.xclient.message_type = wm_protocols_;
        event.xclient.format = 32;
        event.xclient.data.l[0] = long(wm_delete_window_);
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display_, window_, False, NoEventMask, &event);
        XFlush(display_);
        return true;
    }

private:
    struct Rect {
        int x = 0, y = 0, width = 0, height = 0;
    };

    // The session has no window manager: a top-level window is a child of the root, and its
    // position is the root's coordinates.
    bool is_target(Window w) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display_, w, &attributes) || attributes.override_redirect ||
            attributes.width < 200 || attributes.height < 200)
            return false;
        if (cardinal_property(w, net_wm_pid_) != pid_) return false;
        if (!title_.empty() && window_title(w) != title_) return false;
        geometry_ = {attributes.x, attributes.y, attributes.width, attributes.height};
        return true;
    }

    long cardinal_property(Window w, Atom property) {
        Atom type;
        int format;
        unsigned long items = 0, after;
        unsigned char* data = nullptr;
        long value = -1;
        if (XGetWindowProperty(display_, w, property, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after, &data) ==
                Success &&
            data && items == 1 && format == 32)
            value = long(*reinterpret_cast<unsigned long*>(data));
        if (data) XFree(data);
        return value;
    }

    std::string window_title(Window w) {
        Atom type;
        int format;
        unsigned long items = 0, after;
        unsigned char* data = nullptr;
        std::string title;
        if (XGetWindowProperty(display_, w, net_wm_name_, 0, 1024, False, utf8_string_, &type, &format, &items, &after,
                               &data) == Success &&
            data && format == 8)
            title.assign(reinterpret_cast<char*>(data), items);
        if (data) XFree(data);
        return title;
    }

    // Reads back each damaged rectangle inside the window; true once they hold enough pixels of
    // the colour.
    bool colour_in_damaged_parts() {
        int count = 0;
        XRectangle* rects = XFixesFetchRegion(display_, parts_, &count);
        long found = 0;
        for (int i = 0; i < count && found < min_pixels_; ++i) {
            const int x0 = std::max({int(rects[i].x), geometry_.x, 0});
            const int y0 = std::max({int(rects[i].y), geometry_.y, 0});
            const int x1 = std::min({rects[i].x + int(rects[i].width), geometry_.x + geometry_.width, screen_width_});
            const int y1 = std::min({rects[i].y + int(rects[i].height), geometry_.y + geometry_.height, screen_height_});
            if (x1 <= x0 || y1 <= y0) continue;
            XImage* image = XGetImage(display_, root_, x0, y0, unsigned(x1 - x0), unsigned(y1 - y0), AllPlanes, ZPixmap);
            if (!image) continue;
            ++seen_.read_backs;
            found += pixels_of_colour(image);
            XDestroyImage(image);
        }
        if (rects) XFree(rects);
        return found >= min_pixels_;
    }

    long pixels_of_colour(XImage* image) const {
        const unsigned long masks[] = {image->red_mask, image->green_mask, image->blue_mask};
        const unsigned channels[] = {(rgb_ >> 16) & 0xff, (rgb_ >> 8) & 0xff, rgb_ & 0xff};
        const bool eight_bit = std::ranges::all_of(masks, [](unsigned long m) { return std::popcount(m) == 8; });
        long found = 0;
        if (image->bits_per_pixel == 32 && eight_bit && image->byte_order == LSBFirst &&
            std::endian::native == std::endian::little) {
            std::uint32_t wanted = 0, mask = 0;
            for (int c = 0; c < 3; ++c) {
                wanted |= std::uint32_t(channels[c]) << std::countr_zero(masks[c]);
                mask |= std::uint32_t(masks[c]);
            }
            for (int y = 0; y < image->height; ++y) {
                const auto* row = reinterpret_cast<const std::uint32_t*>(image->data + std::ptrdiff_t(y) * image->bytes_per_line);
                found += std::count_if(row, row + image->width, [&](std::uint32_t p) { return (p & mask) == wanted; });
            }
            return found;
        }
        for (int y = 0; y < image->height; ++y)
            for (int x = 0; x < image->width; ++x) {
                const unsigned long p = XGetPixel(image, x, y);
                bool same = true;
                for (int c = 0; c < 3 && same; ++c) {
                    const unsigned long bits = (p & masks[c]) >> std::countr_zero(masks[c]);
                    same = bits * 255 / (masks[c] >> std::countr_zero(masks[c])) == channels[c];
                }
                found += same;
            }
        return found;
    }

    Display* display_ = nullptr;
    Window root_ = 0;
    int screen_width_ = 0, screen_height_ = 0;
    int damage_event_ = 0;
    Damage damage_ = 0;
    XserverRegion parts_ = 0;
    Atom net_wm_pid_ = 0, net_wm_name_ = 0, utf8_string_ = 0, wm_protocols_ = 0, wm_delete_window_ = 0;

    int pid_ = -1;
    std::string title_;
    std::uint32_t rgb_ = 0;
    long min_pixels_ = 1;
    Window window_ = 0;
    Rect geometry_;
    Seen seen_;
};

}  // namespace malvek::bench
