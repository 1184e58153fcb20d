/*
 * Turns a jog wheel's MIDI input into scratching, nudging, pitch bend, loop-point moves or list
 * scrolling on one deck. ValueInput and HandleMIDIStep sort the input by platter type: steps and
 * absolute positions become turns for Route, while the time-stamped wheel goes through WheelTick
 * and WheelStamp, which bypass Route. Bus and UserIO messages set the modes that the wheel code
 * reads through atomics. For absolute and relative wheels Press only notes a release, and Run ends
 * the scratch once the wheel has been quiet for a while. m_touchDeferred stands for a pending flip
 * of m_touched, carried out at a later press or release.
 */
#include "gui/deck/GUIPlatterControl.h"

#include "control/ControllerState.h"
#include "control/MIDIInputManager.h"
#include "core/AtomicAdd.h"
#include "core/LogFiles.h"
#include "deck/TurntableDecoder.h"
#include "deck/VirtualPlayerManager.h"
#include "gui/deck/GUIHoldIndicator.h"
#include "gui/toolkit/GUIButton.h"
#include "gui/toolkit/GUIKnob.h"
#include "gui/toolkit/KeyboardFocusManager.h"
#include "gui/toolkit/LayoutElementLookup.h"
#include "platform/Clock.h"

#include <cmath>
#include <string>

namespace {

// Scroll mode is one flag for every platter control.
std::atomic<bool> gScrollMode{false};

// "No Time Diff?" lines: counted on the MIDI input thread, written by the
// GUI thread at most once a second.
std::atomic<int32_t> gPendingLogLines{0};
std::atomic<uint32_t> gLastLogWrite{0};
// Tells "never written" from "written at time 0", so the first line is not held back by the
// one-second limit.
std::atomic<bool> gLogWritten{false};

constexpr int32_t kAppMessages[] = {
    k33RPM,          k45RPM,           kConnectedMode,    k33Button,         k66Button,
    k100Button,      kScratchA,        kScratchB,         kShiftA,           kShiftB,
    kInAdjustButtonA, kOutAdjustButtonA, kInAdjustButtonB, kOutAdjustButtonB, kScrollMode,
    kMidiSendRate,   kV7DeckAActive,   kV7DeckBActive,
};
// Kept apart from kAppMessages because these are registered per deck and move with SetDeckIndex.
constexpr int32_t kLoopUserIO[] = {kLoopIn, kLoopOut, kCuePointIn, kCuePointOut};

// Made when the program starts: a lookup on the MIDI input thread
// allocates nothing.
const std::u16string kDropoutLampName = u"MIDI Dropout Indicator";

// The flag travels in the pointer itself: non-null means on, and the pointer is never
// dereferenced.
bool On(void* data) { return data != nullptr; }

void SetButton(const char16_t* name, bool on)
{
    // A layout without this element, or with another type under the name, gives a null cast and
    // the call does nothing.
    if (auto* button = dynamic_cast<CGUIButton*>(FindLayoutElement(name)))
        button->SetOn(on);
}

bool ButtonOn(const char16_t* name)
{
    // A missing button reads as off.
    auto* button = dynamic_cast<CGUIButton*>(FindLayoutElement(name));
    return button != nullptr && button->IsOn();
}

uint32_t Now() { return platform::GetMilliseconds(); }

} // namespace

CGUIPlatterControl::CGUIPlatterControl()
{
    SetName(u"Platter Control");
    if (HasMIDIOutput())
        AnnounceMIDIOutputChange();
    // Only the messages without a deck are registered here; the loop messages wait for
    // SetDeckIndex, because they need a deck number.
    for (int32_t id : kAppMessages)
        RegisterMessageReceiver(id, this);
    // The task stays listed from now on: the MIDI input thread only raises
    // the running flag, it never adds the task itself.
    Start();
}

CGUIPlatterControl::~CGUIPlatterControl()
{
    // Both registries hold a raw pointer to this object, so each registration has to be taken back
    // before it goes away.
    UnregisterLoopReceivers(m_registeredDeck);
    for (int32_t id : kAppMessages)
        UnregisterMessageReceiver(id, this);
    Stop();
}

void CGUIPlatterControl::SetDeckIndex(int32_t deck)
{
    // The old deck's receivers go first, while m_registeredDeck still names it; registering first
    // would overwrite that number and leave the old entries behind.
    UnregisterLoopReceivers(m_registeredDeck);
    CDeckComponent::SetDeckIndex(deck);
    RegisterLoopReceivers(deck);
}

void CGUIPlatterControl::RegisterLoopReceivers(int32_t deck)
{
    if (deck < 0)
        return;
    for (int32_t id : kLoopUserIO)
        RegisterUserIOReceiver(id, this, deck, 0);
    m_registeredDeck = deck;
}

void CGUIPlatterControl::UnregisterLoopReceivers(int32_t deck)
{
    if (deck < 0)
        return;
    for (int32_t id : kLoopUserIO)
        UnregisterUserIOReceiver(id, this, deck, 0);
    // With -1 stored, a second call, such as the destructor's, returns at once. The parameter is a
    // copy, so passing m_registeredDeck itself is fine.
    m_registeredDeck = -1;
}

void CGUIPlatterControl::SetAttributes(int count, const char16_t* const* names, const char16_t* const* values)
{
    ReadDeckComponentAttributes(*this, count, names, values);
    CGUIMIDIAssignableControl::SetAttributes(count, names, values);
}

CTurntableDecoder* CGUIPlatterControl::GetDecoder()
{
    // A null result is not cached, so a control made before its deck has an engine asks again on
    // each call until there is one. Callers must therefore handle null.
    CTurntableDecoder* engine = m_decoder.load();
    if (engine == nullptr) {
        engine = GetComponentDecoder(*this);
        if (engine != nullptr)
            m_decoder.store(engine);
    }
    return engine;
}

int32_t CGUIPlatterControl::PlatterType() const
{
    // -2 means no override. -1 cannot serve for that, since it is a valid type meaning that no
    // platter is mapped.
    const int32_t type = m_typeOverride.load();
    return type != -2 ? type : GetMIDIPlatterType();
}

bool CGUIPlatterControl::IsScrollMode() { return gScrollMode.load(); }
void CGUIPlatterControl::SetScrollMode(bool on) { gScrollMode.store(on); }

bool CGUIPlatterControl::Stopped(CTurntableDecoder* engine) const { return engine->IsPaused(); }

bool CGUIPlatterControl::Holds(CTurntableDecoder* engine)
{
    return engine->IsPlatterTouched() || engine->IsTouchStop();
}

double CGUIPlatterControl::PlatterScale(CTurntableDecoder* engine) const
{
    // The factor is 1.0 at 33 rpm and 1.35 at 45 rpm. Zero or a negative value falls back to 1.0,
    // because Route and WheelTick divide by the result.
    const double scale = engine->Platter().RateFactor();
    return scale > 0.0 ? scale : 1.0;
}

// ------------------------------------------------------------- messages

bool CGUIPlatterControl::OnMessage(int32_t id, void* data, void* sender)
{
    (void)sender;
    switch (id) {
    case k33RPM:
    case k45RPM: {
        CTurntableDecoder* engine = GetDecoder();
        SetButton(u"33 RPM Button", id == k33RPM);
        SetButton(u"45 RPM Button", id == k45RPM);
        if (engine != nullptr)
            engine->Platter().SetRateFactor(ButtonOn(u"33 RPM Button") ? 1.0 : kScaleAt45);
        return true;
    }
    // Only VCI300 mode selects 45 rpm here. The buttons are set first, then the matching rpm
    // message is sent so that the handler above also sets the engine's rate factor.
    case kConnectedMode: {
        const bool at33 = GetControllerMode() != kVCI300Mode;
        SetButton(u"33 RPM Button", at33);
        SetButton(u"45 RPM Button", !at33);
        SendInternalMessage(at33 ? k33RPM : k45RPM, nullptr, this);
        return false;
    }
    case k33Button:
    case k66Button:
    case k100Button:
        SetButton(u"33 Button", id == k33Button);
        SetButton(u"66 Button", id == k66Button);
        SetButton(u"100 Button", id == k100Button);
        return true;
    case kScratchA:
    case kScratchB:
        if ((id == kScratchA && deckIndex != 0) || (id == kScratchB && deckIndex != 1))
            return false;
        TouchChange(On(data));
        return true;
    // Shift is taken only while no loop-point button is held, and OnUserIOMessage ignores those
    // buttons while Shift is on, so neither mode starts during the other.
    case kShiftA:
    case kShiftB:
        if (((id == kShiftA && deckIndex == 0) || (id == kShiftB && deckIndex == 1)) &&
            m_heldLoopButton.load() == 0)
            Shift(On(data));
        return false;
    case kInAdjustButtonA:
    case kOutAdjustButtonA:
    case kInAdjustButtonB:
    case kOutAdjustButtonB: {
        const bool forA = id == kInAdjustButtonA || id == kOutAdjustButtonA;
        if ((forA && deckIndex != 0) || (!forA && deckIndex != 1))
            return false;
        CTurntableDecoder* engine = GetDecoder();
        // Forgets that the wheel was slow, so WheelTick moves no loop point until WheelStamp
        // measures a slow wheel again.
        if (engine != nullptr && engine->IsLoopActive())
            m_slowSeen.store(false);
        return false;
    }
    // The message only arms scroll mode and ends a running one; the next press in Press() turns it
    // on. The flag it clears is shared, so scrolling ends for every platter control.
    case kScrollMode:
        gScrollMode.store(false);
        m_scrollArmed.store(On(data));
        return false;
    case kMidiSendRate:
        if (auto* knob = dynamic_cast<CGUIKnob*>(FindLayoutElement(u"Midi Send Rate Knob")))
            m_sendRate.store(2.0f * knob->GetValue());
        return false;
    case kV7DeckAActive:
    case kV7DeckBActive:
        if ((id == kV7DeckAActive && deckIndex == 0) || (id == kV7DeckBActive && deckIndex == 1))
            DeckActive(On(data));
        return false;
    default:
        return false;
    }
}

bool CGUIPlatterControl::OnUserIOMessage(int32_t id, const UserIO_MessageData& message)
{
    // The held button is stored as its message id, with 0 for none, and AdjustLoopPoint reads the
    // id to tell in from out. It starts as fresh, which keeps Route from moving the point until a
    // press has cleared that mark. Letting go ends both adjust modes.
    if (id == kCuePointIn || id == kCuePointOut) {
        if (m_shiftPitch.load())
            return false;
        const bool down = message.GetBool();
        m_heldLoopButton.store(down ? id : 0);
        m_loopButtonFresh.store(down);
        if (!down) {
            if (CTurntableDecoder* engine = GetDecoder()) {
                if (engine->IsLoopInAdjust())
                    engine->SetLoopInAdjust(false);
                if (engine->IsLoopOutAdjust())
                    engine->SetLoopOutAdjust(false);
            }
        }
        return false;
    }
    if ((id == kLoopIn || id == kLoopOut) && message.GetInt() != 0) {
        CTurntableDecoder* engine = GetDecoder();
        if (engine != nullptr && engine->IsLoopActive())
            m_slowSeen.store(false);
        return true;
    }
    return false;
}

// ------------------------------------------------------------ MIDI input

void CGUIPlatterControl::OnMIDIAbsolute(float fraction, uint32_t keyFlags, const SMIDIDispatchedMessage& message)
{
    ValueInput(fraction, keyFlags, message.kind, message.value, message.time);
}

void CGUIPlatterControl::HandleMIDI(float value, uint32_t modifiers, uint32_t status)
{
    // Rebuilds the raw value from the normalised one, with the range of the message kind. For
    // example 0.5 gives 63.5, rounded to 64, for a 7-bit message and 8191.5, rounded to 8192, for
    // kind 14. The arrival time is unknown here, so the current time stands in.
    const int32_t kind = MIDIKindOf(status);
    const float range = kind == 14 ? 16383.0f : 127.0f;
    ValueInput(value, modifiers, kind, static_cast<int32_t>(std::lround(value * range)), Now());
}

void CGUIPlatterControl::ValueInput(float value, uint32_t modifiers, int32_t kind, int32_t raw, uint32_t hostMs)
{
    const bool note = kind == 9 || kind == 8;
    switch (PlatterType()) {
    case kLatching:
        if (!note)
            return;
        // With Ctrl the note toggles the latch, and only its down half counts; acting on the
        // release too would undo the toggle at once.
        if (modifiers & kCtrlFlag) {
            if (value > 0.5f)
                Latch();
        } else {
            Press(value > 0.5f);
        }
        return;
    case kAbsolute:
        if (note)
            Press(value > 0.5f);
        else if (kind == 11)
            AbsoluteWheel(value);
        return;
    case kTimeStamped:
        if (kind == 11)
            WheelTick(raw);
        else if (kind == 14)
            WheelStamp(raw, hostMs);
        return;
    case kRelative:
        if (note)
            Press(value > 0.5f);
        return;
    default:
        return;
    }
}

void CGUIPlatterControl::HandleMIDIStep(int32_t direction, int32_t steps, uint32_t status)
{
    (void)status;
    if (PlatterType() != kRelative)
        return;
    // 1480 steps make one turn, and direction 1 runs backwards: 74 steps give 0.05 turns, or -0.05
    // with direction 1.
    double turns = steps / kRelativeStepsPerRevolution;
    if (direction == 1)
        turns = -turns;
    m_lastJogTime.store(Now());
    Route(turns);
}

// -------------------------------------------------------------- routing

void CGUIPlatterControl::Route(double turns)
{
    // Sends the movement to exactly one target, so the order of the tests is the priority. Pitch
    // bend also needs the engine's bend mode, which Press opens while the platter is down; with
    // Shift held but that mode off, the movement falls through to the later tests.
    CTurntableDecoder* engine = GetDecoder();
    if (engine == nullptr)
        return;
    const uint32_t now = Now();
    if (m_shiftPitch.load() && engine->Jog().IsPitchBendMode()) {
        AddToAtomic(m_bendTotal, turns);
        if (now - m_lastBendCommit.load() > kBendCommitMs)
            CommitBend(now);
    } else if (m_heldLoopButton.load() != 0 && !m_loopButtonFresh.load()) {
        AdjustLoopPoint(turns);
    } else if (gScrollMode.load()) {
        Scroll(turns);
    } else {
        // Leaving scroll mode drops the partial step, so it cannot add to the next scroll. A nudge
        // is in seconds of audio: 0.1 turns give 0.18 s at 33 rpm and about 0.133 s at 45 rpm.
        m_scrollAccumulator.store(0.0f);
        if ((Stopped(engine) || m_touched.load()) && engine->IsPlatterTouched())
            ScratchMove(turns);
        else
            engine->Jog().AddNudge(kSecondsPerRevolution / PlatterScale(engine) * turns);
    }
}

void CGUIPlatterControl::CommitBend(uint32_t now)
{
    CTurntableDecoder* engine = GetDecoder();
    if (engine == nullptr)
        return;
    // Turns gathered since the last commit are applied in one go at 25 percent a turn, so 0.1
    // turns bend by 2.5 percent. The total is cleared afterwards, or the same movement would count
    // twice.
    engine->Jog().SetPitchBendMode(true);
    engine->Jog().AddPitchBend(kBendPercentPerRevolution * m_bendTotal.load(), now);
    m_bendTotal.store(0.0);
    m_lastBendCommit.store(now);
}

void CGUIPlatterControl::ScratchMove(double turns)
{
    CTurntableDecoder* engine = GetDecoder();
    if (engine == nullptr)
        return;
    const bool timeStamped = PlatterType() == kTimeStamped;
    // Only real movement refreshes the time that MovedRecently reads; a zero step must not keep a
    // release waiting.
    if (turns != 0.0)
        m_lastMoveTime.store(Now());
    StartReleaseTask();
    // A stopped deck can be scratched without being touched. It is marked touched for the length
    // of this move, and the deferred flip turns m_touched back to false at the release.
    if (!timeStamped && !m_touched.load()) {
        m_touched.store(true);
        m_touchDeferred.store(true);
    }
    if (!m_releasePending.load())
        engine->SetReleaseRampTime(0.0);
    // The time-stamped wheel holds the engine by a touch stop, the other types by a scratch touch.
    // Without the matching hold the movement is dropped.
    const bool holds = timeStamped ? engine->IsTouchStop() : engine->IsPlatterTouched();
    if (!holds)
        return;
    // The engine moves its scratch target 1.8 s / platter scale a turn.
    engine->ScratchMove(turns);
    if (!timeStamped)
        engine->Jog().ClearTouchValues();
}

void CGUIPlatterControl::Scroll(double turns)
{
    // One turn is 16384 units and a list step is 300. From zero, 0.05 turns give 819.2 units: two
    // steps are posted and 219.2 stay for the next call. Integer division truncates towards zero,
    // so both directions behave alike.
    float accumulator = m_scrollAccumulator.load() + static_cast<float>(turns * kScrollUnitsPerRevolution);
    if (accumulator < -kScrollStep || accumulator > kScrollStep) {
        const int32_t n = static_cast<int32_t>(accumulator) / kScrollStep;
        PostInternalMessage(kScrollFocusedContainer, reinterpret_cast<void*>(static_cast<intptr_t>(n)), this);
        accumulator -= static_cast<float>(n * kScrollStep);
    }
    m_scrollAccumulator.store(accumulator);
}

void CGUIPlatterControl::AdjustLoopPoint(double turns)
{
    CTurntableDecoder* engine = GetDecoder();
    if (engine == nullptr)
        return;
    const bool inPoint = m_heldLoopButton.load() == kCuePointIn;
    const bool adjusting = inPoint ? engine->IsLoopInAdjust() : engine->IsLoopOutAdjust();
    // Runs on the first movement of a hold, because the adjust flag set at its end skips it
    // afterwards. A loop whose out point lies after its in point is switched on, so the change is
    // heard; otherwise the loop is switched off and cleared first.
    if (!adjusting) {
        const double in = engine->GetLoopInMs();
        const double out = engine->GetLoopOutMs();
        if (out > in) {
            if (!engine->IsLoopActive())
                engine->SetLoopEnabled(true, false);
            PostInternalMessage(kUpdateLoopPanel, reinterpret_cast<void*>(static_cast<intptr_t>(deckIndex)), engine);
        } else {
            if (engine->IsLoopActive())
                engine->SetLoopEnabled(false, false);
            engine->SetLoopInAdjust(false);
            engine->SetLoopOutAdjust(false);
            if (in >= out)
                engine->ClearLoop();
            else
                PostInternalMessage(kUpdateLoopPanel, reinterpret_cast<void*>(static_cast<intptr_t>(deckIndex)),
                                    engine);
        }
        if (inPoint)
            engine->SetLoopInAdjust(true);
        else
            engine->SetLoopOutAdjust(true);
    }
    // 0.01 turns move the point by 13 ms.
    engine->Loops().AddJogAdjustment(inPoint ? ELoopPoint::kIn : ELoopPoint::kOut,
                                     turns * kLoopAdjustMsPerRevolution);
}

void CGUIPlatterControl::AbsoluteWheel(double position)
{
    m_lastJogTime.store(Now());
    // A negative last position means there is no reference yet, so the first message only sets one
    // and moves nothing.
    const double last = m_lastAbsolute.exchange(position);
    if (last < 0.0)
        return;
    // Takes the shorter way round the wheel's wrap. From 0.98 to 0.02 the difference is -0.96,
    // which becomes 0.04 and is routed as 0.4 turns. A real move of more than half the range
    // between two messages would be read as going backwards.
    double f = position - last;
    if (f < -0.5)
        f += 1.0;
    if (f > 0.5)
        f -= 1.0;
    Route(kAbsoluteScale * f);
}

// ------------------------------------------------------ touch and press

bool CGUIPlatterControl::MovedRecently()
{
    // At the default send rate of 5 the limit is 100 ms. The time compared is that of the last
    // task run, not the present, and the signed difference counts a move made after that run as
    // recent.
    int32_t limit = m_recentMoveLimit.load();
    if (limit < 0) {
        limit = static_cast<int32_t>(20.0f * m_sendRate.load());
        m_recentMoveLimit.store(limit);
    }
    return static_cast<int32_t>(m_taskTime.load() - m_lastMoveTime.load()) < limit;
}

void CGUIPlatterControl::Press(bool down)
{
    CTurntableDecoder* engine = GetDecoder();
    const bool timeStamped = PlatterType() == kTimeStamped;
    const ETouch variant = timeStamped ? ETouch::kStop : ETouch::kScratch;
    if (engine == nullptr)
        return;
    // 1. A deferred touch change takes effect with the next press.
    if (down && m_touchDeferred.exchange(false)) {
        const bool touched = !m_touched.load();
        m_touched.store(touched);
        // The flip ended the touch while the deck plays, so the engine has to be let go with a
        // short ramp. A stopped deck needs no such release.
        if (!touched && !Stopped(engine)) {
            m_releasePending.store(false);
            engine->Platter().EndReleaseRequest();
            if (Holds(engine))
                engine->EndScratch(kReleaseRampSeconds, 0.0, variant);
        }
    }
    // 2. Scroll armed: this press enters scroll mode.
    if (down && m_scrollArmed.exchange(false))
        gScrollMode.store(true);
    // 3. A fresh loop-point button is kept only while the deck has a loop
    // that is not yet playing through.
    if (m_loopButtonFresh.load()) {
        if (m_heldLoopButton.load() != 0) {
            const bool hasLoop = engine->HasLoop();
            if (!(hasLoop && !engine->IsLoopActive()))
                m_heldLoopButton.store(0);
        }
        // From here on Route sends wheel movement to the loop point, if the button was kept.
        m_loopButtonFresh.store(false);
    }
    // 4. Touch or release the engine.
    const bool loopWork = (m_heldLoopButton.load() != 0 && !m_loopButtonFresh.load()) || engine->IsLoopInAdjust() ||
                          engine->IsLoopOutAdjust();
    // Scrolling, pitch bend and loop work use the wheel without holding the platter, so the engine
    // is left alone for them. Holds() lets a release through even when m_touched has been cleared
    // since the press.
    if ((m_touched.load() || Stopped(engine) || Holds(engine)) && !gScrollMode.load() && !m_shiftPitch.load() &&
        !loopWork) {
        if (down) {
            engine->PlatterTouch(EHold::kPress, variant);
            m_pressed.store(true);
            m_touchActive.store(true);
        } else {
            m_pressed.store(false);
            // The scratch does not end here, as the wheel may still be moving. m_touchActive stays
            // set with m_pressed clear, which is the state Run looks for.
            m_releasePending.store(true);
            engine->SetReleaseRampTime(0.0);
            if (MovedRecently())
                StartReleaseTask();
        }
    }
    // 5.
    m_pressed.store(down);
    // Bend mode follows the press, so with Shift held the wheel bends the pitch only while the
    // platter is down.
    if (m_shiftPitch.load())
        engine->Jog().SetPitchBendMode(down);
}

void CGUIPlatterControl::Latch()
{
    const bool touched = !m_touched.load();
    m_touched.store(touched);
    if (!touched) {
        m_touchActive.store(false);
        if (CTurntableDecoder* engine = GetDecoder()) {
            engine->SetReleaseRampTime(0.0);
            engine->Platter().EndReleaseRequest();
        }
        m_releasePending.store(false);
        if (m_touchDeferred.exchange(false))
            m_touched.store(!m_touched.load());
    }
    // Must come after m_touched has settled, since GetMIDIValue reports that flag to the
    // controller.
    NotifyOutputChanged();
    if (HasMIDIOutput())
        AnnounceMIDIOutputChange();
}

void CGUIPlatterControl::TouchChange(bool touched)
{
    // A change that arrives during a press or just after movement would cut into a running
    // scratch, so it is kept as a pending flip and m_touched stays as it is. The time-stamped
    // wheel takes every change at once and tells the engine here.
    const bool timeStamped = PlatterType() == kTimeStamped;
    if (m_touched.load() != touched && (m_pressed.load() || MovedRecently()) && !timeStamped) {
        m_touchDeferred.store(true);
        return;
    }
    m_touched.store(touched);
    m_touchDeferred.store(false);
    if (!timeStamped)
        return;
    // After a touch change the wheel may still be turning, and its ticks must not nudge the deck.
    // Run allows nudges again once the stamps have stopped for long enough.
    m_nudgeAllowed.store(false);
    if (touched)
        SetTouch(true);
    CTurntableDecoder* engine = GetDecoder();
    if (engine == nullptr)
        return;
    if (touched && !Stopped(engine) && engine->Jog().GetLastJogSpeed() != 0.0f) {
        // The wheel was turning: the engine catches up from where it is.
        engine->Jog().SetCatchUpFlags(true);
        engine->RestartPlatterRing();
        engine->Jog().SetDataStale(false);
    }
    if (!touched) {
        engine->EndScratch(0.0, 0.0, ETouch::kStop);
        engine->Jog().ClearTouchValues();
    }
}

void CGUIPlatterControl::SetTouch(bool on)
{
    m_touchActive.store(on);
    CTurntableDecoder* engine = GetDecoder();
    if (on) {
        if (engine != nullptr) {
            if (PlatterType() == kTimeStamped)
                engine->BeginTouchStop();
            else
                engine->BeginScratch();
        }
        return;
    }
    if (engine != nullptr) {
        engine->SetReleaseRampTime(0.0);
        engine->Platter().EndReleaseRequest();
    }
    m_releasePending.store(false);
    if (m_touchDeferred.exchange(false))
        m_touched.store(!m_touched.load());
}

void CGUIPlatterControl::Shift(bool on)
{
    const uint32_t now = Now();
    CTurntableDecoder* engine = GetDecoder();
    // Shift was already on and the last commit is more than 100 ms old: what is left of the bend
    // is dropped, not applied late.
    if (m_shiftPitch.load() && now - m_lastBendCommit.load() > kBendCommitMs) {
        m_lastBendCommit.store(now);
        m_bendTotal.store(0.0);
        if (engine != nullptr)
            engine->Jog().SetPitchBendMode(false);
    }
    m_shiftPitch.store(on);
    if (engine != nullptr) {
        engine->Jog().SetPitchBendMode(on && m_pressed.load());
        // Press leaves the engine untouched while Shift is held. If Shift is let go with the
        // platter still down, the scratch has to begin here, or the hand would rest on a deck that
        // plays on.
        if ((m_touched.load() || Stopped(engine)) && m_pressed.load() && !on) {
            m_touchActive.store(true);
            m_releasePending.store(false);
            engine->Platter().EndReleaseRequest();
            engine->BeginScratch();
        }
    }
    m_lastBendCommit.store(now);
}

void CGUIPlatterControl::DeckActive(bool active)
{
    CTurntableDecoder* engine = GetDecoder();
    // Repeated messages with the same state stop here, so the engine is not touched or released
    // twice.
    if (m_deckActive.exchange(active) == active)
        return;
    if (active && m_touched.load()) {
        SetTouch(true);
        if (engine != nullptr && m_touched.load()) {
            if (Stopped(engine)) {
                engine->ResyncPlatterTracking();
            } else {
                CVirtualPlayerManager* manager = GetDeckPlayerManager();
                CTurntableDecoder* other = manager != nullptr ? manager->GetDecoder(deckIndex == 0 ? 1 : 0) : nullptr;
                // Only a playing, faster other deck leads to a catch-up; a missing, paused or
                // slower one just gets this deck's tracking resynced. The catch-up value grows
                // with the difference: velocities of 1.5 and 1.0 give 0.5 * 1300 = 650.
                if (other == nullptr || other->IsPaused() || !(other->GetVelocity() > engine->GetVelocity())) {
                    engine->ResyncPlatterTrackingIfActive(engine->IsTouchStop());
                } else if (engine->Jog().GetLastJogSpeed() != 0.0f) {
                    const double gap = std::fabs(other->GetVelocity() - engine->GetVelocity()) * 1300.0;
                    engine->Jog().SetCatchUp(static_cast<int32_t>(gap), Now());
                    engine->RestartPlatterRing();
                }
            }
            engine->BeginTouchStop();
        }
    } else if (!active && engine != nullptr && m_touched.load()) {
        // m_touched stays set, so the touch is taken up again when the deck becomes active.
        engine->EndScratch(0.0, 0.0, ETouch::kStop);
        engine->Jog().ClearTouchValues();
    }
}

// ---------------------------------------------------- time-stamped wheel

void CGUIPlatterControl::WheelTick(int32_t value)
{
    CTurntableDecoder* engine = GetDecoder();
    if (engine == nullptr)
        return;
    // The first tick of a touch has nothing to be measured against. It serves as the reference,
    // and Press(true) makes the engine hold the platter; movement counts from the next tick on.
    const bool reference = (m_wheel.LastTickValue() < 0 || !engine->IsTouchStop()) && m_touched.load();
    const CTimeStampedWheel::TickResult tick = m_wheel.Tick(*engine, value, reference);
    if (tick.unmaskedDropout)
        ReportDropout(EDropout::kUnmasked);
    if (reference) {
        Press(true);
        return;
    }
    const int32_t f = tick.delta;
    const double turns = f / static_cast<double>(CTimeStampedWheel::kTicksPerRevolution);
    const bool loopAdjust = engine->IsLoopInAdjust() || engine->IsLoopOutAdjust();
    // Waits for m_slowSeen, so a wheel still spinning fast does not drag the loop point away. The
    // tick count goes in unscaled, unlike the turns in AdjustLoopPoint.
    if (loopAdjust && m_slowSeen.load())
        engine->Loops().AddJogAdjustment(engine->IsLoopInAdjust() ? ELoopPoint::kIn : ELoopPoint::kOut, f);
    if ((Stopped(engine) || m_touched.load()) && engine->IsTouchStop()) {
        ScratchMove(turns);
        return;
    }
    if (!loopAdjust && m_nudgeAllowed.load()) {
        engine->Jog().AddNudge(kSecondsPerRevolution / PlatterScale(engine) * turns);
        m_wheel.ClearTickTotal();
    }
}

void CGUIPlatterControl::WheelStamp(int32_t stamp, uint32_t hostMs)
{
    CTurntableDecoder* engine = GetDecoder();
    if (engine == nullptr)
        return;
    m_lastJogTime.store(Now());
    // Stamps are fed to the engine under the same condition that lets WheelTick scratch, so the
    // two halves of a message pair agree.
    const bool feed = (Stopped(engine) || m_touched.load()) && engine->IsTouchStop();
    const CTimeStampedWheel::StampResult result = m_wheel.Stamp(*engine, stamp, hostMs, feed);
    if (result.dropout == CTimeStampedWheel::EDropout::kUnmasked)
        ReportDropout(EDropout::kUnmasked);
    else if (result.dropout == CTimeStampedWheel::EDropout::kMasked)
        ReportDropout(EDropout::kMasked);
    // Only a count is passed between the threads, with no other data tied to it, so relaxed order
    // is enough.
    if (result.noTimeDiff)
        gPendingLogLines.fetch_add(1, std::memory_order_relaxed);
    if (result.measured && (engine->IsLoopInAdjust() || engine->IsLoopOutAdjust()) && std::fabs(result.speed) <= 0.3)
        m_slowSeen.store(true);
}

void CGUIPlatterControl::ReportDropout(EDropout kind)
{
    auto* lamp = dynamic_cast<CGUIHoldIndicator*>(FindLayoutElement(kDropoutLampName));
    if (lamp == nullptr)
        return;
    if (kind == EDropout::kUnmasked) {
        lamp->Hit(CGUIHoldIndicator::ETrigger::kRed);
        lamp->CountUnmasked();
        return;
    }
    // A masked dropout is always counted, but lights the lamp only while the setup screen is open.
    lamp->CountMasked();
    if (gKeyboardFocusManager != nullptr && gKeyboardFocusManager->CurrentScreen() == kSetupScreen)
        lamp->Hit(CGUIHoldIndicator::ETrigger::kGreen);
}

// ------------------------------------------------------------------ log

int32_t CGUIPlatterControl::PendingLogLines() { return gPendingLogLines.load(); }

void CGUIPlatterControl::FlushDropoutLog(uint32_t now)
{
    if (gPendingLogLines.load(std::memory_order_relaxed) == 0)
        return;
    if (gLogWritten.load() && now - gLastLogWrite.load() < kLogIntervalMs)
        return;
    // Takes all counted lines at once; any added after this wait for the next write. Three lines
    // become "No Time Diff? (3 times)".
    const int32_t count = gPendingLogLines.exchange(0);
    if (count == 0)
        return;
    gLastLogWrite.store(now);
    gLogWritten.store(true);
    std::u16string line = kNoTimeDiffLine;
    if (count > 1) {
        const std::string repeats = " (" + std::to_string(count) + " times)";
        line.append(repeats.begin(), repeats.end());
    }
    AppendToLogFile(line, kLogFile, true);
}

// ----------------------------------------------------------------- task

float CGUIPlatterControl::GetPriority(uint32_t now)
{
    // Called before the running flag is tested, so the log is also written while the release task
    // is idle.
    FlushDropoutLog(now);
    if (!m_taskRunning.load())
        return -10.0f;
    const uint32_t idle = GetControllerMode() == kNS6Mode ? 1 : 20;
    return now - m_lastJogTime.load() > idle ? 1.0f : -10.0f;
}

void CGUIPlatterControl::Run()
{
    const uint32_t now = Now();
    const float rate = m_sendRate.load();
    // At the default send rate of 5 the wheel must be quiet for more than 50 ms, or 15 ms in NS6
    // mode, before anything is released.
    const float wait = (GetControllerMode() == kNS6Mode ? 3.0f : 10.0f) * rate;
    if (static_cast<float>(now - m_lastJogTime.load()) <= wait)
        return;
    CTurntableDecoder* engine = GetDecoder();
    switch (PlatterType()) {
    case kLatching:
        // Stored before MovedRecently is called, which measures from this time.
        m_taskTime.store(now);
        if (m_touchActive.load() && !m_pressed.load() && !MovedRecently())
            SetTouch(false);
        break;
    case kAbsolute:
    case kRelative:
        m_taskTime.store(now);
        if (engine != nullptr && m_touchActive.load() && !m_pressed.load()) {
            m_releasePending.store(false);
            engine->Platter().EndReleaseRequest();
            if (engine->IsPlatterTouched())
                engine->EndScratch(kReleaseRampSeconds, 1.0, ETouch::kScratch);
            m_pressed.store(false);
            m_touchActive.store(false);
            if (m_touchDeferred.exchange(false))
                m_touched.store(!m_touched.load());
            // Forgets the last position, so the next touch starts from a new reference and the
            // wheel's travel in between causes no jump.
            m_lastAbsolute.store(-1.0);
        }
        break;
    case kMomentary:
        m_releasePending.store(false);
        if (engine != nullptr) {
            engine->SetReleaseRampTime(0.0);
            engine->Platter().EndReleaseRequest();
            if (engine->IsPlatterTouched())
                engine->EndScratch(kReleaseRampSeconds, 1.0, ETouch::kScratch);
        }
        // The release runs once and then idles; StartReleaseTask raises the flag again.
        m_taskRunning.store(false);
        m_pressed.store(false);
        break;
    case kTimeStamped:
        m_taskTime.store(now);
        m_nudgeAllowed.store(true);
        break;
    default:
        break;
    }
}
