#pragma once

#include "audio/effects/Crusher.h"
#include "audio/effects/Processor.h"
#include "audio/effects/Tremolo.h"

// Stereo forms of the channel effects: each owns one processor per channel
// with identical default specs, and the default stereo specs the effect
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

// Replace both channel specs of `spec` with the class defaults at the
// stereo spec's sample rate. A null spec is ignored.
void SetCrusherStereoDefaults(stereo_processor_spec* spec);
void SetTremoloStereoDefaults(stereo_processor_spec* spec);
