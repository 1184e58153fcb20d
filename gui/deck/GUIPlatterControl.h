#pragma once

#include "core/DeckComponent.h"
#include "core/MessageBus.h"
#include "core/UserIOHub.h"
#include "deck/JogWheel.h"
#include "gui/toolkit/GUIMIDIAssignableControl.h"

#include <atomic>
#include <cstdint>
#include <string>

class CTurntableDecoder;

// CGUIPlatterControl: a DJ controller's jog wheel as the platter of one
// deck. An invisible layout element that the MIDI mapping drives: touch and
// release of the wheel, relative or absolute wheel positions and, for the
// time-stamped wheel (platter type 3), ticks paired with hardware time
// stamps, measured and fed into the engine's platter ring
// (CTimeStampedWheel). Wheel movement goes, in this order, to a pitch bend
// (Shift held), a loop point (a loop-point button held), list scrolling
// (scroll mode), scratching (touched or stopped) or a nudge of the playing
// deck. It also keeps the 33/45 rpm state, the controller's MIDI send rate,
// and reports wheel dropouts to "MIDI Dropout Indicator" and, rate-limited,
// to "MIDI_DROPOUTLOG.txt".
//
// Threads: the value and relative inputs run on the MIDI input thread; bus
// and UserIO messages on the thread that sends them; the task (release,
// log writing) on the GUI thread. Every field those share is an atomic; the
// time-stamped wheel's measurement belongs to the MIDI input thread alone,
// and its path allocates nothing and takes no lock (the log line is counted
// there and written by the GUI thread at most once a second). Touch and
// release take the engine lock briefly, as any engine control does.
class CGUIPlatterControl : public CDeckComponent,
                           public CGUIMIDIAssignableControl,
                           public CMessageReceiver,
                           public CUserIOMessageReceiver {
public:
    // Platter types of the MIDI mapping ("Denon DN-HC4500", "Vestax
    // VCI-100", "Momentary", "Single Click", "Double Click").
    enum EPlatterType : int32_t { kLatching = 0, kAbsolute = 1, kMomentary = 2, kTimeStamped = 3, kRelative = 4 };
    static constexpr double kSecondsPerRevolution = 1.8;
    static constexpr double kRelativeStepsPerRevolution = 1480.0;
    static constexpr double kAbsoluteScale = 10.0;
    static constexpr double kScaleAt45 = 1.35;
    static constexpr double kLoopAdjustMsPerRevolution = 1300.0;
    static constexpr double kBendPercentPerRevolution = 25.0;
    static constexpr uint32_t kBendCommitMs = 100;
    static constexpr float kScrollUnitsPerRevolution = 16384.0f;
    static constexpr int32_t kScrollStep = 300;
    static constexpr double kReleaseRampSeconds = 0.02;
    static constexpr uint32_t kLogIntervalMs = 1000;
    static constexpr const char16_t* kLogFile = u"MIDI_DROPOUTLOG.txt";
    static constexpr const char16_t* kNoTimeDiffLine = u"No Time Diff?";
    static constexpr uint32_t kCtrlFlag = 0x1000;

    CGUIPlatterControl();
    ~CGUIPlatterControl() override;
    CGUIPlatterControl(const CGUIPlatterControl&) = delete;
    CGUIPlatterControl& operator=(const CGUIPlatterControl&) = delete;

    void SetDeckIndex(int32_t deck) override;
    void SetAttributes(int count, const char16_t* const* names, const char16_t* const* values) override;
    void Draw() override {}
    bool OnMessage(int32_t id, void* data, void* sender) override;
    bool OnUserIOMessage(int32_t id, const UserIO_MessageData& message) override;
    float GetPriority(uint32_t now) override;
    void Run() override;

    // ---- MIDI input thread.
    // The mapping's message with its raw value and arrival time.
    void OnMIDIAbsolute(float fraction, uint32_t keyFlags, const SMIDIDispatchedMessage& message) override;
    void HandleMIDI(float value, uint32_t modifiers, uint32_t status) override;
    void HandleMIDIStep(int32_t direction, int32_t steps, uint32_t status) override;
    bool AcceptsMIDIWithModifiers(int32_t kind, uint32_t) override { return kind == 9 || kind == 11 || kind == 14; }
    // The value input: a normalised value, the key flags, the message kind
    // (9 note, 11 control change, 14 pitch wheel), its raw value (7 or 14
    // bits) and the host time (ms) it arrived at.
    void ValueInput(float value, uint32_t modifiers, int32_t kind, int32_t raw, uint32_t hostMs);
    // The MIDI output: the touched state.
    int32_t GetMIDIValue(int32_t, int32_t) override { return m_touched.load() ? 1 : 0; }

    // The engine the control drives, fetched from the player manager on
    // first use; tools and tests may give one (null: fetch again).
    CTurntableDecoder* GetDecoder();
    void SetDecoder(CTurntableDecoder* engine) { m_decoder.store(engine); }

    // State for the views and tests.
    bool IsTouched() const { return m_touched.load(); }
    bool IsPressed() const { return m_pressed.load(); }
    bool IsTouchActive() const { return m_touchActive.load(); }
    bool IsShiftPitch() const { return m_shiftPitch.load(); }
    bool IsNudgeAllowed() const { return m_nudgeAllowed.load(); }
    bool IsSlowSeen() const { return m_slowSeen.load(); }
    float GetSendRate() const { return m_sendRate.load(); }
    void SetSendRate(float rate) { m_sendRate.store(rate); }
    double GetBendTotal() const { return m_bendTotal.load(); }
    int32_t GetHeldLoopButton() const { return m_heldLoopButton.load(); }
    uint32_t GetLastJogTime() const { return m_lastJogTime.load(); }
    const CTimeStampedWheel& Wheel() const { return m_wheel; }
    static bool IsScrollMode();
    static void SetScrollMode(bool on);
    // The platter type the mapping set (-1 none); tools and tests may set
    // their own (-2: the mapping's again).
    int32_t PlatterType() const;
    void SetPlatterTypeOverride(int32_t type) { m_typeOverride.store(type); }

    // "No Time Diff?" lines counted and not yet written (all controls).
    static int32_t PendingLogLines();
    // Writes the counted lines as one line (with the count when more than
    // one) when a second has passed since the last write; GUI thread.
    static void FlushDropoutLog(uint32_t now);

private:
    enum class EDropout { kUnmasked, kMasked };

    bool Stopped(CTurntableDecoder* engine) const;
    static bool Holds(CTurntableDecoder* engine);
    double PlatterScale(CTurntableDecoder* engine) const;
    void RegisterLoopReceivers(int32_t deck);
    void UnregisterLoopReceivers(int32_t deck);

    void Route(double turns);
    void CommitBend(uint32_t now);
    void ScratchMove(double turns);
    void Scroll(double turns);
    void AdjustLoopPoint(double turns);
    void AbsoluteWheel(double position);
    void Press(bool down);
    void Latch();
    void TouchChange(bool touched);
    void SetTouch(bool on);
    void Shift(bool on);
    void DeckActive(bool active);
    void WheelTick(int32_t value);
    void WheelStamp(int32_t stamp, uint32_t hostMs);
    bool MovedRecently();
    void ReportDropout(EDropout kind);
    void StartReleaseTask() { m_taskRunning.store(true); }

    std::atomic<CTurntableDecoder*> m_decoder{nullptr};
    std::atomic<uint32_t> m_lastJogTime{0};
    std::atomic<bool> m_pressed{false};
    std::atomic<bool> m_touched{false};
    std::atomic<bool> m_touchActive{false};
    std::atomic<uint32_t> m_lastMoveTime{0};
    std::atomic<int32_t> m_heldLoopButton{0};
    std::atomic<double> m_lastAbsolute{-1.0};
    std::atomic<bool> m_shiftPitch{false};
    std::atomic<uint32_t> m_lastBendCommit{0};
    std::atomic<double> m_bendTotal{0.0};
    std::atomic<float> m_scrollAccumulator{0.0f};
    std::atomic<bool> m_scrollArmed{false};
    std::atomic<bool> m_loopButtonFresh{false};
    std::atomic<bool> m_touchDeferred{false};
    std::atomic<float> m_sendRate{5.0f};
    std::atomic<bool> m_slowSeen{false};
    std::atomic<bool> m_nudgeAllowed{true};
    std::atomic<bool> m_deckActive{true};
    std::atomic<bool> m_releasePending{false};
    std::atomic<uint32_t> m_taskTime{0};
    std::atomic<bool> m_taskRunning{true};
    std::atomic<int32_t> m_recentMoveLimit{-1}; // ms, fixed at first use
    std::atomic<int32_t> m_typeOverride{-2};
    CTimeStampedWheel m_wheel; // MIDI input thread only
    int32_t m_registeredDeck = -1;
};
