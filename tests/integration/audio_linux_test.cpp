// The audio output: the embedded sound reaches the sound server's sink, closing cuts it short,
// and without a server opening fails with a text.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "assets/embedded.hpp"
#include "integration/linux_shell_command.hpp"
#include "support/desktop_session.hpp"
#include "platform/audio.hpp"

using namespace std::chrono_literals;
using malvek::testing::DesktopSession;
using malvek::testing::capture;

namespace {

constexpr int rate = 44100;
constexpr int channels = 2;

// What a sink's monitor heard: the loudest sample and how long the sound lasted from its first
// to its last audible sample.
struct Heard {
    int peak = 0;
    double audible_seconds = 0;
};

// Records `source` for `seconds` on a thread while `act` runs on this one.
template <class Act>
Heard record_while(const DesktopSession& session, const std::string& source, int seconds, Act act) {
    std::filesystem::path file = session.dir() / ("recording-" + source + ".raw");
    std::string command = "timeout " + std::to_string(seconds) + " parec -d " + source +
                          " --latency-msec=20 --raw --format=s16le --rate=" + std::to_string(rate) +
                          " --channels=" + std::to_string(channels) + " >'" + file.string() + "' 2>/dev/null";
    std::filesystem::remove(file);
    std::thread recorder([&] { (void)std::system(command.c_str()); });
    // Nothing plays before the recorder is taking samples.
    auto deadline = std::chrono::steady_clock::now() + 5s;
    std::error_code ec;
    while (std::chrono::steady_clock::now() < deadline &&
           !(std::filesystem::exists(file, ec) && std::filesystem::file_size(file, ec) > 0)) {
        std::this_thread::sleep_for(10ms);
    }
    act();
    recorder.join();

    std::ifstream in(file, std::ios::binary);
    std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::size_t count = bytes.size() / 2;
    Heard heard;
    std::ptrdiff_t first = -1, last = -1;
    for (std::size_t i = 0; i < count; ++i) {
        auto sample = static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[2 * i]) |
                                                (static_cast<std::uint8_t>(bytes[2 * i + 1]) << 8));
        int level = std::abs(static_cast<int>(sample));
        heard.peak = std::max(heard.peak, level);
        if (level > 300) {
            if (first < 0) first = static_cast<std::ptrdiff_t>(i);
            last = static_cast<std::ptrdiff_t>(i);
        }
    }
    if (first >= 0) heard.audible_seconds = double(last - first) / (rate * channels);
    return heard;
}

}  // namespace

TEST(LinuxAudio, EmbeddedSoundPlaysToTheEndOnTheDefaultSink) {
    DesktopSession session;
    ASSERT_TRUE(session.ok()) << session.error();
    auto output = malvek::platform::open_audio_output();
    ASSERT_TRUE(output) << output.error().text;

    Heard heard = record_while(session, "malvek_null.monitor", 4, [&] {
        auto started = std::chrono::steady_clock::now();
        ASSERT_TRUE((*output)->play_mp3(malvek::embedded::notification_mp3()));
        // play_mp3 only hands the sound over; the recording keeps running meanwhile.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 500ms);
    });
    EXPECT_GT(heard.peak, 2000);
    // The sound is a tone that fades out: about one second of it is above the audible level.
    EXPECT_GT(heard.audible_seconds, 0.9);
}

TEST(LinuxAudio, ClosingTheOutputCutsAPlayingSoundShort) {
    DesktopSession session;
    ASSERT_TRUE(session.ok()) << session.error();
    auto output = malvek::platform::open_audio_output();
    ASSERT_TRUE(output) << output.error().text;

    Heard heard = record_while(session, "malvek_null.monitor", 3, [&] {
        ASSERT_TRUE((*output)->play_mp3(malvek::embedded::notification_mp3()));
        std::this_thread::sleep_for(200ms);
        output->reset();
    });
    EXPECT_GT(heard.peak, 2000);
    EXPECT_LT(heard.audible_seconds, 0.6);
}

TEST(LinuxAudio, ADefaultSinkThatWillNotOpenGivesWayToAnother) {
    DesktopSession session;
    ASSERT_TRUE(session.ok()) << session.error();
    int status = 0;
    capture("pactl load-module module-null-sink sink_name=malvek_other", &status);
    ASSERT_EQ(status, 0);
    // The client's own default sink names one that does not exist.
    ::setenv("PULSE_SINK", "malvek_missing", 1);
    auto output = malvek::platform::open_audio_output();
    ::unsetenv("PULSE_SINK");
    ASSERT_TRUE(output) << output.error().text;

    Heard heard = record_while(session, "malvek_other.monitor", 4,
                               [&] { ASSERT_TRUE((*output)->play_mp3(malvek::embedded::notification_mp3())); });
    EXPECT_GT(heard.peak, 2000);
}

TEST(LinuxAudio, WithoutASoundServerOpeningFailsWithItsText) {
    std::filesystem::path nowhere = std::filesystem::path(MALVEK_BINARY_DIR) / "no-sound-server" / "native";
    ::setenv("PULSE_SERVER", ("unix:" + nowhere.string()).c_str(), 1);
    auto output = malvek::platform::open_audio_output();
    ASSERT_FALSE(output);
    EXPECT_FALSE(output.error().text.empty());
}

namespace {

bool mapped(const std::string& library) {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find(library) != std::string::npos) return true;
    return false;
}

}  // namespace

// The decoder and the sound server's client come into the process with the first output, not
// before (ctest runs each test in a process of its own).
TEST(LinuxAudio, TheAudioLibrariesAreMappedOnlyOnceAnOutputOpens) {
    for (const char* library : {"libmpg123", "libpulse"}) EXPECT_FALSE(mapped(library)) << library;
    DesktopSession session;
    ASSERT_TRUE(session.ok()) << session.error();
    auto output = malvek::platform::open_audio_output();
    ASSERT_TRUE(output) << output.error().text;
    for (const char* library : {"libmpg123", "libpulse-simple"}) EXPECT_TRUE(mapped(library)) << library;
}
