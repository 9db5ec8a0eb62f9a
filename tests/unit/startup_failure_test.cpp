// What start-up says when it cannot go on: the line for standard error and the log, and the
// dialog that tells a person what failed and what to do.
#include <gtest/gtest.h>

#include "main/startup_failure.hpp"

namespace malvek {
namespace {

TEST(StartupFailureLine, IsTheMessageThenItsCause) {
    EXPECT_EQ(startup_failure_line("malvek-server did not become ready in time"),
              "malvek-server did not become ready in time");
    EXPECT_EQ(startup_failure_line("failed to create the main window", "no runtime"),
              "failed to create the main window: no runtime");
}

TEST(StartupFailureDialog, SaysInRussianWhatFailedAndWhatToDoAboveTheMessage) {
    struct Case {
        StartupStep step;
        std::string_view says;
    };
    const Case cases[] = {
        {StartupStep::data_dir, "папку данных"},
        {StartupStep::launch, "Не удалось запустить сервер"},
        {StartupStep::readiness, "не ответил за 30 секунд"},
        {StartupStep::foreign_listener, "занят другой программой"},
        {StartupStep::server_exited, "завершился при запуске"},
        {StartupStep::window, "Не удалось открыть окно"},
        {StartupStep::webview_runtime, "https://developer.microsoft.com/microsoft-edge/webview2/"},
        {StartupStep::tray, "области уведомлений"},
    };
    for (const Case& c : cases) {
        auto dialog = startup_failure_dialog(c.step, "the english message: its cause");
        EXPECT_EQ(dialog.title, "МАЛВЕК");
        EXPECT_NE(dialog.text.find(c.says), std::string::npos) << dialog.text;
        EXPECT_TRUE(dialog.text.ends_with("\n\nthe english message: its cause")) << dialog.text;
    }
    EXPECT_NE(startup_failure_dialog(StartupStep::webview_runtime, "x").text.find("WebView2"), std::string::npos);
}

}  // namespace
}  // namespace malvek
