#include "audio/effects/Delay.h"

#include <algorithm>
#include <cmath>

delay_spec::delay_spec(uint32_t rate)
{
    sample_rate = rate;
    max_delay_samples = 8 * rate;
    delay_samples = static_cast<uint32_t>(0.1 * rate);
}

void delay_spec::SetDelayMs(double maxMs, double ms)
{
    if (!(ms >= 0.0))
        ms = 0.0;
    delay_samples = static_cast<uint32_t>(std::min(ms, maxMs) * 0.001 * sample_rate);
    max_delay_samples = static_cast<uint32_t>(maxMs * 0.001 * sample_rate);
}

void SetDelayFromNote(delay_spec& spec, float tempo, int numerator, int denominator)
{
    if (!(tempo > 0.0f) || denominator == 0)
        return;
    spec.SetDelayMs(kMaxNoteDelayMs, static_cast<double>(numerator) / denominator * 60.0 / tempo * 1000.0);
}

delay::delay(const delay_spec& spec, bool filterOn) : m_filterOn(filterOn)
{
    numerator = 1;
    denominator = 1;
    const double line = kLineSeconds * spec.sample_rate;
    m_capacity = static_cast<uint32_t>(std::max(line, static_cast<double>(spec.max_delay_samples)));
    m_buffer.assign(static_cast<size_t>(m_capacity) + 1, 0.0f);
    m_silentRun = m_faintRun = m_capacity + 1;
    SetSpec(&spec);
}

template <class Change>
void delay::ChangeSpec(Change change)
{
    delay_spec spec;
    if (auto current = GetSpec())
        if (auto* typed = dynamic_cast<delay_spec*>(current.get()))
            typed->CopyTo(spec);
    change(spec);
    SetSpec(&spec);
}

void delay::SetParam1(float x)
{
    ChangeSpec([&](delay_spec& spec) {
        spec.dry_level = x;
        if (m_filterOn)
            spec.send_level = x;
    });
}

void delay::SetParam2(float x)
{
    ChangeSpec([&](delay_spec& spec) { spec.feedback = 0.9f * x; });
}

void delay::OnNoteDurationChanged()
{
    const float tempo = GetTempo() > 0.0f ? GetTempo() : 120.0f;
    ChangeSpec([&](delay_spec& spec) { SetDelayFromNote(spec, tempo, numerator, denominator); });
}

bool delay::Acceptable(const delay_spec& spec) const
{
    return spec.max_delay_samples != 0 && spec.delay_samples != 0 && spec.delay_samples <= spec.max_delay_samples &&
           spec.delay_samples <= m_capacity;
}

void delay::OnSpecChanged()
{
    auto* spec = dynamic_cast<delay_spec*>(CurrentSpec());
    if (!spec || !Acceptable(*spec))
        return;
    filter_spec band = filter_spec::Make(
        spec->sample_rate, filter_spec::kBandPass,
        std::isfinite(spec->filter_frequency) ? std::clamp(spec->filter_frequency, 1.0f, 22000.0f) : 3000.0f, 0.5f);
    band.band = 1;
    m_filter.SetSpec(&band);
}

void delay::ApplySpec()
{
    auto* spec = dynamic_cast<delay_spec*>(CurrentSpec());
    if (!spec || !Acceptable(*spec))
        return; // ignored whole, levels included
    if (spec->delay_samples != m_delay) {
        const int64_t read = static_cast<int64_t>(m_write) - spec->delay_samples;
        m_read = static_cast<uint32_t>(read < 0 ? read + m_capacity + 1 : read);
        m_delay = spec->delay_samples;
    }
    auto level = [](float v) { return std::isfinite(v) ? v : 0.0f; };
    m_dryRamp.Start(&m_dry, level(spec->dry_level), kRampSamples);
    m_sendRamp.Start(&m_send, level(spec->send_level), kRampSamples);
    m_wetRamp.Start(&m_wet, level(spec->wet_level), kRampSamples);
    m_feedbackRamp.Start(&m_feedback, level(spec->feedback), kRampSamples);
}

void delay::ResetState()
{
    m_muteMark = m_write;
    m_muteCountdown = m_capacity + 1;
    m_filter.ResetState();
    // While the countdown runs a read of material written before the mark
    // returns silence, and when it ends that material has been overwritten:
    // none of it can be read back again.
    m_silentRun = m_faintRun = m_capacity + 1;
}

bool delay::IsIdle() const
{
    if (IsSpecPending() || IsResetPending() || m_silentRun <= m_capacity)
        return false;
    for (const interpolator* ramp : {&m_dryRamp, &m_sendRamp, &m_wetRamp, &m_feedbackRamp})
        if (!ramp->IsDone())
            return false;
    return !m_filterOn || m_filter.IsIdle();
}

void delay::ProcessSamples(float* x, int count)
{
    if (m_buffer.empty())
        return;
    if (TakeResetRequest())
        ResetState();
    const uint32_t size = m_capacity + 1;
    float written = 0.0f; // the largest value stored, in size
    for (int i = 0; i < count; ++i) {
        m_read %= size;
        m_write = (m_read + m_delay) % size;
        const float s = std::isfinite(x[i]) ? x[i] : 0.0f;
        float v = s * m_send;
        float y = m_buffer[m_read];
        if (m_muteCountdown > 0) {
            const uint32_t mark = m_muteMark < m_read ? m_muteMark + size : m_muteMark;
            // Written before the reset: the D positions behind the mark.
            // The position at the mark itself holds the first new sample.
            const uint32_t behind = mark - m_read;
            if (behind >= 1 && behind <= m_delay)
                y = 0.0f;
            --m_muteCountdown;
        }
        m_feedbackRamp.Step();
        if (m_feedback != 0.0f) {
            float guarded = y + 1e-20f;
            guarded -= 1e-20f;
            float f = m_feedback * guarded;
            if (m_filterOn)
                f *= 0.97f;
            v += f;
        }
        if (m_filterOn)
            m_filter.ProcessFloats(&v, 1);
        // A runaway feedback (above 1) must not poison the line: a value
        // that is no longer finite is stored as silence.
        const float stored = std::isfinite(v) ? v : 0.0f;
        m_buffer[m_write] = stored;
        written = std::max(written, std::fabs(stored));
        m_dryRamp.Step();
        m_sendRamp.Step();
        m_wetRamp.Step();
        const float out = m_dry * s + m_wet * y;
        x[i] = std::isfinite(out) ? out : 0.0f;
        m_read = (m_read + 1) % size;
        m_write = (m_write + 1) % size;
    }
    const auto run = [&](uint32_t& samples, bool quiet) {
        const uint64_t longer = static_cast<uint64_t>(samples) + static_cast<uint64_t>(count);
        samples = quiet ? static_cast<uint32_t>(std::min<uint64_t>(size, longer)) : 0;
    };
    run(m_silentRun, written == 0.0f);
    run(m_faintRun, written < kDeadTail);
    if (m_faintRun >= size && m_silentRun < size && (!m_filterOn || m_filter.HistoryBelow(kDeadTail))) {
        // Everything that can still be read back, and the feedback filter's
        // history, is a dead tail's remainder: drop it as a reset does, so
        // the line holds nothing readable and the delay goes idle.
        ResetState();
    }
}
