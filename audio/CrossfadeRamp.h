#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

// A linear crossfade from one buffer to another over `length` frames, used
// when the EQ, the filter and the effect units switch. Audio thread only.
struct CrossfadeRamp {
    static constexpr uint32_t kSwitchFrames = 2000;

    uint32_t position = 0;
    uint32_t end = 0;
    uint32_t length = 0;

    void Start(uint32_t frames = kSwitchFrames)
    {
        position = 0;
        end = frames;
        length = frames;
    }
    bool IsFinished() const { return position == end || length == 0; }

    // out = from x (1 - r) + to x r per frame while the ramp runs, then `to`.
    // `out` may be `from` or `to`.
    void Mix(const float* from, const float* to, float* out, int frames)
    {
        if (!from || !to || !out || frames <= 0)
            return;
        int i = 0;
        if (!IsFinished()) {
            for (; i < frames && position != end; ++i, ++position) {
                const float r = static_cast<float>(position) / static_cast<float>(length);
                out[2 * i] = from[2 * i] * (1.0f - r) + to[2 * i] * r;
                out[2 * i + 1] = from[2 * i + 1] * (1.0f - r) + to[2 * i + 1] * r;
            }
        }
        if (i < frames && out != to)
            std::memmove(out + 2 * i, to + 2 * i, sizeof(float) * 2 * static_cast<size_t>(frames - i));
    }
};
