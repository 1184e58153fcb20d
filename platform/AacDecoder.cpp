#include "platform/AacDecoder.h"

#include <neaacdec.h>

#include <algorithm>
#include <cstdlib>

namespace platform {

namespace {
// An AudioSpecificConfig longer than this is no configuration we take.
constexpr size_t kMaxConfigBytes = 64;
// libfaad2 decodes at most this many bytes of one access unit (6144 bits
// per channel, 8 channels).
constexpr size_t kMaxUnitBytes = 6144 / 8 * 8;
// The channel configuration of an AudioSpecificConfig (0 when it cannot be
// read): object type (5 bits, 6 more when 31), rate index (4 bits, 24 more
// when 15), then the 4-bit configuration.
uint32_t ConfigChannels(const uint8_t* config, size_t length)
{
    uint64_t bits = 0;
    const size_t n = std::min<size_t>(length, 8);
    for (size_t i = 0; i < 8; ++i)
        bits = bits << 8 | (i < n ? config[i] : 0);
    int at = 0;
    auto take = [&](int count) {
        const uint32_t v = uint32_t(bits >> (64 - at - count)) & ((1u << count) - 1);
        at += count;
        return v;
    };
    if (take(5) == 31)
        take(6);
    if (take(4) == 15)
        take(24);
    return take(4);
}

} // namespace

AacDecoder::AacDecoder() = default;

AacDecoder::~AacDecoder()
{
    Close();
    std::free(m_stereo);
}

void AacDecoder::Close()
{
    if (m_handle != nullptr)
        NeAACDecClose(static_cast<NeAACDecHandle>(m_handle));
    m_handle = nullptr;
}

bool AacDecoder::Open(const uint8_t* config, size_t length, uint32_t* rate, uint32_t* channels)
{
    Close();
    if (config == nullptr || length < 2 || length > kMaxConfigBytes)
        return false;
    NeAACDecHandle handle = NeAACDecOpen();
    if (handle == nullptr)
        return false;
    NeAACDecConfigurationPtr settings = NeAACDecGetCurrentConfiguration(handle);
    settings->outputFormat = FAAD_FMT_FLOAT;
    settings->downMatrix = 1;
    settings->dontUpSampleImplicitSBR = 0;
    NeAACDecSetConfiguration(handle, settings);
    // The library wants writable bytes.
    unsigned char copy[kMaxConfigBytes];
    std::copy_n(config, length, copy);
    unsigned long configRate = 0;
    unsigned char configChannels = 0;
    if (NeAACDecInit2(handle, copy, static_cast<unsigned long>(length), &configRate, &configChannels) < 0) {
        NeAACDecClose(handle);
        return false;
    }
    // The library drops the output of the first unit it decodes; the
    // callers here decode the frame before the one they want themselves,
    // so the first unit of a stream (its priming) is delivered as well.
    NeAACDecPostSeekReset(handle, 1);
    m_handle = handle;
    m_configMono = ConfigChannels(config, length) == 1;
    if (m_configMono)
        configChannels = 1;
    if (rate != nullptr)
        *rate = static_cast<uint32_t>(configRate);
    if (channels != nullptr)
        *channels = configChannels;
    return true;
}

bool AacDecoder::Reserve(size_t samples)
{
    if (samples <= m_stereoCapacity)
        return true;
    float* grown = static_cast<float*>(std::realloc(m_stereo, samples * sizeof(float)));
    if (grown == nullptr)
        return false;
    m_stereo = grown;
    m_stereoCapacity = samples;
    return true;
}

bool AacDecoder::Decode(const uint8_t* unit, size_t length, Output* out)
{
    *out = Output{};
    if (m_handle == nullptr || unit == nullptr || length == 0 || length > kMaxUnitBytes)
        return false;
    NeAACDecFrameInfo info{};
    void* samples = NeAACDecDecode(static_cast<NeAACDecHandle>(m_handle), &info, const_cast<uint8_t*>(unit),
                                   static_cast<unsigned long>(length));
    if (samples == nullptr || info.error != 0 || info.channels == 0 || info.samples == 0)
        return false;
    const uint32_t sourceChannels = info.channels;
    const uint32_t frames = static_cast<uint32_t>(info.samples / sourceChannels);
    const float* source = static_cast<const float*>(samples);
    out->rate = static_cast<uint32_t>(info.samplerate);
    out->frames = frames;
    if (sourceChannels == 2 && m_configMono && info.ps == 0) {
        if (!Reserve(frames))
            return false;
        for (uint32_t f = 0; f < frames; ++f)
            m_stereo[f] = source[2 * f];
        out->samples = m_stereo;
        out->channels = 1;
        return true;
    }
    if (sourceChannels <= 2) {
        out->samples = source;
        out->channels = sourceChannels;
        return true;
    }
    if (!Reserve(static_cast<size_t>(frames) * 2))
        return false;
    for (uint32_t f = 0; f < frames; ++f) {
        m_stereo[2 * f] = source[f * sourceChannels];
        m_stereo[2 * f + 1] = source[f * sourceChannels + 1];
    }
    out->samples = m_stereo;
    out->channels = 2;
    return true;
}

} // namespace platform
