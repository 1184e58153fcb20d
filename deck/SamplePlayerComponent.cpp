/*
 * Runs one slot of a sample player by turning requests and engine messages into calls on a
 * decoder, a cache and a song reader. Load swaps the track through these three in a fixed order
 * and ends in Play(true), which parks the slot at its play-from point. That point is held in two
 * indices, one for a cue and one for a loop, where -1 in both means the start of the track; the
 * stepping methods change them and SeekToPlayFrom acts on them. A stop is finished in two parts:
 * Play starts the tail and FinishStop has to be called until it returns true, since the seek back
 * waits for it. OnMessage drives the same methods when the engine reaches an end or a grid
 * appears.
 */
#include "deck/SamplePlayerComponent.h"

#include "control/UserIODeckControllers.h"
#include "control/UserIOPitchControl.h"
#include "control/UserIOSyncControls.h"
#include "core/MessageNames.h"
#include "deck/SamplePlayerDecoder.h"
#include "deck/SamplePlayerManager.h"
#include "deck/beatgrid/BeatGrid.h"
#include "deck/beatgrid/BeatGridHolder.h"
#include "deck/cache/VAdariroDodAzadoz.h"
#include "formats/BufferReader.h"
#include "library/songs/OverviewFiller.h"
#include "library/songs/SongInfo.h"

#include <algorithm>
#include <mutex>

namespace {

// The constructor and destructor both walk this one list, so an id added here is registered and
// unregistered in step.
constexpr int32_t kSlotMessages[] = {kDynBufferInitialized, kSongNowHasGrid, kBeatGridModeToggled,
                                     kSongHasCrossedFinishLine, kSongHasCrossedLoopEndPoint};

} // namespace

CSamplePlayerComponent::CSamplePlayerComponent(int32_t slot, CSamplePlayerManager& manager)
    : m_slot(slot), m_manager(manager), m_parameters(CBufferParameters::ForSampleSlot())
{
    m_syncControl = std::make_unique<CUserIOSyncControl>(kSamplePlayerDecks, slot, &manager);
    m_pitchControl = std::make_unique<CUserIOPitchControl>(kSamplePlayerDecks, slot, &manager);
    m_engine = std::make_unique<CSamplePlayerDecoder>(slot, &manager);
    m_cache = std::make_unique<VAdariroDodAzadoz>(&m_parameters);
    // Needs the engine made above, because the default level, pitch and sync mode are also pushed
    // into it; only then can messages start to arrive.
    ResetPlayState();
    for (int32_t id : kSlotMessages)
        RegisterMessageReceiver(id, this);
}

CSamplePlayerComponent::~CSamplePlayerComponent()
{
    // Unregistering comes first so that no message is delivered to the slot while its song, engine
    // and cache are being taken down.
    for (int32_t id : kSlotMessages)
        UnregisterMessageReceiver(id, this);
    // Detaches the reader, clears the overview filler's song and gives back the slot's song
    // reference while engine and cache still exist.
    Load(nullptr);
    // The engine goes before the cache because Load hands it the cache's raw pointer.
    m_engine.reset();
    m_cache.reset();
}

int32_t CSamplePlayerComponent::Load(CSongInfo* song)
{
    if (song == nullptr && m_song == nullptr)
        return kLoaded;
    m_changed = true;
    if (!m_engine || !m_cache)
        return kLoaded;
    // A cut rather than a ramp, and the tail ended at once: the old track must have stopped
    // sounding before its song, cache and reader are taken from the engine.
    m_engine->SetPaused(true, ERamp::kCut);
    m_engine->EndStopTail();
    m_engine->SetSong(nullptr, nullptr, nullptr);

    if (song != nullptr) {
        // This reference becomes the slot's own when the load succeeds and is released by the Load
        // that replaces the song; the failure path below gives it back itself.
        song->AddRef();
        const bool missing = song->CheckFileExists();
        if (!missing)
            song->ReadSongInfo();
        if (missing || song->IsUnsupported()) {
            song->Release();
            return missing ? kMissing : kUnsupported;
        }
        if (CBeatGridHolder* holder = GetSongBeatGridHolder(song))
            holder->CreateGrids(m_parameters.SecondsPerAnalysisFrame(song->GetSampleRate()));
    }

    // The old song is released only after cache and engine have been moved to the new one. Loading
    // the same song again is also fine, as its new reference was taken before this one is dropped.
    CSongInfo* old = m_song;
    m_song = song;
    m_cache->SetReader(nullptr); // stops and deletes the old reader
    m_reader = nullptr;
    m_cache->InvalidateAll();
    m_cache->Reconfigure();
    CBufferReader* reader = song != nullptr ? song->CreateBufferReader(m_cache.get(), false) : nullptr;
    // A borrowed pointer: the cache deletes the reader when its own is set to null, so m_reader is
    // cleared together with it above.
    m_reader = reader;
    m_cache->SetReader(reader);
    m_cache->SetSong(song);
    m_engine->SetSong(song, m_cache.get(), reader);
    if (old != nullptr)
        old->Release();
    if (m_overviewFiller != nullptr)
        m_overviewFiller->SetSong(song);

    if (song != nullptr) {
        // The first song to load takes its play-from point through the manager; each later one
        // gets its first set loop, else its first set cue, else the start.
        if (m_playFromChosen) {
            SelectFirstPlayFrom();
        } else {
            m_manager.ReadPlayFromSetting(m_slot);
            m_playFromChosen = true;
        }
    }
    Play(true);
    return kLoaded;
}

void CSamplePlayerComponent::SetOverviewFiller(IOverviewFiller* filler)
{
    // A filler that is being replaced is told to drop the song, so that it does not go on
    // following this slot. Passing the same filler again just hands it the current song once more.
    if (m_overviewFiller != nullptr && m_overviewFiller != filler)
        m_overviewFiller->SetSong(nullptr);
    m_overviewFiller = filler;
    if (filler != nullptr)
        filler->SetSong(m_song);
}

// Returns -1.0 for a cue that is out of range or not set. A cue at 0 ms is valid, so callers test
// for >= 0.0. The marker is read under the song data lock and only its position leaves it.
double CSamplePlayerComponent::CuePositionMs(int32_t cue) const
{
    if (m_song == nullptr || cue < 0 || cue >= kCueCount)
        return -1.0;
    std::lock_guard<CLock> guard(CSongInfo::SongDataLock());
    const CSongMarker* marker = m_song->GetCuePoint(cue);
    return marker != nullptr && marker->start >= 0 ? static_cast<double>(marker->start) : -1.0;
}

void CSamplePlayerComponent::GoToStart()
{
    if (m_engine)
        m_engine->ResetPlayPosition();
}

void CSamplePlayerComponent::PlayFromStart()
{
    m_cuePlayFrom = -1;
    m_loopPlayFrom = -1;
    GoToStart();
    ApplyLoopPlayFrom();
    m_changed = true;
}

// Callers check m_engine first. A loop takes precedence over a cue and is applied instead of a
// seek; a cue index of -1, or a cue since removed, yields -1.0 and so falls through to the start.
void CSamplePlayerComponent::SeekToPlayFrom()
{
    if (m_loopPlayFrom >= 0) {
        ApplyLoopPlayFrom();
        return;
    }
    if (m_engine->GetVelocityManager().IsHolding())
        return;
    const double cue = CuePositionMs(m_cuePlayFrom);
    if (cue >= 0.0)
        m_engine->SeekToMs(cue, ESeekRamps::kClear);
    else
        GoToStart();
}

void CSamplePlayerComponent::Play(bool stop)
{
    // A stop is let through without a song because Load(nullptr) ends with one; a start needs a
    // song.
    if (!m_engine || (!stop && m_song == nullptr))
        return;
    const bool wasStopped = m_engine->IsStopped();
    if (stop && !wasStopped) {
        // The tail fades out what was playing; the slot goes back to its
        // play-from point once the tail is over (FinishStop), or its first
        // milliseconds would sound in the tail.
        m_engine->StartStopTail();
        m_seekAfterTail = true;
    } else {
        m_seekAfterTail = false;
        SeekToPlayFrom();
    }
    m_engine->SetPaused(stop, stop ? ERamp::kRamped : ERamp::kCut);
    UpdateSyncForPlayMode();
}

bool CSamplePlayerComponent::FinishStop()
{
    if (!m_seekAfterTail || !m_engine)
        return true;
    if (m_engine->IsStopTailRunning())
        return false;
    m_seekAfterTail = false;
    // Playback may have begun again since the stop, and a playing slot must not be pulled back.
    if (m_engine->IsStopped())
        SeekToPlayFrom();
    return true;
}

void CSamplePlayerComponent::Restart()
{
    if (!m_engine || m_song == nullptr)
        return;
    Play(false);
}

bool CSamplePlayerComponent::IsPlaying() const
{
    return m_engine && !m_engine->IsStopped();
}

void CSamplePlayerComponent::SetPlayFromCue(int32_t cue)
{
    // An unset cue is stored as -1, which makes the seek below go to 0 ms. The seek happens at
    // once, also while the slot plays.
    m_cuePlayFrom = CuePositionMs(cue) >= 0.0 ? cue : -1;
    if (m_engine && m_song != nullptr) {
        const double ms = CuePositionMs(m_cuePlayFrom);
        m_engine->SeekToMs(ms >= 0.0 ? ms : 0.0, ESeekRamps::kClear);
    }
    m_loopPlayFrom = -1;
    ApplyLoopPlayFrom();
    m_changed = true;
}

bool CSamplePlayerComponent::IsLoopSet(int32_t loop) const
{
    if (m_song == nullptr || loop < 0)
        return false;
    std::lock_guard<CLock> guard(CSongInfo::SongDataLock());
    const CSongMarker* marker = m_song->GetLoop(loop);
    return marker != nullptr && marker->start != -1 && marker->end != -1;
}

void CSamplePlayerComponent::SetPlayFromLoop(int32_t loop)
{
    m_loopPlayFrom = IsLoopSet(loop) ? loop : -1;
    m_cuePlayFrom = -1;
    ApplyLoopPlayFrom();
    m_changed = true;
}

// Reads m_loopPlayFrom, so callers set it first; with -1 it switches the engine's loop off, which
// is how choosing a cue or the start leaves a loop.
void CSamplePlayerComponent::ApplyLoopPlayFrom()
{
    if (!m_engine)
        return;
    if (m_loopPlayFrom >= 0) {
        m_engine->LoadLoopSlot();
        m_engine->SetLoopEnabled(true, true);
    } else {
        m_engine->SetLoopEnabled(false);
    }
}

void CSamplePlayerComponent::SelectFirstPlayFrom()
{
    for (int32_t loop = 0; loop < kLoopSlots; ++loop)
        if (IsLoopSet(loop)) {
            SetPlayFromLoop(loop);
            return;
        }
    for (int32_t cue = 0; cue < kCueCount; ++cue)
        if (CuePositionMs(cue) >= 0.0) {
            SetPlayFromCue(cue);
            return;
        }
    PlayFromStart();
}

// Steps through cues 0 to 4, then loops 0 to 8, skipping unset ones. With cues 1 and 3 and loop 2
// set, the start leads to cue 1, then cue 3, then loop 2; there it stays, as nothing wraps round.
void CSamplePlayerComponent::NextPlayFrom()
{
    if (m_loopPlayFrom < 0)
        for (int32_t cue = m_cuePlayFrom + 1; cue < kCueCount; ++cue)
            if (CuePositionMs(cue) >= 0.0) {
                SetPlayFromCue(cue);
                return;
            }
    for (int32_t loop = m_loopPlayFrom + 1; loop < kLoopSlots; ++loop)
        if (IsLoopSet(loop)) {
            SetPlayFromLoop(loop);
            return;
        }
}

void CSamplePlayerComponent::PreviousPlayFrom()
{
    if (m_loopPlayFrom >= 0)
        for (int32_t loop = m_loopPlayFrom - 1; loop >= 0; --loop)
            if (IsLoopSet(loop)) {
                SetPlayFromLoop(loop);
                return;
            }
    // From a loop, or from the start, the search begins at cue 4; from cue 3 it begins at cue 2.
    // From cue 0 it begins at -1, so the loop body is skipped and the slot goes to the start.
    const int32_t from = m_loopPlayFrom >= 0 || m_cuePlayFrom < 0 ? kCueCount - 1 : m_cuePlayFrom - 1;
    for (int32_t cue = from; cue >= 0; --cue)
        if (CuePositionMs(cue) >= 0.0) {
            SetPlayFromCue(cue);
            return;
        }
    PlayFromStart();
}

void CSamplePlayerComponent::ResetPlayState()
{
    m_previousPlayMode = m_playMode;
    m_playMode = kTriggerMode;
    if (m_engine)
        m_engine->SetSyncMode(CSyncableObject::kSyncOffNoTempo, false);
    SetLoopFlag(false);
    SetLevel(1.0f);
    m_cuePlayFrom = -1;
    m_loopPlayFrom = -1;
    SetPitch(1.0);
    m_output.store(kDefaultOutput);
    m_followsCommon.store(true);
    m_changed = true;
}

void CSamplePlayerComponent::SetPlayMode(int32_t mode)
{
    // Kept before the change because UpdateSyncForPlayMode returns to this mode when sync cannot
    // be had.
    m_previousPlayMode = m_playMode;
    m_playMode = mode;
    if (mode != kSyncedStartStopMode && m_engine)
        m_engine->SetSyncMode(CSyncableObject::kSyncOffNoTempo, false);
    if (mode == kSyncedStartStopMode)
        UpdateSyncForPlayMode();
    m_changed = true;
}

void CSamplePlayerComponent::UpdateSyncForPlayMode()
{
    if (!m_engine)
        return;
    if (m_song == nullptr || m_playMode != kSyncedStartStopMode) {
        m_engine->SetSyncMode(CSyncableObject::kSyncOffNoTempo, false);
        return;
    }
    m_engine->EnableSync();
    // EnableSync may not take effect, so the mode is read back; at kSyncOff or below the slot
    // gives up the synced mode.
    if (m_engine->GetSyncMode() <= CSyncableObject::kSyncOff) {
        m_playMode = m_previousPlayMode;
        m_changed = true;
    }
}

void CSamplePlayerComponent::SetLoopFlag(bool loop)
{
    m_loop = loop;
}

void CSamplePlayerComponent::SetLevel(float level)
{
    m_gain = level;
    // The engine never gets a negative gain, while GetLevel still returns the value as set: -0.5
    // is stored but sent as 0.
    if (m_engine)
        m_engine->SetOutputGain(level < 0.0f ? 0.0f : level);
}

void CSamplePlayerComponent::SetPitch(double pitch)
{
    m_pitch = pitch;
    if (m_engine)
        m_engine->SetVelocity(pitch);
}

void CSamplePlayerComponent::TriggerHotCue(int32_t cue, bool pressed)
{
    const double ms = CuePositionMs(cue);
    if (!m_engine || ms < 0.0)
        return;
    // Passes on changes only, so a repeated press while the preview is held, or a release without
    // a press, does nothing.
    if (pressed != m_engine->IsHotCuePreviewHeld())
        m_engine->TriggerHotCue(pressed ? EHold::kPress : EHold::kRelease, ms);
}

float CSamplePlayerComponent::ReadPeakLevel()
{
    constexpr float kSilence = -10000.0f;
    if (!m_engine || m_engine->IsStopped())
        return kSilence;
    const float left = m_engine->TakePeakLevel(0);
    const float right = m_engine->TakePeakLevel(1);
    // One silent channel makes the whole result silent: -6 and -10000 give -10000, while -6 and -3
    // give -3.
    if (left <= kSilence || right <= kSilence)
        return kSilence;
    return std::max(left, right);
}

bool CSamplePlayerComponent::OnMessage(int32_t id, void* data, void* sender)
{
    switch (id) {
    case kDynBufferInitialized: {
        CSongInfo* song = static_cast<CSongInfo*>(data);
        // Both song and cache must match, since a message about the same song can come from
        // another cache.
        if (song == nullptr || song != m_song || sender != m_cache.get())
            return false;
        if (CBeatGridHolder* holder = GetSongBeatGridHolder(song)) {
            holder->BuildFromStoredMarkers(m_parameters.SecondsPerAnalysisFrame(song->GetSampleRate()));
            if (m_engine && m_engine->IsStopped() && m_playMode == kSyncedStartStopMode && !holder->IsEmpty())
                m_engine->SetSyncMode(CSyncableObject::kBeatSyncArmed, false);
        }
        return false;
    }
    case kSongNowHasGrid:
        if (data == nullptr || data != m_song)
            return false;
        UpdateSyncForPlayMode();
        return true;
    case kBeatGridModeToggled:
        if (!IsBeatGridEnabled() && m_playMode == kSyncedStartStopMode) {
            m_previousPlayMode = kSyncedStartStopMode;
            m_playMode = kStartStopMode;
            m_changed = true;
            if (m_engine)
                m_engine->SetSyncMode(CSyncableObject::kSyncOffNoTempo, false);
        }
        return false;
    case kSongHasCrossedFinishLine:
    case kSongHasCrossedLoopEndPoint:
        // The cast matters because sender is a bare void pointer: a base class part can lie at
        // another address than the whole object, so both sides must be the same type's address.
        if (sender == nullptr || sender != static_cast<CTurntableDecoder*>(m_engine.get()))
            return false;
        // Without the loop flag the sample ends; with it, a sample that ran
        // off its end plays again from its play-from point (a loop repeats
        // by itself).
        if (!m_loop)
            Play(true);
        else if (id == kSongHasCrossedFinishLine)
            Play(false);
        return true;
    default:
        return false;
    }
}
