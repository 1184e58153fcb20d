/*
 * Keeps a controller's deck buttons and the deck engine in step. The cue and play/pause buttons
 * are tasks: each run turns the engine's condition into one state and touches the light only when
 * that state changes, while a press goes the other way, as a UserIO event or a call on the engine.
 * The Denon part draws nothing; it hears button messages, looks up the layout element to learn
 * whether the button is down, and acts on the loops. An armed flip is used up by the next A1, A2
 * or B press.
 */
#include "gui/deck/GUIHardwareButtons.h"

#include "control/ControllerState.h"
#include "core/MessageBus.h"
#include "core/UserIOMessageData.h"
#include "deck/TurntableDecoder.h"
#include "deck/VirtualPlayerManager.h"
#include "gui/toolkit/GUISlider.h"
#include "gui/toolkit/LayoutElementLookup.h"
#include "platform/Clock.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kAtCueToleranceMs = 0.6;

void ReadDeckId(CDeckComponent& component, int count, const char16_t* const* names, const char16_t* const* values)
{
    ForEachAttribute(count, names, values, [&](std::u16string_view name, const std::u16string& value) {
        if (name == u"deck_id")
            component.SetDeckIndex(AttributeInt(value.c_str()));
    });
}

// Hardware buttons follow the deck on every tick.
constexpr float kAlwaysRun = 0.5f;

constexpr int32_t kDenonMessagesA[] = {kDenonFlipButtonA, kDenonA1ButtonA,         kDenonA2ButtonA,
                                       kDenonBButtonA,    kDenonExitReloopButtonA, kDenonToggleVelocitySliderRangeA};
constexpr int32_t kDenonMessagesB[] = {kDenonFlipButtonB, kDenonA1ButtonB,         kDenonA2ButtonB,
                                       kDenonBButtonB,    kDenonExitReloopButtonB, kDenonToggleVelocitySliderRangeB};

} // namespace

bool IsDeckAtCue(CTurntableDecoder& engine)
{
    // The play position is in seconds and the cue in milliseconds. At 12.3455 s with the cue at
    // 12345.0 the distance is 0.5 ms, which counts as at the cue; at 12.3460 s it is 1.0 ms and
    // does not.
    return std::fabs(engine.GetPlayPosition() * 1000.0 - engine.GetMainCueMs()) <= kAtCueToleranceMs;
}

// ------------------------------------------------------- lamp buttons

void CGUIHardwareDeckButton::SetAttributes(int count, const char16_t* const* names, const char16_t* const* values)
{
    CGUIButton::SetAttributes(count, names, values);
    ReadDeckId(*this, count, names, values);
}

float CGUIHardwareDeckButton::GetPriority(uint32_t now)
{
    return std::max(CGUIButton::GetPriority(now), kAlwaysRun);
}

void CGUIHardwareDeckButton::Run()
{
    // The engine is read before Update and the draw check, so a light changed here can be drawn in
    // the same run.
    if (CTurntableDecoder* engine = GetComponentDecoder(*this))
        FollowDeck(*engine);
    CGUIButton::Update();
    // The deck is followed every tick; the lamp is drawn when it changed
    // (and the press repeats while held).
    if (IsDirty() || IsHeld())
        CGUIButton::Run();
}

// ------------------------------------------------------------------ cue

void CGUICueHardwareControl::SetOn(bool on)
{
    // The light is the task's; a press only sends the cue event.
    if (GetComponentDecoder(*this) == nullptr || !HasApplicationController())
        return;
    const int32_t id = GetControllerMode() == kDenonHCXMode ? kCueDenon : kCue;
    SendUserIOMessage(id, NewUserIOIntMessage(id, deckSet, deckIndex, on ? 1 : 0, -1));
}

// m_state starts at kNone, which is never computed here, so the first run with an engine sets the
// light. The explicit CGUIButton calls matter: this class's own SetOn would send a cue event from
// the task.
void CGUICueHardwareControl::FollowDeck(CTurntableDecoder& engine)
{
    if (IsDeckAtCue(engine)) {
        if (m_state != kAtCue) {
            m_state = kAtCue;
            CGUIButton::SetBlinking(false);
            CGUIButton::SetOn(true);
        }
        return;
    }
    // A held preview outranks playing, and a paused deck with a play request already counts as
    // playing. All three states are dark.
    const int32_t state = engine.IsCuePreviewHeld()                          ? kPreviewing
                          : (!engine.IsPaused() || engine.IsPlayRequested()) ? kPlaying
                                                                             : kElsewhere;
    if (m_state != state) {
        m_state = state;
        CGUIButton::SetBlinking(false);
        CGUIButton::SetOn(false);
    }
}

// ----------------------------------------------------------- play/pause

void CGUIPlayPauseHardwareControl::SetOn(bool on)
{
    // The argument only reaches the button's own light. The deck is flipped from the engine's
    // pause state, so each call toggles it whether on is true or false.
    CGUIButton::SetOn(on);
    if (CTurntableDecoder* engine = GetComponentDecoder(*this))
        engine->SetPaused(!engine->IsPaused(), ERamp::kRamped);
}

void CGUIPlayPauseHardwareControl::FollowDeck(CTurntableDecoder& engine)
{
    int32_t state = kElsewhere;
    // Unlike the cue button, this asks for pause first: a deck running over its cue point is
    // playing here, and kAtCue needs a paused deck.
    if (!engine.IsPaused())
        state = engine.IsCuePreviewHeld() ? kPreviewing : kPlaying;
    else if (IsDeckAtCue(engine))
        state = kAtCue;
    if (state == m_state)
        return;
    m_state = state;
    CGUIButton::SetBlinking(state == kElsewhere);
    CGUIButton::SetOn(state == kPlaying || state == kPreviewing);
}

// ---------------------------------------------------------------- Denon

CGUIDenonControls::~CGUIDenonControls() { Register(m_registeredDeck, false); }

void CGUIDenonControls::SetAttributes(int count, const char16_t* const* names, const char16_t* const* values)
{
    ReadDeckComponentAttributes(*this, count, names, values);
    CGUITaskElement::SetAttributes(count, names, values);
    ReadDeckId(*this, count, names, values);
}

// The old deck's ids are dropped before the new ones are taken, because m_registeredDeck remembers
// one deck only. Going from deck 0 to 1 without that would leave the A messages registered. A
// negative deck ends with none.
void CGUIDenonControls::SetDeckIndex(int32_t deck)
{
    Register(m_registeredDeck, false);
    CDeckComponent::SetDeckIndex(deck);
    Register(deck, true);
    if (!IsActive())
        CTask::Start();
}

void CGUIDenonControls::Register(int32_t deck, bool on)
{
    if (deck < 0)
        return;
    for (int32_t id : deck == 0 ? kDenonMessagesA : kDenonMessagesB) {
        if (on)
            RegisterMessageReceiver(id, this);
        else
            UnregisterMessageReceiver(id, this);
    }
    m_registeredDeck = on ? deck : -1;
}

bool CGUIDenonControls::ButtonOn(const char16_t* a, const char16_t* b) const
{
    auto* button = dynamic_cast<CGUIButton*>(FindLayoutElement(Name(a, b)));
    return button != nullptr && button->IsOn();
}

// A message only says that a button changed; whether it is down is read from the layout element.
// So the release of A1, A2, B or exit/reloop does nothing, yet still returns true as this deck's
// message.
bool CGUIDenonControls::OnMessage(int32_t id, void* data, void* sender)
{
    (void)data;
    (void)sender;
    const bool a = deckIndex == 0;
    auto is = [&](int32_t idA, int32_t idB) { return id == (a ? idA : idB); };
    if (is(kDenonFlipButtonA, kDenonFlipButtonB)) {
        m_flipArmed = ButtonOn(u"Denon Flip Button A", u"Denon Flip Button B");
    } else if (is(kDenonA1ButtonA, kDenonA1ButtonB)) {
        if (ButtonOn(u"Denon A1 Button A", u"Denon A1 Button B"))
            LoopButton(0);
    } else if (is(kDenonA2ButtonA, kDenonA2ButtonB)) {
        if (ButtonOn(u"Denon A2 Button A", u"Denon A2 Button B"))
            LoopButton(1);
    } else if (is(kDenonBButtonA, kDenonBButtonB)) {
        if (ButtonOn(u"Denon B Button A", u"Denon B Button B"))
            BButton();
    } else if (is(kDenonExitReloopButtonA, kDenonExitReloopButtonB)) {
        if (ButtonOn(u"Denon Exit Reloop Button A", u"Denon Exit Reloop Button B"))
            ExitOrReloop();
    } else if (is(kDenonToggleVelocitySliderRangeA, kDenonToggleVelocitySliderRangeB)) {
        auto* velocity = dynamic_cast<CGUIButton*>(
            FindLayoutElement(Name(u"Denon Toggle Velocity Slider Range A", u"Denon Toggle Velocity Slider Range B")));
        if (velocity == nullptr)
            return true;
        if (velocity->IsOn()) {
            // The press only starts the clock. If Run sees the hold pass kLongHoldMs first, it
            // clears the flag, and the later release leaves key lock alone.
            m_velocityHeld = true;
            m_velocityPressTime = platform::GetMilliseconds();
        } else if (m_velocityHeld) {
            // A short press: key lock toggles.
            m_velocityHeld = false;
            if (auto* keyLock = dynamic_cast<CGUIButton*>(FindLayoutElement(Name(u"Key Lock Button A", u"Key Lock Button B")))) {
                keyLock->SetOn(!keyLock->IsOn());
                SendInternalMessage(keyLock->GetEvent(0), MessageData(keyLock->IsOn() ? 1 : 0), this);
            }
        }
    } else {
        return false;
    }
    return true;
}

void CGUIDenonControls::PostLoopPanel() { PostInternalMessage(kUpdateLoopPanel, MessageData(deckIndex), this); }

// With flip armed the button clears its slot; otherwise it re-enters the stored loop or starts a
// new one. With slot 0 current and slot 1 empty, A2 switches the loop off, selects slot 1 and
// marks the in point; B then marks the out point.
void CGUIDenonControls::LoopButton(int32_t slot)
{
    CVirtualPlayerManager* manager = GetDeckPlayerManager();
    if (m_flipArmed) {
        if (manager != nullptr)
            manager->SelectLoopSlot(deckIndex, slot);
        // The clear message carries no slot, so the slot is selected before it is sent.
        SendInternalMessage(deckIndex == 0 ? kClearLoopA : kClearLoopB, nullptr, this);
        m_flipArmed = false;
        return;
    }
    CTurntableDecoder* engine = GetComponentDecoder(*this);
    if (engine == nullptr)
        return;
    if (manager != nullptr && manager->GetLoopSlot(deckIndex) != slot) {
        engine->SetLoopEnabled(false, false);
        manager->SelectLoopSlot(deckIndex, slot);
    }
    PostLoopPanel();
    if (engine->IsLoopSlotSet(slot)) {
        engine->Loops().LoadLoopSlot(slot);
        LoopEntry(*engine);
    } else {
        engine->MarkLoopIn();
    }
}

void CGUIDenonControls::BButton()
{
    if (m_flipArmed) {
        if (CVirtualPlayerManager* manager = GetDeckPlayerManager())
            manager->SelectLoopSlot(deckIndex, manager->GetLoopSlot(deckIndex));
        SendInternalMessage(deckIndex == 0 ? kClearLoopA : kClearLoopB, nullptr, this);
        m_flipArmed = false;
        return;
    }
    if (CTurntableDecoder* engine = GetComponentDecoder(*this))
        engine->MarkLoopOut();
}

void CGUIDenonControls::ExitOrReloop()
{
    CTurntableDecoder* engine = GetComponentDecoder(*this);
    if (engine == nullptr)
        return;
    if (engine->IsLoopActive())
        engine->SetLoopEnabled(false, false);
    else
        LoopEntry(*engine);
    // LoopEntry posts the panel update only when it seeks; this post also covers the exit, a
    // cleared loop and an entry with flip armed.
    PostLoopPanel();
}

void CGUIDenonControls::LoopEntry(CTurntableDecoder& engine)
{
    const double in = engine.GetLoopInMs();
    const double out = engine.GetLoopOutMs();
    if (in < out) {
        engine.SetLoopEnabled(true, false);
        // Only ExitOrReloop gets here with flip armed, since LoopButton returns earlier; the loop
        // is then enabled without a seek.
        if (!m_flipArmed) {
            // The jump goes to the end the deck would enter from. For a loop from 4000 to 8000 ms,
            // a deck running in reverse goes to 8000; forward, or paused with reverse set, it goes
            // to 4000.
            const bool backwards = engine.GetVelocityManager().IsReversed() && !engine.IsPaused();
            engine.SeekToMs(backwards ? out : in, ESeekRamps::kKeep);
            PostLoopPanel();
        }
        return;
    }
    engine.SetLoopEnabled(false, false);
    engine.ClearLoop();
}

void CGUIDenonControls::RefreshLights()
{
    auto* a1 = dynamic_cast<CGUIButton*>(FindLayoutElement(Name(u"Denon A1 Button A", u"Denon A1 Button B")));
    auto* a2 = dynamic_cast<CGUIButton*>(FindLayoutElement(Name(u"Denon A2 Button A", u"Denon A2 Button B")));
    CTurntableDecoder* engine = GetComponentDecoder(*this);
    CVirtualPlayerManager* manager = GetDeckPlayerManager();
    const bool ready = engine != nullptr && manager != nullptr && engine->GetSong() != nullptr;
    const int32_t current = ready ? manager->GetLoopSlot(deckIndex) : -1;
    const bool looping = ready && (engine->IsLoopActive() || engine->Loops().IsStartRequested());
    CGUIButton* buttons[2] = {a1, a2};
    for (int32_t n = 0; n < 2; ++n) {
        if (buttons[n] == nullptr)
            continue;
        const bool set = ready && engine->IsLoopSlotSet(n);
        buttons[n]->CGUIButton::SetOn(set);
        buttons[n]->SetBlinking(set && looping && current == n);
    }
}

float CGUIDenonControls::GetPriority(uint32_t now)
{
    const float p = CGUITaskElement::GetPriority(now);
    // Invisible, it still follows the deck and the held velocity button.
    return now - m_lastRun.load() >= kLightRefreshMs ? std::max(p, 1.0f) : p;
}

void CGUIDenonControls::Run()
{
    m_lastRun = platform::GetMilliseconds();
    if (m_velocityHeld && platform::GetMilliseconds() - m_velocityPressTime > kLongHoldMs) {
        auto* slider = dynamic_cast<CGUISlider*>(
            FindLayoutElement(Name(u"Half Range Velocity Slider A", u"Half Range Velocity Slider B")));
        if (slider != nullptr) {
            slider->SetRange(kHalfRangeLow, kHalfRangeHigh);
            PostInternalMessage(kVelocitySliderRangeChange, slider, slider);
        }
        // Cleared even when no slider was found. This keeps the range change to once per hold and
        // tells OnMessage that the release is no short press.
        m_velocityHeld = false;
    }
    RefreshLights();
}
