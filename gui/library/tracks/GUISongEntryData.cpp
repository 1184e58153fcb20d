/*
 * Paints the rows of a track list, as single table cells or as whole tiles. Each row takes
 * references on its entry, its song and the shared icons when it is made and gives them back when
 * it goes; the first row makes the disc surface and the last one drops it, under the lock in
 * Shared(). DrawCell leaves plain text to the base class and sends the status, colour and art
 * columns to their own painters. DrawTile lays out a tile and comes back through DrawCell for its
 * values, so both layouts share those painters.
 */
#include "gui/library/tracks/GUISongEntryData.h"

#include "core/LibraryDisplaySettings.h"
#include "core/Lock.h"
#include "gui/library/table/GUIEntryDataTable.h"
#include "gui/library/tracks/AlbumArtManager.h"
#include "gui/toolkit/ColorManager.h"
#include "gui/toolkit/GUIDrawing.h"
#include "gui/toolkit/GUIImage.h"
#include "gui/toolkit/GUISurface.h"
#include "gui/toolkit/SkinImages.h"
#include "library/songs/ColumnVocabulary.h"
#include "library/songs/SongInfo.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

namespace {

// The icons every row shares, in one table of slots.
const char16_t* const kRowIcons[] = {
    u"iTunesIcon.png", u"iTunesMissing.png", u"iTunesCorrupt.png", u"iTunesVideoIcon.png",
    u"iTunesVideoLinkIcon.png", u"iTunesVideoLinkMissingIcon.png", u"iMissing.png", u"iCorrupt.png", u"iLocked.png",
    u"iVideo.png", u"iVideoLink.png", u"iVideoLinkMissing.png", u"iunsupported.png", u"iBeatgridLocked.png",
    u"gLibrary_DefaultArt.png",
};
constexpr size_t kIconCount = sizeof(kRowIcons) / sizeof(kRowIcons[0]);

// icons[i] belongs to kRowIcons[i], matched by index alone. rows decides when disc is made and
// dropped, while the icons go by their own reference counts. The lock covers all of it.
struct SharedRowResources {
    CLock lock;
    int32_t rows = 0;
    std::unique_ptr<CGUISurface> disc;
    CGUIImage* icons[kIconCount] = {};
};

SharedRowResources& Shared()
{
    static SharedRowResources shared;
    return shared;
}

// Compares the characters, not the pointers. The caller holds the shared lock, since a row being
// made or destroyed changes the slots; null means an unknown name or an empty slot.
CGUIImage* IconNamed(const char16_t* name)
{
    for (size_t i = 0; i < kIconCount; ++i)
        if (std::u16string_view(kRowIcons[i]) == name)
            return Shared().icons[i];
    return nullptr;
}

// The font of a tile's title and artist lines.
constexpr int32_t kTileTitleFont = 11;

void DrawFrameLine(int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
    MoveDrawPosition(x0, y0);
    DrawLineTo(x1, y1);
}

bool HasValue(CSongInfo* song, ColumnId column)
{
    const char16_t* text = song->GetText(column);
    return text && *text;
}

} // namespace

// The earliest rule wins: an iTunes track both corrupt and missing shows iTunesCorrupt.png, and a
// read-only iTunes track gets no lock icon. A name returned here must also stand in kRowIcons, or
// IconNamed finds nothing.
const char16_t* SongStatusIconName(CSongInfo* song)
{
    if (!song)
        return nullptr;
    const bool linked = HasValue(song, kColumnVideoRelativePath);
    const bool linkFound = HasValue(song, kColumnVideoFullPath);
    if (song->IsUnsupported())
        return u"iunsupported.png";
    if (song->IsBeatGridLocked())
        return u"iBeatgridLocked.png";
    if (song->IsFromITunes()) {
        if (song->IsCorrupt())
            return u"iTunesCorrupt.png";
        if (song->IsMissing())
            return u"iTunesMissing.png";
        if (song->IsVideoFile())
            return u"iTunesVideoIcon.png";
        if (linked)
            return linkFound ? u"iTunesVideoLinkIcon.png" : u"iTunesVideoLinkMissingIcon.png";
        return u"iTunesIcon.png";
    }
    if (song->IsCorrupt())
        return u"iCorrupt.png";
    if (song->IsMissing())
        return u"iMissing.png";
    if (song->IsVideoFile())
        return u"iVideo.png";
    if (linked)
        return linkFound ? u"iVideoLink.png" : u"iVideoLinkMissing.png";
    if (song->IsReadOnly())
        return u"iLocked.png";
    return nullptr;
}

// 0xFF8040 becomes 0x991A00: 0xFF - 0x66 = 0x99, 0x80 - 0x66 = 0x1A, and 0x40 lies below 0x66 and
// gives 0. Bits above the low 24 are dropped.
uint32_t DarkenTrackColour(uint32_t colour)
{
    uint32_t out = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        const uint32_t channel = (colour >> shift) & 0xFF;
        // Without the comparison the unsigned difference would wrap, and its high bits would spill
        // into the channels above.
        out |= (channel > 0x66 ? channel - 0x66 : 0) << shift;
    }
    return out;
}

// The 128 moves the measure to the pixel's centre, so columns 7 and 8 lie at -128 and +128. Pixel
// (11, 7) has dx = 896 and dy = -128, so squared = 819200 / 256 = 3200, r = 3.54 and weight =
// 35096, about 54 percent background.
uint32_t ColorDiscPixel(int32_t x, int32_t y, uint32_t disc, uint32_t background)
{
    // Distances in 1/256 pixel from the centre of the 16 x 16 surface; r
    // squared rounded down to whole pixels before the root.
    const int64_t dx = static_cast<int64_t>(x) * 256 + 128 - 8 * 256;
    const int64_t dy = static_cast<int64_t>(y) * 256 + 128 - 8 * 256;
    const int64_t squared = (dx * dx + dy * dy) / 256; // in 1/256 px^2
    // 2500 / 256 is 3.125 squared and 3844 / 256 is 3.875 squared. Between them r - 3 stays within
    // 1/8 and 7/8, so the weight is positive and under 65536.
    if (squared <= 2500)
        return disc & 0xFFFFFF;
    if (squared >= 3844)
        return background & 0xFFFFFF;
    // r in 1/256 px; the background weighs (r - 3) px, in 1/65536 steps.
    const double r = std::sqrt(static_cast<double>(squared) / 256.0);
    const uint32_t weight = static_cast<uint32_t>((r - 3.0) * 65536.0);
    uint32_t out = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        const uint32_t a = (disc >> shift) & 0xFF;
        const uint32_t b = (background >> shift) & 0xFF;
        // The two weights add up to 65536, so the sum is at most 255 * 65536 and fits 32 bits.
        out |= ((a * (65536 - weight) + b * weight) >> 16 & 0xFF) << shift;
    }
    return out;
}

CGUISongEntryData::CGUISongEntryData(CEntry* entry, CGUIEntryDataTable* view) : CGUIEntryData(entry, view, 0)
{
    if (entry) {
        entry->AddRef();
        m_song = entry->GetSong();
        if (m_song)
            m_song->AddRef();
    }
    SharedRowResources& shared = Shared();
    std::lock_guard<CLock> guard(shared.lock);
    if (shared.rows++ == 0)
        shared.disc = std::make_unique<CGUISurface>(CBigRect(0, 16, 0, 16));
    // This runs for each row and not just the first, because the destructor releases each icon
    // once per row.
    const uint32_t tint = NamedColor(u"kRGBSongUnselectedBG");
    for (size_t i = 0; i < kIconCount; ++i)
        CGUIImage::AcquireSharedImage(&shared.icons[i], FindSkinImage(kRowIcons[i]), tint, nullptr);
}

// The shared resources are handled in a scope of their own, so the lock is free again before the
// song and the entry are released.
CGUISongEntryData::~CGUISongEntryData()
{
    {
        SharedRowResources& shared = Shared();
        std::lock_guard<CLock> guard(shared.lock);
        for (CGUIImage*& icon : shared.icons) {
            // When this row holds the last reference, the slot is emptied before the release, so
            // the table keeps no pointer to an image that is gone.
            if (icon && icon->GetReferenceCount() <= 1) {
                CGUIImage* last = icon;
                icon = nullptr;
                last->Release();
            } else if (icon) {
                icon->Release();
            }
        }
        if (--shared.rows == 0)
            shared.disc.reset();
    }
    CEntry* entry = m_entry ? m_entry : m_detached;
    // An entry that has another owner by now keeps it.
    if (entry && entry->GetOwner() == this)
        entry->SetOwner(nullptr);
    m_entry = m_detached = nullptr;
    if (m_song)
        m_song->Release();
    if (entry)
        entry->Release();
}

int32_t CGUISongEntryData::LiveRowCount()
{
    std::lock_guard<CLock> guard(Shared().lock);
    return Shared().rows;
}

bool CGUISongEntryData::HasSharedSurface()
{
    std::lock_guard<CLock> guard(Shared().lock);
    return Shared().disc != nullptr;
}

// Missing wins over played, and played over the plain colours. A missing track keeps one colour
// whether selected or not, and focused matters only for a selected row.
uint32_t CGUISongEntryData::GetTextColour(bool focused) const
{
    if (m_song && m_song->IsMissing())
        return NamedColor(u"kRGBMissingText");
    if (m_song && m_song->IsPlayed()) {
        if (!m_selected)
            return NamedColor(u"kRGBRecentlyPlayedText");
        return NamedColor(focused ? u"kRGBRecentlyPlayedSelectedText" : u"kRGBNonFocusRecentlyPlayedSelectedText");
    }
    if (!m_selected)
        return NamedColor(u"kRGBSongUnselectedText");
    return NamedColor(focused ? u"kRGBSongFocusSelectedText" : u"kRGBSongNonfocusSelectedText");
}

// Makes the same tests in the same order as GetTextColour; a new state has to go into both, or
// label and value stop matching.
uint32_t CGUISongEntryData::GetLabelColor(bool focused) const
{
    if (m_song && m_song->IsMissing())
        return NamedColor(u"kRGBSongLabelMissingText");
    if (m_song && m_song->IsPlayed()) {
        if (!m_selected)
            return NamedColor(u"kRGBSongLabelRecentlyPlayedText");
        return NamedColor(focused ? u"kRGBSongLabelRecentlyPlayedSelectedText"
                            : u"kRGBSongLabelNonFocusRecentlyPlayedSelectedText");
    }
    if (!m_selected)
        return NamedColor(u"kRGBSongLabelUnselectedText");
    return NamedColor(focused ? u"kRGBSongLabelFocusSelectedText" : u"kRGBSongLabelNonfocusSelectedText");
}

void CGUISongEntryData::DrawCell(ColumnId column, int32_t x, int32_t y, int32_t width, int32_t height,
                                 const uint32_t* background, uint32_t textColour, bool drawText, bool drawDivider)
{
    const CBigRect cell(y, y + height, x, x + width);
    const uint32_t back = background ? *background : NamedColor(u"kRGBSongUnselectedBG");
    switch (column) {
    case kColumnBpmRounded: {
        // A bpm text of nothing but zeros, points and spaces counts as empty: "0.00" is not drawn,
        // while "120.00" ends the loop at its first character. A null text is empty too.
        const char16_t* text = m_entry ? m_entry->GetText(kColumnBpmRounded) : nullptr;
        bool empty = true;
        for (const char16_t* c = text; c && *c && empty; ++c)
            empty = *c == u'0' || *c == u'.' || *c == u' ';
        CGUIEntryData::DrawCell(column, x, y, width, height, background, textColour, drawText && !empty, drawDivider);
        return;
    }
    // Here and in the next two cases the base class draws first, with its text off; the other way
    // round it could paint over the picture.
    case kColumnStatus:
        CGUIEntryData::DrawCell(column, x, y, width, height, background, textColour, false, drawDivider);
        DrawStatusIcon(cell, back);
        return;
    case kColumnTrackColour:
        CGUIEntryData::DrawCell(column, x, y, width, height, background, textColour, false, drawDivider);
        DrawTrackColor(cell, back);
        return;
    case kColumnAlbumArtState:
        CGUIEntryData::DrawCell(column, x, y, width, height, background, textColour, false, drawDivider);
        DrawArtCell(cell);
        return;
    default:
        CGUIEntryData::DrawCell(column, x, y, width, height, background, textColour, drawText, drawDivider);
    }
}

// The fill comes before the test for a name, so a cell without an icon is wiped as well. It ends
// one pixel short of the row height: with rows of 18, a cell from 100 to 118 is filled to 117.
void CGUISongEntryData::DrawStatusIcon(const CBigRect& cell, uint32_t background)
{
    CBigRect top = cell;
    top.bottom = std::min(cell.bottom, cell.top + GetLibraryRowHeight() - 1);
    SetDrawColor(ToRGB(background));
    FillRectCurrentColor(top);
    const char16_t* name = SongStatusIconName(m_song);
    if (!name)
        return;
    // The icon is one object for all rows, so the tint is set before each drawing and the lock is
    // held across both steps.
    std::lock_guard<CLock> guard(Shared().lock);
    if (CGUIImage* icon = IconNamed(name)) {
        icon->SetTintColor(background & 0xFFFFFF);
        icon->DrawOpaque(cell.left + 2, cell.top + (cell.bottom - cell.top) / 2 - 5);
    }
}

// The band is the 8 pixels above the middle. For a cell from 100 to 118 the middle is 109, the
// band runs from 101 to 109 and the 16 pixel disc from 101 to 117.
void CGUISongEntryData::DrawTrackColor(const CBigRect& cell, uint32_t background)
{
    const int32_t middle = cell.top + (cell.bottom - cell.top) / 2;
    const CBigRect band(middle - 8, middle, cell.left + 1, cell.right);
    SetDrawColor(ToRGB(background));
    FillRectCurrentColor(band);
    const uint32_t colour = m_song ? m_song->GetTrackColour() : CSongInfo::kNewTrackColour;
    const uint32_t disc = DarkenTrackColour(colour);
    std::lock_guard<CLock> guard(Shared().lock);
    CGUISurface* surface = Shared().disc.get();
    if (!surface || !surface->GetPixels())
        return;
    uint32_t* pixels = surface->GetPixels();
    const int32_t stride = surface->GetStride();
    // The surface still holds the colours of the row drawn last, so all its pixels are written
    // anew for each cell. The stride counts pixels here, not bytes.
    for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 0; x < 16; ++x)
            pixels[y * stride + x] = ColorDiscPixel(x, y, disc, background);
    // The whole disc, from the band's top-left corner down across the
    // cell's middle, inside the cell.
    const CBigRect inside(cell.top, cell.bottom, band.left, cell.right);
    PushClipRect(&inside);
    surface->DrawAt(band.left, band.top);
    PushClipRect(nullptr);
}

// Falls back to the default picture while the state is still 0, when Draw returns false, and when
// there is no song, no manager or no usable art. A row without an entry draws nothing.
void CGUISongEntryData::DrawArtCell(const CBigRect& cell)
{
    if (!m_entry)
        return;
    // Column 67: none yet (ask for the picture), 1 cached, 2 no usable one.
    int32_t state = 0;
    if (m_song) {
        // The value is reached through a pointer, so it is copied under the lock, which is free
        // again before the art manager is called. Without a value the state stays 0.
        std::lock_guard<CLock> guard(CSongInfo::SongDataLock());
        if (const void* value = m_song->GetValue(kColumnAlbumArtState))
            std::memcpy(&state, value, sizeof state);
    }
    if (m_song && gAlbumArtManager && state != CAlbumArtManager::kNoUsableArt) {
        if (state == 0)
            gAlbumArtManager->Request(m_song);
        else if (gAlbumArtManager->Draw(m_song, cell))
            return;
    }
    CGUIImage::DrawDefaultAlbumArt(cell);
}

void CGUISongEntryData::DrawListGridCell(int32_t x, int32_t y, const EntryDataColumnList& columns, bool focused,
                                         const CBigRect& cell, const CBigRect& iconArea, const CBigRect& artArea,
                                         const CBigRect& titleArea, const CBigRect& detailsArea, int32_t detailColumns)
{
    DrawTile(x, y, columns, focused, cell, iconArea, artArea, titleArea, detailsArea, detailColumns, false);
}

void CGUISongEntryData::DrawGridCell(int32_t x, int32_t y, const EntryDataColumnList& columns, bool focused,
                                     const CBigRect& cell, const CBigRect& iconArea, const CBigRect& artArea,
                                     const CBigRect& titleArea, const CBigRect& detailsArea, int32_t)
{
    DrawTile(x, y, columns, focused, cell, iconArea, artArea, titleArea, detailsArea, 1, true);
}

// The areas are relative to x and y. The steps paint over each other, so their order counts: the
// background first, the frame last, over whatever the cells left on the edges. An empty tile
// returns before the clip is pushed.
void CGUISongEntryData::DrawTile(int32_t x, int32_t y, const EntryDataColumnList& columns, bool focused,
                                 const CBigRect& cell, const CBigRect& iconArea, const CBigRect& artArea,
                                 const CBigRect& titleArea, const CBigRect& detailsArea, int32_t detailColumns,
                                 bool grid)
{
    const int32_t L = std::max(1, GetLibraryRowHeight());
    const CBigRect tile(y + cell.top, y + cell.bottom, x + cell.left, x + cell.right);
    if (tile.right <= tile.left || tile.bottom <= tile.top)
        return;
    const uint32_t background = GetBackgroundColour(focused, false);
    const uint32_t textColour = GetTextColour(focused);
    const uint32_t dividing = NamedColor(u"kRGBTextDividingLine");
    PushClipRect(&tile);
    // 1. The tile's background.
    SetDrawColor(ToRGB(background));
    FillRectCurrentColor(tile);

    // 2. The art square, 4 pixels in from the art area's corner.
    const int32_t side = (artArea.right - artArea.left) - 8;
    // An art area 100 wide gives side = 92: the frame lines stand at left and left + 91, with 90
    // pixels of picture between them. At 2 or less no pixel would be left inside the frame.
    if (side > 2) {
        const int32_t left = x + artArea.left + 4;
        const int32_t top = y + artArea.top + 4;
        const int32_t right = left + side - 1;
        const int32_t bottom = top + side - 1;
        DrawArtCell(CBigRect(top + 1, bottom, left + 1, right));
        SetDrawColor(ToRGB(dividing));
        DrawFrameLine(left, top, left, bottom);
        DrawFrameLine(right, top, right, bottom);
        if (grid) {
            DrawFrameLine(left, top, right, top);
            DrawFrameLine(left, bottom, right, bottom);
        }
    }

    // 3. Title, and the artist on the line below when the view has it.
    bool hasArtist = false;
    for (const EntryDataColumnPtr& column : columns)
        hasArtist = hasArtist || column->id == kColumnArtist;
    SelectFontByIndex(kTileTitleFont);
    const int32_t titleWidth = titleArea.right - titleArea.left;
    DrawCell(kColumnTitle, x + titleArea.left, y + titleArea.top, titleWidth, L, &background, textColour, true, false);
    if (hasArtist)
        DrawCell(kColumnArtist, x + titleArea.left, y + titleArea.top + L, titleWidth, L, &background, textColour,
                 true, false);

    // 4. Details: every other user column, label then value, n a line.
    SelectFontByIndex(kLibraryTextFont);
    const int32_t n = grid ? 1 : std::max(1, detailColumns);
    const int32_t detailWidth = (detailsArea.right - detailsArea.left) / n;
    const uint32_t labelColour = GetLabelColor(focused);
    const SRGB back = ToRGB(background);
    int32_t index = 0;
    for (const EntryDataColumnPtr& column : columns) {
        if (!column->userColumn || column->id == kColumnTitle || column->id == kColumnArtist)
            continue;
        const int32_t left = x + detailsArea.left + (index % n) * detailWidth;
        const int32_t top = y + detailsArea.top + (index / n) * L;
        ++index;
        // top never falls as index grows, so the remaining details would lie below the tile as
        // well.
        if (top >= tile.bottom)
            break;
        const char16_t* name = GetColumnDisplayName(column->id);
        const std::u16string label = std::u16string(name ? name : u"") + u":";
        const int32_t labelWidth = std::min(detailWidth, GetTextWidth(label) + 8);
        SetTextColors(ToRGB(labelColour), &back);
        DrawCellText(CBigRect(top, top + L, left, left + labelWidth), label);
        // The value starts 4 pixels inside the label's rectangle and is 4 wider to make up for it:
        // with widths 150 and 60 it covers 56 to 150.
        DrawCell(column->id, left + labelWidth - 4, top, detailWidth - labelWidth + 4, L, &background, textColour,
                 true, false);
    }

    // 5. The fixed columns down the strip, from the last to the first.
    int32_t line = 0;
    for (auto it = columns.rbegin(); it != columns.rend(); ++it) {
        const CEntryDataColumn& column = **it;
        if (column.userColumn)
            continue;
        const int32_t top = y + iconArea.top + line * L;
        // Advanced before the branches, so a row without a number still keeps that line free.
        ++line;
        if (column.id == kColumnListPosition) {
            // '#' in its own width, on the tile's background as it is.
            const char16_t* number = m_entry ? m_entry->GetText(kColumnListPosition) : nullptr;
            if (number && *number) {
                SetTextColors(ToRGB(textColour), &back);
                DrawCellText(CBigRect(top, top + L, x + iconArea.left, x + iconArea.left + column.width), number);
            }
        } else
            DrawCell(column.id, x + iconArea.left, top, iconArea.right - iconArea.left, L, &background, textColour,
                     true, false);
    }

    // 6. The frame.
    SetDrawColor(ToRGB(dividing));
    DrawFrameLine(tile.left, tile.top, tile.right - 1, tile.top);
    DrawFrameLine(tile.left, tile.bottom - 1, tile.right - 1, tile.bottom - 1);
    DrawFrameLine(tile.left, tile.top, tile.left, tile.bottom - 1);
    DrawFrameLine(tile.right - 1, tile.top, tile.right - 1, tile.bottom - 1);
    PushClipRect(nullptr);
}
