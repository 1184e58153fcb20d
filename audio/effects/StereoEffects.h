#pragma once

#include "audio/effects/Braker.h"
#include "audio/effects/Crusher.h"
#include "audio/effects/Delay.h"
#include "audio/effects/Flanger.h"
#include "audio/effects/ModulatedFilter.h"
#include "audio/effects/Phaser.h"
#include "audio/effects/Repeater.h"
#include "audio/effects/Reverb.h"
#include "audio/effects/RingModulator.h"
#include "audio/effects/Processor.h"
#include "audio/effects/Tremolo.h"

// Stereo forms of the channel effects: each owns one processor per channel
// with identical default settings records, and the default stereo settings records the effect
// lists start from.
//
// Threads: as stereo_processor.

// CRUSHER: two crushers; no tempo, no resets.
class stereo_bit_crusher : public stereo_processor {
public:
    stereo_bit_crusher();
    crusher* LeftCrusher() const { return static_cast<crusher*>(Left()); }
    crusher* RightCrusher() const { return static_cast<crusher*>(Right()); }
};

// TREMOLO: two tremolos; follows the note duration, takes no resets.
class stereo_tremolo : public stereo_processor, public UsesNoteDuration {
public:
    stereo_tremolo();
    void OnNoteDurationChanged() override;
    tremolo* LeftTremolo() const { return static_cast<tremolo*>(Left()); }
    tremolo* RightTremolo() const { return static_cast<tremolo*>(Right()); }
};

// DELAY: two delays with the feedback filter off; ECHO: on. Nothing else
// differs. Both follow the note duration and take resets.
class stereo_delay : public stereo_processor, public UsesNoteDuration, public ResettableState {
public:
    stereo_delay() : stereo_delay(false) {}
    void OnNoteDurationChanged() override;
    void ResetState() override { ResetChannelsIfNeeded(); }
    bool IsIdle() const override;
    delay* LeftDelay() const { return static_cast<delay*>(Left()); }
    delay* RightDelay() const { return static_cast<delay*>(Right()); }

protected:
    explicit stereo_delay(bool filterOn);
    void ProcessSamples(float* samples, int count) override;
};

class stereo_echo : public stereo_delay {
public:
    stereo_echo() : stereo_delay(true) {}
};

// FLANGER: two flangers with identical default settings records.
class stereo_flanger : public stereo_processor, public UsesNoteDuration, public ResettableState {
public:
    stereo_flanger();
    void OnNoteDurationChanged() override;
    void ResetState() override { ResetChannelsIfNeeded(); }
    flanger* LeftFlanger() const { return static_cast<flanger*>(Left()); }
    flanger* RightFlanger() const { return static_cast<flanger*>(Right()); }

protected:
    void ProcessSamples(float* samples, int count) override;
};

// PHASER: two phasers, from a stereo settings record holding two phaser settings records (used
// as they are, different phases included) or else from identical defaults.
class stereo_phaser : public stereo_processor, public UsesNoteDuration, public ResettableState {
public:
    explicit stereo_phaser(const processor_spec* spec = nullptr);
    void OnNoteDurationChanged() override;
    void ResetState() override { ResetChannelsIfNeeded(); }
    phaser* LeftPhaser() const { return static_cast<phaser*>(Left()); }
    phaser* RightPhaser() const { return static_cast<phaser*>(Right()); }

protected:
    void ProcessSamples(float* samples, int count) override;
};

// RINGMOD: two ring modulators; follows the note duration, takes no resets.
class stereo_ringmod : public stereo_processor, public UsesNoteDuration {
public:
    stereo_ringmod();
    void OnNoteDurationChanged() override;
    ringmod* LeftRingmod() const { return static_cast<ringmod*>(Left()); }
    ringmod* RightRingmod() const { return static_cast<ringmod*>(Right()); }
};

// LPF and HPF of the sweep kind: two swept filters, from a stereo settings record
// holding two swept-filter settings records or else from identical defaults.
class stereo_modulated_filter : public stereo_processor, public UsesNoteDuration, public ResettableState {
public:
    explicit stereo_modulated_filter(const processor_spec* spec = nullptr);
    void OnNoteDurationChanged() override;
    void ResetState() override { ResetChannelsIfNeeded(); }

protected:
    void ProcessSamples(float* samples, int count) override;
};

// REVERB: two reverbs with identical default settings records.
class stereo_new_fdn_reverb : public stereo_processor, public UsesNoteDuration, public ResettableState {
public:
    stereo_new_fdn_reverb();
    void OnNoteDurationChanged() override {}
    void ResetState() override { ResetChannelsIfNeeded(); }
    bool IsIdle() const override;

protected:
    void ProcessSamples(float* samples, int count) override;
};

// REPEATER and REVERSER: one repeater (the reverser's plays backwards)
// takes the whole interleaved block; there is no right channel processor.
class stereo_repeater : public stereo_processor, public UsesNoteDuration, public ResettableState, public SeedableEffect {
public:
    stereo_repeater() : stereo_repeater(false) {}
    void OnNoteDurationChanged() override;
    void ResetState() override { ResetChannelsIfNeeded(); }
    void SeedRandom(uint32_t seed) override { Repeater()->SeedRandom(seed); }
    repeater* Repeater() const { return static_cast<repeater*>(Left()); }

protected:
    explicit stereo_repeater(bool reverse);
    void ProcessSamples(float* samples, int count) override;
};

class stereo_reverser : public stereo_repeater {
public:
    stereo_reverser() : stereo_repeater(true) {}
};

// BRAKER: one braker takes the whole interleaved block.
class stereo_braker : public stereo_processor, public UsesNoteDuration, public ResettableState, public SeedableEffect {
public:
    stereo_braker();
    void OnNoteDurationChanged() override;
    void ResetState() override { ResetChannelsIfNeeded(); }
    void SeedRandom(uint32_t seed) override { Braker()->SeedRandom(seed); }
    braker* Braker() const { return static_cast<braker*>(Left()); }

protected:
    void ProcessSamples(float* samples, int count) override;
};

// Replace both channel settings records of `settings record` with the class defaults at the
// stereo settings record's sample rate. A null settings record is ignored.
// The delay's defaults: a 0.1 s delay in an 8 s line at the stereo rate.
void SetDelayStereoDefaults(stereo_processor_spec* spec);
void SetFlangerStereoDefaults(stereo_processor_spec* spec);
void SetPhaserStereoDefaults(stereo_processor_spec* spec);
void SetModulatedFilterStereoDefaults(stereo_processor_spec* spec);
void SetRingmodStereoDefaults(stereo_processor_spec* spec);
void SetReverbStereoDefaults(stereo_processor_spec* spec);
void SetRepeaterStereoDefaults(stereo_processor_spec* spec);
void SetBrakerStereoDefaults(stereo_processor_spec* spec);
void SetCrusherStereoDefaults(stereo_processor_spec* spec);
void SetTremoloStereoDefaults(stereo_processor_spec* spec);
