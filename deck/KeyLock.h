#pragma once

#include <atomic>

class VAdariroDodAzadoz;

// CKeyLock: the second read head that keeps a deck's pitch while its speed
// changes. With key lock on, the sound is read at the head rate (1 across
// the middle of the speed range) and the head is pulled back to the play
// position at onsets, or whenever it drifts more than 50 ms away.
//
// Threads: control threads switch it on and off (an atomic, read once per
// piece). The head and the resync count belong to the audio thread with the
// engine lock held; control threads move the head only with that lock held.
class CKeyLock {
public:
    // Read-head rate for a block rate r (sign of r).
    static double HeadRate(double r, double keyLockRate = 1.0);

    void SetEnabled(bool on) { m_enabled.store(on); }
    bool IsEnabled() const { return m_enabled.load(); }
    // Whether this piece reads at the play position (key lock off, or the
    // platter held).
    bool IsBypassed() const { return m_bypassed.load(); }

    // ---- Engine lock held.
    double Head() const { return m_head; }
    void SetHead(double seconds) { m_head = seconds; }
    double Rate() const { return m_rate; }
    // Updates the bypass for this piece; leaving key lock marks a jump.
    void UpdateBypass(bool platterTouched, bool& positionChanged);
    // Pulls the head back to the play position at an onset or when it is
    // too far off; a pull marks a jump.
    void Resync(double r, double k, double position, VAdariroDodAzadoz* cache, bool& positionChanged);

private:
    std::atomic<bool> m_enabled{false};
    std::atomic<bool> m_bypassed{true};
    double m_head = 0.0;
    double m_rate = 1.0;
    int m_blocksSinceResync = 0;
};
