#pragma once

#include <cstdint>

// Helpers shared by the effects, the filters and the effect lists.
//
// Threads: BuildTrigTables runs while the stream is being configured, before
// audio processing uses the new rate; afterwards the tables are only read
// (audio thread included).

// Sine and cosine tables indexed by whole hertz for the stream's sample
// rate: entry i = sin / cos(2 pi i / rate), for i below rate / 2 (at most
// kTrigTableSize entries, so any rate is safe).
constexpr int kTrigTableSize = 48000;
void BuildTrigTables(uint32_t sampleRate);
uint32_t TrigTablesSampleRate();
// The rate of the running stream: the rate the tables were last built for,
// 44100 before any stream ran. New settings records, filters and oscillators take it
// as their default rate.
uint32_t StreamSampleRate();
int TrigTablesLength();
const float* SineTable();
const float* CosineTable();

// cos and sin of 2 pi hz / rate for a whole-hertz frequency: from the shared
// tables when they were built for this rate, computed otherwise. False (and
// cos 1, sin 0) when hz is not below rate / 2.
bool TrigAtFrequency(uint32_t sampleRate, int hz, float& cosine, float& sine);

// The 128-step logarithmic table: entry i = 10^(i/127 x (log10 max - log10 min) + log10 min).
void BuildLogTable128(double* table, double minimum, double maximum);
// Entry `index` of that table alone.
double LogTable128Entry(int index, double minimum, double maximum);

// A 0..1 control to 100..17000 Hz on the 128-step logarithmic scale; the
// index wraps (v slightly above 1 gives 100 Hz, slightly below 0 17000 Hz).
float KnobToLogFrequency(float v);

// Whether an effect type (0..12) sweeps: HPF, LPF, PHASER, FLANGER, REPEATER.
// Types outside the table are not sweep effects.
bool IsSweepEffectType(int type);
