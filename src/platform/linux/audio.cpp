/*
 * Plays MP3 data held in memory through PulseAudio, decoding with mpg123. Opening first tries the
 * server's default sink with a short-lived stream, then the other sinks, and returns an output
 * bound to the first that accepts one. That output only queues sounds; its worker thread takes
 * them in order, decodes each piece by piece and writes the samples to a stream opened for that
 * sound. A closing flag, checked between slices, lets destruction cut the current sound short. The
 * library table must be loaded before anything else here runs.
 */
#include "platform/audio.hpp"

#include "identity.hpp"

#include "platform/linux/audio_libraries.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace malvek::platform {
namespace {

// The loaded table; only called once open_audio_output has loaded it.
const linux_desktop::AudioLibraries& audio_api() { return **linux_desktop::audio_libraries(); }

// The identity is a string literal, so its data ends in a NUL.
const char* const client_name = identity::product_name.data();
constexpr std::size_t read_chunk = 64 * 1024;   // MP3 bytes handed to the decoder at a time
// At 44.1 kHz, 16-bit stereo (176,400 bytes a second) one slice holds about 46 ms of sound.
constexpr std::size_t write_slice = 8 * 1024;   // PCM bytes per write, so closing is noticed soon
constexpr pa_usec_t target_latency_us = 100'000;  // a short buffer keeps a cut-off quick

pa_simple* open_stream(const std::string& device, const pa_sample_spec& sample_format, int* error) {
    pa_buffer_attr attr;
    // The value -1 leaves a field to the server; only the target length is set, for example 17,640
    // bytes for 100 ms of 44.1 kHz 16-bit stereo.
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(audio_api().pa_usec_to_bytes(target_latency_us, &sample_format));
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(-1);
    return audio_api().pa_simple_new(nullptr, client_name, PA_STREAM_PLAYBACK, device.empty() ? nullptr : device.c_str(),
                         "notification", &sample_format, nullptr, &attr, error);
}

// The server's sinks other than its default one, in the server's order. Runs a private main
// loop on the calling thread until both answers are in.
Result<std::vector<std::string>> other_sinks() {
    // Filled by the callbacks below, which run inside the main loop iterations on this same
    // thread, so it needs no lock; pending counts the answers still to come.
    struct Query {
        std::string default_sink;
        std::vector<std::string> sinks;
        int pending = 0;
    } query;

    pa_mainloop* loop = audio_api().pa_mainloop_new();
    if (!loop) return fail("pa_mainloop_new failed");
    pa_context* context = audio_api().pa_context_new(audio_api().pa_mainloop_get_api(loop), client_name);
    // Every return after this point goes through here, so that the context is released before the
    // loop it is attached to.
    auto finish = [&](Result<std::vector<std::string>> result) {
        if (context) {
            audio_api().pa_context_disconnect(context);
            audio_api().pa_context_unref(context);
        }
        audio_api().pa_mainloop_free(loop);
        return result;
    };
    if (!context) return finish(fail("pa_context_new failed"));
    // Without autospawn, a missing server is reported as an error instead of being started by this
    // query.
    if (audio_api().pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        return finish(fail(audio_api().pa_strerror(audio_api().pa_context_errno(context))));
    }
    // Each iteration blocks until something happens. A context that has failed or terminated will
    // never become ready, so it ends the wait with its error.
    for (;;) {
        pa_context_state_t state = audio_api().pa_context_get_state(context);
        if (state == PA_CONTEXT_READY) break;
        if (!PA_CONTEXT_IS_GOOD(state)) return finish(fail(audio_api().pa_strerror(audio_api().pa_context_errno(context))));
        if (audio_api().pa_mainloop_iterate(loop, 1, nullptr) < 0) return finish(fail("PulseAudio main loop failed"));
    }

    // The count goes down even when the info is null, since a failed answer is still an answer and
    // the wait below must end.
    auto on_server = [](pa_context*, const pa_server_info* info, void* user) {
        auto* q = static_cast<Query*>(user);
        if (info && info->default_sink_name) q->default_sink = info->default_sink_name;
        --q->pending;
    };
    // Called once for each sink and then once more with a non-zero eol, for the end of the list or
    // an error; only that last call counts as the answer.
    auto on_sink = [](pa_context*, const pa_sink_info* info, int eol, void* user) {
        auto* q = static_cast<Query*>(user);
        if (eol != 0) {
            --q->pending;
            return;
        }
        if (info && info->name) q->sinks.emplace_back(info->name);
    };
    pa_operation* ops[2] = {audio_api().pa_context_get_server_info(context, on_server, &query),
                            audio_api().pa_context_get_sink_info_list(context, on_sink, &query)};
    // Callbacks run only while the loop iterates, so counting the operations after starting them
    // cannot miss an answer.
    for (pa_operation* op : ops) {
        if (!op) return finish(fail(audio_api().pa_strerror(audio_api().pa_context_errno(context))));
        ++query.pending;
    }
    while (query.pending > 0) {
        if (!PA_CONTEXT_IS_GOOD(audio_api().pa_context_get_state(context)) || audio_api().pa_mainloop_iterate(loop, 1, nullptr) < 0) {
            // A lost connection would leave pending above zero for good. Cancelling keeps the
            // callbacks from running later, and the names gathered so far are still returned.
            for (pa_operation* op : ops) audio_api().pa_operation_cancel(op);
            break;
        }
    }
    for (pa_operation* op : ops) audio_api().pa_operation_unref(op);
    // The caller has already tried the default sink, so it is not offered a second time.
    std::erase(query.sinks, query.default_sink);
    return finish(std::move(query.sinks));
}

// Plays queued sounds one after the other on a thread of its own; closing ends the sound that
// is playing at the next slice.
class PulseAudioOutput final : public AudioOutput {
public:
    // The thread starts in the body, when the mutex, the queue and the flag it uses are already
    // initialised.
    explicit PulseAudioOutput(std::string device) : device_(std::move(device)) {
        worker_ = std::thread([this] { run(); });
    }

    ~PulseAudioOutput() override {
        {
            // Setting the flag under the mutex keeps the worker from missing the wake-up between
            // testing its condition and going to sleep.
            std::lock_guard lock(mutex_);
            closing_ = true;
        }
        wake_.notify_all();
        worker_.join();
    }

    // Success means queued, not played: only the span is stored, and later decoding or stream
    // errors are not reported back.
    Result<> play_mp3(std::span<const std::uint8_t> mp3) override {
        {
            std::lock_guard lock(mutex_);
            if (closing_) return fail("the audio output is closing");
            queue_.push_back(mp3);
        }
        wake_.notify_one();
        return {};
    }

private:
    void run() {
        for (;;) {
            std::span<const std::uint8_t> sound;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return closing_.load() || !queue_.empty(); });
                // Closing comes before the queue, so sounds still waiting are dropped.
                if (closing_) return;
                sound = queue_.front();
                queue_.pop_front();
            }
            // The lock is released by now, so new sounds can be queued while this one plays.
            play(sound);
        }
    }

    // Decodes from memory and writes as it goes; any failure ends only this sound.
    void play(std::span<const std::uint8_t> mp3) {
        int error = MPG123_OK;
        mpg123_handle* decoder = audio_api().mpg123_new(nullptr, &error);
        if (!decoder) return;
        audio_api().mpg123_param(decoder, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
        // Signed 16-bit samples at whatever rate and channel count the file has.
        audio_api().mpg123_format_none(decoder);
        const long* rates = nullptr;
        std::size_t rate_count = 0;
        audio_api().mpg123_rates(&rates, &rate_count);
        for (std::size_t i = 0; i < rate_count; ++i) {
            audio_api().mpg123_format(decoder, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
        }
        if (audio_api().mpg123_open_feed(decoder) != MPG123_OK) {
            audio_api().mpg123_delete(decoder);
            return;
        }

        pa_simple* stream = nullptr;
        // 256 KiB of samples; output that does not fit stays in the decoder and is fetched by the
        // inner loop below.
        std::vector<unsigned char> pcm(read_chunk * 4);
        bool failed = false;
        // Handles one decoder result. A new format opens a stream with the file's rate and
        // channels; if the format changes midway, the old stream is played out first so that its
        // end is not lost.
        auto handle = [&](int ret, std::size_t produced) {
            if (ret == MPG123_NEW_FORMAT) {
                long rate = 0;
                int channels = 0, encoding = 0;
                audio_api().mpg123_getformat(decoder, &rate, &channels, &encoding);
                if (stream) {
                    audio_api().pa_simple_drain(stream, nullptr);
                    audio_api().pa_simple_free(stream);
                }
                pa_sample_spec sample_format{PA_SAMPLE_S16NE, static_cast<std::uint32_t>(rate),
                                    static_cast<std::uint8_t>(channels)};
                int pa_error = 0;
                stream = open_stream(device_, sample_format, &pa_error);
                if (!stream) failed = true;
            }
            // Writing 20,000 bytes takes slices of 8192, 8192 and 3616, with the closing flag
            // checked before each.
            for (std::size_t at = 0; stream && at < produced && !closing_; at += write_slice) {
                std::size_t n = std::min(write_slice, produced - at);
                if (audio_api().pa_simple_write(stream, pcm.data() + at, n, nullptr) < 0) {
                    failed = true;
                    break;
                }
            }
        };

        // A file of 150,000 bytes is fed as 65,536, 65,536 and 18,928.
        for (std::size_t offset = 0; offset < mp3.size() && !failed && !closing_;) {
            std::size_t chunk = std::min(read_chunk, mp3.size() - offset);
            std::size_t produced = 0;
            int ret = audio_api().mpg123_decode(decoder, mp3.data() + offset, chunk, pcm.data(), pcm.size(), &produced);
            offset += chunk;
            handle(ret, produced);
            // Calls without input collect what the decoder still holds, until it asks for more
            // data.
            while (ret != MPG123_ERR && ret != MPG123_NEED_MORE && !failed && !closing_) {
                ret = audio_api().mpg123_decode(decoder, nullptr, 0, pcm.data(), pcm.size(), &produced);
                handle(ret, produced);
            }
            if (ret == MPG123_ERR) failed = true;
        }

        if (stream) {
            // On closing, buffered sound is thrown away; otherwise draining waits until the last
            // samples have been heard.
            if (closing_) {
                audio_api().pa_simple_flush(stream, nullptr);
            } else {
                audio_api().pa_simple_drain(stream, nullptr);
            }
            audio_api().pa_simple_free(stream);
        }
        audio_api().mpg123_delete(decoder);
    }

    const std::string device_;  // empty: the server's default sink
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::span<const std::uint8_t>> queue_;
    // Atomic because playback reads it without holding the mutex.
    std::atomic<bool> closing_ = false;
    std::thread worker_;
};

}  // namespace

Result<std::unique_ptr<AudioOutput>> open_audio_output() {
    auto libraries = linux_desktop::audio_libraries();
    if (!libraries) return std::unexpected(libraries.error());
    static std::once_flag decoder_init;
    // The table is known to be loaded here, and the guard runs the decoder's set-up once however
    // many outputs are opened.
    std::call_once(decoder_init, [] { audio_api().mpg123_init(); });

    // Opening a short-lived stream proves that the device takes sound.
    const pa_sample_spec probe{PA_SAMPLE_S16NE, 44100, 2};
    auto opens = [&](const std::string& device, int* error) {
        pa_simple* stream = open_stream(device, probe, error);
        if (!stream) return false;
        audio_api().pa_simple_free(stream);
        return true;
    };

    int default_error = 0;
    // The empty name is kept, so the choice of sink is left to the server again for each sound.
    if (opens({}, &default_error)) return std::make_unique<PulseAudioOutput>(std::string());
    std::string default_text = audio_api().pa_strerror(default_error);

    auto sinks = other_sinks();
    if (sinks) {
        for (const std::string& sink : *sinks) {
            int error = 0;
            if (opens(sink, &error)) return std::make_unique<PulseAudioOutput>(sink);
        }
    }
    // Also reached when the sinks could not be listed; errors from the other sinks are not passed
    // on.
    return fail(default_text);
}

}  // namespace malvek::platform
