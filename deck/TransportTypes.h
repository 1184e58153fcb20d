#pragma once

#include <cstdint>

// The words of the deck engine's control calls, so that each call reads as
// a sentence: engine->TogglePlay(EPlay::kPlay, ERamp::kRamped).

// Whether a transport call starts or stops the deck.
enum class EPlay { kPlay, kPause };

// How a start or a stop moves the speed.
enum class ERamp {
    kRamped,    // along the start ramp (start time) or the brake ramp (brake time)
    kCut,       // at once: full speed or standing, any running ramp cleared
    kFlagOnly,  // only the paused state changes; a running ramp goes on as it was
};

// Whether a seek clears a running start or brake ramp.
enum class ESeekRamps { kClear, kKeep };

// Whether the caller already holds the engine lock.
enum class ECallerLock { kNotHeld, kHeld };

// A held control: pressed down or let go.
enum class EHold { kPress, kRelease };

// Which way a pitch bend or a nudge moves the speed.
enum class EPitchDirection { kUp, kDown };

// The transport modifiers a held control switches on and off.
enum class ETransportModifier {
    kRewind,       // the speed runs down by a step per block, to -5
    kFastForward,  // the speed runs up by a step per block, to 5
    kSeekSpeed,    // a fixed speed while held
    kCensor,       // plays backwards; on release the deck lands where it would have played to
};

// Whether a seek takes the slip shadow along.
enum class ESlipFollow { kStay, kMove };

// One of a loop's two points.
enum class ELoopPoint { kIn, kOut };

// How a platter is touched: to scratch it, or a motor platter's touch-stop.
enum class ETouch { kScratch, kStop };
