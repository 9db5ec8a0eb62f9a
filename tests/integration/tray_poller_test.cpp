// The poller's loop over real HTTP to a loopback server, real markers on disk, and recorded
// image and notification effects.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "support/http_test_server.hpp"
#include "tray/poll_cycle.hpp"
#include "tray/tray_poller.hpp"

namespace malvek {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::http_response;
using testing::LoopbackHttpServer;
using testing::ServerBehaviour;

// A stop signal like the controller's: a flag under a lock, waited on with a condition variable.
class StopSignal {
  public:
    void request() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        cv_.notify_all();
    }
    bool is_stopping() {
        std::lock_guard lock(mutex_);
        return stopping_;
    }
    bool wait_for_stop(std::chrono::nanoseconds limit) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, limit, [this] { return stopping_; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool stopping_ = false;
};

class TrayPoller : public ::testing::Test {
  protected:
    void SetUp() override {
        marker_dir = fs::temp_directory_path() / "malvek-tray-poller-it" / "release-notified";
        fs::remove_all(marker_dir.parent_path());
        icons.normal = {1, 1, {0, 255, 0, 255}};
        icons.error = {1, 1, {255, 0, 0, 255}};
        effects.set_image = [this](const platform::RgbaImage& image) {
            std::lock_guard lock(events_mutex);
            events.push_back(image.pixels[0] == 255 ? "error image" : "normal image");
        };
        effects.notify = [this](std::string_view, std::string_view body) {
            events.push_back(std::string(body));
        };
        effects.play_sound = [this] { events.push_back("sound"); };
    }
    void TearDown() override { fs::remove_all(marker_dir.parent_path()); }

    fs::path marker_dir;
    TrayIcons icons;
    PollEffects effects;
    PollerState state;
    std::mutex events_mutex;  // the poller thread writes, the test reads
    std::vector<std::string> events;
};

TEST_F(TrayPoller, ActsOnEachGoodAnswerAndIgnoresFailedPolls) {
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
    int cycles = 0;
    const std::string url = server.url();
    run_poll_loop(PollLoopHooks{
        .is_stopping = [] { return false; },
        .fetch = [&] { return fetch_tray_status(url); },
        .wait_for_stop = [&](std::chrono::nanoseconds) { return ++cycles == 6; },
        .handle = [&](const TrayStatus& r) { handle_tray_status(r, state, icons, marker_dir, effects); },
    });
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

TEST_F(TrayPoller, StopWakesTheWaitAtOnce) {
    LoopbackHttpServer server(ServerBehaviour::answer, http_response(200, R"({"has_problems":false})"));
    StopSignal stop;
    const std::string url = server.url();
    std::mutex done_mutex;
    std::condition_variable done_cv;
    bool done = false;
    std::thread poller([&] {
        run_poll_loop(PollLoopHooks{
            .is_stopping = [&] { return stop.is_stopping(); },
            .fetch = [&] { return fetch_tray_status(url); },
            .wait_for_stop = [&](std::chrono::nanoseconds limit) { return stop.wait_for_stop(limit); },
            .handle = [&](const TrayStatus& r) { handle_tray_status(r, state, icons, marker_dir, effects); },
        });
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
    stop.request();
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
