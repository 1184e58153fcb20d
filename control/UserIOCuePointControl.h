#pragma once

#include "control/UserIODeckControllers.h"
#include "core/MessageBus.h"
#include "core/UserIOHub.h"

#include <array>
#include <atomic>
#include <cstdint>

class CSongInfo;
struct SUserIOPlayerState;

// CUserIOCuePointControl: the five hot cues of one default deck on pads and
// buttons: trigger (an unset cue is stored where the deck is), set, delete,
// cue loops in and out, the cue-point mode that turns trigger pads into
// delete pads, a record mode with a blinking light and a pad-bank offset.
// One light value per hot cue (properties 0..4). The hot cues are the song
// record's cue markers 0..4; their loops are its loop slots.
//
// Threads: made and deleted on the GUI thread with its deck. Messages
// arrive on the delivering thread: a trigger of a set cue acts at once on
// the engine (which locks for itself); everything that changes the song's
// markers or the deck's loop slot is handed to the next GUI tick
// (DeferUserIOToGuiThread), with a trigger's press position taken at once.
// The controller's own state is atomics. Markers are read under the song
// data lock; outputs are made on the GUI thread.
class CUserIOCuePointControl : public CUserIODeckController,
                               public CUserOutputController,
                               public CUserIOMessageReceiver,
                               public CMessageReceiver {
public:
    static constexpr int32_t kHotCues = 5;
    static constexpr int32_t kMaxOffset = 3;
    static constexpr uint32_t kRecordBlinkMs = 600;
    static constexpr int32_t kNoCue = -1;
    // Loop slots 0..8 take saved loops; slot cue + 10 is a cue's own loop.
    static constexpr int32_t kSavedLoopSlots = 9;
    static constexpr int32_t kCueLoopSlotBase = 10;

    // The colour a cue index gets when it is stored: 0 0xCC0000, 1 0xCC8800,
    // 2 0x0000CC, 3 0xCCCC00, 4 0x00CC00, 5 0xCC00CC, 6 0x00CCCC,
    // 7 0x8800CC; 8 and above 0xCCCCCCCC (eight digits, as it always was).
    static uint32_t DefaultColour(int32_t index);

    CUserIOCuePointControl(int32_t deckSet, int32_t deck, CVirtualPlayerManager* manager);
    ~CUserIOCuePointControl() override;

    bool OnUserIOMessage(int32_t id, const UserIO_MessageData& message) override;
    bool OnMessage(int32_t id, void* data, void* sender) override;
    UserIO_MessageData* MakeOutputMessage(UserIO_MessageData* spare, int32_t id, int32_t deck,
                                          int32_t property) override;

    int32_t GetOffset() const { return m_offset.load(); }
    bool IsCuePointMode() const { return m_mode.load(); }
    bool IsRecordMode() const { return m_recordMode.load(); }
    int32_t GetHeldCue() const { return m_heldCue.load(); }

private:
    int32_t Deck() const { return CUserIODeckController::deck; }
    bool ReadPlayer(SUserIOPlayerState& state);
    CSongInfo* Song();
    // The cue's start (ms, -1 unset), end and loop link under the song data
    // lock; false without the song or the cue.
    bool ReadCue(CSongInfo* song, int32_t index, int32_t& start, int32_t& end);
    bool IsCueSet(CSongInfo* song, int32_t index);
    // The message needs the GUI thread for what it would do.
    bool NeedsGuiThread(int32_t id, const UserIO_MessageData& message);

    bool Trigger(const UserIO_MessageData& message, int32_t index);
    bool Store(int32_t index, bool fromTrigger);
    bool Delete(int32_t id, const UserIO_MessageData& message, int32_t index);
    bool CueIn(const UserIO_MessageData& message, int32_t index);
    bool CueOut(const UserIO_MessageData& message, int32_t index);
    bool DeleteCueLoop(int32_t id, const UserIO_MessageData& message, int32_t index);
    bool Mode(const UserIO_MessageData& message);
    // The loop slot linked to the cue (0..9), else -1.
    int32_t LinkedSlot(CSongInfo* song, int32_t index);
    void AnnounceMarkers(CSongInfo* song);

    std::atomic<int32_t> m_heldCue{kNoCue};
    std::atomic<int32_t> m_pendingCueOut{kNoCue};
    std::atomic<int32_t> m_offset{0};
    std::atomic<bool> m_mode{false};
    std::atomic<bool> m_modeHeld{false};
    std::atomic<bool> m_usedWhileHeld{false};
    std::atomic<bool> m_skipToggle{false};
    std::atomic<bool> m_recordMode{false};
    std::atomic<uint32_t> m_recordBlinkStart{0};
    // A trigger's press position (ms) taken on the delivering thread for
    // the store that the GUI tick makes; -1 none.
    std::array<std::atomic<double>, kHotCues> m_pressPositionMs{};
};
