#include "platform/windows/webview_environment.hpp"

#include <chrono>
#include <filesystem>
#include <system_error>
#include <utility>

#include "identity.hpp"
#include "platform/paths.hpp"
#include "platform/text.hpp"
#include "platform/windows/app_loop.hpp"
#include "platform/std_stream.hpp"
#include "platform/windows/os_error.hpp"
#include "platform/windows/webview_user_data.hpp"

namespace malvek::platform::win {

using namespace webview2;

namespace {
// The old shell's browser processes end within a second or two of it.
constexpr auto user_data_wait_limit = std::chrono::seconds(5);
}  // namespace

std::shared_ptr<WebViewEnvironment> WebViewEnvironment::start(const EnvironmentStarter& start_environment) {
    auto environment = std::make_shared<WebViewEnvironment>();
    // The runtime's default user-data folder sits beside the executable, which may be read-only
    // or shared; the shell keeps it with its own data.
    auto root = local_data_root();
    if (!root) {
        environment->settle(Error{.text = "no folder for the webview's data: " + root.error().text});
        return environment;
    }
    const std::filesystem::path user_data = *root / path_from_utf8(identity::identifier) / L"webview";
    std::error_code ignored;
    std::filesystem::create_directories(user_data, ignored);  // the runtime reports what it cannot use
    // A shell started again may come before the old one's browser processes have gone; a folder
    // still held after the limit is left to the runtime, which reports it.
    if (!wait_until_user_data_is_free(user_data, user_data_wait_limit)) {
        (void)write_standard_stream(StandardStream::error,
                                    "[malvek] the webview's data folder is still in use by an earlier browser process\n");
    }

    // An answer that comes after the app has let go of the environment (the shell on its way out)
    // finds nobody and keeps nothing.
    auto* handler = Callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>::make(
        iid_environment_completed,
        [weak = std::weak_ptr(environment)](HRESULT result, ICoreWebView2Environment* made) {
            if (auto environment = weak.lock()) environment->created(result, made);
            return S_OK;
        });
    auto started = start_environment(user_data, handler);
    handler->vtbl->Release(handler);
    if (!started && !environment->settled_)
        environment->settle(started.error());  // its kind tells a missing runtime
    return environment;
}

Result<ICoreWebView2Environment*> WebViewEnvironment::outcome() const {
    if (error_) return std::unexpected(*error_);
    if (!settled_) return fail("the WebView2 environment is still being created");
    return environment_.get();
}

void WebViewEnvironment::when_settled(std::function<void(const WebViewEnvironment&)> then) {
    if (settled_) return then(*this);
    waiting_.push_back(std::move(then));
}

void WebViewEnvironment::created(HRESULT result, ICoreWebView2Environment* environment) {
    if (settled_) return;  // the runtime answers once; a second answer changes nothing
    if (FAILED(result) || !environment) {
        return settle(Error{.text = hresult_failure("the WebView2 environment could not be created",
                                                    FAILED(result) ? result : E_POINTER)
                                        .error()
                                        .text});
    }
    // As the runtime's own loader does: ask for the interface we declared rather than trust it.
    HRESULT hr = environment->vtbl->QueryInterface(environment, &iid_environment,
                                                   reinterpret_cast<void**>(environment_.put()));
    if (FAILED(hr) || !environment_) {
        environment_.reset();
        return settle(
            Error{.text = hresult_failure("the WebView2 environment is not usable", hr).error().text});
    }
    settle(std::nullopt);
}

void WebViewEnvironment::settle(std::optional<Error> error) {
    settled_ = true;
    error_ = std::move(error);
    // Each waiter may start more work through the thread's messages; none is called twice.
    auto waiting = std::exchange(waiting_, {});
    for (auto& then : waiting) then(*this);
}

std::shared_ptr<WebViewEnvironment> app_webview_environment(App& app,
                                                            const EnvironmentStarter& start_environment) {
    auto& loop = App::Loop::of(app);
    if (!loop.webview_environment) loop.webview_environment = WebViewEnvironment::start(start_environment);
    return loop.webview_environment;
}

}  // namespace malvek::platform::win
