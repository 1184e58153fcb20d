/*
 * Runs one deck's engine state: play position, speed, pause, platter, slip, sync and the loaded
 * song. Control calls change it either at once under m_engineLock or as a DeckCommand that
 * DrainCommands applies later in posted order. Positions are kept in seconds, while cues, loop
 * points and censor points travel in milliseconds. PublishState copies the position, head, ramps
 * and slip shadow into atomics, so their getters need no lock. Where the engine lock and the sync
 * lock are both taken, the engine lock comes first. An instant double passes between two engines
 * through two global pointers, claimed in ApplyInstantDouble.
 */
#include "deck/TurntableDecoder.h"

#include "core/ApplicationOptions.h"
#include "core/AtomicAdd.h"
#include "core/StatusBarManager.h"

#include "deck/beatgrid/BeatGrid.h"
#include "deck/beatgrid/BeatGridHolder.h"
#include "deck/cache/VAdariroDodAzadoz.h"
#include "formats/BufferReader.h"
#include "library/songs/SongInfo.h"
#include "library/songs/SongMarker.h"
#include "platform/Clock.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <mutex>

namespace {

// The pending instant-double pair: written on the GUI thread, taken whole by
// the target's next block.
std::mutex gHandoverMutex; // GUI side only: makes the pair's two stores one step
std::atomic<CTurntableDecoder*> gHandoverSource{nullptr};
std::atomic<CTurntableDecoder*> gHandoverTarget{nullptr};

} // namespace

CTurntableDecoder::CTurntableDecoder() : m_velocityManager(this)
{
    static_assert(CJumpCrossfade::kMaxFrames == kMaxPieceFrames && CJumpCrossfade::kWorkFrames == kWorkFrames,
                  "the old fragment's work areas match the engine's");
    m_resampler.SetKind(CResampler::kTableSinc);
    ResetTrackingParameters();
    AttachControl(&m_sync);
    AttachControl(&m_loops);
    CSyncControl::ListEngine(this);
    RegisterEngineMessages();
}

CTurntableDecoder::~CTurntableDecoder()
{
    Unregister(); // the sync coordinator keeps no pointer to a gone engine
    UnregisterEngineMessages();
    CSyncControl::UnlistEngine(this);
    CTurntableDecoder* self = this;
    // A handover that names this engine on either side is dropped, since the target would
    // otherwise read the position of a deleted source.
    if (gHandoverSource.load() == self || gHandoverTarget.load() == self) {
        std::lock_guard<std::mutex> guard(gHandoverMutex);
        gHandoverSource.store(nullptr);
        gHandoverTarget.store(nullptr);
    }
}

// Controls keep the order in which they were attached. A null control, or one beyond kMaxControls,
// is left out without a report.
void CTurntableDecoder::AttachControl(CDeckControl* control)
{
    if (control != nullptr && m_controlCount < kMaxControls)
        m_controls[size_t(m_controlCount++)] = control;
}

// Queues a command for the next block and wakes the deck. The producers' lock makes pushes from
// several threads take turns, and it is released before the engine lock is taken, so the two are
// not nested here. After a full queue has been drained the loop tries the push again.
void CTurntableDecoder::PostCommand(const DeckCommand& command)
{
    for (;;) {
        {
            std::lock_guard<std::mutex> producers(m_commandProducers);
            if (m_commands.TryPush(command))
                break;
        }
        // Full: no block has run for a long while (no sound device). The
        // waiting commands are applied here, in order, as a block would.
        std::lock_guard<CLock> guard(m_engineLock);
        DrainCommands();
    }
    WakeFromRest();
}

// The caller holds the engine lock, as PostCommand does. A cue store just raises a flag here,
// while the other kinds go to the transport together with whether the controller mode is other
// than 1.
void CTurntableDecoder::DrainCommands()
{
    DeckCommand command;
    while (m_commands.Pop(command)) {
        if (command.kind == EDeckCommand::kStoreMainCue)
            m_storeMainCue = true;
        else
            m_transport.Apply(command, m_velocityManager.GetControllerMode() != 1);
    }
}


void CTurntableDecoder::ResetTrackingParameters()
{
    std::lock_guard<CLock> guard(m_engineLock);
    m_platter.SetTrackingKind(m_trackingKind.load(), m_trackingFineModel.load());
}

void CTurntableDecoder::SetTrackingControlKind(int32_t kind, bool fineModel)
{
    // Both values are stored before the reset, which reads them back under the engine lock and
    // hands them to the platter.
    m_trackingKind.store(kind);
    m_trackingFineModel.store(fineModel);
    ResetTrackingParameters();
}

// ------------------------------------------------------- platter and scratch

void CTurntableDecoder::PlatterTouch(EHold hold, ETouch touch)
{
    std::lock_guard<CLock> guard(m_engineLock);
    if (hold == EHold::kPress) {
        m_platter.EndReleaseRequest();
        if (touch == ETouch::kStop)
            m_platter.BeginTouchStop();
        else
            m_platter.BeginScratch(m_paused.load());
    } else {
        // The release has no ramp start of its own, so it begins at 0.0 and takes the stored
        // release time. The touch kind tells the platter whether a touch-stop or a scratch ends.
        m_platter.EndScratch(m_releaseRampTime.load(), 0.0, touch == ETouch::kStop);
    }
    WakeFromRest();
}

void CTurntableDecoder::BeginScratch()
{
    std::lock_guard<CLock> guard(m_engineLock);
    m_platter.BeginScratch(m_paused.load());
    WakeFromRest();
}

void CTurntableDecoder::BeginTouchStop()
{
    std::lock_guard<CLock> guard(m_engineLock);
    m_platter.BeginTouchStop();
    WakeFromRest();
}

// Ends a scratch with a ramp chosen by the caller. Values that are not finite are replaced first,
// because std::clamp would pass a NaN through. A start of 1.5 becomes 1.0, an infinite start
// becomes 0.0, and a negative time becomes 0.0.
void CTurntableDecoder::EndScratch(double rampSeconds, double rampStart, ETouch touch)
{
    if (!std::isfinite(rampSeconds) || rampSeconds < 0.0)
        rampSeconds = 0.0;
    if (!std::isfinite(rampStart))
        rampStart = 0.0;
    std::lock_guard<CLock> guard(m_engineLock);
    m_platter.EndScratch(rampSeconds, std::clamp(rampStart, 0.0, 1.0), touch == ETouch::kStop);
    WakeFromRest();
}

void CTurntableDecoder::ResyncPlatterTracking()
{
    std::lock_guard<CLock> guard(m_engineLock);
    m_platter.ResyncTracking();
}

void CTurntableDecoder::ResyncPlatterTrackingIfActive(bool force)
{
    // A deck with zero output gain is left alone unless the caller forces it.
    if (m_outputGain.load() != 0.0f || force)
        ResyncPlatterTracking();
}

void CTurntableDecoder::SetInternalMode(bool on)
{
    // Asking for internal mode again still has an effect: it takes the deck out of relative mode.
    if (on == m_internalMode.load()) {
        if (on)
            m_relativeMode.store(false);
        return;
    }
    bool forward = true;
    {
        // The direction is read in a short lock scope of its own, since SetPaused below takes the
        // engine lock itself.
        std::lock_guard<CLock> guard(m_engineLock);
        m_platter.RememberDirection();
        forward = m_platter.IsForwardOfLowerThreshold();
    }
    if (on) {
        // A deck the platter drove goes on at the speed it was measured at.
        if (HasPlatterFeed()) {
            // The direction picks which of the two mean speeds is used, and its size decides what
            // follows. A mean of -0.05 is under 0.1 and pauses the deck; -1.2 sets a velocity of
            // 1.2 and plays.
            const double speed = forward ? GetMeanSpeedA() : GetMeanSpeedB();
            if (std::fabs(speed) < 0.1) {
                SetPaused(true, ERamp::kRamped);
            } else {
                SetVelocity(std::fabs(speed));
                SetPaused(false, ERamp::kRamped);
            }
            m_absVelocity.store(std::fabs(m_velocity.load()));
        }
        m_internalMode.store(true);
        m_relativeMode.store(false);
    } else {
        m_internalMode.store(false);
    }
    std::lock_guard<CLock> guard(m_engineLock);
    m_transport.ClearRamps();
    m_platterRestart = true;
    m_platter.RestartRing();
    PublishState();
    WakeFromRest();
}

void CTurntableDecoder::SetRelativeMode(bool on)
{
    // The exchange returns the former value, so a repeated call leaves the platter ring running
    // undisturbed.
    if (m_relativeMode.exchange(on) == on)
        return;
    std::lock_guard<CLock> guard(m_engineLock);
    m_platterRestart = true;
    m_platter.RestartRing();
    WakeFromRest();
}

// The sum and the count are cleared before the flag goes up, so samples accepted under the new
// flag add to fresh totals.
void CTurntableDecoder::StartNoiseFloorEstimate()
{
    m_noiseSum.store(0.0);
    m_noiseSamples.store(0);
    m_estimatingNoise.store(true);
}

void CTurntableDecoder::StopNoiseFloorEstimate()
{
    m_estimatingNoise.store(false);
    const int64_t samples = m_noiseSamples.load();
    // The mean of the sample sizes: 0.02 and -0.04 add up to 0.06 over 2 samples, which gives
    // 0.03. Without samples the former estimate stays.
    if (samples > 0)
        m_noiseFloorEstimate.store(static_cast<float>(m_noiseSum.load() / static_cast<double>(samples)));
}

void CTurntableDecoder::AddNoiseFloorSample(float amplitude)
{
    if (!m_estimatingNoise.load() || !std::isfinite(amplitude))
        return;
    AddToAtomic(m_noiseSum, std::fabs(amplitude));
    m_noiseSamples.fetch_add(1);
}

// ------------------------------------------------------------------ song

void CTurntableDecoder::SetSong(CSongInfo* song, VAdariroDodAzadoz* cache, CBufferReader* reader)
{
    // The render reads the song's grid from its first block on; a song's grid
    // holder is made on first use, so make it here, before the song is
    // published, and the audio thread never allocates it.
    GetSongBeatGridHolder(song);
    {
        std::lock_guard<CLock> guard(m_engineLock);
        m_lockHeld.store(true);
        m_slicer.MarkDirty(); // the new song's grid gives the domain
        // Read before sync is switched off below, because the new song's mode is derived from it.
        const int32_t mode = GetSyncMode();
        SetLocked(false);
        SetWasLocked(false);
        SetSyncMode(kSyncOff, true);
        SetReevaluateMultiple(true);
        // Running or beat-armed sync carries over to the new song as tempo sync, while off and
        // tempo-armed end as off. From kBeatSync, a song at 128 BPM gives kTempoSync, or
        // kTempoSyncArmed when m_armed is set; a song without a tempo gives kSyncOff.
        if (mode > kTempoSyncArmed) {
            int32_t next = m_armed.load() ? kTempoSyncArmed : kTempoSync;
            if (song == nullptr || song->GetBpm() <= 0.0)
                next = kSyncOff;
            SetSyncMode(next, true);
        }
        m_song.store(song, std::memory_order_release);
        m_cache.store(cache, std::memory_order_release);
        m_reader.store(reader, std::memory_order_release);
        m_peak[0].store(kSilentPeak);
        m_peak[1].store(kSilentPeak);
        m_positionChanged = true;
        m_crossfade.Forget();
        // A paused deck drops what is left of its ramps; a playing deck keeps a running ramp
        // across the load.
        if (m_paused.load())
            m_transport.ClearRamps();
        m_mainCueMs.store(0.0);
        if (reader != nullptr)
            reader->ReportCue(0.0);
        m_loops.ResetForSong();
        if (m_slip.active.load())
            m_slip.End();
        m_platter.ResetAccumulators();
        m_platterRestart = true;
        m_velocityManager.SetBaseBpm(song != nullptr ? song->GetBpm() : 0.0);
        if (appoptions::GetControlKind() == appoptions::kControlKindPitchResetOnLoad)
            m_velocityManager.ResetPitch();
        m_lockHeld.store(false);
    }
    // Must follow the store of m_song, since the copies are taken from GetSong. It runs after the
    // engine lock is released and uses the marker lock instead.
    RefreshHotCueCopies();
    WakeFromRest();
}

// Copies the five cue starts so that GetHotCuePosition can answer without touching the song. -1
// stands for an empty slot, and a start of 0 is a valid cue; without a song all five become -1.
void CTurntableDecoder::RefreshHotCueCopies()
{
    std::lock_guard<CLock> guard(m_markerLock);
    CSongInfo* song = GetSong();
    for (int i = 0; i < 5; ++i) {
        m_hotCues[size_t(i)] = -1;
        if (song == nullptr)
            continue;
        const CSongMarker* marker = song->GetCuePoint(i);
        if (marker != nullptr && marker->start >= 0)
            m_hotCues[size_t(i)] = marker->start;
    }
}

int32_t CTurntableDecoder::GetHotCuePosition(int i)
{
    if (i < 0 || i >= 5)
        return -1;
    std::lock_guard<CLock> guard(m_markerLock);
    return m_hotCues[size_t(i)];
}

void CTurntableDecoder::CopyAutoLoopFrom(CTurntableDecoder* other)
{
    if (other != nullptr && other != this)
        m_loops.CopyAutoLoopFrom(other->m_loops);
}

void CTurntableDecoder::ToggleSlipMode()
{
    std::lock_guard<CLock> guard(m_engineLock);
    if (!m_slip.active.load())
        m_slip.Start();
    else
        m_slip.End();
    // Published directly, so a reader sees the new shadow without waiting for the next
    // PublishState.
    m_publishedSlipPosition.store(m_slip.ShadowPosition());
    WakeFromRest();
}

void CTurntableDecoder::SyncSlipPosition()
{
    std::lock_guard<CLock> guard(m_engineLock);
    m_slip.Resync();
    m_publishedSlipPosition.store(m_slip.ShadowPosition());
}

// Advances the slip shadow and, when the slip reports its release, moves the deck onto it. The
// shadow has to be read before End is called, and the key lock head moves along so that it agrees
// with the play position.
void CTurntableDecoder::StepSlip()
{
    if (!m_slip.active.load() && !m_slip.releaseLatched.load()) {
        m_slip.Step(); // keeps the shadow on the play position
        return;
    }
    if (!m_slip.Step())
        return;
    // The interruption is over: back to where straight play would be.
    m_position = m_slip.ShadowPosition();
    m_blockStartPosition = m_position;
    m_keyLock.SetHead(m_position);
    m_positionChanged = true;
    m_transport.ClearRamps();
    m_declick = true;
    // A standing deck that was moved here stays silent until a seek.
    if (!m_moving.load())
        m_silenceUntilSeek = true;
    m_slip.End();
    // The jump shifts the deck against the master's phase, so beat sync is gone through afresh:
    // armed, then running.
    if (GetSyncMode() == kBeatSync) {
        SetSyncMode(kBeatSyncArmed, true);
        SetSyncMode(kBeatSync, true);
    }
}

void CTurntableDecoder::RestartPlatterRing()
{
    std::lock_guard<CLock> guard(m_engineLock);
    m_platterRestart = true;
    m_platter.RestartRing();
}

// Seeks to a cue after correcting the target for the platter's feed position, offset and rate. The
// result is in milliseconds and the position in seconds, so an aligned target of 12500 gives 12.5.
// A target that is not finite is ignored before any state changes.
void CTurntableDecoder::SeekToCue(double ms)
{
    if (!std::isfinite(ms))
        return;
    std::lock_guard<CLock> guard(m_engineLock);
    m_lockHeld.store(true);
    const double target = CPlatterControl::AlignedCueMs(ms, m_platterAlignment.load(), m_platter.FeedPosition(),
                                                        m_platter.Tracking().offset, m_platter.RateFactor());
    m_position = target / 1000.0;
    m_blockStartPosition = m_position;
    m_keyLock.SetHead(m_position);
    m_positionJumpCountdown = 0;
    m_positionChanged = true;
    m_declick = true;
    PublishState();
    m_lockHeld.store(false);
    WakeFromRest();
}

// -------------------------------------------------------------- position

void CTurntableDecoder::ResetPlayPosition()
{
    std::lock_guard<CLock> guard(m_engineLock);
    m_position = 0.0;
    m_blockStartPosition = 0.0;
    m_keyLock.SetHead(0.0);
    m_platter.ResetAccumulators();
    m_platterRestart = true;
    m_positionChanged = true;
    // The seek methods set this back to 0, so a seek that follows the reset cancels the countdown.
    m_positionJumpCountdown = 2;
    PublishState();
    WakeFromRest();
}

void CTurntableDecoder::SetDeckActive(bool active)
{
    std::lock_guard<CLock> guard(m_engineLock);
    m_deckActive.store(active);
}

void CTurntableDecoder::SeekToMs(double ms, ESeekRamps ramps)
{
    if (!std::isfinite(ms))
        return;
    std::lock_guard<CLock> guard(m_engineLock);
    m_lockHeld.store(true);
    // A seek during a censor also moves the censor's starting point, so that its release is worked
    // out from the new place. The sync lock is taken inside the engine lock, in the same order as
    // at the censor's release.
    if (m_transport.IsCensorOn()) {
        std::lock_guard<CLock> syncGuard(GetLock());
        m_transport.SetCensorStart(ms);
    }
    SeekLocked(ms, ramps);
    m_lockHeld.store(false);
    WakeFromRest();
}

// The seek itself, for callers that already hold the engine lock. The block start and the censor
// return point move with the position, so neither refers to the place the deck has left. Ramps
// survive when the caller passes kKeep.
void CTurntableDecoder::SeekLocked(double ms, ESeekRamps ramps)
{
    if (!std::isfinite(ms))
        return;
    m_position = ms / 1000.0;
    m_blockStartPosition = m_position;
    m_censorReturnPosition = m_position;
    m_positionJumpCountdown = 0;
    if (ramps == ESeekRamps::kClear)
        m_transport.ClearRamps();
    m_positionChanged = true;
    m_declick = true;
    PublishState();
}

void CTurntableDecoder::SeekToSeconds(double seconds, ECallerLock lock, ESlipFollow slip)
{
    if (!std::isfinite(seconds))
        return;
    // The guard starts unlocked and locks when the caller does not hold the engine lock. A caller
    // that passes kHeld must really hold it, as nothing here checks.
    std::unique_lock<CLock> guard(m_engineLock, std::defer_lock);
    if (lock == ECallerLock::kNotHeld)
        guard.lock();
    m_position = seconds;
    m_positionJumpCountdown = 0;
    m_transport.ClearRamps();
    m_positionChanged = true;
    m_declick = true;
    if (!m_moving.load())
        m_silenceUntilSeek = true;
    // With kMove the shadow is taken to the new position; with kStay it runs on from the old
    // place, and the slip's release leads back there.
    if (slip == ESlipFollow::kMove && m_slip.active.load())
        m_slip.Resync();
    PublishState();
    WakeFromRest();
}

double CTurntableDecoder::GetPlayPosition()
{
    return m_publishedPosition.load(std::memory_order_acquire);
}

// Called after a change to the position or the ramps, because the getters see these copies and not
// the working fields. The values are stored one by one, so a reader may catch a new position
// beside an older ramp.
void CTurntableDecoder::PublishState()
{
    m_publishedPosition.store(m_position, std::memory_order_release);
    m_publishedHead.store(m_keyLock.Head(), std::memory_order_relaxed);
    m_publishedBrakeRamp.store(m_transport.GetBrakeRamp(), std::memory_order_relaxed);
    m_publishedStartRamp.store(m_transport.GetStartRamp(), std::memory_order_relaxed);
    m_publishedSlipPosition.store(m_slip.ShadowPosition(), std::memory_order_relaxed);
}

double CTurntableDecoder::GetKeyLockHead()
{
    return m_publishedHead.load(std::memory_order_relaxed);
}

double CTurntableDecoder::GetBrakeRamp()
{
    return m_publishedBrakeRamp.load(std::memory_order_relaxed);
}

double CTurntableDecoder::GetStartRamp()
{
    return m_publishedStartRamp.load(std::memory_order_relaxed);
}

void CTurntableDecoder::ClearRampsAndMarkMoved()
{
    std::lock_guard<CLock> guard(m_engineLock);
    m_transport.ClearRamps();
    m_positionChanged = true;
    m_declick = true;
    PublishState();
}

void CTurntableDecoder::RearmEndOfTrackNotifications()
{
    m_endPostsArmed.store(true);
}

void CTurntableDecoder::SetInstantDoubleHandover(CTurntableDecoder* source, CTurntableDecoder* target)
{
    std::lock_guard<std::mutex> guard(gHandoverMutex);
    // The target is cleared first and stored last. A deck that finds itself as target therefore
    // reads the source meant for it, and the old target cannot pick up the new source between the
    // stores.
    gHandoverTarget.store(nullptr, std::memory_order_release);
    gHandoverSource.store(source, std::memory_order_release);
    gHandoverTarget.store(target, std::memory_order_release);
}

// ------------------------------------------------------------- transport

void CTurntableDecoder::TogglePlay(EPlay play, ERamp ramp)
{
    // Raised before SetPaused, which lowers it again when the deck is paused or has no output to
    // play to.
    m_playRequest.store(play == EPlay::kPlay);
    SetPaused(play == EPlay::kPause, ramp);
}

// Changes the pause state and returns the state the deck ends up in, true for paused, which is not
// a sign of success. A start is refused while there is no output or a cue preview is held. A pause
// during a preview ends the preview and goes ahead.
bool CTurntableDecoder::SetPaused(bool paused, ERamp ramp)
{
    if (!paused) {
        if (const char16_t* reason = m_noOutputReason.load()) {
            m_playRequest.store(false);
            // Presses in a row show the notice once, not one after another.
            const uint32_t now = platform::GetMilliseconds();
            const uint32_t last = m_noOutputNoticeMs.load();
            // Unsigned subtraction keeps the interval right when the clock wraps: a last notice at
            // 4294967290 and a present time of 10 are 16 ms apart. Zero means that no notice has
            // been shown yet.
            if (last == 0 || now - last >= kNoOutputNoticeMs) {
                m_noOutputNoticeMs.store(now);
                ShowStatusBarMessage(reason);
            }
            return m_paused.load();
        }
    }
    if (m_hotCuePreviewHeld.load() || m_cuePreviewHeld.load()) {
        if (!paused)
            return m_paused.load();
        m_hotCuePreviewHeld.store(false);
        m_cuePreviewHeld.store(false);
    }
    std::lock_guard<CLock> guard(m_engineLock);
    const bool wasPaused = m_paused.load();
    // A platter that stands when the deck stops or is told to play is
    // watched for a while before the tracking follows it again; one that
    // turns is tracked afresh.
    const bool platterStands = m_platter.GetReportedSpeed() == 0.0;
    if (ramp == ERamp::kFlagOnly) {
        if (paused) {
            if (platterStands)
                m_platter.ArmStopDetect(CPlatterControl::kStopDetectMs);
            else
                m_platter.ResyncTracking();
        }
        m_paused.store(paused);
    } else if (paused != m_paused.load()) {
        // A hand on the platter rules out a ramp, so a change asked for as kRamped is then made
        // without one.
        const bool touched = m_platterTouched.load() || m_touchStop.load();
        m_transport.BeginPauseChange(paused, ramp == ERamp::kRamped && !touched);
        if (!paused)
            m_platter.ClearStopDetect();
        m_paused.store(paused);
    } else if (!paused && platterStands) {
        m_platter.ArmStopDetect(CPlatterControl::kStopDetectMs);
    }
    // The state from before the change is passed along, because the slip reacts to the change
    // itself and not to a repeated pause or play.
    TellSlipOfPause(wasPaused, m_paused.load());
    PublishState();
    if (paused)
        m_playRequest.store(false);
    WakeFromRest();
    return m_paused.load();
}

void CTurntableDecoder::TellSlipOfPause(bool wasPaused, bool paused)
{
    if (!m_slip.active.load())
        return;
    if (paused && !wasPaused) {
        // The pause holds the slip: no release while the deck stands; the
        // shadow runs on.
        m_slip.pausedWhileSlipping.store(true);
        m_slip.pauseHold.store(true);
    } else if (!paused && wasPaused && m_slip.pausedWhileSlipping.load()) {
        // Playing again: the release is decided once more, so the deck goes
        // on where the shadow has got to.
        m_slip.pausedWhileSlipping.store(false);
        m_slip.pauseHold.store(false);
        m_slip.recheckRequest.store(true);
    }
}

void CTurntableDecoder::SetVelocity(double v)
{
    // An active sync scales the speed by the tempo multiple before it is stored: 1.04 becomes 0.52
    // at half tempo and 2.08 at double tempo.
    if (IsSyncActive()) {
        if (IsHalfTempo())
            v *= 0.5;
        else if (IsDoubleTempo())
            v *= 2.0;
    }
    if (!(v >= 0.0))
        v = 0.0; // negative or not a number
    // The pitch is written when it differs, while the velocity, its absolute copy and the action
    // time are refreshed on each call.
    if (v != m_velocityManager.GetPitch())
        m_velocityManager.SetPitch(v);
    m_velocity.store(v);
    m_absVelocity.store(std::fabs(v));
    m_lastActionTime.store(platform::GetMilliseconds());
    WakeFromRest();
}

// Adds the change as given, to the pitch and to the velocity separately. Unlike SetVelocity it
// applies neither the tempo multiple nor the floor at zero.
void CTurntableDecoder::AddVelocity(double delta)
{
    m_velocityManager.AddPitch(delta);
    const double v = m_velocity.load() + delta;
    m_velocity.store(v);
    m_absVelocity.store(std::fabs(v));
    m_lastActionTime.store(platform::GetMilliseconds());
    WakeFromRest();
}

void CTurntableDecoder::RefreshVelocity()
{
    // While sync steers the deck, or has left its locked flag set, the pitch must not overwrite
    // the velocity that sync chose. A quartz lock overrides this and takes the velocity manager's
    // value in every mode.
    if ((GetSyncMode() == kSyncOff && !IsLocked() && !WasLocked()) || m_velocityManager.IsQuartzLocked()) {
        const double v = m_velocityManager.GetVelocity();
        m_velocity.store(v);
        m_absVelocity.store(std::fabs(v));
    }
}

void CTurntableDecoder::SetOwnerVelocity(double velocity)
{
    // m_absVelocity keeps its former value here; RefreshAbsoluteVelocity brings it into line.
    m_velocity.store(velocity);
    WakeFromRest();
}

void CTurntableDecoder::RefreshAbsoluteVelocity()
{
    m_absVelocity.store(std::fabs(m_velocity.load()));
}

void CTurntableDecoder::SetPitchBend(EHold hold, EPitchDirection direction)
{
    DeckCommand command;
    command.kind = EDeckCommand::kPitchBend;
    command.hold = hold;
    command.direction = direction;
    PostCommand(command);
}

void CTurntableDecoder::SetPitchNudge(EHold hold, EPitchDirection direction)
{
    DeckCommand command;
    command.kind = EDeckCommand::kPitchNudge;
    command.hold = hold;
    command.direction = direction;
    PostCommand(command);
}

// Rewind, fast forward and seek speed are queued for the next block, and seekSpeed matters to the
// last of them alone. The censor is handled here, and a second press or a release without a censor
// changes nothing beyond waking the deck.
void CTurntableDecoder::SetTransportModifier(ETransportModifier modifier, EHold hold, double seekSpeed)
{
    const bool press = hold == EHold::kPress;
    DeckCommand command;
    command.hold = hold;
    switch (modifier) {
    case ETransportModifier::kRewind:
        command.kind = EDeckCommand::kRewind;
        PostCommand(command);
        return;
    case ETransportModifier::kFastForward:
        command.kind = EDeckCommand::kFastForward;
        PostCommand(command);
        return;
    case ETransportModifier::kSeekSpeed:
        command.kind = EDeckCommand::kSeekSpeed;
        command.value = seekSpeed;
        PostCommand(command);
        return;
    case ETransportModifier::kCensor:
        break;
    }
    // The censor moves the position: at once, under the engine lock.
    if (press && !m_transport.IsCensorOn()) {
        {
            std::lock_guard<CLock> guard(m_engineLock);
            m_transport.BeginCensor(m_position * 1000.0, m_velocityManager.IsReversed());
        }
        // A deck in absolute mode is asked to go relative for the length of the censor. The flag
        // records that the request came from here, so the release knows to undo it.
        if (!IsInternalMode() && !IsRelativeMode()) {
            m_censorPostedRelative.store(true);
            PostInternalMessage(kRelativeModeDeck, this, this);
        }
    } else if (!press && m_transport.IsCensorOn()) {
        double target = 0.0;
        {
            // Both locks are released at the end of this scope, before SeekToMs takes them on its
            // own.
            std::lock_guard<CLock> guard(m_engineLock);
            std::lock_guard<CLock> syncGuard(GetLock());
            target = m_transport.EndCensor(m_position * 1000.0, m_loops.IsLoopActive(), m_loops.GetLoopInMs(),
                                           m_loops.GetLoopOutMs());
        }
        // The ramps are kept, so a start or brake that is under way continues across the landing.
        SeekToMs(target, ESeekRamps::kKeep);
        // The exchange clears the flag whatever the mode, and absolute mode is asked for when the
        // deck is still relative.
        if (m_censorPostedRelative.exchange(false) && IsRelativeMode())
            PostInternalMessage(kAbsoluteModeDeck, this, this);
    }
    WakeFromRest();
}

void CTurntableDecoder::RequestJumpToEnd()
{
    DeckCommand command;
    command.kind = EDeckCommand::kJumpToEnd;
    PostCommand(command);
}

void CTurntableDecoder::RequestSeekByRate(double ms)
{
    DeckCommand command;
    command.kind = EDeckCommand::kSeekByRate;
    command.value = ms;
    PostCommand(command);
}

void CTurntableDecoder::RequestCueStore()
{
    DeckCommand command;
    command.kind = EDeckCommand::kStoreMainCue;
    PostCommand(command);
}

void CTurntableDecoder::StampActivity()
{
    m_lastActionTime.store(platform::GetMilliseconds());
    m_activity.store(true);
}

double CTurntableDecoder::GetPitchedBPM()
{
    const double loopTempo = m_loops.GetLoopTempo();
    CSongInfo* song = GetSong();
    // A loop's own tempo goes before the song's. With neither the result is 0; 128 BPM at a stable
    // speed of 1.05 gives 134.4.
    const double bpm = loopTempo > 0.0 ? loopTempo : (song != nullptr ? song->GetBpm() : 0.0);
    return bpm * GetStableSpeed();
}

void CTurntableDecoder::SetOutputSampleRate(double rate)
{
    // Zero, negative and non-finite rates are ignored, and the last good rate stays in force.
    if (rate > 0.0 && std::isfinite(rate))
        m_outputRate.store(rate);
}

float CTurntableDecoder::TakePeakLevel(int channel)
{
    if (channel != 0 && channel != 1)
        return -10001.0f;
    if (m_paused.load()) {
        m_peak[0].store(kSilentPeak);
        m_peak[1].store(kSilentPeak);
        return kSilentPeak;
    }
    // Reading resets the peak, so each call returns the highest level since the previous one. Two
    // readers of the same channel would take peaks from each other.
    return m_peak[channel].exchange(kSilentPeak);
}

double CTurntableDecoder::GetBarPhaseAt(double seconds)
{
    return m_sync.GetBarPhaseAt(seconds);
}

double CTurntableDecoder::GetNearestBarStart(double seconds)
{
    return m_sync.GetNearestBarStart(seconds);
}

// ---------------------------------------------------------- audio thread

void CTurntableDecoder::ApplyInstantDouble()
{
    CTurntableDecoder* target = gHandoverTarget.load(std::memory_order_acquire);
    if (target != this)
        return;
    CTurntableDecoder* source = gHandoverSource.load(std::memory_order_acquire);
    // A pair without a usable source is withdrawn, or it would be looked at again in each block.
    if (source == nullptr || source == this) {
        gHandoverTarget.compare_exchange_strong(target, nullptr);
        return;
    }
    // A busy source keeps the pair for the next block.
    if (!source->m_engineLock.TryEnter())
        return;
    const double position = source->m_position;
    source->m_engineLock.Leave();
    // Claims the pair after the position was read. If the GUI thread has changed the target
    // meanwhile, the exchange fails and this deck stays where it is.
    if (!gHandoverTarget.compare_exchange_strong(target, nullptr))
        return;
    gHandoverSource.store(nullptr);
    m_platterRestart = true; // the platter ring restarts (the render holds the lock)
    m_platter.RestartRing();
    m_platter.ArmStopDetect(CPlatterControl::kStopDetectMs);
    m_position = position;
    m_blockStartPosition = position;
    m_keyLock.SetHead(position);
    m_positionChanged = true;
    m_positionJumpCountdown = 0;
    m_seekFlag = true;
    const double v = source->GetVelocity();
    m_velocity.store(v);
    m_absVelocity.store(std::fabs(v));
}

// A deck with a song is not at rest, even when paused. In internal mode a platter feed does not
// count, because it does not drive the deck then.
bool CTurntableDecoder::IsAtRest() const
{
    // A deck with no song renders silence: only a ramp, a held or driving
    // platter or a queued command would still change what it publishes.
    return GetSong() == nullptr && m_steadySince.load() == m_controlsTold.load() && !m_platterTouched.load() && !m_touchStop.load() &&
           m_commands.IsEmpty() && (IsInternalMode() || !HasPlatterFeed());
}

bool CTurntableDecoder::HasDecodedAudioCache() const
{
    return GetCache() != nullptr;
}

float CTurntableDecoder::GetCacheFillRatio() const
{
    VAdariroDodAzadoz* cache = GetCache();
    return cache != nullptr ? cache->GetFillRatio() : 0.0f;
}

bool CTurntableDecoder::WakeBufferReader(int hint)
{
    if (!HasOwningManager())
        return false;
    // A busy engine makes this return false rather than wait. Holding the lock keeps SetSong from
    // swapping the reader while it is being used; true means the lock was taken, even when there
    // is no reader.
    if (!m_engineLock.TryEnter())
        return false;
    CBufferReader* reader = GetReader();
    if (reader != nullptr) {
        reader->SetWakeHint(hint);
        // An idle reader's step would find nothing to do: it sleeps on.
        if (!reader->IsIdle())
            reader->Wake();
    }
    m_engineLock.Leave();
    return true;
}

// ------------------------------------------------------------- deck engine

int CDeckTurntableDecoder::GetApproachSeconds() const
{
    // Without a host there is no relay to ask, and the answer is 0 seconds.
    return m_host != nullptr ? m_host->GetRelayApproachSeconds() : 0;
}
