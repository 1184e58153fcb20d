/*
 * Builds one cue row out of child widgets and keeps it in step with the song's cue. SetAttributes
 * creates the children once, after the deck and cue number are known, and Build also registers the
 * row for bus messages and the page offset. Each drawing reads the cue afresh under the song data
 * lock, so message handlers need only mark the row dirty. Presses go to the child under the point,
 * except on the colour button, where they open the palette; its pick comes back through OnMessage,
 * which stores the colour and announces the change.
 */
#include "gui/deck/GUIMarker.h"

#include "core/MessageNames.h"
#include "core/UserIOHub.h"
#include "core/UserIOMessageData.h"
#include "deck/VirtualPlayerManager.h"
#include "gui/deck/GUIDigitDisplays.h"
#include "gui/toolkit/ColorManager.h"
#include "gui/toolkit/GUIButton.h"
#include "gui/toolkit/GUIColorPicker.h"
#include "gui/toolkit/GUIDrawing.h"
#include "library/songs/SongInfo.h"
#include "library/songs/SongMarker.h"

#include <mutex>

namespace {

constexpr int32_t kBusIds[] = {kSongMarkerChanged, kChangedSongDeck, kUnifiedCuesAndLoopsMode, kUpdateColors};

void ApplyPairs(CGUIElement* element, std::initializer_list<std::pair<const char16_t*, std::u16string>> pairs)
{
    SGUIAttributes attributes;
    for (const auto& pair : pairs)
        attributes.Add(pair.first, pair.second);
    element->ApplyAttributes(attributes);
}

} // namespace

constexpr uint32_t CGUIMarker::kPalette[18];

// The empty colour is cached here and refreshed on kUpdateColors.
CGUIMarker::CGUIMarker()
{
    m_emptyColor = NamedRgb(u"kRGBButton");
    // The row redraws itself when its cue, song or page changes.
    SetContinuousTask(true);
}

CGUIMarker::~CGUIMarker()
{
    // Registration happens in Build, so a row that never received attributes has nothing to undo.
    if (m_built) {
        for (int32_t id : kBusIds)
            UnregisterMessageReceiver(id, this);
        UnregisterUserOutputReceiver(kCuePointOffset, this, deckIndex, deckSet);
    }
}

void CGUIMarker::SetAttributes(int count, const char16_t* const* names, const char16_t* const* values)
{
    // The deck attributes must be read before Build runs, because Build registers for the page
    // offset with deckIndex and deckSet and writes the deck number into the buttons' attributes.
    ReadDeckComponentAttributes(*this, count, names, values);
    CGUIHorizontalFlowContainer::SetAttributes(count, names, values);
    ForEachAttribute(count, names, values, [&](std::u16string_view name, const std::u16string& value) {
        if (name == u"number") {
            m_numberText = value;
            m_cueIndex = AttributeInt(value.c_str());
        }
    });
    // Attributes may arrive more than once; the children and registrations are made on the first
    // call only.
    if (!m_built)
        Build();
}

void CGUIMarker::Build()
{
    m_built = true;
    Start();
    for (int32_t id : kBusIds)
        RegisterMessageReceiver(id, this);
    RegisterUserOutputReceiver(kCuePointOffset, this, deckIndex, deckSet);

    // The deck id is a single digit: a negative index gives "0", and index 12 gives "2".
    const std::u16string deck = std::u16string(1, static_cast<char16_t>(u'0' + (deckIndex < 0 ? 0 : deckIndex % 10)));
    const std::u16string number = m_numberText.empty() ? u"0" : m_numberText;

    m_digits = new CGUIDisplayDigits();
    m_digits->SetSize(18, 18);
    m_digits->SetValue(m_cueIndex + 1);
    m_digits->fillColorIndex = CColorManager::GetColorIndex(u"kRGBButton");
    m_digits->frameColorIndex = m_digits->fillColorIndex;
    m_digits->textColorIndex = CColorManager::GetColorIndex(u"kRGBText");
    m_digits->SetFillColor(NamedRgb(u"kRGBButton"));
    m_digits->frameColor = NamedRgb(u"kRGBButton");
    m_digits->SetValue(m_cueIndex + 1);
    ApplyPairs(m_digits, {{u"integer", u"true"}, {u"min_width", u"18"}, {u"min_height", u"18"}});

    m_playButton = new CGUIButton(u"bCuePoint_Play_OFF.png", u"bCuePoint_Play_ON.png", u"bCuePoint_Play_DISABLED.png",
                                  u"kRGBPanelBackground");
    m_colorButton = new CGUIButton(u"bCuePoint_Play_OFF.png", u"bCuePoint_Play_ON.png",
                                   u"bCuePoint_Play_DISABLED.png", u"kRGBPanelBackground");
    // This button is only a frame and a hit area for the colour: Draw paints the swatch over it,
    // and MouseDown handles a press on it without passing it on.
    m_colorButton->SetDisabled(true);

    m_time = new CGUIDisplayTime(u"DigitsMed.png");
    ApplyPairs(m_time, {{u"min_width", u"51"}, {u"min_height", u"18"}, {u"text_bkcolor", u"kRGBButton"}});
    m_time->SetSize(51, 18);
    m_time->SetResizable(false, false);
    m_time->SetShown(false);

    m_addDelete = new CGUIButton(u"bCuePoint_Add_OFF.png", u"bCuePoint_Delete_OFF.png", u"bCuePoint_Add_DISABLED.png",
                                 u"kRGBPanelBackground");

    // The palette is held by the row and not added as a child, so layout does not place it;
    // MouseDown positions it at the press. Its event is the message the row already listens to,
    // which is how a pick reaches OnMessage.
    m_palette = std::make_unique<CGUIColorPicker>(6);
    m_palette->swatches.assign(std::begin(kPalette), std::end(kPalette));
    m_palette->event = kSongMarkerChanged;

    for (CGUIElement* child : {static_cast<CGUIElement*>(m_digits), static_cast<CGUIElement*>(m_playButton),
                               static_cast<CGUIElement*>(m_colorButton), static_cast<CGUIElement*>(m_time),
                               static_cast<CGUIElement*>(m_addDelete)})
        AddChild(child);

    ApplyPairs(m_playButton, {{u"userio_event", u"kCuePointOffline"},
                              {u"userio_output", u"kCuePointOffline"},
                              {u"userio_property", number},
                              {u"deck_id", deck}});
    ApplyPairs(m_addDelete, {{u"userio_event", u"kCuePointDeleteOffline"},
                             {u"userio_output", u"kCuePointDeleteOffline"},
                             {u"userio_property", number},
                             {u"deck_id", deck}});
    if (!m_toolTip.empty())
        for (CGUIElement* child : {static_cast<CGUIElement*>(m_digits), static_cast<CGUIElement*>(m_playButton),
                                   static_cast<CGUIElement*>(m_colorButton), static_cast<CGUIElement*>(m_time),
                                   static_cast<CGUIElement*>(m_addDelete), static_cast<CGUIElement*>(m_palette.get())})
            ApplyPairs(child, {{u"tooltip", m_toolTip}});
}

CSongInfo* CGUIMarker::Song() const { return GetComponentSong(*this); }

bool CGUIMarker::ReadCue(double& milliseconds, uint32_t& colour) const
{
    CSongInfo* song = Song();
    if (song == nullptr)
        return false;
    // The cue pointer is used only while the lock is held. The start and colour are copied out, so
    // callers work without the lock.
    std::lock_guard<CLock> guard(CSongInfo::SongDataLock());
    const CSongMarker* cue = song->GetCuePoint(m_cueIndex);
    if (cue == nullptr || cue->start < 0)
        return false;
    milliseconds = cue->start; // cue positions are kept in milliseconds
    colour = cue->colour & 0xFFFFFF;
    return true;
}

CBigRect CGUIMarker::GetSwatchRect() const
{
    if (m_colorButton == nullptr)
        return CBigRect();
    // CBigRect takes top, bottom, left, right. The inset of 3 pixels leaves the button's edge
    // visible around the swatch.
    const CBigRect r = m_colorButton->GetRect();
    return CBigRect(r.top + 3, r.bottom - 3, r.left + 3, r.right - 3);
}

void CGUIMarker::Draw()
{
    // After a page change the old position may be stale, so this pass asks the parent for a new
    // layout and draws nothing. The flag is cleared first, so a drawing started by that call does
    // not ask again.
    if (m_pageChanged && m_parent != nullptr) {
        m_pageChanged = false;
        m_parent->ChildLayoutChanged(true);
        return;
    }
    double milliseconds = 0.0;
    uint32_t colour = 0;
    if (ReadCue(milliseconds, colour)) {
        m_time->SetTime(static_cast<float>(milliseconds));
        m_time->SetShown(true);
        m_swatchColor = colour;
    } else {
        m_time->SetShown(false);
        m_swatchColor = m_emptyColor;
    }
    const bool noSong = Song() == nullptr;
    // The button is touched only when the state differs, which avoids sending an output
    // notification on each drawing.
    if (m_addDelete->IsDisabled() != noSong) {
        m_addDelete->SetDisabled(noSong);
        m_addDelete->NotifyOutputChanged();
    }
    CGUIHorizontalFlowContainer::Draw();
    if (m_takesUpSpace) {
        // Painted after the base class has drawn the children, otherwise the button image would
        // cover the colour. A row off the page paints no swatch.
        const CBigRect swatch = GetSwatchRect();
        SetDrawColor(ToRGB(m_swatchColor));
        FillRectCurrentColor(swatch);
        AddDirtyRect(&swatch);
    }
}

bool CGUIMarker::MouseDown(const SGUIPoint* point, uint32_t modifiers)
{
    // The rows's own children are what lies under a point inside it.
    CGUIElement* found = CGUIHorizontalFlowContainer::ElementAt(point);
    m_captured = found;
    // A press on the row's own background captures nothing and is reported as unhandled.
    if (found == nullptr || found == this)
        return m_captured = nullptr, false;
    if (found == m_colorButton) {
        double milliseconds = 0.0;
        uint32_t colour = 0;
        // An unset cue has no colour to edit, so the palette stays closed.
        if (!ReadCue(milliseconds, colour))
            return false;
        m_palette->SetPosition(point->x, point->y);
        return m_palette->MouseDown(point, modifiers);
    }
    return found->MouseDown(point, modifiers);
}

bool CGUIMarker::MouseUp(const SGUIPoint* point, uint32_t modifiers)
{
    // The capture is dropped before the release is passed on, so each press gets at most one
    // release. The colour button gets none, since its press went to the palette.
    CGUIElement* captured = m_captured;
    m_captured = nullptr;
    if (captured == nullptr || captured == m_colorButton)
        return false;
    return captured->MouseUp(point, modifiers);
}

bool CGUIMarker::HitTest(const SGUIPoint* point) { return m_takesUpSpace && HitTestRect(point); }

bool CGUIMarker::OnMessage(int32_t id, void* data, void* sender)
{
    switch (id) {
    case kSongMarkerChanged:
        // Only a pick from this row's own palette edits the cue; the same message from any other
        // sender just causes a redraw.
        if (sender == m_palette.get()) {
            if (CSongInfo* song = Song()) {
                bool changed = false;
                {
                    std::lock_guard<CLock> guard(CSongInfo::SongDataLock());
                    CSongMarker* cue = song->GetCuePoint(m_cueIndex);
                    if (cue != nullptr && cue->start != -1) {
                        cue->colour = m_palette->chosenColor & 0xFFFFFF;
                        changed = true;
                    }
                }
                // Saving and announcing happen after the lock is released. The message names the
                // row as sender, not the palette, so receiving it back does not start another
                // edit.
                if (changed) {
                    song->ScheduleTagWrite();
                    SendInternalMessage(kSongMarkerChanged, song, this);
                }
            }
        }
        SetDirty(true);
        return true;
    case kChangedSongDeck:
        // The message carries the deck number in the pointer value itself, not an address.
        if (static_cast<int32_t>(reinterpret_cast<intptr_t>(data)) == deckIndex)
            SetDirty(true);
        return true;
    case kUnifiedCuesAndLoopsMode:
        return true;
    case kUpdateColors:
        // Refreshed before the redraw, because Draw uses the cached value for an unset cue.
        m_emptyColor = NamedRgb(u"kRGBButton");
        SetDirty(true);
        CGUIHorizontalFlowContainer::OnMessage(id, data, sender);
        return true;
    default:
        return CGUIHorizontalFlowContainer::OnMessage(id, data, sender);
    }
}

void CGUIMarker::OnUserOutput(const UserIO_MessageData& message)
{
    if (message.id != kCuePointOffset)
        return;
    const int32_t offset = message.GetInt();
    // With five rows a page, offset 5 shows cue indices 5 to 9; index 10 is off the page.
    const bool onPage = offset <= m_cueIndex && m_cueIndex < offset + kRowsPerPage;
    // Compared before the two setters below, which overwrite the old state.
    const bool changed = onPage != IsVisible() || onPage != m_takesUpSpace;
    SetVisible(onPage);
    SetTakesUpSpace(onPage);
    m_pageChanged = true;
    SetDirty(true);
    // A row leaving the page draws no more, so it asks for the new layout
    // itself.
    if (changed && !onPage && m_parent != nullptr) {
        m_pageChanged = false;
        m_parent->ChildLayoutChanged(true);
    }
}
