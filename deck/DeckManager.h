#pragma once

#include "audio/DeckAudioSource.h"
#include "core/Lock.h"
#include "core/MessageBus.h"
#include "deck/Deck.h"
#include "deck/TurntableDecoder.h"
#include "deck/VirtualPlayerManager.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class CAutoLoopManager;
class CBigRect;
class CSongListSource;
class CSongInfo;
class CUserIOConnectionControl;
class CUserIODeckController;

// Installs the deck layer's players of the UserIO controllers (the engines
// of the deck manager and the sample player); every player manager does it
// when it is made.
void InstallUserIOPlayers();

// CDeckManager: owns the decks and their engines. Every request to put a
// song on a deck goes through LoadSongToDeck, which applies the refusals,
// keeps one level of undo, hands the song to the deck, sets up an instant
// double when asked and announces the change. The manager also runs the
// relay (automatic mixing from a song list onto the other deck), keeps the
// first three cue points of a song in step with its loop slots while cues
// and loops are unified, and holds the deck-wide options.
//
// Threads: every operation runs on the GUI thread, one deck lock at a time;
// the engine lock only for reading or setting a play position. The audio
// thread calls only GetDeckSource (a plain read of a pointer fixed at
// construction) and GetRelayApproachSeconds (an atomic); the instant-double
// hand-over to it is the engine's one pending pair.
class CDeckManager : public CVirtualPlayerManager,
                     public CMessageReceiver,
                     public CDeckSourceProvider,
                     public CDeckEngineHost {
public:
    static constexpr int32_t kDefaultDeckCount = 4;

    explicit CDeckManager(int32_t deckCount = kDefaultDeckCount);
    ~CDeckManager() override;
    CDeckManager(const CDeckManager&) = delete;
    CDeckManager& operator=(const CDeckManager&) = delete;

    // ---- Loading.
    // False when the load was refused (a locked playing deck, unless forced
    // or disconnected; a song in the sample player): nothing changes then.
    // A null song empties the deck.
    bool LoadSongToDeck(int32_t deck, CSongInfo* song, CSongListSource* sourceList = nullptr, bool force = false,
                        CTurntableDecoder* sourceEngine = nullptr);
    // Loads back what the last load replaced, at its old position.
    void UndoLoad();
    // The song of fromDeck onto toDeck as an instant double.
    void DuplicateDeck(int32_t fromDeck, int32_t toDeck);
    // Empties every deck holding the song (before its file is moved).
    void UnloadSongEverywhere(CSongInfo* song);
    void EjectAllDecks();
    bool IsSongOnAnyDeck(CSongInfo* song);
    bool IsPlayingDeckLocked(int32_t deck);

    // ---- Options.
    void SetJumpToStartOnLoad(bool flag);
    void SetPlayFromFirstMarker(bool flag);
    bool IsContinuousPlay(int32_t deck);
    void SetContinuousPlay(int32_t deck, bool flag);
    void SetLockPlayingDeck(bool flag) { m_lockPlayingDeck = flag; }
    // While set, the preview player leaves the decks' play options alone.
    void SetDeckOptionLock(bool flag) { m_deckOptionLock = flag; }
    bool IsDeckOptionLock() const { return m_deckOptionLock; }
    bool IsLockPlayingDeck() const { return m_lockPlayingDeck; }
    void SetInstantDoubles(bool flag) { m_instantDoubles = flag; }
    bool IsInstantDoubles() const { return m_instantDoubles; }
    // The setup screen's "Vinyl scroll" option.
    void SetVinylScroll(bool flag) { m_vinylScroll = flag; }
    bool IsVinylScroll() const { return m_vinylScroll; }
    bool IsRelayMode() const { return m_relayMode; }
    bool IsUnifiedCuesAndLoops() const { return m_unifiedCuesAndLoops; }
    bool IsControllerPitchRelative() const { return m_controllerPitchRelative; }
    int32_t GetRelayCrossfadeSeconds() const { return m_relayCrossfadeSeconds.load(); }
    void SetDeckOrderFlag(bool flag) { m_deckOrderFlag = flag; }

    // ---- Readings and deck-wide settings.
    double GetPlayPositionMs(int32_t deck);
    void SetAllDecksGain(float gain);
    float GetOutputGain() const { return m_outputGain; }
    void FlagLoopOverruns();
    int32_t MapDeckToScreenSide(int32_t n);
    int32_t MapScreenSideToDeck(int32_t n);
    int32_t GetControllerDeckOrder(int32_t n);
    int32_t GetControllerDeckCount();
    void MarkLiveSessionEntryPlayed(int32_t deck);

    // ---- Decks.
    int32_t GetDeckCount() const { return static_cast<int32_t>(m_decks.size()); }
    CDeck* GetDeck(int32_t deck) const;
    // The deck's prepared song (null for none or a deck that does not exist).
    CSongInfo* GetPreparedSong(int32_t deck) const;
    CTurntableDecoder* GetEngine(int32_t deck) const;
    // The deck whose engine it is, or -1.
    int32_t FindDeckOfEngine(const void* engine) const;
    CUserIOConnectionControl* GetConnectionControl() const { return m_connectionControl; }

    // ---- Undo record (read by tests and displays).
    CSongInfo* GetUndoSong() const { return m_undoSong; }
    double GetUndoPosition() const { return m_undoPosition; }
    int32_t GetUndoDeck() const { return m_undoDeck; }

    // ---- CVirtualPlayerManager.
    CTurntableDecoder* GetDecoder(int32_t index) override { return GetEngine(index); }
    int32_t GetLoopSlot(int32_t index) override;
    // A deck deselects its loop slot whatever slot is passed.
    void ResetLoopSlot(int32_t index, int32_t loop) override;
    void NextLoopSlot(int32_t index, bool includeAutoSlot) override;
    void PreviousLoopSlot(int32_t index, bool includeAutoSlot) override;
    bool SelectLoopSlot(int32_t index, int32_t slot) override;
    void SetBeatStripView(int32_t index, CDeckBeatStripView* view) override;
    void SetWaveformView(int32_t index, CDeckWaveformView* view) override;
    CDeckWaveformView* GetWaveformView(int32_t index) override;
    VAdariroDodAzadoz* GetBuffer(int32_t index) override;
    CGUIDeckGainKnob* GetGainKnob(int32_t index) override;
    CDeckBeatStripView* GetBeatStripView(int32_t index) override;
    // The waveform views of every deck: label strip shown or not and the
    // rows divisor (1: 72 rows, 2: 36), each laid out again.
    void ConfigureDeckWaveformViews(bool labelShown, int32_t divisor);
    // The per-deck flag the layout manager writes in the NS6 controller
    // mode (false for a deck that does not exist).
    void SetDeckLayoutFlag(int32_t index, bool on);
    bool GetDeckLayoutFlag(int32_t index) const;
    IOverviewFiller* GetOverviewFiller(int32_t index) override;
    CSongInfo* GetSong(int32_t index) override;
    CBufferReader* GetReader(int32_t index) override;
    CSongOverview* GetOverview(int32_t index) override;
    CAutoLoopManager* GetAutoLoopManager(int32_t index) override;

    // Unified cues and loops: each of the first three cues is linked to the
    // saved loop that starts where it does, and an unset one becomes a cue
    // at the first unclaimed loop's start (kSongMarkerChanged then).
    void LinkCuesToLoops(int32_t deck);

    // ---- Other interfaces.
    bool OnMessage(int32_t id, void* data, void* sender) override;
    // Audio thread: the deck's engine, null outside the decks.
    CDeckAudioSource* GetDeckSource(int deck) override;
    void PlayDeckOnOwnClock(int deck) override;
    void TakeDeckForPreview(int deck) override;
    void ReturnDeckFromPreview(int deck) override;
    int GetRelayApproachSeconds() const override { return m_relayCrossfadeSeconds.load(std::memory_order_relaxed); }

private:
    // While the preview player plays `previewed` alone (on), the other
    // decks and the sample player are stopped and refuse to play.
    void SetPreviewOnlyOutput(int previewed, bool on);

    bool IsRefused(int32_t deck, CSongInfo* song, bool force);
    void SetUpInstantDouble(int32_t deck, CSongInfo* song, CTurntableDecoder* sourceEngine);
    CTurntableDecoder* FindInstantDoubleSource(int32_t deck, CSongInfo* song);
    void Relay(CTurntableDecoder* finishing);
    void FollowLoopsWithCues(CSongInfo* song);
    void StartDeck(int32_t deck, int32_t userIOMessage);
    CSongListSource* MainLibraryList(bool current);

    std::vector<std::unique_ptr<CDeck>> m_decks;
    std::vector<std::unique_ptr<CDeckTurntableDecoder>> m_engines;
    std::vector<std::unique_ptr<CAutoLoopManager>> m_autoLoopManagers;

    CSongInfo* m_undoSong = nullptr; // one reference
    double m_undoPosition = 0.0;
    bool m_undoLoopActive = false;
    int32_t m_undoLoopSlot = CDeck::kNoLoopSlot;
    int32_t m_undoDeck = 0;
    CSongListSource* m_undoList = nullptr;
    bool m_undoRemovedFromHistory = false;

    bool m_lockPlayingDeck = false;
    bool m_deckOptionLock = false;
    // The previewed deck's continuous-play option as the preview found it.
    bool m_previewSavedContinuousPlay = false;
    bool m_instantDoubles = false;
    bool m_vinylScroll = false;
    bool m_controllerPitchRelative = false;
    bool m_unifiedCuesAndLoops = false;
    bool m_relayMode = false;
    bool m_deckOrderFlag = false;
    std::atomic<int32_t> m_relayCrossfadeSeconds{0};
    float m_outputGain = 1.0f;

    std::vector<std::unique_ptr<CUserIODeckController>> m_controllers;
    CUserIOConnectionControl* m_connectionControl = nullptr; // one of m_controllers
    CLock m_lock;
};

// The deck manager; null until the start-up step made it.
extern CDeckManager* gDeckManager;

// True while the song is loaded on a deck or in a sample slot.
bool IsSongOnDeckOrSampler(CSongInfo* song);
bool IsSongInSamplePlayer(CSongInfo* song);
// A song another part of the program holds for its own work (the library's
// batch analysis) is not loaded onto a deck; that part installs the test
// (null: none).
void SetDeckLoadRefusal(bool (*isHeldElsewhere)(CSongInfo* song));

// The start-up step: makes gDeckManager with four decks; the shutdown step
// deletes it.
bool CreateDeckManager(const CBigRect& guiRect);
void DestroyDeckManager();
// Plugs the two into the global start-up and shutdown orders.
void InstallDeckManagerHooks();
