#include "deck/JumpCrossfade.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

constexpr double kPi = 3.14159265358979323846;

struct CrossfadeTable {
    std::array<float, CJumpCrossfade::kTableSize> w{};
    CrossfadeTable()
    {
        for (int k = 0; k < CJumpCrossfade::kTableSize; ++k)
            w[size_t(k)] = k < 3584 ? 1.0f : static_cast<float>(std::cos((k - 3584) * kPi / 512.0) * 0.5 + 0.5);
    }
};

const CrossfadeTable& Table()
{
    static const CrossfadeTable table;
    return table;
}

} // namespace

CJumpCrossfade::CJumpCrossfade()
{
    (void)Table(); // made here, so the audio thread never builds it
}

float CJumpCrossfade::Weight(int k)
{
    return Table().w[size_t(std::min(std::max(k, 0), kTableSize - 1))];
}

void CJumpCrossfade::PlanOldHead(int frames, double oldStep)
{
    for (int i = 0; i < frames; ++i)
        m_oldPositions[size_t(i)] = m_lastReadPosition + i * oldStep;
}

void CJumpCrossfade::FadeOut(float* out, int frames) const
{
    const uint32_t c = (1u << 25) / static_cast<uint32_t>(frames);
    uint32_t index = 14u * (1u << 24) + c / 2;
    const auto& table = Table().w;
    for (int i = 0; i < frames; ++i) {
        const float w = table[std::min<size_t>(index >> 16, kTableSize - 1)];
        out[2 * i] = m_oldFragment[size_t(2 * i)] * w + out[2 * i] * (1.0f - w);
        out[2 * i + 1] = m_oldFragment[size_t(2 * i + 1)] * w + out[2 * i + 1] * (1.0f - w);
        index += c;
    }
}
