#pragma once
// The shell's one window, "main", showing the local server's user interface, and the shell's own
// page in its place once the server has stopped.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "identity.hpp"
#include "platform/app.hpp"
#include "platform/window.hpp"

namespace malvek {

inline constexpr std::string_view main_window_label = "main";
inline constexpr std::string_view main_window_title = identity::product_name;
inline constexpr int main_window_width = 1340;
inline constexpr int main_window_height = 900;

// What the main window's rules and the rest of the shell share; main thread only. Nobody keeps
// a pointer to the window: it is looked up by its label each time, and once it has closed (also
// in the exit's last turns of the loop, where a second launch or a notification click may still
// arrive) nothing is found.
struct MainWindowState {
    platform::App* app = nullptr;    // once the window has been created
    bool show_when_created = false;  // a later launch asked to see it before it existed
    // The page that stands in for the server's once the server has stopped.
    std::optional<std::string> server_stopped_page;
    // What the page's button does.
    std::function<void()> restart;
    // The last address the page was let load: "Перезагрузить" after its process failed loads it.
    std::string page_address;
    // Where the page zoom is kept between starts (none: not kept).
    std::filesystem::path zoom_file;
    // Where the window's place is kept between starts (none: not kept).
    std::filesystem::path place_file;

    bool quit_asked_page = false;         // "Выход" has asked the page once

    // The window while it is open; nothing before it is created and after it has closed.
    platform::Window* window() const { return app ? app->window(main_window_label) : nullptr; }

    // Shows and focuses the window, or remembers to once it exists.
    void show_or_remember();
    // For "Выход": asks the page whether the window may close, the first time only; true when it
    // asked (the window's going then ends the shell).
    bool ask_page_before_quit();
    // Puts the stopped server's page in the window, now and for every later load of the server.
    void show_server_stopped(std::string page);
};

// "http://127.0.0.1:<port>/".
std::string content_address(std::uint16_t port);

// Creates the window on the server's address, shown unless `hidden`; its page loads either way.
Result<platform::Window*> create_main_window(platform::App& app, std::uint16_t port, bool hidden,
                                             std::shared_ptr<MainWindowState> state);

}  // namespace malvek
