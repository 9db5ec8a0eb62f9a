// The notification sound on Windows: decoding the embedded MP3 from memory, playing it to the
// default output (the test session's null sink, heard back through its monitor as the default
// recording device), cutting it short when the output closes, and a shell without any device.
#include <windows.h>
#include <mmsystem.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "assets/embedded.hpp"
#include "platform/audio.hpp"
#include "platform/text.hpp"
#include "platform/windows/wide_text.hpp"
#include "platform/windows/mp3_decoder.hpp"
#include "support/child_mode.hpp"
#include "tray/sound.hpp"

namespace malvek::platform {
namespace {

using namespace std::chrono_literals;

// Loudness of 16-bit samples, 0 for silence.
double rms(const std::int16_t* samples, std::size_t count) {
    if (count == 0) return 0;
    double sum = 0;
    for (std::size_t i = 0; i < count; ++i) sum += double(samples[i]) * samples[i];
    return std::sqrt(sum / double(count));
}

TEST(Mp3Decoding, TheEmbeddedSoundDecodesToAboutTwoSecondsOfAudible16BitPcm) {
    auto sound = win::decode_mp3(embedded::notification_mp3());
    ASSERT_TRUE(sound) << sound.error().text;
    const WAVEFORMATEX& format = sound->wave_format();
    EXPECT_EQ(format.wBitsPerSample, 16);
    EXPECT_EQ(format.nSamplesPerSec, 44100u);
    EXPECT_EQ(format.nChannels, 2);
    ASSERT_GT(format.nAvgBytesPerSec, 0u);
    double seconds = double(sound->samples.size()) / format.nAvgBytesPerSec;
    EXPECT_GT(seconds, 1.8);
    EXPECT_LT(seconds, 2.4);
    auto* samples = reinterpret_cast<const std::int16_t*>(sound->samples.data());
    EXPECT_GT(rms(samples, sound->samples.size() / 2), 300.0) << "the decoded sound is silent";
}

TEST(Mp3Decoding, BytesThatAreNotMp3AreRefused) {
    std::vector<std::uint8_t> zeros(8192, 0);
    std::string text(4096, 'x');
    auto bytes = [](const std::string& s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
    auto head = embedded::notification_mp3();
    const std::pair<const char*, std::vector<std::uint8_t>> cases[] = {
        {"zeros", zeros},
        {"text", bytes(text)},
        {"nothing", {}},
        {"the first 64 bytes of the sound", std::vector<std::uint8_t>(head.begin(), head.begin() + 64)},
    };
    for (const auto& [what, data] : cases) {
        auto sound = win::decode_mp3(data);
        EXPECT_FALSE(sound) << what << " decoded to " << (sound ? sound->samples.size() : 0) << " bytes";
    }
}

// Listens to the default recording device, which in the test session is the monitor of the
// sink that the default output plays to, in slices of 100 ms. The sound server may take a while
// to start a process's first stream, so tests wait for the sound rather than time it.
class Listener {
public:
    static constexpr int rate = 44100;
    static constexpr int slices = 120;  // 12 s at most
    static constexpr std::size_t slice_samples = rate / 10;

    Listener() : samples_(slices * slice_samples), headers_(slices) {
        WAVEFORMATEX format{};
        format.wFormatTag = WAVE_FORMAT_PCM;
        format.nChannels = 1;
        format.nSamplesPerSec = rate;
        format.wBitsPerSample = 16;
        format.nBlockAlign = 2;
        format.nAvgBytesPerSec = rate * 2;
        opened_ = waveInOpen(&handle_, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL);
        if (opened_ != MMSYSERR_NOERROR) return;
        for (int i = 0; i < slices; ++i) {
            headers_[i].lpData = reinterpret_cast<LPSTR>(&samples_[i * slice_samples]);
            headers_[i].dwBufferLength = DWORD(slice_samples * 2);
            waveInPrepareHeader(handle_, &headers_[i], sizeof(WAVEHDR));
            waveInAddBuffer(handle_, &headers_[i], sizeof(WAVEHDR));
        }
        waveInStart(handle_);
    }
    ~Listener() {
        if (opened_ != MMSYSERR_NOERROR) return;
        waveInReset(handle_);
        for (auto& header : headers_) waveInUnprepareHeader(handle_, &header, sizeof(WAVEHDR));
        waveInClose(handle_);
    }
    MMRESULT opened() const { return opened_; }

    // The loudness of the next 100 ms, once recorded; nothing when the recording has run out.
    std::optional<double> next() {
        if (next_ >= slices) return std::nullopt;
        WAVEHDR& header = headers_[next_];
        auto deadline = std::chrono::steady_clock::now() + 5s;
        while (!(header.dwFlags & WHDR_DONE) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        if (!(header.dwFlags & WHDR_DONE)) return std::nullopt;
        double level = rms(&samples_[next_ * slice_samples], header.dwBytesRecorded / 2);
        heard_.push_back(level);
        ++next_;
        return level;
    }
    // Slices until one is louder than `level`; false if none is within `limit` slices.
    bool until_louder_than(double level, int limit) {
        for (int i = 0; i < limit; ++i) {
            auto l = next();
            if (!l) return false;
            if (*l > level) return true;
        }
        return false;
    }
    std::string history() const {
        std::string out;
        for (double level : heard_) out += std::to_string(int(level)) + " ";
        return out;
    }

private:
    HWAVEIN handle_ = nullptr;
    std::vector<std::int16_t> samples_;
    std::vector<WAVEHDR> headers_;
    MMRESULT opened_ = MMSYSERR_ERROR;
    int next_ = 0;
    std::vector<double> heard_;
};

// The sound is a bell: it starts at about 11000 and dies away below 200 in under two seconds.
// Under load, Wine sometimes loses the first part of a stream, so the tests wait only for the bell
// to be well under way (3000) and judge what follows.
constexpr double heard = 200.0;
constexpr double ringing = 3000.0;

// Tests that listen to the one sink take turns, across the processes that ctest runs side by side.
class AudioOutput : public ::testing::Test {
protected:
    void SetUp() override {
        sink_ = CreateMutexW(nullptr, FALSE, L"MalvekTestSoundSink");
        ASSERT_TRUE(sink_);
        DWORD waited = WaitForSingleObject(sink_, 90000);
        ASSERT_TRUE(waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) << "the sink stayed busy";
        owned_ = true;
    }
    void TearDown() override {
        if (owned_) ReleaseMutex(sink_);
        if (sink_) CloseHandle(sink_);
    }

private:
    HANDLE sink_ = nullptr;
    bool owned_ = false;
};

TEST_F(AudioOutput, TheSoundReachesTheDefaultOutputAndPlaysToTheEnd) {
    auto output = open_audio_output();
    ASSERT_TRUE(output) << output.error().text;
    Listener listener;
    ASSERT_EQ(listener.opened(), MMRESULT(MMSYSERR_NOERROR)) << "the session has no recording device";
    auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE((*output)->play_mp3(embedded::notification_mp3()));
    // Returns at once: decoding is quick, and the sound is not waited for.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms);
    ASSERT_TRUE(listener.until_louder_than(ringing, 60)) << "the sound never arrived: " << listener.history();
    int loud = 1;
    while (auto level = listener.next()) {
        if (*level <= heard) break;
        ++loud;
    }
    // From 3000 the bell takes about 1.2 s to fade below 200.
    EXPECT_GE(loud, 9) << "the sound stopped early: " << listener.history();
    EXPECT_LE(loud, 25) << listener.history();
}

TEST_F(AudioOutput, ClosingTheOutputCutsTheSoundShort) {
    auto output = open_audio_output();
    ASSERT_TRUE(output) << output.error().text;
    Listener listener;
    ASSERT_EQ(listener.opened(), MMRESULT(MMSYSERR_NOERROR));
    ASSERT_TRUE((*output)->play_mp3(embedded::notification_mp3()));
    ASSERT_TRUE(listener.until_louder_than(ringing, 60)) << "the sound never arrived: " << listener.history();
    output->reset();
    // What the server had buffered may still come through; after that, silence, where the bell
    // would have rung on for more than a second.
    for (int i = 0; i < 5; ++i) listener.next();
    for (int i = 0; i < 10; ++i) {
        auto level = listener.next();
        ASSERT_TRUE(level);
        EXPECT_LT(*level, heard) << "the sound went on after the output closed: " << listener.history();
    }
}

TEST_F(AudioOutput, ASecondSoundDuringTheFirstIsHeardToo) {
    auto output = open_audio_output();
    ASSERT_TRUE(output) << output.error().text;
    Listener listener;
    ASSERT_EQ(listener.opened(), MMRESULT(MMSYSERR_NOERROR));
    ASSERT_TRUE((*output)->play_mp3(embedded::notification_mp3()));
    ASSERT_TRUE(listener.until_louder_than(ringing, 60)) << "the first sound never arrived: " << listener.history();
    ASSERT_TRUE((*output)->play_mp3(embedded::notification_mp3()));
    // A bell alone only fades; the second one makes the level rise again, within a second, since
    // it does not wait for the first to end.
    double quietest = ringing;
    bool rose = false;
    for (int i = 0; i < 10 && !rose; ++i) {
        auto level = listener.next();
        ASSERT_TRUE(level) << listener.history();
        quietest = std::min(quietest, *level);
        rose = *level > 2 * quietest && *level > 1000;
    }
    EXPECT_TRUE(rose) << "the second sound was not heard: " << listener.history();
}

TEST_F(AudioOutput, ABadSoundFailsThatPlaybackOnly) {
    auto output = open_audio_output();
    ASSERT_TRUE(output) << output.error().text;
    std::vector<std::uint8_t> junk(2048, 0x55);
    EXPECT_FALSE((*output)->play_mp3(junk));
    EXPECT_TRUE((*output)->play_mp3(embedded::notification_mp3()));
}

// The shell on a system without any audio device. Wine's audio drivers are chosen by the user's
// "Audio" setting, and an empty one means none: the child reads it from a hive of its own.
MALVEK_CHILD_MODE(open_audio_without_device) {
    std::wstring root = L"Software\\MalvekTests\\no-audio-" + std::to_wstring(GetCurrentProcessId());
    HKEY hive = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, root.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &hive, nullptr) !=
        ERROR_SUCCESS)
        return 10;
    const wchar_t none[] = L"";
    RegSetKeyValueW(hive, L"Software\\Wine\\Drivers", L"Audio", REG_SZ, none, sizeof none);
    if (RegOverridePredefKey(HKEY_CURRENT_USER, hive) != ERROR_SUCCESS) return 11;
    struct Cleanup {
        std::wstring root;
        HKEY hive;
        ~Cleanup() {
            RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
            RegCloseKey(hive);
            RegDeleteTreeW(HKEY_CURRENT_USER, root.c_str());
        }
    } cleanup{root, hive};

    auto output = open_audio_output();
    if (output) {
        std::printf("opened\n");
        return 0;
    }
    std::printf("error: %s\n", output.error().text.c_str());
    int lines = 0;
    (void)open_sound_output_or_warn([&](std::string_view line) {
        ++lines;
        std::printf("line: %.*s\n", int(line.size()), line.data());
    });
    std::printf("lines: %d\n", lines);
    std::fflush(stdout);
    return 3;
}

// Runs this test binary in child `mode`; returns its exit status and what it printed.
std::pair<DWORD, std::string> run_child(const char* mode) {
    wchar_t self[MAX_PATH * 4];
    GetModuleFileNameW(nullptr, self, DWORD(std::size(self)));
    std::wstring command = L"\"" + std::wstring(self) + L"\" --child " + utf8_to_wide(mode);

    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    CreatePipe(&read_end, &write_end, &inherit, 0);
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = write_end;
    startup.hStdError = write_end;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process))
        return {DWORD(-1), "CreateProcessW failed"};
    CloseHandle(write_end);
    std::string output;
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(read_end, buffer, sizeof buffer, &n, nullptr) && n > 0) output.append(buffer, n);
    WaitForSingleObject(process.hProcess, 60000);
    DWORD status = 0;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    CloseHandle(read_end);
    return {status, output};
}

TEST(AudioWithoutDevice, OpeningFailsAtOnceWithTheErrorTextAndOneTrayLine) {
    auto [status, output] = run_child("open_audio_without_device");
    std::erase(output, '\r');
    ASSERT_EQ(status, 3u) << output;
    EXPECT_NE(output.find("error: "), std::string::npos) << output;
    EXPECT_EQ(output.find("error: \n"), std::string::npos) << "an empty error text: " << output;
    EXPECT_NE(output.find("line: [tray] no audio output available, notifications will be silent: "), std::string::npos)
        << output;
    EXPECT_NE(output.find("lines: 1\n"), std::string::npos) << output;
}

}  // namespace
}  // namespace malvek::platform
