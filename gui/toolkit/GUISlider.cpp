/*
 * Turns mouse drags, MIDI input and UserIO outputs into one cap position between 0 and 1, maps
 * that position to a value, and paints the track and cap. Mouse handlers may draw at once, while
 * MIDI and output handlers set m_dirty, which Draw clears. SetAttributes depends on a fixed order:
 * surface and rectangle, snap points, range, cap travel, then the value. The snap and ctrl-click
 * points are read and written under separate locks that are not recursive, so a helper that takes
 * a lock must be called without it held.
 */
#include "gui/toolkit/GUISlider.h"

#include "gui/toolkit/ColorManager.h"
#include "gui/toolkit/GUIDrawing.h"
#include "gui/toolkit/GUISurface.h"
#include "gui/toolkit/SkinImages.h"
#include "platform/KeyCodes.h"

#include <algorithm>
#include <cmath>
#include <string_view>

using namespace std::string_view_literals;

namespace {
// The nearest point by the rule of the list: the first for which the key
// is at most its key, or which is the last, or for which the key is below
// the midpoint to the next point's key.
template <class Key>
const CSnapData* NearestPoint(const std::vector<CSnapData>& points, float key, Key keyOf)
{
    // The keys must rise along the list for the result to be the nearest point. With keys 0, 0.5
    // and 1, a key of 0.2 is below the midpoint 0.25 and gives the first point; 0.25 itself gives
    // the second, so a tie goes to the later point.
    for (size_t i = 0; i < points.size(); ++i) {
        // The test for the last point has to come before the midpoint line, which reads points[i +
        // 1].
        if (key <= keyOf(points[i]) || i + 1 == points.size())
            return &points[i];
        if (key < (keyOf(points[i]) + keyOf(points[i + 1])) * 0.5f)
            return &points[i];
    }
    // Reached only with an empty list; callers then use the linear range or leave the position
    // alone.
    return nullptr;
}
float PositionOf(const CSnapData& p) { return p.position; }
float ValueOf(const CSnapData& p) { return p.value; }
} // namespace

CGUISlider::CGUISlider()
{
    m_mappingValue = 0x4A00;
    m_midiModifierMask = 0x1000;
    m_stepSize = 0.001f;
}

CGUISlider::~CGUISlider()
{
    // The bus was given this pointer, so the registration is withdrawn before the object goes.
    if (m_colorsRegistered)
        UnregisterMessageReceiver(kUpdateColors, this);
}

void CGUISlider::SetAttributes(int count, const char16_t* const* names, const char16_t* const* values)
{
    // Range, value, track and snap points are collected in locals first and applied after the
    // loop, so their order in the attribute list does not matter. The exception is "align", which
    // tests m_horizontal as it stands when reached, so "horizontal" has to come before it.
    CGUIElement::SetAttributes(count, names, values);
    CGUIMIDIAssignableControl::SetAttributes(count, names, values);
    ParseOutputAttributes(count, names, values);
    // When no UserIO attributes are parsed, an event set earlier is kept.
    if (auto parsed = ParseUserIOMessageAttributes(count, names, values))
        m_userio = std::move(parsed);
    CColorManager& colors = GetColorManager();
    const CSkinImage* track = nullptr;
    // This default range replaces the member defaults only when a track image was found.
    float low = -1.0f, high = 1.0f, value = 0.0f;
    std::vector<float> snapValues;
    bool rightOffsetGiven = false;
    ForEachAttribute(count, names, values, [&](std::u16string_view name, const std::u16string& text) {
        const char16_t* v = text.c_str();
        if (name == u"bitmap_slider"sv)
            m_cap = FindSkinImage(text);
        else if (name == u"bitmap_bg"sv) {
            m_trackName = text;
            track = FindSkinImage(text);
        } else if (name == u"background"sv) {
            m_background = colors.ParseColor(text);
            m_backgroundSlot = CColorManager::GetColorIndex(text);
            // A slot of 0 or above can change colour later, so the slider listens for
            // kUpdateColors. The flag keeps a second call from registering twice and tells the
            // destructor to unregister.
            if (m_backgroundSlot >= 0 && !m_colorsRegistered) {
                RegisterMessageReceiver(kUpdateColors, this);
                m_colorsRegistered = true;
            }
        } else if (name == u"horizontal"sv)
            m_horizontal = text == u"true"sv;
        else if (name == u"mouse_up"sv)
            m_broadcastOnRelease = text == u"true"sv;
        else if (name == u"can_click_track"sv)
            m_trackClick = text == u"true"sv;
        else if (name == u"can_control_click"sv)
            m_ctrlClickEnabled = text == u"true"sv;
        else if (name == u"range_low"sv)
            low = AttributeFloat(v);
        else if (name == u"range_high"sv)
            high = AttributeFloat(v);
        else if (name == u"value"sv)
            value = AttributeFloat(v);
        else if (name == u"v_offset"sv)
            m_topOffset = AttributeInt(v);
        else if (name == u"h_offset"sv) {
            m_leftOffset = AttributeInt(v);
            // The left offset serves for both sides unless the right one was given. The flag
            // matters for an explicit 0: with hr_offset 0 followed by h_offset 5, the right offset
            // stays 0.
            if (!rightOffsetGiven && m_rightOffset == 0)
                m_rightOffset = m_leftOffset;
        } else if (name == u"hr_offset"sv) {
            m_rightOffset = AttributeInt(v);
            rightOffsetGiven = true;
        } else if (name == u"align"sv) {
            // Across the track: a vertical slider's LEFT/RIGHT move the cap
            // to the edges of x, a horizontal one's TOP/BOTTOM to the edges
            // of y (y 1 is the top); CENTER is the middle.
            if (!m_horizontal) {
                if (text == u"LEFT"sv)
                    m_xFraction = 0.0f;
                else if (text == u"RIGHT"sv)
                    m_xFraction = 1.0f;
                else if (text == u"CENTER"sv)
                    m_xFraction = 0.5f;
            } else {
                if (text == u"TOP"sv)
                    m_yFraction = 1.0f;
                else if (text == u"BOTTOM"sv)
                    m_yFraction = 0.0f;
                else if (text == u"CENTER"sv)
                    m_yFraction = 0.5f;
            }
        } else if (name == u"snap_values"sv) {
            for (const std::u16string& field : SplitAttributeList(text))
                snapValues.push_back(AttributeFloat(field.c_str()));
        } else if (name == u"userio_on_ctrl_click"sv)
            m_ctrlClickUserIO = LookupMessageName(text);
    });
    if (track) {
        m_track = std::make_unique<CGUISurface>();
        m_track->CreateFromImage(track, 1, 0, m_background, true, 1.0f);
        // CBigRect takes top, bottom, left, right. The element gets the size of the track image,
        // at the origin.
        m_rect = CBigRect(0, track->height, 0, track->width);
        const size_t k = snapValues.size();
        // Spreads the values evenly along the track: three values get positions 0, 0.5 and 1. A
        // single value sits at 0.5, which also avoids dividing by k - 1 = 0.
        for (size_t j = 0; j < k; ++j)
            AddSnapValue(k > 1 ? static_cast<float>(j) / static_cast<float>(k - 1) : 0.5f, snapValues[j]);
        // Each AddSnapValue call has set the range from the snap points, so the attribute range
        // assigned here is the one that remains.
        m_low = low;
        m_high = high;
        PostInternalMessage(kVelocitySliderRangeChange, this, this);
    }
    // The place does not change, but MoveTo computes the cap rectangle and the travel from the new
    // rectangle and cap image.
    MoveTo(m_rect.left, m_rect.top);
    // Comes last because the value is mapped through the range and snap points set above. The
    // default 0 in the range -1 to 1 puts the cap at 0.5.
    SetValue(value);
}

// ---- geometry ----

void CGUISlider::MoveTo(int32_t x, int32_t y)
{
    CGUIElement::MoveTo(x, y);
    // The parent draws the new place whole; nothing of an earlier cap is
    // left to wipe.
    m_capDrawn = false;
    // m_capRect is the cap at the element's top left corner, and the travel is what the track
    // leaves free: a 200-pixel track with a 30-pixel cap has 170. A cap wider than its track gives
    // a negative travel, so a 30-pixel cap on a 20-pixel track shifts by -10 * 0.5 = -5 and is
    // centred.
    if (m_cap) {
        m_capRect = CBigRect(y, y + m_cap->height, x, x + m_cap->width);
        m_travelWidth = (m_rect.right - m_rect.left) - m_cap->width;
        m_travelHeight = (m_rect.bottom - m_rect.top) - m_cap->height;
    } else {
        m_capRect = CBigRect(y, y, x, x);
        m_travelWidth = m_rect.right - m_rect.left;
        m_travelHeight = m_rect.bottom - m_rect.top;
    }
}

int32_t CGUISlider::GetWidth()
{
    return m_track ? m_track->GetFrameWidth() : m_rect.right - m_rect.left;
}

int32_t CGUISlider::GetHeight()
{
    return m_track ? m_track->GetFrameHeight() : m_rect.bottom - m_rect.top;
}

CBigRect CGUISlider::CurrentCapRect() const
{
    // A y fraction of 1 is the top, hence the 1 - y: with a travel of 170 and y = 0.25 the cap
    // lies lround(127.5) = 128 pixels down. The drawing offsets are not part of this rectangle,
    // which MouseDown uses to find the cap.
    CBigRect cap = m_capRect;
    const int32_t dx = static_cast<int32_t>(std::lround(m_travelWidth * m_xFraction.load()));
    const int32_t dy = static_cast<int32_t>(std::lround(m_travelHeight * (1.0f - m_yFraction.load())));
    cap.left += dx;
    cap.right += dx;
    cap.top += dy;
    cap.bottom += dy;
    return cap;
}

// ---- values ----

void CGUISlider::SetPosition(float position)
{
    // Changes only the fraction along the track; the one across it belongs to "align". Neither
    // redraws nor reports, which is left to the caller.
    position = std::clamp(position, 0.0f, 1.0f);
    if (m_horizontal)
        m_xFraction = position;
    else
        m_yFraction = position;
}

void CGUISlider::AddSnapValue(float position, float value)
{
    std::lock_guard<std::mutex> guard(m_snapLock);
    m_snaps.push_back(CSnapData{std::clamp(position, 0.0f, 1.0f), value});
    m_snapMode = true;
    // NearestPoint relies on this order. Points at equal positions keep the order in which they
    // were added.
    std::stable_sort(m_snaps.begin(), m_snaps.end(),
                     [](const CSnapData& a, const CSnapData& b) { return a.position < b.position; });
    // The range follows the outermost points: after adding (1, 10) and then (0, -10) it runs from
    // -10 to 10.
    m_low = m_snaps.front().value;
    m_high = m_snaps.back().value;
}

void CGUISlider::ClearSnapValues()
{
    std::lock_guard<std::mutex> guard(m_snapLock);
    // Snap mode and range stay as they are. With the list empty, GetValue and SetValue fall back
    // to the linear mapping.
    m_snaps.clear();
}

void CGUISlider::AddCtrlClickValue(float position, float value)
{
    std::lock_guard<std::mutex> guard(m_ctrlClickLock);
    // The position is only stored; CtrlClickJump chooses by value and works out the position from
    // the range.
    m_ctrlClicks.push_back(CSnapData{position, value});
    m_ctrlClickEnabled = true;
}

void CGUISlider::ClearCtrlClickValues()
{
    std::lock_guard<std::mutex> guard(m_ctrlClickLock);
    // Ctrl-click stays enabled, so a ctrl press on the cap still starts no drag, and CtrlClickJump
    // returns without moving it.
    m_ctrlClicks.clear();
}

float CGUISlider::GetValue() const
{
    const float position = GetPosition();
    if (m_snapMode) {
        std::lock_guard<std::mutex> guard(m_snapLock);
        if (const CSnapData* p = NearestPoint(m_snaps, position, PositionOf))
            return p->value;
    }
    return m_low + (m_high - m_low) * position;
}

void CGUISlider::SnapPosition()
{
    // The caller must not hold m_snapLock, since std::mutex cannot be locked twice by one thread.
    // SetPosition takes no lock and can be called under it.
    std::lock_guard<std::mutex> guard(m_snapLock);
    if (const CSnapData* p = NearestPoint(m_snaps, GetPosition(), PositionOf))
        SetPosition(p->position);
}

void CGUISlider::SetValue(float value)
{
    // Takes the position of the snap point nearest in value, or else the linear share of the
    // range: 0.5 in the range -1 to 1 gives 1.5 / 2 = 0.75. Values outside the range end at a stop
    // through the clamp.
    float target = 0.5f;
    bool found = false;
    if (m_snapMode) {
        // The guard has to end with this block, because SnapPosition below locks the same mutex.
        std::lock_guard<std::mutex> guard(m_snapLock);
        if (const CSnapData* p = NearestPoint(m_snaps, value, ValueOf)) {
            target = p->position;
            found = true;
        }
    }
    // An empty range has no positions: the cap stays in the middle.
    if (!found)
        target = m_high != m_low ? (value - m_low) / (m_high - m_low) : 0.5f;
    target = std::clamp(target, 0.0f, 1.0f);
    if (target != GetPosition()) {
        SetPosition(target);
        m_dirty = true;
    }
    if (m_snapMode)
        SnapPosition();
    // A slider on show is redrawn even when its position did not change.
    if (IsVisible() && IsShown())
        m_dirty = true;
}

void CGUISlider::CtrlClickJump()
{
    // Moves the cap to the ctrl-click value but does not draw or report; MouseDown and
    // HandleMIDI14 do that afterwards.
    float value = 0.0f;
    {
        std::lock_guard<std::mutex> guard(m_ctrlClickLock);
        if (m_ctrlClicks.empty())
            return;
        // Several points: the one whose value is nearest the current one.
        const float current = m_low + (m_high - m_low) * GetPosition();
        // The strict comparison keeps the earlier point on a tie: with points 0 and 1 and a
        // current value of 0.5, 0 is chosen.
        const CSnapData* chosen = &m_ctrlClicks.front();
        for (const CSnapData& p : m_ctrlClicks)
            if (std::fabs(p.value - current) < std::fabs(chosen->value - current))
                chosen = &p;
        // Copied out because the pointer into the list must not be used once the lock is released.
        value = chosen->value;
    }
    SetPosition(m_high != m_low ? (value - m_low) / (m_high - m_low) : 0.5f);
}

// ---- reporting ----

void CGUISlider::SendFloat(bool fromMIDI)
{
    // Needs m_userio to be set, which callers check first. The MIDI flag has to be in place before
    // the message is handed over.
    auto* message =
        NewUserIOFloatMessage(m_userio->id, m_userio->deckSet, m_userio->deck, GetPosition(), m_userio->property);
    if (fromMIDI)
        message->flags |= 1u;
    SendUserIOMessage(message->id, message);
}

void* CGUISlider::PositionData()
{
    // This is the address of the live fraction, not a copy: a receiver that reads it later sees
    // the position of that moment, and it is valid only as long as the slider exists.
    return m_horizontal ? static_cast<void*>(&m_xFraction) : static_cast<void*>(&m_yFraction);
}

void CGUISlider::DrawNow()
{
    if (!IsShown())
        return;
    BeginLayerDraw();
    Draw();
    EndLayerDraw();
}

// ---- mouse ----

bool CGUISlider::MouseDown(const SGUIPoint* point, uint32_t modifiers)
{
    // Set for a press anywhere on the slider, while m_dragging is set only for a press on the cap
    // that is not a ctrl-click.
    m_pressed = true;
    m_pressX = point ? point->x : 0;
    m_pressY = point ? point->y : 0;
    const CBigRect cap = CurrentCapRect();
    if (cap.ContainsPoint(m_pressX, m_pressY)) {
        const bool ctrl = modifiers & platform::kModifierCtrl;
        if (!ctrl || !m_ctrlClickEnabled) {
            // With Shift the cap moves at a twentieth of the speed: 100 pixels of mouse count as
            // 5.
            m_dragSpeed = (modifiers & platform::kModifierShift) ? 0.05f : 1.0f;
            m_dragStartX = m_xFraction;
            m_dragStartY = m_yFraction;
            m_dragging = true;
        } else if (m_ctrlClickUserIO == kNumUserIOMessages) {
            // No ctrl-click message was configured, so the slider jumps by itself. Otherwise only
            // the configured message is sent and the cap stays put.
            CtrlClickJump();
            if (!m_userio)
                DrawNow();
            if (m_userio)
                SendFloat(false);
            else
                SendInternalMessage(GetEvent(0), reinterpret_cast<void*>(static_cast<uintptr_t>(modifiers)), this);
        } else {
            SendUserIOMessage(m_ctrlClickUserIO, NewUserIOIntMessage(m_ctrlClickUserIO, deckSet, deckIndex, 1, 0));
        }
        return false;
    }
    // Sides are tested before above and below, so a press both left of and above the cap counts as
    // left.
    if (m_pressX < cap.left)
        ++m_clicks[0];
    else if (m_pressX >= cap.right)
        ++m_clicks[1];
    else if (m_pressY < cap.top)
        ++m_clicks[2];
    else
        ++m_clicks[3];
    // A press on the track does not move the cap; the report carries the unchanged position, and
    // the counters tell on which side the press fell.
    if (m_trackClick) {
        if (m_userio)
            SendFloat(false);
        else
            SendInternalMessage(GetEvent(0), PositionData(), this);
    }
    return false;
}

bool CGUISlider::MouseMove(const SGUIPoint* point)
{
    if (!m_dragging || !point)
        return false;
    // Kept so that a report goes out only if the position after snapping really differs.
    const float before = GetPosition();
    if (m_horizontal) {
        // A travel of 0 pixels has nowhere to move.
        if (m_travelWidth != 0)
            m_xFraction = std::clamp(
                m_dragStartX + static_cast<float>(point->x - m_pressX) / m_travelWidth * m_dragSpeed, 0.0f, 1.0f);
    } else if (m_travelHeight != 0) {
        // Measured from the press, not from the last move, so small moves add up even when
        // snapping puts the cap back in between. Upward is positive: 34 pixels up from 0.5 with a
        // travel of 170 gives 0.7, or 0.51 with Shift.
        m_yFraction = std::clamp(
            m_dragStartY + static_cast<float>(m_pressY - point->y) / m_travelHeight * m_dragSpeed, 0.0f, 1.0f);
    }
    if (m_snapMode)
        SnapPosition();
    // With a UserIO event the owner of the value moves the cap through the
    // bound output; a slider that no output answers follows the mouse
    // itself.
    if (!m_userio || outputId < 0)
        DrawNow();
    if (GetPosition() != before) {
        if (m_userio)
            SendFloat(false);
        else
            SendInternalMessage(GetEvent(0), PositionData(), this);
    }
    return false;
}

bool CGUISlider::MouseUp(const SGUIPoint*, uint32_t)
{
    // Worked out before the flags are cleared. If both conditions hold, one report is still sent.
    const bool due = (m_trackClick && m_pressed) || (m_broadcastOnRelease && m_dragging);
    m_pressed = false;
    m_dragging = false;
    if (due) {
        if (m_userio)
            SendFloat(false);
        else
            SendInternalMessage(GetEvent(0), PositionData(), this);
    }
    return false;
}

// ---- MIDI ----

void CGUISlider::HandleMIDI(float value, uint32_t modifiers, uint32_t status)
{
    HandleMIDI14(value, modifiers, status, -1);
}

void CGUISlider::HandleMIDI14(float x, uint32_t modifiers, uint32_t status, int32_t raw14)
{
    if (m_userio) {
        SendFloat(true);
        return;
    }
    if ((modifiers & platform::kModifierCtrl) && m_ctrlClickEnabled) {
        CtrlClickJump();
        // CtrlClickJump leaves the redraw to its caller; on the MIDI thread that means setting the
        // flag, not drawing.
        m_dirty = true;
    } else if (modifiers == 0) {
        // Scales by steps over a power of two so that the middle step lands exactly on 0.5: an x
        // of 64/127 becomes 64/128. The raw value 8191 would give 0.49994 and is set to 0.5
        // directly.
        float f;
        if (MIDIKindOf(status) == 14)
            f = x * 16383.0f / 16384.0f;
        else if (raw14 >= 0)
            f = raw14 == 8191 ? 0.5f : x * 16383.0f / 16384.0f;
        else
            f = x * 127.0f / 128.0f;
        const float before = GetValue();
        SetValue(m_low + (m_high - m_low) * f);
        if (IsVisible() && IsShown() && GetValue() != before)
            m_dirty = true;
    }
    // Sent for each modifier combination that gets here, including those that moved nothing.
    SendEvent(modifiers, PositionData());
}

void CGUISlider::HandleMIDIStep(int32_t direction, int32_t steps, uint32_t)
{
    // One step is 0.001 in units of the value, not of the position. Direction 0 raises and others
    // lower: 5 steps in direction 1 take 0.5 to 0.495.
    const float delta = static_cast<float>(steps) * 0.001f;
    SetValue(GetValue() + (direction != 0 ? -delta : delta));
    if (IsVisible() && IsShown())
        m_dirty = true;
    SendEvent(0, nullptr);
}

// ---- messages ----

void CGUISlider::OnUserOutput(const UserIO_MessageData& message)
{
    SetValue(message.GetFloat());
}

bool CGUISlider::OnMessage(int32_t id, void*, void*)
{
    if (id != kUpdateColors || m_backgroundSlot < 0)
        return false;
    // The tint is mixed into the track's pixels, so a new colour needs a new surface. If the image
    // is not found, the old track stays.
    if (const CSkinImage* track = FindSkinImage(m_trackName)) {
        m_track = std::make_unique<CGUISurface>();
        m_track->CreateFromImage(track, 1, 0, GetColorManager().GetColor(m_backgroundSlot), true, 1.0f);
    }
    m_dirty = true;
    return false;
}

// ---- drawing ----

CBigRect CGUISlider::DrawnCapRect() const
{
    if (!m_cap)
        return CBigRect();
    // The offsets shorten the way across x: a travel of 100 with offsets 10 left and 20 right
    // leaves 70, so a fraction of 0.5 gives 35 + 10 = 45. Vertically m_topOffset only shifts the
    // cap.
    const int32_t x = m_capRect.left +
                      static_cast<int32_t>((m_travelWidth - m_rightOffset - m_leftOffset) * m_xFraction.load()) +
                      m_leftOffset;
    const int32_t y = m_capRect.top +
                      static_cast<int32_t>(std::lround((1.0f - m_yFraction.load()) * m_travelHeight)) + m_topOffset;
    return CBigRect(y, y + m_cap->height, x, x + m_cap->width);
}

void CGUISlider::WipeOverhang(const CBigRect& cap)
{
    // The parts of the cap outside the element: above, below, then left
    // and right beside the element's rows.
    const int32_t rowsTop = std::max(cap.top, m_rect.top);
    const int32_t rowsBottom = std::min(cap.bottom, m_rect.bottom);
    // A cap spanning x 95 to 125 over an element spanning 100 to 120 leaves the strips 95 to 100
    // and 120 to 125. A side without overhang ends at or before its start and is left to the
    // IsEmpty test.
    const CBigRect parts[] = {
        CBigRect(cap.top, std::min(cap.bottom, m_rect.top), cap.left, cap.right),
        CBigRect(std::max(cap.top, m_rect.bottom), cap.bottom, cap.left, cap.right),
        CBigRect(rowsTop, rowsBottom, cap.left, std::min(cap.right, m_rect.left)),
        CBigRect(rowsTop, rowsBottom, std::max(cap.left, m_rect.right), cap.right),
    };
    for (const CBigRect& part : parts)
        if (!part.IsEmpty()) {
            InvalidateInParent(&part);
            AddDirtyRect(&part);
        }
}

void CGUISlider::Draw()
{
    // A cap wider than its track reaches beyond the element: what the last
    // one left there is wiped with the parent's background first.
    const CBigRect cap = DrawnCapRect();
    if (m_capDrawn && cap != m_lastCap)
        WipeOverhang(m_lastCap);
    if (m_track) {
        // DrawBlended mixes with what lies beneath, so the parent's background has to be there
        // first; DrawAt simply overwrites.
        if (m_track->GetTint() == kNoColor) {
            InvalidateInParent(nullptr);
            m_track->DrawBlended(m_rect.left, m_rect.top);
        } else {
            m_track->DrawAt(m_rect.left, m_rect.top);
        }
    }
    if (m_cap) {
        const int32_t x = cap.left;
        const int32_t y = cap.top;
        CGUISurface* layer = GetCurrentLayer();
        const uint32_t* capPixels = m_cap->Pixels();
        if (layer && layer->GetPixels() && capPixels) {
            uint32_t* pixels = layer->GetPixels();
            const int32_t stride = layer->GetStride();
            const int32_t height = layer->GetFrameHeight();
            for (int32_t cy = 0; cy < m_cap->height; ++cy) {
                for (int32_t cx = 0; cx < m_cap->width; ++cx) {
                    const int32_t px = x + cx;
                    const int32_t py = y + cy;
                    // The cap may hang over the layer's edges, so each pixel is tested before the
                    // target is addressed.
                    if (px < 0 || py < 0 || px >= stride || py >= height)
                        continue;
                    const uint32_t source = capPixels[static_cast<size_t>(cy) * m_cap->width + cx];
                    // The top byte of a skin pixel is transparency: 0 covers fully, 255 leaves the
                    // target. With 51, a source of 200 over 100 gives (200 * 204 + 100 * 51) / 255
                    // = 180.
                    const uint32_t transparency = source >> 24;
                    uint32_t& target = pixels[static_cast<size_t>(py) * stride + px];
                    uint32_t out = 0xFF000000u;
                    for (int shift = 0; shift < 24; shift += 8) {
                        const uint32_t s = (source >> shift) & 0xFF;
                        const uint32_t d = (target >> shift) & 0xFF;
                        out |= ((s * (255 - transparency) + d * transparency) / 255) << shift;
                    }
                    target = out;
                }
            }
        }
    }
    Invalidate();
    if (m_cap) {
        // The cap has its own dirty rectangle because it can reach past the element. Its place is
        // remembered so that the next Draw can wipe the overhang.
        AddDirtyRect(&cap);
        m_lastCap = cap;
        m_capDrawn = true;
    }
    m_dirty = false;
}
