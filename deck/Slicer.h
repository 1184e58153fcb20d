#pragma once

#include "core/MessageBus.h"

#include <array>
#include <atomic>
#include <cstdint>

class CBeatGrid;
class CBeatGridHolder;

// What the slicer needs of the engine that embeds it: the beat grid in use
// (the song's holder, else the velocity manager's own), the cache's onset
// flags (record set B) and the engine's deck.
class ISlicerHost {
public:
    virtual ~ISlicerHost() = default;
    virtual CBeatGridHolder* SlicerBeatGrid() = 0;
    // Analysis frames per second of the cache (0: no onsets to snap to).
    virtual double SlicerOnsetFramesPerSecond() = 0;
    virtual bool SlicerOnsetAt(int32_t frame) = 0;
    virtual int32_t SlicerDeck() const = 0;
};

// CSlicer: a performance mode of a deck. A domain of whole beats from the
// beat grid is cut into equal slices; a silent slicer position keeps running
// through the domain in time while the performer's pads re-trigger slices,
// heard from the next quantisation boundary. The engine calls Process once
// per block with its play position, which the slicer may move.
//
// Threads: Process runs on the audio thread inside the engine's block (the
// beat grid holder is only tried: its snapshot serves when it is busy). The
// requests and options are atomics written by the controls on the GUI
// thread and read at the next block.
class CSlicer final : public CMessageReceiver {
public:
    static constexpr int32_t kStepsPerSlice = 24;

    explicit CSlicer(ISlicerHost& host);
    ~CSlicer() override;
    CSlicer(const CSlicer&) = delete;
    CSlicer& operator=(const CSlicer&) = delete;

    // kDisconnectedMode disengages (and restarts) an engaged slicer;
    // kResetSlicer restarts it. Never handled.
    bool OnMessage(int32_t id, void* data, void* sender) override;

    // Beats clamped to 2..64; the domain is computed again at the next block.
    void SetDomainSize(int32_t beats);
    int32_t DomainSize() const { return m_domainBeats.load(); }
    bool IsRunning() const { return m_engaged.load() && m_state.load() == 2; }
    // The domain is computed again at the next block.
    void MarkDirty() { m_state.store(1); }

    // One block: may move `position` (seconds); `displayCentre` is where a
    // view of the domain centres; `moved` tells whether the position moved.
    void Process(double& position, double& displayCentre, bool& moved);

    // The controls' requests and options.
    void SetEngaged(bool on) { m_engaged.store(on); }
    bool IsEngaged() const { return m_engaged.load(); }
    void SetSliceCount(int32_t count) { m_sliceCountRequest.store(count < 1 ? 1 : count); }
    void TriggerSlice(int32_t slice) { m_triggerSlice.store(slice); }
    void HoldSlice(int32_t slice) { m_pendingSlice.store(slice); } // -1 releases
    void SetQuantizeSteps(int32_t steps) { m_requestedQuantizeSteps.store(steps < 1 ? 1 : steps); }
    void SetLoopDomain(bool on) { m_loopDomain.store(on); }
    void SetTriggerMovesSlicer(bool on) { m_triggerMovesSlicer.store(on); }
    // What the controls set, read back (any thread).
    int32_t SliceCountRequest() const { return m_sliceCountRequest.load(); }
    int32_t RequestedQuantizeSteps() const { return m_requestedQuantizeSteps.load(); }
    bool IsLoopDomain() const { return m_loopDomain.load(); }
    bool IsTriggerMovesSlicer() const { return m_triggerMovesSlicer.load(); }
    // The slice played as of the last running block, -1 before one (any
    // thread).
    int32_t CurrentSlice() const { return m_currentSlice.load(std::memory_order_relaxed); }

    // What the waveform view shows, as published after the last running
    // block (any thread; the fields are read one by one, so a view may see
    // one block's domain with the next block's playheads).
    struct SView {
        double domainStart = 0.0, domainEnd = 0.0;
        double sliceStart = 0.0, sliceEnd = 0.0;
        double playhead = -1.0;      // the play position the slicer hands back
        double ghostPlayhead = -1.0; // the slicer position running on in time
    };
    SView ReadView() const;

    // Audio-thread state, for the views and tests (read between blocks).
    double DomainStart() const { return m_domainStart; }
    double DomainEnd() const { return m_domainEnd; }
    double DomainStartBeat() const { return m_domainStartBeat; }
    double DomainEndBeat() const { return m_domainEndBeat; }
    double SliceLength() const { return m_sliceLength; }
    double StepLength() const { return m_stepLength; }
    double SlicerPosition() const { return m_slicerPosition; }
    double OnsetCorrection() const { return m_onsetCorrection; }
    int32_t PlayedSlice() const { return m_playedSlice; }
    int32_t QuantizeSteps() const { return m_quantizeSteps; }
    int32_t State() const { return m_state.load(); }
    // The start of `slice` snapped to the cache's onsets, plus `offset`
    // (sets the onset correction and the played slice's bounds).
    double SnapSlice(double offset, int32_t slice);

private:
    // The grid in use while a block runs, and its release.
    struct GridUse;
    void Restart(double position, const CBeatGrid& grid);
    void ComputeDomain(double position, const CBeatGrid& grid);
    int32_t SliceOf(double position) const;

    ISlicerHost& m_host;
    double m_slicerPosition = 0.0;
    double m_beatAtStart = 0.0;
    double m_lastSlicerPosition = 0.0;
    double m_playPosition = 0.0;
    double m_lastPlayPosition = 0.0;
    std::atomic<int32_t> m_domainBeats{8};
    double m_domainLength = 0.0;
    int32_t m_sliceCount = 8;
    std::atomic<int32_t> m_sliceCountRequest{8};
    double m_sliceLength = 0.0;
    double m_stepLength = 0.0;
    double m_domainStart = 0.0;
    double m_domainEnd = 0.0;
    double m_domainStartBeat = 8.0;
    double m_domainEndBeat = 8.0;
    double m_onsetCorrection = 0.0;
    double m_sliceStart = 0.0;
    double m_sliceEnd = 0.0;
    int32_t m_slicerSlice = -1;
    int32_t m_previousSlicerSlice = -1;
    int32_t m_playSlice = -1;
    int32_t m_playedSlice = -1;
    double m_bpm = 0.0;
    std::atomic<int32_t> m_pendingSlice{-1};
    std::atomic<int32_t> m_triggerSlice{-1};
    int32_t m_playStep = -1;
    int32_t m_slicerStep = -1;
    int32_t m_quantizeSteps = 12;
    std::atomic<int32_t> m_requestedQuantizeSteps{12};
    std::array<double, 8> m_correctionHistory{};
    int32_t m_historyIndex = 0;
    std::atomic<int32_t> m_state{0};
    std::atomic<bool> m_loopDomain{false};
    std::atomic<bool> m_triggerMovesSlicer{false};
    std::atomic<bool> m_engaged{false};
    std::atomic<int32_t> m_currentSlice{-1};
    std::atomic<double> m_viewDomainStart{0.0}, m_viewDomainEnd{0.0};
    std::atomic<double> m_viewSliceStart{0.0}, m_viewSliceEnd{0.0};
    std::atomic<double> m_viewPlayhead{-1.0}, m_viewGhost{-1.0};
};
