/*
 * Runs one deck: it swaps songs in and out, reacts to cache and settings messages, marks songs as
 * played and steps through loop slots. A load first reads the song without the deck's locks, then
 * takes the deck lock and the state lock, detaches the engine, replaces the reader and cache
 * contents, and attaches engine and views again. The start position may be settled later, when the
 * cache reports that it is initialized. Meanwhile the deck's task polls until the song has been
 * heard, then stops itself.
 */
#include "deck/Deck.h"

#include "control/ControllerState.h"
#include "control/UserIOCuePointControl.h"
#include "control/UserIODeckControllers.h"
#include "control/UserIOGridEditControl.h"
#include "control/UserIOLoopingController.h"
#include "control/UserIOInfoDisplayController.h"
#include "control/UserIOPitchControl.h"
#include "control/UserIOPlatterController.h"
#include "control/UserIOSlicerControl.h"
#include "control/UserIOSyncControls.h"
#include "control/UserIOTapTempoControl.h"
#include "control/UserIOTwitchControl.h"
#include "core/MessageBus.h"
#include "core/UserIOMessageData.h"
#include "deck/beatgrid/BeatGrid.h"
#include "deck/beatgrid/BeatGridHolder.h"
#include "deck/DeckManager.h"
#include "deck/DeckViewHooks.h"
#include "deck/GUIDeckViews.h"
#include "deck/TurntableDecoder.h"
#include "deck/cache/VAdariroDodAzadoz.h"
#include "formats/BufferReader.h"
#include "library/songs/OverviewFiller.h"
#include "library/songs/SongInfo.h"
#include "library/songs/SongOverview.h"
#include "library/songs/SongRecordServices.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <utility>

namespace {

constexpr int32_t kDeckMessages[] = {kDynBufferInitialized, kRemoveLibraryContainer, kDynBufferSizeSlider,
                                     kConnectedMode, kDisconnectedMode, kPlayheadStartedMoving};
constexpr int32_t kAutoLoopPanels[] = {kAutoLoopPanelA, kAutoLoopPanelB, kAutoLoopPanelC, kAutoLoopPanelD};

} // namespace

namespace {

// Without a deck manager the deck check is skipped, and without a writer link no tag write is
// assumed. During a load this runs before m_song is set, so the loading deck counts as a user only
// when the same song is loaded again.
bool IsSongFree(CSongInfo* song, CDeckManager* decks)
{
    if ((decks != nullptr && decks->IsSongOnAnyDeck(song)) || IsSongInSamplePlayer(song))
        return false;
    ISongWriterLink* writer = songrecord::WriterLink();
    return writer == nullptr || writer->IsSongNotInUse(song);
}

} // namespace

bool ReadSongBeforeDecoding(CSongInfo* song, const CBufferParameters& parameters, CDeckManager* decks, void* sender)
{
    if (song == nullptr)
        return false;
    song->ReadOverviewFromTags();
    // A song in use elsewhere is accepted with the information it already has. Reading it anew
    // would change its data and grids under the other user.
    if (!IsSongFree(song, decks))
        return true;
    song->ReadSongInfo();
    // The analysis frame length depends on the song's sample rate, so the grids are made after the
    // song information has been read.
    if (CBeatGridHolder* holder = GetSongBeatGridHolder(song))
        holder->CreateGrids(parameters.SecondsPerAnalysisFrame(song->GetSampleRate()));
    if (song->IsUnsupported())
        return false;
    SendInternalMessage(kReadSongInfo, song, sender);
    return true;
}

bool CDeck::IsSongNotInUse(CSongInfo* song) { return IsSongFree(song, m_manager); }

CDeck::CDeck(int32_t index, CDeckManager* manager)
    : CTask(u"CDeck"), m_parameters(CBufferParameters::ForDeck()), m_manager(manager), m_index(index)
{
    // Made in the body, not in the initializer list: m_buffer is declared before m_parameters, so
    // a list entry would run before the parameters exist. The cache gets their address, which ties
    // its life to theirs.
    m_buffer = std::make_unique<VAdariroDodAzadoz>(&m_parameters);
    deckIndex = index;
    deckSet = kDefaultDecks;
    playerManager = manager;

    auto pitch = std::make_unique<CUserIOPitchControl>(kDefaultDecks, index, manager);
    // The raw pointer is taken before the move empties the local one. The array keeps ownership,
    // so m_pitchControl must not be deleted and entry 0 must not be replaced on its own.
    m_pitchControl = pitch.get();
    m_controllers[0] = std::move(pitch);
    m_controllers[1] = std::make_unique<CUserIOCuePointControl>(kDefaultDecks, index, manager);
    m_controllers[2] = std::make_unique<CUserIOLoopingController>(kDefaultDecks, index, manager);
    m_controllers[3] = std::make_unique<CUserIOPlatterController>(kDefaultDecks, index, manager);
    m_controllers[4] = std::make_unique<CUserIOSyncControl>(kDefaultDecks, index, manager);
    m_controllers[5] = std::make_unique<CUserIOTapTempoControl>(kDefaultDecks, index, manager);
    m_controllers[6] = std::make_unique<CUserIOGridEditControl>(kDefaultDecks, index, manager);
    m_controllers[7] = std::make_unique<CUserIOInfoDisplayController>(kDefaultDecks, index, manager);
    m_controllers[8] = std::make_unique<CUserIOSlicerControl>(kDefaultDecks, index, manager);
    m_controllers[9] = std::make_unique<CUserIOTwitchControl>(kDefaultDecks, index, manager);

    for (int32_t id : kDeckMessages)
        RegisterMessageReceiver(id, this);
    RegisterUserOutputReceiver(kFadersOpen, this, index, kDefaultDecks);
}

void CDeck::SetPreparedSong(CSongInfo* song)
{
    if (song != nullptr)
        song->AddRef();
    CSongInfo* old = std::exchange(m_preparedSong, song);
    if (old != nullptr)
        old->Release();
}

// Messages and the task are cut off first, so neither reaches a half-dismantled deck. The cache is
// reset by hand because members are destroyed in reverse order of declaration, which would end
// m_parameters before the cache that was given its address. The song references go last.
CDeck::~CDeck()
{
    for (int32_t id : kDeckMessages)
        UnregisterMessageReceiver(id, this);
    UnregisterUserOutputReceiver(kFadersOpen, this, m_index, kDefaultDecks);
    Stop();
    // The cache stops and deletes the reader.
    m_buffer.reset();
    m_reader = nullptr;
    if (m_song != nullptr || m_overview != nullptr)
        ReleaseLoadReferences(m_song, m_overview);
    m_song = nullptr;
    m_overview = nullptr;
    SetPreparedSong(nullptr);
}

void CDeck::SetDeckIndex(int32_t deck)
{
    // The index is held twice, in the base class and in m_index, and both have to change together.
    // The loop panels and the sync-off message here use m_index.
    CUserOutputMessageReceiver::SetDeckIndex(deck);
    m_index = deck;
}

void CDeck::ReleaseLoadReferences(CSongInfo* song, CSongOverview* overview)
{
    if (overview != nullptr)
        overview->Release();
    if (song != nullptr)
        song->Release();
}

// Works in two stages. Everything that can fail happens first, on local references and before the
// locks, so a refused song leaves the loaded one in place, though sync is already off. The second
// stage swaps under both locks and returns true; a null song takes the same path and leaves the
// deck empty.
bool CDeck::LoadSongIntoBuffer(CSongInfo* song, CSongListSource* sourceList)
{
    // Sync goes off before anything changes.
    SendUserIOMessage(kSyncOff, NewUserIOIntMessage(kSyncOff, kDefaultDecks, m_index, 1, 0));

    CSongOverview* overview = nullptr;
    if (song != nullptr) {
        // Holds the song while it is read. On success this reference passes to m_song; on failure
        // it is given back together with the overview's.
        song->AddRef();
        overview = GetOrCreateSongOverview(song);
        if (!ReadSongBeforeDecoding(song, m_parameters, m_manager, this)) {
            ReleaseLoadReferences(song, overview);
            return false;
        }
    }

    CSongInfo* oldSong = nullptr;
    CSongOverview* oldOverview = nullptr;
    {
        // The deck lock comes first and the state lock second. Taking them the other way round
        // elsewhere could deadlock.
        std::lock_guard<CLock> deckLock(*this);
        std::lock_guard<CLock> stateLock(m_stateLock);

        // Has to be cleared for the new song, since MarkPlayed stops the task at once while the
        // flag is set.
        m_markedPlayed = false;
        Start();

        // The reference taken above is the one the deck keeps.
        oldSong = m_song;
        oldOverview = m_overview;
        m_song = song;
        m_overview = overview;
        m_sourceList = sourceList;

        bool jumpedToCue = false;
        // Stays true without an engine, which switches off the jump to the cue, the lead-in
        // measurement and the wait for the first beat.
        bool absolute = true;
        if (m_engine != nullptr) {
            // The engine lets go of song, cache and reader before the old reader is deleted and
            // the cache is emptied below.
            m_engine->SetSong(nullptr, nullptr, nullptr);
            absolute = !m_engine->IsInternalMode() && !m_engine->IsRelativeMode();
            CSongMarker* cue = song != nullptr ? song->GetCuePoint(0) : nullptr;
            // A set first cue wins over jumpToStartOnLoad; without one the deck goes to the start
            // if that option is on. In absolute mode neither option moves the position.
            if (playFromFirstMarker && cue != nullptr && cue->IsSet() && !absolute) {
                m_engine->SeekToCue(cue->start);
                jumpedToCue = true;
            } else if (jumpToStartOnLoad && !absolute) {
                m_engine->ResetPlayPosition();
            }
        }

        if (m_buffer) {
            if (overviewFiller != nullptr)
                overviewFiller->SetSong(nullptr);
            m_buffer->SetReader(nullptr); // stops and deletes the old reader
            m_reader = nullptr;
            // Emptying and reconfiguring fall between the two readers, so no reader of this deck
            // decodes into the cache meanwhile.
            m_buffer->InvalidateAll();
            m_buffer->Reconfigure();
            CBufferReader* reader = song != nullptr ? song->CreateBufferReader(m_buffer.get(), true) : nullptr;
            // The lead-in is counted from the first block on: arm it before
            // the reader's thread can decode one.
            if (reader != nullptr && jumpToStartOnLoad && !absolute && !jumpedToCue)
                reader->ArmLeadInMeasurement();
            m_reader = reader;
            m_buffer->SetReader(reader);
            m_buffer->SetSong(song);
        }

        if (waveformView != nullptr) {
            waveformView->SetSong(song, m_reader);
            waveformView->SetCache(m_buffer.get());
        }

        m_waitingForFirstBeat = false;
        if (m_engine != nullptr) {
            m_engine->SetSong(song, m_buffer.get(), m_reader);
            // The beat grid may not be ready yet, so the flag leaves the final position to
            // kDynBufferInitialized, which also requests the pass to the ghost when it finds a
            // grid. Otherwise a following deck requests it here.
            if (jumpToStartOnLoad && !absolute && !jumpedToCue && m_reader != nullptr) {
                m_waitingForFirstBeat = true;
            } else if (m_engine->GetVelocityManager().FollowsSomeone()) {
                m_engine->GetVelocityManager().RequestPassToGhost();
            }
        }

        if (beatStripView != nullptr) {
            beatStripView->SetSource(m_reader, song, m_buffer.get());
            beatStripView->MarkForRedraw();
        }

        SendInternalMessage(kChangedSongInfo, song, this);

        if (overviewFiller != nullptr)
            overviewFiller->SetSong(song);
        if (gainKnob != nullptr)
            gainKnob->SetGainTarget(song);
    }

    // Both locks are released by now. The old references are still held, so song and overview are
    // alive while the overview is queued for writing.
    if (oldSong != nullptr)
        StoreOverviewOfUnloadedSong(oldSong, oldOverview);
    ReleaseLoadReferences(oldSong, oldOverview);
    return true;
}

void CDeck::StoreOverviewOfUnloadedSong(CSongInfo* song, CSongOverview* overview)
{
    if (overview == nullptr || !overview->IsChanged())
        return;
    overview->ClampForStorage();
    if (ISongWriterLink* writer = songrecord::WriterLink())
        writer->QueueFullWrite(song); // queues a song only once
}

void CDeck::DetachSong()
{
    // The caller already holds the deck lock, so the order is the same as in a load. Members are
    // cleared first and the references kept in locals until engine, cache and views have let go.
    std::lock_guard<CLock> stateLock(m_stateLock);
    CSongInfo* song = m_song;
    CSongOverview* overview = m_overview;
    m_song = nullptr;
    m_overview = nullptr;
    m_sourceList = nullptr;
    m_reader = nullptr;
    m_waitingForFirstBeat = false;
    if (m_buffer) {
        m_buffer->SetReader(nullptr);
        m_buffer->SetSong(nullptr);
    }
    if (m_engine != nullptr)
        m_engine->SetSong(nullptr, nullptr, nullptr);
    if (waveformView != nullptr)
        waveformView->SetSong(nullptr, nullptr);
    if (beatStripView != nullptr) {
        beatStripView->SetSource(nullptr, nullptr, nullptr);
        beatStripView->MarkForRedraw();
    }
    furtherViews.fill(nullptr);
    if (gainKnob != nullptr)
        gainKnob->SetGainTarget(nullptr);
    if (overviewFiller != nullptr)
        overviewFiller->SetSong(nullptr);
    SendInternalMessage(kChangedSongInfo, nullptr, this);
    ReleaseLoadReferences(song, overview);
}

int32_t CDeck::RequestedSpanFromLayout(int32_t message)
{
    if (message == kDisconnectedMode)
        return kDefaultSpanMs;
    CDeckViewHooks* view = GetDeckViewHooks();
    float value = 0.0f, sliderLow = 0.0f, sliderHigh = 0.0f;
    if (view == nullptr || !view->ReadBufferSizeSlider(value, sliderLow, sliderHigh))
        return kDefaultSpanMs;
    // Kept within the slider's own range; a range that reaches 0 or below
    // (or a value that is no number) falls back to the default span rather
    // than a cache of no blocks.
    const float low = std::min(sliderLow, sliderHigh);
    // The slider's ends may come in either order, but std::clamp needs the lower one first. With
    // ends 60 and 10, a value of 90 becomes 60 seconds and the result is 60000.
    const float high = std::max(sliderLow, sliderHigh);
    const float seconds = std::clamp(value, low, high);
    // A NaN value passes through std::clamp unchanged and is caught here. So is a result under one
    // millisecond, such as 0 from a slider that starts at 0.
    if (!std::isfinite(seconds) || seconds * 1000.0f < 1.0f)
        return kDefaultSpanMs;
    // The cap of 3600 seconds keeps the result at 3600000 or less, well within int32_t.
    return static_cast<int32_t>(std::lround(std::min(seconds, 3600.0f) * 1000.0f));
}

bool CDeck::OnMessage(int32_t id, void* data, void* sender)
{
    switch (id) {
    case kDynBufferInitialized: {
        CSongInfo* song = static_cast<CSongInfo*>(data);
        // Accepts the message only from this deck's own cache and for the song loaded now, so a
        // late one about an earlier song does nothing.
        if (sender != m_buffer.get() || song == nullptr || song != m_song)
            return false;
        CBeatGridHolder* holder = GetSongBeatGridHolder(song);
        if (holder != nullptr)
            holder->BuildFromStoredMarkers(m_parameters.SecondsPerAnalysisFrame(song->GetSampleRate()));
        if (m_reader != nullptr && m_waitingForFirstBeat) {
            // The holder stays locked from here while the grid is read. Unlock below runs only
            // when a grid was returned, as the lock is held only then.
            CBeatGrid* grid = holder != nullptr ? holder->LockIfEnabled() : nullptr;
            if (grid != nullptr && grid->GetMarkerCount() > 0 && m_engine != nullptr) {
                CVelocityManager& velocity = m_engine->GetVelocityManager();
                if (!velocity.IsHolding()) {
                    // The grid gives seconds and the seek takes milliseconds: a beat 0 at 0.35 s
                    // seeks to 350. The seek is left out while the velocity manager is holding.
                    m_engine->SeekToMs(grid->BeatToTime(0.0) * 1000.0, ESeekRamps::kClear);
                    if (!m_engine->IsStopped())
                        m_engine->SetResyncRequest(true);
                }
                velocity.RequestPassToGhost();
            } else {
                // Without a usable grid or an engine, the start is left to the lead-in that the
                // reader was armed to measure during the load.
                m_reader->RequestLeadInApply(true);
            }
            if (grid != nullptr)
                holder->Unlock();
            // One load waits once; later initializations of the same song must not move the
            // position again.
            m_waitingForFirstBeat = false;
        }
        return false;
    }
    case kRemoveLibraryContainer:
        // The pointer is only compared, never followed, so it does not matter whether the
        // container still exists.
        if (data != nullptr && data == static_cast<void*>(m_sourceList))
            m_sourceList = nullptr;
        return true;
    case kDynBufferSizeSlider:
    case kConnectedMode:
    case kDisconnectedMode: {
        const int32_t spanMs = RequestedSpanFromLayout(id);
        if (m_buffer)
            m_buffer->SetRequestedSpanMs(spanMs);
        // Whole seconds are sent, cut off rather than rounded: 2500 ms is reported as 2, while the
        // cache gets the exact 2500.
        SendInternalMessage(kBufferSize, MessageData(spanMs / 1000), this);
        return true;
    }
    case kPlayheadStartedMoving:
        MarkPlayed();
        return false;
    default:
        return false;
    }
}

void CDeck::OnUserOutput(const UserIO_MessageData& message)
{
    if (message.id != kFadersOpen)
        return;
    m_fadersOpenA = m_fadersOpenB = message.GetBool();
    MarkPlayed();
}

float CDeck::GetPriority(uint32_t) { return m_markedPlayed ? -10.0f : 1.0f; }

void CDeck::Run() { MarkPlayed(); }

// Reached from the task, from a fader change and from kPlayheadStartedMoving, whichever comes
// first. A song is marked at most once per load, and only while both fader flags are set and the
// playhead moves.
void CDeck::MarkPlayed()
{
    if (m_markedPlayed || m_song == nullptr || GetControllerMode() == kDenonHCXMode) {
        Stop();
        return;
    }
    const bool heard = m_fadersOpenA && m_fadersOpenB && m_engine != nullptr && m_engine->IsPlayheadMoving();
    if (!heard)
        return; // the task asks again on the next tick
    // The old state has to be copied before SetPlayed(true), or it would be lost.
    m_song->SetPreviouslyPlayed(m_song->IsPlayed());
    m_song->SetPlayed(true);
    Stop();
    SendInternalMessage(kUpdateVisiblePlaylists, nullptr, m_song);
    m_markedPlayed = true;
}

bool CDeck::ResetLoopSlot()
{
    if (m_selectedLoopSlot.load() != kNoLoopSlot) {
        m_previousLoopSlot = m_selectedLoopSlot.load();
        m_selectedLoopSlot.store(kNoLoopSlot);
        if (m_engine != nullptr)
            m_engine->SetLoopLock(false);
        // The panel table has four entries, so a deck index outside 0..3 posts nothing.
        if (m_index >= 0 && m_index < 4)
            PostInternalMessage(kAutoLoopPanels[m_index], MessageData(1), this);
    }
    // Runs even when no slot was selected, so the cache's loop window agrees with the slot in
    // either case.
    if (m_buffer)
        m_buffer->SelectLoopWindow(m_selectedLoopSlot.load());
    return true;
}

bool CDeck::IsLoopSlotEmpty(int32_t slot)
{
    const CSongMarker* marker = m_song != nullptr ? m_song->GetLoopOrCue(slot) : nullptr;
    // A marker with only one end set counts as empty too, since a loop needs both.
    return marker == nullptr || marker->start == -1 || marker->end == -1;
}

bool CDeck::SelectLoopSlot(int32_t slot)
{
    // A hot cue's loop is selected by its joint index (cue + 10).
    const bool cueLoop = slot >= kFirstCueLoopSlot && slot < kFirstCueLoopSlot + CSongInfo::kCueCount;
    if (!cueLoop && (slot < 0 || slot >= kNoLoopSlot))
        return ResetLoopSlot();
    return SelectFoundLoopSlot(slot);
}

bool CDeck::SelectFoundLoopSlot(int32_t slot)
{
    // The auto-loop slot is no saved loop: landing there deselects.
    if (slot == kNoLoopSlot)
        return ResetLoopSlot();
    // Selecting the same slot again keeps the remembered previous slot instead of overwriting it
    // with the current one.
    if (slot != m_selectedLoopSlot.load())
        m_previousLoopSlot = m_selectedLoopSlot.load();
    m_selectedLoopSlot.store(slot);
    if (m_buffer)
        m_buffer->SelectLoopWindow(slot);
    PostInternalMessage(kUpdateLoopPanel, MessageData(m_index), this);
    return true;
}

bool CDeck::NextLoopSlot(bool includeAutoSlot)
{
    if (m_song == nullptr)
        return false;
    const int32_t n = includeAutoSlot ? 10 : 9;
    const int32_t selected = m_selectedLoopSlot.load();
    // Slots beyond the cycle count as its last one: with n = 9, a cue loop in slot 12 becomes 8,
    // and the search starts at 0.
    const int32_t s = selected >= n ? n - 1 : selected;
    int32_t t = (s + 1) % n;
    // From slot 2 with only slot 5 filled, t runs 3, 4, 5 and stops. Stopping at 0 even when it is
    // empty also ends the search when no slot holds a loop.
    while (IsLoopSlotEmpty(t) && t != 0 && t != kNoLoopSlot)
        t = (t + 1) % n;
    return SelectFoundLoopSlot(t);
}

bool CDeck::PreviousLoopSlot(bool includeAutoSlot)
{
    if (m_song == nullptr)
        return false;
    const int32_t n = includeAutoSlot ? 10 : 9;
    const int32_t selected = m_selectedLoopSlot.load();
    const int32_t s = selected >= n ? n - 1 : selected;
    // Wraps below 0 to the end of the cycle: from slot 0 it gives 8, or 9 when the auto slot is
    // included, and 9 deselects.
    auto down = [n](int32_t v) { return v - 1 < 0 ? n - 1 : v - 1; };
    int32_t t = down(s % n);
    while (IsLoopSlotEmpty(t) && t != 0 && t != kNoLoopSlot)
        t = down(t);
    return SelectFoundLoopSlot(t);
}

int32_t CDeck::GetTempoMatchDirection()
{
    if (m_pitchControl == nullptr || !m_pitchControl->targetPending.load())
        return 0;
    if (m_engine != nullptr && m_engine->IsSyncActive())
        return 0;
    const double minimum = m_pitchControl->rangeMinimum.load();
    const double maximum = m_pitchControl->rangeMaximum.load();
    // The slider fraction is mapped onto the pitch range: -8 to 8 at 0.75 gives 4. With a current
    // value of 1 the target lies above it and the result is -1. Differences up to 0.0025 either
    // way count as matched, so the arrows do not flicker around the target.
    const double target = std::max(-100.0, minimum + (maximum - minimum) * m_pitchControl->sliderFraction.load());
    const double current = m_pitchControl->currentValue.load();
    if (target > current + 0.0025)
        return -1;
    if (target < current - 0.0025)
        return 1;
    return 0;
}
