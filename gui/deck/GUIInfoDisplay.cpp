#include "gui/deck/GUIInfoDisplay.h"

#include "core/MessageNames.h"
#include "core/TextConversion.h"
#include "deck/TurntableDecoder.h"
#include "deck/VirtualPlayerManager.h"
#include "gui/deck/GUIDropTargets.h"
#include "gui/deck/InfoDisplayText.h"
#include "gui/toolkit/ColorManager.h"
#include "gui/toolkit/GUIDragonDrop.h"
#include "gui/toolkit/GUIDrawing.h"
#include "library/songs/ColumnVocabulary.h"
#include "library/songs/SongInfo.h"

#include <memory>
#include <mutex>

namespace {

constexpr uint32_t kLeftCentred = 0x824;

// "display_type" names in kind order.
constexpr const char16_t* kKindNames[CGUIInfoDisplay::kKindCount] = {
    u"kSongTitle",           u"kArtist",
    u"kTime",                u"kPlayTime",
    u"kElapsedTime",         u"kRemainingTime",
    u"kBpm",                 u"kPitchNavigator",
    u"kMasterDeck",          u"kPlaybackModeIndicator",
    u"kGridEditModeIndicator", u"kLoopingModeIndicator",
    u"kAutoLoopValue",       u"kLoopSlotIndicator",
    u"kPitchRangeIndicator", u"kSyncIndicator",
    u"kUserIODisplay",       u"kUserIODisplayTitle",
    u"kUserIODisplayFraction", u"kUserIODisplayPercent",
    u"kUserIODisplayRange",  u"kUserIODisplayHiLoRange",
    u"kUserIODisplayTextSwitch",
};

uint32_t Colour(const std::u16string& value)
{
    const int32_t slot = CColorManager::GetColorIndex(value);
    return (slot >= 0 ? GetColorManager().GetColor(slot) : GetColorManager().ParseColor(value)) & 0xFFFFFF;
}

int32_t DeckOf(void* data) { return static_cast<int32_t>(reinterpret_cast<intptr_t>(data)); }

} // namespace

CGUIInfoDisplay::CGUIInfoDisplay()
{
    RegisterMessageReceiver(kChangedSongDeck, this);
    RegisterMessageReceiver(kMissingSongDeck, this);
    RegisterMessageReceiver(kChangedSongInfo, this);
}

CGUIInfoDisplay::~CGUIInfoDisplay()
{
    UnregisterMessageReceiver(kChangedSongDeck, this);
    UnregisterMessageReceiver(kMissingSongDeck, this);
    UnregisterMessageReceiver(kChangedSongInfo, this);
    SetSong(nullptr);
}

void CGUIInfoDisplay::SetAttributes(int count, const char16_t* const* names, const char16_t* const* values)
{
    ReadDeckComponentAttributes(*this, count, names, values);
    CGUITaskElement::SetAttributes(count, names, values);
    ForEachAttribute(count, names, values, [&](const std::u16string& name, const std::u16string& value) {
        if (name == u"display_type") {
            // A name of no kind leaves the kind as it was.
            for (int32_t kind = 0; kind < kKindCount; ++kind)
                if (value == kKindNames[kind])
                    m_kind = kind;
        } else if (name == u"text_color") {
            m_textColour = Colour(value);
        } else if (name == u"background") {
            m_backgroundColour = Colour(value);
        }
    });
}

void CGUIInfoDisplay::SetSong(CSongInfo* song)
{
    if (song == m_song)
        return;
    if (song)
        song->AddRef();
    CSongInfo* old = m_song;
    m_song = song;
    if (old)
        old->Release();
}

bool CGUIInfoDisplay::OnMessage(int32_t id, void* data, void*)
{
    switch (id) {
    case kChangedSongDeck: {
        if (DeckOf(data) != deckIndex)
            return false;
        CVirtualPlayerManager* players = GetComponentPlayerManager(*this);
        SetSong(players ? players->GetSong(deckIndex) : nullptr);
        m_error = kNoError;
        SetDirty(true);
        return false;
    }
    case kMissingSongDeck:
        if (DeckOf(data) != deckIndex)
            return false;
        m_error = kFileNotFound;
        SetDirty(true);
        return false;
    case kChangedSongInfo:
        if (data != nullptr && data == static_cast<void*>(m_song))
            SetDirty(true);
        return false;
    default:
        return false;
    }
}

double CGUIInfoDisplay::PlaySeconds() const
{
    CVirtualPlayerManager* players = GetComponentPlayerManager(*this);
    CTurntableDecoder* engine = players ? players->GetDecoder(deckIndex) : nullptr;
    if (!engine || !m_song)
        return 0.0;
    const double position = engine->GetPlayPosition();
    if (m_kind == kRemainingTime && m_song->GetSampleRate() > 0.0)
        return position - m_song->GetLengthSamples() / m_song->GetSampleRate();
    return position;
}

std::u16string CGUIInfoDisplay::ValueText() const
{
    switch (m_kind) {
    case kSongTitle:
    case kArtist: {
        if (m_error == kFileNotFound)
            return m_kind == kSongTitle ? u"File Not Found" : u"";
        if (!m_song)
            return {};
        std::lock_guard<CLock> guard(CSongInfo::SongDataLock());
        const char16_t* text = m_song->GetText(m_kind == kSongTitle ? kColumnTitle : kColumnArtist);
        return text ? text : u"";
    }
    case kPlayTime:
    case kElapsedTime:
    case kRemainingTime:
        return m_song ? Utf8ToWide(FormatPlayTime(PlaySeconds(), m_kind == kPlayTime)) : u"";
    default:
        return {};
    }
}

void CGUIInfoDisplay::Update()
{
    if (m_kind >= kPlayTime && m_kind <= kRemainingTime && m_song && ValueText() != m_drawnText)
        SetDirty(true);
}

void CGUIInfoDisplay::Draw()
{
    m_dirty = false;
    if (m_rect.right <= m_rect.left || m_rect.bottom <= m_rect.top)
        return;
    SetDrawColor(ToRGB(m_backgroundColour));
    FillRectCurrentColor(m_rect);
    m_drawnText = ValueText();
    if (!m_drawnText.empty()) {
        SetTextBackgroundTransparent(true);
        SelectFontByIndex(GetFontIndexByName(u"font_songinfo_resizable"));
        SetTextColors(ToRGB(m_textColour), nullptr);
        CBigRect inner(m_rect.top, m_rect.bottom, m_rect.left + 4, m_rect.right - 2);
        DrawTextInRect(m_drawnText, inner, kLeftCentred);
    }
    AddDirtyRect(&m_rect);
}

bool CGUIInfoDisplay::MouseDown(const SGUIPoint* point, uint32_t)
{
    m_pressed = point != nullptr;
    m_pressX = point ? point->x : 0;
    return false;
}

bool CGUIInfoDisplay::MouseMove(const SGUIPoint*)
{
    // A move with the button held drags the deck's song out; a press
    // released where it was starts nothing.
    if (!m_pressed || !m_song)
        return false;
    m_pressed = false;
    CVirtualPlayerManager* players = GetComponentPlayerManager(*this);
    auto item = std::make_unique<CFinderItem>(CFinderItem::kFile, m_song->GetPath(), m_song);
    item->sourcePlayer = players ? players->GetDecoder(deckIndex) : nullptr;
    auto* payload = new CGUIDragonDrop(this);
    payload->AddRef();
    payload->SetKind(CGUIDragonDrop::kLibraryItems);
    payload->AddItem(std::move(item));
    payload->SetDragWidth(m_rect.right - m_rect.left);
    payload->SetGrabOffset(m_rect.left - m_pressX);
    payload->StartDrag();
    payload->Release();
    return false;
}

bool CGUIInfoDisplay::MouseUp(const SGUIPoint*, uint32_t)
{
    m_pressed = false;
    return false;
}

bool CGUIInfoDisplay::Drop(CGUIDragonDrop* payload, const SGUIPoint*)
{
    if (!payload)
        return false;
    SendInternalMessage(kCGUIInfoDisplayDrop, payload, this);
    if (playerManagerKind == kDeckManagerPlayers)
        LoadFileIntoDeck(*this, payload);
    return false;
}
