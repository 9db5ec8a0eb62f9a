// The tray poller over fakes: what one record does (image, notifications, markers, sound), and
// the loop (poll at once, then every interval; a stop ends it and drops a late record).
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include "tray/tray_poller.hpp"

namespace malvek {
namespace {

using namespace std::chrono_literals;
using Events = std::vector<std::string>;

platform::RgbaImage solid(std::uint8_t value) { return {1, 1, {value, value, value, 255}}; }

// Markers in memory; `failure` makes every creation fail with that text.
struct FakeMarkers : ReleaseMarkerStore {
    std::set<std::string> names;
    std::string failure;
    Result<bool> create_once(std::string_view name, std::string_view) override {
        if (!failure.empty()) return fail(failure);
        return names.insert(std::string(name)).second;
    }
};

// A server that answers from a script of bodies (a status of 0 fails the request).
struct FakeServer {
    struct Answer {
        int status;
        std::string body;
    };
    std::vector<Answer> answers;
    std::size_t requests = 0;
    std::function<void()> during_request;

    Result<platform::HttpResponse> get(std::string_view url) {
        EXPECT_EQ(url, "http://127.0.0.1:4711/api/tray-status");
        if (during_request) during_request();
        if (requests >= answers.size()) {
            ADD_FAILURE() << "requested past the script";
            return fail("no answer");
        }
        const Answer& a = answers[requests++];
        if (a.status == 0) return fail("connection refused");
        return platform::HttpResponse{.status = a.status, .body = a.body};
    }
};

class TrayPollerTest : public ::testing::Test {
protected:
    TrayPoller make_poller(std::chrono::nanoseconds interval = tray_poll_interval) {
        TrayPollerServices services{
            .http_get = [this](std::string_view url, std::chrono::milliseconds limit) {
                EXPECT_EQ(limit, tray_request_limit);
                return server.get(url);
            },
            .set_image = [this](const platform::RgbaImage& image) {
                events.push_back(image.pixels == solid(2).pixels ? "image error" : "image normal");
            },
            .notify = [this](std::string_view title, std::string_view body) {
                events.push_back("notify " + std::string(title) + " | " + std::string(body));
            },
            .play_sound = [this] { events.push_back("sound"); },
            .markers = markers,
            .log = [this](std::string_view line) { events.push_back("log " + std::string(line)); },
        };
        if (!with_audio) services.play_sound = nullptr;
        services.server_exit = [this]() -> std::optional<std::string> {
            std::lock_guard held(exit_lock);
            return server_exit;
        };
        return TrayPoller(std::move(services), TrayIcons{.normal = solid(1), .error = solid(2)}, 4711, interval);
    }

    // Feeds one body through the reader and the poller; returns the effects it caused.
    Events poll(TrayPoller& poller, std::string_view body) {
        events.clear();
        auto record = parse_tray_status(body);
        EXPECT_TRUE(record) << body;
        if (record) poller.handle(*record);
        return events;
    }

    FakeServer server;
    std::shared_ptr<FakeMarkers> markers = std::make_shared<FakeMarkers>();
    bool with_audio = true;
    Events events;
    std::mutex exit_lock;
    std::optional<std::string> server_exit;  // set to tell the poller the server ended
};

const std::string problems = "notify МАЛВЕК | Проблемы: ";
const std::string certificates = "notify МАЛВЕК | Обнаружены проблемы с сертификатами.";
std::string release_text(const std::string& v) {
    return "notify МАЛВЕК | Доступна новая версия " + v +
           " \xE2\x80\x94 откройте приложение, чтобы перейти к загрузке.";
}

TEST_F(TrayPollerTest, ScriptedSequence) {
    TrayPoller poller = make_poller();
    // First record: a baseline for problems, but its release is announced.
    EXPECT_EQ(poll(poller, R"({"has_problems":true,"last_new_problem_at":"A","problem_domains":["x"],
                      "release":{"target":"windows-x86_64-nsis","version":"0.3.0+7"}})"),
              (Events{"image error", release_text("0.3.0"), "sound"}));
    // The same again: nothing, not even the image, which still says "problems".
    EXPECT_EQ(poll(poller, R"({"has_problems":true,"last_new_problem_at":"A","problem_domains":["x"],
                      "release":{"target":"windows-x86_64-nsis","version":"0.3.0"}})"),
              (Events{}));
    // A new token with two domains, in the order received, duplicates kept.
    EXPECT_EQ(poll(poller,
                   R"({"has_problems":false,"last_new_problem_at":"B","problem_domains":["b.ru","a.ru","b.ru"]})"),
              (Events{"image normal", problems + "b.ru, a.ru, b.ru", "sound"}));
    // A problem and a release in one poll: problem first, one sound.
    EXPECT_EQ(poll(poller, R"({"has_problems":true,"last_new_problem_at":"C",
                      "release":{"target":"windows-x86_64-nsis","version":" 0.4.0 "}})"),
              (Events{"image error", certificates, release_text("0.4.0"), "sound"}));
    // Sound disabled: both shown, no sound; the image already says "problems".
    EXPECT_EQ(poll(poller, R"({"has_problems":true,"last_new_problem_at":"D","notifications_sound_enabled":false,
                      "release":{"target":"windows-x86_64-nsis","version":"0.5.0"}})"),
              (Events{certificates, release_text("0.5.0")}));
    // No token: the tracker stays at D, so D again is not new.
    EXPECT_EQ(poll(poller, R"({"has_problems":false})"), (Events{"image normal"}));
    EXPECT_EQ(poll(poller, R"({"has_problems":false,"last_new_problem_at":"D"})"), (Events{}));
}

TEST_F(TrayPollerTest, SoundOnlyForNotificationsThatAskForIt) {
    TrayPoller poller = make_poller();
    poll(poller, R"({"has_problems":false})");  // baseline
    // The problem asks for no sound and there is no release: silent.
    EXPECT_EQ(poll(poller, R"({"has_problems":false,"last_new_problem_at":"A","notifications_sound_enabled":false})"),
              (Events{certificates}));
    // Nothing new: the record's sound flag alone asks for nothing.
    EXPECT_EQ(poll(poller, R"({"has_problems":false,"last_new_problem_at":"A","notifications_sound_enabled":true})"),
              (Events{}));
}

TEST_F(TrayPollerTest, WithoutAudioOutputNotificationsStillShow) {
    with_audio = false;
    TrayPoller poller = make_poller();
    EXPECT_EQ(poll(poller, R"({"has_problems":false,"release":{"target":"t","version":"1"}})"),
              (Events{"image normal", release_text("1")}));
}

TEST_F(TrayPollerTest, ReleaseClaimedBeforeAnythingIsShown) {
    TrayPoller poller = make_poller();
    bool marker_seen_at_notify = false;
    server.answers = {{200, R"({"has_problems":false,"release":{"target":"t","version":"1"}})"}};
    TrayPoller checking(
        TrayPollerServices{
            .http_get = [this](std::string_view url, std::chrono::milliseconds) { return server.get(url); },
            .set_image = [](const platform::RgbaImage&) {},
            .notify = [&](std::string_view, std::string_view) { marker_seen_at_notify = markers->names.count("t__1.notified") > 0; },
            .play_sound = nullptr,
            .markers = markers,
        },
        TrayIcons{.normal = solid(1), .error = solid(2)}, 4711);
    StopSignal stop;
    checking.step(stop);
    EXPECT_TRUE(marker_seen_at_notify);
}

TEST_F(TrayPollerTest, MarkerFailureIsLoggedAndNothingAnnounced) {
    markers->failure = "failed to create release marker dir /data/release-notified: Not a directory";
    TrayPoller poller = make_poller();
    EXPECT_EQ(poll(poller, R"({"has_problems":false,"release":{"target":"t","version":"1"}})"),
              (Events{"image normal", "log [tray] failed to create release marker dir /data/release-notified: Not a directory"}));
}

// The image is handed over only when the problem state changes, whatever else the record says;
// a failed poll leaves the state as it was.
TEST_F(TrayPollerTest, ImageFollowsTheProblemStateOnly) {
    server.answers = {{200, R"({"has_problems":false})"},
                      {200, R"({"has_problems":false,"problem_domains":["x"]})"},
                      {0, ""},
                      {200, R"({"has_problems":true})"},
                      {200, R"({"has_problems":true,"notifications_sound_enabled":false})"},
                      {500, R"({"has_problems":false})"},
                      {200, R"({"has_problems":false})"}};
    TrayPoller poller = make_poller();
    StopSignal stop;
    for (std::size_t i = 0; i < server.answers.size(); ++i) poller.step(stop);
    EXPECT_EQ(events, (Events{"image normal", "image error", "image normal"}));
}

// A body the client refused to read is one log line, and the poll counts as failed.
TEST_F(TrayPollerTest, AnOversizedBodyIsLoggedAndChangesNothing) {
    TrayPoller poller(
        TrayPollerServices{
            .http_get = [](std::string_view, std::chrono::milliseconds) -> Result<platform::HttpResponse> {
                return fail(ErrorKind::invalid_data, "the response body is larger than 1048576 bytes");
            },
            .set_image = [this](const platform::RgbaImage&) { events.push_back("image"); },
            .notify = [this](std::string_view, std::string_view) { events.push_back("notify"); },
            .play_sound = nullptr,
            .markers = markers,
            .log = [this](std::string_view line) { events.push_back("log " + std::string(line)); },
        },
        TrayIcons{.normal = solid(1), .error = solid(2)}, 4711);
    StopSignal stop;
    poller.step(stop);
    EXPECT_EQ(events, (Events{"log [tray] status request failed: the response body is larger than 1048576 bytes"}));
}

TEST_F(TrayPollerTest, FailedPollsChangeNothing) {
    server.answers = {{0, ""}, {500, R"({"has_problems":true})"}, {200, "not json"}, {404, "{}"}};
    TrayPoller poller = make_poller();
    StopSignal stop;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(poller.step(stop), tray_poll_interval);
    EXPECT_EQ(server.requests, 4u);
    EXPECT_EQ(events, Events{});
}

TEST_F(TrayPollerTest, ARecordArrivingAfterAStopIsDropped) {
    server.answers = {{200, R"({"has_problems":true})"}};
    StopSignal stop;
    server.during_request = [&] { stop.raise(); };
    TrayPoller poller = make_poller();
    poller.run(stop);
    EXPECT_EQ(server.requests, 1u);
    EXPECT_EQ(events, Events{});
}

TEST_F(TrayPollerTest, AStopBeforeTheFirstPollMeansNoRequest) {
    StopSignal stop;
    stop.raise();
    TrayPoller poller = make_poller();
    poller.run(stop);
    EXPECT_EQ(server.requests, 0u);
}

TEST_F(TrayPollerTest, PollsAtOnceThenAfterEachInterval) {
    server.answers = {{200, R"({"has_problems":false})"}, {0, ""}, {200, R"({"has_problems":true})"},
                      {200, R"({"has_problems":false})"}};
    StopSignal stop;
    std::vector<std::chrono::steady_clock::time_point> at;
    // The fourth request brings the stop: its record is dropped and the loop ends.
    server.during_request = [&] {
        at.push_back(std::chrono::steady_clock::now());
        if (at.size() == 4) stop.raise();
    };
    TrayPoller poller = make_poller(30ms);
    auto start = std::chrono::steady_clock::now();
    poller.run(stop);
    ASSERT_EQ(at.size(), 4u);
    EXPECT_LT(at[0] - start, 30ms) << "the first poll is at once";
    for (int i = 1; i < 4; ++i) EXPECT_GE(at[i] - at[i - 1], 30ms) << "poll " << i;
    EXPECT_EQ(events, (Events{"image normal", "image error"}));
}

const std::string server_stopped = "notify МАЛВЕК | Сервер МАЛВЕК остановился";

TEST_F(TrayPollerTest, AServerThatEndsIsAnnouncedAtOnceAndOnce) {
    server.answers = {{200, R"({"has_problems":false})"}};
    StopSignal stop;
    TrayPoller poller = make_poller();  // a 20 s interval: only the poke can be this quick
    std::thread ender([&] {
        std::this_thread::sleep_for(50ms);
        {
            std::lock_guard held(exit_lock);
            server_exit = "exit status 255";
        }
        stop.poke();
        std::this_thread::sleep_for(100ms);
        stop.poke();  // a second look finds nothing new to say
        std::this_thread::sleep_for(100ms);
        stop.raise();
    });
    const auto started = std::chrono::steady_clock::now();
    poller.run(stop);
    ender.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_EQ(server.requests, 1u) << "a server that is gone is not asked again";
    EXPECT_EQ(events, (Events{"image normal", "image error", server_stopped, "sound"}));
}

TEST_F(TrayPollerTest, TheStopNotificationIsSilentWhenTheLastRecordAskedForSilence) {
    TrayPoller poller = make_poller();
    poll(poller, R"({"has_problems":false,"notifications_sound_enabled":false})");
    events.clear();
    poller.announce_server_stop();
    poller.announce_server_stop();
    EXPECT_EQ(events, (Events{"image error", server_stopped}));
}

// A gate that a blocked service waits at until the test opens it.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    int entered = 0, left = 0;

    void pass() {
        std::unique_lock lock(mutex);
        ++entered;
        changed.notify_all();
        changed.wait(lock, [&] { return open; });
        ++left;
        changed.notify_all();
    }
    void wait_for(int& counter, int value) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return counter >= value; });
    }
    void release() {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
};

// With a notification service and a sound server that do not answer, polls go on: the step
// returns while both are still held, and once they answer each notification and the one sound
// of the poll are delivered.
TEST_F(TrayPollerTest, BackgroundDeliveryNeverHoldsUpAPoll) {
    Gate gate;
    std::vector<std::string> delivered;  // by the workers, under the gate's mutex
    server.answers = {{200, R"({"has_problems":true,"release":{"target":"t","version":"1"}})"},
                      {200, R"({"has_problems":true,"last_new_problem_at":"A","release":{"target":"t","version":"2"}})"}};
    TrayPollerWorkers workers;
    TrayPoller poller(deliver_in_background(
                          TrayPollerServices{
                              .http_get = [this](std::string_view url, std::chrono::milliseconds) { return server.get(url); },
                              .set_image = [](const platform::RgbaImage&) {},
                              .notify =
                                  [&](std::string_view, std::string_view body) {
                                      gate.pass();
                                      std::lock_guard lock(gate.mutex);
                                      delivered.push_back(std::string(body));
                                      gate.changed.notify_all();
                                  },
                              .play_sound =
                                  [&] {
                                      gate.pass();
                                      std::lock_guard lock(gate.mutex);
                                      delivered.push_back("sound");
                                      gate.changed.notify_all();
                                  },
                              .markers = markers,
                          },
                          workers),
                      TrayIcons{.normal = solid(1), .error = solid(2)}, 4711);
    StopSignal stop;
    poller.step(stop);
    gate.wait_for(gate.entered, 2);  // the first notification and the first sound are held
    poller.step(stop);               // returns although both services are still stuck
    EXPECT_EQ(server.requests, 2u);
    {
        std::lock_guard lock(gate.mutex);
        EXPECT_EQ(gate.left, 0);
    }
    gate.release();
    // Three notifications and two sounds, each recorded after it has left the gate.
    std::unique_lock lock(gate.mutex);
    gate.changed.wait(lock, [&] { return delivered.size() >= 5; });
    std::multiset<std::string> got(delivered.begin(), delivered.end());
    EXPECT_EQ(got, (std::multiset<std::string>{release_text("1").substr(std::string("notify МАЛВЕК | ").size()),
                                               "Обнаружены проблемы с сертификатами.",
                                               release_text("2").substr(std::string("notify МАЛВЕК | ").size()),
                                               "sound", "sound"}));
}

TEST(TrayStatusUrl, IsTheServersOwnEndpoint) {
    EXPECT_EQ(tray_status_url(8000), "http://127.0.0.1:8000/api/tray-status");
    EXPECT_EQ(tray_status_url(65535), "http://127.0.0.1:65535/api/tray-status");
    EXPECT_EQ(tray_status_url(1), "http://127.0.0.1:1/api/tray-status");
}

}  // namespace
}  // namespace malvek
