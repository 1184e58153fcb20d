#pragma once

#include "formats/BufferReader.h"
#include "library/songs/SongInfo.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

// A tiny audio "format" for tests and benchmarks: frame f of channel 0
// holds (f mod 2^20) / 2^21 and channel 1 its negative, so every decoded
// sample says which frame it came from. A song can give its own signal
// instead. The reader records every range it was asked for.
namespace testsupport {

inline float GeneratorValue(int64_t frame, int channel)
{
    const float v = static_cast<float>(frame % 1048576) / 2097152.0f;
    return channel == 0 ? v : -v;
}

inline int64_t GeneratorFrameOf(float left)
{
    return std::llround(static_cast<double>(left) * 2097152.0);
}

class CGeneratorSong : public CSongInfo {
public:
    CGeneratorSong(double rate, int64_t frames, bool stereo = true, bool ready = true)
        : CSongInfo(uint16_t(0), u"/generated/song.gen", false)
    {
        SetSampleRate(rate);
        SetLengthSamples(static_cast<double>(frames));
        SetStereo(stereo);
        SetInformationReady(ready);
        AddRef();
    }
    // Tests hold one reference from construction; Drop gives it back.
    void Drop() { Release(); }

    CBufferReader* CreateBufferReader(VAdariroDodAzadoz* cache, bool raisePriority) override;

    // Signal of frame f, channel c (0 left, 1 right).
    std::function<float(int64_t, int)> signal = GeneratorValue;
    // Frames from this one on are not delivered (a read comes up short).
    int64_t failFrom = INT64_MAX;
};

// A generated song with no file behind it, as the deck views' tests load
// it: 30 s at 44.1 kHz unless told otherwise.
class CFilelessGeneratorSong : public CGeneratorSong {
public:
    explicit CFilelessGeneratorSong(int64_t frames = 44100 * 30) : CGeneratorSong(44100.0, frames) {}
    bool HasFile() override { return false; }
};

class CGeneratorReader : public CBufferReader {
public:
    CGeneratorReader(CGeneratorSong* song, VAdariroDodAzadoz* cache, bool raisePriority, bool planar = false)
        : CBufferReader(song, cache, raisePriority), m_generator(song)
    {
        SetInterleavedMode(!planar);
        m_requests.reserve(8192); // recording allocates nothing in real-time checks
    }
    ~CGeneratorReader() override { StopThread(); }

    int32_t ReadInterleaved(float* buffer, int32_t firstFrame, int32_t count) override
    {
        const int32_t n = Deliverable(firstFrame, count);
        const int channels = m_generator->IsStereo() ? 2 : 1;
        for (int32_t i = 0; i < n; ++i)
            for (int c = 0; c < channels; ++c)
                buffer[i * channels + c] = m_generator->signal(firstFrame + i, c);
        return n;
    }

    int32_t ReadFrames(float* left, float* right, int32_t firstFrame, int32_t count) override
    {
        if (IsInterleavedMode())
            return CBufferReader::ReadFrames(left, right, firstFrame, count);
        const int32_t n = Deliverable(firstFrame, count);
        for (int32_t i = 0; i < n; ++i) {
            left[i] = m_generator->signal(firstFrame + i, 0);
            if (m_generator->IsStereo())
                right[i] = m_generator->signal(firstFrame + i, 1);
        }
        return n;
    }

    std::vector<std::pair<int32_t, int32_t>> Requests()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_requests;
    }
    void ClearRequests()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_requests.clear();
    }

private:
    int32_t Deliverable(int32_t firstFrame, int32_t count)
    {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            if (m_requests.size() < m_requests.capacity())
                m_requests.emplace_back(firstFrame, count);
        }
        const int64_t length = static_cast<int64_t>(m_generator->GetLengthSamples());
        const int64_t end = std::min<int64_t>({static_cast<int64_t>(firstFrame) + count, length, m_generator->failFrom});
        return static_cast<int32_t>(std::max<int64_t>(0, end - firstFrame));
    }

    CGeneratorSong* m_generator;
    std::mutex m_mutex;
    std::vector<std::pair<int32_t, int32_t>> m_requests;
};

inline CBufferReader* CGeneratorSong::CreateBufferReader(VAdariroDodAzadoz* cache, bool raisePriority)
{
    return new CGeneratorReader(this, cache, raisePriority);
}

} // namespace testsupport
