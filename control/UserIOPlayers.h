#pragma once

#include "core/UserIOHub.h"

#include <cstddef>
#include <cstdint>

class CBeatGridHolder;
class CVirtualPlayerManager;
class CSongInfo;
class CSongListSource;

// What the UserIO controllers read of one player (a deck or a sample slot)
// in one go.
struct SUserIOPlayerState {
    bool hasEngine = false;
    bool hasSong = false;
    double songLengthMs = 0.0;
    double positionSeconds = 0.0;
    bool playRequested = false;
    bool paused = true;
    double velocity = 1.0; // signed: negative in reverse
    double speed = 0.0;    // the rate of the last rendered piece
    double meanSpeed = 0.0;
    double mainCueMs = 0.0;
    bool cuePreviewHeld = false;
    bool hotCuePreviewHeld = false;
    bool censorOn = false;
    bool reversed = false;
    bool slipActive = false;
    double slipPositionSeconds = 0.0;
    bool faderStart = false;
    bool held = false; // the engine's hold flag (a locked playing deck)
    bool internalMode = true;
    bool relativeMode = false;
    bool scratching = false;
    bool loopAdjusting = false; // the loop's in or out point follows the jog
    double platterScale = 1.0;  // 1.0 at 33 1/3 rpm
    bool keyLock = false;
    bool quartz = false;
    bool syncActive = false;
    bool syncMaster = false;
    bool wasSyncMaster = false;
    bool resyncRequested = false;
    double baseTempo = 0.0;    // the song's tempo at the play position
    double pitchedTempo = 0.0; // the tempo as it plays
    bool rollActive = false;
    // The current loop (ms, -1 unset) and what runs on it.
    bool looping = false;
    double loopInMs = -1.0;
    double loopOutMs = -1.0;
    bool loopInMarked = false; // an in point marked, its out point awaited
    bool loopInAdjust = false;
    bool loopOutAdjust = false;
    bool loopLocked = false;
    double autoLoopBeats = 0.0; // the running auto loop, 0 for none or a manual loop
    int32_t loopSlot = 9;       // the selected loop slot (9 the auto loop's)
    double sampleRate = 0.0;    // the song's, 0 unknown
    bool LoopSet() const { return loopInMs >= 0.0 && loopInMs < loopOutMs; }
};

// Where a selected loop starts playing.
enum class EUserIOLoopStart {
    kFromHere,   // the deck loops from where it is
    kFromStart,  // the deck jumps to the loop's start (its end in reverse)
};

// What the slicer controls read of a player's slicer.
struct SUserIOSlicerState {
    bool running = false;     // engaged and running through its domain
    int32_t quantization = 0; // steps of 1/24 slice between trigger points
    int32_t domainSize = 0;   // beats
    int32_t sliceCount = 0;
    int32_t currentSlice = -1; // the slice being played, -1 none
    bool loop = false;         // the play position wraps inside the domain
    bool follow = false;       // a triggered slice moves the slicer too
};

// How a transport call starts or stops a player.
enum class EUserIOTransport {
    kPlay,              // start along the start ramp
    kPause,             // stop along the brake ramp
    kPauseWithoutBrake, // stop at once
};

// What a cue press does on the engine.
enum class EUserIOCue {
    kPreview,      // play from the main cue while held
    kReturnToCue,  // stop back at the main cue
    kStutter,      // play on from the main cue
};

// The players the UserIO controllers act on, reached by player set (the
// player manager a control was made for) and index. The deck layer
// implements it over its engines, the deck manager and the sync
// coordinator, and installs it with SetUserIOPlayers when a player manager
// is made; without it the controllers change nothing.
//
// Threads: called on the thread that delivers the UserIO message (the GUI
// thread, or a controller's MIDI thread for ids it may deliver at once).
// Engine calls lock for themselves; none waits for the audio thread.
class CUserIOPlayers {
public:
    virtual ~CUserIOPlayers() = default;

    // False when the set has no such player or it has no engine.
    virtual bool ReadPlayer(CVirtualPlayerManager* set, int32_t player, SUserIOPlayerState& state) = 0;
    // ReadPlayer's hasEngine, hasSong, velocity, keyLock, quartz, syncActive
    // and pitchedTempo, what the pitch lights show; an implementation may
    // leave the other fields at their defaults (the pitch lights read them
    // on every GUI tick, and the rest of a read is the larger part). Base:
    // ReadPlayer.
    virtual bool ReadPitchState(CVirtualPlayerManager* set, int32_t player, SUserIOPlayerState& state)
    {
        return ReadPlayer(set, player, state);
    }
    virtual CSongInfo* GetSong(CVirtualPlayerManager* set, int32_t player) = 0;

    // ---- Transport.
    virtual void Transport(CVirtualPlayerManager* set, int32_t player, EUserIOTransport what) = 0;
    virtual void PressCue(CVirtualPlayerManager* set, int32_t player, EUserIOCue what) = 0;
    // The next block's position becomes the main cue (and the song's).
    virtual void RequestCueStore(CVirtualPlayerManager* set, int32_t player) = 0;
    virtual void SetCensor(CVirtualPlayerManager* set, int32_t player, bool on) = 0;
    // The velocity manager's direction, then the engine's velocity again.
    virtual void SetReverse(CVirtualPlayerManager* set, int32_t player, bool reverse) = 0;
    // Rewind or fast-forward held or let go (the seek speed ends with the
    // release of the last).
    virtual void SetScrub(CVirtualPlayerManager* set, int32_t player, bool fastForward, bool held) = 0;
    // A seek that takes the slip shadow along, marks the position changed
    // and asks the sync coordinator to evaluate the player again.
    virtual void SeekFromStrip(CVirtualPlayerManager* set, int32_t player, double seconds) = 0;
    virtual void ToggleSlipMode(CVirtualPlayerManager* set, int32_t player) = 0;
    virtual void ResetPlayPosition(CVirtualPlayerManager* set, int32_t player) = 0;
    // The eject's stop: paused at once, speed targets cleared (none while a
    // cue or hot-cue preview holds the deck or it already stands).
    virtual void PauseForEject(CVirtualPlayerManager* set, int32_t player) = 0;
    // The next load starts the track from its end (reverse play).
    virtual void SetStartFromEnd(CVirtualPlayerManager* set, int32_t player) = 0;

    // ---- Pitch.
    virtual void SetVelocity(CVirtualPlayerManager* set, int32_t player, double velocity) = 0;
    virtual void AddVelocity(CVirtualPlayerManager* set, int32_t player, double delta) = 0;
    // The velocity manager's pitch target (the tempo the deck returns to).
    virtual void SetPitchTarget(CVirtualPlayerManager* set, int32_t player, double factor) = 0;
    virtual void SetQuartz(CVirtualPlayerManager* set, int32_t player, bool on) = 0;
    virtual void SetKeyLock(CVirtualPlayerManager* set, int32_t player, bool on) = 0;
    virtual void SetPitchBend(CVirtualPlayerManager* set, int32_t player, bool pressed, bool up) = 0;
    // The sync object's requested tempo, raised for the coordinator.
    virtual void RequestTempo(CVirtualPlayerManager* set, int32_t player, double bpm) = 0;
    virtual void SetSyncOff(CVirtualPlayerManager* set, int32_t player) = 0;
    // Clears the sync object's has-been-master state.
    virtual void ClearWasSyncMaster(CVirtualPlayerManager* set, int32_t player) = 0;

    // ---- Hot cues and loops (GUI thread: the loop operations keep the
    // song's loop slots and the deck's selected slot up to date). A player
    // without an engine ignores them.
    virtual void TriggerHotCue(CVirtualPlayerManager*, int32_t, bool /*press*/, double /*ms*/) {}
    virtual void SeekToMs(CVirtualPlayerManager*, int32_t, double /*ms*/) {}
    virtual void SetLoopEnabled(CVirtualPlayerManager*, int32_t, bool /*on*/, bool /*jumpToStart*/) {}
    virtual void ClearLoop(CVirtualPlayerManager*, int32_t) {}
    // 0 arms nothing; without a tempo the deck refuses with a notice.
    virtual void StartAutoLoop(CVirtualPlayerManager*, int32_t, double /*beats*/) {}
    virtual void MarkLoopIn(CVirtualPlayerManager*, int32_t) {}
    virtual void MarkLoopOut(CVirtualPlayerManager*, int32_t) {}
    virtual void SetLoopInAdjust(CVirtualPlayerManager*, int32_t, bool /*on*/) {}
    virtual void SetLoopOutAdjust(CVirtualPlayerManager*, int32_t, bool /*on*/) {}
    virtual void DeleteCurrentLoopSlot(CVirtualPlayerManager*, int32_t) {}
    virtual void SetLoopLock(CVirtualPlayerManager*, int32_t, bool /*locked*/) {}
    virtual void DoubleLoop(CVirtualPlayerManager*, int32_t) {}
    virtual void HalveLoop(CVirtualPlayerManager*, int32_t) {}
    virtual void ShiftLoop(CVirtualPlayerManager*, int32_t, bool /*forward*/) {}
    virtual void Reloop(CVirtualPlayerManager*, int32_t) {}
    virtual void ExitLoop(CVirtualPlayerManager*, int32_t) {}
    // The engine's current loop stored in a loop slot (0..9, or a cue's
    // joint index cue + 10) when it differs; kSongMarkerChanged follows.
    virtual void RefreshLoopSlotState(CVirtualPlayerManager*, int32_t, int32_t /*slot*/) {}
    // The sync coordinator's next step elects the master again.
    virtual void RequestSyncReevaluation(CVirtualPlayerManager*, int32_t) {}
    // The deck's selected loop slot (9 the auto loop's; cue + 10 a cue's
    // loop); selecting one loads its points into the engine.
    virtual int32_t GetLoopSlot(CVirtualPlayerManager*, int32_t) { return 9; }
    virtual void SetLoopSlot(CVirtualPlayerManager*, int32_t, int32_t /*slot*/) {}
    // The next or previous slot that holds a loop, the auto-loop slot 9
    // included (9 wraps to 0, 0 to 9).
    virtual void StepLoopSlot(CVirtualPlayerManager*, int32_t, bool /*next*/) {}
    // The next slot that holds a loop, selected and loaded.
    virtual void AdvanceLoopSlot(CVirtualPlayerManager*, int32_t) {}
    // The loaded slot's loop: with in < out the deck loops it at once (a
    // roll's offset forgotten); otherwise looping and adjusting end, the
    // loop is cleared, the slot refreshed and a running roll ends where
    // straight play would be.
    virtual void EngageLoadedLoop(CVirtualPlayerManager*, int32_t, EUserIOLoopStart /*start*/) {}

    // ---- Jog wheels. Each does nothing without the engine.
    // Touch: the deck stops where it is and scratches (internal mode).
    virtual void BeginScratch(CVirtualPlayerManager*, int32_t) {}
    // A touched platter turned by `revolutions` (1 = 1.8 s of audio at the
    // platter's scale).
    virtual void ScratchMove(CVirtualPlayerManager*, int32_t, double /*revolutions*/) {}
    // Lets go: the deck comes back to its speed along the release ramp.
    virtual void EndScratch(CVirtualPlayerManager*, int32_t) {}
    // The playing deck moves on by `seconds` of audio more, played out as a
    // short change of speed. A jog turn moves a record kSecondsPerTurn of
    // audio at 33 1/3 rpm.
    static constexpr double kSecondsPerTurn = 1.8;
    virtual void JogNudge(CVirtualPlayerManager*, int32_t, double /*seconds*/) {}
    // The loop point being adjusted moves by `ms`.
    virtual void AdjustLoopPoint(CVirtualPlayerManager*, int32_t, double /*ms*/) {}

    // ---- The slicer. False (state untouched) without the engine.
    virtual bool ReadSlicer(CVirtualPlayerManager*, int32_t, SUserIOSlicerState&) { return false; }
    // The slicer mode on or off. Variant 0 slices the song as it plays on;
    // variant 1 keeps the play position inside the slicer's domain (a loop
    // turned into slices).
    virtual void SetSlicerEngaged(CVirtualPlayerManager*, int32_t, bool /*on*/, int32_t /*variant*/) {}
    virtual void SetSlicerLoop(CVirtualPlayerManager*, int32_t, bool) {}
    virtual void SetSlicerFollow(CVirtualPlayerManager*, int32_t, bool) {}
    // 3, 6, 12 or 24 steps (of 24 per slice) between trigger points.
    virtual void SetSlicerQuantization(CVirtualPlayerManager*, int32_t, int32_t /*steps*/) {}
    // Beats; the slicer keeps them within 2..64.
    virtual void SetSlicerDomainSize(CVirtualPlayerManager*, int32_t, int32_t /*beats*/) {}
    // A pad: the slice plays from the next trigger point, and again at
    // every one while it is held; -1 lets go.
    virtual void PressSlice(CVirtualPlayerManager*, int32_t, int32_t /*slice*/) {}

    // ---- Beat grids: the grid holder of the player's song, else the
    // player's own (null without an engine); the grid-edit operations on it.
    virtual CBeatGridHolder* GetGridHolder(CVirtualPlayerManager*, int32_t) { return nullptr; }
    // True, with the onset's time, when the player's decoded audio has an
    // onset within `window` seconds of `seconds`.
    virtual bool FindNearbyOnset(CVirtualPlayerManager*, int32_t, double /*seconds*/, double /*window*/,
                                 double& /*onset*/)
    {
        return false;
    }
    // A marker added (or moved) at the time, snapped to a nearby onset.
    virtual void SetGridMarker(CVirtualPlayerManager*, int32_t, double /*seconds*/) {}
    // The marker nearest the time removed.
    virtual void RemoveGridMarker(CVirtualPlayerManager*, int32_t, double /*seconds*/) {}
    virtual void ClearGridMarkers(CVirtualPlayerManager*, int32_t) {}
    // The edited grid becomes the song's (tempo refreshed, tags written);
    // nothing on a locked grid.
    virtual void CommitGrid(CVirtualPlayerManager*, int32_t) {}

    // ---- The deck manager (the default decks).
    // The default decks as a player set (null without a deck manager).
    virtual CVirtualPlayerManager* GetDefaultDecks() { return nullptr; }
    // The relay's crossfade length in seconds (0 without a deck manager).
    virtual int32_t GetRelayCrossfadeSeconds() { return 0; }
    // False when the deck manager refused the song.
    virtual bool LoadSongToDeck(int32_t deck, CSongInfo* song, CSongListSource* source) = 0;
    virtual void DuplicateDeck(int32_t fromDeck, int32_t toDeck) = 0;
    virtual bool IsPlayingDeckLocked(int32_t deck) = 0;
    virtual bool IsContinuousPlay(int32_t deck) = 0;
    virtual void SetContinuousPlay(int32_t deck, bool on) = 0;
    virtual bool GetDeckLayoutFlag(int32_t index) = 0;
    // The four-deck partner of a deck, -1 for none.
    virtual int32_t GetControllerDeckOrder(int32_t deck) = 0;
    // 1 without a controller.
    virtual int32_t GetControllerDeckCount() = 0;
    virtual void ConfigureDeckWaveformViews(bool labelShown, int32_t divisor) = 0;
    virtual bool AreBeatGridsDisabled() = 0;
    // Unified cues and loops: the deck's first three cues linked to the
    // saved loops that start where they do; unset ones take free loops.
    virtual void LinkCuesToLoops(int32_t /*deck*/) {}
};
void SetUserIOPlayers(CUserIOPlayers* players);
CUserIOPlayers* GetUserIOPlayers();

// What the controllers ask of the application and its screen: the song
// lists, the layout's elements and the library area ("Main Library"). The
// application controller installs it at start-up; tests install a fake.
// Without one, those actions do nothing.
//
// Threads: GUI thread (the ids that reach these are GUI-thread ids, or the
// callers post to the GUI thread).
class CUserIOApplicationLink {
public:
    virtual ~CUserIOApplicationLink() = default;

    // ---- Song lists.
    // The previous or next song of the deck's list loaded onto the deck;
    // false when none was.
    virtual bool LoadPreviousSongToDeck(int32_t deck) = 0;
    virtual bool LoadNextSongToDeck(int32_t deck) = 0;

    // ---- Layout elements (by name; false when missing).
    virtual bool FindElement(const char16_t* name) = 0;
    // A button or check box of that name exists and is on.
    virtual bool IsElementOn(const char16_t* name) = 0;
    // The keyboard's Shift key is down.
    virtual bool IsShiftKeyDown() = 0;
    // The on-screen "Prepare Button" flashes (state 4 when checked, else 2).
    virtual void FlashPrepareButton() = 0;
    // "Pad A" .. "Pad D" take the pad size and lay out again.
    virtual void SetPadSize(int32_t size) = 0;
    virtual void ResizeGlobalFont(int32_t height, int32_t index) = 0;
    // The "BPM Graph" shows these two decks (false without it).
    virtual bool SetBpmGraphDecks(int32_t first, int32_t second) = 0;
    virtual void SelectColorProfile(int32_t profile) = 0;
    virtual int32_t GetColorProfile() = 0;
    // The effects or the sample player panel is open (for usage names).
    virtual const char* OpenPanelName() = 0;
    // The application's key handling of a scan code (left 75, right 77).
    virtual void PressKey(int32_t scanCode) = 0;
    // The key goes to the focused element.
    virtual void DispatchKeyToFocus(int32_t scanCode) = 0;
    virtual void MoveKeyboardFocus(bool next) = 0;

    // ---- The library area. Each answers false (or nothing) without it.
    virtual bool HasLibrary() = 0;
    // The selected song of the focused list (held by a reference until
    // the caller releases it), or null; `source` is its list.
    virtual CSongInfo* TakeSelectedSong(CSongListSource*& source) = 0;
    virtual bool LoadSelectedFinderFileToDeck(int32_t deck) = 0;
    virtual bool IsFocusOnImportPanel() = 0;
    virtual bool IsFocusOnLibrarySelector() = 0;
    virtual bool HistoryListHasFocus() = 0;
    virtual CSongInfo* TakeSelectedHistorySong() = 0;
    // Key 272 to the history list; true when it handled it.
    virtual bool SendKeyToHistoryList(int32_t key) = 0;
    virtual void StartControllerScroll(bool up, bool on) = 0;
    virtual void MoveFocusSideways(bool forward) = 0;
    virtual void CycleSidePanel() = 0;
    virtual void FocusSongList() = 0;
    virtual bool IsMainSongListCurrent() = 0;
    // The selected rows (all rows with `all`) go to the prepare list.
    virtual bool AddSongsToTrackStack(bool all) = 0;
    // Sorts the current list by a column id; `keepAscending` reverses a
    // descending result once more.
    virtual void SortCurrentList(int32_t column, bool keepAscending) = 0;
    virtual int32_t GetCurrentSortColumn() = 0;
    // The column ids of the current list in their shown order.
    virtual int32_t GetColumnOrder(int32_t* columns, int32_t capacity) = 0;
    virtual void JumpToInitial(const char16_t* text) = 0;
    virtual int32_t GetLayoutMode() = 0;
    virtual void SetLayoutMode(int32_t mode) = 0;
    // Which panel the side shows.
    enum class EPanel { kFiles, kBrowse, kPrepare, kHistory };
    virtual bool IsPanelShown(EPanel panel) = 0;
    // The mixer is recording the mix.
    virtual bool IsRecording() = 0;
};
void SetUserIOApplicationLink(CUserIOApplicationLink* link);
CUserIOApplicationLink* GetUserIOApplicationLink();

// The millisecond clock of every UserIO controller (acceleration, lights,
// double presses); tests put their own in its place. Null restores the
// system clock.
using UserIOClock = uint32_t (*)();
void SetUserIOClockForTesting(UserIOClock clock);
uint32_t UserIONow();

class UserIO_MessageData;
// Output values of the controllers: `spare` is reused when it is of the
// kind, else a new message is made.
UserIO_MessageData* MakeUserIOIntOutput(UserIO_MessageData* spare, int32_t id, int32_t deckSet, int32_t deck,
                                        int32_t value, int32_t property);
UserIO_MessageData* MakeUserIOFloatOutput(UserIO_MessageData* spare, int32_t id, int32_t deckSet, int32_t deck,
                                          float value, int32_t property);
UserIO_MessageData* MakeUserIOStringOutput(UserIO_MessageData* spare, int32_t id, int32_t deckSet, int32_t deck,
                                           const char16_t* text, int32_t property);
// A press: the message reads as a non-zero number.
bool IsUserIOPress(const UserIO_MessageData& message);

// For controllers whose actions change the song record, the deck's loop
// slots or other GUI-thread state: a message that arrives on another thread
// (a controller's MIDI thread) is handed, as a copy, to the next GUI tick,
// where the hub delivers it again in order with the others of its id.
// True when it was handed on (the caller treats it as handled).
bool DeferUserIOToGuiThread(int32_t id, const UserIO_MessageData& message);

// A controller's registration with the hub: the receiver for every input
// id and the controller for every output id, for the deck (-1: every deck
// of the set); the unregistration undoes the same.
template <size_t N, size_t M>
void RegisterUserIOController(const int32_t (&inputs)[N], const int32_t (&outputs)[M],
                              CUserIOMessageReceiver* receiver, CUserOutputController* controller, int32_t deck,
                              int32_t deckSet)
{
    for (int32_t id : inputs)
        RegisterUserIOReceiver(id, receiver, deck, deckSet);
    for (int32_t id : outputs)
        RegisterUserOutputController(id, controller, deck, deckSet);
}
template <size_t N, size_t M>
void UnregisterUserIOController(const int32_t (&inputs)[N], const int32_t (&outputs)[M],
                                CUserIOMessageReceiver* receiver, CUserOutputController* controller, int32_t deck,
                                int32_t deckSet)
{
    for (int32_t id : inputs)
        UnregisterUserIOReceiver(id, receiver, deck, deckSet);
    for (int32_t id : outputs)
        UnregisterUserOutputController(id, controller, deck, deckSet);
}
