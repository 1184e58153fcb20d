#include "audio/EffectMap.h"

#include "audio/effects/Effect.h"

#include <algorithm>

namespace {

const NoteFraction kGeneralTable[CEffectMap::kBeatCount] = {{1, 8}, {1, 6}, {1, 4}, {1, 2}, {3, 4}, {1, 1},
                                                            {3, 2}, {2, 1}, {4, 1}, {8, 1}, {16, 1}, {32, 1}};
const NoteFraction kDelayTable[CEffectMap::kBeatCount] = {{1, 32}, {1, 16}, {1, 8}, {1, 6}, {1, 4}, {1, 2},
                                                          {3, 4},  {1, 1},  {3, 2}, {2, 1}, {4, 1}, {8, 1}};

int32_t ClampIndex(int32_t index) { return std::clamp(index, 0, CEffectMap::kBeatCount - 1); }

} // namespace

NoteFraction CEffectMap::GeneralNote(int32_t index) { return kGeneralTable[ClampIndex(index)]; }
NoteFraction CEffectMap::DelayNote(int32_t index) { return kDelayTable[ClampIndex(index)]; }

NoteFraction CEffectMap::GetNoteForBeatIndex(int32_t type, int32_t index) const
{
    return LookupNote(type, std::clamp(index, 0, std::max(BeatCount(), 1) - 1));
}

NoteFraction CEffectMap::GetNoteForNormalized(int32_t type, float value) const
{
    const float v = std::clamp(value, 0.0f, 1.0f);
    return LookupNote(type, static_cast<int32_t>(11.0f * v));
}

NoteFraction CEffectMap::LookupNote(int32_t type, int32_t index) const
{
    if (type == kEffectTypeDelay || type == kEffectTypeEcho)
        return DelayNote(index);
    return GeneralNote(index);
}

void CEffectMap::ApplyParameter(int32_t which, CFXProcessor& unit, int32_t entry)
{
    switch (which) {
    case 1: ApplyP1(unit, entry); break;
    case 2: ApplyP2(unit, entry); break;
    case 3: ApplyP3(unit, entry); break;
    default: break;
    }
}
