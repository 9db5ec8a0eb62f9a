#pragma once
// Window creation and warm-up with the way the WebView2 environment is started passed in: the
// installed runtime for the shell, a stand-in runtime for tests of the window's life.
#include <filesystem>
#include <functional>

#include "base/error.hpp"
#include "platform/window.hpp"
#include "platform/windows/webview2_abi.hpp"

namespace malvek::platform {

// Starts creating an environment for `user_data_folder`; the handler is called later through the
// thread's messages, unless an error is returned.
using EnvironmentStarter = std::function<Result<>(
    const std::filesystem::path& user_data_folder,
    webview2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler)>;

// warm_up_webview, with the environment started by `start_environment`. Once per app: later calls,
// and the windows, use the environment it started.
void warm_up_webview_with(App& app, const EnvironmentStarter& start_environment);

// create_window, with the environment started by `start_environment` unless it was started before.
Result<Window*> create_window_with(App& app, WindowOptions options, const EnvironmentStarter& start_environment);

}  // namespace malvek::platform
