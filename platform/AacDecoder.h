#pragma once

#include <cstddef>
#include <cstdint>

// An AAC access-unit decoder (libfaad2 behind it). It is opened from an
// AudioSpecificConfig (the decoder configuration of an MP4 "esds" or one
// made from an ADTS header), then given one raw access unit at a time and
// hands back 32-bit float samples, interleaved, at most 2 channels (5.1 is
// downmixed by the library; wider layouts keep their first two channels).
// Every decoded access unit yields its whole frame, the first one included
// (the priming the encoder put in front is the caller's to skip).
//
// Threads: one thread at a time per decoder; no locks, no global state.
namespace platform {

class AacDecoder {
public:
    AacDecoder();
    ~AacDecoder();
    AacDecoder(const AacDecoder&) = delete;
    AacDecoder& operator=(const AacDecoder&) = delete;

    // Opens (again, dropping every state of an earlier stream) from the
    // configuration bytes. False for an empty, oversized or refused
    // configuration; the decoder is then closed. *rate and *channels get
    // the configuration's own rate and channel count (the output of a
    // stream with implicit SBR may come out at twice that rate).
    bool Open(const uint8_t* config, size_t length, uint32_t* rate, uint32_t* channels);
    bool IsOpen() const { return m_handle != nullptr; }
    void Close();

    struct Output {
        const float* samples = nullptr; // interleaved, owned by the decoder until the next call
        uint32_t frames = 0;
        uint32_t channels = 0;          // 1 or 2
        uint32_t rate = 0;
    };
    // Decodes one access unit. False (and no samples) when the decoder is
    // not open or the unit does not decode; the decoder stays usable for
    // the next unit.
    bool Decode(const uint8_t* unit, size_t length, Output* out);

private:
    bool Reserve(size_t samples);

    void* m_handle = nullptr;
    // The configuration says one channel: a second channel the library
    // makes without parametric stereo is a copy and is dropped.
    bool m_configMono = false;
    float* m_stereo = nullptr; // first two channels of a wider layout
    size_t m_stereoCapacity = 0;
};

} // namespace platform
