/*
 * Pairs single effects into stereo ones and fills stereo settings records with defaults for each
 * kind. The constructors create the channels first and, apart from the repeater and the braker,
 * then hand both their settings. Those two keep one processor in the left place and give it the
 * whole block. A change of tempo or note passes from the wrapper to its channels through
 * PassTempoAndNote. Wrappers that override ProcessSamples take a waiting reset before they process
 * the block.
 */
#include "audio/effects/StereoEffects.h"

namespace {

// Replaces both halves of the record with fresh defaults that keep only its sample rate; any
// channel settings it held are freed. A null record is ignored.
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

// The wrapper's tempo and note reach each channel that follows them.
void PassTempoAndNote(processor* left, processor* right, float tempo, int numerator, int denominator)
{
    // The tempo goes first because a channel such as ringmod works out its rate from tempo and
    // note together. A channel without UsesNoteDuration gets the tempo alone, and a null one is
    // skipped, which the single-processor wrappers rely on.
    for (processor* channel : {left, right}) {
        if (!channel)
            continue;
        channel->SetTempo(tempo);
        if (auto* timed = dynamic_cast<UsesNoteDuration*>(channel))
            timed->SetNoteDuration(numerator, denominator);
    }
}

} // namespace

void SetDelayStereoDefaults(stereo_processor_spec* spec)
{
    if (!spec)
        return;
    // delay_spec receives the rate through its constructor, so the template above, which assigns
    // it afterwards, is not used here.
    spec->left = std::make_unique<delay_spec>(spec->sample_rate);
    spec->right = std::make_unique<delay_spec>(spec->sample_rate);
}

void SetFlangerStereoDefaults(stereo_processor_spec* spec) { SetStereoDefaults<flanger_spec>(spec); }
void SetPhaserStereoDefaults(stereo_processor_spec* spec) { SetStereoDefaults<phaser_spec>(spec); }
void SetModulatedFilterStereoDefaults(stereo_processor_spec* spec) { SetStereoDefaults<modulated_filter_spec>(spec); }
void SetRingmodStereoDefaults(stereo_processor_spec* spec) { SetStereoDefaults<ringmod_spec>(spec); }
void SetReverbStereoDefaults(stereo_processor_spec* spec) { SetStereoDefaults<new_fdn_reverb_spec>(spec); }
// The right half is filled here too, although stereo_repeater has a processor only on the left.
void SetRepeaterStereoDefaults(stereo_processor_spec* spec) { SetStereoDefaults<repeater_spec>(spec); }
void SetBrakerStereoDefaults(stereo_processor_spec* spec) { SetStereoDefaults<braker_spec>(spec); }
void SetCrusherStereoDefaults(stereo_processor_spec* spec) { SetStereoDefaults<crusher_spec>(spec); }
void SetTremoloStereoDefaults(stereo_processor_spec* spec) { SetStereoDefaults<tremolo_spec>(spec); }

stereo_bit_crusher::stereo_bit_crusher()
{
    // Each side gets its own crusher, so state kept in one never mixes with the other. Both exist
    // before the settings are handed over.
    SetChannels(std::make_unique<crusher>(), std::make_unique<crusher>());
    crusher_spec defaults;
    SetStereoSpec(*this, &defaults, &defaults);
}

stereo_tremolo::stereo_tremolo()
{
    // 32 beats last 16 s at a tempo of 120. These are plain assignments, which by themselves tell
    // the channels nothing; OnNoteDurationChanged does that.
    numerator = 32;
    denominator = 1;
    tremolo_spec defaults;
    SetChannels(std::make_unique<tremolo>(defaults), std::make_unique<tremolo>(defaults));
    SetStereoSpec(*this, &defaults, &defaults);
}

void stereo_tremolo::OnNoteDurationChanged()
{
    PassTempoAndNote(Left(), Right(), GetTempo(), numerator, denominator);
}

stereo_delay::stereo_delay(bool filterOn)
{
    numerator = 1;
    denominator = 1;
    delay_spec defaults;
    // Both sides get the same filter choice, which is fixed at construction.
    SetChannels(std::make_unique<delay>(defaults, filterOn), std::make_unique<delay>(defaults, filterOn));
    SetStereoSpec(*this, &defaults, &defaults);
}

void stereo_delay::OnNoteDurationChanged() { PassTempoAndNote(Left(), Right(), GetTempo(), numerator, denominator); }

bool stereo_delay::IsIdle() const
{
    // A request still waiting at the wrapper counts as work even if both channels are quiet, since
    // skipping the block would leave it untaken. A missing channel also means not idle.
    return !IsSpecPending() && !IsResetPending() && m_left && m_right && m_left->IsIdle() && m_right->IsIdle();
}

void stereo_delay::ProcessSamples(float* samples, int count)
{
    // The reset comes before the block, so none of its samples are processed with the old state.
    if (TakeResetRequest())
        ResetState();
    stereo_processor::ProcessSamples(samples, count);
}

stereo_flanger::stereo_flanger()
{
    numerator = 32;
    denominator = 1;
    flanger_spec defaults;
    SetChannels(std::make_unique<flanger>(defaults), std::make_unique<flanger>(defaults));
    SetStereoSpec(*this, &defaults, &defaults);
}

void stereo_flanger::OnNoteDurationChanged() { PassTempoAndNote(Left(), Right(), GetTempo(), numerator, denominator); }

void stereo_flanger::ProcessSamples(float* samples, int count)
{
    if (TakeResetRequest())
        ResetState();
    stereo_processor::ProcessSamples(samples, count);
}

// Uses the given record only if it is a stereo one and both halves are phaser settings. If either
// half is missing or of another type, both sides get defaults; a null record ends there too,
// because the casts pass null on.
stereo_phaser::stereo_phaser(const processor_spec* spec)
{
    numerator = 32;
    denominator = 1;
    const auto* stereo = dynamic_cast<const stereo_processor_spec*>(spec);
    const auto* left = stereo ? dynamic_cast<const phaser_spec*>(stereo->left.get()) : nullptr;
    const auto* right = stereo ? dynamic_cast<const phaser_spec*>(stereo->right.get()) : nullptr;
    if (left && right) {
        SetChannels(std::make_unique<phaser>(*left), std::make_unique<phaser>(*right));
        SetStereoSpec(*this, left, right);
        return;
    }
    phaser_spec defaults;
    SetChannels(std::make_unique<phaser>(defaults), std::make_unique<phaser>(defaults));
    SetStereoSpec(*this, &defaults, &defaults);
}

void stereo_phaser::OnNoteDurationChanged() { PassTempoAndNote(Left(), Right(), GetTempo(), numerator, denominator); }

void stereo_phaser::ProcessSamples(float* samples, int count)
{
    if (TakeResetRequest())
        ResetState();
    stereo_processor::ProcessSamples(samples, count);
}

stereo_ringmod::stereo_ringmod()
{
    numerator = 32;
    denominator = 1;
    ringmod_spec defaults;
    // A ringmod built from a record passes audio unchanged until it has pending settings, so the
    // same defaults are handed over again on the next line.
    SetChannels(std::make_unique<ringmod>(defaults), std::make_unique<ringmod>(defaults));
    SetStereoSpec(*this, &defaults, &defaults);
}

void stereo_ringmod::OnNoteDurationChanged() { PassTempoAndNote(Left(), Right(), GetTempo(), numerator, denominator); }

stereo_modulated_filter::stereo_modulated_filter(const processor_spec* spec)
{
    numerator = 32;
    denominator = 1;
    const auto* stereo = dynamic_cast<const stereo_processor_spec*>(spec);
    const auto* left = stereo ? dynamic_cast<const modulated_filter_spec*>(stereo->left.get()) : nullptr;
    const auto* right = stereo ? dynamic_cast<const modulated_filter_spec*>(stereo->right.get()) : nullptr;
    // One matching half is not enough: the sides are set from the record together or from defaults
    // together.
    if (left && right) {
        SetChannels(std::make_unique<modulated_filter>(*left), std::make_unique<modulated_filter>(*right));
        SetStereoSpec(*this, left, right);
        return;
    }
    modulated_filter_spec defaults;
    SetChannels(std::make_unique<modulated_filter>(defaults), std::make_unique<modulated_filter>(defaults));
    SetStereoSpec(*this, &defaults, &defaults);
}

void stereo_modulated_filter::OnNoteDurationChanged()
{
    PassTempoAndNote(Left(), Right(), GetTempo(), numerator, denominator);
}

void stereo_modulated_filter::ProcessSamples(float* samples, int count)
{
    if (TakeResetRequest())
        ResetState();
    stereo_processor::ProcessSamples(samples, count);
}

stereo_new_fdn_reverb::stereo_new_fdn_reverb()
{
    numerator = 1;
    denominator = 1;
    new_fdn_reverb_spec defaults;
    // The two networks share no lines, so sound from one side never reaches the other's tail. With
    // equal settings their line lengths are equal as well, and equal inputs give equal outputs.
    // Together the rings take about 1.8 MB.
    SetChannels(std::make_unique<new_fdn_reverb>(defaults), std::make_unique<new_fdn_reverb>(defaults));
    SetStereoSpec(*this, &defaults, &defaults);
}

bool stereo_new_fdn_reverb::IsIdle() const
{
    // Both tails must have died away; a single sounding side keeps the pair working.
    return !IsSpecPending() && !IsResetPending() && m_left && m_right && m_left->IsIdle() && m_right->IsIdle();
}

void stereo_new_fdn_reverb::ProcessSamples(float* samples, int count)
{
    if (TakeResetRequest())
        ResetState();
    stereo_processor::ProcessSamples(samples, count);
}

stereo_repeater::stereo_repeater(bool reverse)
{
    numerator = 32;
    denominator = 1;
    // One repeater handles the interleaved stereo signal, which keeps both sides on the same
    // random decisions and loop position. The right place stays empty, and no settings are handed
    // over here, unlike in the two-channel wrappers.
    SetChannels(std::make_unique<repeater>(reverse), nullptr);
}

void stereo_repeater::OnNoteDurationChanged() { PassTempoAndNote(Left(), nullptr, GetTempo(), numerator, denominator); }

void stereo_repeater::ProcessSamples(float* samples, int count)
{
    if (TakeResetRequest())
        ResetState();
    // The base class's processing is bypassed, and the single processor gets the whole block with
    // both sides in it. Without one, the samples pass unchanged.
    if (Left())
        Left()->ProcessFloats(samples, count);
}

stereo_braker::stereo_braker()
{
    numerator = 32;
    denominator = 1;
    // As in the repeater, a single processor serves both sides, so code that uses Right() must
    // expect null.
    SetChannels(std::make_unique<braker>(), nullptr);
}

void stereo_braker::OnNoteDurationChanged() { PassTempoAndNote(Left(), nullptr, GetTempo(), numerator, denominator); }

void stereo_braker::ProcessSamples(float* samples, int count)
{
    // The wrapper takes the reset itself, because the base class's ProcessSamples is not called
    // here.
    if (TakeResetRequest())
        ResetState();
    if (Left())
        Left()->ProcessFloats(samples, count);
}
