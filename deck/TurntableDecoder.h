#pragma once

#include "audio/DeckAudioSource.h"
#include "core/DeckComponent.h"
#include "core/Lock.h"
#include "core/MessageBus.h"
#include "core/UserIOHub.h"
#include "deck/DeckCommandQueue.h"
#include "deck/DeckControl.h"
#include "deck/DeckTransport.h"
#include "deck/cache/DecodedBlock.h"
#include "deck/CueControl.h"
#include "deck/JogWheel.h"
#include "deck/JumpCrossfade.h"
#include "deck/KeyLock.h"
#include "deck/LoopControl.h"
#include "deck/OutputFilter.h"
#include "deck/PlatterControl.h"
#include "deck/Resampler.h"
#include "deck/SlipModeLogic.h"
#include "deck/Slicer.h"
#include "deck/SyncControl.h"
#include "deck/SyncableObject.h"
#include "deck/TransportTypes.h"
#include "deck/VelocityManager.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>

class CBufferReader;
class CSongInfo;
class VAdariroDodAzadoz;

// CTurntableDecoder: the playback engine of one deck. It keeps the loaded
// track's position and speed and turns the decoded audio of the deck's cache
// into interleaved stereo float frames. Its parts live in files of their
// own: the transport and its ramps (DeckTransport.h), key lock (KeyLock.h),
// the cross-fade of a jump (JumpCrossfade.h), the filter-and-gain stage
// (OutputFilter.h), the render loop (TurntableDecoderRender.cpp) and the
// controls that act on the transport once per piece (DeckControl.h; sync in
// SyncControl.h).
//
// Threads: control calls run on the GUI thread (or a controller thread).
// Three ways reach the render:
//  - Held controls and one-shot requests (bend, nudge, scrub, seek speed,
//    jump to end, seek by rate, main cue store) are typed commands queued
//    without a lock and drained at the top of RenderBlock.
//  - Continuous values and switches (velocity, gain, brake and start time,
//    key lock, mono, silence, modes) are atomics read once per piece.
//  - Changes of position, pause, song and censor take the engine lock
//    (re-entrant) outright and are applied at once, so the caller reads the
//    result back at once.
// RenderBlock, WakeBufferReader and the sync slots run on the audio thread,
// which only tries the engine lock: a busy engine renders silence for that
// block and fades in from a reset filter on the next. The render allocates
// nothing: every work area lives inside the engine.
class CTurntableDecoder : public CDeckComponent,
                          public CMessageReceiver,
                          public CSyncableObject,
                          public CUserOutputController,
                          public CDeckAudioSource,
                          public CVelocityOwner,
                          private CSlipEngine,
                          private ISlicerHost {
public:
    // Largest number of frames rendered in one internal piece; longer
    // requests are split.
    static constexpr int kMaxPieceFrames = 32;
    static constexpr int kWorkFrames = 2000;
    static constexpr int kMarginFrames = 11;
    static constexpr double kRateLimit = 20.0;
    static constexpr double kMaxStep = 1970.0 / 50.0; // samples per output frame
    static constexpr int kCrossfadeBlocks = 64;
    static constexpr int kCrossfadeTableSize = CJumpCrossfade::kTableSize;
    static constexpr float kSilentPeak = -10000.0f;
    static constexpr float kSilentLevel = -9999.0f;
    static constexpr int kMaxControls = 8;

    CTurntableDecoder();
    ~CTurntableDecoder() override;
    CTurntableDecoder(const CTurntableDecoder&) = delete;
    CTurntableDecoder& operator=(const CTurntableDecoder&) = delete;

    // Bar phase 0..1 at a position (seconds) and the nearest bar start.
    virtual double GetBarPhaseAt(double seconds);
    virtual double GetNearestBarStart(double seconds);
    virtual bool IsEngine() const { return true; }

    bool OnMessage(int32_t id, void* data, void* sender) override;

    // ---- Song (GUI thread).
    void SetSong(CSongInfo* song, VAdariroDodAzadoz* cache, CBufferReader* reader);
    CSongInfo* GetSong() const { return m_song.load(std::memory_order_acquire); }
    VAdariroDodAzadoz* GetCache() const { return m_cache.load(std::memory_order_acquire); }
    CBufferReader* GetReader() const { return m_reader.load(std::memory_order_acquire); }
    void RefreshHotCueCopies();
    // Copy of hot cue i (0..4) as the engine holds it: position ms, -1 when unset.
    int32_t GetHotCuePosition(int i);

    // ---- Position (GUI thread; applied at once under the engine lock).
    void ResetPlayPosition();
    void SetDeckActive(bool active);
    void SeekToMs(double ms, ESeekRamps ramps);
    // Moves to a position (seconds) with the ramps cleared; a standing deck
    // stays silent until it moves.
    void SeekToSeconds(double seconds, ECallerLock lock = ECallerLock::kNotHeld,
                       ESlipFollow slip = ESlipFollow::kStay);
    // Seconds, as published after the last block or control operation; takes
    // no lock, so polling it never costs the audio thread a block.
    double GetPlayPosition();
    // Moves to the end of the track at the next block with a song.
    void RequestJumpToEnd();
    // Seek by a distance at the block rate (ms), applied once at the next block.
    void RequestSeekByRate(double ms);
    double GetKeyLockHead();
    double GetMainCueMs() const { return m_mainCueMs.load(); }
    void SetMainCueMs(double ms) { m_mainCueMs.store(ms); }
    // Stores the next block's start as the main cue.
    void RequestCueStore();

    // ---- Transport (GUI thread).
    void TogglePlay(EPlay play, ERamp ramp);
    // Returns whether the deck is paused afterwards (a held cue preview
    // keeps a paused deck paused).
    bool SetPaused(bool paused, ERamp ramp);
    bool IsPaused() const { return m_paused.load(); }
    bool IsPlayRequested() const { return m_playRequest.load(); }
    // A deck (or slot) that no output renders: while a reason is set, a
    // request to play leaves it paused with no play request and shows the
    // reason on the status bar. The text must outlive its use (a literal
    // or a static); null clears it. Any thread.
    void SetNoOutputReason(const char16_t* reason) { m_noOutputReason.store(reason); }
    bool IsInternalMode() const { return m_internalMode.load(); }
    bool IsRelativeMode() const { return m_relativeMode.load(); }
    // Internal mode on: a deck the platter drove keeps the speed it was
    // measured at (mean speed A going forward, else B), and one measured
    // under 0.1 stops; relative mode goes off. Off: the platter drives
    // (relative or absolute by the relative flag). Both ramps are cleared.
    void SetInternalMode(bool on);
    // Relative (the platter's speed drives) or, with internal mode off,
    // absolute (the platter's position is the track's).
    void SetRelativeMode(bool on);
    bool IsPlayheadMoving() const { return m_moving.load(); }
    double GetVelocity() const { return m_velocity.load(); }
    double GetAbsVelocity() const { return m_absVelocity.load(); }
    void SetVelocity(double v);
    void AddVelocity(double delta);
    void RefreshVelocity();
    CVelocityManager& GetVelocityManager() { return m_velocityManager; }
    // Held pitch bend and nudge: queued, taken by the next block.
    void SetPitchBend(EHold hold, EPitchDirection direction);
    void SetPitchNudge(EHold hold, EPitchDirection direction);
    // Rewind, fast-forward and seek speed are queued for the next block;
    // the censor starts and ends at once. `seekSpeed` is the speed while
    // the seek-speed modifier is held.
    void SetTransportModifier(ETransportModifier modifier, EHold hold, double seekSpeed = 0.0);
    void StampActivity();
    double GetPitchedBPM();
    // Speeds measured over the last 1000 blocks: A the mean of |rate|, B of
    // the signed rate. Smoothed: |v| in internal mode, else A. Stable: v in
    // internal mode, else the recent mean while it keeps within 0.2 above
    // 0.5 (the last such value otherwise).
    double GetMeanSpeedA() const { return m_platter.GetMeanSpeedA(); }
    double GetMeanSpeedB() const { return m_platter.GetMeanSpeedB(); }
    double GetSmoothedSpeed() const { return IsInternalMode() ? m_absVelocity.load() : GetMeanSpeedA(); }
    double GetStableSpeed() const { return IsInternalMode() ? m_velocity.load() : m_platter.GetStableSpeed(); }
    // The share of good timecode reads over the last 500 blocks, 0..1; 0
    // while the platter hardly turns (mean speed under 0.01).
    double GetSignalQuality() const { return m_platter.GetSignalQuality(); }
    void SetBrakeTime(double seconds) { m_transport.SetBrakeTime(seconds); }
    // The timecode noise floor: an estimate runs from Start to Stop while
    // the timecode input measures it; the estimate is a linear amplitude
    // (full scale 1.0), 0 until one is made.
    void StartNoiseFloorEstimate();
    void StopNoiseFloorEstimate();
    // A level the timecode input measured while the estimate runs.
    void AddNoiseFloorSample(float amplitude);
    bool IsEstimatingNoiseFloor() const { return m_estimatingNoise.load(); }
    float GetNoiseFloorEstimate() const { return m_noiseFloorEstimate.load(); }
    void SetNoiseFloorEstimate(float amplitude) { m_noiseFloorEstimate.store(amplitude); }
    // The vinyl start offset (seconds): where the record's lead-in ends.
    void SetStartOffset(double seconds) { m_startOffset.store(seconds); }
    double GetStartOffset() const { return m_startOffset.load(); }
    void SetStartTime(double seconds) { m_transport.SetStartTime(seconds); }
    double GetBrakeTime() const { return m_transport.GetBrakeTime(); }
    double GetStartTime() const { return m_transport.GetStartTime(); }
    double GetBrakeRamp();
    double GetStartRamp();
    double GetNudgeAmount() const { return m_transport.GetNudgeAmount(); }
    double GetBendAmount() const { return m_transport.GetBendAmount(); }
    double GetScrubOffset() const { return m_transport.GetScrubOffset(); }
    bool IsCensorOn() const { return m_transport.IsCensorOn(); }
    uint32_t GetLastActionTime() const { return m_lastActionTime.load(); }
    void SetMono(bool on) { m_mono.store(on); }
    void SetSilenceRequest(bool on) { m_silenceRequest.store(on); }

    // ---- Key lock.
    void SetKeyLock(bool on) { m_keyLock.SetEnabled(on); }
    bool IsKeyLock() const { return m_keyLock.IsEnabled(); }
    bool IsKeyLockBypassed() const { return m_keyLock.IsBypassed(); }
    // Read-head rate for a block rate r (sign of r).
    static double KeyLockHeadRate(double r, double keyLockRate = 1.0) { return CKeyLock::HeadRate(r, keyLockRate); }

    // ---- Output.
    void SetOutputGain(float gain) { m_outputGain.store(gain); }
    void SetOutputSampleRate(double rate) override;
    double GetOutputSampleRate() const { return m_outputRate.load(); }
    float TakePeakLevel(int channel);
    double GetLastRate() const { return m_lastRate.load(); }
    // Source frame read for output frame i (0..31) of the last piece (tests).
    double GetReadPosition(int i) const { return m_positions[size_t(std::min(std::max(i, 0), kMaxPieceFrames - 1))]; }

    // ---- Deck manager.
    void ClearRampsAndMarkMoved();
    void RearmEndOfTrackNotifications();
    static void SetInstantDoubleHandover(CTurntableDecoder* source, CTurntableDecoder* target);

    // ---- Loops (GUI thread; see LoopControl.h).
    void MarkLoopIn()
    {
        m_loops.MarkLoopIn();
        WakeFromRest();
    }
    void MarkLoopOut()
    {
        m_loops.MarkLoopOut();
        WakeFromRest();
    }
    void SetLoopEnabled(bool on, bool jump = false)
    {
        m_loops.SetLoopEnabled(on, jump);
        WakeFromRest();
    }
    void ClearLoop() { m_loops.ClearLoop(); }
    void StartAutoLoop(double beats)
    {
        m_loops.StartAutoLoop(beats);
        WakeFromRest();
    }
    void StartRoll(double beats, int32_t halveAfter = 0)
    {
        m_loops.StartRoll(beats, halveAfter);
        WakeFromRest();
    }
    void EndRoll()
    {
        m_loops.EndRoll();
        WakeFromRest();
    }
    bool IsRollActive() const { return m_loops.IsRollActive(); }
    void RequestRequantise() { m_loops.RequestRequantise(); }
    void SetStopAtLoopEnd(bool on) { m_loops.SetStopAtLoopEnd(on); }
    void CopyAutoLoopFrom(CTurntableDecoder* other);
    // Beats of the running auto loop, 0 when none.
    double GetAutoLoopBeats() const { return m_loops.GetAutoLoopBeats(); }
    void SetLoopInAdjust(bool on) { m_loops.SetLoopInAdjust(on); }
    void SetLoopOutAdjust(bool on) { m_loops.SetLoopOutAdjust(on); }
    bool IsLoopInAdjust() const { return m_loops.IsLoopInAdjust(); }
    bool IsLoopOutAdjust() const { return m_loops.IsLoopOutAdjust(); }
    void AdjustLoopPoint(double ms) { m_loops.AdjustLoopPoint(ms); }
    void SaveLoopToSlot(int32_t n) { m_loops.SaveLoopToSlot(n); }
    void SaveLoopToActiveSlot() { m_loops.SaveLoopToActiveSlot(); }
    bool IsCurrentLoopSaved() { return m_loops.IsCurrentLoopSaved(); }
    bool HasLoop() const { return m_loops.HasLoop(); }
    bool IsLoopSlotSet(int32_t n) { return m_loops.IsLoopSlotSet(n); }
    void DeleteCurrentLoopSlot() { m_loops.DeleteCurrentLoopSlot(); }
    void SetLoopLock(bool locked) { m_loops.SetLoopLock(locked); }
    bool IsLoopLocked() const { return m_loops.IsLoopLocked(); }
    void TriggerLoopSlot(int32_t n)
    {
        m_loops.TriggerLoopSlot(n);
        WakeFromRest();
    }
    void LoadLoopSlot()
    {
        m_loops.LoadLoopSlot();
        WakeFromRest();
    }
    void DoubleLoop()
    {
        m_loops.DoubleLoop();
        WakeFromRest();
    }
    void HalveLoop()
    {
        m_loops.HalveLoop();
        WakeFromRest();
    }
    void ShiftLoop(bool forward)
    {
        m_loops.ShiftLoop(forward);
        WakeFromRest();
    }
    void Reloop(bool on, void* data, bool keepActive)
    {
        m_loops.Reloop(on, data, keepActive);
        WakeFromRest();
    }
    void ExitLoop()
    {
        m_loops.ExitLoop();
        WakeFromRest();
    }
    double GetLoopTempo() { return m_loops.GetLoopTempo(); }
    bool IsLoopActive() const { return m_loops.IsLoopActive(); }
    double GetLoopInMs() const { return m_loops.GetLoopInMs(); }
    double GetLoopOutMs() const { return m_loops.GetLoopOutMs(); }
    void SetLoopOverrun(bool on) { m_loops.SetLoopOverrun(on); }
    CLoopControl& Loops() { return m_loops; }

    // ---- Cues (GUI thread; see CueControl.h).
    void PressCue(EHold hold)
    {
        m_cues.PressCue(hold);
        WakeFromRest();
    }
    void TriggerHotCue(EHold hold, double ms)
    {
        m_cues.TriggerHotCue(hold, ms);
        WakeFromRest();
    }
    void FaderStart(bool open)
    {
        m_cues.FaderStart(open);
        WakeFromRest();
    }
    void StopAt(double ms)
    {
        m_cues.StopAt(ms);
        WakeFromRest();
    }
    // The jump to a cue (ms) of a load, placed in the platter's turn as the
    // alignment mode asks (the application controller's per-deck mode).
    void SeekToCue(double ms);
    void SetPlatterAlignment(CPlatterControl::EAlignment mode) { m_platterAlignment.store(mode); }
    bool IsCuePreviewHeld() const { return m_cuePreviewHeld.load(); }
    bool IsHotCuePreviewHeld() const { return m_hotCuePreviewHeld.load(); }

    // ---- Slip (GUI thread).
    void ToggleSlipMode();
    void SyncSlipPosition();
    bool IsSlipActive() const { return m_slip.active.load(); }
    CSlipModeLogic& SlipLogic() { return m_slip; }

    // ---- Slicer: the controls set its requests (GUI thread); the render
    // runs it while it is engaged. The display centre is the one of the
    // last block.
    CSlicer& Slicer() { return m_slicer; }
    double GetSlicerDisplayCentre() const { return m_slicerDisplayCentre.load(std::memory_order_relaxed); }
    // The shadow position (seconds) as published after the last block.
    double GetSlipPosition() const { return m_publishedSlipPosition.load(); }

    // ---- Scratch and the platter modes (see PlatterControl.h). Touch and
    // release take the engine lock; a scratch move is taken by the next block.
    // Press: touch (kScratch: the deck stops and scratches; kStop: a motor
    // platter's touch-stop). Release: let go with the release ramp time.
    void PlatterTouch(EHold hold, ETouch touch);
    void BeginScratch();
    void BeginTouchStop();
    // Moves a touched platter by `units` (1 unit = 1.8 s of audio).
    void ScratchMove(double units)
    {
        m_platter.AddScratchDelta(units);
        WakeFromRest();
    }
    // A jog wheel turned by a playing, untouched deck: it moves on by
    // `seconds` of audio more, played out as a short change of speed (any
    // thread; see JogWheel.h).
    void JogNudge(double seconds)
    {
        m_jog.AddNudge(seconds);
        WakeFromRest();
    }
    // The platter's scale: 1.0 at 33 1/3 rpm (one turn is 1.8 s of audio).
    double GetPlatterScale() const { return m_platter.RateFactor(); }
    // Lets go: over `rampSeconds` (0: at once) the deck comes back to its
    // speed from `rampStart` (0..1) of it.
    void EndScratch(double rampSeconds, double rampStart, ETouch touch);
    void SetReleaseRampTime(double seconds) { m_releaseRampTime.store(seconds); }
    bool IsTouchStop() const { return m_touchStop.load(); }
    // With a reported platter speed: the tracking starts again (drift and
    // its hold cleared). IfActive: only while the output gain is not 0,
    // unless forced.
    void ResyncPlatterTracking();
    void ResyncPlatterTrackingIfActive(bool force);
    // Whether an external platter drives the deck.
    bool IsTrackingPlatter() const { return !IsInternalMode() && HasPlatterFeed(); }
    // The next block takes the platter where it is: no movement is counted
    // across the restart.
    void RestartPlatterRing();
    // The tracking constants of the deck's control kind (2, 3 or another;
    // `fineModel` gives other kinds the 3.05 offset).
    void SetTrackingControlKind(int32_t kind, bool fineModel);
    void ResetTrackingParameters();
    const CPlatterControl::TrackingParameters& GetTrackingParameters() const { return m_platter.Tracking(); }
    double GetPlatterSpeed() const { return m_platter.GetPlatterSpeed(); }
    CPlatterControl& Platter() { return m_platter; }
    // A controller jog wheel's nudge, bend, speed and catch-up (JogWheel.h).
    CJogWheelState& Jog() { return m_jog; }
    const CJogWheelState& Jog() const { return m_jog; }
    // ---- Platter feed: a controller's platter or jog wheel, written by its
    // input thread without a lock; the render reads it once per piece.
    void SetPlatterPosition(double seconds)
    {
        m_platter.SetPlatterPosition(seconds);
        WakeFromRest();
    }
    void SetPlatterSpeed(double speed)
    {
        m_platter.SetReportedSpeed(speed);
        WakeFromRest();
    }
    void AddPlatterReads(int32_t good, int32_t total) { m_platter.AddReads(good, total); }
    void DetachPlatter() { m_platter.DetachPlatter(); }
    bool HasPlatterFeed() const { return m_platter.HasFeed(); }

    // ---- Rest: no song, a speed that no longer changes, the platter
    // untouched and no command queued (see CDeckAudioSource::IsAtRest).
    // Every control that can take the deck off rest counts itself and tells
    // the listener after its change; only a piece begun after the last such
    // control can find the deck at rest again.
    bool IsAtRest() const override;
    void SetRestListener(CDeckRestListener* listener) override { m_restListener.store(listener); }

    // ---- Audio thread.
    void RenderBlock(float* out, int frames) override;
    // Stores the hint and wakes the reader unless it is idle.
    bool WakeBufferReader(int hint) override;
    bool HasDecodedAudioCache() const override;
    float GetCacheFillRatio() const override;

    // ---- Sync slots (audio thread inside the coordinator's step): the sync control's.
    double GetBPMAtPosition() override { return m_sync.GetBPMAtPosition(); }
    double GetEffectiveBPM() override { return m_sync.GetEffectiveBPM(); }
    void ApplySync() override { m_sync.ApplySync(); }
    void AlignPhase() override { m_sync.AlignPhase(); }
    bool IsStopped() override { return m_paused.load(); }
    bool HasBeatGrid() override { return m_sync.HasBeatGrid(); }
    double PlayWeight() override { return m_paused.load() ? 0.0 : 1.0; }
    double GetPhasePosition() override { return m_sync.GetPhasePosition(); }
    bool CanBePhaseMaster() override { return m_sync.CanBePhaseMaster(); }
    bool CanArmWhileStopped() override { return m_sync.CanArmWhileStopped(); }
    bool IsPlatterTouched() override { return m_platterTouched.load(); }

    // ---- Platter hold and drift (cleared by kResetHIDStickerSlip).
    static constexpr int32_t kPlatterHoldLimit = CPlatterControl::kHoldLimit;
    void ResetHIDStickerSlip() { m_platter.ResetStickerSlip(); }
    int32_t GetPlatterHoldCounter() const { return m_platter.GetHoldCounter(); }
    double GetPlatterDrift() const { return m_platter.GetDriftMs(); }
    bool IsInstantPlayback() const { return m_instantPlayback.load(); }
    bool IsDropToAbs() const { return m_dropToAbs.load(); }
    bool IsDropToCue() const { return m_dropToCue.load(); }
    bool IsAdjustLoopsWithVinyl() const { return m_adjustLoopsWithVinyl.load(); }
    void SetFaderStartOption(bool on) { m_cues.SetFaderStartOption(on); }

    // The deck index and set also bind the published value to the deck.
    void SetDeckIndex(int32_t deck) override;
    void SetDeckSet(int32_t set) override;

    // ---- Published value: kDeckSyncState, the sync mode.
    UserIO_MessageData* MakeOutputMessage(UserIO_MessageData* spare, int32_t id, int32_t deck,
                                          int32_t property) override;

    // ---- Velocity manager owner.
    CSongInfo* GetVelocitySong() override { return GetSong(); }
    // The published position: any thread reads it without the engine lock.
    double GetPlayPositionSeconds() override { return m_publishedPosition.load(std::memory_order_acquire); }
    CSyncableObject* GetVelocitySyncable() override { return this; }
    void SetOwnerVelocity(double velocity) override;
    void RefreshAbsoluteVelocity() override;

    // ---- Locks.
    CLock& EngineLock() { return m_engineLock; }
    bool IsLockHeld() const { return m_lockHeld.load() || m_engineLock.IsHeld(); }
    CLock& MarkerLock() { return m_markerLock; }

    // The approach time (whole seconds) before the end at which the render
    // posts kSongApproachingFinish; 0 without a deck manager.
    virtual int GetApproachSeconds() const { return 0; }
    // Whether a deck manager owns this engine (WakeBufferReader needs one).
    virtual bool HasOwningManager() const { return false; }

    // The cross-fade weight of table entry k (0..4095).
    static float CrossfadeWeight(int k) { return CJumpCrossfade::Weight(k); }
    // Blocks left of a running cross-fade (0: none).
    int GetCrossfadeCounter() const { return m_crossfade.Counter(); }

    // The spectral record of the analysis frame under the play position, as
    // the last block copied it from the cache for the views (bands, onset
    // flag, zero crossing). Any thread; false until a block copied one.
    bool GetCurrentAnalysisRecord(CSpectralRecord& record) const;

protected:
    // Adds a control the render calls once per piece (constructing thread,
    // before the first block; at most kMaxControls).
    void AttachControl(CDeckControl* control);
    // One piece of at most kMaxPieceFrames frames; caller holds the lock.
    void RenderPiece(float* out, int frames);
    // Copies what the GUI thread reads into atomics; caller holds the engine lock.
    void PublishState();
    // SeekToMs without the censor update; caller holds the engine lock.
    void SeekLocked(double ms, ESeekRamps ramps);

private:
    friend class CSyncControl;
    friend class CLoopControl;
    friend class CCueControl;
    friend class CPlatterControl;

    // Messages (TurntableDecoderMessages.cpp).
    void RegisterEngineMessages();
    void UnregisterEngineMessages();
    void GiveCacheActiveLoopSlot();
    bool ModeOkWithSong() const;
    void OnDeckButton(int32_t id, void* data);
    void OnJogWheelMessage(int32_t id, void* data, void* sender);
    void OnTimeKnob(int32_t id, void* data);
    // Binds kDeckSyncState to the current deck index and set (GUI thread).
    void BindSyncStateOutput();
    int32_t m_outputDeck = -1;
    int32_t m_outputDeckSet = 0;

    // What the slip logic reads.
    double SlipPlayPosition() override { return m_position; }
    bool SlipReverse() override { return m_velocityManager.IsReversed(); }
    bool SlipArmed() override { return m_playRequest.load(); }
    bool SlipLoopActive() override { return m_loops.IsLoopActive(); }
    double SlipLoopInMs() override { return m_loops.GetLoopInMs(); }
    double SlipLoopOutMs() override { return m_loops.GetLoopOutMs(); }
    bool SlipPlatterTouched() override { return m_platterTouched.load(); }
    bool SlipHeldByEngine() override { return m_transport.IsCensorOn(); }
    double SlipVelocity() override { return m_velocity.load(); }
    // The slip hook of a piece's start: a release jumps back to the shadow.
    void StepSlip();
    // A change of the paused flag while slipping (engine lock held).
    void TellSlipOfPause(bool wasPaused, bool paused);

    // What the slicer reads (audio thread).
    CBeatGridHolder* SlicerBeatGrid() override { return m_velocityManager.GetBeatGrid(); }
    double SlicerOnsetFramesPerSecond() override;
    bool SlicerOnsetAt(int32_t frame) override;
    int32_t SlicerDeck() const override { return deckIndex; }
    // The slicer's block: it may move the play position (a jump).
    void StepSlicer();

    // Counts a control that may take the deck off rest and tells the rest
    // listener, if any.
    void WakeFromRest()
    {
        m_controlsTold.fetch_add(1);
        if (CDeckRestListener* listener = m_restListener.load(std::memory_order_acquire))
            listener->OnDeckMayMove();
    }
    std::atomic<CDeckRestListener*> m_restListener{nullptr};
    // Controls counted so far, and the count a piece without a song began
    // with when it found the speed steady (another value otherwise).
    std::atomic<uint32_t> m_controlsTold{0};
    std::atomic<uint32_t> m_steadySince{~0u};

    // Queues a command for the next block; with the ring full (no block for
    // a long while), applies the waiting ones itself under the engine lock.
    void PostCommand(const DeckCommand& command);
    // Applies the queued commands; caller holds the engine lock.
    void DrainCommands();
    // One read of the cache for a piece: what is asked (the snapshot
    // request and its two positions, in song frames) and what came back.
    struct SCacheRead {
        bool snapshot = false;
        double rebasePosition = 0.0;
        double position = 0.0;
        int64_t base = 0; // song frame of the work arrays' first sample
        int answer = 0;   // 1: usable, 0: nothing
        bool released = false;
    };
    enum class EReadKind { kEngine, kBlocksOnly };
    // The song frames [start, end) a piece's positions need with the
    // interpolation margin; false when they do not fit the work arrays.
    static bool WorkRange(const double* positions, int frames, int64_t& start, int64_t& end);
    bool ReadWork(VAdariroDodAzadoz* cache, const double* positions, int frames, float* left, float* right,
                  SCacheRead& read, EReadKind kind = EReadKind::kEngine);
    enum class ESource { kBlocks, kSnapshot };
    bool ReadOldFragment(VAdariroDodAzadoz* cache, int frames, ESource source, float gain, float* peak,
                         bool* fragment = nullptr, double advance = 0.0);
    void CopyAnalysisRecord(VAdariroDodAzadoz* cache);
    void PostEndOfTrack(double p0, double p1, double length);
    void ApplyInstantDouble();
    void MeterAndFinish(float* out, int frames, const float* peak);

    // Attachments.
    std::atomic<CSongInfo*> m_song{nullptr};
    std::atomic<VAdariroDodAzadoz*> m_cache{nullptr};
    std::atomic<CBufferReader*> m_reader{nullptr};
    CResampler m_resampler;
    CVelocityManager m_velocityManager;

    // Parts and controls.
    CDeckTransport m_transport{*this};
    CKeyLock m_keyLock;
    CJumpCrossfade m_crossfade;
    COutputFilter m_filter;
    CSyncControl m_sync{*this};
    CLoopControl m_loops{*this};
    CCueControl m_cues{*this};
    CPlatterControl m_platter{*this};
    CJogWheelState m_jog;
    std::atomic<CPlatterControl::EAlignment> m_platterAlignment{CPlatterControl::EAlignment::kNone};
    std::atomic<int32_t> m_trackingKind{0};
    std::atomic<bool> m_trackingFineModel{false};
    std::atomic<double> m_releaseRampTime{0.02};
    CSlipModeLogic m_slip{this};
    std::atomic<double> m_publishedSlipPosition{0.0};
    CSlicer m_slicer{*this};
    std::atomic<double> m_slicerDisplayCentre{0.0};
    std::array<CDeckControl*, kMaxControls> m_controls{};
    int m_controlCount = 0;
    CDeckCommandQueue m_commands;
    std::mutex m_commandProducers; // control threads only: one producer at a time

    // Position (under the engine lock).
    double m_position = 0.0;
    double m_blockStartPosition = 0.0;
    double m_platterPosition = 0.0;
    double m_previousPlatterPosition = 0.0;
    bool m_platterRestart = true;
    std::atomic<double> m_startOffset{0.0};
    std::atomic<bool> m_estimatingNoise{false};
    std::atomic<float> m_noiseFloorEstimate{0.0f};
    std::atomic<double> m_noiseSum{0.0};
    std::atomic<int64_t> m_noiseSamples{0};
    double m_censorReturnPosition = 0.0;
    bool m_positionChanged = true;
    int m_positionJumpCountdown = 0;
    bool m_storeMainCue = false;
    std::atomic<double> m_publishedPosition{0.0};
    std::atomic<double> m_publishedHead{0.0};
    std::atomic<double> m_publishedBrakeRamp{0.0};
    std::atomic<double> m_publishedStartRamp{0.0};
    bool m_seekFlag = false;

    // Speed.
    std::atomic<double> m_velocity{1.0};
    std::atomic<double> m_absVelocity{1.0};
    std::atomic<double> m_lastRate{0.0};
    double m_previousStep = 0.0;
    bool m_hasPreviousStep = false;
    std::atomic<uint32_t> m_lastActionTime{0};
    std::atomic<bool> m_activity{false};
    std::atomic<bool> m_moving{false};

    // Transport state (GUI writes, audio reads once per piece).
    std::atomic<bool> m_paused{true};
    std::atomic<bool> m_playRequest{false};
    std::atomic<const char16_t*> m_noOutputReason{nullptr};
    // When the no-output notice was last shown (0: never); the status bar
    // shows a notice for 3 s.
    static constexpr uint32_t kNoOutputNoticeMs = 3000;
    std::atomic<uint32_t> m_noOutputNoticeMs{0};
    std::atomic<bool> m_armed{false};
    std::atomic<bool> m_internalMode{true};
    std::atomic<bool> m_relativeMode{false};
    std::atomic<bool> m_platterTouched{false};
    std::atomic<bool> m_touchStop{false};
    std::atomic<bool> m_cuePreviewHeld{false};
    std::atomic<bool> m_hotCuePreviewHeld{false};
    std::atomic<bool> m_censorPostedRelative{false};
    std::atomic<bool> m_mono{false};
    std::atomic<bool> m_silenceRequest{false};
    bool m_silenceUntilSeek = false;
    std::atomic<bool> m_deckActive{false};

    // Cues.
    std::atomic<double> m_mainCueMs{0.0};

    // Options and platter fields the messages set.
    std::atomic<bool> m_adjustLoopsWithVinyl{false};
    std::atomic<bool> m_dropToAbs{false};
    std::atomic<bool> m_dropToCue{false};
    std::atomic<bool> m_instantPlayback{false};
    std::array<int32_t, 5> m_hotCues{{-1, -1, -1, -1, -1}}; // under the marker lock

    // The views' copy of the analysis record: written by the audio thread
    // word by word inside an odd sequence number, read by any thread.
    class CRecordCopy {
    public:
        void Store(const CSpectralRecord& record)
        {
            std::array<uint32_t, kWords> words{};
            std::memcpy(words.data(), &record, sizeof(record));
            for (size_t i = 0; i < kWords; ++i)
                m_words[i].store(words[i], std::memory_order_relaxed);
        }
        CSpectralRecord Load() const
        {
            std::array<uint32_t, kWords> words{};
            for (size_t i = 0; i < kWords; ++i)
                words[i] = m_words[i].load(std::memory_order_relaxed);
            CSpectralRecord record;
            std::memcpy(&record, words.data(), sizeof(record));
            return record;
        }

    private:
        static constexpr size_t kWords = (sizeof(CSpectralRecord) + 3) / 4;
        std::array<std::atomic<uint32_t>, kWords> m_words{};
    };
    CRecordCopy m_analysisRecord;
    std::atomic<uint32_t> m_analysisSequence{0};

    // Render work areas.
    std::array<float, kWorkFrames> m_left{};
    std::array<float, kWorkFrames> m_right{};
    std::array<double, kMaxPieceFrames> m_positions{};
    bool m_declick = true;
    std::atomic<bool> m_busyDeclick{false}; // a block was skipped while the lock was busy
    std::atomic<float> m_peak[2] = {{kSilentPeak}, {kSilentPeak}};
    std::atomic<float> m_lastLevel[2] = {{kSilentPeak}, {kSilentPeak}};
    std::atomic<float> m_outputGain{1.0f};

    // Rates.
    std::atomic<double> m_outputRate{44100.0};
    double m_songRate = 44100.0;

    // End-of-track posts (armed until posted; rearmed on request).
    std::atomic<bool> m_endPostsArmed{true};

    // Locks.
    CLock m_engineLock;
    std::atomic<bool> m_lockHeld{false};
    CLock m_markerLock;
};

// What the deck engine asks of its owning deck manager. Called on the audio
// thread: the answer must be a plain (atomic) read.
class CDeckEngineHost {
public:
    virtual ~CDeckEngineHost() = default;
    // The relay cross-fade time A (whole seconds) before the end.
    virtual int GetRelayApproachSeconds() const = 0;
};

// The engine of one of the deck manager's decks.
class CDeckTurntableDecoder : public CTurntableDecoder {
public:
    explicit CDeckTurntableDecoder(CDeckEngineHost* host);
    ~CDeckTurntableDecoder() override;

    int GetApproachSeconds() const override;
    bool HasOwningManager() const override { return m_host != nullptr; }
    CDeckEngineHost* GetHost() const { return m_host; }

private:
    CDeckEngineHost* m_host;
};
