// Sound through waveOut: every playback is a waveOut stream of its own on the device chosen when
// the output was opened, so that overlapping sounds are mixed by the system.
#include "platform/audio.hpp"

#include <windows.h>
#include <mmsystem.h>

#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/text.hpp"
#include "platform/windows/wide_text.hpp"
#include "platform/windows/mp3_decoder.hpp"

namespace malvek::platform {
namespace {

std::string wave_error_text(MMRESULT code) {
    wchar_t text[MAXERRORLENGTH] = {};
    if (waveOutGetErrorTextW(code, text, MAXERRORLENGTH) != MMSYSERR_NOERROR || !text[0])
        return "waveOut error " + std::to_string(code);
    return wide_to_utf8(text) + " (waveOut error " + std::to_string(code) + ")";
}

// Any device that takes a plain CD-quality stream is a usable output.
WAVEFORMATEX probe_format() {
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 2;
    format.nSamplesPerSec = 44100;
    format.wBitsPerSample = 16;
    format.nBlockAlign = format.nChannels * format.wBitsPerSample / 8;
    format.nAvgBytesPerSec = format.nSamplesPerSec * format.nBlockAlign;
    return format;
}

// Opens `device` and plays a tenth of a second of silence through it. Besides proving the device,
// this has the path to it set up before the first real sound: under Wine with PulseAudio a
// process's first stream otherwise loses up to a second of its beginning.
MMRESULT try_open(UINT device) {
    WAVEFORMATEX format = probe_format();
    HWAVEOUT handle = nullptr;
    MMRESULT result = waveOutOpen(&handle, device, &format, 0, 0, CALLBACK_NULL);
    if (result != MMSYSERR_NOERROR) return result;
    std::vector<char> silence(format.nAvgBytesPerSec / 10, 0);
    WAVEHDR header{};
    header.lpData = silence.data();
    header.dwBufferLength = DWORD(silence.size());
    if (waveOutPrepareHeader(handle, &header, sizeof header) == MMSYSERR_NOERROR) {
        if (waveOutWrite(handle, &header, sizeof header) == MMSYSERR_NOERROR) {
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
            while (!(header.dwFlags & WHDR_DONE) && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            waveOutReset(handle);
        }
        waveOutUnprepareHeader(handle, &header, sizeof header);
    }
    waveOutClose(handle);
    return result;
}

// One sound being played: its stream, its samples and the header that hands them over.
struct Playback {
    HWAVEOUT handle = nullptr;
    win::PcmSound sound;
    WAVEHDR header{};
};

class WaveOutput final : public AudioOutput {
public:
    explicit WaveOutput(UINT device) : device_(device), worker_([this] { run(); }) {}

    ~WaveOutput() override {
        {
            std::lock_guard lock(mutex_);
            closing_ = true;
        }
        wake_.notify_all();
        worker_.join();
    }

    Result<> play_mp3(std::span<const std::uint8_t> mp3) override {
        auto sound = win::decode_mp3(mp3);
        if (!sound) return std::unexpected(sound.error());
        auto playback = std::make_unique<Playback>();
        playback->sound = std::move(*sound);
        if (MMRESULT r = waveOutOpen(&playback->handle, device_, &playback->sound.wave_format(), 0, 0, CALLBACK_NULL);
            r != MMSYSERR_NOERROR)
            return fail("waveOutOpen failed: " + wave_error_text(r));
        {
            std::lock_guard lock(mutex_);
            starting_.push_back(std::move(playback));
        }
        wake_.notify_all();
        return {};
    }

private:
    // The output's own thread: starts each handed-over sound, closes each finished one, and cuts
    // all of them short when the output closes.
    void run() {
        std::list<std::unique_ptr<Playback>> playing;
        std::unique_lock lock(mutex_);
        for (;;) {
            if (playing.empty())
                wake_.wait(lock, [&] { return closing_ || !starting_.empty(); });
            else
                wake_.wait_for(lock, std::chrono::milliseconds(20), [&] { return closing_ || !starting_.empty(); });
            if (closing_) break;
            auto started = std::move(starting_);
            starting_.clear();
            lock.unlock();
            for (auto& playback : started)
                if (start(*playback)) playing.push_back(std::move(playback));
                else waveOutClose(playback->handle);
            for (auto it = playing.begin(); it != playing.end();) {
                if ((*it)->header.dwFlags & WHDR_DONE) {
                    finish(**it);
                    it = playing.erase(it);
                } else {
                    ++it;
                }
            }
            lock.lock();
        }
        auto never_started = std::move(starting_);
        lock.unlock();
        for (auto& playback : never_started) waveOutClose(playback->handle);
        for (auto& playback : playing) {
            waveOutReset(playback->handle);
            finish(*playback);
        }
    }

    static bool start(Playback& playback) {
        playback.header.lpData = reinterpret_cast<LPSTR>(playback.sound.samples.data());
        playback.header.dwBufferLength = DWORD(playback.sound.samples.size());
        if (waveOutPrepareHeader(playback.handle, &playback.header, sizeof playback.header) != MMSYSERR_NOERROR)
            return false;
        if (waveOutWrite(playback.handle, &playback.header, sizeof playback.header) != MMSYSERR_NOERROR) {
            waveOutUnprepareHeader(playback.handle, &playback.header, sizeof playback.header);
            return false;
        }
        return true;
    }

    static void finish(Playback& playback) {
        waveOutUnprepareHeader(playback.handle, &playback.header, sizeof playback.header);
        waveOutClose(playback.handle);
    }

    const UINT device_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool closing_ = false;
    std::vector<std::unique_ptr<Playback>> starting_;
    std::thread worker_;  // last: starts once everything it uses exists
};

}  // namespace

Result<std::unique_ptr<AudioOutput>> open_audio_output() {
    MMRESULT default_result = try_open(WAVE_MAPPER);
    if (default_result == MMSYSERR_NOERROR) return std::unique_ptr<AudioOutput>(std::make_unique<WaveOutput>(WAVE_MAPPER));
    // The default device will not open: the first other device that does.
    UINT count = waveOutGetNumDevs();
    for (UINT device = 0; device < count; ++device)
        if (try_open(device) == MMSYSERR_NOERROR) return std::unique_ptr<AudioOutput>(std::make_unique<WaveOutput>(device));
    return fail(wave_error_text(default_result));
}

}  // namespace malvek::platform
