#pragma once

#include "deck/SongListSource.h"
#include "gui/library/table/GUIEntryDataTable.h"
#include "gui/library/tracks/TrackSearchIndex.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

class CCrate;
class CGUIDragonDrop;
class CGUIColorPicker;
class CGUIEditBox;
class CGUISongEntryData;
class CSongEntry;
class CSongEntryDataTable;
class CSongInfo;
class CSongList;

// CGUISongContainer: the track list: a table view of the songs of one song
// list (the song database, a crate or the Track Stack), searched word by
// word over the flagged columns, stepped through as previous and next track
// of a deck, loaded to decks and sampler slots, edited in place and emptied
// with the removal keys. List kinds: 0 the library view, 1 iTunes playlists
// and audio CDs, 2 crates and the Track Stack.
//
// Its rows follow the list: each refresh of a changed list adds a row for
// every new entry and drops the rows of entries that left.
//
// Threads: GUI thread only. Lock order: the model's lock, then the list's
// (LockList); songs are referenced under the lock and used after it.
class CGUISongContainer : public CGUIEntryDataTable, public CSongListSource {
public:
    static constexpr int32_t kLibraryList = 0;
    static constexpr int32_t kImportedList = 1;
    static constexpr int32_t kCrateList = 2;

    // The view owns the model (deleted in ReleaseModel or with the view).
    CGUISongContainer(CSongEntryDataTable* model, int32_t listKind);
    ~CGUISongContainer() override;

    void SetSongList(CSongList* list);
    CSongList* GetSongList() const { return m_list; }
    // Empties the selection, deletes every row and the model.
    void ReleaseModel();
    CSongEntryDataTable* GetSongModel() const { return m_songModel.get(); }
    int32_t GetListKind() const { return m_listKind; }
    bool IsTrackStack() const;

    bool LockList();
    void UnlockList();

    // ---- Queries of other parts.
    CSongInfo* GetSelectedSong();
    CSongInfo* GetNextSong(CSongInfo* song) override;
    CSongInfo* GetPreviousSong(CSongInfo* song) override;
    int32_t GetRowCount() const override;
    bool IsPrepareList() const override { return IsTrackStack(); }
    bool ContainsSong(CSongInfo* song) const override;
    void LoadSelectedSongToDeck(int32_t deck);
    void LoadSelectedSongToSampler(int32_t slot);
    // The selected rows' songs (all visible rows' without the flag) into the
    // Track Stack; true when one was added.
    bool AddSongsToTrackStack(bool selectedOnly);
    void RemoveSongFromList(CSongInfo* song);
    int32_t GetVisibleRowCount();
    bool SelectSongRow(CSongInfo* song);

    // ---- Drag and drop. Rows dragged out (beyond 8 px from the press) are
    // a payload of library items, one per selected row with a song. Taken
    // here: library items (rows of a track list, files and folders of the
    // files panel), files from other programs, crates and history songs;
    // the library view takes songs into the library (they lose their iTunes
    // marks), a crate view into its crate. Rows of a crate sorted by '#'
    // dropped on their own view are put behind the row under the point.
    void SetDropsEnabled(bool on) { m_dropsEnabled = on; }
    bool CanAcceptDrop(CGUIDragonDrop* payload, const SGUIPoint* point) override;
    bool Drop(CGUIDragonDrop* payload, const SGUIPoint* point) override;
    void DragEnter(CGUIDragonDrop* payload, const SGUIPoint* point) override;
    void DragOver(CGUIDragonDrop* payload, const SGUIPoint* point) override;
    void DragLeave(CGUIDragonDrop* payload, const SGUIPoint* point) override;
    virtual void DropHistorySessions(CGUIDragonDrop* payload);
    virtual void DropFiles(CGUIDragonDrop* payload, const SGUIPoint* point);
    virtual void DropFinderItems(CGUIDragonDrop* payload, const SGUIPoint* point);
    virtual void DropCrates(CGUIDragonDrop* payload);
    // Appends the song to the view's crate (not a smart crate); false
    // elsewhere or when the crate refuses it.
    bool AddSongToList(CSongInfo* song);
    // The picture becomes the art of every selected row's song (written
    // into its tags by the song writer). Unless forced, only when the point
    // lies on a selected row; only a PNG or JPEG file is taken, so a file
    // that is no picture never takes a song's art away.
    void SetAlbumArtFromFile(const std::u16string& path, const SGUIPoint* point, bool forced);

    // ---- Search.
    void SetSearchField(ColumnId column, bool on);
    // filename, song, artist, album, genre, comment, label, remixer,
    // grouping, composer, video track, year, key.
    void SetSearchFields(const std::array<bool, 13>& flags);
    bool IsSearchField(ColumnId column) const { return column < kColumnCount && m_searchFlags[column]; }
    void SetSearchBox(CGUIEditBox* box) { m_searchBox = box; }
    // Applies the search box's text; true when the visible rows changed.
    bool UpdateSearchFilter();
    // Whether the search index holds every row's searched texts (gathered
    // in idle ticks while the list is shown, or by searches).
    bool IsSearchIndexGathered() const;
    // Whether the rows shown are those of the search index's texts gathered
    // so far, not yet of every row: a key typed before the texts are
    // gathered gathers for a few milliseconds (at least
    // kSearchKeyGatherRows rows) and shows what matches among them; each
    // tick after gathers more and searches again, until every row's texts
    // are in and the rows shown are the search's whole result. Meanwhile
    // keys search every row again (they never narrow what is shown) and the
    // selection keeps the rows not shown.
    bool IsSearchIncomplete() const { return m_searchIncomplete; }
    void FindTypedPrefix(const std::u16string& typed);
    // The controller's letter jump: the first row whose sort text begins
    // at or after the text's first character (digits before letters before
    // the rest; a letter passes over rows that begin with punctuation
    // unless nothing else follows), or the last one before it when the list
    // is sorted descending; by bpm the text is typed instead. True when a
    // row was taken.
    bool JumpToInitial(const std::u16string& text);

    // ---- Table view operations it replaces.
    void Refresh() override;
    // The tick's refresh: a list that changed again is rebuilt at most as
    // often as its rebuilds leave the tick mostly free (see RebuildRows).
    // A tick that neither rebuilt nor searched, with the list shown,
    // gathers the search index's texts for a few milliseconds (at least
    // kSearchGatherSlice rows), so the first key finds them ready; once they
    // are, it reads the sort values of the columns shown the same way
    // (kSortReadSlice rows at least), so a first sort by one only ranks it.
    void Update() override;
    static constexpr size_t kSortReadSlice = 4096;
    static constexpr size_t kSearchGatherSlice = 256;
    static constexpr uint32_t kSearchGatherBudgetMicroseconds = 4000;
    static constexpr size_t kSearchKeyGatherRows = 2048;
    static constexpr uint32_t kSearchKeyBudgetMicroseconds = 6000;
    void ResetVisibleRows() override;
    void Show() override;
    bool KeyDown(uint32_t key, uint32_t modifiers, const std::u16string* typed) override;
    bool Char(char16_t character, uint32_t modifiers, const std::u16string* typed) override;
    bool MouseMove(const SGUIPoint* point) override;
    bool MouseDown(const SGUIPoint* point, uint32_t modifiers) override;
    bool CanEditCell(ColumnId field) const override;
    void ConfirmMultiEdit(int32_t pending) override;

    // ---- Track colours and the status cell. A press on a row's colour
    // cell selects the row and opens the picker of 21 colours beside the
    // cell; the colour picked goes to the selected songs (asked first when
    // several are selected). A press on the status cell selects its row.
    // While the pointer rests on a row's status cell the status bar says
    // what is wrong with the track's file.
    bool OnColorCellClick(const SGUIPoint& point, uint32_t modifiers);
    bool OnStatusCellClick(const SGUIPoint& point);
    void ApplyTrackColor(bool apply, bool confirm);
    void ShowTrackNotice();
    CGUIColorPicker* GetColorPicker() const { return m_picker.get(); }
    // The song whose notice was shown last (the view holds a reference).
    CSongInfo* GetNoticeSong() const { return m_noticeSong; }
    // The notice for the song's state, empty when there is none.
    static std::u16string TrackNoticeText(CSongInfo* song);
    // The notice of a track whose file is not at the path.
    static std::u16string TrackNoticeTextForMissing(const std::u16string& path);
    // The picker's colours, row by row.
    static const uint32_t kTrackColours[21];
    bool OnMessage(int32_t id, void* data, void* sender) override;
    // The library list empties the album-art requests before its rows ask
    // again, so that only rows on screen queue their songs.
    void DrawContent(const CBigRect& clip) override;
    // Mode 4 (rows with art) shows the art column right after the fixed
    // leading columns; every other mode removes it.
    void SetLayoutMode(int32_t mode) override;

    // ---- Column sets. The library view keeps its own columns; every other
    // view copies them, unless the "Custom Crate Columns Button" is on and
    // each view keeps a set of its own (the Track Stack keeps its own while
    // the button is off). A change made in a view is saved on its next
    // refresh while it is shown, and spread with kCustomCrateColumnsButton.
    void ApplyColumnSet();
    void ApplyOwnColumns();
    void CopyLibraryColumns();
    // The view's remembered column set becomes a copy of its columns.
    void RememberColumnSet();
    void SaveColumnSet();
    void MarkColumnsChanged() override;
    void OnColumnsMenuChanged() override;
    void FitColumns() override;
    void CopyColumnWidthsFromLibrary();
    bool HasOwnColumnSet() const { return m_ownColumns; }
    bool IsColumnSetChanged() const { return m_columnSetChanged; }
    // The columns kept for the list: what a crate's file stores, and what
    // ApplyOwnColumns brings back.
    CSongEntryDataTable* GetRememberedColumns() const { return m_remembered.get(); }
    // The view of the song database (list kind 0), or null.
    static CGUISongContainer* GetLibraryView();

protected:
    bool NeedsEditConfirmation() const override;
    void CommitEdit(ColumnId field, const std::u16string& text) override;

public:
    // Rebuilds the rows from the list's entries.
    void RebuildRows();

    // The texts of the tag edits and removal refusals (status bar).
    static constexpr const char16_t* kLockedTrackText = u"Error: Unable to edit track, selected track is locked.";
    static constexpr const char16_t* kAllLockedText = u"Error: Unable to edit tracks, all selected tracks are locked.";

private:
    // Every row, as the track rows they all are.
    std::vector<CGUISongEntryData*> SearchRows() const;
    // One idle tick's slice of the search index's gathering.
    void GatherSearchTexts();
    // One idle tick's slice of the sort values read ahead.
    void ReadSortValuesWhenIdle();
    // Gathers slices of the search index (started anew unless it follows
    // the rows) until `minimumRows` more rows are in and the budget is
    // spent, or every row is in (then true). Under LockList.
    bool GatherSearchSlices(size_t minimumRows, uint32_t budgetMicroseconds);
    // The visible rows' songs, in display order (under LockList).
    std::vector<CSongInfo*> VisibleSongs();
    // The selected rows' songs, each once, with a reference each.
    std::vector<CSongInfo*> CollectSelectedSongs(bool selectedOnly);
    void RemoveSelected(uint32_t modifiers);
    // The rows of `from` whose searched texts hold every word of the text
    // (lower case), in the order of `from` (under LockList).
    void RowsFiltered(const std::vector<CGUIEntryData*>& from, const std::u16string& text,
                      std::vector<CGUIEntryData*>& into);
    bool AskDeleteMode();

    // After the model's columns were rebuilt: header, column menu, sorting
    // and layout follow.
    void ColumnsRebuilt();
    bool IsLibraryView() const { return GetLibraryView() == this; }
    static void SetLibraryView(CGUISongContainer* view);
    // The song list as the pointer its own messages carry.
    void* ListObject() const;

    // The row's selection when it is not selected yet (a press on a cell).
    void SelectPressedRow(CGUIEntryData* row);
    // The column of the cell that tells a row's status in the layout mode.
    bool IsStatusCell(ColumnId column) const;

    std::unique_ptr<CGUIColorPicker> m_picker;
    CSongInfo* m_noticeSong = nullptr; // counted
    uint32_t m_noticeShownAt = 0;
    bool m_defaultColumnsSource = false;
    std::unique_ptr<CSongEntryDataTable> m_songModel;
    std::unique_ptr<CSongEntryDataTable> m_remembered;
    bool m_ownColumns = false;
    bool m_columnSetChanged = true;
    CSongList* m_list = nullptr;      // not owned
    int32_t m_listKind;
    std::array<bool, kColumnCount> m_searchFlags{};
    uint32_t m_searchGeneration = 1; // counts the changes of the flags
    CTrackSearchIndex m_searchIndex;
    bool m_tickBusy = false; // this tick rebuilt the rows or searched
    CGUIEditBox* m_searchBox = nullptr;
    std::u16string m_lastSearch;
    bool m_hasLastSearch = false;
    bool m_forceSearch = false;
    bool m_searchIncomplete = false; // the rows shown match the texts gathered so far
    bool m_filterNoticePending = false;
    // Pacing of the rows' rebuilds in the tick: while a list of many songs
    // keeps changing (an import), the next rebuild after one of 50 ms or
    // more waits four times as long as that one took, so rebuilds take at
    // most a fifth of the GUI thread. Other refreshes rebuild at once.
    bool m_inTick = false;
    uint64_t m_nextRebuildCounter = 0;
    bool m_importSeen;
    int32_t m_pendingConfirmation = 0;
    int32_t m_pendingEditRows = 0;
    bool m_dragArmed = false;
    SGUIPoint m_pressPoint;
    bool m_dropsEnabled = true;

    // Rows of this crate dropped on their own view: true when it was a
    // reorder (then done).
    bool ReorderDroppedRows(CGUIDragonDrop* payload, const SGUIPoint* point);
    bool IsOwnReorderDrag(const CGUIDragonDrop* payload) const;
    // The view's crate when it takes songs (not a smart crate), else null.
    CCrate* TargetCrate() const;
    // A song taken in: a library member; in the library view it loses its
    // iTunes marks; in a crate view it joins the crate.
    void TakeSong(CSongInfo* song);
    // After songs were taken: a crate writes its file; crate views announce
    // the change.
    void CommitDrop();
};
