// The tray icon under real hosts: an XEmbed system tray (trayer) and a StatusNotifierItem
// watcher on the session bus. Clicks open the menu, a chosen item reaches the handler, images
// reach the host in its pixel format.
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <atomic>
#include <future>
#include <mutex>
#include <set>
#include <sstream>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "integration/linux_shell_command.hpp"
#include "support/desktop_session.hpp"
#include "platform/app.hpp"
#include "platform/tray.hpp"

using namespace std::chrono_literals;
using namespace malvek::platform;
using malvek::testing::DesktopSession;
using malvek::testing::capture;

namespace {

// Drives the real tray code from outside and checks what a desktop would see. In most tests
// run_with_driver creates the icon on the main loop, then a second thread clicks, types keys or
// calls D-Bus methods, polls with eventually for the effect, and asks the loop to exit. The XEmbed
// tests look at the icon's window through command-line tools, while FakeWatcher plays the
// StatusNotifierItem side on its own bus connection. Choices are collected by the icon's handler
// and compared once the loop has returned, so their order counts as well as their number.
std::vector<MenuItem> three_items(bool checked) {
    return {{"open", "Открыть окно", std::nullopt},
            {"toggle_autostart", "Запускать при входе в систему", checked},
            {"quit", "Выход", std::nullopt}};
}

// Appends four bytes per pixel in R, G, B, A order, so a size of 64 gives 64 * 64 * 4 = 16384
// bytes. Tests that need a malformed buffer build RgbaImage directly instead.
RgbaImage solid(std::uint32_t size, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    RgbaImage image{size, size, {}};
    for (std::uint32_t i = 0; i < size * size; ++i) image.pixels.insert(image.pixels.end(), {r, g, b, a});
    return image;
}

// The exit status is returned but the callers here ignore it: a click or key press that fails
// shows up later as a choice that never arrives.
int sh(const std::string& command) { return std::system(command.c_str()); }

// Runs `drive` on a thread of its own while the main loop runs; the loop ends when the driver
// asks for it (or after a minute, so that a lost click fails the test instead of hanging it).
template <class Setup, class Drive>
void run_with_driver(Setup setup, Drive drive) {
    run_app(
        [&](App& app) {
            setup(app);
            // A failed ASSERT inside `drive` returns from `drive` alone, so request_exit still
            // runs and the loop still ends. Capturing `drive` by reference works because it is a
            // parameter of this function, which stays in run_app until the exit has been
            // requested.
            std::thread([&app, &drive] {
                drive(app);
                app.request_exit(0);
            }).detach();
        },
        [](App&, RunEvent) {});
}

// Waits until `ready` holds, polling; false after `limit`.
template <class Ready>
bool eventually(Ready ready, std::chrono::milliseconds limit = 10s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the clock, so one that already holds returns at once without
    // sleeping, and even a zero limit tests it once. A slow `ready` can overrun the limit, since
    // the deadline is looked at only between calls.
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// The icon embedded in trayer's panel (the only window of its class there), or nothing yet.
std::string xembed_icon_window() {
    std::string window = capture("xdotool search --onlyvisible --classname '^malvek$' 2>/dev/null | head -n1");
    // With no window the output is empty, find_last_not_of gives npos, and npos + 1 wraps to 0, so
    // erase(0) leaves an empty string. Otherwise only the trailing newline goes, which would break
    // the shell commands this id is pasted into.
    window.erase(window.find_last_not_of('\n') + 1);
    return window;
}

// Chooses the item at `position` (1-based) of the menu that has the keyboard.
void choose_with_keys(int position) {
    std::string keys;
    // One Down more than the zero-based index, because the first Down moves onto the first item:
    // position 1 sends "Down Return", position 3 sends "Down Down Down Return".
    for (int i = 0; i < position; ++i) keys += " Down";
    sh("xdotool key --delay 60" + keys + " Return");
}

}  // namespace

TEST(LinuxTray, XembedIconOpensTheMenuOnLeftAndRightClick) {
    // Declared before the handles so that it is destroyed after them: the icon's last reference
    // goes while the session object still exists. The other tests keep the same order.
    DesktopSession session;
    ASSERT_TRUE(session.ok()) << session.error();
    std::atomic<int> chosen_count = 0;
    std::vector<std::string> chosen;
    std::mutex chosen_mutex;
    std::shared_ptr<TrayIcon> icon_handle;
    run_with_driver(
        [&](App& app) {
            auto menu = create_tray_menu(three_items(false));
            ASSERT_TRUE(menu);
            auto icon = create_tray_icon(app, solid(64, 200, 30, 30, 255), *menu, [&](std::string_view id) {
                // The handler runs while the driver thread is active. The id is stored before the
                // counter rises, so a driver that sees a higher count knows the entry is already
                // in the list.
                std::lock_guard lock(chosen_mutex);
                chosen.emplace_back(id);
                ++chosen_count;
            });
            ASSERT_TRUE(icon) << icon.error().text;
            // Keeps the icon reachable for the driver, which replaces its image later; the local
            // `icon` ends with this lambda.
            icon_handle = *icon;
        },
        [&](App&) {
            std::string window;
            ASSERT_TRUE(eventually([&] { return !(window = xembed_icon_window()).empty(); }))
                << capture("xwininfo -root -tree");
            // An image set from another thread is what the tray shows afterwards.
            auto pixel = [&] {
                return capture("import -window " + window + " -format '%[pixel:p{15,15}]' info:");
            };
            // The first colour is awaited before the image is replaced. Without this step the
            // later check for green could pass even if the original image had never been drawn.
            EXPECT_TRUE(eventually([&] { return pixel().find("rgb(200,30,30)") != std::string::npos; })) << pixel();
            ASSERT_TRUE(icon_handle->set_image(solid(64, 20, 180, 40, 255)));
            EXPECT_TRUE(eventually([&] { return pixel().find("rgb(20,180,40)") != std::string::npos; })) << pixel();

            for (int button : {1, 3}) {
                // Read before the click, so that only a choice made by this round can satisfy the
                // wait below.
                int before = chosen_count;
                sh("xdotool mousemove --window " + window + " 8 8 click " + std::to_string(button));
                // The menu needs time to open and take the keyboard; keys sent earlier would go
                // elsewhere and the choice would be lost.
                std::this_thread::sleep_for(400ms);
                // Each button picks a different item, left the first and right the third, so the
                // final list {"open", "quit"} shows which click led to which choice.
                choose_with_keys(button == 1 ? 1 : 3);
                EXPECT_TRUE(eventually([&] { return chosen_count > before; })) << "button " << button;
            }
        });
    std::lock_guard lock(chosen_mutex);
    EXPECT_EQ(chosen, (std::vector<std::string>{"open", "quit"}));
}
// At GDK_SCALE=2 the icon is drawn at device pixels: the edge between an image's red and blue
// halves stays sharp. Drawn at logical size and scaled up, the pixels at the edge would blend.
TEST(LinuxTray, XembedIconIsDrawnAtTheDesktopScale) {
    DesktopSession session;
    ASSERT_TRUE(session.ok()) << session.error();
    ::setenv("GDK_SCALE", "2", 1);  // read when the toolkit starts, below
    // The colour changes exactly in the middle: x = 255 is the last pure red column and x = 256
    // the first pure blue one. Any mixed colour in the drawn icon therefore comes from scaling,
    // not from the source.
    RgbaImage halves{512, 512, {}};
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 512; ++x)
            halves.pixels.insert(halves.pixels.end(), {std::uint8_t(x < 256 ? 255 : 0), 0, std::uint8_t(x < 256 ? 0 : 255), 255});
    run_with_driver(
        [&](App& app) {
            auto menu = create_tray_menu(three_items(false));
            ASSERT_TRUE(menu);
            auto icon = create_tray_icon(app, halves, *menu, [](std::string_view) {});
            ASSERT_TRUE(icon) << icon.error().text;
        },
        [&](App&) {
            std::string window;
            ASSERT_TRUE(eventually([&] { return !(window = xembed_icon_window()).empty(); }))
                << capture("xwininfo -root -tree");
            // atoi gives 0 for empty output, so a failed query stops at the next assertion instead
            // of producing a meaningless crop.
            const int size = std::atoi(capture("xwininfo -id " + window + " | awk '/Width:/ {print $2}'").c_str());
            ASSERT_GE(size, 16) << "the tray gives the icon " << size << " pixels";
            // The middle row, R for red and B for blue, from the first red to the last blue pixel.
            auto middle_row = [&] {
                // Crops a strip one pixel high at half the height: a 48 pixel window gives
                // "48x1+0+24". The txt: format then prints one line per pixel, with the channels
                // in parentheses.
                std::istringstream text(capture("import -window " + window + " -crop " + std::to_string(size) +
                                                "x1+0+" + std::to_string(size / 2) + " -depth 8 txt:- 2>/dev/null"));
                std::string line, row;
                while (std::getline(text, line)) {
                    auto open = line.find('(');
                    // Skips the header line, which starts with '#', and anything without a channel
                    // list.
                    if (open == std::string::npos || line[0] == '#') continue;
                    int r = 0, g = 0, b = 0;
                    std::sscanf(line.c_str() + open, "(%d,%d,%d", &r, &g, &b);
                    // The thresholds allow for small rounding but not for blending: (255,0,0)
                    // becomes R, (0,0,255) becomes B, and a mix such as (128,0,128) becomes '?'. A
                    // line that cannot be parsed keeps its zeros and also becomes '?'.
                    row += r > 230 && b < 25 ? 'R' : b > 230 && r < 25 ? 'B' : '?';
                }
                auto first = row.find('R'), last = row.rfind('B');
                return first == std::string::npos || last == std::string::npos || last < first
                           ? row
                           : row.substr(first, last - first + 1);
            };
            std::string row;
            EXPECT_TRUE(eventually([&] {
                row = middle_row();
                auto edge = row.find("RB");
                // The row must be one run of R followed directly by one run of B. In "RRRBBB" the
                // edge is at 2, the first character other than R is at 3, and nothing but B
                // follows. A single blended pixel, as in "RR?BB", leaves no "RB" at all. The
                // length check rejects an icon drawn too small.
                return edge != std::string::npos && row.find_first_not_of('R') == edge + 1 &&
                       row.find_first_not_of('B', edge + 1) == std::string::npos && row.size() >= 16;
            })) << "the row drawn: " << row;
        });
}

namespace {

// A StatusNotifierWatcher of the test's own on a connection of its own: records the items that
// register and lets the test call them as a host would.
class FakeWatcher {
public:
    // Serves on a thread and main context of its own, as a watcher in another process would.
    explicit FakeWatcher(bool host_registered = true) : host_registered_(host_registered) {
        std::promise<void> ready;
        // The thread is started in the body, not in the initialiser list, because it uses members
        // declared after thread_, such as mutex_ and item_, which must be constructed first.
        thread_ = std::thread([this, &ready] {
            GMainContext* context = g_main_context_new();
            // GDBus delivers calls on a registered object to the context that was the thread's
            // default at registration. This must come before serve(), or the callbacks would land
            // on the application's main loop.
            g_main_context_push_thread_default(context);
            loop_ = g_main_loop_new(context, FALSE);
            serve();
            ready.set_value();
            g_main_loop_run(loop_);
            g_main_context_pop_thread_default(context);
            g_main_loop_unref(loop_);
            g_main_context_unref(context);
        });
        // Returns only after serve() has finished, so an icon created next finds the watcher
        // already on the bus. The wait also keeps `ready` alive while the thread still refers to
        // it.
        ready.get_future().wait();
    }
    ~FakeWatcher() {
        g_main_loop_quit(loop_);
        // The callbacks use this object through a raw pointer, so the thread has to be finished
        // before the members go away.
        thread_.join();
    }

    void serve() {
        GError* error = nullptr;
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        // Opens a separate connection instead of the shared one from g_bus_get, so the watcher has
        // its own unique name and its traffic really crosses the bus.
        bus_ = g_dbus_connection_new_for_address_sync(
            address,
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        g_free(address);
        static const char xml[] = R"xml(<node><interface name="org.kde.StatusNotifierWatcher">
            <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
            <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
          </interface></node>)xml";
        node_ = g_dbus_node_info_new_for_xml(xml, nullptr);
        static const GDBusInterfaceVTable vtable = {&FakeWatcher::on_method, &FakeWatcher::on_property, nullptr, {}};
        // The object is registered before the name is requested, so a client that sees the name
        // appear can call the watcher straight away.
        g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher", node_->interfaces[0], &vtable, this,
                                          nullptr, nullptr);
        GVariant* reply = g_dbus_connection_call_sync(
            bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
            nullptr);
        if (reply) g_variant_unref(reply);
    }

    std::string item() {
        // Returns a copy made under the lock, because the watcher's thread may assign item_ while
        // the driver is reading it.
        std::lock_guard lock(mutex_);
        return item_;
    }
    int registrations() const { return registrations_; }

    // The item's property, or null; from any thread but the main one.
    GVariant* get(const std::string& property) {
        // Properties.Get wraps its result in a variant. Unpacking "(v)" yields a reference of its
        // own, which outlives the reply and belongs to the caller: pixmaps() releases the one it
        // is given, other callers unref it themselves. An error or a wait over 5 seconds gives
        // null.
        GVariant* reply = g_dbus_connection_call_sync(
            bus_, item().c_str(), "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
            g_variant_new("(ss)", "org.kde.StatusNotifierItem", property.c_str()), G_VARIANT_TYPE("(v)"),
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (!reply) return nullptr;
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        g_variant_unref(reply);
        return value;
    }

    // A method of the item's exported menu; the reply or null.
    GVariant* menu_call(const char* method, GVariant* parameters) {
        // The menu's object path is asked from the item on each call instead of being assumed. It
        // is copied into a string because the text belongs to the variant released on the next
        // line.
        GVariant* path = get("Menu");
        if (!path) return nullptr;
        std::string menu_path = g_variant_get_string(path, nullptr);
        g_variant_unref(path);
        return g_dbus_connection_call_sync(bus_, item().c_str(), menu_path.c_str(), "com.canonical.dbusmenu", method,
                                           parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    }

    bool call(const char* method) {
        GVariant* reply = g_dbus_connection_call_sync(bus_, item().c_str(), "/StatusNotifierItem",
                                                      "org.kde.StatusNotifierItem", method, g_variant_new("(ii)", 5, 5),
                                                      nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (reply) g_variant_unref(reply);
        // Tells only whether the item answered without an error, not whether a menu opened. The
        // pointer is compared after the unref but no longer dereferenced.
        return reply != nullptr;
    }

private:
    static void on_method(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*,
                          GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
        auto* watcher = static_cast<FakeWatcher*>(self);
        const gchar* service = nullptr;
        g_variant_get(parameters, "(&s)", &service);
        {
            std::lock_guard lock(watcher->mutex_);
            // An item may register by bus name or by object path. With a path such as
            // "/StatusNotifierItem" the bus name has to come from the sender, say ":1.7";
            // otherwise the argument itself is the name. The assignment copies text that is only
            // borrowed from the parameters.
            watcher->item_ = service[0] == '/' ? sender : service;
        }
        ++watcher->registrations_;
        // The method has no output, so an empty reply is sent; without it the registering side
        // would wait until its call timed out.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }
    static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**,
                                 gpointer self) {
        // The interface declares a single property, so the name needs no check. The value is fixed
        // before the thread starts and can be read without the lock.
        return g_variant_new_boolean(static_cast<FakeWatcher*>(self)->host_registered_);
    }

    bool host_registered_;
    std::thread thread_;
    GMainLoop* loop_ = nullptr;
    GDBusConnection* bus_ = nullptr;
    GDBusNodeInfo* node_ = nullptr;
    std::mutex mutex_;
    std::string item_;
    std::atomic<int> registrations_ = 0;
};

// The pixmaps of an IconPixmap value: width, height and ARGB bytes of each.
struct Pixmap {
    int width, height;
    std::vector<std::uint8_t> argb;
};
// Takes over the reference to `value` and releases it, so the result of get() can be passed in
// directly. Null gives an empty list, which the callers' size checks report as a failure.
std::vector<Pixmap> pixmaps(GVariant* value) {
    std::vector<Pixmap> out;
    if (!value) return out;
    GVariantIter iter;
    g_variant_iter_init(&iter, value);
    gint32 w, h;
    GVariant* bytes;
    while (g_variant_iter_next(&iter, "(ii@ay)", &w, &h, &bytes)) {
        gsize n = 0;
        auto* data = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes, &n, 1));
        // Copies the bytes, since `data` points into the variant released on the next line. The
        // element size is 1, so `n` is the number of bytes, not of pixels.
        out.push_back({w, h, std::vector<std::uint8_t>(data, data + n)});
        g_variant_unref(bytes);
    }
    g_variant_unref(value);
    return out;
}

}  // namespace

TEST(LinuxTray, StatusNotifierItemShowsOurPixelsAndOpensTheMenuOnEitherClick) {
    DesktopSession session;
    ASSERT_TRUE(session.ok()) << session.error();
    std::unique_ptr<FakeWatcher> watcher;
    std::shared_ptr<TrayIcon> icon_handle;
    std::shared_ptr<TrayMenu> menu_handle;
    std::atomic<int> chosen_count = 0;
    std::vector<std::string> chosen;  // main thread
    // A small image travels unscaled: every pixel R,G,B,A becomes A,R,G,B.
    RgbaImage image{2, 1, {10, 20, 30, 40, 250, 251, 252, 253}};
    run_with_driver(
        [&](App& app) {
            // The watcher must be on the bus before the icon is created, so that a host is there
            // to be found. It is made here, not in the driver, because the driver starts only
            // after this setup.
            watcher = std::make_unique<FakeWatcher>();
            auto menu = create_tray_menu(three_items(true));
            ASSERT_TRUE(menu);
            menu_handle = *menu;
            auto icon = create_tray_icon(app, image, *menu, [&](std::string_view id) {
                chosen.emplace_back(id);
                ++chosen_count;
            });
            ASSERT_TRUE(icon) << icon.error().text;
            icon_handle = *icon;
        },
        [&](App& app) {
            // get() addresses the item by the name it registered, so nothing can be asked before
            // that name has arrived.
            ASSERT_TRUE(eventually([&] { return !watcher->item().empty(); })) << "the item never registered";
            auto first = pixmaps(watcher->get("IconPixmap"));
            ASSERT_EQ(first.size(), 1u);
            EXPECT_EQ(first[0].width, 2);
            EXPECT_EQ(first[0].height, 1);
            // The colours must also stay unmultiplied: the first pixel has alpha 40, and
            // premultiplying would turn its red 10 into about 2.
            EXPECT_EQ(first[0].argb, (std::vector<std::uint8_t>{40, 10, 20, 30, 253, 250, 251, 252}));

            GVariant* is_menu = watcher->get("ItemIsMenu");
            ASSERT_NE(is_menu, nullptr);
            EXPECT_TRUE(g_variant_get_boolean(is_menu));
            g_variant_unref(is_menu);
            GVariant* tooltip = watcher->get("ToolTip");
            ASSERT_NE(tooltip, nullptr);
            const gchar* tip_title = nullptr;
            // The tooltip is a structure of icon name, pixmaps, title and text, so index 2 is the
            // title. "&s" borrows the string, which is why the variant is released only after the
            // comparison.
            g_variant_get_child(tooltip, 2, "&s", &tip_title);
            EXPECT_STREQ(tip_title, "");
            g_variant_unref(tooltip);

            // A large image arrives at tray sizes and their 2x forms (a host on a 200 % desktop
            // takes those), not at full size.
            ASSERT_TRUE(icon_handle->set_image(solid(512, 0, 0, 255, 255)));
            // Read without polling, so the test also requires that the new pixmaps are in place by
            // the time set_image returns.
            auto scaled = pixmaps(watcher->get("IconPixmap"));
            ASSERT_FALSE(scaled.empty());
            std::set<int> offered;
            for (const Pixmap& p : scaled) offered.insert(p.width);
            // Doubled sizes partly coincide with plain ones: 32 is both a panel size and twice 16.
            // The largest needed is 2 * 128 = 256, which matches the upper bound checked below.
            for (int panel : {16, 22, 24, 32, 48, 64, 128}) {
                EXPECT_TRUE(offered.count(panel)) << panel;
                EXPECT_TRUE(offered.count(2 * panel)) << "no 2x form of " << panel;
            }
            for (const Pixmap& p : scaled) {
                EXPECT_EQ(p.width, p.height);
                EXPECT_LE(p.width, 256);
                // Must stop the test on a mismatch, because the next check reads the first four
                // bytes. A 22 pixel form needs 22 * 22 * 4 = 1936 bytes.
                ASSERT_EQ(p.argb.size(), std::size_t(p.width) * p.height * 4);
                EXPECT_EQ(std::vector<std::uint8_t>(p.argb.begin(), p.argb.begin() + 4),
                          (std::vector<std::uint8_t>{255, 0, 0, 255}));
            }

            // The exported copy of the menu: the three items in order, the check item with its mark.
            struct Exported {
                std::string label;
                std::string toggle_type;
                // Stays at -1 when the item sends no state, which keeps "no mark at all" apart
                // from 0, unticked.
                int toggle_state = -1;
            };
            auto exported = [&] {
                std::vector<Exported> items;
                // Asks for the whole tree: parent 0 is the root, depth -1 means no limit, and an
                // empty name list means all properties. The reply holds a revision and then the
                // root node, whose third field is the list of children.
                GVariant* reply = watcher->menu_call("GetLayout", g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
                if (!reply) return items;
                GVariant* layout = g_variant_get_child_value(reply, 1);
                GVariant* children = g_variant_get_child_value(layout, 2);
                for (gsize i = 0; i < g_variant_n_children(children); ++i) {
                    GVariant* boxed = g_variant_get_child_value(children, i);
                    // Each child is boxed in a variant, and inside it are the id, the properties
                    // and its own children. Every step down returns a new reference, hence the
                    // three unrefs at the end of the loop.
                    GVariant* child = g_variant_get_variant(boxed);
                    GVariant* props = g_variant_get_child_value(child, 1);
                    Exported e;
                    const gchar* text = nullptr;
                    // A lookup that finds no such key, or one of another type, leaves the field at
                    // its default. The borrowed text is copied before `props` is released.
                    if (g_variant_lookup(props, "label", "&s", &text)) e.label = text;
                    if (g_variant_lookup(props, "toggle-type", "&s", &text)) e.toggle_type = text;
                    gint32 state;
                    if (g_variant_lookup(props, "toggle-state", "i", &state)) e.toggle_state = state;
                    items.push_back(e);
                    g_variant_unref(props);
                    g_variant_unref(child);
                    g_variant_unref(boxed);
                }
                g_variant_unref(children);
                g_variant_unref(layout);
                g_variant_unref(reply);
                return items;
            };
            auto items = exported();
            ASSERT_EQ(items.size(), 3u);
            EXPECT_EQ(items[0].label, "Открыть окно");
            EXPECT_EQ(items[0].toggle_type, "");
            EXPECT_EQ(items[1].label, "Запускать при входе в систему");
            EXPECT_EQ(items[1].toggle_type, "checkmark");
            EXPECT_EQ(items[1].toggle_state, 1);
            EXPECT_EQ(items[2].label, "Выход");

            // A click in the host's copy is a choice; it does not move the mark by itself.
            int before = chosen_count;
            // Addresses the item by its menu id, 2, which is the autostart entry:
            // "toggle_autostart" is the first choice expected at the end. The event data and the
            // timestamp are filler.
            GVariant* clicked = watcher->menu_call(
                "Event", g_variant_new("(isvu)", 2, "clicked", g_variant_new_int32(0), 0u));
            ASSERT_NE(clicked, nullptr);
            g_variant_unref(clicked);
            EXPECT_TRUE(eventually([&] { return chosen_count > before; })) << "dbusmenu click";
            EXPECT_EQ(exported()[1].toggle_state, 1);
            std::promise<malvek::Result<>> unticked;
            // The mark is changed on the main loop, and the driver waits for the result. That wait
            // is what allows the lambda to capture the local promise by reference, and it makes
            // the next layout reflect the change.
            app.post([&] { unticked.set_value(menu_handle->set_checked("toggle_autostart", false)); });
            EXPECT_TRUE(unticked.get_future().get());
            EXPECT_EQ(exported()[1].toggle_state, 0);

            before = chosen_count;
            ASSERT_TRUE(watcher->call("Activate"));
            std::this_thread::sleep_for(400ms);
            choose_with_keys(1);
            EXPECT_TRUE(eventually([&] { return chosen_count > before; })) << "Activate";
            before = chosen_count;
            ASSERT_TRUE(watcher->call("ContextMenu"));
            std::this_thread::sleep_for(400ms);
            choose_with_keys(3);
            EXPECT_TRUE(eventually([&] { return chosen_count > before; })) << "ContextMenu";
        });
    // Read without a lock because the loop has ended and the driver has made its last choice. The
    // order matches the three routes: the dbusmenu click, Activate, then ContextMenu.
    EXPECT_EQ(chosen, (std::vector<std::string>{"toggle_autostart", "open", "quit"}));
}

TEST(LinuxTray, AWatcherWithoutAHostLeavesTheIconInTheXembedTray) {
    DesktopSession session;
    ASSERT_TRUE(session.ok()) << session.error();
    std::unique_ptr<FakeWatcher> watcher;
    run_with_driver(
        [&](App& app) {
            watcher = std::make_unique<FakeWatcher>(false);
            auto menu = create_tray_menu(three_items(false));
            ASSERT_TRUE(menu);
            // The returned handle is dropped at once, yet the driver expects a visible icon, so
            // the icon must not depend on the caller keeping it.
            ASSERT_TRUE(create_tray_icon(app, solid(32, 1, 2, 3, 255), *menu, [](std::string_view) {}));
        },
        [&](App&) {
            EXPECT_TRUE(eventually([&] {
                return !capture("xdotool search --onlyvisible --classname '^malvek$'").empty();
            }));
            // Leaves time for a late registration; a count of 0 taken the moment the icon appears
            // would prove little.
            std::this_thread::sleep_for(300ms);
            EXPECT_EQ(watcher->registrations(), 0);
        });
}

TEST(LinuxTray, CheckMarkFollowsTheProgramNotTheClick) {
    DesktopSession session;
    ASSERT_TRUE(session.ok()) << session.error();
    std::shared_ptr<TrayMenu> menu_handle;
    std::vector<std::string> chosen;
    std::string window;
    run_with_driver(
        [&](App& app) {
            auto menu = create_tray_menu(three_items(false));
            ASSERT_TRUE(menu);
            menu_handle = *menu;
            auto icon = create_tray_icon(app, solid(32, 1, 2, 3, 255), *menu,
                                         [&](std::string_view id) { chosen.emplace_back(id); });
            ASSERT_TRUE(icon);
            // Setting the mark does not count as a choice.
            EXPECT_TRUE(menu_handle->set_checked("toggle_autostart", true));
            EXPECT_TRUE(menu_handle->set_checked("toggle_autostart", false));
            // Only an item created with a mark can be ticked: "open" was given std::nullopt, and
            // "nothing" is not in the menu. Both must report failure.
            EXPECT_FALSE(menu_handle->set_checked("open", true));
            EXPECT_FALSE(menu_handle->set_checked("nothing", true));
        },
        [&](App& app) {
            ASSERT_TRUE(eventually([&] {
                window = capture("xdotool search --onlyvisible --classname '^malvek$' | head -n1");
                return !window.empty();
            }));
            window.erase(window.find_last_not_of('\n') + 1);
            // Screenshots of the open menu tell whether the mark is shown.
            auto menu_shot = [&](const std::string& name) {
                // Opens the menu and leaves it open after the screenshot. The caller must close
                // it, by choosing an item or with Escape, before the next shot, whose click is
                // meant to open it again. The pointer goes to the same spot each time, so the
                // shots differ only in the menu.
                sh("xdotool mousemove --window " + window + " 8 8 click 1");
                std::this_thread::sleep_for(400ms);
                std::string file = session.dir().string() + "/" + name + ".png";
                sh("import -window root '" + file + "'");
                return file;
            };
            auto differing_pixels = [&](const std::string& a, const std::string& b) {
                // The AE metric is the number of pixels that differ, and compare prints it to
                // stderr, hence the redirection. Output that does not start with a number makes
                // stol throw.
                return std::stol(capture("compare -metric AE '" + a + "' '" + b + "' null: 2>&1"));
            };
            std::string unticked = menu_shot("unticked");
            choose_with_keys(2);  // GTK would flip the mark here
            std::this_thread::sleep_for(300ms);
            std::string after_choice = menu_shot("after-choice");
            sh("xdotool key Escape");
            std::this_thread::sleep_for(300ms);
            std::promise<malvek::Result<>> set;
            app.post([&] { set.set_value(menu_handle->set_checked("toggle_autostart", true)); });
            EXPECT_TRUE(set.get_future().get());
            std::string ticked = menu_shot("ticked");
            sh("xdotool key Escape");
            // The choice alone must leave the picture identical, and the program's own call must
            // change it. The second check also shows that a mark is visible in such a screenshot,
            // without which the first would prove nothing.
            EXPECT_EQ(differing_pixels(unticked, after_choice), 0);
            EXPECT_GT(differing_pixels(unticked, ticked), 0);
        });
    // Exactly one entry: the three successful set_checked calls on this item never reached the
    // handler.
    EXPECT_EQ(chosen, (std::vector<std::string>{"toggle_autostart"}));
}
TEST(LinuxTray, ReplacingTheImageFailsForABadBufferAndOnceTheMainLoopHasEnded) {
    DesktopSession session;
    ASSERT_TRUE(session.ok()) << session.error();
    std::shared_ptr<TrayIcon> icon_handle;
    run_app(
        [&](App& app) {
            auto menu = create_tray_menu(three_items(false));
            ASSERT_TRUE(menu);
            auto icon = create_tray_icon(app, solid(16, 9, 9, 9, 255), *menu, [](std::string_view) {});
            ASSERT_TRUE(icon);
            icon_handle = *icon;
            // Bad images are refused before anything is built.
            EXPECT_FALSE(create_tray_icon(app, RgbaImage{4, 4, std::vector<std::uint8_t>(10)}, *menu,
                                          [](std::string_view) {}));
            // Requested during setup, so the loop ends without a driver and the handle outlives
            // it, which is the state the rest of the test needs.
            app.request_exit(0);
        },
        [](App&, RunEvent) {});
    // A failed ASSERT in the setup lambda leaves only that lambda, so the handle is checked again
    // before it is used.
    ASSERT_TRUE(icon_handle);
    auto from_another_thread = [&](RgbaImage image) {
        malvek::Result<> result;
        // Joined at once, which lets the thread write to the local `result` and makes a set_image
        // that never returns hang here.
        std::thread([&] { result = icon_handle->set_image(image); }).join();
        return result;
    };
    // A 2 by 2 image needs 16 bytes and gets 15. The empty image below has a buffer that fits its
    // size exactly, 0 bytes, and must still be refused.
    EXPECT_FALSE(from_another_thread(RgbaImage{2, 2, std::vector<std::uint8_t>(15)}));
    EXPECT_FALSE(from_another_thread(RgbaImage{0, 0, {}}));
    // Nobody runs the main loop any more: the poller gets an error instead of waiting for ever.
    auto late = from_another_thread(solid(16, 1, 1, 1, 255));
    ASSERT_FALSE(late);
    EXPECT_FALSE(late.error().text.empty());
}
