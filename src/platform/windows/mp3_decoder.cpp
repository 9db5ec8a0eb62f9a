/*
 * Turns MP3 bytes held in memory into a wave format description and one contiguous run of 16-bit
 * PCM. The bytes go into a memory stream that a Media Foundation source reader pulls from; the
 * reader is told to output PCM, asked which format it settled on, then read block by block until
 * it reports the end. An early return leaves the release of interfaces and the shutdown to the two
 * scope-bound types.
 */
#include "platform/windows/mp3_decoder.hpp"

#include <mfapi.h>
#include <mfidl.h>
#include <mfreadwrite.h>
#include <objbase.h>
#include <shlwapi.h>

#include <limits>

#include "platform/windows/os_error.hpp"

// In mfplat's import library, but not in mingw-w64's headers.
extern "C" HRESULT WINAPI MFCreateMFByteStreamOnStream(IStream* stream, IMFByteStream** byte_stream);

namespace malvek::platform::win {
namespace {

// Owns one COM reference and releases it on destruction. out() hands a creating call the raw slot
// without releasing what it holds, so it is for one use on an empty object.
template <class T>
class Com {
public:
    Com() = default;
    Com(const Com&) = delete;
    Com& operator=(const Com&) = delete;
    ~Com() {
        if (p_) p_->Release();
    }
    T** out() { return &p_; }
    T* get() const { return p_; }
    T* operator->() const { return p_; }

private:
    T* p_ = nullptr;
};

// COM and Media Foundation for the current thread, for as long as this lives.
class MediaFoundationScope {
public:
    MediaFoundationScope() {
        HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        com_initialised_ = SUCCEEDED(com);  // RPC_E_CHANGED_MODE: the thread already has COM
        started_ = MFStartup(MF_VERSION, MFSTARTUP_LITE);
    }
    ~MediaFoundationScope() {
        if (SUCCEEDED(started_)) MFShutdown();
        // Balances only a CoInitializeEx that succeeded, S_FALSE included. After
        // RPC_E_CHANGED_MODE nothing was added, and uninitialising would take away the thread's
        // own COM.
        if (com_initialised_) CoUninitialize();
    }
    HRESULT status() const { return started_; }

private:
    bool com_initialised_ = false;
    HRESULT started_ = E_FAIL;
};

std::unexpected<Error> failed(const char* what, HRESULT hr) { return win::hresult_failure(what, hr); }

constexpr DWORD audio_stream = DWORD(MF_SOURCE_READER_FIRST_AUDIO_STREAM);

}  // namespace

Result<PcmSound> decode_mp3(std::span<const std::uint8_t> mp3) {
    if (mp3.size() > std::numeric_limits<UINT>::max()) return fail("the sound is too large");
    // Declared before every Com below: destructors run in reverse order, so the interfaces are
    // released before MFShutdown and CoUninitialize.
    MediaFoundationScope scope;
    if (FAILED(scope.status())) return failed("MFStartup failed", scope.status());

    Com<IStream> stream;
    *stream.out() = SHCreateMemStream(mp3.data(), UINT(mp3.size()));
    if (!stream.get()) return fail("SHCreateMemStream failed");
    Com<IMFByteStream> byte_stream;
    if (HRESULT hr = MFCreateMFByteStreamOnStream(stream.get(), byte_stream.out()); FAILED(hr))
        return failed("MFCreateMFByteStreamOnStream failed", hr);
    Com<IMFSourceReader> reader;
    if (HRESULT hr = MFCreateSourceReaderFromByteStream(byte_stream.get(), nullptr, reader.out()); FAILED(hr))
        return failed("cannot read the sound as MP3", hr);

    // Deselecting comes first; in the opposite order it would switch the audio stream off again.
    reader->SetStreamSelection(DWORD(MF_SOURCE_READER_ALL_STREAMS), FALSE);
    if (HRESULT hr = reader->SetStreamSelection(audio_stream, TRUE); FAILED(hr))
        return failed("the sound has no audio stream", hr);

    // A partial type: it fixes PCM at 16 bits and leaves sample rate and channels to the decoder,
    // which is why the full type is read back afterwards.
    Com<IMFMediaType> pcm;
    if (HRESULT hr = MFCreateMediaType(pcm.out()); FAILED(hr)) return failed("MFCreateMediaType failed", hr);
    pcm->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
    pcm->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_PCM);
    pcm->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, 16);
    if (HRESULT hr = reader->SetCurrentMediaType(audio_stream, nullptr, pcm.get()); FAILED(hr))
        return failed("cannot decode the sound to PCM", hr);

    Com<IMFMediaType> actual;
    if (HRESULT hr = reader->GetCurrentMediaType(audio_stream, actual.out()); FAILED(hr))
        return failed("cannot read the decoded format", hr);
    WAVEFORMATEX* wave = nullptr;
    UINT32 wave_size = 0;
    if (HRESULT hr = MFCreateWaveFormatExFromMFMediaType(actual.get(), &wave, &wave_size); FAILED(hr))
        return failed("cannot describe the decoded format", hr);
    PcmSound sound;
    // Copies wave_size bytes, as the structure can be longer than a plain WAVEFORMATEX; after that
    // the COM allocation can go.
    sound.format.assign(reinterpret_cast<const std::uint8_t*>(wave), reinterpret_cast<const std::uint8_t*>(wave) + wave_size);
    CoTaskMemFree(wave);

    for (;;) {
        DWORD flags = 0;
        Com<IMFSample> sample;
        if (HRESULT hr = reader->ReadSample(audio_stream, 0, nullptr, &flags, nullptr, sample.out()); FAILED(hr))
            return failed("decoding the sound failed", hr);
        // ReadSample can succeed without a sample, for example at the end of the stream.
        if (sample.get()) {
            Com<IMFMediaBuffer> buffer;
            if (HRESULT hr = sample->ConvertToContiguousBuffer(buffer.out()); FAILED(hr))
                return failed("cannot read a decoded block", hr);
            BYTE* data = nullptr;
            DWORD length = 0;
            if (SUCCEEDED(buffer->Lock(&data, nullptr, &length))) {
                sound.samples.insert(sound.samples.end(), data, data + length);
                buffer->Unlock();
            }
        }
        // Flags are tested after the append, so data delivered together with a flag is already
        // stored.
        if (flags & MF_SOURCE_READERF_ERROR) return fail("decoding the sound failed");
        if (flags & MF_SOURCE_READERF_ENDOFSTREAM) break;
    }
    if (sound.samples.empty()) return fail("the sound decoded to nothing");
    return sound;
}

}  // namespace malvek::platform::win
