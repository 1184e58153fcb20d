/*
 * Plans how far the fade has got through the weight table, lists where the old audio must be read,
 * and mixes that audio over the new block. FadeOut reads m_oldFragment and rewrites the block in
 * place, so both must hold their audio before it runs. The two weights add up to 1 at every frame,
 * so matching audio keeps its level.
 */
#include "deck/JumpCrossfade.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

struct CrossfadeTable {
    std::array<float, CJumpCrossfade::kTableSize> w{};
    CrossfadeTable()
    {
        for (int k = 0; k < CJumpCrossfade::kTableSize; ++k)
            w[size_t(k)] = k < 3584 ? 1.0f : static_cast<float>(std::cos((k - 3584) * M_PI / 512.0) * 0.5 + 0.5);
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

CJumpCrossfade::SPlan CJumpCrossfade::Plan(int counter, bool fragment, int frames)
{
    SPlan plan;
    const uint32_t n = static_cast<uint32_t>(std::min(std::max(counter, 0), kRunningBlocks));
    const uint32_t f = static_cast<uint32_t>(std::min(std::max(frames, 1), kMaxFrames));
    constexpr uint32_t kBlockSpan = 1u << 22; // 4096 entries x 2^16 / 64 blocks
    if (n == 0) {
        // The cosine part (entries 3584..4095) within the block.
        plan.step = (1u << 25) / f;
        // Half a step in, each frame samples the middle of its share: 32 frames step by 16
        // entries, from 3592 to 4088.
        plan.start = 14u * (1u << 24) + plan.step / 2;
    } else {
        plan.step = (fragment ? kBlockSpan * n : kBlockSpan) / f;
        // A block covers 64 entries, so 64 blocks left start at entry 0 and 8 left at 3584, where
        // the weights begin to fall. A fragment walks all 64 x n remaining entries at once.
        plan.start = (static_cast<uint32_t>(kRunningBlocks) - n) * kBlockSpan + plan.step / 2;
    }
    return plan;
}

int CJumpCrossfade::EntryOf(const SPlan& plan, int i)
{
    const uint64_t index = plan.start + static_cast<uint64_t>(plan.step) * static_cast<uint64_t>(std::max(i, 0));
    return static_cast<int>(std::min<uint64_t>(index >> 16, kTableSize - 1));
}

void CJumpCrossfade::PlanOldHead(int frames, double oldStep)
{
    for (int i = 0; i < frames; ++i)
        m_oldPositions[size_t(i)] = m_lastReadPosition + i * oldStep;
}

void CJumpCrossfade::PlanSnapshotHead(const double* positions, int frames, double fraction)
{
    for (int i = 0; i < frames; ++i)
        m_oldPositions[size_t(i)] = positions[i] + fraction;
}

void CJumpCrossfade::FadeOut(float* out, int frames, const SPlan& plan) const
{
    const auto& table = Table().w;
    for (int i = 0; i < frames; ++i) {
        const float w = table[size_t(EntryOf(plan, i))];
        out[2 * i] = m_oldFragment[size_t(2 * i)] * w + out[2 * i] * (1.0f - w);
        out[2 * i + 1] = m_oldFragment[size_t(2 * i + 1)] * w + out[2 * i + 1] * (1.0f - w);
    }
}
