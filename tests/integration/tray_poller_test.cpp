// The poller's loop over real HTTP to a loopback server, real markers on disk, and recorded
// image and notification effects.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "support/http_test_server.hpp"
#include "support/standin.hpp"
#include "tray/tray_poller.hpp"

namespace malvek {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::http_response;
using testing::LoopbackHttpServer;
using testing::ServerBehaviour;

class TrayPollerOverHttp : public ::testing::Test {
  protected:
    void SetUp() override {
        icons.normal = {1, 1, {0, 255, 0, 255}};
        icons.error = {1, 1, {255, 0, 0, 255}};
    }

    // The poller over real HTTP and real marker files, recording its other effects.
    TrayPoller make_poller(std::uint16_t port) {
        TrayPollerServices services{
            .http_get = [](std::string_view url, std::chrono::milliseconds limit) { return platform::http_get(url, limit); },
            .set_image = [this](const platform::RgbaImage& image) {
                std::lock_guard lock(events_mutex);
                events.push_back(image.pixels[0] == 255 ? "error image" : "normal image");
            },
            .notify = [this](std::string_view, std::string_view body) { events.push_back(std::string(body)); },
            .play_sound = [this] { events.push_back("sound"); },
            .markers = std::make_shared<MarkerFolder>(marker_dir),
        };
        return TrayPoller(std::move(services), icons, port);
    }
    // A folder of each test's own: the tests run side by side in processes of their own.
    testing::TempDir scratch{"tray-poller-it"};
    fs::path marker_dir = scratch.path() / "release-notified";
    TrayIcons icons;
    std::mutex events_mutex;  // the poller thread writes, the test reads
    std::vector<std::string> events;
};

TEST_F(TrayPollerOverHttp, ActsOnEachGoodAnswerAndIgnoresFailedPolls) {
    const std::string release =
        R"("release":{"target":"linux-x86_64","version":"0.3.0+9","release_url":"http://x"})";
    LoopbackHttpServer server;
    server.script({
        http_response(200, R"({"has_problems":true,"last_new_problem_at":"A",)" + release + "}"),
        http_response(500, R"({"has_problems":false,"last_new_problem_at":"B"})"),
        http_response(200, R"({"has_problems":false,"last_new_problem_at":"B"} trailing)"),
        http_response(200, R"({"last_new_problem_at":"B"})"),
        http_response(
            200, R"({"has_problems":false,"last_new_problem_at":"B","problem_domains":["a.ru","b.ru"],)" +
                     release + "}"),
        http_response(
            200, R"({"has_problems":false,"last_new_problem_at":"B","notifications_sound_enabled":null})"),
    });
    TrayPoller poller = make_poller(server.port());
    StopSignal stop;
    for (int cycle = 0; cycle < 6; ++cycle) EXPECT_EQ(poller.step(stop), tray_poll_interval);
    EXPECT_EQ(server.requests().size(), 6u);
    EXPECT_EQ(events, (std::vector<std::string>{
                          "error image",
                          "Доступна новая версия 0.3.0 — откройте приложение, чтобы перейти к загрузке.",
                          "sound",
                          // Four failed polls: the 500, the trailing text, the missing key, the null.
                          "normal image",
                          "Проблемы: a.ru, b.ru",
                          "sound",
                      }));
    EXPECT_TRUE(fs::exists(marker_dir / "linux-x86_64__0.3.0.notified"));
}

TEST_F(TrayPollerOverHttp, StopWakesTheWaitAtOnce) {
    LoopbackHttpServer server(ServerBehaviour::answer, http_response(200, R"({"has_problems":false})"));
    StopSignal stop;
    TrayPoller poller_under_test = make_poller(server.port());
    std::mutex done_mutex;
    std::condition_variable done_cv;
    bool done = false;
    std::thread poller([&] {
        poller_under_test.run(stop);
        std::lock_guard lock(done_mutex);
        done = true;
        done_cv.notify_all();
    });
    // The first poll happens at once and is acted on; then the poller sits in its 20-second wait.
    auto images_set = [&] {
        std::lock_guard lock(events_mutex);
        return events.size();
    };
    for (int i = 0; i < 200 && images_set() == 0; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(images_set(), 1u);
    stop.raise();
    {
        std::unique_lock lock(done_mutex);
        EXPECT_TRUE(done_cv.wait_for(lock, 2s, [&] { return done; }))
            << "the poller must end well before 20 s";
    }
    poller.join();
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(events, (std::vector<std::string>{"normal image"}));
}

}  // namespace
}  // namespace malvek
