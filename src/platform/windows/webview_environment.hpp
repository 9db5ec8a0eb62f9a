#pragma once
// The shell's one WebView2 environment: started while the server starts (or with the first window
// when nothing started it before), created once, and used by every window made afterwards.
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/error.hpp"
#include "platform/app.hpp"
#include "platform/windows/com_callback.hpp"
#include "platform/windows/webview2_abi.hpp"
#include "platform/windows/webview_window.hpp"

namespace malvek::platform::win {

class WebViewEnvironment {
public:
    // Main thread. Starts creating the environment, its user data with the shell's own data;
    // a runtime that cannot be found or refuses at once leaves it settled with that error.
    static std::shared_ptr<WebViewEnvironment> start(const EnvironmentStarter& start_environment);

    // Once settled: the environment, or why there is none (the kind of a missing runtime kept).
    Result<webview2::ICoreWebView2Environment*> outcome() const;
    // Main thread: `then` runs once the environment is settled, at once when it is already.
    void when_settled(std::function<void(const WebViewEnvironment&)> then);

private:
    void settle(std::optional<Error> error);
    void created(HRESULT result, webview2::ICoreWebView2Environment* environment);

    bool settled_ = false;
    std::optional<Error> error_;
    webview2::ComRef<webview2::ICoreWebView2Environment> environment_;
    std::vector<std::function<void(const WebViewEnvironment&)>> waiting_;
};

// The app's environment: the one already started, else one started now through
// `start_environment`. The app holds it until its loop has ended.
std::shared_ptr<WebViewEnvironment> app_webview_environment(App& app,
                                                            const EnvironmentStarter& start_environment);

}  // namespace malvek::platform::win
