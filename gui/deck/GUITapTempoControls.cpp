/*
 * Shows a deck's tempo as a tap field and lets a hardware button apply a tapped tempo. The field
 * sends presses and releases out as user messages and measures nothing itself: the tapped tempo
 * and the tap state come back as user outputs, and the state picks the text that is drawn. The
 * button finds the field of its deck by name and reads both values from it. Switching the button
 * on arms a timer, and its run step then either applies the tempo after five beats or gives up
 * after a fixed delay. The field receives outputs only once its attributes have been set.
 */
#include "gui/deck/GUITapTempoControls.h"

#include "core/MessageNames.h"
#include "core/TextConversion.h"
#include "core/UserIOMessageData.h"
#include "deck/TurntableDecoder.h"
#include "deck/VirtualPlayerManager.h"
#include "deck/beatgrid/BeatGrid.h"
#include "deck/beatgrid/BeatGridHolder.h"
#include "gui/toolkit/ColorManager.h"
#include "gui/toolkit/GUIDrawing.h"
#include "gui/toolkit/LayoutElementLookup.h"
#include "library/songs/SongInfo.h"
#include "platform/Clock.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr int32_t kValueFont = 5; // font_songinfo_resizable
constexpr uint32_t kTapHeaderColour = 0xCCCCCC;

std::u16string Tempo(double bpm)
{
    char text[32];
    // Two decimals always, so 128 reads "128.00"; a text too long for the buffer is cut, not
    // written past its end.
    std::snprintf(text, sizeof text, "%4.2f", bpm);
    return Latin1ToWide(text);
}

// The grid label: the beat-grid option is on and the deck's tempo comes
// from a grid.
bool GridLabel(CTurntableDecoder* player)
{
    if (player == nullptr || !IsBeatGridEnabled())
        return false;
    CBeatGridHolder* holder = player->GetVelocityManager().GetBeatGrid();
    return holder != nullptr && !holder->IsEmpty();
}

} // namespace

// ---- CGUITapTempoControl

CGUITapTempoControl::CGUITapTempoControl() = default;

CGUITapTempoControl::~CGUITapTempoControl()
{
    if (m_registered) {
        UnregisterUserOutputReceiver(kTapTempoBPM, this, deckIndex, deckSet);
        UnregisterUserOutputReceiver(kTapTempoState, this, deckIndex, deckSet);
    }
}

void CGUITapTempoControl::SetAttributes(int count, const char16_t* const* names, const char16_t* const* values)
{
    // The deck attributes come first because the receivers below are registered under deckIndex
    // and deckSet.
    ReadDeckComponentAttributes(*this, count, names, values);
    ParseOutputAttributes(count, names, values);
    CGUIMIDIAssignableControl::SetAttributes(count, names, values);
    if (m_registered) {
        UnregisterUserOutputReceiver(kTapTempoBPM, this, deckIndex, deckSet);
        UnregisterUserOutputReceiver(kTapTempoState, this, deckIndex, deckSet);
    }
    RegisterUserOutputReceiver(kTapTempoBPM, this, deckIndex, deckSet);
    RegisterUserOutputReceiver(kTapTempoState, this, deckIndex, deckSet);
    m_registered = true;
    ForEachAttribute(count, names, values, [&](std::u16string_view name, const std::u16string& value) {
        if (name == u"text_color")
            m_textColorIndex = CColorManager::GetColorIndex(value);
        else if (name == u"bottom_line")
            m_bottomLine = AttributeFlag(value.c_str());
    });
}

// Sends 1 for a press, and MouseUp sends 0. The display does not change here but when OnUserOutput
// receives a new state or tempo.
bool CGUITapTempoControl::MouseDown(const SGUIPoint*, uint32_t)
{
    SendUserIOMessage(kTapTempo, NewUserIOIntMessage(kTapTempo, deckSet, deckIndex, 1, -1));
    return false;
}

bool CGUITapTempoControl::MouseUp(const SGUIPoint*, uint32_t)
{
    SendUserIOMessage(kTapTempo, NewUserIOIntMessage(kTapTempo, deckSet, deckIndex, 0, -1));
    return false;
}

void CGUITapTempoControl::OnUserOutput(const UserIO_MessageData& message)
{
    if (message.id == kTapTempoBPM) {
        const double tempo = message.GetFloat();
        // Outputs may repeat a value; only a different one costs a redraw.
        if (tempo != m_tappedTempo) {
            m_tappedTempo = tempo;
            SetDirty(true);
        }
    } else if (message.id == kTapTempoState) {
        const int32_t state = message.GetInt();
        if (state != m_state) {
            m_state = state;
            SetDirty(true);
        }
    }
}

void CGUITapTempoControl::HandleMIDI(float value, uint32_t, uint32_t)
{
    m_pressedByMIDI = value != 0.0f;
    NotifyOutputChanged();
}

bool CGUITapTempoControl::HasSong() const { return GetComponentSong(*this) != nullptr; }

void CGUITapTempoControl::Update()
{
    // A redraw is already due. A tempo change missed here is caught by the first call after that
    // draw, since the comparison is with the values kept in the members.
    if (IsDirty())
        return;
    CTurntableDecoder* player = GetComponentDecoder(*this);
    const double tempo = player != nullptr && player->GetSong() != nullptr ? player->GetEffectiveBPM() : 0.0;
    const bool grid = GridLabel(player);
    if (tempo != m_deckTempo || grid != m_gridLabel) {
        m_deckTempo = tempo;
        m_gridLabel = grid;
        SetDirty(true);
    }
}

std::u16string CGUITapTempoControl::HeaderText() const
{
    if (m_state != kIdle || m_deckTempo == 0.0 || !HasSong())
        return {};
    return m_gridLabel ? u"GRID BPM" : u"BPM";
}

// Idle shows the deck's own tempo, the ready states the tapped one. The unrounded value stays in
// the member; only the text is rounded.
std::u16string CGUITapTempoControl::ValueText() const
{
    switch (m_state) {
    case kIdle:
        return m_deckTempo == 0.0 || !HasSong() ? u"TAP" : Tempo(m_deckTempo);
    case kFirstTap:
        return u"TAP";
    case kMeasuring:
        return u"...";
    case kReady:
    case kReadyAgain:
        return Tempo(m_tappedTempo);
    default:
        return {};
    }
}

void CGUITapTempoControl::Draw()
{
    m_dirty = false;
    SetDrawColor(ToRGB(NamedRgb(u"kRGBInfoDisplay")));
    // For a state beyond kReadyAgain neither the fill nor any text is drawn, only the optional
    // bottom line.
    if (m_state <= kReadyAgain)
        FillRectCurrentColor(m_rect);
    SetTextBackgroundTransparent(true);
    const uint32_t deckText = NamedRgb(u"kRGBDeckText");
    if (m_state == kIdle && m_deckTempo != 0.0 && HasSong()) {
        // Update skips its check while the control is dirty, so the label kept there may be out of
        // date by now.
        m_gridLabel = GridLabel(GetComponentDecoder(*this));
        SelectFontByIndex(GetFontIndexByName(u"font_1_big"));
        SetTextColors(ToRGB(kTapHeaderColour), nullptr);
        DrawTextInRect(HeaderText(), CBigRect(m_rect.top, m_rect.top + 12, m_rect.left, m_rect.right), kTextCentred);
        SelectFontByIndex(kValueFont);
        // The layout's text colour applies to the deck's tempo alone; "TAP", the dots and a tapped
        // tempo use the deck text colour, as does a negative index.
        const uint32_t colour =
            m_textColorIndex >= 0 ? GetColorManager().GetColor(m_textColorIndex) & 0xFFFFFF : deckText;
        SetTextColors(ToRGB(colour), nullptr);
        // The value starts at 9 while the header reaches down to 12, so the two boxes share three
        // rows. The transparent text background keeps the value from wiping out the header's lower
        // edge.
        DrawTextInRect(ValueText(), CBigRect(m_rect.top + 9, m_rect.bottom, m_rect.left, m_rect.right), kTextCentred);
    } else if (m_state <= kReadyAgain) {
        SelectFontByIndex(kValueFont);
        SetTextColors(ToRGB(deckText), nullptr);
        DrawTextInRect(ValueText(), m_rect, kTextCentred);
    }
    if (m_bottomLine) {
        SetDrawColor(ToRGB(NamedRgb(u"kRGBDeckBackground")));
        FillRectCurrentColor(CBigRect(m_rect.bottom - 1, m_rect.bottom, m_rect.left, m_rect.right));
    }
    AddDirtyRect(&m_rect);
}

int32_t CGUITapTempoControl::GetWidth()
{
    // The text is measured in the selected font, so this has to come before GetTextWidth. The
    // result is never less than the width the control already has.
    SelectFontByIndex(kValueFont);
    return std::max(GetTextWidth(u"888.88") + 8, m_rect.right - m_rect.left);
}

// The layout gives the height (the readout's two lines fit its 20 pixels).
int32_t CGUITapTempoControl::GetHeight() { return m_rect.bottom - m_rect.top; }

// ---- CGUITapTempoHardwareControl

CGUITapTempoHardwareControl::CGUITapTempoHardwareControl() : m_lastTap(platform::GetMilliseconds())
{
    CTask::Start();
}

void CGUITapTempoHardwareControl::SetAttributes(int count, const char16_t* const* names, const char16_t* const* values)
{
    CGUIButton::SetAttributes(count, names, values);
    ForEachAttribute(count, names, values, [&](std::u16string_view name, const std::u16string& value) {
        if (name == u"deck_id")
            deckIndex = AttributeInt(value.c_str());
    });
}

// Looked up afresh on each call, so no pointer to a layout element is kept. Deck 0 means A and any
// other index B; the result is null when the element is absent or of another type.
CGUITapTempoControl* CGUITapTempoHardwareControl::TapControl() const
{
    return dynamic_cast<CGUITapTempoControl*>(FindLayoutElement(deckIndex == 0 ? u"Tap Tempo A" : u"Tap Tempo B"));
}

void CGUITapTempoHardwareControl::SetOn(bool on)
{
    CGUIButton::SetOn(on);
    // Without a tap field there is nothing to time, so the button goes on unarmed. Each further
    // switch-on restarts both delays in Run.
    if (on && TapControl() != nullptr) {
        m_armed = true;
        m_lastTap = platform::GetMilliseconds();
    }
}

float CGUITapTempoHardwareControl::GetPriority(uint32_t now)
{
    CGUITapTempoControl* tap = TapControl();
    const int32_t state = tap != nullptr ? tap->GetState() : 0;
    CSongInfo* song = GetComponentSong(*this);
    const bool hasTempo = song != nullptr && song->GetBpm() != 0.0;
    // This query also has a side effect: it watches whether the song has a tempo and announces the
    // output when that changes.
    if (hasTempo != m_songHasTempo) {
        m_songHasTempo = hasTempo;
        NotifyOutputChanged();
    }
    if (state != 0 && state != 5)
        return 1.0f;
    // While armed the task asks for full priority, so that Run can notice its delays passing;
    // otherwise the button's own priority counts.
    return std::max(CGUIButton::GetPriority(now), m_armed ? 1.0f : -1.0f);
}

void CGUITapTempoHardwareControl::Run()
{
    CGUIButton::Run();
    CGUITapTempoControl* tap = TapControl();
    if (!m_armed || tap == nullptr)
        return;
    // Unsigned subtraction stays right when the millisecond counter wraps: from 0xFFFFFFF0 to 0x10
    // gives 32 ms.
    const uint32_t t = platform::GetMilliseconds() - m_lastTap.load();
    // This delay is tested first, so once it has passed with the button on, the tapped tempo is
    // dropped and not applied.
    if (IsOn() && t > kOffDelayMs) {
        CGUIButton::SetOn(false);
        m_armed = false;
        PostInternalMessage(kFocusOnLibrarySelector, nullptr, this);
        return;
    }
    // Five beats at the tapped tempo; nothing to apply without a tempo.
    const double tapped = tap->GetTappedTempo();
    // Stays armed and looks again on the next run; the negated test also turns away a NaN.
    if (!(tapped > 0.0))
        return;
    // The beat is cut to whole milliseconds: at 128 BPM 468.75 becomes 468, so the tempo is due
    // once more than 2340 ms have passed.
    const double fiveBeats = 5.0 * std::trunc(60000.0 / tapped);
    if (t > fiveBeats) {
        // Only kReady applies the tempo. In any other state the button is just switched off and
        // disarmed.
        if (tap->GetState() == CGUITapTempoControl::kReady)
            SendInternalMessage(deckIndex == 0 ? kTapTempoSetA : kTapTempoSetB, nullptr, this);
        CGUIButton::SetOn(false);
        m_armed = false;
    }
}
