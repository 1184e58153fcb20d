#pragma once

#include "gui/library/table/GUIEntryData.h"

#include <cstdint>
#include <string>

class CSongInfo;

// The status icon a track row shows for the song, by the first rule that
// applies (unsupported, grid locked, iTunes track, corrupt, missing, video,
// linked video, read only); null for none.
const char16_t* SongStatusIconName(CSongInfo* song);
// The track colour as its disc shows it: 0x66 darker per channel, each
// channel stopping at 0 on its own.
uint32_t DarkenTrackColour(uint32_t colour);
// One pixel of the 16 x 16 colour disc: the disc colour near the centre,
// the background beyond 3.875 px and the two mixed on the rim.
uint32_t ColorDiscPixel(int32_t x, int32_t y, uint32_t disc, uint32_t background);

// CGUISongEntryData: one row of a track list: a table row bound to one
// song entry of the list, with a reference on the entry and on its song.
// It draws the status icon, the track colour disc and the album art cell,
// picks the text colours of missing and recently played tracks, shows an
// empty bpm cell for a song without tempo and edits the bpm with decimals.
// The icons and the disc surface are shared by every row and live while a
// row exists.
//
// Threads: GUI thread only; the shared resources have one lock.
class CGUISongEntryData : public CGUIEntryData {
public:
    CGUISongEntryData(CEntry* entry, CGUIEntryDataTable* view);
    ~CGUISongEntryData() override;

    ColumnId MapEditColumn(ColumnId column) const override { return column == kColumnBpmRounded ? kColumnBpm : column; }
    uint32_t GetTextColour(bool focused) const override;
    // The row as a tile: layout modes 1 and 2 (details in `detailColumns`
    // columns, the art square framed left and right) and mode 3 (details
    // one per line, the art square framed all round).
    void DrawListGridCell(int32_t x, int32_t y, const EntryDataColumnList& columns, bool focused, const CBigRect& cell,
                          const CBigRect& iconArea, const CBigRect& artArea, const CBigRect& titleArea,
                          const CBigRect& detailsArea, int32_t detailColumns) override;
    void DrawGridCell(int32_t x, int32_t y, const EntryDataColumnList& columns, bool focused, const CBigRect& cell,
                      const CBigRect& iconArea, const CBigRect& artArea, const CBigRect& titleArea,
                      const CBigRect& detailsArea, int32_t detailColumns) override;
    void DrawCell(ColumnId column, int32_t x, int32_t y, int32_t width, int32_t height, const uint32_t* background,
                  uint32_t textColour, bool drawText, bool drawDivider) override;

    CSongInfo* GetSong() const { return m_song; }
    // The row's place in its view's search index (CTrackSearchIndex).
    uint32_t GetSearchSlot() const { return m_searchSlot; }
    void SetSearchSlot(uint32_t slot) { m_searchSlot = slot; }
    uint32_t GetLabelColor(bool focused) const;
    void DrawStatusIcon(const CBigRect& cell, uint32_t background);
    void DrawTrackColor(const CBigRect& cell, uint32_t background);
    void DrawArtCell(const CBigRect& cell);

    // How many rows hold the shared resources, and whether the disc surface
    // exists (for tests).
    static int32_t LiveRowCount();
    static bool HasSharedSurface();

private:
    void DrawTile(int32_t x, int32_t y, const EntryDataColumnList& columns, bool focused, const CBigRect& cell,
                  const CBigRect& iconArea, const CBigRect& artArea, const CBigRect& titleArea,
                  const CBigRect& detailsArea, int32_t detailColumns, bool grid);

    CSongInfo* m_song = nullptr; // counted
    uint32_t m_searchSlot = UINT32_MAX;
};
