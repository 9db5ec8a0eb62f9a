#pragma once
// WebView2 forbids nested message loops and modal UI inside its event handlers. While one of
// the window's handlers runs, such work (handing an address to the default browser) is posted to
// the application's loop and runs after the handler has returned.
#include <functional>

#include "platform/app.hpp"

namespace malvek::platform::win {

class WebviewHandlerScope {
public:
    explicit WebviewHandlerScope(App& app);
    ~WebviewHandlerScope();
    WebviewHandlerScope(const WebviewHandlerScope&) = delete;
    WebviewHandlerScope& operator=(const WebviewHandlerScope&) = delete;

    // Inside a handler on this thread: posts `work` to the loop and answers true. Outside one:
    // answers false and leaves `work` to the caller.
    static bool defer(std::function<void()>& work);

private:
    App* previous_;
};

}  // namespace malvek::platform::win
