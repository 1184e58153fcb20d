#include "deck/PlatterControl.h"

#include "core/AtomicAdd.h"
#include "deck/TurntableDecoder.h"

#include <algorithm>
#include <cmath>

namespace {

// A target further than this from the newest (ms) starts a new local mean:
// a jump is taken whole, not averaged.
constexpr double kLocalMeanSpanMs = 50.0;
constexpr int kLocalMeanEntries = 32;
constexpr double kStillSpeed = 0.05;
constexpr double kStillReportedSpeed = 0.5;
constexpr int32_t kStillBlocks = 9;
constexpr int32_t kHoldOffBlocks = -8;
constexpr double kRestartStillSpeed = 0.025;
constexpr double kRestartSpeedFactor = 1.3;
constexpr double kPreviewKeepSpeed = 0.1;
constexpr int kAccelerationLag = 11;
// How often the stable-speed spread is measured (blocks).
constexpr int kSpreadEvery = 8;

} // namespace

CPlatterControl::TrackingParameters CPlatterControl::TrackingFor(int32_t kind, bool fineModel)
{
    TrackingParameters p;
    if (kind == 2) {
        p.lower = 617;
        p.upper = 620;
        p.window = 685;
        p.offset = 17.0;
    } else if (kind == 3) {
        p.lower = 922;
        p.upper = 985;
        p.window = 1105;
        p.offset = 22.0;
    } else {
        p.offset = fineModel ? 3.05 : 3.0;
        p.lower = 900;
        p.upper = static_cast<int32_t>(960.0 + p.offset);
        p.window = p.upper + 55;
    }
    return p;
}

double CPlatterControl::AlignedCueMs(double ms, EAlignment mode, double platterSeconds, double offsetSeconds,
                                     double rateFactor)
{
    if (mode == EAlignment::kNone || !std::isfinite(platterSeconds))
        return ms;
    const int64_t c = RevolutionMs(rateFactor);
    if (c <= 0)
        return ms;
    const double phase = std::trunc((platterSeconds - offsetSeconds) * 1000.0);
    if (!(std::fabs(phase) < 9.0e15))
        return ms;
    int64_t d = static_cast<int64_t>(phase) % c;
    if (d < 0)
        d += c;
    switch (mode) {
    case EAlignment::kPhase:
        return ms + static_cast<double>(d);
    case EAlignment::kNextTurn:
        return ms + static_cast<double>(d - c);
    case EAlignment::kNearest:
        return ms + static_cast<double>(d > c / 2 ? d - c : d);
    case EAlignment::kNone:
        break;
    }
    return ms;
}

void CPlatterControl::PushRingSpeed(double speed)
{
    int32_t w = m_writeIndex.load(std::memory_order_relaxed);
    if (w < 0)
        w = 0; // reads stopped by a touch-stop: the writer starts the ring again
    m_ring[size_t(w)].store(speed, std::memory_order_relaxed);
    m_writeIndex.store((w + 1) & (kPlatterRing - 1), std::memory_order_release);
}

void CPlatterControl::AddScratchDelta(double units)
{
    if (std::isfinite(units))
        AddToAtomic(m_scratchUnits, units);
}

void CPlatterControl::ResetStickerSlip()
{
    m_drift = 0.0;
    m_smoothedDrift = 0.0;
    m_publishedDrift.store(0.0);
    m_publishedSmoothedDrift.store(0.0);
    int32_t hold = m_hold.load();
    while (!m_hold.compare_exchange_weak(hold, std::min(hold + kHoldLimit, kHoldLimit))) {
    }
}

// ------------------------------------------------------------- GUI thread

void CPlatterControl::FillTargets(double ms)
{
    // As if the platter had turned at its reported speed until now, so a
    // platter that is already turning drives the deck from the first block.
    const double reported = m_reportedSpeed.load(std::memory_order_relaxed);
    const double blockMs = CTurntableDecoder::kMaxPieceFrames / m_engine.GetOutputSampleRate() * 1000.0;
    const double perBlockMs = std::isfinite(reported) && !m_engine.IsInternalMode() ? reported * blockMs : 0.0;
    for (int k = kTargetRing - 1; k >= 0; --k) {
        const int index = (m_targetIndex - k) & (kTargetRing - 1);
        m_targets[size_t(index)] = ms - k * perBlockMs;
        m_times[size_t(index)] = m_clockMs - k * blockMs;
    }
    for (int k = kTargetRing - 1; k >= 0; --k) {
        const int index = (m_targetIndex - k) & (kTargetRing - 1);
        // The local mean of a steady ramp: its entries back to 32 (or 50 ms).
        const double newest = m_targets[size_t(index)];
        double sum = 0.0;
        int n = 0;
        for (int j = 0; j < kLocalMeanEntries; ++j) {
            const double entry = newest - j * perBlockMs;
            if (std::fabs(entry - newest) > kLocalMeanSpanMs)
                break;
            sum += entry;
            ++n;
        }
        m_localMeans[size_t(index)] = sum / n;
        m_localTimeMeans[size_t(index)] = m_times[size_t(index)] - (kLocalMeanEntries - 1) / 2.0 * blockMs;
    }
    m_target = ms;
    m_targetCopy = ms;
    m_previousTarget = ms;
    m_previousSmoothed = SmoothedTarget();
    m_previousSmoothedTime = SmoothedTime();
    m_targetIndex = (m_targetIndex + 1) & (kTargetRing - 1);
}

double CPlatterControl::SmoothedTarget()
{
    double sum = 0.0;
    for (double mean : m_localMeans)
        sum += mean;
    return sum / kTargetRing;
}

double CPlatterControl::SmoothedTime()
{
    double sum = 0.0;
    for (double mean : m_localTimeMeans)
        sum += mean;
    return sum / kTargetRing;
}

void CPlatterControl::ClearDrift()
{
    m_drift = 0.0;
    m_smoothedDrift = 0.0;
}

void CPlatterControl::BeginScratch(bool paused)
{
    if (m_engine.m_platterTouched.load() || m_engine.m_touchStop.load()) {
        ClearDrift();
        return;
    }
    if (m_engine.IsInternalMode()) {
        m_engine.m_platterTouched.store(true);
        m_scratchPaused = paused;
        ClearDrift();
    }
    m_scratchUnits.store(0.0);
    FillTargets(m_engine.m_position * 1000.0);
}

void CPlatterControl::BeginTouchStop()
{
    if (m_engine.m_platterTouched.load() || m_engine.m_touchStop.load()) {
        ClearDrift();
        return;
    }
    if (m_engine.IsInternalMode()) {
        m_engine.m_touchStop.store(true);
        m_scratchPaused = m_engine.IsPaused();
        ClearDrift();
    }
    m_scratchUnits.store(0.0);
    FillTargets(m_engine.m_position * 1000.0);
    m_readIndex = -1;
    m_writeIndex.store(-1);
}

void CPlatterControl::EndScratch(double rampTime, double rampStart, bool keepTouchStop)
{
    m_releaseRampTime = rampTime;
    if (rampTime != 0.0) {
        if (m_engine.IsInternalMode())
            m_engine.m_transport.BeginReleaseRamp(1.0 - rampStart, rampTime);
        else
            m_releasePending.store(true);
    }
    if (keepTouchStop) {
        m_engine.m_touchStop.store(false);
        ClearDrift();
    } else {
        m_engine.m_platterTouched.store(false);
    }
}

void CPlatterControl::ResyncTracking()
{
    if (m_reportedSpeed.load() == 0.0)
        return;
    m_resync = true;
    RestartRing();
    m_hold.store(0);
}

void CPlatterControl::RestartRing()
{
    int32_t write = m_writeIndex.load();
    if (write < 0) {
        write = 0;
        m_writeIndex.store(0);
    }
    m_readIndex = (write + kPlatterRing) & (kPlatterRing - 1);
    m_holdOff = kHoldOffBlocks;
    m_stillCount = 0;
    m_idleBlocks = 0;
    m_restarting = true;
    m_restartCount = 0;
    m_wasDriving = false; // the next platter block takes the platter where it is
}

void CPlatterControl::ResetAccumulators()
{
    ClearDrift();
    m_lastSpeed = 0.0;
    m_acceleration = 0.0f;
    m_stillCount = 0;
    m_scratchUnits.store(0.0);
    m_publishedSpeed.store(0.0);
    FillTargets(m_engine.m_position * 1000.0);
    RestartRing();
}

// ------------------------------------------------------------ audio thread

double CPlatterControl::ReadRing(double speed, double blockSeconds)
{
    const double reported = m_reportedSpeed.load(std::memory_order_relaxed);
    if (std::fabs(speed) < kStillSpeed && std::fabs(reported) < kStillReportedSpeed)
        ++m_stillCount;
    else
        m_stillCount = 0;
    const int32_t write = m_writeIndex.load(std::memory_order_acquire);
    if (m_readIndex < 0 || write < 0)
        return reported;
    if (m_readIndex == write) {
        ++m_idleBlocks;
        return reported;
    }
    if (m_stillCount >= kStillBlocks)
        return reported;
    m_idleBlocks = 0;
    if (m_holdOff < 0) {
        ++m_holdOff;
    } else {
        const int32_t lag = (write - m_readIndex) & (kPlatterRing - 1);
        const double perBlock = std::fabs(m_lastSpeed) * blockSeconds;
        const double x = perBlock > 0.0 ? std::clamp(8.0 / perBlock, 40.0, 64.0) : 64.0;
        if (lag > x)
            m_readIndex = (write - 8) & (kPlatterRing - 1);
    }
    const double value = m_ring[size_t(m_readIndex)].load(std::memory_order_relaxed);
    m_readIndex = (m_readIndex + 1) & (kPlatterRing - 1);
    return value;
}

bool CPlatterControl::CorrectDrift(double speed)
{
    if (m_jogFollow.load(std::memory_order_relaxed)) {
        int32_t hold = m_hold.load();
        m_hold.store(std::min(hold + 20000, kHoldLimit));
        ClearDrift();
        return false;
    }
    if (m_readIndex < 0 || m_writeIndex.load(std::memory_order_relaxed) < 0 || m_hold.load() > 0)
        return false;
    if (std::fabs(m_drift) > kLargestDriftMs)
        m_drift = 0.0; // too far to be drift: a jump the platter did not make
    if (std::fabs(m_drift) <= kSmallestCorrectedDriftMs)
        return false;
    const bool standing = m_stillCount > 8 && std::fabs(speed) < 0.2;
    const bool braking = (speed >= 0.0 ? -m_acceleration : m_acceleration) > 0.4;
    if (!standing && !braking)
        return false;
    const double c = std::clamp(m_drift, -kMaxCorrectionMs, kMaxCorrectionMs);
    m_engine.m_position -= c / 1000.0;
    m_engine.m_positionChanged = true; // a small jump: cross-faded
    m_drift -= c;
    return true;
}

bool CPlatterControl::Step(const Block& block, double& rate)
{
    const double scratchUnits = m_scratchUnits.exchange(0.0, std::memory_order_relaxed);
    const bool stopDetectRunning = m_stopDetectMs > 0.0;
    if (stopDetectRunning)
        m_stopDetectMs -= block.dtMs;
    const bool touched = m_engine.m_platterTouched.load() || m_engine.m_touchStop.load();
    const bool driven = !block.internal && block.hasFeed;
    if ((!touched && !driven) || !(block.dtMs > 0.0)) {
        m_wasDriving = false;
        return false;
    }
    if (!m_wasDriving) {
        // The first platter block: the targets start where the deck is, or
        // in absolute mode the track moves to where the platter is.
        double start = m_engine.m_position * 1000.0;
        if (driven && !block.relative) {
            start = block.platter * 1000.0;
            if (std::fabs(m_engine.m_position - block.platter) > 0.001) {
                m_engine.m_position = block.platter;
                m_engine.m_blockStartPosition = block.platter;
                m_engine.m_positionChanged = true;
            }
        }
        FillTargets(start);
        ClearDrift();
        m_wasDriving = true;
    }

    // The target moves with the scratch and the platter.
    m_previousTarget = m_target;
    if (touched && scratchUnits != 0.0) {
        m_target += kSecondsPerPlatterUnit / RateFactor() * scratchUnits * 1000.0;
        ClearDrift();
        if (!m_releasePending.load())
            m_engine.m_transport.ClearStartRamp();
    }
    if (driven) {
        const double moved = block.platter - block.previousPlatter;
        if (block.relative) {
            if (std::fabs(moved) <= kPlatterJumpSeconds && std::isfinite(moved))
                m_target += moved * 1000.0;
        } else if (std::isfinite(block.platter)) {
            const double target = block.platter * 1000.0;
            if (std::fabs(target - m_engine.m_position * 1000.0) > kPlatterJumpSeconds * 1000.0) {
                // The needle went elsewhere: the track follows at once.
                m_engine.m_position = block.platter;
                m_engine.m_blockStartPosition = block.platter;
                m_engine.m_positionChanged = true;
                FillTargets(target);
                ClearDrift();
                m_previousTarget = target;
            }
            m_target = target;
        }
    }
    m_targetCopy = m_target;

    // 1, 2: the speed of the smoothed target. Each target is kept with the
    // time it was taken, and the times are smoothed over the same spans of
    // blocks, so a short block (the rest of a longer request) measures the
    // speed of a full one; with blocks of one length the time moves by the
    // block's length, so the deck moves exactly as far as the target.
    m_clockMs += block.dtMs;
    m_targets[size_t(m_targetIndex)] = m_target;
    m_times[size_t(m_targetIndex)] = m_clockMs;
    double sum = 0.0;
    int n = 0;
    for (int k = 0; k < kTargetRing && n < kLocalMeanEntries; ++k) {
        const size_t index = size_t((m_targetIndex - k) & (kTargetRing - 1));
        if (std::fabs(m_targets[index] - m_target) > kLocalMeanSpanMs)
            break;
        sum += m_targets[index];
        ++n;
    }
    double time = 0.0;
    for (int k = 0; k < kLocalMeanEntries; ++k)
        time += m_times[size_t((m_targetIndex - k) & (kTargetRing - 1))];
    m_localMeans[size_t(m_targetIndex)] = n > 0 ? sum / n : m_target;
    m_localTimeMeans[size_t(m_targetIndex)] = time / kLocalMeanEntries;
    const double smoothed = SmoothedTarget();
    const double smoothedTime = SmoothedTime();
    const double span = smoothedTime - m_previousSmoothedTime;
    double d = (smoothed - m_previousSmoothed) / (span > 0.0 ? span : block.dtMs);
    m_previousSmoothed = smoothed;
    m_previousSmoothedTime = smoothedTime;
    if (!std::isfinite(d))
        d = 0.0;
    d = std::clamp(d, -kRateLimit, kRateLimit);

    // The platter ring's reading of this block (it counts still blocks).
    const double ringSpeed = ReadRing(d, block.dt);
    (void)ringSpeed;

    // 3, 6: the drift toward the platter, by at most 5 ms.
    if (driven && !touched)
        CorrectDrift(d);
    else if (m_engine.m_touchStop.load())
        CorrectDrift(d);

    // 4: the smoothed acceleration against the signed history.
    const double lagged = m_rates[size_t((m_historyIndex - kAccelerationLag + kSpeedHistory) % kSpeedHistory)];
    m_acceleration = static_cast<float>((m_lastSpeed - lagged) * 0.9 + (d - m_lastSpeed) * 0.1);
    m_lastSpeed = d;
    m_targetIndex = (m_targetIndex + 1) & (kTargetRing - 1);

    double r = d;
    bool holdDrift = false;
    const double v = block.velocity;
    // 7: right after an instant double (or a stop with the platter
    // standing) a platter-driven deck keeps its own speed for a while.
    if (stopDetectRunning && driven) {
        r = block.paused ? 0.0 : v;
        holdDrift = true;
        if (m_stopDetectMs <= 0.0 && !block.paused && block.hasFeed)
            RestartRing();
    }
    // 8: after a restart, a platter with nothing to say leaves the deck at
    // its own speed for up to 101 blocks.
    if (m_restarting && driven) {
        const bool silent = (m_readIndex == m_writeIndex.load() && std::fabs(d) < kRestartStillSpeed) ||
                            std::fabs(d) > kRestartSpeedFactor * std::fabs(v);
        if (silent && ++m_restartCount < kRestartBlocks) {
            r = block.paused ? 0.0 : std::fabs(v);
            holdDrift = true;
        } else {
            m_restarting = false;
        }
    }
    // 9: a held preview keeps its rate while the platter hardly moves.
    if (driven && (m_engine.m_cuePreviewHeld.load() || m_engine.m_hotCuePreviewHeld.load())) {
        if (std::fabs(d) < kPreviewKeepSpeed) {
            r = m_engine.m_lastRate.load();
        } else {
            m_engine.m_cuePreviewHeld.store(false);
            m_engine.m_hotCuePreviewHeld.store(false);
            m_engine.m_paused.store(true);
        }
    }
    // 10: a release on a platter-driven deck ramps up once the platter runs.
    if (m_releasePending.load() && d > 0.0 && d <= std::fabs(v) && !block.paused) {
        m_engine.m_transport.BeginReleaseRamp(1.0 - d, m_releaseRampTime);
        m_engine.m_platterTouched.store(false);
        m_releasePending.store(false);
    }

    // 5: the drift between the play position and the target.
    int32_t hold = m_hold.load(std::memory_order_relaxed);
    if (!m_resync && hold <= 0 && !holdDrift) {
        m_drift += block.dt * r * 1000.0 - (m_target - m_previousTarget);
        m_smoothedDrift = m_drift * 0.08 + m_smoothedDrift * 0.92;
    } else {
        ClearDrift();
        if (hold > 0)
            --hold;
        m_resync = false;
    }
    if (hold > 0)
        --hold;
    m_hold.store(hold, std::memory_order_relaxed);
    m_publishedDrift.store(m_drift, std::memory_order_relaxed);
    m_publishedSmoothedDrift.store(m_smoothedDrift, std::memory_order_relaxed);
    m_publishedSpeed.store(d, std::memory_order_relaxed);
    rate = r;
    return true;
}

void CPlatterControl::Record(double rate, bool internal, double velocity)
{
    if (!std::isfinite(rate))
        rate = 0.0;
    const size_t i = size_t(m_historyIndex);
    m_sumAbs += std::fabs(rate) - m_absRates[i];
    m_sumRates += rate - m_rates[i];
    m_absRates[i] = std::fabs(rate);
    m_rates[i] = rate;
    m_historyIndex = (m_historyIndex + 1) % kSpeedHistory;
    if (m_historyIndex == 0) {
        // Once a round the sums are taken again, so rounding never gathers.
        m_sumAbs = m_sumRates = 0.0;
        for (int k = 0; k < kSpeedHistory; ++k) {
            m_sumAbs += m_absRates[size_t(k)];
            m_sumRates += m_rates[size_t(k)];
        }
    }
    m_meanA.store(m_sumAbs / kSpeedHistory, std::memory_order_relaxed);
    m_meanB.store(m_sumRates / kSpeedHistory, std::memory_order_relaxed);

    // The stable speed: the velocity in internal mode; else the mean of the
    // recent rates while they keep within 0.2 of each other above 0.5.
    if (internal) {
        m_rememberedStable = velocity;
    } else if (++m_historyPushes >= kSpreadEvery) {
        m_historyPushes = 0;
        const auto [low, high] = std::minmax_element(m_rates.begin(), m_rates.end());
        const double mean = m_sumRates / kSpeedHistory;
        if (*high - *low < 0.2 && mean > 0.5)
            m_rememberedStable = mean;
    }
    m_stable.store(m_rememberedStable, std::memory_order_relaxed);

    // The read counters of the platter input, 500 blocks of them.
    const int32_t good = m_pendingGood.exchange(0, std::memory_order_relaxed);
    const int32_t total = m_pendingTotal.exchange(0, std::memory_order_relaxed);
    const size_t p = size_t(m_readPairIndex);
    m_sumGood += good - m_goodReads[p];
    m_sumTotal += total - m_totalReads[p];
    m_goodReads[p] = good;
    m_totalReads[p] = total;
    m_readPairIndex = (m_readPairIndex + 1) % kReadPairs;
    const double meanSpeed = m_sumAbs / kSpeedHistory;
    double quality = 0.0;
    if (meanSpeed >= 0.01) {
        quality = static_cast<double>(m_sumGood + m_sumTotal) / 1000.0 / std::min(1.0, meanSpeed);
        quality = std::min(quality, 1.0);
    }
    m_quality.store(quality, std::memory_order_relaxed);
}
