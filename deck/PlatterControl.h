#pragma once

#include <array>
#include <atomic>
#include <cstdint>

class CTurntableDecoder;

// CPlatterControl: a deck engine's scratch and platter modes. A deck runs in
// one of three modes: internal (its own velocity drives it; touching the
// platter scratches), relative (the speed of an external platter drives it)
// and absolute (the external platter's position is the track position).
// Touch, scratch and a turning platter all move one target position (ms);
// the rate of a block is the speed of that target smoothed over 64 blocks,
// and the distance between the play position and the target (the drift) is
// corrected by at most 5 ms a block while the platter stands or brakes.
//
// Threads: the platter input writes the platter's position, its reported
// speed, its read counters and its speed ring from its own thread, lock-free
// (atomics; the ring is single-producer). Touch, release and the mode and
// tracking calls run on the GUI thread with the engine lock held; a scratch
// move is an atomic sum taken by the next block. Step runs on the audio
// thread with the engine lock held, once per piece, and allocates nothing.
// What the views read (speeds, signal quality) is published as atomics.
class CPlatterControl {
public:
    static constexpr int kTargetRing = 64;
    static constexpr int kPlatterRing = 1024;
    static constexpr int kSpeedHistory = 1000;
    static constexpr int kReadPairs = 500;
    // Seconds of audio per unit of platter movement at a rate factor of 1.
    static constexpr double kSecondsPerPlatterUnit = 1.8;
    // A platter move beyond this between two blocks (s) is a jump: it moves
    // nothing (relative mode) or re-seats the track (absolute mode).
    static constexpr double kPlatterJumpSeconds = 1.8;
    static constexpr double kMaxCorrectionMs = 5.0;
    static constexpr double kLargestDriftMs = 900.0;
    static constexpr double kSmallestCorrectedDriftMs = 20.0;
    static constexpr int32_t kHoldLimit = 60000;
    static constexpr double kStopDetectMs = 600.0;
    static constexpr int kRestartBlocks = 101;
    static constexpr double kRateLimit = 20.0;

    // The tracking constants of a control kind (ResetTrackingParameters).
    struct TrackingParameters {
        int32_t lower = 900;
        int32_t upper = 963;
        int32_t window = 1018;
        double offset = 3.0;
    };
    static TrackingParameters TrackingFor(int32_t kind, bool fineModel);

    // The platter alignment of a cue jump: where in the platter's turn the
    // cue lands (SeekToCue).
    enum class EAlignment : int32_t {
        kNone = 0,      // the cue as it is
        kPhase = 1,     // the cue plus the platter's phase in its turn
        kNextTurn = 2,  // ... less one turn: the cue comes round with the sticker
        kNearest = 3,   // whichever of the two is nearer
    };
    // The target (ms) of a jump to `ms` for a platter at `platterSeconds`.
    static double AlignedCueMs(double ms, EAlignment mode, double platterSeconds, double offsetSeconds,
                               double rateFactor = 1.0);
    // One platter revolution (ms of audio) at a rate factor.
    static int32_t RevolutionMs(double rateFactor) { return static_cast<int32_t>(1.0 / rateFactor * 1.8 * 1000.0); }

    explicit CPlatterControl(CTurntableDecoder& engine) : m_engine(engine) {}
    CPlatterControl(const CPlatterControl&) = delete;
    CPlatterControl& operator=(const CPlatterControl&) = delete;

    // ---- Platter input thread (lock-free).
    void SetPlatterPosition(double seconds)
    {
        m_feedPosition.store(seconds, std::memory_order_relaxed);
        m_hasFeed.store(true, std::memory_order_release);
    }
    void SetReportedSpeed(double speed) { m_reportedSpeed.store(speed, std::memory_order_relaxed); }
    double GetReportedSpeed() const { return m_reportedSpeed.load(std::memory_order_relaxed); }
    // Good and total timecode reads since the last call.
    void AddReads(int32_t good, int32_t total)
    {
        m_pendingGood.fetch_add(good, std::memory_order_relaxed);
        m_pendingTotal.fetch_add(total, std::memory_order_relaxed);
    }
    // One measured platter speed into the 1024-entry ring.
    void PushRingSpeed(double speed);
    void DetachPlatter() { m_hasFeed.store(false, std::memory_order_release); }
    bool HasFeed() const { return m_hasFeed.load(std::memory_order_acquire); }
    double FeedPosition() const { return m_feedPosition.load(std::memory_order_relaxed); }

    // ---- GUI thread, engine lock held.
    // Touch in internal mode: the target stops where the deck is.
    void BeginScratch(bool paused);
    void BeginTouchStop();
    // Release: `rampTime` (s) restarts the deck from `rampStart` of its speed.
    void EndScratch(double rampTime, double rampStart, bool keepTouchStop);
    // A new touch ends a pending release ramp.
    void EndReleaseRequest() { m_releasePending.store(false); }
    void ResyncTracking();
    void RestartRing();
    void ArmStopDetect(double ms) { m_stopDetectMs = ms; }
    void ClearStopDetect() { m_stopDetectMs = 0.0; }
    void SetTrackingKind(int32_t kind, bool fineModel)
    {
        m_tracking = TrackingFor(kind, fineModel);
    }
    const TrackingParameters& Tracking() const { return m_tracking; }
    // The platter scale: 1.0 at 33 1/3 rpm, 1.35 at 45 (any thread).
    double RateFactor() const { return m_rateFactor.load(std::memory_order_relaxed); }
    void SetRateFactor(double factor)
    {
        if (factor > 0.0)
            m_rateFactor.store(factor, std::memory_order_relaxed);
    }
    // Zeroes the tracking accumulators (a new song, a reset position).
    void ResetAccumulators();
    void ClearDrift();
    bool IsReleaseRampPending() const { return m_releasePending.load(); }
    bool IsForwardOfLowerThreshold() const { return m_forwardOfLower; }
    void RememberDirection() { m_forwardOfLower = m_lastSpeed >= 0.0; }

    // ---- Any thread (lock-free).
    // A scratch move in platter units (1 unit = 1.8 s of audio at rate factor 1).
    void AddScratchDelta(double units);
    double GetMeanSpeedA() const { return m_meanA.load(std::memory_order_relaxed); }
    double GetMeanSpeedB() const { return m_meanB.load(std::memory_order_relaxed); }
    double GetStableSpeed() const { return m_stable.load(std::memory_order_relaxed); }
    double GetSignalQuality() const { return m_quality.load(std::memory_order_relaxed); }
    double GetPlatterSpeed() const { return m_publishedSpeed.load(std::memory_order_relaxed); }
    double GetDriftMs() const { return m_publishedDrift.load(std::memory_order_relaxed); }
    double GetSmoothedDriftMs() const { return m_publishedSmoothedDrift.load(std::memory_order_relaxed); }
    int32_t GetHoldCounter() const { return m_hold.load(std::memory_order_relaxed); }
    // kResetHIDStickerSlip: drift cleared, hold counter += 60000 (capped).
    void ResetStickerSlip();
    bool HasJogFollowController() const { return m_jogFollow.load(); }
    void SetJogFollowController(bool on) { m_jogFollow.store(on); }

    // ---- Audio thread, engine lock held.
    // What the block knows before its rate.
    struct Block {
        double dt = 0.0;
        double dtMs = 0.0;
        bool paused = false;
        bool internal = true;
        bool relative = false;
        double velocity = 1.0;
        double platter = 0.0;         // the platter position read for this block (s)
        double previousPlatter = 0.0; // the one of the previous block
        bool hasFeed = false;
    };
    // The platter's part of the block's rate: returns whether the platter
    // drives it (touched or platter-driven), with `rate` its speed; may move
    // the engine's position (drift correction, an absolute re-seat).
    bool Step(const Block& block, double& rate);
    // The block's rate into the speed histories and the published reads.
    void Record(double rate, bool internal, double velocity);
    // The platter ring's next speed for a block (ReadPlatterRing).
    double ReadRing(double speed, double blockSeconds);
    // Moves the position toward the platter by at most 5 ms; whether it did.
    bool CorrectDrift(double speed);

    // Ring indices for tests and the views (-1: reads stopped by a touch-stop).
    int32_t ReadIndex() const { return m_readIndex; }
    int32_t WriteIndex() const { return m_writeIndex.load(); }
    int32_t StillCount() const { return m_stillCount; }

private:
    void FillTargets(double ms);
    double SmoothedTarget();
    double SmoothedTime();

    CTurntableDecoder& m_engine;

    // Feed (platter input thread writes, the render reads once per block).
    std::atomic<double> m_feedPosition{0.0};
    std::atomic<bool> m_hasFeed{false};
    std::atomic<double> m_reportedSpeed{0.0};
    std::atomic<int32_t> m_pendingGood{0};
    std::atomic<int32_t> m_pendingTotal{0};
    std::atomic<double> m_scratchUnits{0.0};
    std::array<std::atomic<double>, kPlatterRing> m_ring{};
    std::atomic<int32_t> m_writeIndex{0};
    std::atomic<bool> m_jogFollow{false};

    // Targets (engine lock).
    double m_target = 0.0;
    double m_targetCopy = 0.0;
    double m_previousTarget = 0.0;
    std::array<double, kTargetRing> m_targets{};
    std::array<double, kTargetRing> m_localMeans{};
    std::array<double, kTargetRing> m_times{}; // when each target was taken (ms of rendered time)
    std::array<double, kTargetRing> m_localTimeMeans{};
    double m_clockMs = 0.0;
    double m_previousSmoothedTime = 0.0;
    int m_targetIndex = 0;
    double m_previousSmoothed = 0.0;
    double m_lastSpeed = 0.0;
    float m_acceleration = 0.0f;
    bool m_scratchPaused = false;
    bool m_wasDriving = false;
    bool m_forwardOfLower = true;
    double m_releaseRampTime = 0.02;
    std::atomic<bool> m_releasePending{false};

    // Drift (engine lock; published).
    double m_drift = 0.0;
    double m_smoothedDrift = 0.0;
    bool m_resync = false;
    std::atomic<int32_t> m_hold{0};

    // Platter ring reads (engine lock).
    int32_t m_readIndex = 0;
    int32_t m_holdOff = 0;
    int32_t m_stillCount = 0;
    int32_t m_idleBlocks = 0;
    bool m_restarting = false;
    int32_t m_restartCount = 0;
    double m_stopDetectMs = 0.0;

    // Speed histories (audio thread).
    std::array<double, kSpeedHistory> m_absRates{};
    std::array<double, kSpeedHistory> m_rates{};
    int m_historyIndex = 0;
    double m_sumAbs = 0.0;
    double m_sumRates = 0.0;
    int m_historyPushes = 0;
    double m_rememberedStable = 1.0;
    std::array<int32_t, kReadPairs> m_goodReads{};
    std::array<int32_t, kReadPairs> m_totalReads{};
    int m_readPairIndex = 0;
    int64_t m_sumGood = 0;
    int64_t m_sumTotal = 0;

    // Tracking constants (GUI thread with the lock); the platter scale (any thread).
    TrackingParameters m_tracking;
    std::atomic<double> m_rateFactor{1.0};

    // Published.
    std::atomic<double> m_meanA{0.0};
    std::atomic<double> m_meanB{0.0};
    std::atomic<double> m_stable{1.0};
    std::atomic<double> m_quality{0.0};
    std::atomic<double> m_publishedSpeed{0.0};
    std::atomic<double> m_publishedDrift{0.0};
    std::atomic<double> m_publishedSmoothedDrift{0.0};
};
