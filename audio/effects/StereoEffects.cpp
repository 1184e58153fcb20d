#include "audio/effects/StereoEffects.h"

namespace {

template <class Spec>
void SetStereoDefaults(stereo_processor_spec* spec)
{
    if (!spec)
        return;
    auto left = std::make_unique<Spec>();
    left->sample_rate = spec->sample_rate;
    auto right = std::make_unique<Spec>();
    right->sample_rate = spec->sample_rate;
    spec->left = std::move(left);
    spec->right = std::move(right);
}

} // namespace

void SetCrusherStereoDefaults(stereo_processor_spec* spec) { SetStereoDefaults<crusher_spec>(spec); }
void SetTremoloStereoDefaults(stereo_processor_spec* spec) { SetStereoDefaults<tremolo_spec>(spec); }

stereo_bit_crusher::stereo_bit_crusher()
{
    SetChannels(std::make_unique<crusher>(), std::make_unique<crusher>());
    crusher_spec defaults;
    SetStereoSpec(*this, &defaults, &defaults);
}

stereo_tremolo::stereo_tremolo()
{
    numerator = 32;
    denominator = 1;
    tremolo_spec defaults;
    SetChannels(std::make_unique<tremolo>(defaults), std::make_unique<tremolo>(defaults));
    SetStereoSpec(*this, &defaults, &defaults);
}

void stereo_tremolo::OnNoteDurationChanged()
{
    for (processor* channel : {Left(), Right()})
        if (channel)
            channel->SetTempo(GetTempo());
    PassNoteDurationToChannels(numerator, denominator);
}
