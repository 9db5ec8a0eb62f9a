/*
 * Tracks per thread the app whose handler is running; each scope puts back the previous pointer
 * when it ends, so a nested handler leaves the outer one's intact.
 */
#include "platform/windows/webview_handler_scope.hpp"

namespace malvek::platform::win {
namespace {

thread_local App* handler_app = nullptr;

}  // namespace

WebviewHandlerScope::WebviewHandlerScope(App& app) : previous_(handler_app) { handler_app = &app; }

WebviewHandlerScope::~WebviewHandlerScope() { handler_app = previous_; }

bool WebviewHandlerScope::defer(std::function<void()>& work) {
    if (!handler_app) return false;
    handler_app->post(std::move(work));
    return true;
}

}  // namespace malvek::platform::win
