#include "main/main_window.hpp"

#include "main/navigation.hpp"
#include "platform/opener.hpp"

namespace malvek {

std::string content_address(std::uint16_t port) { return "http://127.0.0.1:" + std::to_string(port) + "/"; }

Result<platform::Window*> create_main_window(platform::App& app, std::uint16_t port, bool hidden) {
    platform::WindowOptions options;
    options.label = main_window_label;
    options.title = main_window_title;
    options.url = content_address(port);
    options.width = main_window_width;
    options.height = main_window_height;
    options.visible = !hidden;

    options.allow_navigation = [port](std::string_view url) {
        switch (decide_navigation(url, port)) {
        case NavigationDecision::allow:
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
    // window, outside web addresses in the default browser, anything else nowhere.
    platform::App* app_ptr = &app;
    options.new_window_requested = [port, app_ptr](std::string_view url) {
        switch (decide_navigation(url, port)) {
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

    return platform::create_window(app, std::move(options));
}

}  // namespace malvek
