#pragma once

#include "audio/dsp/AudioProcessingComponent.h"
#include "audio/TapTempo.h"
#include "audio/effects/EffectInterfaces.h"
#include "core/Task.h"
#include "core/UserIOHub.h"

#include <atomic>
#include <cstdint>
#include <memory>

// The chain component that hosts an effect unit: it follows a tempo source
// (a deck's tempo or a tap tempo) and turns the controllers' source
// assignment messages into routing notices. The effect unit derives from it
// and implements Process, ReapplyOnOff and OnTempoChanged.
//
// Threads: everything except Process runs on the control thread (messages,
// taps) or the GUI thread (its task); Process runs on the audio thread and
// reads only what the effect unit hands it. The side-input gain is atomic.
class CInsert : public CAudioProcessingComponent, public CUserIOMessageReceiver, public ChangeableBPM {
public:
    static constexpr uint32_t kTapTimeoutMs = 1000;

    // Registers for the four assignment ids and kInsertTask on the four
    // decks of set 0 and replays their stored messages for this unit.
    explicit CInsert(int32_t unitDeck, std::unique_ptr<CTapTempo> tapTempo = nullptr);
    ~CInsert() override;

    float* Process(float* buffer, int frames) override = 0;
    virtual int GetTailKind() const { return 0; }
    virtual void ReapplyOnOff() = 0;
    // Delivers the hub's last stored message of (id, set, deck) at index
    // property (negative deck and property count as 0) to this insert.
    virtual void ReplayStoredMessage(int32_t id, int32_t deck, int32_t deckSet, int32_t property);
    virtual void OnTempoSourceChanged();
    // Default: sends kEffectAssignmentChanged with the code as data.
    virtual void OnAssignmentChanged(int32_t code);

    bool OnUserIOMessage(int32_t id, const UserIO_MessageData& message) override;

    // Tap tempo: pressed (released = false) or released.
    void TapTempo(bool released);
    void UpdateTempoSource(int32_t id, int32_t deck, bool on);

    int32_t UnitDeck() const { return m_unitDeck; }
    void SetDeckTempo(int deck, float bpm)
    {
        if (deck >= 0 && deck < 4)
            m_deckTempos[deck] = bpm;
    }
    void SetTempoSourceDecks(int32_t first, int32_t last)
    {
        m_firstDeck = first;
        m_lastDeck = last;
    }
    int32_t FirstTempoDeck() const { return m_firstDeck; }
    int32_t LastTempoDeck() const { return m_lastDeck; }
    int32_t TapMode() const { return m_tapMode; }
    bool IsTapping() const { return m_tapping; }
    bool IsTempoSelectPending() const { return m_selectPending != 0; }
    void SetSelectAfterTap(bool on) { m_selectAfterTap = on; }
    bool IsAuxAssigned() const { return m_auxAssigned; }
    // The last source assignment the insert took: its message id and deck.
    bool IsAssignedTo(int32_t id, int32_t deck) const { return m_assignedId == id && m_assignedDeck == deck; }
    void SetSideInputGain(float gain) { m_sideInputGain.store(gain, std::memory_order_relaxed); }
    float GetSideInputGain() const { return m_sideInputGain.load(std::memory_order_relaxed); }
    CTask& Task() { return m_task; }

    // The task's step (GUI tick), public for tests.
    float TaskPriority() const { return m_tapping ? 1.0f : -10.0f; }
    void RunTask();

private:
    class InsertTask : public CTask {
    public:
        explicit InsertTask(CInsert& insert) : CTask(u"Insert"), m_insert(insert) {}
        float GetPriority(uint32_t) override { return m_insert.TaskPriority(); }
        void Run() override { m_insert.RunTask(); }

    private:
        CInsert& m_insert;
    };

    float DeckTempo() const;
    void ChooseTempoSourceDeck(int32_t deck);

    int32_t m_unitDeck;
    std::atomic<float> m_sideInputGain{0.0f};
    float m_deckTempos[4] = {0, 0, 0, 0};
    int32_t m_firstDeck = -1;
    int32_t m_lastDeck = -1;
    int32_t m_tapMode = 0;
    std::unique_ptr<CTapTempo> m_tap;
    uint32_t m_lastTapTime = 0;
    bool m_tapping = false;
    int32_t m_selectPending = 0;
    bool m_selectAfterTap = true;
    bool m_auxAssigned = false;
    int32_t m_assignedId = -1;
    int32_t m_assignedDeck = -1;
    InsertTask m_task;
};
