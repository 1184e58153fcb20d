#pragma once

#include <atomic>
#include <cstdint>

class CTurntableDecoder;

// CJogWheelState: what a controller's jog wheel hands a deck engine besides
// touch and scratch (PlatterControl.h): a nudge of the playing deck, a jog
// pitch bend, the wheel's last measured speed, whether its data went stale,
// and the catch-up values of a deck switched active on a touched platter.
//
// Threads: the wheel's input (the MIDI input thread) and the GUI thread
// write; the audio thread takes the nudge and reads the bend once per piece.
// Every field is an atomic; nothing here locks or allocates.
class CJogWheelState {
public:
    // The largest share of the deck's speed a nudge adds or takes while it
    // is being played out.
    static constexpr double kNudgeRateShare = 0.5;

    // ---- Wheel input (any thread).
    // A nudge of `seconds` of audio (negative: back), played out by the
    // next pieces as a short change of speed.
    void AddNudge(double seconds);
    bool HasPendingNudge() const { return m_nudgePending.load(std::memory_order_acquire); }
    double GetPendingNudge() const { return m_nudgeSeconds.load(std::memory_order_relaxed); }
    // Jog pitch bend: while the mode is on, the speed is bent by the amount
    // (percent); switching the mode off ends the bend and zeroes the amount.
    void SetPitchBendMode(bool on);
    bool IsPitchBendMode() const { return m_bendMode.load(std::memory_order_relaxed); }
    void AddPitchBend(double percent, uint32_t now);
    double GetPitchBendAmount() const { return m_bendAmount.load(std::memory_order_relaxed); }
    uint32_t GetPitchBendTime() const { return m_bendTime.load(std::memory_order_relaxed); }
    // The wheel's last measured speed (1.0 normal) and its stale flag.
    void SetLastJogSpeed(float speed) { m_lastJogSpeed.store(speed, std::memory_order_relaxed); }
    float GetLastJogSpeed() const { return m_lastJogSpeed.load(std::memory_order_relaxed); }
    void SetDataStale(bool stale) { m_dataStale.store(stale, std::memory_order_relaxed); }
    bool IsDataStale() const { return m_dataStale.load(std::memory_order_relaxed); }
    // Catch-up: how far (ms) a deck that became active on a touched platter
    // is behind the other deck, and when that was measured.
    void SetCatchUp(int32_t amount, uint32_t now);
    int32_t GetCatchUpAmount() const { return m_catchUpAmount.load(std::memory_order_relaxed); }
    uint32_t GetCatchUpTime() const { return m_catchUpTime.load(std::memory_order_relaxed); }
    void SetCatchUpFlags(bool on);
    bool IsCatchingUp() const { return m_catchUp.load(std::memory_order_relaxed); }
    bool IsCatchUpArmed() const { return m_catchUpArmed.load(std::memory_order_relaxed); }
    // The values a touch change clears: last speed, stale flag, catch-up.
    void ClearTouchValues();

    // ---- Audio thread, once per piece of `dt` seconds at `rate`.
    // The rate with the jog's part added: the pending nudge played out at
    // up to kNudgeRateShare of the rate, the bend applied while its mode is
    // on. A paused or platter-driven piece keeps the rate and the nudge.
    double ApplyToRate(double rate, double dt, bool paused, bool platterDriven);

private:
    std::atomic<bool> m_nudgePending{false};
    std::atomic<double> m_nudgeSeconds{0.0};
    double m_nudgeLeft = 0.0; // audio thread: the taken nudge not yet played
    std::atomic<bool> m_bendMode{false};
    std::atomic<double> m_bendAmount{0.0};
    std::atomic<uint32_t> m_bendTime{0};
    std::atomic<float> m_lastJogSpeed{0.0f};
    std::atomic<bool> m_dataStale{false};
    std::atomic<int32_t> m_catchUpAmount{0};
    std::atomic<uint32_t> m_catchUpTime{0};
    std::atomic<bool> m_catchUp{false};
    std::atomic<bool> m_catchUpArmed{false};
};

// CTimeStampedWheel: the measurement of a jog wheel that sends, for each
// movement, a 7-bit wrapping tick counter (a control change) followed by a
// 14-bit hardware time stamp in units of 1/2,822,400 s that wraps every
// 16384 units (5.8 ms; a pitch-wheel message). From ticks and stamps it
// measures the wheel's speed and feeds it, resampled onto the audio's
// 32-frame block grid, into the engine's 1024-entry platter ring (one entry
// per block of elapsed wheel time, each the mean speed over that block
// divided by the platter scale).
//
// Threads: Tick and Stamp run on the wheel's input thread and allocate and
// lock nothing; the measurement state is that thread's own. The engine's
// ring is single-producer (this) and single-consumer (the render): each
// entry is written before the write index that covers it is published.
class CTimeStampedWheel {
public:
    static constexpr int32_t kTicksPerRevolution = 3600;
    static constexpr int32_t kStampWrap = 16384;
    static constexpr double kStampUnitsPerMs = 2822.4;
    static constexpr double kWrapMs = 5.8;
    static constexpr int32_t kLargestFedTime = 0x3FFFF;
    static constexpr int32_t kBlockFrames = 32;

    enum class EDropout { kNone, kUnmasked, kMasked };
    // What a stamp did.
    struct StampResult {
        EDropout dropout = EDropout::kNone;
        bool noTimeDiff = false; // the measured time was negative (a log line)
        bool measured = false;   // a speed was measured (last jog speed set)
        double speed = 0.0;
        int32_t entriesFed = 0;
    };
    // What a tick did: the tick difference f (wrapped to -64..63) and
    // whether it came without a stamp since the previous one.
    struct TickResult {
        int32_t delta = 0;
        bool unmaskedDropout = false;
    };

    // A control change (0..127). The first value after Restart only sets
    // the reference (delta 0) when `referenceOnly`.
    TickResult Tick(CTurntableDecoder& engine, int32_t value, bool referenceOnly);
    // The tick value the next difference is taken from, -1 for none.
    int32_t LastTickValue() const { return m_lastTick; }
    void ForgetLastTick() { m_lastTick = -1; }
    // The accumulated tick total (a nudge zeroes it).
    int32_t TickTotal() const { return m_tickTotal; }
    void ClearTickTotal() { m_tickTotal = 0; }
    // A time stamp (0..16383) and the host's time (ms) it arrived at.
    // `feed`: the deck may follow the wheel (stopped or touched, with the
    // engine's touch-stop hold on); otherwise the speed is only measured.
    StampResult Stamp(CTurntableDecoder& engine, int32_t stamp, uint32_t hostMs, bool feed);

    // Fixture access.
    int32_t TimeTotal() const { return static_cast<int32_t>(m_timeTotal); }
    int32_t LastStamp() const { return m_lastStamp; }
    int32_t LastInterval() const { return m_lastInterval; }
    float BlockCarry() const { return m_blockCarry; }

private:
    // Writes the ring entries of the measured time; returns how many.
    int32_t Feed(CTurntableDecoder& engine, double speed);

    int32_t m_lastTick = -1;
    bool m_tickSeen = false;
    int32_t m_tickTotal = 0;
    int64_t m_timeTotal = 0;
    int32_t m_lastStamp = 0;
    uint32_t m_lastHost = 0xFFFFFFFFu;
    int32_t m_hostIntervals[3] = {0, 0, 0};
    int32_t m_lastInterval = 0;
    float m_blockCarry = 0.0f;
    float m_blockSum = 0.0f;
};
