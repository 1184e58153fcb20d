#pragma once

#include <array>
#include <atomic>

class VAdariroDodAzadoz;

// CKeyLock: the second read head that keeps a deck's pitch while its speed
// changes. With key lock on, the sound is read at the head rate (1 across
// the middle of the speed range) and the head is pulled back to the play
// position at onsets, or whenever it drifts more than 50 ms away. A drift
// jump lands where the audio looks like what the head leaves (the offset
// within 5 ms of the play position whose waveform best matches the old
// head's, by normalised cross-correlation), so the jump's cross-fade joins
// like waveforms instead of cutting a tone's cycle.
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
    // Whether this piece reads at the play position: key lock off, the
    // platter held, a scratch's release ramp running, or a platter-driven
    // speed away from its reference (see SpeedBypasses).
    bool IsBypassed() const { return m_bypassed.load(); }

    // What the engine knows of the piece for the bypass.
    struct Piece {
        bool platterTouched = false;
        bool releaseRamp = false;   // a scratch's release ramp runs
        bool platterDriven = false; // the external platter gives the speed
        double rate = 0.0;          // the piece's rate r
        double reference = 0.0;     // the external platter's steady speed
    };
    // Whether a platter-driven rate r is too far from the reference: by more
    // than 0.2 (0.05 once bypassed) while |r| lies within 0.95..1.05 of
    // the reference, by more than 0.04 (0.01 once bypassed) elsewhere.
    static bool SpeedBypasses(double r, double reference, bool alreadyBypassed);

    // ---- Engine lock held.
    double Head() const { return m_head; }
    void SetHead(double seconds) { m_head = seconds; }
    double Rate() const { return m_rate; }
    // Updates the bypass for this piece; leaving key lock marks a jump.
    void UpdateBypass(const Piece& piece, bool& positionChanged);
    // Pulls the head back to the play position at an onset or when it is
    // too far off; a pull marks a jump.
    void Resync(double r, double k, double position, VAdariroDodAzadoz* cache, bool& positionChanged);

    // True once after a resync whose jump was aligned: the audio after it
    // continues the audio before, so the output filter keeps its state.
    bool TakeAlignedJump()
    {
        const bool aligned = m_alignedJump;
        m_alignedJump = false;
        return aligned;
    }

    // Frames compared around the heads, and the reach (frames either side
    // of the play position) searched for the best match.
    static constexpr int kAlignWindow = 512;
    static constexpr int kAlignReach = 220;

private:
    // The head position (seconds) near `target` whose audio best matches
    // the audio at the head; `target` when the cache cannot say (a missing
    // block, silence at the head).
    double AlignedTarget(double target, VAdariroDodAzadoz* cache);

    std::atomic<bool> m_enabled{false};
    std::atomic<bool> m_bypassed{true};
    double m_head = 0.0;
    double m_rate = 1.0;
    int m_blocksSinceResync = 0;
    bool m_alignedJump = false;
    // Work areas of the alignment (audio thread; sized here, never allocated).
    std::array<float, kAlignWindow> m_oldLeft{};
    std::array<float, kAlignWindow> m_oldRight{};
    std::array<float, kAlignWindow + 2 * kAlignReach> m_newLeft{};
    std::array<float, kAlignWindow + 2 * kAlignReach> m_newRight{};
    std::array<double, 2 * kAlignReach + 1> m_scores{};
};
