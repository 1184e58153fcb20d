#pragma once

#include "deck/DeckCommandQueue.h"
#include "deck/TransportTypes.h"

#include <atomic>

class CTurntableDecoder;

// CDeckTransport: how fast one deck's play head moves in each piece of a
// block: the start and brake ramps, the nudge, the pitch bend, scrubbing
// (rewind and fast-forward), the seek speed, the seek by rate and the
// censor's backward run, on top of the engine's velocity.
//
// Threads: the audio thread owns it with the engine lock held: it applies
// the held controls' commands at the top of a block (Apply) and computes
// each piece's rate (ComputeRate). Control threads change the ramps and the
// censor fields only with the engine lock held. The brake and start times
// are atomics set without the lock and read once per piece; the nudge, bend
// and scrub amounts are published as atomics for any thread to read.
class CDeckTransport {
public:
    // What the engine knows of the piece being rendered.
    struct Piece {
        double dt = 0.0;   // seconds of output
        double dtMs = 0.0; // the same in ms
        bool hasSong = false;
        bool paused = false;
        bool internalMode = false;
        bool relativeMode = false;
        bool platterTouched = false;
        // Touched or platter-driven: the platter's speed is the rate.
        bool platterDriven = false;
        double platterRate = 0.0;
    };

    explicit CDeckTransport(CTurntableDecoder& engine) : m_engine(engine) {}
    CDeckTransport(const CDeckTransport&) = delete;
    CDeckTransport& operator=(const CDeckTransport&) = delete;

    // ---- Audio thread, engine lock held.
    // A held control's command; `nudgeAllowed` is false while a controller
    // mode owns the nudge.
    void Apply(const DeckCommand& command, bool nudgeAllowed);
    // The piece's rate before the limits; sets `positionChanged` when a seek
    // by rate moves the head.
    double ComputeRate(const Piece& piece, bool& positionChanged);
    // Whether a jump to the track's end waits (taken by a block with a song).
    bool TakeJumpToEnd();

    // ---- Start and stop (engine lock held).
    // The ramps of a change of the paused state: `ramped` starts along the
    // start ramp or stops along the brake ramp; otherwise both are cleared.
    void BeginPauseChange(bool paused, bool ramped);
    void ClearRamps();
    // A scratch's release: the deck comes back along the start ramp from
    // `ramp` (1 = standing) over `seconds`.
    void BeginReleaseRamp(double ramp, double seconds)
    {
        m_startRamp = ramp;
        m_runningStartTime = seconds;
        m_releaseRamp = ramp > 0.0 && seconds > 0.0;
    }
    void ClearStartRamp()
    {
        m_startRamp = 0.0;
        m_releaseRamp = false;
    }
    // Whether the start ramp running is a scratch's release.
    bool IsReleaseRampRunning() const { return m_releaseRamp; }
    double GetBrakeRamp() const { return m_brakeRamp; }
    double GetStartRamp() const { return m_startRamp; }
    void SetBrakeTime(double seconds) { m_brakeTime.store(seconds); }
    void SetStartTime(double seconds) { m_startTime.store(seconds); }
    double GetBrakeTime() const { return m_brakeTime.load(); }
    double GetStartTime() const { return m_startTime.load(); }

    // ---- Censor (the fields under the engine lock).
    bool IsCensorOn() const { return m_censor.load(); }
    // `reversed`: the deck plays in reverse as the censor starts.
    void BeginCensor(double positionMs, bool reversed);
    // Ends the run; returns where the deck lands (ms): where it would have
    // played to. A deck playing in reverse lands at the mirror of the
    // position now (`nowMs`) around the censor start. Inside an active loop
    // [loopInMs, loopOutMs) that held the censor start, the landing is
    // wrapped into the loop, as the loop would have taken the deck round.
    double EndCensor(double nowMs, bool loopActive, double loopInMs, double loopOutMs);
    void SetCensorStart(double ms) { m_censorStartMs = ms; }

    // ---- Published amounts (any thread).
    double GetNudgeAmount() const { return m_nudgeAmount.load(); }
    double GetBendAmount() const { return m_bendAmount.load(); }
    double GetScrubOffset() const { return m_scrubOffset.load(); }

private:
    CTurntableDecoder& m_engine;

    // Held controls (audio thread).
    bool m_bendOn = false;
    bool m_bendUp = false;
    bool m_nudgeOn = false;
    bool m_nudgeUp = false;
    bool m_rewind = false;
    bool m_fastForward = false;
    bool m_seekSpeedOn = false;
    double m_seekSpeed = 0.0;
    double m_seekByRateMs = 0.0;
    bool m_jumpToEnd = false;

    // Ramps.
    double m_brakeRamp = 0.0;
    double m_startRamp = 0.0;
    double m_runningStartTime = 0.0;
    bool m_releaseRamp = false; // the start ramp is a scratch's release
    std::atomic<double> m_brakeTime{0.4};
    std::atomic<double> m_startTime{0.0};

    // Censor.
    std::atomic<bool> m_censor{false};
    double m_censorStartMs = 0.0;
    double m_censorDistanceMs = 0.0;
    bool m_censorReversed = false;

    // Written by the audio thread, read anywhere.
    std::atomic<double> m_bendAmount{0.0};
    std::atomic<double> m_nudgeAmount{0.0};
    std::atomic<double> m_scrubOffset{0.0};
};
