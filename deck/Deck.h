#pragma once

#include "core/Lock.h"
#include "core/MessageBus.h"
#include "core/Task.h"
#include "core/UserIOHub.h"
#include "deck/cache/BufferParameters.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

class CAutoLoopManager;
class CBufferReader;
class CDeckManager;
class CDeckBeatStripView;
class CDeckWaveformView;
class CGUIDeckGainKnob;
class CSongListSource;
class IOverviewFiller;
class CSongInfo;
class CSongOverview;
class CTurntableDecoder;
class CUserIODeckController;
class CUserIOPitchControl;
class VAdariroDodAzadoz;

// What a reader of a song's audio does with the song first, the deck and
// the batch analysis alike: the overview kept in its tags is read; when
// nothing else uses the song (no deck of `decks` holds it, no sample slot,
// no tag write waits or runs) its information and tags are read anew, its
// beat grids made on the analysis frames of `parameters` (a deck's) and
// kReadSongInfo is sent (from `sender`). False for an unsupported song
// (nothing sent).
bool ReadSongBeforeDecoding(CSongInfo* song, const CBufferParameters& parameters, CDeckManager* decks, void* sender);

// CDeck: one deck of the deck manager. It owns the deck's decoded-audio
// cache and buffer parameters, holds the loaded song, its reader and the
// list it came from, owns the deck's UserIO controllers and binds its views.
// LoadSongIntoBuffer swaps the song: song information and beat grid are
// read, reader and cache contents replaced, and song, cache and reader
// handed to the deck's engine in one step. The deck also marks a song played
// once it has really been heard (its task polls until then), steps through
// the song's loop slots and carries the buffer-size setting to its cache.
//
// Threads: GUI thread only. The deck lock (the CLock base) guards song,
// reader and cache changes; the state lock is taken after it while a song is
// swapped, and alone by readers of the play position. The audio thread never
// touches the deck (the engine only tries its own lock).
class CDeck : public CLock, public CMessageReceiver, public CTask, public CUserOutputMessageReceiver {
public:
    static constexpr int32_t kNoLoopSlot = 9;
    static constexpr int32_t kFirstCueLoopSlot = 10; // cue n's loop is slot n + 10
    static constexpr int32_t kDefaultSpanMs = 60000;

    CDeck(int32_t index, CDeckManager* manager);
    ~CDeck() override;
    CDeck(const CDeck&) = delete;
    CDeck& operator=(const CDeck&) = delete;

    // Replaces the deck's song (null empties the deck). False when the song
    // turned out unsupported while its information was read: then the deck
    // keeps what it had.
    bool LoadSongIntoBuffer(CSongInfo* song, CSongListSource* sourceList);

    bool OnMessage(int32_t id, void* data, void* sender) override;
    void OnUserOutput(const UserIO_MessageData& message) override;
    void SetDeckIndex(int32_t deck) override;

    // The played-marking poll: 1 while the song is not marked, -10 after.
    float GetPriority(uint32_t now) override;
    void Run() override;
    void MarkPlayed();

    // Loop slots (0..8, 9 = none).
    bool ResetLoopSlot();
    // Select the next or previous loop slot that holds a loop (false without
    // a song). Slot 0 is a stop of the search even when empty; the auto-loop
    // slot 9 deselects.
    bool NextLoopSlot(bool includeAutoSlot);
    bool PreviousLoopSlot(bool includeAutoSlot);
    // Selects a saved loop slot (0..8) or a hot cue's loop (cue + 10);
    // anything else deselects.
    bool SelectLoopSlot(int32_t slot);
    int32_t GetSelectedLoopSlot() const { return m_selectedLoopSlot.load(); }
    int32_t GetPreviousLoopSlot() const { return m_previousLoopSlot; }

    // -1, 0 or 1 for the pitch arrows of the deck view.
    int32_t GetTempoMatchDirection();

    // The span (ms) the buffer-size setting asks for: 60000, or in connected
    // mode the "Buffer Size Slider" value in seconds x 1000, kept within the
    // slider's range.
    static int32_t RequestedSpanFromLayout(int32_t message);

    // ---- Attachments and state.
    int32_t GetIndex() const { return m_index; }
    CSongInfo* GetSong() const { return m_song; }
    // The song put aside for this deck (Alt with a track list's deck keys):
    // one reference held, nothing loaded. Replacing it references the new
    // song before the old one is released. GUI thread.
    void SetPreparedSong(CSongInfo* song);
    CSongInfo* GetPreparedSong() const { return m_preparedSong; }
    CBufferReader* GetReader() const { return m_reader; }
    VAdariroDodAzadoz* GetBuffer() const { return m_buffer.get(); }
    const CBufferParameters& GetParameters() const { return m_parameters; }
    CSongListSource* GetSourceList() const { return m_sourceList; }
    void SetSourceList(CSongListSource* list) { m_sourceList = list; }
    CSongOverview* GetOverview() const { return m_overview; }
    CTurntableDecoder* GetEngine() const { return m_engine; }
    void SetEngine(CTurntableDecoder* engine) { m_engine = engine; }
    CAutoLoopManager* GetAutoLoopManager() const { return m_autoLoopManager; }
    void SetAutoLoopManager(CAutoLoopManager* manager) { m_autoLoopManager = manager; }
    CLock& StateLock() { return m_stateLock; }

    // Views (null = none bound).
    CDeckWaveformView* waveformView = nullptr;
    std::array<void*, 4> furtherViews{};
    CDeckBeatStripView* beatStripView = nullptr;
    // Written by the layout manager in the NS6 controller mode.
    bool layoutFlag = false;
    CGUIDeckGainKnob* gainKnob = nullptr;
    IOverviewFiller* overviewFiller = nullptr;

    // Options.
    bool jumpToStartOnLoad = false;
    bool continuousPlay = false;
    bool playFromFirstMarker = false;

    bool IsWaitingForFirstBeat() const { return m_waitingForFirstBeat; }
    bool IsMarkedPlayed() const { return m_markedPlayed; }
    bool AreFadersOpen() const { return m_fadersOpenA && m_fadersOpenB; }
    CUserIOPitchControl* GetPitchControl() const { return m_pitchControl; }
    // The deck's UserIO controllers (pitch, cues, loops, ...), in the order
    // they are made; null past the last.
    CUserIODeckController* GetController(size_t index) const
    {
        return index < m_controllers.size() ? m_controllers[index].get() : nullptr;
    }

    // Clears song, list and reader without a load (the manager's unload of a
    // song from every deck); caller holds the deck lock.
    void DetachSong();

private:
    // False while the song is on a deck, being written or in the sample
    // player.
    bool IsSongNotInUse(CSongInfo* song);
    void ReleaseLoadReferences(CSongInfo* song, CSongOverview* overview);
    void StoreOverviewOfUnloadedSong(CSongInfo* song, CSongOverview* overview);
    bool IsLoopSlotEmpty(int32_t slot);
    bool SelectFoundLoopSlot(int32_t slot);

    CLock m_stateLock;
    std::unique_ptr<VAdariroDodAzadoz> m_buffer;
    CBufferParameters m_parameters;
    CDeckManager* m_manager;
    CTurntableDecoder* m_engine = nullptr;
    CAutoLoopManager* m_autoLoopManager = nullptr;
    CSongInfo* m_song = nullptr;
    CSongInfo* m_preparedSong = nullptr; // one reference
    CSongOverview* m_overview = nullptr; // one reference while the song is loaded
    CSongListSource* m_sourceList = nullptr;
    CBufferReader* m_reader = nullptr;
    int32_t m_index;
    bool m_waitingForFirstBeat = false;
    int32_t m_previousLoopSlot = kNoLoopSlot;
    // Written on the GUI thread; a controller's thread reads it with the
    // rest of the deck's state.
    std::atomic<int32_t> m_selectedLoopSlot{kNoLoopSlot};
    bool m_fadersOpenA = true;
    bool m_fadersOpenB = true;
    bool m_markedPlayed = false;
    CUserIOPitchControl* m_pitchControl = nullptr; // one of m_controllers
    std::array<std::unique_ptr<CUserIODeckController>, 10> m_controllers;
};
