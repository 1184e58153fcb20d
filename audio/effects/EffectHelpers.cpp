/*
 * Provides shared trigonometric tables and frequency-scale conversions. BuildTrigTables fills the
 * tables and publishes their rate and length, which the accessors report as 0 until then.
 * TrigAtFrequency reads an entry when rate and index fit, and otherwise computes the same angle
 * directly. The logarithmic functions need no tables built first.
 */
#include "audio/effects/EffectHelpers.h"

#include <atomic>
#include <cmath>

namespace {
float g_sine[kTrigTableSize];
float g_cosine[kTrigTableSize];
std::atomic<uint32_t> g_rate{0};
std::atomic<int> g_length{0};
std::atomic<bool> g_built{false};
} // namespace

void BuildTrigTables(uint32_t sampleRate)
{
    if (g_built.load(std::memory_order_acquire) && g_rate.load(std::memory_order_relaxed) == sampleRate)
        return;
    int length = static_cast<int>(sampleRate / 2);
    if (length > kTrigTableSize)
        length = kTrigTableSize;
    for (int i = 0; i < length; ++i) {
        const double angle = 2.0 * M_PI * i / sampleRate;
        g_sine[i] = static_cast<float>(std::sin(angle));
        g_cosine[i] = static_cast<float>(std::cos(angle));
    }
    g_rate.store(sampleRate, std::memory_order_relaxed);
    g_length.store(length, std::memory_order_relaxed);
    // Stored last with release: after a first build, a reader that sees true also sees the
    // entries, rate and length. On a rebuild the flag is already true and cannot hold readers
    // back.
    g_built.store(true, std::memory_order_release);
}

uint32_t TrigTablesSampleRate() { return g_built.load(std::memory_order_acquire) ? g_rate.load(std::memory_order_relaxed) : 0; }
uint32_t StreamSampleRate()
{
    const uint32_t rate = TrigTablesSampleRate();
    return rate ? rate : 44100;
}

int TrigTablesLength() { return g_built.load(std::memory_order_acquire) ? g_length.load(std::memory_order_relaxed) : 0; }
const float* SineTable() { return g_sine; }
const float* CosineTable() { return g_cosine; }

bool TrigAtFrequency(uint32_t sampleRate, int hz, float& cosine, float& sine)
{
    if (hz < 0 || sampleRate == 0 || static_cast<uint32_t>(hz) >= sampleRate / 2) {
        cosine = 1.0f;
        sine = 0.0f;
        return false;
    }
    // The length test matters above 96000 Hz, where the tables are capped: at 192000, 50000 Hz is
    // valid but has no entry and is computed below.
    if (TrigTablesSampleRate() == sampleRate && hz < TrigTablesLength()) {
        cosine = g_cosine[hz];
        sine = g_sine[hz];
        return true;
    }
    const double angle = 2.0 * M_PI * hz / sampleRate;
    cosine = static_cast<float>(std::cos(angle));
    sine = static_cast<float>(std::sin(angle));
    return true;
}

double LogTable128Entry(int index, double minimum, double maximum)
{
    const double low = std::log10(minimum);
    const double span = std::log10(maximum) - low;
    return std::pow(10.0, index / 127.0 * span + low);
}

void BuildLogTable128(double* table, double minimum, double maximum)
{
    for (int i = 0; i < 128; ++i)
        table[i] = LogTable128Entry(i, minimum, maximum);
}

float KnobToLogFrequency(float v)
{
    // The index is truncated, not rounded: v = 0.5 gives 63.5, so entry 63, about 1278 Hz. The
    // mask keeps it within 0..127.
    return static_cast<float>(LogTable128Entry(static_cast<int>(127.0f * v) & 127, 100.0, 17000.0));
}

bool IsSweepEffectType(int type)
{
    // Indexed by effect type; types 10 and 11 yield false despite their enum names.
    static const bool kSweep[13] = {false, false, true, true, true, true, false, false, false, false, false, false, true};
    return type >= 0 && type <= 12 && kSweep[type];
}
