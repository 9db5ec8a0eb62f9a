// The tray icon: a StatusNotifierItem when a watcher is on the session bus, else an XEmbed icon
// (GtkStatusIcon) for system-tray hosts. Either way a left and a right click open one GTK menu.
#include "platform/tray.hpp"
#include "platform/notify.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "platform/linux/loop_handoff.hpp"
#include "platform/linux/sni.hpp"
#include "platform/linux/tray_image.hpp"
#include "platform/linux/xembed_tray.hpp"

G_GNUC_BEGIN_IGNORE_DEPRECATIONS  // GtkStatusIcon is the only XEmbed tray icon GTK 3 has

namespace malvek::platform {
namespace {

using namespace std::chrono_literals;

// How long a poller waits for the main loop to apply an image before giving up on it.
constexpr auto apply_limit = 5s;

class GtkTrayMenu final : public TrayMenu {
public:
    GtkTrayMenu() : menu_(GTK_MENU(g_object_ref_sink(gtk_menu_new()))) {}
    ~GtkTrayMenu() override {
        gtk_widget_destroy(GTK_WIDGET(menu_));
        g_object_unref(menu_);
    }

    void add(const MenuItem& item) {
        GtkWidget* widget = item.checked ? gtk_check_menu_item_new_with_label(item.text.c_str())
                                         : gtk_menu_item_new_with_label(item.text.c_str());
        if (item.checked) gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), *item.checked);
        auto entry = std::make_unique<Entry>(Entry{this, item.id, widget, 0});
        entry->handler = g_signal_connect(widget, "activate", G_CALLBACK(&GtkTrayMenu::on_activate), entry.get());
        gtk_widget_show(widget);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu_), widget);
        entries_[item.id] = std::move(entry);
        order_.push_back(item.id);
    }

    Result<> set_checked(std::string_view id, bool checked) override {
        auto it = entries_.find(id);
        if (it == entries_.end()) return fail("no menu item " + std::string(id));
        if (!GTK_IS_CHECK_MENU_ITEM(it->second->widget)) return fail("menu item " + std::string(id) + " has no check mark");
        set_quietly(*it->second, checked);
        if (on_mark_) {
            for (std::size_t i = 0; i < order_.size(); ++i)
                if (order_[i] == id) on_mark_(i, checked);
        }
        return {};
    }

    void set_handler(std::function<void(std::string_view)> on_choice) { on_choice_ = std::move(on_choice); }
    // Told of every change of a check mark (the exported copy of the menu follows it).
    void set_mark_listener(std::function<void(std::size_t, bool)> listener) { on_mark_ = std::move(listener); }

    // The items in order, as hosts that draw the menu themselves are given them.
    std::vector<linux_desktop::ExportedItem> exported_items() const {
        std::vector<linux_desktop::ExportedItem> out;
        for (const std::string& id : order_) {
            const Entry& entry = *entries_.find(id)->second;
            std::optional<bool> checked;
            if (GTK_IS_CHECK_MENU_ITEM(entry.widget))
                checked = gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(entry.widget)) != FALSE;
            out.push_back({gtk_menu_item_get_label(GTK_MENU_ITEM(entry.widget)), checked});
        }
        return out;
    }

    // A choice made in a host's own copy of the menu.
    void choose(std::size_t index) {
        if (index < order_.size() && on_choice_) on_choice_(order_[index]);
    }

    void pop_up() {
        GdkEvent* event = gtk_get_current_event();
        // A request over the bus comes with no event of ours: a press at the pointer stands in, as
        // GTK needs one to place the menu and to grab the pointer.
        if (!event) event = press_at_pointer();
        gtk_menu_popup_at_pointer(menu_, event);
        if (event) gdk_event_free(event);
    }

private:
    struct Entry {
        GtkTrayMenu* owner;
        std::string id;
        GtkWidget* widget;
        gulong handler;
    };

    static GdkEvent* press_at_pointer() {
        GdkDisplay* display = gdk_display_get_default();
        if (!display) return nullptr;
        GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
        GdkWindow* root = gdk_screen_get_root_window(gdk_display_get_default_screen(display));
        if (!pointer || !root) return nullptr;
        int x = 0, y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        GdkEvent* event = gdk_event_new(GDK_BUTTON_PRESS);
        event->button.window = GDK_WINDOW(g_object_ref(root));
        event->button.send_event = TRUE;
        event->button.time = GDK_CURRENT_TIME;
        event->button.x = event->button.x_root = x;
        event->button.y = event->button.y_root = y;
        event->button.button = 1;
        gdk_event_set_device(event, pointer);
        return event;
    }

    // Setting the mark activates a check item; the choice handler must not see that.
    static void set_quietly(Entry& entry, bool checked) {
        g_signal_handler_block(entry.widget, entry.handler);
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(entry.widget), checked);
        g_signal_handler_unblock(entry.widget, entry.handler);
    }

    static void on_activate(GtkMenuItem*, gpointer data) {
        auto* entry = static_cast<Entry*>(data);
        // GTK has already flipped the mark of a chosen check item; the mark follows the program
        // (set_checked) alone, so the flip is undone.
        if (GTK_IS_CHECK_MENU_ITEM(entry->widget)) {
            set_quietly(*entry, !gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(entry->widget)));
        }
        if (entry->owner->on_choice_) entry->owner->on_choice_(entry->id);
    }

    GtkMenu* menu_;
    std::map<std::string, std::unique_ptr<Entry>, std::less<>> entries_;
    std::vector<std::string> order_;
    std::function<void(std::string_view)> on_choice_;
    std::function<void(std::size_t, bool)> on_mark_;
};

class LinuxTrayIcon final : public TrayIcon {
public:
    LinuxTrayIcon(App& app, std::shared_ptr<GtkTrayMenu> menu, RgbaImage image)
        : app_(app), menu_(std::move(menu)), image_(std::move(image)), main_thread_(std::this_thread::get_id()) {}
    ~LinuxTrayIcon() override {
        if (status_icon_) g_object_unref(status_icon_);
    }

    Result<> show() {
        GtkTrayMenu* menu = menu_.get();
        auto item = linux_desktop::StatusNotifierItem::create(
            image_, [menu] { menu->pop_up(); }, menu->exported_items(), [menu](std::size_t i) { menu->choose(i); });
        if (item) {
            item_ = std::move(*item);
            menu->set_mark_listener([this](std::size_t i, bool checked) { item_->set_checked(i, checked); });
            return {};
        }
        // No StatusNotifierItem host: an icon in the XEmbed system tray.
        GdkPixbuf* pixbuf = linux_desktop::pixbuf_from_rgba(image_);
        status_icon_ = gtk_status_icon_new_from_pixbuf(pixbuf);
        g_object_unref(pixbuf);
        if (!status_icon_) return fail("cannot create a status icon");
        // The tray says the size it draws the icon at; the picture is scaled to it here.
        g_signal_connect(status_icon_, "size-changed", G_CALLBACK(&LinuxTrayIcon::on_size_changed), this);
        gtk_status_icon_set_has_tooltip(status_icon_, FALSE);
        g_signal_connect(status_icon_, "activate", G_CALLBACK(&LinuxTrayIcon::on_click), menu_.get());
        g_signal_connect(status_icon_, "popup-menu", G_CALLBACK(&LinuxTrayIcon::on_popup), menu_.get());
        gtk_status_icon_set_visible(status_icon_, TRUE);
        return {};
    }

    Result<> set_image(const RgbaImage& image) override {
        if (auto ok = linux_desktop::check_image(image); !ok) return ok;
        if (std::this_thread::get_id() == main_thread_) {
            apply(image);
            return {};
        }
        struct Task {
            LinuxTrayIcon* icon;
            RgbaImage image;
            std::promise<Result<>> done;
            bool ran = false;
        };
        auto* task = new Task{this, image, {}, false};
        std::future<Result<>> applied = task->done.get_future();
        linux_desktop::handing_to_loop(task);
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                linux_desktop::taken_from_loop(data);
                auto* t = static_cast<Task*>(data);
                t->icon->apply(t->image);
                t->ran = true;
                t->done.set_value({});
                return G_SOURCE_REMOVE;
            },
            task,
            [](gpointer data) {
                linux_desktop::taken_from_loop(data);
                auto* t = static_cast<Task*>(data);
                // Dropped without running: the main context went away.
                if (!t->ran) t->done.set_value(fail("the main loop has ended"));
                delete t;
            });
        if (applied.wait_for(apply_limit) != std::future_status::ready) {
            return fail("the main loop did not apply the tray image");
        }
        return applied.get();
    }


    bool in_a_tray() const override { return item_ != nullptr || linux_desktop::xembed_tray_present(); }

    // Desktop notifications do not hang off the icon here; the service shows them.
    Result<> notify(std::string_view title, std::string_view body, std::function<void()> on_click) override {
        return show_notification(app_, title, body, std::move(on_click));
    }

private:
    App& app_;  // lives until the process ends
    // The poller hands over an image only when it changes.
    void apply(const RgbaImage& image) {
        image_ = image;
        if (item_) item_->set_image(image_);
        if (status_icon_) show_in_status_icon(gtk_status_icon_get_size(status_icon_));
    }

    // `size` is in the desktop's logical pixels: the picture is made at as many device pixels
    // and handed over as an icon, which GTK draws at the scale (a plain pixbuf it would draw one
    // pixel per logical pixel, blurred at GDK_SCALE=2).
    void show_in_status_icon(int size) {
        GdkPixbuf* pixbuf = linux_desktop::pixbuf_from_rgba(image_);
        const int pixels = size * std::max(1, gdk_window_get_scale_factor(gdk_get_default_root_window()));
        if (pixels > 0 && (gdk_pixbuf_get_width(pixbuf) != pixels || gdk_pixbuf_get_height(pixbuf) != pixels)) {
            GdkPixbuf* scaled = gdk_pixbuf_scale_simple(pixbuf, pixels, pixels, GDK_INTERP_BILINEAR);
            if (scaled) {
                g_object_unref(pixbuf);
                pixbuf = scaled;
            }
        }
        gtk_status_icon_set_from_gicon(status_icon_, G_ICON(pixbuf));
        g_object_unref(pixbuf);
    }

    static gboolean on_size_changed(GtkStatusIcon*, gint size, gpointer self) {
        static_cast<LinuxTrayIcon*>(self)->show_in_status_icon(size);
        return TRUE;
    }

    static void on_click(GtkStatusIcon*, gpointer menu) { static_cast<GtkTrayMenu*>(menu)->pop_up(); }
    static void on_popup(GtkStatusIcon*, guint, guint, gpointer menu) { static_cast<GtkTrayMenu*>(menu)->pop_up(); }

    std::shared_ptr<GtkTrayMenu> menu_;
    RgbaImage image_;  // the picture shown now
    std::thread::id main_thread_;
    std::unique_ptr<linux_desktop::StatusNotifierItem> item_;
    GtkStatusIcon* status_icon_ = nullptr;
};

// Tray icons stay until the process ends, whoever else lets go of them. Never destroyed: at
// exit the windows of GTK are gone already.
std::mutex kept_mutex;
auto& kept_icons = *new std::vector<std::shared_ptr<TrayIcon>>();

}  // namespace

Result<std::shared_ptr<TrayMenu>> create_tray_menu(const std::vector<MenuItem>& items) {
    if (items.empty()) return fail("a tray menu needs items");
    auto menu = std::make_shared<GtkTrayMenu>();
    for (std::size_t i = 0; i < items.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j)
            if (items[j].id == items[i].id) return fail("two tray menu items have the id " + items[i].id);
        menu->add(items[i]);
    }
    return menu;
}

Result<std::shared_ptr<TrayIcon>> create_tray_icon(App& app, const RgbaImage& image, std::shared_ptr<TrayMenu> menu,
                                                   std::function<void(std::string_view id)> on_menu) {
    if (auto ok = linux_desktop::check_image(image); !ok) return std::unexpected(ok.error());
    auto gtk_menu = std::dynamic_pointer_cast<GtkTrayMenu>(menu);
    if (!gtk_menu) return fail("the tray menu was not made by create_tray_menu");
    gtk_menu->set_handler(std::move(on_menu));
    auto icon = std::make_shared<LinuxTrayIcon>(app, gtk_menu, image);
    if (auto shown = icon->show(); !shown) return std::unexpected(shown.error());
    std::lock_guard lock(kept_mutex);
    kept_icons.push_back(icon);
    return std::static_pointer_cast<TrayIcon>(icon);
}

}  // namespace malvek::platform

G_GNUC_END_IGNORE_DEPRECATIONS
