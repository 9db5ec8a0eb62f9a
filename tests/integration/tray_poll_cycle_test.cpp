// The poller's work per record and its loop, driven by scripted records and recorded effects.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tray/poll_cycle.hpp"

namespace malvek {
namespace {

namespace fs = std::filesystem;

platform::RgbaImage solid(std::uint8_t value) {
    return {1, 1, {value, value, value, 255}};
}

class PollCycle : public ::testing::Test {
  protected:
    void SetUp() override {
        marker_dir = fs::temp_directory_path() /
                     ("malvek-tray-poll-" +
                      std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(marker_dir);
        icons.normal = solid(1);
        icons.error = solid(2);
        effects.set_image = [this](const platform::RgbaImage& image) {
            events.push_back(image.pixels == icons.error.pixels ? "image error" : "image normal");
        };
        effects.notify = [this](std::string_view title, std::string_view body) {
            events.push_back("notify " + std::string(title) + " | " + std::string(body));
        };
        effects.play_sound = [this] { events.push_back("sound"); };
        effects.log = [this](std::string_view line) { events.push_back("log " + std::string(line)); };
    }
    void TearDown() override { fs::remove_all(marker_dir); }

    // Feeds one body through the reader and the cycle; returns the effects it caused.
    std::vector<std::string> poll(std::string_view body) {
        events.clear();
        auto record = parse_tray_status(body);
        EXPECT_TRUE(record) << body;
        if (record) handle_tray_status(*record, state, icons, marker_dir, effects);
        return events;
    }

    PollerState state;
    TrayIcons icons;
    PollEffects effects;
    fs::path marker_dir;
    std::vector<std::string> events;
};

using Events = std::vector<std::string>;
const std::string problems = "notify МАЛВЕК | Проблемы: ";
const std::string certificates = "notify МАЛВЕК | Обнаружены проблемы с сертификатами.";
std::string release_text(const std::string& v) {
    return "notify МАЛВЕК | Доступна новая версия " + v +
           " \xE2\x80\x94 откройте приложение, чтобы перейти к загрузке.";
}

TEST_F(PollCycle, ScriptedSequence) {
    // First record: a baseline for problems, but its release is announced.
    EXPECT_EQ(poll(R"({"has_problems":true,"last_new_problem_at":"A","problem_domains":["x"],
                      "release":{"target":"windows-x86_64-nsis","version":"0.3.0+7"}})"),
              (Events{"image error", release_text("0.3.0"), "sound"}));
    // The same again: only the image, set on every poll.
    EXPECT_EQ(poll(R"({"has_problems":true,"last_new_problem_at":"A","problem_domains":["x"],
                      "release":{"target":"windows-x86_64-nsis","version":"0.3.0"}})"),
              (Events{"image error"}));
    // A new token with two domains, in the order received, duplicates kept.
    EXPECT_EQ(
        poll(R"({"has_problems":false,"last_new_problem_at":"B","problem_domains":["b.ru","a.ru","b.ru"]})"),
        (Events{"image normal", problems + "b.ru, a.ru, b.ru", "sound"}));
    // A problem and a release in one poll: problem first, one sound.
    EXPECT_EQ(poll(R"({"has_problems":true,"last_new_problem_at":"C",
                      "release":{"target":"windows-x86_64-nsis","version":" 0.4.0 "}})"),
              (Events{"image error", certificates, release_text("0.4.0"), "sound"}));
    // Sound disabled: both shown, no sound.
    EXPECT_EQ(poll(R"({"has_problems":true,"last_new_problem_at":"D","notifications_sound_enabled":false,
                      "release":{"target":"windows-x86_64-nsis","version":"0.5.0"}})"),
              (Events{"image error", certificates, release_text("0.5.0")}));
    // No token: the tracker stays at D, so D again is not new.
    EXPECT_EQ(poll(R"({"has_problems":false})"), (Events{"image normal"}));
    EXPECT_EQ(poll(R"({"has_problems":false,"last_new_problem_at":"D"})"), (Events{"image normal"}));
}

TEST_F(PollCycle, SoundOnlyForNotificationsThatAskForIt) {
    poll(R"({"has_problems":false})");  // baseline
    // The problem asks for no sound and there is no release: silent.
    EXPECT_EQ(poll(R"({"has_problems":false,"last_new_problem_at":"A","notifications_sound_enabled":false})"),
              (Events{"image normal", certificates}));
    // Nothing new: the record's sound flag alone asks for nothing.
    EXPECT_EQ(poll(R"({"has_problems":false,"last_new_problem_at":"A","notifications_sound_enabled":true})"),
              (Events{"image normal"}));
}

TEST_F(PollCycle, WithoutAudioOutputNotificationsStillShow) {
    effects.play_sound = nullptr;
    EXPECT_EQ(poll(R"({"has_problems":false,"release":{"target":"t","version":"1"}})"),
              (Events{"image normal", release_text("1")}));
}

TEST_F(PollCycle, ReleaseClaimedBeforeAnythingIsShown) {
    // The marker exists by the time the first notification goes out.
    bool marker_seen_at_notify = false;
    effects.notify = [&](std::string_view, std::string_view) {
        marker_seen_at_notify = fs::exists(marker_dir / "t__1.notified");
    };
    poll(R"({"has_problems":false,"release":{"target":"t","version":"1"}})");
    EXPECT_TRUE(marker_seen_at_notify);
}

TEST_F(PollCycle, MarkerFailureIsLoggedAndNothingAnnounced) {
    fs::create_directories(marker_dir.parent_path());
    fs::remove_all(marker_dir);
    { std::ofstream(marker_dir) << "x"; }
    auto got = poll(R"({"has_problems":false,"release":{"target":"t","version":"1"}})");
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], "image normal");
    EXPECT_TRUE(got[1].starts_with("log [tray] failed to create release marker dir ")) << got[1];
    fs::remove(marker_dir);
}

// The loop: fetch at once, handle, wait 20 s; a stop ends it at the next check.
struct LoopScript {
    std::vector<std::optional<TrayStatus>> fetches;  // results in order; the loop fails the test past the end
    int stop_after_fetch = -1;  // a stop request arrives while this fetch (0-based) is in progress
    int stop_during_wait = -1;  // a stop request ends this wait (0-based)
};

std::vector<std::string> run_script(const LoopScript& script) {
    std::vector<std::string> calls;
    bool stopping = false;
    std::size_t fetch_no = 0;
    int wait_no = 0;
    run_poll_loop(PollLoopHooks{
        .is_stopping =
            [&] {
                calls.push_back("is_stopping");
                return stopping;
            },
        .fetch = [&]() -> std::optional<TrayStatus> {
            calls.push_back("fetch");
            if (fetch_no >= script.fetches.size()) {
                ADD_FAILURE() << "fetched past the script";
                stopping = true;
                return std::nullopt;
            }
            if (int(fetch_no) == script.stop_after_fetch) stopping = true;
            return script.fetches[fetch_no++];
        },
        .wait_for_stop =
            [&](std::chrono::nanoseconds limit) {
                calls.push_back(
                    "wait " +
                    std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()));
                if (wait_no++ == script.stop_during_wait) stopping = true;
                return stopping;
            },
        .handle =
            [&](const TrayStatus& r) { calls.push_back(r.has_problems ? "handle error" : "handle normal"); },
    });
    return calls;
}

TrayStatus record(bool problems) {
    TrayStatus r;
    r.has_problems = problems;
    return r;
}

TEST(PollLoop, PollsAtOnceThenEveryTwentySeconds) {
    EXPECT_EQ(run_script({.fetches = {record(false), std::nullopt, record(true)}, .stop_during_wait = 2}),
              (Events{"is_stopping", "fetch", "is_stopping", "handle normal", "wait 20",
                      // A failed poll changes nothing and still waits.
                      "is_stopping", "fetch", "wait 20", "is_stopping", "fetch", "is_stopping",
                      "handle error", "wait 20"}));
}

TEST(PollLoop, RecordArrivingAfterStopIsDiscarded) {
    EXPECT_EQ(run_script({.fetches = {record(false), record(true)}, .stop_after_fetch = 1}),
              (Events{"is_stopping", "fetch", "is_stopping", "handle normal", "wait 20", "is_stopping",
                      "fetch", "is_stopping"}));
}

TEST(PollLoop, StopBeforeTheFirstPollMeansNoRequest) {
    std::vector<std::string> calls;
    run_poll_loop(PollLoopHooks{
        .is_stopping =
            [&] {
                calls.push_back("is_stopping");
                return true;
            },
        .fetch =
            [&] {
                calls.push_back("fetch");
                return std::optional<TrayStatus>();
            },
        .wait_for_stop =
            [&](std::chrono::nanoseconds) {
                calls.push_back("wait");
                return true;
            },
        .handle = [&](const TrayStatus&) { calls.push_back("handle"); },
    });
    EXPECT_EQ(calls, (Events{"is_stopping"}));
}

TEST(PollLoop, StatusUrl) {
    EXPECT_EQ(tray_status_url(8000), "http://127.0.0.1:8000/api/tray-status");
    EXPECT_EQ(tray_status_url(65535), "http://127.0.0.1:65535/api/tray-status");
    EXPECT_EQ(tray_status_url(1), "http://127.0.0.1:1/api/tray-status");
}

}  // namespace
}  // namespace malvek
