#pragma once

#include <algorithm>
#include <vector>

// One direction of an audio clock's callback: de-interleaved float channel
// buffers of one callback's frames. Every audio clock (the sound device, the
// preview player's output and its fallback clock) hands its render target
// one record per direction.
//
// Threads: allocated and freed by the clock's owner while no callback runs;
// the samples are written and read on the clock's thread.
struct AudioChannelRecord {
    static constexpr int kMaxChannels = 16;

    int channelCount = 0;
    int bytesPerChannel = 0;
    int present = 0;
    float* channels[kMaxChannels] = {};

    // Channel counts above 16 are clamped to 16; every buffer is zeroed.
    void Allocate(int channelCountWanted, int frames)
    {
        Free();
        const int count = std::clamp(channelCountWanted, 0, kMaxChannels);
        const int length = std::max(frames, 0);
        m_storage.assign(static_cast<size_t>(count) * static_cast<size_t>(length), 0.0f);
        for (int c = 0; c < count; ++c)
            channels[c] = m_storage.data() + static_cast<size_t>(c) * static_cast<size_t>(length);
        channelCount = count;
        bytesPerChannel = length * static_cast<int>(sizeof(float));
        present = 1;
        m_frames = length;
    }
    void Free()
    {
        std::fill(std::begin(channels), std::end(channels), nullptr);
        m_storage.clear();
        m_storage.shrink_to_fit();
        channelCount = 0;
        bytesPerChannel = 0;
        present = 0;
        m_frames = 0;
    }
    int Frames() const { return m_frames; }

private:
    std::vector<float> m_storage;
    int m_frames = 0;
};

// What an audio clock drives: one call per callback with `frames` frames.
// The call runs on the clock's thread (real-time) and must neither allocate
// nor wait.
class CAudioRenderTarget {
public:
    virtual ~CAudioRenderTarget() = default;
    virtual void RenderAudio(int frames, AudioChannelRecord& input, AudioChannelRecord& output) = 0;
    // Whether a render now would give silence and change nothing, so a clock
    // with no device to feed may stop until it is woken. Any thread. False
    // by default.
    virtual bool IsAtRest() { return false; }
};
