#include "main/main_window.hpp"

#include "main/kept_window_place.hpp"
#include "main/kept_zoom.hpp"
#include "main/navigation.hpp"
#include "main/page_failure_page.hpp"
#include "main/server_stopped_page.hpp"
#include "platform/opener.hpp"

#include <utility>

namespace malvek {

void MainWindowState::show_or_remember() {
    if (!app) {
        show_when_created = true;
        return;
    }
    if (platform::Window* open = window()) {
        (void)open->show();
        (void)open->focus();
    }
}

bool MainWindowState::ask_page_before_quit() {
    platform::Window* open = window();
    if (!open || std::exchange(quit_asked_page, true)) return false;
    open->close_asking_page();
    return true;
}

void MainWindowState::show_server_stopped(std::string page) {
    server_stopped_page = std::move(page);
    if (platform::Window* open = window()) open->show_page(*server_stopped_page);
}

std::string content_address(std::uint16_t port) { return "http://127.0.0.1:" + std::to_string(port) + "/"; }

Result<platform::Window*> create_main_window(platform::App& app, std::uint16_t port, bool hidden,
                                             std::shared_ptr<MainWindowState> state) {
    platform::WindowOptions options;
    options.label = main_window_label;
    options.title = main_window_title;
    options.url = content_address(port);
    options.width = main_window_width;
    options.height = main_window_height;
    options.visible = !hidden;
    if (!state->zoom_file.empty()) {
        options.zoom = read_kept_zoom(state->zoom_file);
        options.zoom_changed = [file = state->zoom_file](double zoom) { keep_zoom(file, zoom); };
    }
    if (!state->place_file.empty()) {
        // A place on a monitor that is gone now falls back to the default.
        if (auto kept = read_kept_window_place(state->place_file))
            options.place = place_on_present_monitor(*kept, platform::monitor_work_areas());
        options.place_changed = [file = state->place_file](const platform::WindowPlace& place) {
            keep_window_place(file, place);
        };
    }

    // Both act from the loop, not inside the engine's navigation handler.
    platform::App* app_ptr = &app;
    const std::string restart_url = platform::app_origin_url(restart_link_path);
    const std::string reload_url = platform::app_origin_url(page_reload_link_path);
    const std::string wait_url = platform::app_origin_url(page_wait_link_path);
    state->page_address = options.url;
    options.allow_navigation = [port, state, restart_url, reload_url, wait_url,
                                app_ptr](const platform::NavigationRequest& navigation) {
        const std::string_view url = navigation.url;
        if (url == restart_url) {
            if (state->server_stopped_page && state->restart) app_ptr->post([state] { state->restart(); });
            return false;
        }
        // The buttons of the page that stands in for one whose process failed.
        if (url == reload_url) {
            app_ptr->post([state] {
                if (auto* open = state->window()) open->restart_page(state->page_address);
            });
            return false;
        }
        if (url == wait_url) {
            app_ptr->post([state] {
                if (auto* open = state->window()) open->hide_notice();
            });
            return false;
        }
        switch (decide_navigation(url, port, navigation.user_gesture)) {
        case NavigationDecision::allow:
            // The server is gone: its address shows the shell's page instead of the engine's.
            if (state->server_stopped_page) {
                app_ptr->post([state] {
                    if (auto* open = state->window()) open->show_page(*state->server_stopped_page);
                });
                return false;
            }
            state->page_address = std::string(url);
            return true;
        case NavigationDecision::open_outside:
            (void)platform::open_with_default_handler(url);  // a failure changes nothing: the page stays
            return false;
        case NavigationDecision::refuse:
            return false;
        }
        return false;
    };

    // A page asking for a new window gets the same rule: the server's own pages open in this
    // window, outside web addresses in the default browser when the person asked, anything else
    // nowhere.
    options.new_window_requested = [port, app_ptr](const platform::NavigationRequest& navigation) {
        const std::string_view url = navigation.url;
        switch (decide_navigation(url, port, navigation.user_gesture)) {
        case NavigationDecision::allow:
            app_ptr->post([app_ptr, target = std::string(url)] {
                if (auto* window = app_ptr->window(main_window_label)) window->navigate(target);
            });
            break;
        case NavigationDecision::open_outside:
            (void)platform::open_with_default_handler(url);
            break;
        case NavigationDecision::refuse:
            break;
        }
    };

    // The page's process ended or hangs: the shell's own page (the server's stopped page instead,
    // once the server has stopped). A new process comes only from the page's button, so a page
    // that ends its process at every load is never loaded again in a loop.
    options.page_process_failed = [state, app_ptr, reload_url, wait_url](platform::PageProcessFailure failure) {
        app_ptr->post([state, failure, reload_url, wait_url] {
            platform::Window* open = state->window();
            if (!open) return;
            switch (failure) {
            case platform::PageProcessFailure::ended:
                if (state->server_stopped_page) return open->show_page(*state->server_stopped_page);
                return open->show_page(page_crashed_page(reload_url));
            case platform::PageProcessFailure::unresponsive:
                return open->show_notice(page_unresponsive_page(wait_url, reload_url));
            case platform::PageProcessFailure::responsive_again:
                return open->hide_notice();
            }
        });
    };

    auto window = platform::create_window(app, std::move(options));
    if (window) {
        state->app = &app;
        if (std::exchange(state->show_when_created, false)) state->show_or_remember();
    }
    return window;
}

}  // namespace malvek
