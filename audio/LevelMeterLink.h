#pragma once

// The screen's level meters that the mixer and the preview player point at
// their blocks, and the lamp that shows the master limiter working, by
// layout name ("Master Level Meter", "Aux Input Level
// Meter", "Mic Input Level Meter", "Mic Level", "Level Meter SA"). The
// deck views install the binder at start-up; without it nothing is bound.
// A meter reads and resets the peak holds of its blocks (one block: its two
// channels; a left and a right block: each block's larger channel).
//
// Threads: GUI thread (graphs are built and torn down there). Whoever binds
// a block empties the meter before the block is destroyed.
class CAudioProcessingComponent;
class CLimiter;

struct SLevelMeterSources {
    CAudioProcessingComponent* main = nullptr;
    CAudioProcessingComponent* left = nullptr;
    CAudioProcessingComponent* right = nullptr;
};

using LevelMeterBinder = void (*)(const char16_t* meterName, const SLevelMeterSources& sources);
void SetLevelMeterBinder(LevelMeterBinder binder);

// Points the named meter at the sources; no sources empties it (nothing
// lit, nothing read). Nothing happens without a binder or such a meter.
void BindLevelMeter(const char16_t* meterName, const SLevelMeterSources& sources);
inline void EmptyLevelMeter(const char16_t* meterName) { BindLevelMeter(meterName, SLevelMeterSources{}); }

// The lamp ("Limiter Indicator") watches the limiter's count of blocks it
// reduced; null stops it watching. Nothing happens without a binder.
using LimiterLampBinder = void (*)(const char16_t* lampName, const CLimiter* limiter);
void SetLimiterLampBinder(LimiterLampBinder binder);
void BindLimiterLamp(const char16_t* lampName, const CLimiter* limiter);
