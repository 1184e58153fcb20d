#pragma once

#include "audio/AudioProcessingComponent.h"

// A gain stage whose gain follows its target by a per-frame ramp: base of
// the faders and of the headphone cue mix.
class CGainStep : public CAudioProcessingComponent {
public:
    // Advances the gain as if `frames` frames had been processed and returns
    // the target gain; `step` receives the ramp step per frame. `which`
    // selects the gain of stages that hold several (the cue mix).
    virtual double AdvanceGain(double& step, int frames, int which) = 0;
};

namespace audio {

// The ramp length of a level change: 800 frames divided by the number of
// changes since the last block, at least one frame (any number of changes).
constexpr int kGainRampFrames = 800;
inline int GainRampSteps(int changeCount)
{
    if (changeCount < 1)
        changeCount = 1;
    if (changeCount > kGainRampFrames)
        changeCount = kGainRampFrames;
    return kGainRampFrames / changeCount;
}

// One frame of a gain ramp in single precision: moves `current` by `step`
// towards `target` and lands on the target exactly when the step reaches or
// passes it.
inline double StepGainTowards(double current, double target, double step)
{
    const float c = static_cast<float>(current);
    const float t = static_cast<float>(target);
    if (c == t)
        return target;
    const float s = static_cast<float>(step);
    // A hair of tolerance so that k steps of distance/k land after k frames
    // despite rounding.
    const float remaining = c < t ? t - c : c - t;
    if (remaining <= s * 1.0001f)
        return target;
    return c < t ? static_cast<double>(c + s) : static_cast<double>(c - s);
}

} // namespace audio
