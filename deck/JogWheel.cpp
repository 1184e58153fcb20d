/*
 * Turns jog wheel movement into playback changes by two paths. CJogWheelState collects nudges and
 * bends in atomics, and ApplyToRate folds them into the rate it is given. CTimeStampedWheel
 * expects a Tick with the wheel position followed by a Stamp with its time; Stamp works out a
 * speed from the two, and Feed pushes it to the platter in block-sized portions. When one half of
 * the pair is missing, the result reports a dropout.
 */
#include "deck/JogWheel.h"

#include "core/AtomicAdd.h"
#include "deck/TurntableDecoder.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

// ------------------------------------------------------------ jog state

void CJogWheelState::AddNudge(double seconds)
{
    // A NaN or infinity would stay in the running sum, so it is dropped here.
    if (!std::isfinite(seconds))
        return;
    AddToAtomic(m_nudgeSeconds, seconds);
    // Stored after the sum and with release order, so that ApplyToRate sees the amount once its
    // acquire exchange sees the flag.
    m_nudgePending.store(true, std::memory_order_release);
}

void CJogWheelState::SetPitchBendMode(bool on)
{
    m_bendMode.store(on, std::memory_order_relaxed);
    if (!on)
        m_bendAmount.store(0.0, std::memory_order_relaxed);
}

void CJogWheelState::AddPitchBend(double percent, uint32_t now)
{
    if (!std::isfinite(percent))
        return;
    AddToAtomic(m_bendAmount, percent);
    m_bendTime.store(now, std::memory_order_relaxed);
}

void CJogWheelState::SetCatchUp(int32_t amount, uint32_t now)
{
    m_catchUpAmount.store(amount, std::memory_order_relaxed);
    m_catchUpTime.store(now, std::memory_order_relaxed);
}

void CJogWheelState::SetCatchUpFlags(bool on)
{
    m_catchUp.store(on, std::memory_order_relaxed);
    m_catchUpArmed.store(on, std::memory_order_relaxed);
}

void CJogWheelState::ClearTouchValues()
{
    m_lastJogSpeed.store(0.0f, std::memory_order_relaxed);
    m_dataStale.store(false, std::memory_order_relaxed);
    m_catchUpAmount.store(0, std::memory_order_relaxed);
}

double CJogWheelState::ApplyToRate(double rate, double dt, bool paused, bool platterDriven)
{
    if (paused || platterDriven || !(dt > 0.0))
        return rate;
    if (m_nudgePending.exchange(false, std::memory_order_acquire))
        m_nudgeLeft += m_nudgeSeconds.exchange(0.0, std::memory_order_relaxed);
    double r = rate;
    if (m_bendMode.load(std::memory_order_relaxed))
        r *= 1.0 + m_bendAmount.load(std::memory_order_relaxed) / 100.0;
    if (m_nudgeLeft != 0.0) {
        const double most = kNudgeRateShare * std::max(std::fabs(rate), 0.0);
        // Spreads a nudge over several calls by capping the extra rate. With 0.02 s left, a dt of
        // 0.01 and a cap of 0.5, the wanted 2.0 becomes 0.5 and 0.015 s remain.
        const double extra = std::clamp(m_nudgeLeft / dt, -most, most);
        m_nudgeLeft -= extra * dt;
        if (std::fabs(m_nudgeLeft) < 1e-9 || most == 0.0)
            m_nudgeLeft = 0.0; // a standing deck is not nudged later
        r += extra;
    }
    return r;
}

// ------------------------------------------------- time-stamped wheel

CTimeStampedWheel::TickResult CTimeStampedWheel::Tick(CTurntableDecoder& engine, int32_t value, bool referenceOnly)
{
    TickResult result;
    if (m_tickSeen) {
        // Two control changes without a stamp between them.
        result.unmaskedDropout = true;
        engine.Jog().SetDataStale(true);
    }
    m_tickSeen = true;
    value &= 0x7F;
    if (referenceOnly || m_lastTick < 0) {
        m_lastTick = value;
        return result;
    }
    // Takes the shorter way round the 7-bit counter: from 126 to 2 the difference is -124, which
    // becomes 4.
    int32_t f = value - m_lastTick;
    if (f < -64)
        f += 128;
    if (f > 63)
        f -= 128;
    m_lastTick = value;
    m_tickTotal += f;
    result.delta = f;
    return result;
}

CTimeStampedWheel::StampResult CTimeStampedWheel::Stamp(CTurntableDecoder& engine, int32_t stamp, uint32_t hostMs, bool feed)
{
    StampResult result;
    CJogWheelState& jog = engine.Jog();
    if (!m_tickSeen) {
        result.dropout = EDropout::kUnmasked;
        jog.SetDataStale(true);
        return result;
    }
    m_tickSeen = false;
    stamp &= kStampWrap - 1;
    // The unsigned subtraction comes before the cast, so a wrap of the host clock still gives a
    // small difference.
    const int32_t dh = static_cast<int32_t>(hostMs - m_lastHost);
    m_lastHost = hostMs;
    int32_t dt = stamp - m_lastStamp;
    if (dt < 0)
        dt += kStampWrap;
    m_lastInterval = dt;

    const double m = (static_cast<double>(m_hostIntervals[0]) + m_hostIntervals[1] + m_hostIntervals[2] + dh) / 4.0;
    m_hostIntervals[0] = m_hostIntervals[1];
    m_hostIntervals[1] = m_hostIntervals[2];
    m_hostIntervals[2] = dh;
    // The whole wraps of the stamp that the host's time suggests.
    const double wraps = std::round(m / kWrapMs - static_cast<double>(dt) / kStampWrap);
    // If the average interval is 2.3 wraps and dt is 0.3 of one, this gives 2. The clamp keeps the
    // cast within the range of int64_t.
    const int64_t k = static_cast<int64_t>(std::clamp(wraps, -1.0e12, 1.0e12));

    if (m_tickTotal == 0) {
        m_timeTotal = 0;
        return result;
    }
    const int32_t ticks = std::abs(m_tickTotal);
    if ((m > 3.0 && ticks > 3) || (m > 6.0 && ticks > 2)) {
        // Too many ticks for the time between messages: some were lost.
        result.dropout = EDropout::kMasked;
        // The interval just stored belongs to the dropout, so the one before it takes its place in
        // the average.
        m_hostIntervals[2] = m_hostIntervals[1];
        m_tickTotal = 0;
        m_timeTotal = 0;
        m_lastStamp = stamp;
        return result;
    }
    int64_t wrapped = dt;
    if (k > 0)
        wrapped += k * kStampWrap;
    m_timeTotal += wrapped;
    m_lastStamp = stamp;

    const double a = jog.GetLastJogSpeed();
    const double turns = m_tickTotal / 900.0;
    double c = turns / (static_cast<double>(m_timeTotal) / 1270080.0);
    const double d = turns / (static_cast<double>(dt) / 1270080.0);
    // Falls back to the latest interval when the accumulated time fits the last speed clearly
    // worse. With a at 1.0, c at 2.0 and d at 1.2, 1.0 exceeds 0.7 and d is taken.
    if (std::fabs(c - a) > std::fabs(d - a) + 0.5) {
        c = d;
        m_timeTotal = dt;
    }
    // A total no 32-bit time could hold is as impossible as a negative one.
    if (m_timeTotal < 0 || m_timeTotal > std::numeric_limits<int32_t>::max()) {
        result.dropout = EDropout::kUnmasked;
        result.noTimeDiff = true;
        m_timeTotal = 0;
        return result;
    }
    if (m_timeTotal == 0)
        return result;

    jog.SetLastJogSpeed(static_cast<float>(c));
    result.measured = true;
    result.speed = c;
    if (m_timeTotal <= kLargestFedTime && feed) {
        result.entriesFed = Feed(engine, c);
        jog.SetDataStale(false);
    }
    m_tickTotal = 0;
    m_timeTotal = 0;
    return result;
}

int32_t CTimeStampedWheel::Feed(CTurntableDecoder& engine, double speed)
{
    const double platterScale = engine.Platter().RateFactor();
    int32_t fed = 0;
    // One block of audio (ms), in single precision as the block grid is.
    const float j = static_cast<float>(kBlockFrames) / static_cast<float>(engine.GetOutputSampleRate()) * 1000.0f;
    float i = static_cast<float>(static_cast<double>(m_timeTotal) / kStampUnitsPerMs);
    const float c = static_cast<float>(speed);
    const double scale = platterScale > 0.0 ? platterScale : 1.0;
    // A block length of zero would keep the loop below from ever ending.
    if (!(j > 0.0f))
        return 0;
    // With j at 10 and i at 25, two full blocks are pushed, then 5 ms are carried with half the
    // speed in m_blockSum. If the next call brings 8 ms, its first block mixes half the old speed
    // with half the new, and 3 ms are carried on.
    while (m_blockCarry + i >= j) {
        const float n = m_blockCarry > 0.0f ? (1.0f - m_blockCarry / j) * c + m_blockSum : c * std::min(i / j, 1.0f);
        engine.Platter().PushRingSpeed(n / scale);
        i = i - j + m_blockCarry;
        m_blockCarry = 0.0f;
        m_blockSum = 0.0f;
        ++fed;
    }
    m_blockCarry += std::max(i, 0.0f);
    m_blockSum += c * i / j;
    return fed;
}
