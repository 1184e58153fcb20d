/*
 * Draws and drives the three kinds of row in the history table: periods, their sessions and the
 * sessions' entries. Each row holds a reference on its library item from constructor to destructor
 * and asks the item for text, widths and collapsed state, first mapping the table's column to one
 * the item can answer. Column 0 stands for "nothing to show here". Session and period rows also
 * borrow a triangle pair shared per row class, which every draw may retint. Deleting goes through
 * the history manager under its host lock.
 */
#include "gui/library/history/GUISongReviewRows.h"

#include "core/LibraryDisplaySettings.h"
#include "core/Lock.h"
#include "gui/toolkit/ColorManager.h"
#include "gui/toolkit/GUIDrawing.h"
#include "gui/toolkit/GUIImage.h"
#include "gui/toolkit/GUISurface.h"
#include "gui/toolkit/SkinImages.h"
#include "library/SongReview.h"
#include "library/SongReviewManager.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace {

constexpr const char16_t* kClickToEnd = u"click to end";

// The triangle pair one row class shares: made on the first row, let go
// with the last.
struct STrianglePair {
    CGUIImage* collapsed = nullptr;
    CGUIImage* expanded = nullptr;
};

// One lock serves both pairs. As a function-local static it is built on first use, so it exists
// before the first row needs it.
CLock& TriangleLock()
{
    static CLock lock;
    return lock;
}

STrianglePair& SessionTriangles()
{
    static STrianglePair pair;
    return pair;
}

STrianglePair& PeriodTriangles()
{
    static STrianglePair pair;
    return pair;
}

// Fills the row's own two pointers as well as the shared slots; the row must hand the same
// pointers to ReleaseTriangles. The tint given here is just a start, since DrawNameCell changes it
// to the text colour.
void AcquireTriangles(STrianglePair& pair, CGUIImage*& collapsed, CGUIImage*& expanded)
{
    std::lock_guard<CLock> guard(TriangleLock());
    const uint32_t tint = NamedColor(u"kRGBSongUnselectedBG");
    collapsed = CGUIImage::AcquireSharedImage(&pair.collapsed, FindSkinImage(u"triangle_collapsed.png"), tint, nullptr);
    expanded = CGUIImage::AcquireSharedImage(&pair.expanded, FindSkinImage(u"triangle_expanded.png"), tint, nullptr);
}

void ReleaseTriangle(CGUIImage*& slot, CGUIImage* image)
{
    if (!image)
        return;
    // The count must be read before Release, while the image surely exists. A count of 1 means
    // this row is the last holder, so the shared slot is emptied first; otherwise the next row
    // would be offered a pointer to a destroyed image. A slot that holds a different image is left
    // alone.
    if (slot == image && image->GetReferenceCount() <= 1)
        slot = nullptr;
    image->Release();
}

void ReleaseTriangles(STrianglePair& pair, CGUIImage* collapsed, CGUIImage* expanded)
{
    std::lock_guard<CLock> guard(TriangleLock());
    ReleaseTriangle(pair.collapsed, collapsed);
    ReleaseTriangle(pair.expanded, expanded);
}

// Steps 2 and 3 of a name cell: the triangle one pixel in, centred, tinted
// with the text colour; the name from 16 pixels in, over the row's height.
void DrawNameCell(CGUIEntryData& row, CGUIImage* triangle, const std::u16string& name, int32_t x, int32_t y,
                  int32_t width, int32_t height, const uint32_t* background, uint32_t textColour)
{
    if (triangle) {
        // The image is shared, so it still carries the tint of whichever row drew it last.
        // Comparing first avoids retinting when neighbouring rows have the same text colour.
        if (triangle->GetSurface() && triangle->GetSurface()->GetTint() != textColour)
            triangle->SetTintColor(textColour);
        // A row 20 high with an image 10 high puts the triangle 5 pixels down. Without a surface
        // the height counts as 0.
        const int32_t imageHeight = triangle->GetSurface() ? triangle->GetSurface()->GetFrameHeight() : 0;
        triangle->DrawBlended(x + 1, y + (height - imageHeight) / 2);
    }
    if (name.empty())
        return;
    const SRGB back = ToRGB(background ? *background : 0);
    SetTextColors(ToRGB(textColour), &back);
    // The rectangle takes top, bottom, left, right, in that order. The name starts after the
    // triangle zone even when there is no triangle, so names stay aligned.
    row.DrawCellText(CBigRect(y, y + height, x + kHistoryTriangleZone, x + width), name);
}

// Null entry, column 0 and null text all come back as an empty string, so callers need no null
// check.
std::u16string TextOf(CEntry* entry, ColumnId column)
{
    const char16_t* text = entry && column != 0 ? entry->GetText(column) : nullptr;
    return text ? std::u16string(text) : std::u16string();
}

} // namespace

// The mark is read as a single byte. A null entry or an item without the value counts as unplayed.
bool IsHistoryEntryPlayed(CEntry* entry)
{
    const void* value = entry ? entry->GetValue(kColumnPlayedMark) : nullptr;
    return value && *static_cast<const uint8_t*>(value) != 0;
}

// Takes a third off each of the three low bytes and keeps the top byte: 0xFFFFFFFF becomes
// 0xFFAAAAAA, as 255 - 85 = 170. The division rounds down, so 100 gives 67 and values below 3 stay
// as they are. No byte can grow, so none spills into its neighbour.
uint32_t UnplayedHistoryColour(uint32_t colour)
{
    uint32_t result = colour & 0xFF000000u;
    for (int shift = 0; shift <= 16; shift += 8) {
        const uint32_t c = (colour >> shift) & 0xFF;
        result |= (c - c / 3) << shift;
    }
    return result;
}

// ---- entry rows ------------------------------------------------------------------

CGUISongReviewEntry::CGUISongReviewEntry(CSongReviewEntry* entry, CGUIEntryDataTable* view,
                                         CSongReviewManager* history)
    : CGUIEntryData(entry, view, kKind), m_item(entry), m_history(history)
{
    if (m_item)
        m_item->AddRef();
}

CGUISongReviewEntry::~CGUISongReviewEntry()
{
    CSongReviewEntry* item = m_item;
    m_item = nullptr;
    // The owner link is cut only while it still names this row; an item already handed to another
    // row keeps its new owner.
    if (item && item->GetOwner() == this)
        item->SetOwner(nullptr);
    // The base destructor runs after this body, so its pointer is cleared before Release may
    // destroy the item.
    m_entry = nullptr;
    if (item)
        item->Release();
}

// The played filter is evaluated on each call, not stored, so marking an entry changes the answer
// at once. A row hidden through m_visible stays hidden whatever the filter says.
bool CGUISongReviewEntry::IsVisible() const
{
    if (!m_visible)
        return false;
    if (!m_history || !m_history->IsOnlyPlayed())
        return true;
    return IsHistoryEntryPlayed(m_item);
}

// Entries share the table's columns with sessions, so the session name column shows an entry's
// title.
ColumnId CGUISongReviewEntry::MapColumn(ColumnId column) const
{
    return column == kColumnSessionName ? kColumnTitle : column;
}

std::u16string CGUISongReviewEntry::DisplayText(ColumnId column) const
{
    return m_item ? m_item->GetDisplayText(MapColumn(column)) : std::u16string();
}

int32_t CGUISongReviewEntry::GetCellContentWidth(ColumnId column)
{
    if (!m_item)
        return 0;
    // The deck column is measured from the same display text that DrawCell paints; the other
    // columns use the width the item reports.
    if (column == kColumnDeck) {
        const std::u16string text = DisplayText(column);
        return text.empty() ? 0 : GetTextWidth(text);
    }
    return m_item->GetTextWidth(MapColumn(column));
}

// True means the removal was requested under the lock; the result of RemoveEntry is not looked at.
// Without a history nothing happens and the answer is false.
bool CGUISongReviewEntry::DeleteItem()
{
    if (!m_history)
        return false;
    std::lock_guard<CLock> guard(m_history->GetHostLock());
    m_history->RemoveEntry(m_item);
    return true;
}

// Starts from the base colour, so focus counts there first. A played entry whose recent mark is
// exactly 1 replaces that colour altogether; an unplayed one dims it. Being played implies a
// non-null item, which is why the mark is read without a check.
uint32_t CGUISongReviewEntry::GetTextColour(bool focused) const
{
    uint32_t colour = CGUIEntryData::GetTextColour(focused);
    if (IsHistoryEntryPlayed(m_item)) {
        const void* mark = m_item->GetValue(kColumnRecentlyPlayed);
        if (mark && *static_cast<const uint8_t*>(mark) == 1)
            colour = NamedColor(u"kRGBRecentlyPlayedText");
    } else {
        colour = UnplayedHistoryColour(colour);
    }
    return colour;
}

void CGUISongReviewEntry::DrawCell(ColumnId column, int32_t x, int32_t y, int32_t width, int32_t height,
                                   const uint32_t* background, uint32_t textColour, bool drawText, bool drawDivider)
{
    const std::u16string text = drawText ? DisplayText(column) : std::u16string();
    if (text.empty()) {
        CGUIEntryData::DrawCell(column, x, y, width, height, background, textColour, drawText, drawDivider);
        return;
    }
    // The base paints first with its text switched off, then the display text goes on top; the
    // other order could cover the text.
    CGUIEntryData::DrawCell(column, x, y, width, height, background, textColour, false, drawDivider);
    const SRGB back = ToRGB(background ? *background : 0);
    SetTextColors(ToRGB(textColour), &back);
    DrawCellText(CBigRect(y, y + height, x, x + width), text);
}

// ---- session rows ----------------------------------------------------------------

CGUISongReviewSession::CGUISongReviewSession(CSongReviewSession* session, CGUIEntryDataTable* view,
                                             CSongReviewManager* history)
    : CGUIEntryData(session, view, kKind), m_session(session), m_history(history)
{
    if (m_session)
        m_session->AddRef();
    AcquireTriangles(SessionTriangles(), m_collapsedImage, m_expandedImage);
}

// Returns the images taken in the constructor, then parts from the session in the same order as an
// entry row does from its entry.
CGUISongReviewSession::~CGUISongReviewSession()
{
    ReleaseTriangles(SessionTriangles(), m_collapsedImage, m_expandedImage);
    CSongReviewSession* session = m_session;
    m_session = nullptr;
    if (session && session->GetOwner() == this)
        session->SetOwner(nullptr);
    m_entry = nullptr;
    if (session)
        session->Release();
}

// One row for the session plus one library row per entry the session counts; the collapsed state
// is not consulted. With rows 20 high, 5 entries give 20 + 100 = 120. A hidden session takes no
// height.
int32_t CGUISongReviewSession::GetTotalHeight() const
{
    if (!IsVisible())
        return 0;
    const size_t entries = m_session ? m_session->GetEntryCount() : 0;
    return GetRowHeight() + static_cast<int32_t>(entries) * GetLibraryRowHeight();
}

bool CGUISongReviewSession::ClickInCell(ColumnId column, int32_t offset, uint32_t)
{
    // The zone's edge is included: with a zone of 16, offset 16 toggles and 17 returns false, as
    // does a click in another column.
    if (MapColumn(column) != kColumnSessionName || offset > kHistoryTriangleZone || !m_session)
        return false;
    m_session->ToggleCollapsed();
    m_dirty = true;
    return true;
}

void CGUISongReviewSession::SetSelected(bool selected)
{
    if (m_history)
        CGUIEntryData::SetSelected(selected);
}

ColumnId CGUISongReviewSession::MapColumn(ColumnId column) const { return CSongReviewSession::MapColumn(column); }

int32_t CGUISongReviewSession::GetCellContentWidth(ColumnId column)
{
    const ColumnId mapped = MapColumn(column);
    // The triangle's zone is part of the content, so a name 80 wide needs 96, and an empty name
    // still needs 16.
    if (mapped == kColumnSessionName)
        return kHistoryTriangleZone + (m_session ? m_session->GetTextWidth(kColumnSessionName) : 0);
    if (mapped == kColumnSessionEndTime) {
        // A running session keeps room for the words that end it.
        const int32_t width = m_session ? m_session->GetTextWidth(kColumnSessionEndTime) : 0;
        return width > 0 ? width : GetTextWidth(kClickToEnd);
    }
    return m_session && mapped != 0 ? m_session->GetTextWidth(mapped) : 0;
}

bool CGUISongReviewSession::IsCollapsed() const { return m_session && m_session->IsCollapsed(); }

void CGUISongReviewSession::SetCollapsed(bool collapsed)
{
    if (!m_session)
        return;
    if (m_history) {
        std::lock_guard<CLock> guard(m_history->GetHostLock());
        m_session->SetCollapsed(collapsed);
    } else {
        m_session->SetCollapsed(collapsed);
    }
}

bool CGUISongReviewSession::DeleteItem()
{
    if (!m_history)
        return false;
    std::lock_guard<CLock> guard(m_history->GetHostLock());
    m_history->RemoveSession(m_session);
    return true;
}

// The column arrives unmapped, so both the title and the session name are tested. The indent
// equals the inset at which DrawNameCell starts the name.
int32_t CGUISongReviewSession::GetIndent(ColumnId column) const
{
    return column == kColumnTitle || column == kColumnSessionName ? kHistoryTriangleZone : 0;
}

void CGUISongReviewSession::DrawCell(ColumnId column, int32_t x, int32_t y, int32_t width, int32_t height,
                                     const uint32_t* background, uint32_t textColour, bool drawText, bool drawDivider)
{
    if (MapColumn(column) != kColumnSessionName) {
        CGUIEntryData::DrawCell(column, x, y, width, height, background, textColour, drawText, drawDivider);
        return;
    }
    // The base draws the cell without text, since it would not leave room for the triangle. With
    // drawText off the triangle is still drawn, only the name is left out.
    CGUIEntryData::DrawCell(column, x, y, width, height, background, textColour, false, drawDivider);
    CGUIImage* triangle = IsCollapsed() ? m_collapsedImage : m_expandedImage;
    DrawNameCell(*this, triangle, drawText ? TextOf(m_session, kColumnSessionName) : std::u16string(), x, y, width,
                 height, background, textColour);
}

// ---- period rows -----------------------------------------------------------------

CGUISongReviewPeriod::CGUISongReviewPeriod(CSongReviewPeriod* period, CGUIEntryDataTable* view,
                                           CSongReviewManager* history)
    : CGUIEntryData(period, view, kKind), m_period(period), m_history(history)
{
    if (m_period)
        m_period->AddRef();
    AcquireTriangles(PeriodTriangles(), m_collapsedImage, m_expandedImage);
}

CGUISongReviewPeriod::~CGUISongReviewPeriod()
{
    ReleaseTriangles(PeriodTriangles(), m_collapsedImage, m_expandedImage);
    CSongReviewPeriod* period = m_period;
    m_period = nullptr;
    if (period && period->GetOwner() == this)
        period->SetOwner(nullptr);
    m_entry = nullptr;
    if (period)
        period->Release();
}

// Counts one library row per session and does not add the sessions' entries: 3 sessions with rows
// 20 high give 20 + 60 = 80.
int32_t CGUISongReviewPeriod::GetTotalHeight() const
{
    const size_t sessions = m_period ? m_period->GetSessions().size() : 0;
    return GetRowHeight() + static_cast<int32_t>(sessions) * GetLibraryRowHeight();
}

bool CGUISongReviewPeriod::ClickInCell(ColumnId column, int32_t offset, uint32_t)
{
    if (MapColumn(column) != kColumnPeriodName || offset > kHistoryTriangleZone || !m_period)
        return false;
    m_period->ToggleCollapsed();
    m_dirty = true;
    return true;
}

// Every column but the name maps to 0, which makes its width 0, its clicks refused and its cell a
// plain piece of the band.
ColumnId CGUISongReviewPeriod::MapColumn(ColumnId column) const
{
    return column == kColumnPeriodName ? ColumnId(kColumnPeriodName) : ColumnId(0);
}

int32_t CGUISongReviewPeriod::GetCellContentWidth(ColumnId column)
{
    const ColumnId mapped = MapColumn(column);
    if (mapped == kColumnPeriodName)
        return kHistoryTriangleZone + (m_period ? m_period->GetTextWidth(kColumnPeriodName) : 0);
    return m_period && mapped != 0 ? m_period->GetTextWidth(mapped) : 0;
}

bool CGUISongReviewPeriod::IsCollapsed() const { return m_period && m_period->IsCollapsed(); }

void CGUISongReviewPeriod::SetCollapsed(bool collapsed)
{
    if (m_period)
        m_period->SetCollapsed(collapsed);
}

void CGUISongReviewPeriod::DrawCell(ColumnId column, int32_t x, int32_t y, int32_t width, int32_t height,
                                    const uint32_t* background, uint32_t textColour, bool drawText, bool)
{
    // Periods read as one band across the columns: no dividers, no text
    // but the name.
    const bool name = MapColumn(column) == kColumnPeriodName;
    if (background) {
        SetDrawColor(ToRGB(*background));
        // The base is not called, so this fill is the whole background. The name cell reaches one
        // pixel further right: at x 0 and width 100 it fills up to 101, other cells up to 100.
        FillRectCurrentColor(CBigRect(y, y + height, x, x + width + (name ? 1 : 0)));
    }
    if (!name)
        return;
    CGUIImage* triangle = IsCollapsed() ? m_collapsedImage : m_expandedImage;
    DrawNameCell(*this, triangle, drawText ? TextOf(m_period, kColumnPeriodName) : std::u16string(), x, y, width,
                 height, background, textColour);
}
