/*
 * Owns the decks with their engines and auto-loop managers, and carries out what concerns more
 * than one of them: loading, undoing a load, doubling a deck, previewing and relaying to the other
 * deck. Most control goes through LoadSongToDeck, which checks for refusals, records the undo
 * state, fills the deck's buffer, copies the source deck's state when instant doubles are on, and
 * then announces the change. That announcement comes back through OnMessage, where unified mode
 * links cue points to saved loops. A deck number selects the same entry in three parallel lists,
 * and a number out of range yields null or a neutral value. Songs are reference counted, so one
 * kept beyond a lock or a later load needs a reference of its own.
 */
#include "deck/DeckManager.h"

#include "audio/StandalonePlayer.h"
#include "control/ControllerState.h"
#include "control/UserIOConnectionControl.h"
#include "control/UserIODeckControllers.h"
#include "control/UserIOLibraryControl.h"
#include "control/UserIOPlaybackControls.h"
#include "control/UserIOSongLoadController.h"
#include "core/GlobalManagers.h"
#include "core/MessageBus.h"
#include "core/SettingsStore.h"
#include "core/UserIOHub.h"
#include "core/UserIOMessageData.h"
#include "deck/AutoLoopManager.h"
#include "deck/DeckViewHooks.h"
#include "deck/GUIDeckViews.h"
#include "deck/SamplePlayerManager.h"
#include "deck/SongListSource.h"
#include "deck/SyncableObject.h"
#include "deck/cache/VAdariroDodAzadoz.h"
#include "formats/BufferReader.h"
#include "deck/DeckLibraryLink.h"
#include "library/songs/SongInfo.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <mutex>

CDeckManager* gDeckManager = nullptr;

namespace {

// The constructor registers for these ids and the destructor unregisters the same table. A new
// case in OnMessage needs its id here as well, or this manager is not registered for it.
constexpr int32_t kDeckManagerMessages[] = {kRemoveLibraryContainer,     kRelayMode,           kRelayCrossfadeLength,
                                            kSongApproachingFinish,      kUnifiedCuesAndLoopsMode,
                                            kSongSimpleLoopMarkerChanged, kChangedSongDeck,    kSetIsControllerPitchRelative,
                                            kFocusOnImportPanel};
constexpr int kLinkedCues = CSongInfo::kLoopLinkCount; // cue points 0..2
constexpr int kSavedLoopSlots = 9;                     // loop slots 0..8

// The flag travels in the pointer value itself, so the pointer is compared with zero and must not
// be dereferenced.
bool FlagData(void* data) { return reinterpret_cast<intptr_t>(data) != 0; }

// Callers that start a deck take a false result as the sign to act on the engine directly.
bool SendUserIOToDeck(int32_t id, int32_t deck, int32_t value)
{
    return SendUserIOMessage(id, NewUserIOIntMessage(id, kDefaultDecks, deck, value, 0));
}

// What `read` takes from the deck, or nullptr when there is no such deck.
template <typename Read>
auto ReadDeck(CDeck* deck, Read read) -> decltype(read(*deck))
{
    // The missing-deck branch yields nullptr, so `read` has to return a pointer type; a reading
    // that is a number or a bool needs its own null test, as in GetLoopSlot.
    return deck != nullptr ? read(*deck) : nullptr;
}

} // namespace

// ---- Construction.

CDeckManager::CDeckManager(int32_t deckCount) : CVirtualPlayerManager(deckCount < 0 ? 0 : deckCount)
{
    // A negative count becomes zero, the same clamp the base class is given, so both agree on the
    // number of decks.
    const int32_t count = deckCount < 0 ? 0 : deckCount;
    for (int32_t i = 0; i < count; ++i) {
        // The deck gets raw pointers to its engine and auto-loop manager, while this object owns
        // all three. They are pushed together, so index i means the same deck in each list.
        auto deck = std::make_unique<CDeck>(i, this);
        auto engine = std::make_unique<CDeckTurntableDecoder>(this);
        engine->SetDeckIndex(i);
        engine->CDeckComponent::playerManager = this;
        deck->SetEngine(engine.get());
        auto autoLoop = std::make_unique<CAutoLoopManager>(i, this);
        deck->SetAutoLoopManager(autoLoop.get());
        engine->SetOutputGain(m_outputGain);
        engine->Register(); // with the sync coordinator, once whole
        m_decks.push_back(std::move(deck));
        m_engines.push_back(std::move(engine));
        m_autoLoopManagers.push_back(std::move(autoLoop));
    }
    InstallUserIOPlayers();
    m_controllers.push_back(std::make_unique<CUserIOPlaybackControls>(kDefaultDecks, 0, this));
    m_controllers.push_back(std::make_unique<CUserIOSongLoadController>(kDefaultDecks, 0, this));
    // The raw pointer is taken before ownership moves into the list. The two screen-side mappings
    // read the layer switches through it, so the control must stay in m_controllers as long as
    // they can be called.
    auto connection = std::make_unique<CUserIOConnectionControl>(kDefaultDecks, 0, this);
    m_connectionControl = connection.get();
    m_controllers.push_back(std::move(connection));
    m_controllers.push_back(std::make_unique<CUserIOLibraryControl>(kDefaultDecks, 0, this));

    // When the setting cannot be read, m_instantDoubles keeps the value it already has.
    uint32_t instantDoubles = 0;
    if (ReadSettingDword(u"Playback_Instant_Double", instantDoubles))
        m_instantDoubles = instantDoubles != 0;

    // Registration comes after the decks and controllers exist, because the handlers reach
    // straight into them.
    for (int32_t id : kDeckManagerMessages)
        RegisterMessageReceiver(id, this);
}

CDeckManager::~CDeckManager()
{
    // Messages are cut off first, so that no handler is called on decks that are being taken down.
    for (int32_t id : kDeckManagerMessages)
        UnregisterMessageReceiver(id, this);
    // The shared slot is cleared only while it still names this manager; one installed by somebody
    // else stays.
    if (GetDeckPlayerManager() == this)
        SetDeckPlayerManager(nullptr);
    // Each deck stops its reader thread (its cache deletes the reader) and
    // gives its song back before its engine goes.
    for (size_t i = 0; i < m_decks.size(); ++i) {
        m_decks[i].reset();
        m_autoLoopManagers[i].reset();
        m_engines[i].reset();
    }
    // Gives back the reference that LoadSongToDeck took for the undo record.
    if (m_undoSong != nullptr)
        m_undoSong->Release();
    m_undoSong = nullptr;
}

// ---- Decks.

CDeck* CDeckManager::GetDeck(int32_t deck) const
{
    // This range check is what the per-deck methods rely on: they pass the index on unchecked and
    // test the result for null.
    return deck >= 0 && deck < GetDeckCount() ? m_decks[static_cast<size_t>(deck)].get() : nullptr;
}

CSongInfo* CDeckManager::GetPreparedSong(int32_t deck) const
{
    CDeck* d = GetDeck(deck);
    return d != nullptr ? d->GetPreparedSong() : nullptr;
}

CTurntableDecoder* CDeckManager::GetEngine(int32_t deck) const
{
    return deck >= 0 && deck < static_cast<int32_t>(m_engines.size()) ? m_engines[static_cast<size_t>(deck)].get()
                                                                       : nullptr;
}

int32_t CDeckManager::FindDeckOfEngine(const void* engine) const
{
    // Only addresses are compared, so the argument is not dereferenced. A null or unknown engine
    // gives -1, which callers use to tell a deck's engine from others.
    for (size_t i = 0; i < m_engines.size(); ++i)
        if (engine != nullptr && static_cast<const void*>(m_engines[i].get()) == engine)
            return static_cast<int32_t>(i);
    return -1;
}

CDeckAudioSource* CDeckManager::GetDeckSource(int deck) { return GetEngine(deck); }

void CDeckManager::PlayDeckOnOwnClock(int deck)
{
    // Internal mode also lets the deck pass the mode tests in IsContinuousPlay and
    // IsPlayingDeckLocked.
    if (CTurntableDecoder* engine = GetEngine(deck)) {
        engine->SetRelativeMode(false);
        engine->SetInternalMode(true);
        engine->SetVelocity(1.0);
    }
}

namespace {

// What a deck that is not the previewed one says when asked to play.
const char16_t* NoOutputText(int32_t deck, int32_t previewed)
{
    // The table is static because the engines are handed a bare character pointer: it is built
    // once, on first use, and the strings then stay in place. Deck 1 with deck 0 previewed gives
    // "Deck 2 needs a controller: without one only deck 1 plays", since the text counts from one.
    static const std::array<std::array<std::u16string, 4>, 4> texts = [] {
        std::array<std::array<std::u16string, 4>, 4> all;
        for (size_t d = 0; d < 4; ++d)
            for (size_t p = 0; p < 4; ++p)
                all[d][p] = u"Deck " + std::u16string(1, char16_t(u'1' + d)) +
                            u" needs a controller: without one only deck " + std::u16string(1, char16_t(u'1' + p)) +
                            u" plays";
        return all;
    }();
    return texts[static_cast<size_t>(deck) % 4][static_cast<size_t>(previewed) % 4].c_str();
}

constexpr const char16_t* kSamplePlayerWithoutOutput = u"Sample slots need a connected controller's sound device";

} // namespace

void CDeckManager::SetPreviewOnlyOutput(int previewed, bool on)
{
    // Nothing renders the other decks and the sample player while the
    // preview player alone plays: they stop and refuse to play.
    for (int32_t other = 0; other < GetDeckCount(); ++other) {
        // The previewed deck is turned into a null engine, so it leaves by the same test as a deck
        // without one.
        CTurntableDecoder* engine = other == previewed ? nullptr : GetEngine(other);
        if (engine == nullptr)
            continue;
        // A deck that is paused but has a play request pending is stopped too, or it would start
        // later with nothing rendering it. Switching the mode off lifts the refusal but does not
        // restart what was stopped here.
        if (on && (!engine->IsPaused() || engine->IsPlayRequested()))
            engine->TogglePlay(EPlay::kPause, ERamp::kCut);
        engine->SetNoOutputReason(on ? NoOutputText(other, previewed) : nullptr);
    }
    if (gSamplePlayerManager != nullptr)
        gSamplePlayerManager->SetNoOutputReason(on ? kSamplePlayerWithoutOutput : nullptr);
}

void CDeckManager::TakeDeckForPreview(int deck)
{
    SetPreviewOnlyOutput(deck, true);
    CDeck* d = GetDeck(deck);
    CTurntableDecoder* engine = GetEngine(deck);
    if (d == nullptr || engine == nullptr)
        return;
    // There is one saved value for all decks, so a take must be paired with its return before
    // another deck is taken.
    m_previewSavedContinuousPlay = d->continuousPlay;
    // With the options locked, continuous play is left as the user set it; ReturnDeckFromPreview
    // makes the same test before restoring.
    if (!m_deckOptionLock) {
        d->continuousPlay = true;
        engine->RearmEndOfTrackNotifications();
    }
    // (A song flagged for reloading would be reloaded here without the jump
    // to its start; the decks end with the jump on.)
    SetJumpToStartOnLoad(false);
    SetJumpToStartOnLoad(true);
    PlayDeckOnOwnClock(deck);
    engine->SetSyncOff();
}

void CDeckManager::ReturnDeckFromPreview(int deck)
{
    SetPreviewOnlyOutput(deck, false);
    SetJumpToStartOnLoad(false);
    SetJumpToStartOnLoad(true);
    CDeck* d = GetDeck(deck);
    if (d == nullptr || m_deckOptionLock)
        return;
    d->continuousPlay = m_previewSavedContinuousPlay;
    if (CTurntableDecoder* engine = GetEngine(deck))
        engine->RearmEndOfTrackNotifications();
}

// ---- Refusals and loading.

namespace {
// Null means that no outside check is installed and IsRefused skips it.
std::atomic<bool (*)(CSongInfo*)> g_heldElsewhere{nullptr};
} // namespace

void SetDeckLoadRefusal(bool (*isHeldElsewhere)(CSongInfo* song)) { g_heldElsewhere.store(isHeldElsewhere); }

bool IsSongInSamplePlayer(CSongInfo* song)
{
    CVirtualPlayerManager* sampler = GetSamplePlayerManager();
    if (song == nullptr || sampler == nullptr)
        return false;
    // Songs are compared by address, so a match means the same song object and not merely the same
    // file.
    for (int32_t slot = 0; slot < GetUserIODeckCount(kSamplePlayerDecks); ++slot)
        if (sampler->GetSong(slot) == song)
            return true;
    return false;
}

bool IsSongOnDeckOrSampler(CSongInfo* song)
{
    return (gDeckManager != nullptr && gDeckManager->IsSongOnAnyDeck(song)) || IsSongInSamplePlayer(song);
}

bool CDeckManager::IsSongOnAnyDeck(CSongInfo* song)
{
    if (song == nullptr)
        return false;
    // Each deck is locked only while its own song is read. The answer can therefore be out of date
    // by the time the caller uses it.
    for (auto& deck : m_decks) {
        std::lock_guard<CLock> guard(*deck);
        if (deck->GetSong() == song)
            return true;
    }
    return false;
}

bool CDeckManager::IsPlayingDeckLocked(int32_t deck)
{
    // A deck counts as playing only in internal mode, not stopped, and above half speed: at 0.5 or
    // slower it may be loaded over even with the lock option on.
    CTurntableDecoder* engine = GetEngine(deck);
    return m_lockPlayingDeck && engine != nullptr && engine->IsInternalMode() && !engine->IsStopped() &&
           engine->GetAbsVelocity() > 0.5;
}

bool CDeckManager::IsRefused(int32_t deck, CSongInfo* song, bool force)
{
    // `force` lifts only the playing-deck lock; the checks on the song itself still apply. Without
    // a controller the lock does not refuse anything either.
    if (!force && GetControllerMode() != kDisconnectedMode && IsPlayingDeckLocked(deck))
        return true;
    // The pointer is loaded once, so the function tested is the one called even if another thread
    // replaces it. An eject passes a null song, skips this check and gets false from
    // IsSongInSamplePlayer, so only the playing-deck lock can refuse it.
    if (song != nullptr)
        if (bool (*heldElsewhere)(CSongInfo*) = g_heldElsewhere.load())
            if (heldElsewhere(song))
                return true;
    return IsSongInSamplePlayer(song);
}

CSongListSource* CDeckManager::MainLibraryList(bool current)
{
    CDeckViewHooks* view = GetDeckViewHooks();
    CLibrarySongLists* library = view != nullptr ? view->MainLibrary() : nullptr;
    if (library == nullptr)
        return nullptr;
    // `current` picks the list now shown in the library; otherwise the whole library's list is
    // returned. Loading falls back on the first, Relay on the second.
    return current ? library->GetCurrentSongContainer() : library->GetLibrarySongContainer();
}

bool CDeckManager::LoadSongToDeck(int32_t deck, CSongInfo* song, CSongListSource* sourceList, bool force,
                                  CTurntableDecoder* sourceEngine)
{
    // A false result means the load was refused and nothing changed. True does not promise a song
    // on the deck: a missing or unsupported one empties it and still returns true, which is why
    // Relay looks at the deck afterwards.
    CDeck* target = GetDeck(deck);
    if (target == nullptr || IsRefused(deck, song, force))
        return false;
    CTurntableDecoder* engine = target->GetEngine();

    // Ends the sync a previous instant double left on this engine. SetUpInstantDouble sets it
    // again further down if this load is a double.
    if (engine != nullptr)
        engine->SetInheritedSync(false);

    // One level of undo: what the deck holds now.
    CSongInfo* previousUndo = m_undoSong;
    if (engine != nullptr) {
        // The position is in seconds, as UndoLoad hands it back to SeekToSeconds.
        m_undoPosition = engine->GetPlayPosition();
        m_undoLoopActive = engine->IsLoopActive();
        m_undoLoopSlot = target->GetSelectedLoopSlot();
    } else {
        m_undoPosition = 0.0;
    }
    {
        // The deck lock covers both the reading and the AddRef, so the song cannot be swapped out
        // and freed between them.
        std::lock_guard<CLock> guard(*target);
        m_undoSong = target->GetSong();
        if (m_undoSong != nullptr)
            m_undoSong->AddRef();
    }
    m_undoDeck = deck;
    // A plain pointer with no ownership. OnMessage clears it when the list's container is removed.
    m_undoList = target->GetSourceList();

    // A prepare list notes the row the song came from, so that UndoLoad can put it back there. A
    // load that names no list is credited to the current library list.
    if (sourceList != nullptr) {
        if (sourceList->IsPrepareList() && song != nullptr)
            sourceList->RememberLoadedRow(song);
    } else {
        sourceList = MainLibraryList(true);
    }

    bool missing = false;
    if (song != nullptr) {
        // The result is used as "missing": true makes this load empty the deck and send
        // kMissingSongDeck.
        missing = song->CheckFileExists();
        // A forced load, as made by undo and relay, leaves the scroll mode and the headphone
        // selection alone.
        if (!force) {
            if (CDeckViewHooks* view = GetDeckViewHooks())
                view->SetButtonAndBroadcast(u"Scroll Modifier", false);
            SendInternalMessage(kScrollMode, nullptr, this);
            const int32_t mode = GetControllerMode();
            if (mode != kNumarkNS7Mode && mode != kNS6Mode)
                SendUserIOToDeck(kDeckPFL, deck, 1);
        }
        // A new track ends the editing of the old one's grid.
        if (GetGridEditDeck() == deck)
            SendUserIOToDeck(kGridEditAccept, deck, 1);
    }

    const bool unsupportedBefore = song != nullptr && song->IsUnsupported();
    // A song that cannot be used is replaced by null, the same call an eject makes, so the former
    // track does not stay on the deck.
    CSongInfo* load = (missing || unsupportedBefore) ? nullptr : song;
    const bool loaded = target->LoadSongIntoBuffer(load, sourceList);
    // Covers both a song already known to be unsupported and one that LoadSongIntoBuffer turned
    // down just now.
    const bool unsupported = unsupportedBefore || (song != nullptr && !loaded);

    // A fresh load arms the undo again: the next UndoLoad will take this song out of the history.
    // UndoLoad writes its own value after calling here.
    m_undoRemovedFromHistory = false;
    // Released only now because the song being loaded may be the old undo song itself. Dropping
    // its last reference earlier could free it in the middle of the load.
    if (previousUndo != nullptr)
        previousUndo->Release();

    if (loaded && load != nullptr)
        SetUpInstantDouble(deck, load, sourceEngine);

    // Sent after the buffer load, because in unified mode this message runs LinkCuesToLoops, which
    // reads the deck's new song.
    SendInternalMessage(kChangedSongDeck, MessageData(deck), this);
    if (song != nullptr) {
        if (!song->IsExcludedFromHistory())
            SendInternalMessage(kAddToRecentlyPlayedList, song, this);
        if (missing)
            SendInternalMessage(kMissingSongDeck, MessageData(deck), this);
        if (unsupported)
            SendInternalMessage(kUnsupportedSongDeck, song, engine);
    }
    return true;
}

// ---- Instant doubles.

CTurntableDecoder* CDeckManager::FindInstantDoubleSource(int32_t deck, CSongInfo* song)
{
    // The decks the controller's two sides show, then any other deck.
    std::vector<int32_t> candidates = {MapDeckToScreenSide(0), MapDeckToScreenSide(1), MapScreenSideToDeck(0),
                                       MapScreenSideToDeck(1)};
    // The list can name a deck twice, which does no harm as the first match wins. With only two
    // decks, numbers 2 and 3 give a null engine and are passed over.
    for (int32_t i = 0; i < GetDeckCount(); ++i)
        candidates.push_back(i);
    for (int32_t candidate : candidates) {
        CTurntableDecoder* engine = GetEngine(candidate);
        if (candidate != deck && engine != nullptr && engine->GetSong() == song)
            return engine;
    }
    return nullptr;
}

void CDeckManager::SetUpInstantDouble(int32_t deck, CSongInfo* song, CTurntableDecoder* sourceEngine)
{
    CTurntableDecoder* target = GetEngine(deck);
    if (!m_instantDoubles || target == nullptr)
        return;
    // A sample slot's engine is not a deck to be doubled, so a load from there stays an ordinary
    // one.
    if (sourceEngine != nullptr && sourceEngine->CDeckComponent::deckSet == kSamplePlayerDecks)
        return;
    // State is copied only onto an engine in internal or relative mode; in other modes the load
    // stands as it is.
    if (!target->IsInternalMode() && !target->IsRelativeMode())
        return;
    // A source named by the caller goes before any search. It must still hold the very song that
    // was loaded, otherwise its loop, tempo and sync would be copied onto a different track.
    CTurntableDecoder* source = sourceEngine != nullptr ? sourceEngine : FindInstantDoubleSource(deck, song);
    if (source == nullptr || source == target || source->GetSong() != song)
        return;

    target->SetInheritedSync(true);
    target->SetKeyLock(source->IsKeyLock());
    target->SetLoopEnabled(source->IsLoopActive());
    const int32_t sourceDeck = FindDeckOfEngine(source);
    ResetLoopSlot(deck, sourceDeck >= 0 ? GetLoopSlot(sourceDeck) : CDeck::kNoLoopSlot);
    target->CopyAutoLoopFrom(source);
    PostInternalMessage(kUpdateLoopPanel, MessageData(deck), this);
    // The new deck follows whatever the source follows, or the source itself if that follows
    // nobody. So if deck 0 follows deck 1, a double of deck 0 is tied to deck 1 and no chain of
    // followers forms.
    CVelocityManager& sourceVelocity = source->GetVelocityManager();
    target->GetVelocityManager().SetHold(true, sourceVelocity.FollowsSomeone() ? sourceVelocity.GetMaster()
                                                                              : &sourceVelocity);

    if (!source->IsStopped() && target->IsStopped()) {
        // The play control starts the deck; without one bound, start it here.
        if (!SendUserIOToDeck(kPlayWithoutBraking, deck, 1) && target->IsStopped())
            target->TogglePlay(EPlay::kPlay, ERamp::kFlagOnly);
        if (target->IsTrackingPlatter())
            target->RestartPlatterRing();
    }

    // Read after the start above, since the choice depends on whether the target now runs. A
    // running deck takes the active form of an armed mode, kBeatSyncArmed becoming kBeatSync; a
    // stopped one keeps it armed.
    int32_t mode = source->GetSyncMode();
    if (!target->IsStopped()) {
        if (mode == CSyncableObject::kBeatSyncArmed)
            mode = CSyncableObject::kBeatSync;
        else if (mode == CSyncableObject::kTempoSyncArmed)
            mode = CSyncableObject::kTempoSync;
    }
    target->SetSyncMode(mode, true);
    target->SetReevaluateMultiple(source->NeedsReevaluateMultiple());
    if (source->IsLocked())
        target->SetTempoMultiple(source->GetTempoMultiple());
    CVelocityManager& targetVelocity = target->GetVelocityManager();
    // When the directions differ, the hold set up earlier is given up before the target is
    // reversed, and the target then gets its velocity directly below.
    if (targetVelocity.IsReversed() != sourceVelocity.IsReversed()) {
        targetVelocity.SetQuartzLock(false);
        targetVelocity.SetHold(false, nullptr);
        targetVelocity.SetReverse(sourceVelocity.IsReversed());
    }
    target->SetVelocity(source->GetVelocity());
    target->SetInheritedSync(true);

    if (GetSyncCoordinator() != nullptr && source->IsLocked())
        SendInternalMessage(kUpdateRelativeSyncPitchSliderRanges, nullptr, this);
    else
        SendInternalMessage(kUpdateRelativePitchSliderRanges, nullptr, this);

    // Comes last, once the target carries the source's loop, sync and velocity state.
    CTurntableDecoder::SetInstantDoubleHandover(source, target);
}

void CDeckManager::DuplicateDeck(int32_t fromDeck, int32_t toDeck)
{
    CDeck* from = GetDeck(fromDeck);
    if (from == nullptr || from->GetSong() == nullptr)
        return;
    // The option is forced on for this one load and then put back, whether or not the load was
    // refused. The user's setting is not written.
    const bool instantDoubles = m_instantDoubles;
    m_instantDoubles = true;
    LoadSongToDeck(toDeck, from->GetSong(), from->GetSourceList(), false, GetEngine(fromDeck));
    m_instantDoubles = instantDoubles;
}

// ---- Undo.

void CDeckManager::UndoLoad()
{
    // Undoing twice is a redo, because the load below records what it replaces. After B is loaded
    // over A, the first call takes B out of the history and loads A, keeping B as the undo song;
    // the second adds B to the history again and loads it.
    const int32_t d = m_undoDeck;
    CDeck* deck = GetDeck(d);
    if (deck == nullptr)
        return;
    CSongInfo* current = deck->GetSong();

    bool removed = false;
    if (IDeckHistoryLink* history = GetDeckHistoryLink()) {
        if (!m_undoRemovedFromHistory) {
            if (current != nullptr) {
                history->RemoveFromHistory(current);
                // The current played state has to be copied before it is cleared.
                // MarkLiveSessionEntryPlayed makes the same copy before setting it.
                if (!current->WasPreviouslyPlayed()) {
                    current->SetPreviouslyPlayed(current->IsPlayed());
                    current->SetPlayed(false);
                }
            }
            removed = true;
            SendInternalMessage(kChangedSongDeck, MessageData(d), this);
            SendInternalMessage(kResetPitch, MessageData(d), this);
        } else if (m_undoSong != nullptr) {
            SendInternalMessage(kAddToRecentlyPlayedList, m_undoSong, this);
        }
    }

    CSongListSource* list = deck->GetSourceList();
    // The song goes back to its remembered row only if the list no longer has it, which avoids a
    // second entry.
    if (list != nullptr && list->IsPrepareList() && current != nullptr && !list->ContainsSong(current))
        list->InsertAtRememberedRow(current);

    // The load overwrites the undo record: keep what it is to restore.
    CSongInfo* song = m_undoSong;
    // LoadSongToDeck releases the undo record's reference to this very song, so a separate one
    // keeps it alive through the call.
    if (song != nullptr)
        song->AddRef();
    const double position = m_undoPosition;
    const int32_t loopSlot = m_undoLoopSlot;
    const bool loopActive = m_undoLoopActive;
    // Forced, so that a playing deck can be undone despite the playing-deck lock.
    LoadSongToDeck(d, song, m_undoList, true, nullptr);
    if (song != nullptr)
        song->Release();
    // Must follow the load, which resets the flag to false.
    m_undoRemovedFromHistory = removed;

    CTurntableDecoder* engine = GetEngine(d);
    if (engine != nullptr && (engine->IsRelativeMode() || engine->IsInternalMode())) {
        // One hold of the engine lock covers the seek and the clearing of the ramps, so no block
        // is rendered between the two. kHeld tells the seek that the lock is already taken.
        std::lock_guard<CLock> guard(engine->EngineLock());
        engine->SeekToSeconds(position, ECallerLock::kHeld);
        engine->ClearRampsAndMarkMoved();
    }

    deck->SelectLoopSlot(loopSlot);
    SendInternalMessage(d == 0 ? kSetCurrentLoopDeckA : kSetCurrentLoopDeckB, MessageData(loopSlot), this);
    SendInternalMessage(d == 0 ? kSetLoopingDeckA : kSetLoopingDeckB, MessageData(loopActive ? 1 : 0), this);
}

// ---- Unloading.

void CDeckManager::UnloadSongEverywhere(CSongInfo* song)
{
    // Without this test a null argument would match every empty deck.
    if (song == nullptr)
        return;
    for (auto& deck : m_decks) {
        // Comparing and detaching happen under one lock, so a song loaded in between cannot be
        // detached by mistake.
        std::lock_guard<CLock> guard(*deck);
        if (deck->GetSong() == song)
            deck->DetachSong();
    }
}

void CDeckManager::EjectAllDecks()
{
    // Not forced, so a locked playing deck keeps its song. Each eject that goes through replaces
    // the single undo record, and only the last one can be undone.
    for (int32_t i = 0; i < GetDeckCount(); ++i)
        LoadSongToDeck(i, nullptr, nullptr, false, nullptr);
}

// ---- Options.

void CDeckManager::SetJumpToStartOnLoad(bool flag)
{
    // While the standalone player runs, the flag keeps its value on each deck, and the calls made
    // around a preview have no effect.
    if (g_standalonePlayer != nullptr && g_standalonePlayer->IsRunning())
        return;
    for (auto& deck : m_decks)
        deck->jumpToStartOnLoad = flag;
}

void CDeckManager::SetPlayFromFirstMarker(bool flag)
{
    for (auto& deck : m_decks)
        deck->playFromFirstMarker = flag;
}

bool CDeckManager::IsContinuousPlay(int32_t deck)
{
    CDeck* d = GetDeck(deck);
    CTurntableDecoder* engine = GetEngine(deck);
    // This reports the option as it takes effect, not as stored: without an application
    // controller, or outside internal and relative mode, it is false whatever the deck holds.
    if (d == nullptr || !HasApplicationController() || engine == nullptr)
        return false;
    if (!engine->IsInternalMode() && !engine->IsRelativeMode())
        return false;
    return d->continuousPlay;
}

void CDeckManager::SetContinuousPlay(int32_t deck, bool flag)
{
    CDeck* d = GetDeck(deck);
    // Relay mode chooses the next track itself, so the option cannot be changed while it is on.
    if (m_relayMode || d == nullptr)
        return;
    d->continuousPlay = flag;
    if (CTurntableDecoder* engine = GetEngine(deck))
        engine->RearmEndOfTrackNotifications();
}

// ---- Readings.

double CDeckManager::GetPlayPositionMs(int32_t deck)
{
    CDeck* d = GetDeck(deck);
    if (d == nullptr)
        return 0.0;
    // Song and reader are read under one lock, so the position and the sample rate belong to the
    // same track. The zero-rate test guards the division; 441000 samples at 44100 per second give
    // 10000 ms.
    std::lock_guard<CLock> guard(d->StateLock());
    CSongInfo* song = d->GetSong();
    CBufferReader* reader = d->GetReader();
    if (song == nullptr || reader == nullptr || song->GetSampleRate() == 0.0)
        return 0.0;
    return reader->GetPlayPositionSamples() / song->GetSampleRate() * 1000.0;
}

void CDeckManager::SetAllDecksGain(float gain)
{
    // Written as a negated comparison so that NaN, which fails every comparison, becomes zero
    // along with negative gains.
    if (!(gain >= 0.0f))
        gain = 0.0f;
    m_outputGain = gain;
    for (auto& engine : m_engines)
        engine->SetOutputGain(gain);
}

void CDeckManager::FlagLoopOverruns()
{
    for (auto& engine : m_engines) {
        if (engine->IsPaused())
            continue;
        // Seconds become milliseconds to match the loop points. Playing forward at 8.01 s with the
        // loop out at 8000 gives 8010, past the end, so the flag is set; in reverse the loop in is
        // the limit. A negative point counts as not set, and this method does not clear the flag.
        const double ms = engine->GetPlayPosition() * 1000.0;
        const double in = engine->GetLoopInMs();
        const double out = engine->GetLoopOutMs();
        const bool forward = engine->GetVelocity() >= 0.0;
        if ((forward && out >= 0.0 && ms > out) || (!forward && in >= 0.0 && ms < in))
            engine->SetLoopOverrun(true);
    }
}

int32_t CDeckManager::MapDeckToScreenSide(int32_t n)
{
    // Number 0 stays or becomes 2, and 1 stays or becomes 3, depending on that side's layer
    // switch; other numbers pass through.
    if (n == 0)
        return m_connectionControl->leftLayer.load() ? 0 : 2;
    if (n == 1)
        return m_connectionControl->rightLayer.load() ? 1 : 3;
    return n;
}

int32_t CDeckManager::MapScreenSideToDeck(int32_t n)
{
    // Gives the opposite choice to MapDeckToScreenSide for the same switch. Taken together, the
    // two mappings name decks 0 to 3, which is how FindInstantDoubleSource uses them.
    if (n == 0)
        return m_connectionControl->leftLayer.load() ? 2 : 0;
    if (n == 1)
        return m_connectionControl->rightLayer.load() ? 3 : 1;
    return n;
}

int32_t CDeckManager::GetControllerDeckOrder(int32_t n)
{
    // Swaps the pairs: 0 and 1 give 2 and 3, while 2 and 3 give 0 and 1. The result is -1 with no
    // controller decks, with m_deckOrderFlag set, or for a number outside 0 to 3.
    static constexpr std::array<int32_t, 4> kOrder = {2, 3, 0, 1};
    if (GetConnectedControllerDeckCount() <= 0 || m_deckOrderFlag || n < 0 || n > 3)
        return -1;
    return kOrder[static_cast<size_t>(n)];
}

int32_t CDeckManager::GetControllerDeckCount()
{
    const int32_t decks = GetConnectedControllerDeckCount();
    return decks > 0 ? decks : 1;
}

void CDeckManager::MarkLiveSessionEntryPlayed(int32_t deck)
{
    IDeckHistoryLink* history = GetDeckHistoryLink();
    if (history == nullptr)
        return;
    // The history entry is marked first and does not depend on the song being found; the song's
    // own flags change only if its path leads to a record.
    history->MarkLatestDeckEntryPlayed(deck);
    std::u16string path;
    if (!history->GetLiveSessionDeckTrackPath(deck, path))
        return;
    if (CSongInfo* song = history->FindSong(path)) {
        song->SetPreviouslyPlayed(song->IsPlayed());
        song->SetPlayed(true);
    }
}

// ---- Player manager slots.

int32_t CDeckManager::GetLoopSlot(int32_t index)
{
    CDeck* deck = GetDeck(index);
    return deck != nullptr ? deck->GetSelectedLoopSlot() : CDeck::kNoLoopSlot;
}

void CDeckManager::ResetLoopSlot(int32_t index, int32_t)
{
    if (CDeck* deck = GetDeck(index))
        deck->ResetLoopSlot();
}

bool CDeckManager::SelectLoopSlot(int32_t index, int32_t slot)
{
    CDeck* deck = GetDeck(index);
    return deck != nullptr && deck->SelectLoopSlot(slot);
}

void CDeckManager::NextLoopSlot(int32_t index, bool includeAutoSlot)
{
    if (CDeck* deck = GetDeck(index))
        deck->NextLoopSlot(includeAutoSlot);
}

void CDeckManager::PreviousLoopSlot(int32_t index, bool includeAutoSlot)
{
    if (CDeck* deck = GetDeck(index))
        deck->PreviousLoopSlot(includeAutoSlot);
}

void CDeckManager::SetBeatStripView(int32_t index, CDeckBeatStripView* view)
{
    if (CDeck* deck = GetDeck(index))
        deck->beatStripView = view;
}

void CDeckManager::SetWaveformView(int32_t index, CDeckWaveformView* view)
{
    if (CDeck* deck = GetDeck(index))
        deck->waveformView = view;
}

CDeckWaveformView* CDeckManager::GetWaveformView(int32_t index)
{
    return ReadDeck(GetDeck(index), [](CDeck& deck) { return deck.waveformView; });
}

VAdariroDodAzadoz* CDeckManager::GetBuffer(int32_t index)
{
    return ReadDeck(GetDeck(index), [](CDeck& deck) { return deck.GetBuffer(); });
}

CGUIDeckGainKnob* CDeckManager::GetGainKnob(int32_t index)
{
    return ReadDeck(GetDeck(index), [](CDeck& deck) { return deck.gainKnob; });
}

CDeckBeatStripView* CDeckManager::GetBeatStripView(int32_t index)
{
    return ReadDeck(GetDeck(index), [](CDeck& deck) { return deck.beatStripView; });
}

void CDeckManager::ConfigureDeckWaveformViews(bool labelShown, int32_t divisor)
{
    for (int32_t index = 0; index < GetDeckCount(); ++index)
        if (CDeckWaveformView* view = GetWaveformView(index))
            view->ConfigureHeight(labelShown, divisor);
}

void CDeckManager::SetDeckLayoutFlag(int32_t index, bool on)
{
    if (CDeck* deck = GetDeck(index))
        deck->layoutFlag = on;
}

bool CDeckManager::GetDeckLayoutFlag(int32_t index) const
{
    const CDeck* deck = GetDeck(index);
    return deck != nullptr && deck->layoutFlag;
}

IOverviewFiller* CDeckManager::GetOverviewFiller(int32_t index)
{
    return ReadDeck(GetDeck(index), [](CDeck& deck) { return deck.overviewFiller; });
}

CSongInfo* CDeckManager::GetSong(int32_t index)
{
    // No reference is added here. A caller that keeps the song must take one under the deck's
    // lock, as LinkCuesToLoops does.
    return ReadDeck(GetDeck(index), [](CDeck& deck) { return deck.GetSong(); });
}

CBufferReader* CDeckManager::GetReader(int32_t index)
{
    return ReadDeck(GetDeck(index), [](CDeck& deck) { return deck.GetReader(); });
}

CSongOverview* CDeckManager::GetOverview(int32_t index)
{
    return ReadDeck(GetDeck(index), [](CDeck& deck) { return deck.GetOverview(); });
}

CAutoLoopManager* CDeckManager::GetAutoLoopManager(int32_t index)
{
    return ReadDeck(GetDeck(index), [](CDeck& deck) { return deck.GetAutoLoopManager(); });
}

// ---- Messages.

bool CDeckManager::OnMessage(int32_t id, void* data, void*)
{
    // What `data` holds depends on the id: a song, a list or an engine pointer, a deck number, or
    // a flag stored in the pointer value.
    switch (id) {
    case kSongSimpleLoopMarkerChanged:
        if (m_unifiedCuesAndLoops)
            FollowLoopsWithCues(static_cast<CSongInfo*>(data));
        return false;
    case kChangedSongDeck:
        if (m_unifiedCuesAndLoops)
            LinkCuesToLoops(static_cast<int32_t>(reinterpret_cast<intptr_t>(data)));
        return true;
    case kRemoveLibraryContainer:
        // The undo record must not keep a pointer to a removed list. With it null, UndoLoad falls
        // back on the current library list.
        if (data != nullptr && data == static_cast<void*>(m_undoList))
            m_undoList = nullptr;
        return true;
    case kSetIsControllerPitchRelative:
        m_controllerPitchRelative = FlagData(data);
        return false;
    case kSongApproachingFinish:
        if (m_relayMode)
            Relay(static_cast<CTurntableDecoder*>(data));
        return false;
    case kRelayMode:
        if (FlagData(data)) {
            for (int32_t message : {kAutoButtonA, kAutoButtonB, kLoopA, kLoopB})
                SendInternalMessage(message, nullptr, this);
            if (CDeckViewHooks* view = GetDeckViewHooks())
                view->SetButtonAndBroadcast(u"Jump to Start Button", true);
        }
        m_relayMode = FlagData(data);
        return false;
    case kRelayCrossfadeLength:
        if (FlagData(data)) {
            const int32_t seconds = m_relayCrossfadeSeconds.load();
            // Each press steps through 0, 5 and 10 seconds and back to 0.
            m_relayCrossfadeSeconds.store(seconds == 0 ? 5 : seconds == 5 ? 10 : 0);
        }
        return false;
    case kUnifiedCuesAndLoopsMode:
        m_unifiedCuesAndLoops = FlagData(data);
        return false;
    default:
        return false;
    }
}

// ---- Relay.

void CDeckManager::StartDeck(int32_t deck, int32_t userIOMessage)
{
    CTurntableDecoder* engine = GetEngine(deck);
    if (engine == nullptr)
        return;
    // The transport control starts the deck; without one bound, start it here.
    if (!SendUserIOToDeck(userIOMessage, deck, 1) && engine->IsStopped())
        engine->TogglePlay(EPlay::kPlay, ERamp::kRamped);
}

void CDeckManager::Relay(CTurntableDecoder* finishing)
{
    // An engine that is not one of this manager's decks ends the relay here.
    const int32_t f = FindDeckOfEngine(finishing);
    if (f < 0)
        return;
    // Deck 0 hands over to deck 1; any other deck hands over to deck 0.
    const int32_t o = f == 0 ? 1 : 0;
    CDeck* other = GetDeck(o);
    if (other == nullptr)
        return;
    if (GetDeckHistoryLink() != nullptr)
        MarkLiveSessionEntryPlayed(f);

    // Needs no null test, since FindDeckOfEngine returned a valid index.
    CDeck* finished = GetDeck(f);
    CSongListSource* list = finished->GetSourceList();
    if (list == nullptr)
        list = MainLibraryList(false);
    if (list == nullptr)
        return;

    // One pass over the list at most: a list none of whose songs loads ends
    // the search where it began instead of going round for ever.
    CSongInfo* song = list->GetNextSong(finished->GetSong());
    CSongInfo* first = song;
    bool loaded = false;
    while (song != nullptr) {
        // The return value is no guide here, as it is also true for a missing or unsupported file.
        // The deck's song is tested instead, and the search goes on while the deck is empty.
        LoadSongToDeck(o, song, list, true, nullptr);
        if (other->GetSong() != nullptr) {
            loaded = true;
            break;
        }
        song = list->GetNextSong(song);
        if (song == first)
            break;
    }
    if (!loaded)
        return;

    SendInternalMessage(o == 0 ? kAutoFadeA : kAutoFadeB, MessageData(m_relayCrossfadeSeconds.load()), this);
    CTurntableDecoder* otherEngine = GetEngine(o);
    // The next deck is started only if the finishing one is still running, so a deck stopped by
    // hand near its end does not set off the other.
    if (otherEngine != nullptr && otherEngine->IsStopped() && !finishing->IsStopped()) {
        StartDeck(o, kPlayPause);
        if (otherEngine->IsTrackingPlatter())
            otherEngine->RestartPlatterRing();
    }
}

// ---- Unified cues and loops.

void CDeckManager::LinkCuesToLoops(int32_t deckIndex)
{
    CDeck* deck = GetDeck(deckIndex);
    if (deck == nullptr)
        return;
    CSongInfo* song = nullptr;
    {
        // The reference taken under the deck lock keeps the song alive after the lock is dropped,
        // even if the deck is reloaded meanwhile. The marker lock is taken only afterwards, so
        // this method does not hold both.
        std::lock_guard<CLock> guard(*deck);
        song = deck->GetSong();
        if (song != nullptr)
            song->AddRef();
    }
    if (song == nullptr)
        return;

    bool changed = false;
    {
        std::lock_guard<CLock> markers(CSongInfo::SongDataLock());
        // Marks the loops already linked, so that a loop given to one cue is not offered to the
        // next.
        std::array<bool, kSavedLoopSlots> taken{};
        for (int i = 0; i < kLinkedCues; ++i) {
            // Old links are dropped first, because the loops may have changed since they were
            // made.
            song->SetLoopLink(i, -1);
            const CSongMarker* cue = song->GetCuePoint(i);
            if (cue == nullptr || cue->start == -1 || cue->kind == CSongMarker::kNone)
                continue;
            for (int j = 0; j < kSavedLoopSlots; ++j) {
                const CSongMarker* loop = song->GetLoop(j);
                if (taken[static_cast<size_t>(j)] || loop == nullptr || loop->start == -1)
                    continue;
                // Starts may differ by one: 1000 and 1001 match, 1000 and 1002 do not. The
                // subtraction is done in long long so that distant values cannot overflow.
                const bool near = std::llabs(static_cast<long long>(loop->start) - cue->start) < 2;
                // A cue without an end matches on its start alone; one with an end must share it
                // exactly.
                if (near && (cue->end == -1 || loop->end == cue->end)) {
                    taken[static_cast<size_t>(j)] = true;
                    song->SetLoopLink(i, j);
                }
            }
        }
        // The second pass runs only after the existing cues have claimed their loops, and turns
        // the unused cue points into cues at the loops left over.
        for (int i = 0; i < kLinkedCues; ++i) {
            CSongMarker* cue = song->GetCuePoint(i);
            if (cue == nullptr)
                continue;
            const bool unset = cue->start == -1 && song->GetLoopLink(i) == -1 && cue->end == -1;
            if (!unset && cue->kind != CSongMarker::kNone)
                continue;
            // Finds the lowest slot not yet taken. If there is none, or it holds no complete loop,
            // the cue point stays as it is.
            int j = 0;
            while (j < kSavedLoopSlots && taken[static_cast<size_t>(j)])
                ++j;
            if (j == kSavedLoopSlots)
                continue;
            const CSongMarker* loop = song->GetLoop(j);
            if (loop == nullptr || loop->start == -1 || loop->end == -1)
                continue;
            const int32_t start = loop->start;
            cue->Clear();
            cue->start = start;
            cue->kind = CSongMarker::kCue;
            song->SetLoopLink(i, j);
            taken[static_cast<size_t>(j)] = true;
            changed = true;
        }
    }
    // Sent once the marker lock is released, so receivers can take it, and before the Release
    // below, so the song is still valid. New links alone do not count as a change.
    if (changed)
        SendInternalMessage(kSongMarkerChanged, song, this);
    song->Release();
}

void CDeckManager::FollowLoopsWithCues(CSongInfo* song)
{
    if (song == nullptr)
        return;
    for (int i = 0; i < kLinkedCues; ++i) {
        bool moved = false;
        {
            std::lock_guard<CLock> markers(CSongInfo::SongDataLock());
            // The links come from LinkCuesToLoops, and -1 means the cue follows no loop. Only the
            // start is carried over, and only if it differs, so an unchanged cue causes no tag
            // write and no message.
            const int32_t link = song->GetLoopLink(i);
            CSongMarker* cue = song->GetCuePoint(i);
            const CSongMarker* loop = link >= 0 ? song->GetLoopOrCue(link) : nullptr;
            if (cue != nullptr && loop != nullptr && cue->start != loop->start) {
                cue->start = loop->start;
                moved = true;
            }
        }
        if (moved) {
            song->ScheduleTagWrite();
            PostInternalMessage(kSongMarkerChanged, song, this);
        }
    }
}

// ---- Start-up step.

bool CreateDeckManager(const CBigRect&)
{
    // A second call keeps the existing manager and still reports success.
    if (gDeckManager != nullptr)
        return true;
    gDeckManager = new CDeckManager(CDeckManager::kDefaultDeckCount);
    SetDeckPlayerManager(gDeckManager);
    return true;
}

void DestroyDeckManager()
{
    // The global is cleared before the delete, so code that runs during destruction and tests it
    // finds null instead of a half-destroyed manager.
    CDeckManager* manager = gDeckManager;
    gDeckManager = nullptr;
    delete manager;
}

void InstallDeckManagerHooks()
{
    // Nothing is created here; the functions are only handed over, to be run at the deck manager's
    // step.
    GlobalStepHooks hooks;
    hooks.create = &CreateDeckManager;
    hooks.destroy = &DestroyDeckManager;
    SetGlobalStepHooks(EGlobalStep::DeckManager, hooks);
}
