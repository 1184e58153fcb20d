#pragma once

#include "audio/dsp/AudioProcessingComponent.h"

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

// One frame of a gain ramp: moves `current` by `step` towards `target` and
// lands on the target exactly when the step reaches or passes it (with a
// hair of tolerance, so that k steps of distance / k land after k frames).
inline double StepGainTowards(double current, double target, double step)
{
    if (current == target)
        return target;
    const double remaining = current < target ? target - current : current - target;
    if (remaining <= step * (1.0 + 1e-9))
        return target;
    return current < target ? current + step : current - step;
}

} // namespace audio
