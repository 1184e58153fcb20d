/*
 * Splits audio into three bands at two crossover frequencies and sums them again with a gain for
 * each band. The constructor copies filter coefficients into six sections per channel, and Sample
 * runs them as a tree whose signs keep the bands in phase. SetGains only posts targets; the
 * processing calls pick them up through StepGains and glide towards them. Filter histories persist
 * between calls until ClearState.
 */
#include "audio/effects/EqBandSplitter.h"

#include <cmath>

namespace {

struct Coefficients {
    double b0, b1, b2, a1, a2;
};

// Second-order section with a double real pole, from the bilinear transform; k is prewarped so
// that the crossover lands exactly on fc, where both outputs are at half amplitude. Needs 0 < fc <
// rate / 2, since the tangent breaks down at the ends. At fc = rate / 4, k equals wc: the low-pass
// gets b = 0.25, 0.5, 0.25 and a1 = a2 = 0.
Coefficients LinkwitzRiley(double fc, uint32_t rate, bool highPass)
{
    const double wc = 2.0 * M_PI * fc;
    const double k = wc / std::tan(M_PI * fc / rate);
    const double t = k * k + wc * wc + 2.0 * k * wc;
    Coefficients c;
    if (highPass) {
        c.b0 = c.b2 = k * k / t;
        c.b1 = -2.0 * k * k / t;
    } else {
        c.b0 = c.b2 = wc * wc / t;
        c.b1 = 2.0 * wc * wc / t;
    }
    c.a1 = (2.0 * wc * wc - 2.0 * k * k) / t;
    c.a2 = (k * k + wc * wc - 2.0 * k * wc) / t;
    return c;
}

// A value far smaller than tiny is lost in the addition and returns as exact zero, while an
// ordinary sample is unchanged. This keeps denormals out of the feedback; floating-point
// reordering that cancels the two steps would defeat it.
inline float Flush(float v, float tiny)
{
    v += tiny;
    v -= tiny;
    return v;
}

} // namespace

float lr_filter::Run(State& st, float xin)
{
    const float x = Flush(xin, 1e-20f);
    const float y = Flush(static_cast<float>(b0 * x + b1 * st.x1 + b2 * st.x2 - a1 * st.y1 - a2 * st.y2), 1e-20f);
    st.x2 = st.x1;
    st.x1 = x;
    st.y2 = st.y1;
    st.y1 = y;
    return y;
}

void lr_filter::ProcessStereo(float& left, float& right)
{
    left = Run(m_state[0], left);
    right = Run(m_state[1], right);
}

float lr_filter::ProcessMono(float sample) { return Run(m_state[0], sample); }

void lr_filter::Clear()
{
    m_state[0] = State();
    m_state[1] = State();
}

lr2_lpf::lr2_lpf(double crossover, uint32_t sampleRate)
{
    const Coefficients c = LinkwitzRiley(crossover, sampleRate, false);
    b0 = c.b0, b1 = c.b1, b2 = c.b2, a1 = c.a1, a2 = c.a2;
}

lr2_hpf::lr2_hpf(double crossover, uint32_t sampleRate)
{
    const Coefficients c = LinkwitzRiley(crossover, sampleRate, true);
    b0 = c.b0, b1 = c.b1, b2 = c.b2, a1 = c.a1, a2 = c.a2;
}

float eq_band_splitter::Section::Run(float xin)
{
    const float x = xin;
    const float y = Flush(static_cast<float>(b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2), 1e-18f);
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
}

eq_band_splitter::eq_band_splitter(int low, int high, uint32_t sampleRate) : m_low(low), m_high(high), m_rate(sampleRate)
{
    const lr_filter filters[6] = {lr2_lpf(low, sampleRate), lr2_lpf(high, sampleRate), lr2_lpf(high, sampleRate),
                                  lr2_hpf(low, sampleRate), lr2_hpf(high, sampleRate), lr2_hpf(high, sampleRate)};
    // Sections S0..S5 take the filters [0], [1], [4], [3], [2], [5].
    const int order[6] = {0, 1, 4, 3, 2, 5};
    for (Channel& channel : m_channel) {
        for (int s = 0; s < 6; ++s) {
            const lr_filter& f = filters[order[s]];
            channel.s[s].a1 = f.a1;
            channel.s[s].a2 = f.a2;
            channel.s[s].b0 = f.b0;
            channel.s[s].b1 = f.b1;
            channel.s[s].b2 = f.b2;
        }
    }
}

void eq_band_splitter::SetGains(double low, double mid, double high)
{
    m_pendingTarget[0].store(low, std::memory_order_relaxed);
    m_pendingTarget[1].store(mid, std::memory_order_relaxed);
    m_pendingTarget[2].store(high, std::memory_order_relaxed);
    // Incremented after the three stores, with release, so a StepGains that sees the new serial
    // also sees these targets. If it overlaps a later call and reads a mixture, that call's own
    // increment makes it read again.
    m_pendingSerial.fetch_add(1, std::memory_order_release);
}

void eq_band_splitter::StepGains()
{
    const int serial = m_pendingSerial.load(std::memory_order_acquire);
    if (serial != m_seenSerial) {
        m_seenSerial = serial;
        for (int b = 0; b < 3; ++b)
            m_target[b] = m_pendingTarget[b].load(std::memory_order_relaxed);
        m_remaining = kGainSteps;
    }
    if (m_remaining <= 0) {
        for (int b = 0; b < 3; ++b)
            m_gain[b] = m_target[b];
        return;
    }
    // Dividing the remaining distance by the remaining steps gives equal increments: from 0 to 1
    // with 4 left, each adds 0.25. A new target restarts the count from the current gain, so there
    // is no jump. The call after the last step assigns the target exactly, removing rounding
    // error.
    for (int b = 0; b < 3; ++b)
        if (m_gain[b] != m_target[b])
            m_gain[b] += (m_target[b] - m_gain[b]) / m_remaining;
    --m_remaining;
}

float eq_band_splitter::Sample(Channel& c, float x) const
{
    // The low band passes through both halves of the upper crossover, and m - b gives it the phase
    // shift the other bands get there. Negating h and subtracting q alternates the signs of the
    // bands. With all gains at 1 the sum is therefore an all-pass: the phase turns, the level
    // stays flat.
    const float a = c.s[0].Run(x);
    const float m = c.s[1].Run(a);
    const float b = c.s[2].Run(a);
    const float h = c.s[3].Run(x);
    const float r = c.s[4].Run(-h);
    const float q = c.s[5].Run(-h);
    return static_cast<float>((m - b) * m_gain[0] + r * m_gain[1] - q * m_gain[2]);
}

void eq_band_splitter::ProcessStereo(float* buffer, int frames)
{
    for (int i = 0; i < frames; ++i) {
        buffer[2 * i] = Sample(m_channel[0], buffer[2 * i]);
        buffer[2 * i + 1] = Sample(m_channel[1], buffer[2 * i + 1]);
        // The index restarts in every call, so each non-empty block steps the gains once after its
        // first frame, however short it is.
        if (i % kStepSamples == 0)
            StepGains();
    }
}

void eq_band_splitter::ProcessMono(float* samples, int count)
{
    for (int i = 0; i < count; ++i) {
        samples[i] = Sample(m_channel[0], samples[i]);
        if (i % kStepSamples == 0)
            StepGains();
    }
}

bool eq_band_splitter::IsSettled() const
{
    // A posted but unread target counts as unsettled, otherwise a caller that skips settled blocks
    // could leave new gains waiting.
    if (m_remaining > 0 || m_pendingSerial.load(std::memory_order_acquire) != m_seenSerial)
        return false;
    for (int b = 0; b < 3; ++b)
        if (m_gain[b] != m_target[b])
            return false;
    for (const Channel& channel : m_channel)
        for (const Section& s : channel.s)
            if (s.x1 != 0.0f || s.x2 != 0.0f || s.y1 != 0.0f || s.y2 != 0.0f)
                return false;
    return true;
}

void eq_band_splitter::ClearState()
{
    // Only the histories are cleared; a gain ramp in progress continues, so IsSettled can still be
    // false afterwards.
    for (Channel& channel : m_channel)
        for (Section& s : channel.s)
            s.x1 = s.x2 = s.y1 = s.y2 = 0.0f;
}
