/*
 * Chooses the rate of a second read head, decides when a piece must read at the play position
 * instead, and pulls the head back when the two part. Resync tries three kinds of pull in order,
 * and only the drift pull goes through AlignedTarget's waveform search. The callers'
 * positionChanged flag is set on a jump and never cleared here.
 */
#include "deck/KeyLock.h"

#include "deck/cache/VAdariroDodAzadoz.h"

#include <algorithm>
#include <cmath>

double CKeyLock::HeadRate(double r, double keyLockRate)
{
    // The bands work on the magnitude and the sign is put back at the end. From 1.5 to 2.0 the
    // head rate climbs twice as fast as the speed, from 1.0 to 2.0, and meets the plain speed
    // there: 1.75 gives 1.5.
    const double a = std::fabs(r);
    double k;
    if (a < 0.4)
        k = a;
    else if (a < 0.45)
        k = (a - 0.4) * 2.0 + 0.4;
    else if (a < 1.5)
        k = keyLockRate;
    else if (a < 2.0)
        k = (a - 1.5) * 2.0 + 1.0;
    else
        k = a;
    return r < 0.0 ? -k : k;
}

bool CKeyLock::SpeedBypasses(double r, double reference, bool alreadyBypassed)
{
    if (!std::isfinite(r) || !std::isfinite(reference))
        return true;
    const double b = alreadyBypassed ? 1.0 : 0.0;
    const double a = std::fabs(r);
    const double ref = std::fabs(reference);
    const bool nearReference = a >= 0.95 * ref && a <= 1.05 * ref;
    // The tighter limit once bypassed is hysteresis, which stops a wavering platter from toggling
    // the bypass. With reference 1.0, a rate of 1.06 bypasses (0.06 is over 0.04), and falling
    // back to 1.04 ends it (0.04 is within 0.05).
    const double limit = nearReference ? 0.2 - 0.15 * b : 0.04 - 0.03 * b;
    return std::fabs(r - reference) > limit;
}

void CKeyLock::UpdateBypass(const Piece& piece, bool& positionChanged)
{
    const bool was = m_bypassed.load();
    const bool bypassed = !m_enabled.load() || piece.platterTouched || piece.releaseRamp ||
                          (piece.platterDriven && SpeedBypasses(piece.rate, piece.reference, was));
    if (bypassed && !was)
        positionChanged = true;
    m_bypassed.store(bypassed);
}

void CKeyLock::Resync(double r, double k, double position, VAdariroDodAzadoz* cache, bool& positionChanged)
{
    ++m_blocksSinceResync;
    // Cleared on every call, so TakeAlignedJump can only report a jump of the latest resync.
    m_alignedJump = false;
    const double distance = std::fabs(m_head - position);
    if (cache->OnsetFlagAt(position) && distance > 0.005) {
        m_head = position;
        positionChanged = true;
        m_blocksSinceResync = 0;
    } else if (std::fabs(r) > 0.25 && distance > 0.005 && cache->OnsetFlagAt(m_head)) {
        // The play position needs (head - position) / r seconds to reach the onset under the head.
        // Starting k times that before the onset, the head arrives together with it. At k 1, r
        // 1.25 and 20 ms ahead, it moves back 16 ms. The 0.25 floor on the speed keeps the
        // quotient bounded.
        double head = m_head - k * (m_head - position) / r;
        head = std::min(std::max(head, position - 0.05), position + 0.05);
        m_head = head;
        positionChanged = true;
        m_blocksSinceResync = 0;
    } else if (distance > 0.05) {
        m_head = AlignedTarget(position, cache);
        positionChanged = true;
        m_blocksSinceResync = 0;
    }
}

double CKeyLock::AlignedTarget(double target, VAdariroDodAzadoz* cache)
{
    const double rate = cache->GetSampleRate();
    if (!(rate > 0.0))
        return target;
    const double oldFrames = m_head * rate;
    const double newFrames = target * rate;
    const double limit = 2.0e9;
    // Keeps the frame numbers within 32 bits for the casts below; the negated test also turns NaN
    // away.
    if (!(std::fabs(oldFrames) < limit && std::fabs(newFrames) < limit))
        return target;
    constexpr int kWindow = kAlignWindow;
    constexpr int kReach = kAlignReach;
    constexpr int kNew = kWindow + 2 * kReach;
    const int32_t oldBase = static_cast<int32_t>(std::floor(oldFrames));
    const int32_t newBase = static_cast<int32_t>(std::floor(newFrames));
    const int32_t oldStart = oldBase - kWindow / 2;
    const int32_t newStart = newBase - kWindow / 2 - kReach;
    if (!cache->ReadBlockSamples(m_oldLeft.data(), m_oldRight.data(), oldStart, oldStart + kWindow) ||
        !cache->ReadBlockSamples(m_newLeft.data(), m_newRight.data(), newStart, newStart + kNew))
        return target;
    // Both channels together.
    float* old = m_oldLeft.data();
    float* fresh = m_newLeft.data();
    double oldEnergy = 0.0;
    for (int t = 0; t < kWindow; ++t) {
        old[t] += m_oldRight[size_t(t)];
        oldEnergy += static_cast<double>(old[t]) * old[t];
    }
    for (int t = 0; t < kNew; ++t)
        fresh[t] += m_newRight[size_t(t)];
    if (!(oldEnergy > 1e-12))
        return target; // nothing to match at the head
    // Normalised cross-correlation at every offset; the energy of the
    // candidate window slides along.
    double energy = 0.0;
    for (int t = 0; t < kWindow; ++t)
        energy += static_cast<double>(fresh[t]) * fresh[t];
    int best = -1;
    double bestScore = 0.0;
    for (int d = 0; d <= 2 * kReach; ++d) {
        if (d > 0) {
            const double leaving = fresh[d - 1];
            const double entering = fresh[d + kWindow - 1];
            energy += entering * entering - leaving * leaving;
        }
        // Eight running lanes, which the compiler keeps in vector registers.
        float lanes[8] = {};
        const float* candidate = fresh + d;
        // The window length must stay a multiple of eight, or this would read past its end.
        for (int t = 0; t < kWindow; t += 8)
            for (int lane = 0; lane < 8; ++lane)
                lanes[lane] += old[t + lane] * candidate[t + lane];
        const double dot = ((lanes[0] + lanes[4]) + (lanes[1] + lanes[5])) + ((lanes[2] + lanes[6]) + (lanes[3] + lanes[7]));
        // The old window's energy is the same for every offset, so leaving it out does not change
        // which one wins. A silent candidate scores below any real match.
        const double score = energy > 1e-12 ? dot / std::sqrt(energy) : -1e300;
        m_scores[size_t(d)] = score;
        // The nearest of equal matches to the play position wins.
        if (best < 0 || score > bestScore || (score == bestScore && std::abs(d - kReach) < std::abs(best - kReach))) {
            best = d;
            bestScore = score;
        }
    }
    // The peak between frames: a parabola through the best and its
    // neighbours.
    double fraction = 0.0;
    if (best > 0 && best < 2 * kReach) {
        const double a = m_scores[size_t(best - 1)];
        const double b = m_scores[size_t(best)];
        const double c = m_scores[size_t(best + 1)];
        const double curve = a - 2.0 * b + c;
        // Only a downward curve has a peak. Scores 0.8, 1.0, 0.9 give a curve of -0.3 and a
        // fraction of about +0.17, towards the better neighbour.
        if (curve < 0.0)
            fraction = std::clamp(0.5 * (a - c) / curve, -0.5, 0.5);
    }
    // Old frame oldBase + u matches new frame newBase - kReach + best + u.
    const double aligned = oldFrames + static_cast<double>(newBase - oldBase - kReach + best) + fraction;
    m_alignedJump = true;
    return aligned / rate;
}
