/*
 * A rotary control whose whole state is one position from -1 to 1, with 0 at twelve o'clock.
 * SetValue and GetValue convert between that position and the low-to-high range, or between it and
 * a list of snap points. Mouse, MIDI and user output messages change the position, and the knob
 * then reports the value itself or applies it as a gain to an attached song, where the position
 * spans -24 to 24 dB. Update notices a position that differs from the drawn one and marks the knob
 * dirty; Draw then paints a film strip frame, arcs or a pointer spot.
 */
#include "gui/toolkit/GUIKnob.h"

#include "core/SettingsStore.h"
#include "gui/toolkit/ColorManager.h"
#include "gui/toolkit/GUIDrawing.h"
#include "gui/toolkit/GUISurface.h"
#include "gui/toolkit/SkinImages.h"
#include "library/songs/SongInfo.h"
#include "platform/KeyCodes.h"
#include "platform/TextRenderer.h"

#include <algorithm>
#include <cmath>
#include <string_view>

using namespace std::string_view_literals;

namespace {
constexpr float kPi = 3.14159265358979f;
constexpr int32_t kRGBBackgroundSlot = 0;
constexpr int32_t kRGBKnobAutoGainSlot = 109;

// The song must not be null. One without an analysed gain counts as 0 dB, so the sums that use
// this need no special case.
float AnalysedGainDb(const CSongInfo* song) { return song->HasAutoGain() ? static_cast<float>(song->GetAutoGainDb()) : 0.0f; }
} // namespace

CGUIKnob::CGUIKnob()
{
    m_mappingValue = 0x4A00;
    m_midiModifierMask = 0x1000;
    m_resetValue = (m_low + m_high) * 0.5f;
}

CGUIKnob::~CGUIKnob()
{
    // Undoes the registration made in Build; otherwise the bus would go on sending colour messages
    // to a destroyed knob.
    if (m_colorsRegistered)
        UnregisterMessageReceiver(kUpdateColors, this);
}

// Reads m_frameCount, m_background and m_disabled, so those must be set before the call. The knob
// takes its size from one frame; without an image it shrinks to a 1 by 1 rectangle.
void CGUIKnob::Build(const CSkinImage* image)
{
    m_image.reset();
    if (image) {
        m_image = std::make_unique<CGUISurface>();
        m_image->CreateFromImage(image, m_frameCount < 1 ? 1 : m_frameCount, 0, m_background, true,
                                 m_disabled ? 0.2f : 1.0f);
        m_rect = CBigRect(0, m_image->GetFrameHeight(), 0, m_image->GetFrameWidth());
    } else {
        m_rect = CBigRect(0, 1, 0, 1);
    }
    // This resets the centre to the middle of the frame, so a centre given by attributes has to be
    // applied after Build.
    m_centerX = (m_rect.right - m_rect.left) / 2;
    m_centerY = (m_rect.bottom - m_rect.top) / 2;
    m_autoGainColor = GetColorManager().GetColor(kRGBKnobAutoGainSlot);
    // SetAttributes can run more than once and builds each time; the flag keeps the receiver
    // registered once.
    if (!m_colorsRegistered) {
        RegisterMessageReceiver(kUpdateColors, this);
        m_colorsRegistered = true;
    }
}

void CGUIKnob::SetAttributes(int count, const char16_t* const* names, const char16_t* const* values)
{
    ReadDeckAttributes(count, names, values);
    CGUIElement::SetAttributes(count, names, values);
    CGUIMIDIAssignableControl::SetAttributes(count, names, values);
    ParseOutputAttributes(count, names, values);
    m_backlitOutputId = BindOutputAttribute(u"backlit_color_io", count, names, values);
    if (auto parsed = ParseUserIOMessageAttributes(count, names, values))
        m_userio = std::move(parsed);

    CColorManager& colors = GetColorManager();
    const CSkinImage* image = nullptr;
    m_background = colors.GetColor(kRGBBackgroundSlot);
    float low = -1.0f, high = 1.0f, value = 0.0f, centerH = 0.0f, centerV = 0.0f;
    bool resetGiven = false;
    float resetValue = 0.0f;
    bool disabled = false;
    // Values that depend on each other are gathered in locals first, because the attributes may
    // come in any order. They are applied after the loop, once the range, the image and the
    // disabled state are all known.
    ForEachAttribute(count, names, values, [&](std::u16string_view name, const std::u16string& text) {
        const char16_t* v = text.c_str();
        auto color = [&](uint32_t& target, int slot) {
            target = colors.ParseColor(text);
            // The colour index is kept beside the colour so that OnMessage can fetch the colour
            // again when the scheme changes; an index below zero is left alone there.
            m_colorSlots[slot] = CColorManager::GetColorIndex(text);
        };
        if (name == u"bitmap"sv) {
            m_imageName = text;
            image = FindSkinImage(text);
        } else if (name == u"background"sv) {
            m_background = colors.ParseColor(text);
            m_backgroundSlot = CColorManager::GetColorIndex(text);
        } else if (name == u"mark_radius"sv)
            m_markRadius = AttributeInt(v);
        else if (name == u"mark_length"sv)
            m_markLength = AttributeFloat(v);
        else if (name == u"num_images"sv)
            m_frameCount = AttributeInt(v);
        else if (name == u"range_low"sv)
            low = AttributeFloat(v);
        else if (name == u"range_high"sv)
            high = AttributeFloat(v);
        else if (name == u"value"sv)
            value = AttributeFloat(v);
        else if (name == u"ctrl_click_value"sv) {
            resetGiven = true;
            resetValue = AttributeFloat(v);
        } else if (name == u"center_h"sv)
            centerH = AttributeFloat(v);
        else if (name == u"center_v"sv)
            centerV = AttributeFloat(v);
        else if (name == u"snap_values"sv) {
            const std::vector<std::u16string> fields = SplitAttributeList(text);
            const size_t k = fields.size();
            for (size_t j = 0; j < k; ++j) {
                // A single value has no spread: it sits in the middle.
                const float at = k > 1 ? static_cast<float>(j) / static_cast<float>(k - 1) : 0.5f;
                AddSnapValue(at, AttributeFloat(fields[j].c_str()));
            }
        } else if (name == u"continuous"sv)
            m_continuous = text == u"true"sv;
        else if (name == u"clickable"sv)
            m_clickable = text == u"true"sv;
        else if (name == u"ctrl_clickable"sv)
            m_ctrlClickable = text == u"true"sv;
        else if (name == u"draw_arc"sv)
            m_drawArc = text == u"true"sv;
        else if (name == u"draw_mark"sv)
            m_drawMark = text == u"true"sv;
        else if (name == u"value_color_selected"sv)
            color(m_selectedColor, 0);
        else if (name == u"value_color_nonselected"sv)
            color(m_unselectedColor, 1);
        else if (name == u"value_color_backlit"sv)
            color(m_backlitColor, 2);
        else if (name == u"value_color_disabled"sv)
            color(m_disabledColor, 3);
        else if (name == u"twelve_oclock_aligned"sv)
            m_twelveOClock = text == u"true"sv;
        else if (name == u"knob_label"sv)
            m_label = text;
        else if (name == u"disabled"sv)
            disabled = text == u"true"sv;
    });
    m_disabled = disabled;
    Build(image);
    m_low = low;
    m_high = high;
    m_markWidth = 2;
    // SetValue below leaves the position alone when each snap value lies above the given one, so
    // the knob needs a defined starting place.
    m_position = 0.0f;
    m_resetValue = resetGiven ? resetValue : (low + high) * 0.5f;
    // An empty range has no positions: the reset position is the middle.
    m_resetPosition = high != low ? (m_resetValue - low) * 2.0f / (high - low) - 1.0f : 0.0f;
    SetValue(value);
    // Applied after Build, which has just put the centre in the middle. Giving either coordinate
    // replaces both, so the one left out becomes 0.
    if (centerH != 0.0f || centerV != 0.0f) {
        m_centerX = static_cast<int32_t>(centerH);
        m_centerY = static_cast<int32_t>(centerV);
    }
}

// ---- values ----

void CGUIKnob::AddSnapValue(float position, float value)
{
    // The lock covers the list while it grows and is sorted, since SnapToNearest, SetValue and
    // StepSnap walk it under the same lock.
    std::lock_guard<std::mutex> guard(m_snapLock);
    m_snapMode = true;
    m_snaps.push_back(SnapPoint{2.0f * position - 1.0f, value});
    // The searches rely on ascending positions. The stable sort keeps points at equal positions in
    // the order they were added.
    std::stable_sort(m_snaps.begin(), m_snaps.end(),
                     [](const SnapPoint& a, const SnapPoint& b) { return a.position < b.position; });
    // The range ends are the values at the outermost positions, not the smallest and largest
    // value, so low may be above high for a descending list.
    m_low = m_snaps.front().value;
    m_high = m_snaps.back().value;
}

// Moves the knob as well as returning the value: the position is rewritten to the chosen point. It
// takes m_snapLock, which is not recursive, so it must not be called with that lock held; the same
// goes for GetValue.
float CGUIKnob::SnapToNearest()
{
    std::lock_guard<std::mutex> guard(m_snapLock);
    if (m_snaps.empty())
        return 0.0f;
    const float position = m_position;
    for (size_t i = 0; i + 1 < m_snaps.size(); ++i) {
        const SnapPoint& p = m_snaps[i];
        const SnapPoint& q = m_snaps[i + 1];
        if (p.position <= position && position <= q.position) {
            // A position exactly halfway goes to the upper point: between -1 and 0, -0.5 becomes
            // 0, while -0.6 becomes -1.
            const SnapPoint& chosen = (q.position - position > position - p.position) ? p : q;
            m_position = chosen.position;
            return chosen.value;
        }
    }
    // Reached with a single point or a position outside the outermost points; the sign of the
    // position picks the end.
    const SnapPoint& chosen = position > 0.0f ? m_snaps.back() : m_snaps.front();
    m_position = chosen.position;
    return chosen.value;
}

float CGUIKnob::GetValue()
{
    if (m_snapMode)
        return SnapToNearest();
    // The reverse of SetValue: position 0.5 in a range of 0 to 10 gives 0 + 1.5 / 2 * 10 = 7.5.
    return m_low + (m_position + 1.0f) / 2.0f * (m_high - m_low);
}

void CGUIKnob::SetValue(float value)
{
    if (m_snapMode) {
        std::lock_guard<std::mutex> guard(m_snapLock);
        // The walk goes on to the end, so the last point in position order whose value does not
        // exceed the given one wins. With values 1, 2 and 4, a 3 selects the point of 2. If none
        // qualifies, the position stays.
        for (const SnapPoint& point : m_snaps)
            if (point.value <= value)
                m_position = point.position;
    } else if (m_high != m_low) {
        // In a range of 0 to 10, 7.5 gives 2 * 7.5 / 10 - 1 = 0.5. The result is not clamped, so a
        // value outside the range gives a position outside -1 to 1.
        m_position = 2.0f * (value - m_low) / (m_high - m_low) - 1.0f;
    } else {
        // An empty range: the knob stays in the middle.
        m_position = 0.0f;
    }
    // The snap lock is already released here. GetMIDIValue reads through GetValue, which takes
    // that lock itself, so announcing under it could deadlock.
    NotifyOutputChanged();
}

void CGUIKnob::StepSnap(bool forward)
{
    std::lock_guard<std::mutex> guard(m_snapLock);
    if (m_snaps.empty())
        return;
    const float position = m_position;
    const size_t n = m_snaps.size();
    for (size_t k = 0; k < n; ++k) {
        // Both directions share one loop: k counts from the starting end and i is the index it
        // stands for. The test k + 1 < n rules out the last point in the direction of travel, so i
        // + 1 and i - 1 stay inside the list.
        const size_t i = forward ? k : n - 1 - k;
        if (m_snaps[i].position == position && k + 1 < n) {
            m_position = m_snaps[forward ? i + 1 : i - 1].position;
            return;
        }
    }
    // Reached at the end of the list, where the knob stays put, or when the position matches no
    // snap point exactly, where it jumps to the end in the direction of travel.
    m_position = m_snaps[forward ? n - 1 : 0].position;
}

void CGUIKnob::SetDisabled(bool disabled)
{
    // The exchange stores the new state and tells whether it differs, so the surface is rebuilt on
    // a real change only.
    if (m_disabled.exchange(disabled) == disabled)
        return;
    if (m_image)
        m_image->CreateFromImage(m_image->GetImage(), m_image->GetFrameCount(), 0, m_image->GetTint(), true,
                                 disabled ? 0.2f : 1.0f);
    m_dirty = true;
}

bool CGUIKnob::SaveToRegistry(const char16_t* name, int32_t length)
{
    if (!name)
        return false;
    if (length < 1)
        return true;
    // Stored upside down and scaled to fit an integer: position 1 gives 0, the middle 10000 and -1
    // gives 20000. Code that reads the setting has to reverse this.
    const float scaled = (1.0f - m_position.load()) * 10000.0f;
    // The cast goes through a signed integer because converting a negative float straight to an
    // unsigned type is undefined.
    WriteSettingDword(std::u16string(name, static_cast<size_t>(length)), static_cast<uint32_t>(static_cast<int32_t>(scaled)));
    return true;
}

// ---- song gain ----

void CGUIKnob::ApplyPositionToSong(bool save)
{
    CSongInfo* song = m_gainSong;
    if (!song)
        return;
    const float position = m_position;
    // The position spans 24 dB each way: 0.5 is 12 dB, a factor of about 3.98. Full right gives
    // about 15.85, just under the limit of 16 tested below.
    const double gain = std::pow(10.0, position * 24.0 / 20.0);
    if (gain <= 16.0) {
        song->SetStoredGain(gain);
        song->SetPlaybackGain(gain);
    }
    if (m_autoGainOn) {
        // Stores the knob's distance from the automatic gain, not the gain itself. With a target
        // of -2 dB and an analysed gain of 5 dB, position 0.25 (6 dB) gives an adjustment of 6 - 3
        // = 3 dB. SetGainTarget adds the same parts back together.
        song->SetGainAdjustDb(position * 24.0f - (m_autoGainTarget + AnalysedGainDb(song)));
        save = true;
    }
    if (save)
        song->ScheduleTagWrite();
}

void CGUIKnob::SetGainTarget(CSongInfo* song)
{
    m_gainSong = song;
    m_dirty = true;
    if (song && m_autoGainOn && song->HasAutoGain()) {
        m_autoGainApplied = true;
        // Rebuilds the total in dB from its parts: an adjustment of 3, an analysed gain of 5 and a
        // target of -2 make 6 dB, which puts the knob at 6 / 24 = 0.25.
        float g = static_cast<float>(song->GetGainAdjustDb() + song->GetAutoGainDb()) + m_autoGainTarget;
        // A total just past the scale is pulled back to it, so 27 dB becomes 24. At 30 dB or
        // beyond, either way, the total is not used: the song plays at gain 1 and the knob stays
        // where it is.
        if (g > -30.0f && g < 30.0f) {
            g = std::clamp(g, -24.0f, 24.0f);
            const float linear = std::pow(10.0f, g / 20.0f);
            // A value other than 1 asks Update to read the song's playback gain once more and set
            // the position from it; 1 means nothing is pending.
            m_gainRefresh = linear;
            m_position = g / 24.0f;
            song->SetPlaybackGain(linear);
        } else {
            song->SetPlaybackGain(1.0);
        }
        return;
    }
    m_autoGainApplied = false;
    if (song)
        song->SetPlaybackGain(1.0);
}

// ---- reporting ----

void CGUIKnob::Report(bool fromMIDI, uint32_t modifiers, bool bus)
{
    // Read first because in snap mode GetValue also moves the knob onto its snap point, and the
    // output notice should follow that move.
    const float value = GetValue();
    NotifyOutputChanged();
    // A knob bound to a user message sends that and no event. Bit 0 of the flags marks a change
    // that came from MIDI. Without m_threadSafe the message is queued instead of being sent
    // directly.
    if (m_userio) {
        auto* message = NewUserIOFloatMessage(m_userio->id, m_userio->deckSet, m_userio->deck, value, m_userio->property);
        if (fromMIDI)
            message->flags |= 1u;
        if (m_threadSafe)
            SendUserIOMessage(message->id, message);
        else
            QueueUserIOMessage(message->id, message);
        return;
    }
    // The event carries a pointer to this member, which outlives the call where a local would not.
    // The next report overwrites it, so receivers should read the value and not keep the pointer.
    m_lastValue = value;
    if (bus)
        SendInternalMessage(GetEvent(0), &m_lastValue, this);
    else
        SendEvent(modifiers, &m_lastValue);
}

// ---- mouse ----

bool CGUIKnob::MouseDown(const SGUIPoint* point, uint32_t modifiers)
{
    // This and the other mouse handlers return false on every path, because the input router would
    // otherwise send the knob's event a second time, after Report has already sent it.
    if (m_disabled || !m_clickable)
        return false;
    // Ctrl puts the knob at its reset position and returns before m_dragging is set, so later
    // moves do not turn it. Snap knobs skip this and start an ordinary drag.
    if ((modifiers & platform::kModifierCtrl) && !m_snapMode && m_ctrlClickable) {
        m_position = m_resetPosition;
        if (m_gainSong) {
            const double gain = std::pow(10.0, m_resetPosition * 24.0 / 20.0);
            if (gain <= 16.0) {
                m_gainSong->SetStoredGain(gain);
                m_gainSong->SetPlaybackGain(gain);
            }
            if (m_autoGainOn) {
                m_gainSong->SetGainAdjustDb(0.0);
                m_gainSong->ScheduleTagWrite();
            }
        }
        m_dirty = true;
        Report(false, 0, true);
        return false;
    }
    if ((modifiers & platform::kModifierAlt) && !m_snapMode) {
        if (m_gainSong) {
            // Alt sets the knob to the gain that automatic gain alone would give, which is why the
            // adjustment is stored as 0. A sum of 6 dB puts it at 0.25 with a linear gain of about
            // 2.
            const float g = m_autoGainTarget + AnalysedGainDb(m_gainSong);
            m_position = g / 24.0f;
            const double gain = std::pow(10.0, g / 20.0);
            if (gain <= 16.0) {
                m_gainSong->SetStoredGain(gain);
                m_gainSong->SetPlaybackGain(gain);
            }
            if (m_autoGainOn) {
                m_gainSong->SetGainAdjustDb(0.0);
                m_gainSong->ScheduleTagWrite();
            }
        }
        m_dirty = true;
        Report(false, 0, true);
        return false;
    }
    // Shift makes the drag twenty times finer. It is read at the press, so pressing or letting go
    // of Shift during the drag changes nothing.
    m_dragSpeed = (modifiers & platform::kModifierShift) ? 0.05f : 1.0f;
    m_dragStartX = point ? point->x : 0;
    m_dragStartY = point ? point->y : 0;
    m_dragStartPosition = m_position;
    m_dragging = true;
    m_dirty = true;
    return false;
}

bool CGUIKnob::MouseMove(const SGUIPoint* point)
{
    if (m_disabled)
        return false;
    float position = m_position;
    // Measured from the press and not from the last move, so snapping the position in between does
    // not swallow small movements. Right and up both raise it, as y grows downward: 30 pixels
    // right and 10 up count as 40, or 2 with Shift, before the sensitivity.
    if (m_dragging && point)
        position = m_dragStartPosition +
                   static_cast<float>((point->x - m_dragStartX) + (m_dragStartY - point->y)) * m_dragSpeed * m_dragSensitivity;
    // Past one end, a continuous knob goes to the other end itself, without carrying over the
    // excess: 1.2 becomes -1. Other knobs stop at the end.
    if (m_continuous) {
        if (position < -1.0f)
            position = 1.0f;
        else if (position > 1.0f)
            position = -1.0f;
    } else {
        position = std::clamp(position, -1.0f, 1.0f);
    }
    m_position = position;
    // Snapping comes before the song is updated, so the gain follows the snapped position and not
    // the raw one.
    if (m_snapMode)
        SnapToNearest();
    ApplyPositionToSong(false);
    m_dirty = true;
    Report(false, 0, true);
    return false;
}

bool CGUIKnob::MouseUp(const SGUIPoint*, uint32_t)
{
    if (m_disabled)
        return false;
    if (m_gainSong) {
        // The release asks for the tag write that the moves leave out, so without automatic gain a
        // long drag schedules one write and not one per move.
        ApplyPositionToSong(true);
    }
    m_dragging = false;
    m_dirty = true;
    if (m_userio) {
        auto* message =
            NewUserIOFloatMessage(m_userio->id, m_userio->deckSet, m_userio->deck, GetValue(), m_userio->property);
        if (m_threadSafe)
            SendUserIOMessage(message->id, message);
        else
            QueueUserIOMessage(message->id, message);
    }
    return false;
}

// ---- MIDI ----

void CGUIKnob::HandleMIDI(float x, uint32_t modifiers, uint32_t)
{
    if ((modifiers & platform::kModifierCtrl) && !m_snapMode && m_ctrlClickable) {
        // A zero does nothing here, so a control that sends one value when pressed and zero when
        // let go resets the knob once.
        if (x == 0.0f)
            return;
        m_position = 0.0f;
        if (m_gainSong) {
            m_gainSong->SetStoredGain(1.0);
            m_gainSong->SetPlaybackGain(1.0);
            // Matches what ApplyPositionToSong computes at position 0: the knob stands at 0 dB, so
            // the adjustment cancels the target and the analysed gain.
            if (m_autoGainOn)
                m_gainSong->SetGainAdjustDb(-(m_autoGainTarget + AnalysedGainDb(m_gainSong)));
            m_gainSong->ScheduleTagWrite();
        }
        m_dirty = true;
        return;
    }
    // Other modifiers block the value, but Ctrl passes when the reset above did not apply, as on a
    // snap knob.
    if (modifiers != 0 && !(modifiers & platform::kModifierCtrl))
        return;
    // Takes x as a fraction of the range: 0.25 in a range of -1 to 1 gives the value -0.5.
    SetValue(m_low + x * (m_high - m_low));
    if (!m_gainSong)
        Report(true, modifiers, false);
    else
        ApplyPositionToSong(true);
    m_dirty = true;
}

void CGUIKnob::HandleMIDIStep(int32_t direction, int32_t steps, uint32_t)
{
    // A nonzero direction turns the knob down. A snap knob moves one point per call whatever the
    // number of steps; others move by steps times m_stepSize in value units, not in position.
    const bool negative = direction != 0;
    if (m_snapMode)
        StepSnap(!negative);
    else
        SetValue(GetValue() + (negative ? -1.0f : 1.0f) * static_cast<float>(steps) * m_stepSize);
    if (IsVisible() && IsShown())
        m_dirty = true;
    if (m_userio) {
        auto* message =
            NewUserIOFloatMessage(m_userio->id, m_userio->deckSet, m_userio->deck, GetValue(), m_userio->property);
        message->flags |= 1u;
        if (m_threadSafe)
            SendUserIOMessage(message->id, message);
        else
            QueueUserIOMessage(message->id, message);
    } else {
        SendEvent(0, nullptr);
    }
}

void CGUIKnob::NotifyOutputChanged()
{
    if (!HasMIDIOutput())
        return;
    SetMIDIOutputState(4);
    AnnounceMIDIOutputChange();
}

int32_t CGUIKnob::GetMIDIValue(int32_t, int32_t)
{
    float value = GetValue();
    // A range of exactly 0 to 1 is stretched to the MIDI range, so 0.5 becomes 63.5 and rounds to
    // 64. In other ranges the value itself is rounded and sent as it is.
    if (m_low == 0.0f && m_high == 1.0f)
        value *= 127.0f;
    return static_cast<int32_t>(std::lround(value));
}

// ---- messages ----

bool CGUIKnob::OnMessage(int32_t id, void*, void*)
{
    if (id != kUpdateColors)
        return false;
    CColorManager& colors = GetColorManager();
    // The background is refreshed before the image, because the surface is built with that colour.
    if (m_backgroundSlot >= 0)
        m_background = colors.GetColor(m_backgroundSlot);
    if (!m_imageName.empty()) {
        // Looked up again by name, so a changed skin supplies its own picture; if the name is not
        // found, the old surface stays.
        if (const CSkinImage* image = FindSkinImage(m_imageName)) {
            m_image = std::make_unique<CGUISurface>();
            m_image->CreateFromImage(image, m_frameCount < 1 ? 1 : m_frameCount, 0, m_background, true,
                                     m_disabled ? 0.2f : 1.0f);
        }
    } else if (m_image) {
        m_image->CreateFromImage(m_image->GetImage(), m_image->GetFrameCount(), 0, m_background, true,
                                 m_image->GetOpacity());
    }
    uint32_t* targets[4] = {&m_selectedColor, &m_unselectedColor, &m_backlitColor, &m_disabledColor};
    for (int i = 0; i < 4; ++i)
        if (m_colorSlots[i] >= 0)
            *targets[i] = colors.GetColor(m_colorSlots[i]);
    m_autoGainColor = colors.GetColor(kRGBKnobAutoGainSlot);
    m_dirty = true;
    // Returns false even after handling the message, the same answer as for messages it does not
    // know.
    return false;
}

void CGUIKnob::OnUserOutput(const UserIO_MessageData& message)
{
    // Tested first, so the backlight goes on following its output during a drag.
    if (m_backlitOutputId >= 0 && message.id == m_backlitOutputId) {
        m_backlit = message.GetBool();
        m_dirty = true;
        return;
    }
    // While the user is turning the knob, incoming values are ignored, as they would pull it away
    // from under the pointer.
    if (m_dragging && m_userio)
        return;
    if (message.kind == kUserIOIntKind) {
        // An integer is taken as a fraction of its range: 64 of 128 lands in the middle. A range
        // of 0 is replaced by 1 to avoid dividing by zero. Floats below are already in the knob's
        // own units.
        const int32_t range = message.GetRange() != 0 ? message.GetRange() : 1;
        SetValue(m_low + static_cast<float>(message.GetInt()) / static_cast<float>(range) * (m_high - m_low));
    } else {
        SetValue(message.GetFloat());
    }
    m_dirty = true;
}

// ---- tick and drawing ----

void CGUIKnob::Update()
{
    // A redraw is already due, so the rest can wait. SetGainTarget marks the knob dirty, which
    // puts its pending gain refresh off until Draw has cleared the flag.
    if (m_dirty)
        return;
    // Catches changes that do not mark the knob dirty themselves, such as a plain SetValue.
    if (m_position != m_drawnPosition)
        m_dirty = true;
    if (m_gainSong && m_gainRefresh != 1.0f) {
        m_gainRefresh = 1.0f;
        const double gain = m_gainSong->GetPlaybackGain();
        // The inverse of the gain formula: a gain of about 2 is 6 dB and gives 0.25. Zero or less
        // has no logarithm and goes to the low end.
        const float position = gain > 0.0 ? static_cast<float>(20.0 * std::log10(gain) / 24.0) : -1.0f;
        m_position = std::clamp(position, -1.0f, 1.0f);
        m_dirty = true;
    }
}

void CGUIKnob::DrawPointerSpot()
{
    uint32_t* pixels = nullptr;
    int32_t stride = 0;
    CGUISurface* layer = GetCurrentLayer();
    if (!layer || !layer->GetPixels())
        return;
    pixels = layer->GetPixels();
    stride = layer->GetStride();
    const int32_t layerHeight = layer->GetFrameHeight();
    const float position = m_position;
    // A continuous knob uses the full circle, others 0.85 of a half turn each way, about 153
    // degrees. The sign is negative because each pixel is turned back into the spot's own upright
    // frame, which makes the spot move clockwise.
    const float t = m_continuous ? -position * kPi : -position * 0.85f * kPi;
    // Sine and cosine are scaled by 65536 so that the pixel loop works in integers; the products
    // below carry the same 16 fraction bits.
    const int32_t cosT = static_cast<int32_t>(std::cos(t) * 65536.0f);
    const int32_t sinT = static_cast<int32_t>(std::sin(t) * 65536.0f);
    const int32_t r = m_markRadius;
    // Half the mark's length plus half a pixel, in steps of about 1/256 pixel; W is the same for
    // the width. The extra half pixel gives the spot a soft edge.
    const int32_t L = static_cast<int32_t>((m_markLength + 1.0f) * 127.5f);
    const int32_t W = (m_markWidth + 1) * 255 / 2;
    // While automatic gain is in effect and the knob is not being dragged, the spot is drawn at a
    // quarter of its strength.
    const int32_t s = (m_autoGainApplied && !m_dragging) ? 4 : 1;
    const int32_t cx = m_rect.left + m_centerX;
    const int32_t cy = m_rect.top + m_centerY;
    // Distance from the knob's centre to the middle of the mark, whose outer end therefore touches
    // the radius.
    const int64_t offset = static_cast<int64_t>((r - m_markLength / 2.0f) * 65536.0f);
    for (int32_t dy = -r; dy <= r; ++dy) {
        for (int32_t dx = -r; dx <= r; ++dx) {
            const int32_t px = cx + dx;
            const int32_t py = cy + dy;
            // The spot may reach past the layer, and the pixels are written directly, so points
            // outside it are skipped.
            if (px < 0 || py < 0 || px >= stride || py >= layerHeight)
                continue;
            const int64_t u = int64_t(dx) * cosT - int64_t(dy) * sinT;
            const int64_t v = int64_t(dx) * sinT + int64_t(dy) * cosT;
            const int64_t vd = std::llabs(v + offset) >> 8; // 1/256 pixel
            const int64_t ud = std::llabs(u) >> 8;
            const int32_t a = static_cast<int32_t>(std::clamp<int64_t>(L - vd, 0, 255));
            // With a width of 2, W is 382: on the axis the coverage is capped at 255, one pixel
            // out it is 382 - 256 = 126, and two pixels out it is 0.
            const int32_t b = static_cast<int32_t>(std::clamp<int64_t>(W - ud, 0, 255));
            const int32_t alpha = b * (a / s) / 256;
            if (alpha == 0)
                continue;
            uint32_t& pixel = pixels[static_cast<size_t>(py) * stride + px];
            uint32_t out = pixel & 0xFF000000u;
            for (int shift = 0; shift < 24; shift += 8) {
                const uint32_t c = (pixel >> shift) & 0xFF;
                // Blends each colour channel toward white and leaves the top byte alone: a channel
                // of 100 with alpha 128 becomes 49 + 128 = 177.
                out |= ((c * (255 - alpha) / 256 + alpha) & 0xFF) << shift;
            }
            pixel = out;
        }
    }
}

void CGUIKnob::DrawArcs(float position)
{
    const int32_t w = m_rect.right - m_rect.left;
    // At a width of 2 the radius computed below would be zero, leaving no arc to draw.
    if (w <= 2)
        return;
    // The drawing is made at four times the size and then reduced, which smooths the edges. Both
    // surfaces are square, based on the width alone, and are kept until the width changes.
    const int32_t big = 4 * w;
    if (!m_arcWork || m_arcWork->GetStride() != big) {
        m_arcWork = std::make_unique<CGUISurface>(CBigRect(0, big, 0, big));
        m_arcSurface = std::make_unique<CGUISurface>(CBigRect(0, w, 0, w));
    }
    uint32_t* pixels = m_arcWork->GetPixels();
    if (!pixels || !m_arcSurface->GetPixels())
        return;
    const int32_t stride = m_arcWork->GetStride();
    const uint32_t background =
        (m_image ? m_image->GetTint() : GetColorManager().GetColor(kRGBBackgroundSlot)) & 0xFFFFFF;
    const uint32_t lit = m_disabled ? m_disabledColor : (m_backlit ? m_backlitColor : m_selectedColor);
    const uint32_t unlit = m_autoGainApplied ? m_autoGainColor : m_unselectedColor;
    // The limit of 2.67 is 0.85 of pi, rounded; it keeps the mark and the colour change within the
    // span that arcColor accepts.
    const float angle = std::clamp(position * 0.85f * kPi, -2.67f, 2.67f);
    const float centre = 2.0f * w;
    // In final pixels the arc runs one pixel inside the edge: a width of 40 gives 4 * (20 - 1) =
    // 76 work pixels. The pen is 8 work pixels wide, so 2 on screen.
    const float radius = 4.0f * (w / 2.0f - 1.0f);
    constexpr float kHalfPen = 4.0f;
    // The colour of the arc at angle a (0 at twelve o'clock, clockwise), or
    // none outside the arcs.
    auto arcColor = [&](float a, uint32_t& out) {
        if (a < -2.67f || a > 2.67f)
            return false;
        if (!m_drawArc)
            return false;
        // Without the twelve o'clock option the lit part runs from the left end up to the knob's
        // angle; with it, between the top and that angle. At position 0.5 that means -2.67 to
        // 1.335, or 0 to 1.335.
        if (!m_twelveOClock) {
            out = a <= angle ? lit : unlit;
        } else if (angle < 0.0f) {
            out = (a >= angle && a <= 0.0f) ? lit : unlit;
        } else {
            out = (a >= 0.0f && a <= angle) ? lit : unlit;
        }
        return true;
    };
    const float rimX = centre + radius * std::sin(angle);
    const float rimY = centre - radius * std::cos(angle);
    // Here m_markLength is a fraction of the way from the rim to the centre, while DrawPointerSpot
    // uses it as a length in pixels. With a radius of 76, 0.25 puts the inner end 57 from the
    // centre.
    const float innerX = rimX + (centre - rimX) * m_markLength;
    const float innerY = rimY + (centre - rimY) * m_markLength;
    for (int32_t py = 0; py < big; ++py) {
        for (int32_t px = 0; px < big; ++px) {
            const float x = px + 0.5f - centre;
            const float y = py + 0.5f - centre;
            uint32_t color = background;
            const float distance = std::sqrt(x * x + y * y);
            uint32_t arc = 0;
            if (std::fabs(distance - radius) <= kHalfPen && arcColor(std::atan2(x, -y), arc))
                color = arc;
            if (m_drawMark) {
                const float sx = rimX - innerX, sy = rimY - innerY;
                const float length2 = sx * sx + sy * sy;
                // Finds the nearest point on the mark's line; the clamp to its ends gives the mark
                // round caps. A mark without length keeps t at 0 and becomes a dot on the rim,
                // with no division by zero.
                float t = length2 > 0.0f ? ((px + 0.5f - innerX) * sx + (py + 0.5f - innerY) * sy) / length2 : 0.0f;
                t = std::clamp(t, 0.0f, 1.0f);
                const float dx = px + 0.5f - (innerX + t * sx), dy = py + 0.5f - (innerY + t * sy);
                if (dx * dx + dy * dy <= kHalfPen * kHalfPen)
                    color = lit;
            }
            pixels[static_cast<size_t>(py) * stride + px] = 0xFF000000u | color;
        }
    }
    m_arcWork->StretchDrawInto(m_arcSurface->GetContext(), w, w, big, big);
    // The image has to go first, as the arcs are drawn over it.
    if (m_image)
        m_image->DrawAt(m_rect.left, m_rect.top);
    m_arcSurface->DrawPart(m_rect.left, m_rect.top, m_rect);
}

void CGUIKnob::Draw()
{
    if (m_image && m_image->GetTint() == kNoColor)
        InvalidateInParent(nullptr);
    // Read once, so the frame or arcs and the recorded m_drawnPosition agree. If the position
    // changes during drawing, the next Update sees the difference and asks for another draw.
    const float position = m_position;
    // Six or more frames are taken as a film strip of the turning knob. With 64 frames the middle
    // gives 63 * 0.5 = 31.5, cut to frame 31; the last frame appears only at the very end of the
    // range.
    if (m_image && m_frameCount >= 6) {
        const float fraction = std::clamp((position + 1.0f) / 2.0f, 0.0f, 1.0f);
        m_drawnFrame = static_cast<int32_t>(static_cast<float>(m_frameCount - 1) * fraction);
        m_image->DrawFrame(m_rect.left, m_rect.top, m_drawnFrame, false);
    } else if (m_drawArc || m_drawMark) {
        DrawArcs(position);
    } else {
        if (m_image)
            m_image->DrawFrame(m_rect.left, m_rect.top, m_drawnFrame, false);
        DrawPointerSpot();
    }
    m_drawnPosition = position;
    if (!m_label.empty()) {
        // A width below zero means not measured yet, so the label is measured once.
        if (m_labelWidth < 0)
            m_labelWidth = GetTextWidth(m_label);
        SRGB text, back;
        UnpackRGB(GetColorManager().GetColor(CColorManager::GetColorIndex(u"kRGBUnselectedText")), text);
        UnpackRGB(m_image ? m_image->GetTint() & 0xFFFFFF : GetColorManager().GetColor(kRGBBackgroundSlot), back);
        SetTextColors(text, &back);
        // If font 12 does not exist, the label is drawn in whichever font is already selected.
        if (GetFontByIndex(12))
            SelectFontByIndex(12);
        // The label takes the bottom nine pixels of the knob and is drawn last, on top of the
        // picture.
        const CBigRect area(m_rect.bottom - 9, m_rect.bottom, m_rect.left, m_rect.right);
        DrawTextInRect(m_label, area, platform::kTextCenter | platform::kTextSingleLine | platform::kTextNoPrefix);
    }
    m_dirty = false;
}
