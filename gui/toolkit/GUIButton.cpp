/*
 * Runs a clickable button that shows an off, on, disabled or focused image, a text, or both, and
 * that can be worked by mouse, MIDI or drag and drop. A press or release is offered to
 * SendUserIOEvent; when a UserIO message is configured it takes the input, and the local toggling
 * and events are skipped. Otherwise the input handlers change m_on through SetOn and send the
 * button's event. State coming back arrives through OnUserOutput or OnMessage. SetOn does not ask
 * for a redraw itself: Update compares IsLit with the state last drawn and marks the button dirty,
 * and Run performs the draw step and the hold repeat.
 */
#include "gui/toolkit/GUIButton.h"

#include "gui/toolkit/ColorManager.h"
#include "gui/toolkit/GUIDragonDrop.h"
#include "gui/toolkit/GUIDrawing.h"
#include "gui/toolkit/GUISurface.h"
#include "gui/toolkit/KeyboardFocusManager.h"
#include "gui/toolkit/SkinImages.h"
#include "platform/Clock.h"
#include "platform/KeyCodes.h"
#include "platform/TextRenderer.h"

#include <algorithm>
#include <string_view>

using namespace std::string_view_literals;

namespace {
// Image index -> index of its stored name (off, on, disabled, focused off,
// focused on).
constexpr int kNameOfImage[5] = {0, 1, 3, 4, 2};

std::function<void(const std::u16string&, uint32_t)>& StatusBarHook()
{
    // One hook is shared by all buttons. As a function-local static it is constructed on first
    // use, so it can be set before other globals of the program are ready.
    static std::function<void(const std::u16string&, uint32_t)> hook;
    return hook;
}

// The state travels in the pointer value itself, 1 for on and null for off. Receivers may test it,
// as OnMessage does, but must not dereference it.
void* OnStateData(bool on) { return reinterpret_cast<void*>(static_cast<intptr_t>(on ? 1 : 0)); }
} // namespace

void CGUIButton::SetStatusBarHook(std::function<void(const std::u16string&, uint32_t)> hook)
{
    StatusBarHook() = std::move(hook);
}

CGUIButton::CGUIButton()
    : m_textFormat(platform::kTextSingleLine | platform::kTextVCenter | platform::kTextNoPrefix | platform::kTextLeft)
{
    InitCommon(nullptr, nullptr, nullptr);
}

CGUIButton::CGUIButton(const CSkinImage* off, const CSkinImage* on, uint32_t background)
    : m_background(background),
      m_textFormat(platform::kTextSingleLine | platform::kTextVCenter | platform::kTextNoPrefix | platform::kTextLeft)
{
    InitCommon(off, on, nullptr);
}

CGUIButton::CGUIButton(const char16_t* off, const char16_t* on, const char16_t* disabled, const char16_t* color)
    : m_textFormat(platform::kTextSingleLine | platform::kTextVCenter | platform::kTextNoPrefix | platform::kTextLeft)
{
    // The colour is kept both as a value and as a slot: OnMessage reads the slot again when the
    // colours change. This has to come before InitCommon, which builds the surfaces with
    // m_background.
    if (color) {
        m_background = GetColorManager().ParseColor(color);
        m_backgroundSlot = CColorManager::GetColorIndex(color);
    }
    // These slots follow the name order (off, on, disabled), not the image order; kNameOfImage
    // translates between them when the images are looked up again.
    if (off)
        m_imageNames[0] = off;
    if (on)
        m_imageNames[1] = on;
    if (disabled)
        m_imageNames[2] = disabled;
    InitCommon(off ? FindSkinImage(off) : nullptr, on ? FindSkinImage(on) : nullptr,
               disabled ? FindSkinImage(disabled) : nullptr);
}

void CGUIButton::InitCommon(const CSkinImage* off, const CSkinImage* on, const CSkinImage* disabled)
{
    m_mappingValue = 512;
    m_midiModifierMask = 0x1A00;
    // The off image alone gives the button its size, while m_hasImages needs both off and on. With
    // one of them missing, Draw shows no image.
    m_rect = off ? CBigRect(0, off->height, 0, off->width) : CBigRect();
    m_hasImages = off && on;
    MakeSurface(kImageOff, off);
    MakeSurface(kImageOn, on);
    MakeSurface(kImageDisabled, disabled);
    if (off)
        SetSize(off->width, off->height);
    ChildLayoutChanged(false);
    RegisterMessageReceiver(kUpdateColors, this);
}

CGUIButton::~CGUIButton()
{
    // The message bus and the focus manager were given this object's raw pointer, so each
    // registration has to be undone here. The global focus manager may already be gone.
    UnregisterMessageReceiver(kUpdateColors, this);
    if (m_broadcastRegistered >= 0)
        UnregisterMessageReceiver(m_broadcastRegistered, this);
    if (m_inFocusList && gKeyboardFocusManager)
        gKeyboardFocusManager->RemoveKeyboardFocusElement(this);
}

void CGUIButton::MakeSurface(int index, const CSkinImage* image)
{
    // A null image removes the surface. The background goes into the surface when it is created,
    // so a new m_background shows after the surface is created again.
    if (!image) {
        m_images[index].reset();
        return;
    }
    m_images[index] = std::make_unique<CGUISurface>();
    m_images[index]->CreateFromImage(image, 1, 0, m_background, true, 1.0f);
}

// ---- state ----

bool CGUIButton::IsLit() const
{
    // Blinking hides m_on without changing it, so the button falls back to its real state once the
    // blinking ends.
    if (m_blinking || m_blinkCount != 0)
        return m_blinkLit;
    return m_on;
}

int32_t CGUIButton::GetImageIndex() const
{
    // Disabled wins over focus and light. Otherwise the index is a sum: focused gives 2 and lit
    // gives 1, so a focused, lit button uses image 3.
    if (m_disabled)
        return kImageDisabled;
    return (m_focused ? 2 : 0) + (IsLit() ? 1 : 0);
}

void CGUIButton::RememberDrawnState() { m_lastDrawnLit = IsLit(); }

void CGUIButton::SetOn(bool on)
{
    // The exchange yields the old value in one step, so two threads setting the same state cannot
    // both see a change and announce it twice. Update finds the difference for drawing.
    const bool old = m_on.exchange(on);
    if (old != on && HasMIDIOutput())
        NotifyOutputChanged();
}

void CGUIButton::SetOnAndBroadcast(bool on)
{
    SetOn(on);
    m_pressed = false;
    // The event goes out even if the state did not change. Passing this as the sender makes
    // OnMessage ignore the value when the button listens to its own event.
    SendInternalMessage(GetEvent(0), OnStateData(m_on), this);
}

void CGUIButton::SetMessage(const std::u16string* text)
{
    std::lock_guard<std::mutex> guard(m_textLock);
    // Null counts as an empty text. Comparing under the lock avoids a redraw when the same text is
    // set repeatedly.
    const std::u16string next = text ? *text : std::u16string();
    if (next == m_message)
        return;
    m_message = next;
    m_dirty = true;
}

std::u16string CGUIButton::GetMessage() const
{
    std::lock_guard<std::mutex> guard(m_textLock);
    return m_message;
}

void CGUIButton::SetDisabled(bool disabled)
{
    if (m_disabled.exchange(disabled) != disabled)
        m_dirty = true;
    if (HasMIDIOutput())
        NotifyOutputChanged();
}

void CGUIButton::SetDisabledWithMessage(bool disabled, const std::u16string* text)
{
    // The reason is stored before the state changes, so MouseDown finds the new text as soon as
    // the button is disabled. Null clears it.
    m_disabledMessage = text ? *text : std::u16string();
    SetDisabled(disabled);
}

void CGUIButton::SetBlinking(bool blinking)
{
    if (m_blinking.exchange(blinking) != blinking)
        NotifyOutputChanged();
}

void CGUIButton::SetFocused(bool focused)
{
    if (m_focused != focused) {
        m_focused = focused;
        m_dirty = true;
    }
}

void CGUIButton::NotifyOutputChanged()
{
    if (!HasMIDIOutput())
        return;
    // The MIDI output state is 3 for disabled, 0 for lit and 1 for unlit. Since it uses IsLit, a
    // blinking button reports its current phase.
    SetMIDIOutputState(m_disabled ? 3 : (IsLit() ? 0 : 1));
    AnnounceMIDIOutputChange();
}

// ---- attributes ----

void CGUIButton::SetAttributes(int count, const char16_t* const* names, const char16_t* const* values)
{
    CGUIElement::SetAttributes(count, names, values);
    CGUIMIDIAssignableControl::SetAttributes(count, names, values);
    ParseOutputAttributes(count, names, values);
    // An earlier UserIO message is kept when these attributes do not describe one.
    if (auto parsed = ParseUserIOMessageAttributes(count, names, values))
        m_userio = std::move(parsed);

    // Images are collected first and turned into surfaces after the loop, so a background
    // attribute takes effect even when it is listed after the bitmaps.
    const CSkinImage* found[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
    bool messageOnGiven = false;
    CColorManager& colors = GetColorManager();
    ForEachAttribute(count, names, values, [&](std::u16string_view name, const std::u16string& value) {
        auto image = [&](int imageIndex) {
            m_imageNames[kNameOfImage[imageIndex]] = value;
            found[imageIndex] = FindSkinImage(value);
        };
        if (name == u"bitmap_on"sv)
            image(kImageOn);
        else if (name == u"bitmap_off"sv)
            image(kImageOff);
        else if (name == u"bitmap_active_on"sv)
            image(kImageFocusedOn);
        else if (name == u"bitmap_active_off"sv)
            image(kImageFocusedOff);
        else if (name == u"bitmap_disabled"sv)
            image(kImageDisabled);
        else if (name == u"background"sv) {
            m_background = colors.ParseColor(value);
            m_backgroundSlot = CColorManager::GetColorIndex(value);
        } else if (name == u"momentary"sv)
            SetMomentary(value == u"true"sv);
        else if (name == u"down_only"sv)
            SetDownOnly(value == u"true"sv);
        else if (name == u"mouse_down_only"sv)
            SetMouseDownOnly(value == u"true"sv);
        else if (name == u"broadcast_mouse_down"sv)
            m_broadcastOnPress = value == u"true"sv;
        else if (name == u"broadcast_mouse_up"sv)
            SetBroadcastMouseUp(value == u"true"sv);
        else if (name == u"can_drop"sv)
            m_canDrop = value == u"true"sv;
        else if (name == u"on"sv)
            SetOn(value == u"true"sv);
        else if (name == u"disabled"sv)
            m_disabled = value == u"true"sv;
        else if (name == u"round"sv)
            m_round = value == u"true"sv;
        else if (name == u"midi_repeat_broadcast"sv) {
            // Repeating depends on Run, so the task is started here without waiting for
            // AttachToParent; DetachFromParent leaves it running for the same reason.
            m_repeatWhileHeld = value == u"true"sv;
            if (m_repeatWhileHeld)
                CTask::Start();
        } else if (name == u"padding"sv)
            m_padding = AttributeInt(value.c_str());
        else if (name == u"font"sv)
            m_font = GetFontIndexByName(value);
        else if (name == u"message"sv)
            SetMessage(&value);
        else if (name == u"message_color"sv)
            m_messageColor = colors.ParseColor(value) & 0xFFFFFF;
        else if (name == u"message_on_color"sv) {
            m_messageOnColor = colors.ParseColor(value) & 0xFFFFFF;
            messageOnGiven = true;
        } else if (name == u"message_bgcolor"sv)
            m_messageBackground = colors.ParseColor(value);
        else if (name == u"halign"sv) {
            // Just the horizontal alignment is replaced; the other format flags stay. The values
            // are case-sensitive, and an unknown one leaves the format as it was.
            const uint32_t base = m_textFormat & ~uint32_t(platform::kTextCenter | platform::kTextRight);
            if (value == u"LEFT"sv)
                m_textFormat = base | platform::kTextLeft;
            else if (value == u"CENTER"sv)
                m_textFormat = base | platform::kTextCenter;
            else if (value == u"RIGHT"sv)
                m_textFormat = base | platform::kTextRight;
        } else if (name == u"disabled_message"sv)
            m_disabledMessage = value;
        else if (name == u"userio_value"sv)
            m_userioValue = AttributeInt(value.c_str());
        else if (name == u"update_from_broadcast"sv) {
            // The registered event number is stored, so a repeated attribute does not register
            // twice and the destructor unregisters the same number even if the event has changed
            // since.
            if (value == u"true"sv && m_broadcastRegistered < 0) {
                m_broadcastRegistered = GetEvent(0);
                RegisterMessageReceiver(m_broadcastRegistered, this);
            }
        } else
            JoinFocusListByAttribute(this, name, value, m_inFocusList);
    });
    // Without a colour of its own the lit text takes the normal one. This applies to each call, so
    // a later call lacking message_on_color makes both equal again.
    if (!messageOnGiven)
        m_messageOnColor = m_messageColor;

    if (found[kImageOn] && found[kImageOff]) {
        MakeSurface(kImageOff, found[kImageOff]);
        MakeSurface(kImageOn, found[kImageOn]);
        m_rect = CBigRect(0, found[kImageOff]->height, 0, found[kImageOff]->width);
        m_hasImages = true;
    } else if (!GetMessage().empty()) {
        BeginLayerDraw();
        SelectFontByIndex(m_font);
        const int32_t width = GetTextWidth(GetMessage());
        EndLayerDraw();
        CGUIFont* font = GetFontByIndex(m_font);
        const int32_t height = font ? font->Height() : 0;
        // A text button without a new off and on pair is sized by its text. With padding 4, a text
        // 50 wide and a font 12 high give 64 by 26; without a font the height is 14.
        m_rect = CBigRect(0, height + 2 * m_padding + 6, 0, width + 2 * m_padding + 6);
    }
    if (found[kImageFocusedOn] && found[kImageFocusedOff]) {
        MakeSurface(kImageFocusedOff, found[kImageFocusedOff]);
        MakeSurface(kImageFocusedOn, found[kImageFocusedOn]);
    }
    if (found[kImageDisabled])
        MakeSurface(kImageDisabled, found[kImageDisabled]);
}

// ---- UserIO ----

bool CGUIButton::SendUserIOEvent(bool pressed, bool fromMIDI, uint32_t modifiers)
{
    // False tells the caller to handle the input itself. True means it was dealt with here, even
    // if nothing was sent.
    if (!m_userio)
        return false;
    // With no output to report the state back, a momentary button shows the press itself; with
    // one, OnUserOutput sets the state.
    if (m_momentary && outputId == -1) {
        m_on = pressed;
        m_dirty = true;
    }
    // A copy is filled in so that the configured message stays unchanged as the template for the
    // next press.
    auto* message = new UserIO_IntMessageData(*m_userio);
    if (fromMIDI)
        message->flags |= 1u;
    if (pressed) {
        message->value = m_userioValue == -1 ? 1 : m_userioValue;
    } else {
        message->value = 0;
        // With m_userioValue at -1 a press sends 1 and a release sends 0. With 5, a press sends 5
        // and a release sends nothing, so the copy is deleted here.
        if (m_userioValue != -1) {
            delete message;
            return true;
        }
    }
    const bool ctrl = modifiers & platform::kModifierCtrl;
    const bool shift = modifiers & platform::kModifierShift;
    int32_t id = m_userio->id;
    // A ctrl or ctrl+shift press without an event of its own sends the
    // plain event rather than message 0.
    if (ctrl && shift && m_userio->ctrlShiftId != 0)
        id = m_userio->ctrlShiftId;
    else if (ctrl && !shift && m_userio->ctrlId != 0)
        id = m_userio->ctrlId;
    message->id = id;
    // Input from MIDI is queued unless m_threadSafe is set; mouse input is sent directly. The id
    // follows the modifiers, and shift alone keeps the plain one.
    if (fromMIDI && !m_threadSafe)
        QueueUserIOMessage(id, message);
    else
        SendUserIOMessage(id, message);
    return true;
}

void CGUIButton::OnUserOutput(const UserIO_MessageData& message)
{
    const int32_t value = message.GetInt();
    // Buttons sharing an output act as a choice group: value 2 lights the button whose
    // m_userioValue is 2 and turns off those with another value. Blinking and disabling by output
    // do not apply to them.
    if (m_userioValue >= 0) {
        SetOn(value == m_userioValue);
        m_dirty = true;
        return;
    }
    // Without a value of its own the button reads the output as a state: 1 is on, 2 blinks, 3 is
    // disabled and unlit, and other values are off. Blinking leaves m_on and m_disabled alone.
    if (value == 2) {
        if (!m_blinking) {
            m_blinking = true;
            NotifyOutputChanged();
        }
        return;
    }
    if (m_blinking.exchange(false))
        NotifyOutputChanged();
    SetOn(value == 1);
    const bool disabled = value == 3;
    if (m_disabled.exchange(disabled) != disabled)
        m_dirty = true;
    NotifyOutputChanged();
}

bool CGUIButton::OnMessage(int32_t id, void* data, void* sender)
{
    if (id == kUpdateColors) {
        for (int index = 0; index < 5; ++index) {
            const std::u16string& name = m_imageNames[kNameOfImage[index]];
            MakeSurface(index, name.empty() ? nullptr : FindSkinImage(name));
        }
        // The loop above built the surfaces with the old background, so they are created again
        // once the slot's new colour is known. A slot below 0 keeps the parsed colour.
        if (m_backgroundSlot >= 0) {
            m_background = GetColorManager().GetColor(m_backgroundSlot);
            for (auto& surface : m_images)
                if (surface)
                    surface->CreateFromImage(surface->GetImage(), 1, 0, m_background, true, 1.0f);
        }
        m_dirty = true;
        return false;
    }
    if (id == GetEvent(0)) {
        // The button's own events are not taken as a state, because on a mouse press their data
        // holds the modifiers.
        if (sender != this)
            SetOn(data != nullptr);
        m_dirty = true;
        return true;
    }
    return false;
}

// ---- mouse ----

void CGUIButton::DrawNow()
{
    // A button of a popup is drawn by the popup, on its own layer.
    if (!IsShown() || !ParentDisplayed() || HiddenUnderPopup(m_rect))
        return;
    BeginLayerDraw();
    Draw();
    const CBigRect rect = GetRect();
    AddDirtyRect(&rect);
    EndLayerDraw();
}

bool CGUIButton::MouseDown(const SGUIPoint*, uint32_t modifiers)
{
    if (m_disabled) {
        if (StatusBarHook() && !m_disabledMessage.empty())
            StatusBarHook()(m_disabledMessage, 3000);
        return false;
    }
    if (SendUserIOEvent(true, false, modifiers))
        return false;
    m_pressed = true;
    if (!m_takesUpSpace)
        return false;
    // A plain button toggles on the press, while a down-only one stays on however often it is
    // pressed.
    SetOn(m_downOnly ? true : !m_on);
    m_pointerInside = true;
    if (m_broadcastOnPress || m_momentary || m_downOnly || m_mouseDownOnly) {
        // The new state is drawn before the message goes out, so it is on the layer before a
        // receiver starts its work. The data here is the modifiers, not the on state.
        DrawNow();
        SendInternalMessage(GetEvent(modifiers), reinterpret_cast<void*>(static_cast<uintptr_t>(modifiers)), this);
    }
    return false;
}

bool CGUIButton::MouseUp(const SGUIPoint*, uint32_t modifiers)
{
    if (m_disabled)
        return false;
    if (SendUserIOEvent(false, false, modifiers))
        return false;
    m_pressed = false;
    if (!m_takesUpSpace)
        return false;
    if (m_momentary)
        SetOn(false);
    // A down-only button keeps its light and sends no release event; its event went out on the
    // press.
    if (m_downOnly) {
        SetOn(true);
        return false;
    }
    if (IsDisplayed())
        DrawNow();
    if (m_broadcastOnRelease)
        SendInternalMessage(GetEvent(modifiers), OnStateData(m_on), this);
    return false;
}

bool CGUIButton::MouseMove(const SGUIPoint* point)
{
    // With a UserIO message the state comes from SendUserIOEvent or OnUserOutput, so moving the
    // pointer must not change it.
    if (m_disabled || m_userio)
        return false;
    const bool wasOn = m_on;
    const bool hit = HitTest(point);
    if (!m_on && !m_mouseDownOnly && hit != m_pointerInside)
        SetOn(true);
    m_pointerInside = hit;
    if (m_downOnly)
        SetOn(true);
    if (wasOn != m_on)
        DrawNow();
    return false;
}

bool CGUIButton::HitTest(const SGUIPoint* point)
{
    if (!m_takesUpSpace || !HitTestRect(point))
        return false;
    if (!m_round)
        return true;
    const int64_t w = m_rect.right - m_rect.left;
    const int64_t h = m_rect.bottom - m_rect.top;
    // Distances are doubled to avoid half pixels at the centre. In a 20 by 20 button, offset (3,3)
    // gives 196 + 196 = 392, below 400 and inside; offset (2,2) gives 512 and is outside. In an
    // oblong button the circle spans the longer side and HitTestRect cuts it off.
    const int64_t dx = 2 * int64_t(point->x - m_rect.left) - w;
    const int64_t dy = 2 * int64_t(point->y - m_rect.top) - h;
    const int64_t d = std::max(w, h);
    return dx * dx + dy * dy < d * d;
}

// ---- MIDI ----

void CGUIButton::HandleMIDI(float value, uint32_t modifiers, uint32_t status)
{
    if (SendUserIOEvent(value > 0.0f, true, modifiers))
        return;
    // A disabled momentary button goes on, so that its pressed and held state still follows the
    // control; the checks below keep its events back.
    if (m_disabled && !m_momentary)
        return;
    // For a note-on any velocity but 0 is a press. Other messages need at least half of the range:
    // 0.5 presses, 0.49 releases.
    const bool press = MIDIKindOf(status) == 9 ? value != 0.0f : value >= 0.5f;
    if (press)
        modifiers |= platform::kModifierPress;
    if (!m_momentary) {
        if (press) {
            m_pressed = true;
            SetOn(m_downOnly ? true : !m_on);
            if (!m_disabled)
                SendEvent(modifiers, OnStateData(m_on));
        } else if (m_pressed) {
            // A release counts after a press was seen, so a control moving through its lower half
            // sends one release at most.
            m_pressed = false;
            if (m_broadcastOnRelease && !m_disabled)
                SendEvent(modifiers, OnStateData(m_on));
        }
    } else if (press) {
        m_pressed = true;
        // The start time is taken on the first press message of a hold, so further ones do not
        // delay the repeat. m_held is set last, after the times Run reads with it.
        if (m_repeatWhileHeld && !m_held) {
            m_holdStart = platform::GetMilliseconds();
            m_lastRepeat = -1;
            m_held = true;
        }
        SetOn(true);
        if (!m_disabled)
            SendEvent(modifiers, OnStateData(m_on));
    } else {
        m_pressed = false;
        if (m_held) {
            m_held = false;
            m_lastRepeat = -1;
        }
        SetOn(false);
        if (m_broadcastOnRelease && !m_disabled)
            SendEvent(modifiers, OnStateData(m_on));
    }
    if (IsVisible() && IsShown())
        m_dirty = true;
}

void CGUIButton::HandleMIDIStep(int32_t direction, int32_t, uint32_t)
{
    // Direction 0 switches on and any other switches off; the number of steps is ignored, so a
    // fast turn gives one event per call. With UserIO, turning back releases a momentary button
    // but sends another press for the rest.
    const bool negative = direction != 0;
    bool changedItself = false;
    if (!negative) {
        if (!SendUserIOEvent(true, true, 0)) {
            SetOn(true);
            changedItself = true;
        }
    } else if (!SendUserIOEvent(!m_momentary, true, 0)) {
        SetOn(false);
        changedItself = true;
    }
    if (changedItself) {
        if (IsVisible() && IsShown())
            m_dirty = true;
        SendEvent(0, nullptr);
    }
}

// ---- tick ----

void CGUIButton::Update()
{
    // This catches changes that set no dirty flag, such as SetOn. A hidden button is not drawn, so
    // its state is recorded as drawn to stop the difference from being found on each tick.
    if (IsLit() != m_lastDrawnLit) {
        m_dirty = true;
        if (!IsVisible())
            RememberDrawnState();
    }
    if (m_blinking || m_blinkCount != 0) {
        const uint32_t t = platform::GetMilliseconds();
        // The phase comes from the clock, not from the start of blinking, so buttons with the same
        // period blink in step. With a period of 500, time 1200 is lit (200 < 250) and 1300 is
        // dark. The period must not be 0.
        const bool phase = (t % m_blinkPeriod) < m_blinkPeriod / 2;
        if (phase != m_blinkLit) {
            m_blinkLit = phase;
            NotifyOutputChanged();
            // The count falls on each phase change, so 6 gives three full flashes. A negative
            // count is never reduced and blinks on.
            if (m_blinkCount > 0)
                --m_blinkCount;
            m_dirty = true;
        }
    }
}

float CGUIButton::GetPriority(uint32_t now)
{
    const float p = CGUITaskElement::GetPriority(now);
    // A negative base priority is raised to 0 first, so it cannot eat up the bonus that gets a
    // held button's repeat run sooner.
    return std::max(p, 0.0f) + (m_held ? 1.0f : 0.0f);
}

void CGUIButton::Run()
{
    m_lastRun = platform::GetMilliseconds();
    RunDrawStep();
    if (!m_held)
        return;
    const uint32_t now = platform::GetMilliseconds();
    // The signed difference stays right when the millisecond counter wraps. For a press at 1000,
    // time 1250 is still too early; a run at 1251 starts the repeat clock, and the first repeat
    // can go out at 1277.
    if (static_cast<int32_t>(now - (m_holdStart + 250)) <= 0)
        return;
    const int64_t last = m_lastRepeat;
    if (last < 0) {
        m_lastRepeat = now;
        return;
    }
    if (static_cast<int32_t>(now - (static_cast<uint32_t>(last) + 25)) > 0) {
        // The next interval counts from now, so a late run sends one repeat and does not make up
        // for missed ones.
        m_lastRepeat = now;
        SendEvent(0, OnStateData(true));
    }
}

// ---- drawing ----

void CGUIButton::DrawMessage()
{
    // The lock is held while drawing, so m_message is read directly: GetMessage would lock the
    // same non-recursive mutex again.
    std::lock_guard<std::mutex> guard(m_textLock);
    if (m_message.empty())
        return;
    // A top byte of 0xFF means no background, which is why SetAttributes keeps that byte for this
    // colour and masks it off for the text colours.
    if ((m_messageBackground >> 24) != 0xFF) {
        SRGB fill;
        UnpackRGB(m_messageBackground & 0xFFFFFF, fill);
        SetDrawColor(fill);
        FillRectCurrentColor(m_rect);
    }
    SRGB text;
    // The text colour follows m_on rather than IsLit, so the text keeps its colour while the image
    // blinks.
    UnpackRGB(m_on ? m_messageOnColor : m_messageColor, text);
    SetTextColors(text, nullptr);
    SetTextBackgroundTransparent(true);
    SelectFontByIndex(m_font);
    CBigRect area = m_rect;
    area.left += m_padding;
    area.right -= m_padding;
    DrawTextInRect(m_message, area, m_textFormat);
}

void CGUIButton::Draw()
{
    if (!m_takesUpSpace) {
        // Nothing is painted, but the state still counts as drawn, or Update would ask for a
        // redraw again and again.
        RememberDrawnState();
        m_dirty = false;
        return;
    }
    m_dirty = false;
    if (m_hasImages) {
        // The on image sets the position for every state, so the picture does not jump between
        // images of different sizes. In a rect 40 wide, an image 30 wide starts 5 pixels in.
        CGUISurface* sizing = m_images[kImageOn].get();
        CGUISurface* surface = m_images[GetImageIndex()].get();
        const int32_t width = m_rect.right - m_rect.left;
        const int32_t height = m_rect.bottom - m_rect.top;
        if (sizing && surface && width > 0 && height > 0) {
            const int32_t x = m_rect.left + (width - sizing->GetFrameWidth()) / 2;
            const int32_t y = m_rect.top + (height - sizing->GetFrameHeight()) / 2;
            // An untinted surface is blended with what lies beneath it, so the parent is told
            // before it is drawn; a tinted one is drawn directly.
            if (surface->GetTint() == kNoColor) {
                InvalidateInParent(nullptr);
                surface->DrawBlended(x, y);
            } else {
                surface->DrawAt(x, y);
            }
        }
    }
    DrawMessage();
    RememberDrawnState();
    m_dirty = false;
}

// ---- drag and drop, attach ----

bool CGUIButton::Drop(CGUIDragonDrop* payload, const SGUIPoint*)
{
    if (!m_canDrop)
        return false;
    // The button's receivers take the dropped paths: the program makes no
    // crates of them besides. The drop step has taken the payload out of
    // the live list already.
    if (payload)
        payload->MarkPathsTaken();
    // The hand-over object lives until the function returns and so spans the whole message call. A
    // null payload still sends the message, with null data.
    CGUIDragonDrop::CHandOver handOver(payload);
    SendInternalMessage(kCGUIButtonDrop, payload, this);
    return true;
}

void CGUIButton::DragEnter(CGUIDragonDrop*, const SGUIPoint*)
{
    if (!m_canDrop)
        return;
    // The state is saved before the button lights up as a drop target, so that DragLeave can put
    // it back.
    m_stateBeforeDrag = m_on;
    if (!m_on) {
        SetOn(true);
        if (IsDisplayed()) {
            DrawNow();
            Invalidate();
        }
    }
}

void CGUIButton::DragLeave(CGUIDragonDrop*, const SGUIPoint*)
{
    if (!m_canDrop || !m_on)
        return;
    SetOn(m_stateBeforeDrag);
    if (IsDisplayed()) {
        DrawNow();
        Invalidate();
    }
}

void CGUIButton::AttachToParent(CGUILayoutContainer* parent)
{
    CGUIElement::AttachToParent(parent);
    CTask::Start();
}

void CGUIButton::DetachFromParent(CGUILayoutContainer* parent)
{
    CGUIElement::DetachFromParent(parent);
    // A button that repeats while held keeps its task after being detached, since MIDI can still
    // hold it down.
    if (!m_repeatWhileHeld)
        CTask::Stop();
}

void CGUIButton::HideAndRedrawBackground()
{
    Hide();
    // The button is hidden first, then its area is invalidated one pixel further to the right and
    // bottom, so the parent repaints the background over its edge as well.
    CBigRect grown = GetRect();
    grown.bottom += 1;
    grown.right += 1;
    InvalidateInParent(&grown);
}
