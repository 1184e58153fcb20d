/*
 * Turns controller requests, each naming a player manager and a player index, into calls on that
 * player's engine, and copies engine state back out into plain structs. The per-player methods go
 * through Engine(), which yields null for a missing manager or an index out of range; the request
 * is then dropped or answered with false, null or a fallback value. Requests that concern the
 * decks as a whole go to gDeckManager instead. Grid edits wrap the engine in a short-lived adapter
 * and hand that to the GridEdit functions. A single object without data of its own serves all
 * requests, and InstallUserIOPlayers registers it.
 */
#include "control/UserIOPlayers.h"
#include "deck/beatgrid/BeatGrid.h"
#include "deck/beatgrid/BeatGridHolder.h"
#include "deck/cache/VAdariroDodAzadoz.h"
#include "deck/DeckManager.h"
#include "deck/GridEdit.h"
#include "deck/SyncableObject.h"
#include "deck/TurntableDecoder.h"
#include "library/songs/SongInfo.h"

#include <cmath>

namespace {

// Grid editing on one engine: its song's grid (else its own), its sync
// state and its cache's onsets.
class CEngineGridEditPlayer final : public CGridEditPlayer {
public:
    // Keeps a reference only, so the engine must outlive the adapter. The methods below build one
    // on the stack for a single call.
    explicit CEngineGridEditPlayer(CTurntableDecoder& engine) : m_engine(engine) {}
    CSongInfo* GetGridEditSong() override { return m_engine.GetSong(); }
    // The address of an existing holder, so never null here. The GridEdit functions fall back to
    // it when the song yields no holder.
    CBeatGridHolder* GetOwnGridHolder() override { return &m_engine.GetVelocityManager().GetOwnGridHolder(); }
    // The engine is itself the sync object, so a resync requested by a grid edit lands directly on
    // this player.
    CSyncableObject* GetGridEditSyncable() override { return &m_engine; }
    bool FindNearbyOnset(double timeSeconds, double window, double& onsetSeconds) override
    {
        // The cache is given the window first and the time second, the reverse of this method's
        // own order. Both are doubles, so swapping them would compile without a warning. Without a
        // cache onsetSeconds is left untouched.
        VAdariroDodAzadoz* cache = m_engine.GetCache();
        return cache != nullptr && cache->FindNearbyOnset(window, timeSeconds, onsetSeconds);
    }
    void MarkSlicerDirty() override { m_engine.Slicer().MarkDirty(); }

private:
    CTurntableDecoder& m_engine;
};

// The fields of a player's state that ReadPitchState reads.
void ReadPitchFields(CTurntableDecoder& engine, CSongInfo* song, SUserIOPlayerState& state)
{
    // Assigns only its own fields, so the caller must reset the state first, as ReadPlayer and
    // ReadPitchState both do.
    state.hasEngine = true;
    state.hasSong = song != nullptr;
    state.velocity = engine.GetVelocity();
    state.quartz = engine.GetVelocityManager().IsQuartzLocked();
    state.keyLock = engine.IsKeyLock();
    state.syncActive = engine.IsSyncActive();
    // The engine is asked for a tempo only with a song loaded; without one the field reads 0.0.
    state.pitchedTempo = song != nullptr ? engine.GetPitchedBPM() : 0.0;
}

// The players of the UserIO controllers: the engines of a player manager
// (the deck manager or the sample player) and the process-wide deck
// manager for the deck-wide operations.
class CEngineUserIOPlayers final : public CUserIOPlayers {
public:
    bool ReadPlayer(CVirtualPlayerManager* set, int32_t player, SUserIOPlayerState& state) override
    {
        CTurntableDecoder* engine = Engine(set, player);
        // Reset before the engine is tested, so a failed read leaves defaults behind and not the
        // values of a player read earlier into the same struct.
        state = SUserIOPlayerState();
        if (engine == nullptr)
            return false;
        // Fetched once, so that the song-dependent fields below are all decided by the same
        // pointer.
        CSongInfo* song = engine->GetSong();
        ReadPitchFields(*engine, song, state);
        // Samples divided by the rate give seconds, and times 1000 gives ms: 13230000 samples at
        // 44100 Hz are 300 s, so 300000 ms. The test avoids a division by zero; without a usable
        // rate the length keeps its default.
        if (song != nullptr && song->GetSampleRate() > 0.0)
            state.songLengthMs = song->GetLengthSamples() / song->GetSampleRate() * 1000.0;
        state.positionSeconds = engine->GetPlayPosition();
        state.playRequested = engine->IsPlayRequested();
        state.paused = engine->IsPaused();
        state.speed = engine->GetLastRate();
        state.meanSpeed = engine->GetStableSpeed();
        state.mainCueMs = engine->GetMainCueMs();
        state.cuePreviewHeld = engine->IsCuePreviewHeld();
        state.hotCuePreviewHeld = engine->IsHotCuePreviewHeld();
        state.censorOn = engine->IsCensorOn();
        CVelocityManager& velocity = engine->GetVelocityManager();
        state.reversed = velocity.IsReversed();
        state.held = velocity.IsHolding();
        state.slipActive = engine->IsSlipActive();
        state.slipPositionSeconds = engine->GetSlipPosition();
        state.internalMode = engine->IsInternalMode();
        state.relativeMode = engine->IsRelativeMode();
        state.scratching = engine->IsPlatterTouched();
        // One flag for either end of the loop, as the engine reports it. The two ends follow
        // separately further down, read from the loop control.
        state.loopAdjusting = engine->IsLoopInAdjust() || engine->IsLoopOutAdjust();
        state.platterScale = engine->GetPlatterScale();
        // The coordinator may be null, and a player counts as sync master only while its own sync
        // is on. The order of the conditions keeps IsTempoMaster from being called through a null
        // pointer.
        CSyncCoordinatorLink* coordinator = GetSyncCoordinator();
        state.syncMaster = state.syncActive && coordinator != nullptr && coordinator->IsTempoMaster(engine);
        // Taken from the engine's WasLocked flag, the same one that ClearWasSyncMaster resets with
        // SetWasLocked(false).
        state.wasSyncMaster = engine->WasLocked();
        state.resyncRequested = engine->IsResyncRequested();
        state.baseTempo = song != nullptr ? engine->GetBPMAtPosition() : 0.0;
        state.rollActive = engine->IsRollActive();
        CLoopControl& loops = engine->Loops();
        state.looping = loops.IsLoopActive();
        state.loopInMs = loops.GetLoopInMs();
        state.loopOutMs = loops.GetLoopOutMs();
        state.loopInMarked = loops.IsAwaitingLoopOut();
        state.loopInAdjust = loops.IsLoopInAdjust();
        state.loopOutAdjust = loops.IsLoopOutAdjust();
        state.loopLocked = loops.IsLoopLocked();
        state.autoLoopBeats = loops.GetAutoLoopBeats();
        // The selected slot is kept by the manager and not by the engine. Engine() has already
        // established that set is not null and that the player is in range.
        state.loopSlot = set->GetLoopSlot(player);
        state.sampleRate = song != nullptr ? song->GetSampleRate() : 0.0;
        return true;
    }

    bool ReadPitchState(CVirtualPlayerManager* set, int32_t player, SUserIOPlayerState& state) override
    {
        CTurntableDecoder* engine = Engine(set, player);
        // A cheaper read than ReadPlayer: only the pitch fields are filled. Position, loop and
        // sync master fields stay at their defaults, so they say nothing about the player after
        // this call.
        state = SUserIOPlayerState();
        if (engine == nullptr)
            return false;
        ReadPitchFields(*engine, engine->GetSong(), state);
        return true;
    }

    CSongInfo* GetSong(CVirtualPlayerManager* set, int32_t player) override
    {
        CTurntableDecoder* engine = Engine(set, player);
        return engine != nullptr ? engine->GetSong() : nullptr;
    }

    void Transport(CVirtualPlayerManager* set, int32_t player, EUserIOTransport what) override
    {
        CTurntableDecoder* engine = Engine(set, player);
        if (engine == nullptr)
            return;
        // Only the ramp argument separates the two kinds of pause: kRamped for the plain one, kCut
        // for the one without brake. A value outside these three cases does nothing.
        switch (what) {
        case EUserIOTransport::kPlay:
            engine->TogglePlay(EPlay::kPlay, ERamp::kRamped);
            break;
        case EUserIOTransport::kPause:
            engine->TogglePlay(EPlay::kPause, ERamp::kRamped);
            break;
        case EUserIOTransport::kPauseWithoutBrake:
            engine->TogglePlay(EPlay::kPause, ERamp::kCut);
            break;
        }
    }

    void PressCue(CVirtualPlayerManager* set, int32_t player, EUserIOCue what) override
    {
        CTurntableDecoder* engine = Engine(set, player);
        if (engine == nullptr)
            return;
        // Stutter seeks to the main cue first and starts playing second, so that play begins at
        // the cue and not at the old position. It is complete in one call and so returns before
        // the press and release handling.
        if (what == EUserIOCue::kStutter) {
            engine->SeekToMs(engine->GetMainCueMs(), ESeekRamps::kClear);
            engine->TogglePlay(EPlay::kPlay, ERamp::kCut);
            return;
        }
        // Anything that is neither stutter nor preview counts as the release, which ends a preview
        // begun by an earlier kPreview.
        engine->PressCue(what == EUserIOCue::kPreview ? EHold::kPress : EHold::kRelease);
    }

    void RequestCueStore(CVirtualPlayerManager* set, int32_t player) override
    {
        if (CTurntableDecoder* engine = Engine(set, player))
            engine->RequestCueStore();
    }

    void SetCensor(CVirtualPlayerManager* set, int32_t player, bool on) override
    {
        // Censor is a held modifier: switching it on is a press, and it lasts until the call with
        // on false releases it.
        if (CTurntableDecoder* engine = Engine(set, player))
            engine->SetTransportModifier(ETransportModifier::kCensor, on ? EHold::kPress : EHold::kRelease);
    }

    void SetReverse(CVirtualPlayerManager* set, int32_t player, bool reverse) override
    {
        if (CTurntableDecoder* engine = Engine(set, player)) {
            // The direction is set on the velocity manager, past the engine, so the engine is told
            // to refresh afterwards. In the opposite order it would refresh with the old
            // direction.
            engine->GetVelocityManager().SetReverse(reverse);
            engine->RefreshVelocity();
        }
    }

    void SetScrub(CVirtualPlayerManager* set, int32_t player, bool fastForward, bool held) override
    {
        // The direction picks the modifier for press and release alike, so a release has to pass
        // the same fastForward value as its press to reach the same modifier.
        if (CTurntableDecoder* engine = Engine(set, player))
            engine->SetTransportModifier(fastForward ? ETransportModifier::kFastForward : ETransportModifier::kRewind,
                                         held ? EHold::kPress : EHold::kRelease);
    }

    void SeekFromStrip(CVirtualPlayerManager* set, int32_t player, double seconds) override
    {
        CTurntableDecoder* engine = Engine(set, player);
        if (engine == nullptr)
            return;
        // States that this caller does not hold the engine's lock and that the slip position is to
        // move along with the seek. The resync is requested after the seek, so that sync is judged
        // from the new position.
        engine->SeekToSeconds(seconds, ECallerLock::kNotHeld, ESlipFollow::kMove);
        engine->SetResyncRequest(true);
    }

    void ToggleSlipMode(CVirtualPlayerManager* set, int32_t player) override
    {
        if (CTurntableDecoder* engine = Engine(set, player))
            engine->ToggleSlipMode();
    }

    void ResetPlayPosition(CVirtualPlayerManager* set, int32_t player) override
    {
        if (CTurntableDecoder* engine = Engine(set, player))
            engine->ResetPlayPosition();
    }

    void PauseForEject(CVirtualPlayerManager* set, int32_t player) override
    {
        CTurntableDecoder* engine = Engine(set, player);
        // Leaves the transport alone when the player is already paused or when the main cue is
        // being previewed.
        if (engine == nullptr || engine->IsCuePreviewHeld() || engine->IsPaused())
            return;
        // A held hot cue preview blocks the pause as well, but only while slip is off. With slip
        // active the player is paused even though the hot cue is still held.
        if (engine->IsHotCuePreviewHeld() && !engine->IsSlipActive())
            return;
        engine->TogglePlay(EPlay::kPause, ERamp::kCut);
    }

    void SetStartFromEnd(CVirtualPlayerManager* set, int32_t player) override
    {
        if (CTurntableDecoder* engine = Engine(set, player))
            engine->RequestJumpToEnd();
    }

    void SetVelocity(CVirtualPlayerManager* set, int32_t player, double velocity) override
    {
        if (CTurntableDecoder* engine = Engine(set, player))
            engine->SetVelocity(velocity);
    }

    void AddVelocity(CVirtualPlayerManager* set, int32_t player, double delta) override
    {
        if (CTurntableDecoder* engine = Engine(set, player))
            engine->AddVelocity(delta);
    }

    void SetPitchTarget(CVirtualPlayerManager* set, int32_t player, double factor) override
    {
        if (CTurntableDecoder* engine = Engine(set, player))
            engine->GetVelocityManager().SetPitchTarget(factor);
    }

    void SetQuartz(CVirtualPlayerManager* set, int32_t player, bool on) override
    {
        // This is the lock that ReadPitchFields reports back as quartz.
        if (CTurntableDecoder* engine = Engine(set, player))
            engine->GetVelocityManager().SetQuartzLock(on);
    }

    void SetKeyLock(CVirtualPlayerManager* set, int32_t player, bool on) override
    {
        if (CTurntableDecoder* engine = Engine(set, player))
            engine->SetKeyLock(on);
    }

    void SetPitchBend(CVirtualPlayerManager* set, int32_t player, bool pressed, bool up) override
    {
        // The direction is passed on release too, so both calls of a pair should name the same
        // one.
        if (CTurntableDecoder* engine = Engine(set, player))
            engine->SetPitchBend(pressed ? EHold::kPress : EHold::kRelease,
                                 up ? EPitchDirection::kUp : EPitchDirection::kDown);
    }

    void RequestTempo(CVirtualPlayerManager* set, int32_t player, double bpm) override
    {
        if (CTurntableDecoder* engine = Engine(set, player)) {
            // The tempo comes before the wish to be master, so that the requested value is already
            // in place when the engine can take that role.
            engine->SetRequestedTempo(bpm);
            engine->SetWantsMaster(true);
        }
    }

    void SetSyncOff(CVirtualPlayerManager* set, int32_t player) override
    {
        if (CTurntableDecoder* engine = Engine(set, player))
            engine->SetSyncOff();
    }

    void ClearWasSyncMaster(CVirtualPlayerManager* set, int32_t player) override
    {
        if (CTurntableDecoder* engine = Engine(set, player))
            engine->SetWasLocked(false);
    }

    void BeginScratch(CVirtualPlayerManager* set, int32_t player) override
    {
        // BeginScratch and EndScratch are the press and release of one kScratch touch, with the
        // ScratchMove calls in between.
        if (CTurntableDecoder* engine = Engine(set, player))
            engine->PlatterTouch(EHold::kPress, ETouch::kScratch);
    }
    void ScratchMove(CVirtualPlayerManager* set, int32_t player, double revolutions) override
    {
        // Units differ among the wheel calls: revolutions here, seconds in JogNudge, milliseconds
        // in AdjustLoopPoint. Nothing is converted on the way, so the caller must supply the right
        // one.
        if (CTurntableDecoder* engine = Engine(set, player))
            engine->ScratchMove(revolutions);
    }
    void EndScratch(CVirtualPlayerManager* set, int32_t player) override
    {
        if (CTurntableDecoder* engine = Engine(set, player))
            engine->PlatterTouch(EHold::kRelease, ETouch::kScratch);
    }
    void JogNudge(CVirtualPlayerManager* set, int32_t player, double seconds) override
    {
        if (CTurntableDecoder* engine = Engine(set, player))
            engine->JogNudge(seconds);
    }
    void AdjustLoopPoint(CVirtualPlayerManager* set, int32_t player, double ms) override
    {
        if (CTurntableDecoder* engine = Engine(set, player))
            engine->AdjustLoopPoint(ms);
    }

    bool ReadSlicer(CVirtualPlayerManager* set, int32_t player, SUserIOSlicerState& state) override
    {
        CTurntableDecoder* engine = Engine(set, player);
        // Unlike ReadPlayer this does not reset the state, so after a false result the caller's
        // struct still holds its earlier contents.
        if (engine == nullptr)
            return false;
        const CSlicer& slicer = engine->Slicer();
        state.running = slicer.IsRunning();
        state.quantization = slicer.RequestedQuantizeSteps();
        state.domainSize = slicer.DomainSize();
        state.sliceCount = slicer.SliceCountRequest();
        state.currentSlice = slicer.CurrentSlice();
        state.loop = slicer.IsLoopDomain();
        state.follow = slicer.IsTriggerMovesSlicer();
        return true;
    }
    void SetSlicerEngaged(CVirtualPlayerManager* set, int32_t player, bool on, int32_t variant) override
    {
        CTurntableDecoder* engine = Engine(set, player);
        if (engine == nullptr)
            return;
        CSlicer& slicer = engine->Slicer();
        if (on) {
            // Variant 1 selects the loop domain and any other value the plain one. The variant is
            // ignored when the slicer is switched off.
            slicer.SetLoopDomain(variant == 1);
            // A slicer that is already engaged is not marked, so switching it on again can change
            // the loop setting without forcing a new domain.
            if (!slicer.IsEngaged())
                slicer.MarkDirty(); // the domain is found afresh where the deck plays
        }
        // Comes last, so that the loop setting and the dirty mark are in place before the slicer
        // is engaged.
        slicer.SetEngaged(on);
    }
    void SetSlicerLoop(CVirtualPlayerManager* set, int32_t player, bool on) override
    {
        if (CTurntableDecoder* engine = Engine(set, player))
            engine->Slicer().SetLoopDomain(on);
    }
    void SetSlicerFollow(CVirtualPlayerManager* set, int32_t player, bool on) override
    {
        if (CTurntableDecoder* engine = Engine(set, player))
            engine->Slicer().SetTriggerMovesSlicer(on);
    }
    void SetSlicerQuantization(CVirtualPlayerManager* set, int32_t player, int32_t steps) override
    {
        if (CTurntableDecoder* engine = Engine(set, player))
            engine->Slicer().SetQuantizeSteps(steps);
    }
    void SetSlicerDomainSize(CVirtualPlayerManager* set, int32_t player, int32_t beats) override
    {
        if (CTurntableDecoder* engine = Engine(set, player))
            engine->Slicer().SetDomainSize(beats);
    }
    void PressSlice(CVirtualPlayerManager* set, int32_t player, int32_t slice) override
    {
        CTurntableDecoder* engine = Engine(set, player);
        if (engine == nullptr)
            return;
        // The hold is updated for every value, the trigger only from zero up. So 3 holds slice 3
        // and then triggers it, while -1 reaches HoldSlice alone and starts nothing.
        engine->Slicer().HoldSlice(slice);
        if (slice >= 0)
            engine->Slicer().TriggerSlice(slice);
    }

    CBeatGridHolder* GetGridHolder(CVirtualPlayerManager* set, int32_t player) override
    {
        CTurntableDecoder* engine = Engine(set, player);
        // Null can mean that there is no such player or that the velocity manager has no grid, so
        // callers must test the result in both cases.
        return engine != nullptr ? engine->GetVelocityManager().GetBeatGrid() : nullptr;
    }
    bool FindNearbyOnset(CVirtualPlayerManager* set, int32_t player, double seconds, double window,
                         double& onset) override
    {
        CTurntableDecoder* engine = Engine(set, player);
        // The temporary adapter supplies the test for a missing cache. The onset is meaningful
        // only when the result is true.
        return engine != nullptr && CEngineGridEditPlayer(*engine).FindNearbyOnset(seconds, window, onset);
    }
    void SetGridMarker(CVirtualPlayerManager* set, int32_t player, double seconds) override
    {
        if (CTurntableDecoder* engine = Engine(set, player)) {
            // GridEditSetMarker keeps no pointer to the adapter, so an object on the stack is
            // enough. The same holds for the three grid operations below.
            CEngineGridEditPlayer edit(*engine);
            GridEditSetMarker(&edit, seconds);
        }
    }
    void RemoveGridMarker(CVirtualPlayerManager* set, int32_t player, double seconds) override
    {
        if (CTurntableDecoder* engine = Engine(set, player)) {
            CEngineGridEditPlayer edit(*engine);
            GridEditRemoveMarker(&edit, seconds);
        }
    }
    void ClearGridMarkers(CVirtualPlayerManager* set, int32_t player) override
    {
        if (CTurntableDecoder* engine = Engine(set, player)) {
            CEngineGridEditPlayer edit(*engine);
            GridEditClearAll(&edit);
        }
    }
    void CommitGrid(CVirtualPlayerManager* set, int32_t player) override
    {
        if (CTurntableDecoder* engine = Engine(set, player)) {
            CEngineGridEditPlayer edit(*engine);
            // The returned lock state is not passed on. With a locked grid, or without a song, the
            // call changes nothing.
            GridEditCommit(&edit);
        }
    }
    void TriggerHotCue(CVirtualPlayerManager* set, int32_t player, bool press, double ms) override
    {
        if (CTurntableDecoder* engine = Engine(set, player))
            engine->TriggerHotCue(press ? EHold::kPress : EHold::kRelease, ms);
    }
    void SeekToMs(CVirtualPlayerManager* set, int32_t player, double ms) override
    {
        // Keeps the ramps, where the stutter cue clears them, and makes no resync request, unlike
        // SeekFromStrip.
        if (CTurntableDecoder* engine = Engine(set, player))
            engine->SeekToMs(ms, ESeekRamps::kKeep);
    }
    void SetLoopEnabled(CVirtualPlayerManager* set, int32_t player, bool on, bool jumpToStart) override
    {
        if (CTurntableDecoder* engine = Engine(set, player))
            engine->SetLoopEnabled(on, jumpToStart);
    }
    void ClearLoop(CVirtualPlayerManager* set, int32_t player) override
    {
        if (CTurntableDecoder* engine = Engine(set, player))
            engine->ClearLoop();
    }
    void StartAutoLoop(CVirtualPlayerManager* set, int32_t player, double beats) override
    {
        if (CTurntableDecoder* engine = Engine(set, player))
            engine->StartAutoLoop(beats);
    }
    void MarkLoopIn(CVirtualPlayerManager* set, int32_t player) override
    {
        if (CTurntableDecoder* engine = Engine(set, player))
            engine->MarkLoopIn();
    }
    void MarkLoopOut(CVirtualPlayerManager* set, int32_t player) override
    {
        if (CTurntableDecoder* engine = Engine(set, player))
            engine->MarkLoopOut();
    }
    void SetLoopInAdjust(CVirtualPlayerManager* set, int32_t player, bool on) override
    {
        if (CTurntableDecoder* engine = Engine(set, player))
            engine->SetLoopInAdjust(on);
    }
    void SetLoopOutAdjust(CVirtualPlayerManager* set, int32_t player, bool on) override
    {
        if (CTurntableDecoder* engine = Engine(set, player))
            engine->SetLoopOutAdjust(on);
    }
    void DeleteCurrentLoopSlot(CVirtualPlayerManager* set, int32_t player) override
    {
        if (CTurntableDecoder* engine = Engine(set, player))
            engine->DeleteCurrentLoopSlot();
    }
    void SetLoopLock(CVirtualPlayerManager* set, int32_t player, bool locked) override
    {
        if (CTurntableDecoder* engine = Engine(set, player))
            engine->SetLoopLock(locked);
    }
    void DoubleLoop(CVirtualPlayerManager* set, int32_t player) override
    {
        if (CTurntableDecoder* engine = Engine(set, player))
            engine->DoubleLoop();
    }
    void HalveLoop(CVirtualPlayerManager* set, int32_t player) override
    {
        if (CTurntableDecoder* engine = Engine(set, player))
            engine->HalveLoop();
    }
    void ShiftLoop(CVirtualPlayerManager* set, int32_t player, bool forward) override
    {
        if (CTurntableDecoder* engine = Engine(set, player))
            engine->ShiftLoop(forward);
    }
    void Reloop(CVirtualPlayerManager* set, int32_t player) override
    {
        // The player index travels in the pointer argument, widened to intptr_t before the cast.
        // It is a number and not an address, so it must never be dereferenced.
        if (CTurntableDecoder* engine = Engine(set, player))
            engine->Reloop(true, reinterpret_cast<void*>(static_cast<intptr_t>(player)), false);
    }
    void ExitLoop(CVirtualPlayerManager* set, int32_t player) override
    {
        if (CTurntableDecoder* engine = Engine(set, player))
            engine->ExitLoop();
    }
    void RefreshLoopSlotState(CVirtualPlayerManager* set, int32_t player, int32_t slot) override
    {
        // This writes to the slot: the engine's present loop is saved there, so the call belongs
        // after a change to the loop and not before it.
        if (CTurntableDecoder* engine = Engine(set, player))
            engine->SaveLoopToSlot(slot);
    }
    void RequestSyncReevaluation(CVirtualPlayerManager* set, int32_t player) override
    {
        // Raises the same request as SeekFromStrip does; ReadPlayer reports it as resyncRequested.
        if (CTurntableDecoder* engine = Engine(set, player))
            engine->SetResyncRequest(true);
    }
    int32_t GetLoopSlot(CVirtualPlayerManager* set, int32_t player) override
    {
        // Engine() serves purely as the check on set and player. For an invalid pair the answer is
        // the auto loop slot, which a caller cannot tell from a real selection of that slot.
        return Engine(set, player) != nullptr ? set->GetLoopSlot(player) : CLoopControl::kAutoLoopSlot;
    }
    void SetLoopSlot(CVirtualPlayerManager* set, int32_t player, int32_t slot) override
    {
        CTurntableDecoder* engine = Engine(set, player);
        if (engine == nullptr)
            return;
        // Two objects are involved: the manager records which slot is selected, and the loop
        // control loads that slot's loop. Doing only one of the two would let the selection and
        // the engine's loop drift apart.
        set->SelectLoopSlot(player, slot);
        engine->Loops().LoadLoopSlot(slot);
    }
    void StepLoopSlot(CVirtualPlayerManager* set, int32_t player, bool next) override
    {
        // The engine is looked up only to validate the arguments. The step itself is left to the
        // manager; AdvanceLoopSlot is the variant that also loads the slot explicitly.
        if (Engine(set, player) == nullptr)
            return;
        if (next)
            set->NextLoopSlot(player, true);
        else
            set->PreviousLoopSlot(player, true);
    }
    void AdvanceLoopSlot(CVirtualPlayerManager* set, int32_t player) override
    {
        CTurntableDecoder* engine = Engine(set, player);
        if (engine == nullptr)
            return;
        set->NextLoopSlot(player, true);
        // The slot is read back after the step because the manager decides which one comes next.
        engine->Loops().LoadLoopSlot(set->GetLoopSlot(player));
    }
    void EngageLoadedLoop(CVirtualPlayerManager* set, int32_t player, EUserIOLoopStart start) override
    {
        CTurntableDecoder* engine = Engine(set, player);
        if (engine == nullptr)
            return;
        CLoopControl& loops = engine->Loops();
        // A loop is usable when its start is not negative and lies before its end. 1000 to 3000 ms
        // is enabled, while -1 to 3000 or 2000 to 2000 falls through to the clearing below.
        if (loops.GetLoopInMs() >= 0.0 && loops.GetLoopInMs() < loops.GetLoopOutMs()) {
            loops.SetLoopEnabled(true, start == EUserIOLoopStart::kFromStart);
            return;
        }
        // A roll ends where straight play has got to.
        loops.EndRoll();
        // No usable loop is loaded. Both adjust modes end before the loop they work on is cleared,
        // and the save comes last so that the active slot receives the cleared state and not the
        // old one.
        loops.SetLoopInAdjust(false);
        loops.SetLoopOutAdjust(false);
        loops.ClearLoop();
        loops.SaveLoopToActiveSlot();
    }

    // May be null, which is why the deck-wide methods below test gDeckManager before using it and
    // otherwise return a fallback or do nothing.
    CVirtualPlayerManager* GetDefaultDecks() override { return gDeckManager; }
    int32_t GetRelayCrossfadeSeconds() override
    {
        return gDeckManager != nullptr ? gDeckManager->GetRelayCrossfadeSeconds() : 0;
    }
    bool LoadSongToDeck(int32_t deck, CSongInfo* song, CSongListSource* source) override
    {
        return gDeckManager != nullptr && gDeckManager->LoadSongToDeck(deck, song, source);
    }
    void DuplicateDeck(int32_t fromDeck, int32_t toDeck) override
    {
        if (gDeckManager != nullptr)
            gDeckManager->DuplicateDeck(fromDeck, toDeck);
    }
    bool IsPlayingDeckLocked(int32_t deck) override
    {
        return gDeckManager != nullptr && gDeckManager->IsPlayingDeckLocked(deck);
    }
    bool IsContinuousPlay(int32_t deck) override
    {
        return gDeckManager != nullptr && gDeckManager->IsContinuousPlay(deck);
    }
    void SetContinuousPlay(int32_t deck, bool on) override
    {
        if (gDeckManager != nullptr)
            gDeckManager->SetContinuousPlay(deck, on);
    }
    bool GetDeckLayoutFlag(int32_t index) override
    {
        return gDeckManager != nullptr && gDeckManager->GetDeckLayoutFlag(index);
    }
    int32_t GetControllerDeckOrder(int32_t deck) override
    {
        // Without a deck manager the order is -1, which cannot be mistaken for a position counted
        // from 0, whereas GetControllerDeckCount falls back to 1.
        return gDeckManager != nullptr ? gDeckManager->GetControllerDeckOrder(deck) : -1;
    }
    int32_t GetControllerDeckCount() override
    {
        return gDeckManager != nullptr ? gDeckManager->GetControllerDeckCount() : 1;
    }
    void ConfigureDeckWaveformViews(bool labelShown, int32_t divisor) override
    {
        if (gDeckManager != nullptr)
            gDeckManager->ConfigureDeckWaveformViews(labelShown, divisor);
    }
    // Reads a process-wide setting and inverts it, so the answer does not depend on a deck manager
    // being there.
    bool AreBeatGridsDisabled() override { return !IsBeatGridEnabled(); }
    void LinkCuesToLoops(int32_t deck) override
    {
        if (gDeckManager != nullptr)
            gDeckManager->LinkCuesToLoops(deck);
    }
private:
    static CTurntableDecoder* Engine(CVirtualPlayerManager* set, int32_t player)
    {
        // The null test must come first, since the count is read through set. Valid indices run
        // from 0 to the count minus 1: with 4 players, 3 passes while 4 and -1 give null. The
        // result of GetDecoder is handed on untested, so callers check the pointer in any case.
        if (set == nullptr || player < 0 || player >= set->GetSyncPool().GetPlayerCount())
            return nullptr;
        return set->GetDecoder(player);
    }
};

// Has static storage, so the pointer registered below does not dangle while the program runs.
CEngineUserIOPlayers gEngineUserIOPlayers;

} // namespace

void InstallUserIOPlayers()
{
    // Registers the address only; no ownership passes, and a repeated call sets the same pointer
    // again.
    SetUserIOPlayers(&gEngineUserIOPlayers);
}
