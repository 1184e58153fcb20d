#pragma once

#include "control/UserIODeckControllers.h"
#include "core/MessageBus.h"
#include "core/Task.h"
#include "core/UserIOHub.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class CUserIOTwitchControl;

// The Twitch's touch strip for one deck: the raw touch, position, pinch,
// jog and shuttle values scaled into the message its configuration selects
// (set by the owner's strip mode), a needle drop delayed 250 ms after the
// touch where the mode asks for it, and the strip's LED value.
//
// Threads: messages arrive where the hub delivers them; the delayed needle
// drop runs as a GUI-thread task. All state is under the owner's lock.
class CUserIONovationTouchStrip : public CUserOutputController, public CUserIOMessageReceiver, public CTask {
public:
    static constexpr uint32_t kTouchDelayMs = 250;

    struct SConfig {
        int32_t configuration = 16;
        int32_t positionId = -1;
        float positionScale = 0.0f;
        int32_t touchId = -1;
        float touchScale = 0.0f;
        int32_t pinchId = -1;
        float pinchScale = 0.0f;
        int32_t releaseId = -1;
        bool sendOnRelease = false;
        bool touchDelay = false;
    };

    CUserIONovationTouchStrip(CUserIOTwitchControl* owner, int32_t deckSet, int32_t deck);
    ~CUserIONovationTouchStrip() override;

    bool OnUserIOMessage(int32_t id, const UserIO_MessageData& message) override;
    UserIO_MessageData* MakeOutputMessage(UserIO_MessageData* spare, int32_t id, int32_t deck,
                                          int32_t property) override;
    int32_t GetValueKind(int32_t id) override;
    float GetPriority(uint32_t now) override;
    void Run() override;

    // Applies a strip mode (0..6, see the owner) to the configuration.
    void ApplyStripMode(int32_t mode);
    SConfig Config() const;
    bool IsTouched() const;

private:
    void Send(int32_t id, float value);
    void NeedleDrop(bool fromTask);
    // The time of the beat-grid marker for the play position (seconds).
    double MarkerSeconds(double positionSeconds);

    CUserIOTwitchControl* const m_owner;
    const int32_t m_deck;
    const int32_t m_deckSet;
    SConfig m_config;
    bool m_touched = false;
    bool m_pinched = false;
    bool m_cancel = false;
    bool m_taskRunning = false;
    float m_lastPosition = 0.0f;
    uint32_t m_touchTime = 0;
    int32_t m_needleHigh = 0;
    int32_t m_shuttleHigh = 0;
    double m_markerSeconds = 0.0;
};

// The Twitch's pads and strip modes for one deck: pad modes (0 hot cues,
// 1 and 2 slicer, 4 auto loop, 5 saved loops, 7 loop roll), strip modes
// (0 slicer quantization, 1 nudge, 2 scratch, 3 needle drop, 4 seek, 5 grid
// adjust, 6 loop length), the pads turned into the deck's UserIO messages
// and the pad, mode and loop-range lights.
//
// Threads: messages arrive where the hub delivers them (the GUI thread, or
// a controller's MIDI thread); outputs are built on the GUI thread. One
// recursive lock guards the state of the control and its strip (the strip
// calls back into the control while handling a touch); output building only
// tries it, since the hub holds its own lock then.
class CUserIOTwitchControl : public CUserIODeckController,
                             public CUserOutputController,
                             public CUserIOMessageReceiver,
                             public CUserOutputMessageReceiver,
                             public CMessageReceiver {
public:
    CUserIOTwitchControl(int32_t deckSet, int32_t deck, CVirtualPlayerManager* manager);
    ~CUserIOTwitchControl() override;

    bool OnUserIOMessage(int32_t id, const UserIO_MessageData& message) override;
    UserIO_MessageData* MakeOutputMessage(UserIO_MessageData* spare, int32_t id, int32_t deck,
                                          int32_t property) override;
    int32_t GetValueKind(int32_t id) override;
    void OnUserOutput(const UserIO_MessageData& message) override;
    bool OnMessage(int32_t id, void* data, void* sender) override;

    int32_t PadMode() const;
    int32_t StripMode() const;
    int32_t AutoLoopOffset() const;
    int32_t RollOffset() const;
    CUserIONovationTouchStrip& Strip() { return *m_strip; }
    std::recursive_mutex& Lock() const { return m_lock; }

    // The strip mode a pad mode defaults to.
    static int32_t DefaultStripMode(int32_t padMode);

private:
    friend class CUserIONovationTouchStrip;
    void Send(int32_t id, int32_t value, int32_t property = -1);
    void ClearStrip();
    void SetStripMode(int32_t mode);
    void ApplyStrip();
    void SetPadMode(int32_t mode);
    void ApplySlicer();
    void Pad(const UserIO_MessageData& message, bool shifted);
    void SlicerPad(int32_t pad, bool pressed);
    // A saved-loop pad pressed (GUI thread): plays, stops, recalls or
    // stores the loop of that slot.
    void SavedLoopPad(int32_t slot);
    bool LoopPlaying() const;

    mutable std::recursive_mutex m_lock;
    int32_t m_padMode = 0;
    std::array<int32_t, 8> m_padPressedMode{};
    std::array<int32_t, 8> m_padRollOffset{};
    int32_t m_stripMode = 1;
    int32_t m_previousStripMode = 1;
    bool m_shift = false;
    bool m_gridAdjust = false;
    bool m_needleHold = false;
    std::atomic<int32_t> m_loopExponent{0}; // from the kAutoLoopLength output
    int32_t m_autoLoopOffset = 2;
    int32_t m_rollOffset = -1;
    int32_t m_lastLoopLength = -1;
    std::vector<int32_t> m_heldSlices; // kSlice1 + pad, oldest first
    int32_t m_lastSlicerPad = -1;
    std::unique_ptr<CUserIONovationTouchStrip> m_strip;
};
