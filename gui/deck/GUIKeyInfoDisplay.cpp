/*
 * Keeps a narrow readout in step with the key text of a deck's song. OnMessage swaps the song or
 * hears that its text changed, CheckKey compares the key with the text last shown and raises
 * m_changed, and the next Update copies the text, sets the width and has the parent lay out again.
 * Draw then paints from m_keyText without asking the song. Until Update has run, m_hasKey can be
 * ahead of both m_keyText and the rectangle.
 */
#include "gui/deck/GUIKeyInfoDisplay.h"

#include "core/MessageNames.h"
#include "core/ReferenceCounter.h"
#include "deck/VirtualPlayerManager.h"
#include "gui/toolkit/ColorManager.h"
#include "gui/toolkit/GUIDrawing.h"
#include "gui/toolkit/GUILayoutContainer.h"
#include "library/songs/ColumnVocabulary.h"
#include "library/songs/SongInfo.h"

#include <mutex>

namespace {

constexpr uint32_t kCaptionColour = 0xCCCCCC;
constexpr int32_t kKeyFont = 4;

} // namespace

CGUIKeyInfoDisplay::CGUIKeyInfoDisplay()
{
    m_borderColour = NamedRgb(u"kRGBInfoDisplayBorder");
    RegisterMessageReceiver(kChangedSongDeck, this);
    RegisterMessageReceiver(kChangedSongInfo, this);
    RegisterMessageReceiver(kUpdateColors, this);
}

CGUIKeyInfoDisplay::~CGUIKeyInfoDisplay()
{
    UnregisterMessageReceiver(kChangedSongDeck, this);
    UnregisterMessageReceiver(kChangedSongInfo, this);
    UnregisterMessageReceiver(kUpdateColors, this);
    SetSong(nullptr);
}

void CGUIKeyInfoDisplay::SetAttributes(int count, const char16_t* const* names, const char16_t* const* values)
{
    ReadDeckComponentAttributes(*this, count, names, values);
    CGUITaskElement::SetAttributes(count, names, values);
    ForEachAttribute(count, names, values, [&](std::u16string_view name, const std::u16string& value) {
        if (name != u"text_color")
            return;
        // A colour found by name keeps its index, so kUpdateColors can look it up again. Any other
        // value has a negative index and is parsed here once.
        m_textColourIndex = CColorManager::GetColorIndex(value);
        m_textColour = (m_textColourIndex >= 0 ? GetColorManager().GetColor(m_textColourIndex)
                                               : GetColorManager().ParseColor(value)) &
                       0xFFFFFF;
    });
    // No key yet: no room across; its height is the layout's.
    m_rect.right = m_rect.left;
    m_rect.bottom = m_rect.top + m_minHeight;
}

void CGUIKeyInfoDisplay::SetSong(CSongInfo* song) { ReplaceReference(m_song, song); }

// The copy is made while the song data lock is held, so callers can use it after the lock is gone.
// No song and no text both give an empty string, which CheckKey counts as no key.
std::u16string CGUIKeyInfoDisplay::SongKey() const
{
    if (m_song == nullptr)
        return {};
    std::lock_guard<CLock> guard(CSongInfo::SongDataLock());
    const char16_t* text = m_song->GetText(kColumnKey);
    return text ? std::u16string(text) : std::u16string();
}

void CGUIKeyInfoDisplay::CheckKey()
{
    if (m_song == nullptr) {
        if (m_hasKey) {
            m_hasKey = false;
            m_changed = true;
        }
        return;
    }
    const std::u16string key = SongKey();
    const bool hasKey = !key.empty();
    // m_keyText still holds what Update last stored, so an edit that leaves the key alone causes
    // no new layout.
    if (hasKey != m_hasKey || (hasKey && key != m_keyText))
        m_changed = true;
    m_hasKey = hasKey;
}

bool CGUIKeyInfoDisplay::OnMessage(int32_t id, void* data, void* sender)
{
    (void)sender;
    switch (id) {
    case kChangedSongDeck: {
        if (static_cast<int32_t>(reinterpret_cast<intptr_t>(data)) != deckIndex)
            return false;
        CVirtualPlayerManager* players = GetComponentPlayerManager(*this);
        SetSong(players ? players->GetSong(deckIndex) : nullptr);
        CheckKey();
        SetDirty(true);
        return true;
    }
    case kChangedSongInfo:
        // Without a song m_song is null and would equal null data, so null is turned away first.
        if (data == nullptr || data != static_cast<void*>(m_song))
            return false;
        CheckKey();
        return true;
    case kUpdateColors:
        if (m_textColourIndex >= 0)
            m_textColour = GetColorManager().GetColor(m_textColourIndex) & 0xFFFFFF;
        return false;
    default:
        return false;
    }
}

void CGUIKeyInfoDisplay::Update()
{
    if (!m_changed)
        return;
    const std::u16string key = m_hasKey ? SongKey() : std::u16string();
    if (key != m_keyText)
        m_keyText = key;
    // The width must be set before the parent is told, because GetWidth reads it from this
    // rectangle.
    m_rect.right = m_rect.left + (m_hasKey ? kKeyWidth : 0);
    ChildLayoutChanged(true);
    SetDirty(true);
    m_changed = false;
}

void CGUIKeyInfoDisplay::Draw()
{
    m_dirty = false;
    // A message may have set m_hasKey before Update widened the rectangle, so the width is tested
    // too.
    if (!m_hasKey || m_rect.right <= m_rect.left)
        return;
    SetDrawColor(ToRGB(NamedRgb(u"kRGBInfoDisplay")));
    FillRectCurrentColor(m_rect);
    SetDrawColor(ToRGB(m_borderColour));
    MoveDrawPosition(m_rect.left, m_rect.top);
    DrawLineTo(m_rect.left, m_rect.bottom - 1);
    MoveDrawPosition(m_rect.right - 1, m_rect.bottom - 1);
    DrawLineTo(m_rect.right - 1, m_rect.top);
    SetTextBackgroundTransparent(true);
    SelectFontByIndex(GetFontIndexByName(u"font_1_big"));
    SetTextColors(ToRGB(kCaptionColour), nullptr);
    CBigRect caption(m_rect.top + 1, m_rect.top + 8, m_rect.left, m_rect.right);
    DrawTextInRect(u"KEY", caption, kTextCentred);
    SelectFontByIndex(kKeyFont);
    SetTextColors(ToRGB(m_textColour), nullptr);
    CBigRect value(m_rect.top + 8, m_rect.bottom, m_rect.left - 4, m_rect.right - 4);
    // A longer key is cut, not shrunk: "F#min" shows as "F#m".
    DrawTextInRect(m_keyText.substr(0, 3), value, kTextCentred);
    AddDirtyRect(&m_rect);
}
