/*
 * Shows one aspect of tempo sync, chosen by the layout. Update takes a reading on each task tick,
 * reduces it to a small state, beat or tempo, and marks the element dirty only when that differs
 * from what was kept. Draw then paints from the kept values, except the tempo, which it reads
 * again. Both go through Read, which prefers an installed source over the sync coordinator.
 */
#include "gui/deck/GUIMasterTempoInfoDisplay.h"

#include "core/MessageBus.h"
#include "core/MessageNames.h"
#include "core/TextConversion.h"
#include "deck/SyncManager.h"
#include "deck/TurntableDecoder.h"
#include "deck/VirtualPlayerManager.h"
#include "gui/toolkit/ColorManager.h"
#include "gui/toolkit/GUIDrawing.h"

#include <cmath>
#include <cstdio>

namespace {

// Shared by all readouts; while it is empty, Read uses the coordinator.
CGUIMasterTempoInfoDisplay::Source g_source;

} // namespace

void CGUIMasterTempoInfoDisplay::SetReadingSourceForTesting(Source source) { g_source = std::move(source); }

void CGUIMasterTempoInfoDisplay::SetAttributes(int count, const char16_t* const* names, const char16_t* const* values)
{
    CGUITaskElement::SetAttributes(count, names, values);
    ReadDeckComponentAttributes(*this, count, names, values);
    ForEachAttribute(count, names, values, [&](std::u16string_view name, const std::u16string& value) {
        // An unknown type leaves the kind as it was, the deck number by default.
        if (name == u"display_type") {
            if (value == u"kMTInfoDisplayDeck")
                m_kind = kDeck;
            else if (value == u"kMTInfoDisplaySync")
                m_kind = kSync;
            else if (value == u"kMTInfoDisplayBPM")
                m_kind = kBPM;
            else if (value == u"kMTInfoDisplayClock")
                m_kind = kClock;
        } else if (name == u"background") {
            m_background = GetColorManager().ParseColor(value) & 0xFFFFFF;
        } else if (name == u"autotempo_color") {
            m_autoTempoColour = GetColorManager().ParseColor(value) & 0xFFFFFF;
        } else if (name == u"sync_color") {
            m_syncColour = GetColorManager().ParseColor(value) & 0xFFFFFF;
        } else if (name == u"halign") {
            // The three formats differ only in their lowest two bits; any value other than RIGHT
            // or CENTER gives the default 0x824.
            m_format = value == u"RIGHT" ? 0x826 : (value == u"CENTER" ? 0x825 : 0x824);
        } else if (name == u"font") {
            m_font = GetFontIndexByName(value);
        } else if (name == u"header_font") {
            m_headerFont = GetFontIndexByName(value);
        } else if (name == u"min_height") {
            // Draw measures the text area's bottom edge from the element's top with this value.
            m_valueHeight = AttributeInt(value.c_str());
        }
    });
}

SMasterTempoReading CGUIMasterTempoInfoDisplay::Read() const
{
    if (g_source)
        return g_source(deckIndex);
    SMasterTempoReading reading;
    CSyncManager* sync = gSyncManager;
    // Without a coordinator the default reading stands: sync off, tempo 0 and the deck not
    // registered.
    if (sync == nullptr)
        return reading;
    reading.masterTempo = sync->GetMasterTempo();
    reading.masterBeat = sync->GetMasterPhase();
    // Sync counts as on when either a tempo master or a phase master exists.
    reading.syncState = sync->GetTempoMaster() != nullptr || sync->GetPhaseMaster() != nullptr ? 1 : 0;
    if (CTurntableDecoder* engine = deckIndex >= 0 ? GetComponentDecoder(*this) : nullptr) {
        // The deck takes part when its decoder is found among the coordinator's active ones.
        for (int32_t i = 0; i < sync->GetActiveCount(); ++i)
            reading.deckRegistered = reading.deckRegistered || sync->GetActiveAt(i) == engine;
        reading.deckSyncRequested = engine->IsResyncRequested();
    }
    return reading;
}

void CGUIMasterTempoInfoDisplay::Update()
{
    const SMasterTempoReading reading = Read();
    int32_t state = m_state;
    switch (m_kind) {
    case kDeck:
        // Deck states are 0 for not registered, 2 for registered and 3 for registered with a
        // resync requested. Without a deck or decoder the last state is kept.
        if (deckIndex >= 0 && (g_source || GetComponentDecoder(*this)))
            state = !reading.deckRegistered ? 0 : (reading.deckSyncRequested ? 3 : 2);
        break;
    case kSync:
        state = reading.syncState;
        break;
    case kBPM:
        // Compared with the tempo last drawn, so an unchanged tempo costs no redraw.
        if (reading.masterTempo != m_drawnTempo) {
            m_drawnTempo = reading.masterTempo;
            SetDirty(true);
        }
        break;
    case kClock:
        state = reading.syncState;
        // Converting an infinite or NaN position to an integer is undefined, so such a reading
        // keeps the last beat. Floor keeps beats even below zero: -0.5 belongs to beat -1, not 0.
        if (state != 0 && std::isfinite(reading.masterBeat)) {
            const int32_t beat = static_cast<int32_t>(std::floor(reading.masterBeat));
            if (beat != m_beat) {
                m_beat = beat;
                SetDirty(true);
            }
        }
        break;
    default:
        break;
    }
    if (state != m_state) {
        m_state = state;
        SetDirty(true);
    }
}

bool CGUIMasterTempoInfoDisplay::MouseDown(const SGUIPoint*, uint32_t)
{
    // A press on any of the four kinds posts the same message.
    PostInternalMessage(kDisplayMasterClock, nullptr, this);
    return true;
}

void CGUIMasterTempoInfoDisplay::Draw()
{
    m_dirty = false;
    uint32_t fill = m_background;
    if (m_kind == kDeck && m_state == 2)
        fill = m_autoTempoColour;
    else if (m_kind == kDeck && m_state == 3)
        fill = m_syncColour;
    SetDrawColor(ToRGB(fill));
    FillRectCurrentColor(m_rect);
    SetTextBackgroundTransparent(true);
    // The order is top, bottom, left, right.
    const CBigRect area(m_rect.top + 1, m_rect.top + m_valueHeight, m_rect.left + 5, m_rect.right - 5);
    CBigRect value = area;
    if (m_kind != kDeck) {
        const char16_t* caption = m_kind == kSync ? u"SYNC" : (m_kind == kBPM ? u"MASTER BPM" : u"CLOCK");
        CBigRect header(area.top, area.top + 12, area.left, area.right);
        SelectFontByIndex(m_headerFont);
        SetTextColors(ToRGB(m_headerColour), nullptr);
        DrawTextInRect(caption, header, m_format);
        // The value starts 10 pixels down although the caption is 12 high, so the two areas
        // overlap by 2 pixels.
        value.top = area.top + 10;
    }
    SelectFontByIndex(m_font);
    char text[32] = "";
    uint32_t colour = 0xFFFFFF;
    switch (m_kind) {
    case kDeck:
        // Without a deck only the background is painted.
        if (deckIndex < 0) {
            AddDirtyRect(&m_rect);
            return;
        }
        // Shown as one digit counted from 1: index 0 gives "1" and index 9 gives "0".
        std::snprintf(text, sizeof text, "%d", (deckIndex + 1) % 10);
        // Black text goes on the coloured fills of states 2 and 3, white on the plain background.
        colour = m_state != 0 ? 0x000000 : 0xFFFFFF;
        break;
    case kSync:
        std::snprintf(text, sizeof text, "%s", m_state != 0 ? "ON" : "OFF");
        break;
    case kBPM:
        // Read again and stored, so the next Update compares with the number actually on screen.
        m_drawnTempo = Read().masterTempo;
        std::snprintf(text, sizeof text, "%.2f", m_drawnTempo);
        break;
    case kClock: {
        // Five steps leave a gap before the first square. A width of 60 gives a step of 10, so the
        // squares start 15, 25, 35 and 45 pixels from the left edge.
        const int32_t step = (m_rect.right - m_rect.left - 10) / 5;
        const int32_t y = (area.top + area.bottom) / 2 + 4;
        // C++ remainders keep the sign, hence the second one: beat 5 lights square 1.
        const int32_t lit = ((m_beat % 4) + 4) % 4; // beat -1 lights square 3
        for (int32_t i = 0; i < 4; ++i) {
            // With sync off all four squares are dim, whatever beat was kept.
            SetDrawColor(ToRGB(m_state != 0 && i == lit ? 0xFFFFFF : 0x333333));
            const int32_t x = m_rect.left + 5 + (i + 1) * step;
            FillRectCurrentColor(CBigRect(y, y + 4, x, x + 4));
        }
        AddDirtyRect(&m_rect);
        return;
    }
    default:
        break;
    }
    SetTextColors(ToRGB(colour), nullptr);
    DrawTextInRect(Latin1ToWide(text), value, m_format);
    AddDirtyRect(&m_rect);
}
