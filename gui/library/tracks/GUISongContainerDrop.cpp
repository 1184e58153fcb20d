// What the track list does with drags: the drop targets of the view (rows
// and files panel items, files from other programs, crates, history songs),
// the reorder of a crate sorted by '#', and dropped pictures as album art.
#include "gui/library/tracks/GUISongContainer.h"

#include "core/MessageBus.h"
#include "core/StatusBarManager.h"
#include "gui/library/table/GUIEntryData.h"
#include "gui/library/tracks/GUIImageManager.h"
#include "gui/toolkit/GUIDragonDrop.h"
#include "library/Crate.h"
#include "library/CrateManager.h"
#include "library/DatabaseManager.h"
#include "library/SongWriterManager.h"
#include "library/songs/SongInfo.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

namespace {

// Null passes through at each step, so callers can hand in a missing row, or a row without an
// entry, and get a null song back.
CSongInfo* SongOfRow(CGUIEntryData* row)
{
    CEntry* entry = row ? row->GetEntry() : nullptr;
    return entry ? entry->GetSong() : nullptr;
}

// Decides which payload kinds make DragEnter show feedback. Other kinds leave the marker and the
// highlight as they are.
bool IsTrackListKind(int32_t kind)
{
    return kind == CGUIDragonDrop::kLibraryItems || kind == CGUIDragonDrop::kDroppedPaths ||
           kind == CGUIDragonDrop::kLibraryListEntry;
}

} // namespace

// The list as a crate that takes songs by hand. Null for a smart crate and for a list that is no
// crate, so callers must test the result; that is how the add and mark steps drop out for the
// other lists.
CCrate* CGUISongContainer::TargetCrate() const
{
    auto* crate = dynamic_cast<CCrate*>(m_list);
    return crate && !crate->IsSmartCrate() ? crate : nullptr;
}

// A drag counts as a reorder when it began in this view and the model sorts by '#'. With a crate
// sorted by title it is false, since moving a row would not change what the user sees. Whether the
// list is a crate is tested later, in ReorderDroppedRows.
bool CGUISongContainer::IsOwnReorderDrag(const CGUIDragonDrop* payload) const
{
    return payload && payload->GetSource() == this && GetModel() && GetModel()->GetSortColumn() == kColumnListPosition;
}

// Neither the payload nor the point matters here: the answer depends on the switch and the list
// kind. Sorting out the payload is left to Drop.
bool CGUISongContainer::CanAcceptDrop(CGUIDragonDrop*, const SGUIPoint*)
{
    return m_dropsEnabled && (m_listKind == kLibraryList || m_listKind == kImportedList || m_listKind == kCrateList);
}

// Returns false for a missing payload or when drops are switched off. In the other cases it
// returns true, even when the library is protected or the kind matches no case.
bool CGUISongContainer::Drop(CGUIDragonDrop* payload, const SGUIPoint* point)
{
    if (!payload || !m_dropsEnabled)
        return false;
    // While the library is protected only the Track Stack takes drops.
    if (!IsTrackStack() && !AskDeleteMode()) {
        SendInternalMessage(kShowProtectLibraryMessage, nullptr, this);
        // Dropped paths are marked taken on refusal too, just as after DropFiles.
        if (payload->GetKind() == CGUIDragonDrop::kDroppedPaths)
            payload->MarkPathsTaken();
        // This early return skips the cleanup at the end of the method, so DragLeave takes down
        // the marker and the highlight here.
        DragLeave(payload, point);
        return true;
    }
    switch (payload->GetKind()) {
    case CGUIDragonDrop::kLibraryItems:
        DropFinderItems(payload, point);
        break;
    case CGUIDragonDrop::kDroppedPaths:
        DropFiles(payload, point);
        payload->MarkPathsTaken();
        break;
    case CGUIDragonDrop::kLibraryListEntry:
        DropCrates(payload);
        break;
    case CGUIDragonDrop::kSongRecords:
        DropHistorySessions(payload);
        break;
    default:
        break;
    }
    SetDropMarkerShown(false);
    SetDropHighlight(false);
    MarkDirty();
    return true;
}

void CGUISongContainer::DragEnter(CGUIDragonDrop* payload, const SGUIPoint* point)
{
    if (!payload || !IsTrackListKind(payload->GetKind()))
        return;
    // Two kinds of feedback that exclude each other: a reorder shows the marker where the rows
    // would land, while songs from elsewhere light up the view as a whole.
    if (IsOwnReorderDrag(payload)) {
        if (point)
            SetDropPointer(*point);
        SetDropHighlight(false);
        SetDropMarkerShown(true);
    } else {
        SetDropHighlight(true);
    }
    MarkDirty();
}

// Follows the pointer for a reorder alone. For other drags the highlight set in DragEnter stays
// until DragLeave or Drop, so there is nothing to update.
void CGUISongContainer::DragOver(CGUIDragonDrop* payload, const SGUIPoint* point)
{
    if (!payload || payload->GetKind() != CGUIDragonDrop::kLibraryItems || !IsOwnReorderDrag(payload))
        return;
    if (point)
        SetDropPointer(*point);
    SetDropMarkerShown(true);
    MarkDirty();
}

void CGUISongContainer::DragLeave(CGUIDragonDrop*, const SGUIPoint*)
{
    SetDropMarkerShown(false);
    SetDropHighlight(false);
    MarkDirty();
}

// ---- what each payload brings ----

bool CGUISongContainer::AddSongToList(CSongInfo* song)
{
    // Without a crate that takes songs this returns false before the lock is taken, so a drop on
    // the library list adds no entry here. False can also mean that the list could not be locked
    // or that the crate did not add the song.
    CCrate* crate = TargetCrate();
    if (!crate || !song || !LockList())
        return false;
    const bool added = crate->AddSong(song);
    UnlockList();
    return added;
}

// The common way in for a single song, whatever payload brought it. Null is allowed, so callers
// may pass a failed lookup straight in. It does not mark the crate changed; the caller does that
// once after its loop.
void CGUISongContainer::TakeSong(CSongInfo* song)
{
    if (!song)
        return;
    song->SetInLibrary(true);
    // In the library view a song flagged as from iTunes loses that flag, and the database write is
    // queued so that the change is stored. A drop on a crate leaves the flag alone.
    if (IsLibraryView() && song->IsFromITunes()) {
        song->SetFromITunes(false);
        if (CDatabaseManager* database = GetDatabaseManager())
            database->QueueSongDatabaseWrite(song);
    }
    AddSongToList(song);
}

// Closes a drop of files or history songs. The message depends on the list kind, so it is sent for
// a smart crate as well, where there is no target crate to mark.
void CGUISongContainer::CommitDrop()
{
    if (CCrate* crate = TargetCrate())
        crate->MarkChanged();
    if (m_listKind == kCrateList)
        SendInternalMessage(kChangedCrates, nullptr, this);
}

// Returns true when it has handled the drop, and DropFinderItems then stops. False means that this
// is no reorder or that the list could not be locked.
bool CGUISongContainer::ReorderDroppedRows(CGUIDragonDrop* payload, const SGUIPoint* point)
{
    auto* array = dynamic_cast<CArraySongList*>(m_list);
    // LockList stands last in the condition, so a return through one of the earlier tests cannot
    // leave the list locked.
    if (m_listKind != kCrateList || !array || !IsOwnReorderDrag(payload) || !LockList())
        return false;
    CSongEntry* target = nullptr;
    if (point) {
        const int32_t index = DropIndexAt(*point);
        // With no point, or an index outside the visible rows, target stays null and is passed on
        // to MoveEntryAfter like that.
        if (index >= 0 && index < static_cast<int32_t>(VisibleRows().size()))
            target = dynamic_cast<CSongEntry*>(VisibleRows()[static_cast<size_t>(index)]->GetEntry());
    }
    std::vector<const CFinderItem*> items;
    payload->VisitItems([&](const CFinderItem& item) {
        items.push_back(&item);
        return true;
    });
    std::vector<std::u16string> pictures;
    CSongInfo* firstMoved = nullptr;
    // From the last item to the first, each behind the target: the rows
    // keep their order.
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
        const CFinderItem& item = **it;
        if (item.type == CFinderItem::kFile && item.GetSong()) {
            CSongEntry* entry = array->FindEntryForSong(item.GetSong());
            // Each successful move overwrites firstMoved, so the backward walk ends with the
            // topmost moved song. For A, B, C dropped behind T the list goes T C, then T B C, then
            // T A B C, and A is the row selected afterwards.
            if (entry && array->MoveEntryAfter(entry, target))
                firstMoved = item.GetSong();
        } else {
            pictures.push_back(item.LoadPath());
        }
    }
    // The pictures wait until the list is unlocked, because SetAlbumArtFromFile locks it itself.
    UnlockList();
    for (const std::u16string& picture : pictures)
        SetAlbumArtFromFile(picture, point, false);
    m_list->SetChanged();
    Refresh();
    if (firstMoved)
        SelectSongRow(firstMoved);
    if (CCrate* crate = TargetCrate())
        crate->MarkOrderChanged();
    return true;
}

void CGUISongContainer::DropFinderItems(CGUIDragonDrop* payload, const SGUIPoint* point)
{
    if (!m_list || !payload)
        return;
    if (ReorderDroppedRows(payload, point))
        return;
    // Reached by a drag within this view that was no reorder, for example in a crate sorted by
    // title. Going on would add the crate's own songs to it again.
    if (payload->GetSource() == this)
        return; // rows dropped back where they came from
    CCrate* crate = TargetCrate();
    // The name stays empty unless the view shows a crate that takes songs; folder imports below
    // get it as their destination.
    const std::u16string crateName = m_listKind == kCrateList && crate ? crate->GetFullName() : std::u16string();
    CDatabaseManager* database = GetDatabaseManager();
    // The items are copied out first: what they start (an import, a tag
    // read) never runs under the payload's lock.
    struct Item {
        int32_t type;
        std::u16string path;
        CSongInfo* song;
    };
    std::vector<Item> items;
    payload->VisitItems([&](const CFinderItem& item) {
        CSongInfo* song = item.GetSong();
        // The copied item outlives the visit, so it holds its own reference until the release loop
        // after all items are handled.
        if (song)
            song->AddRef();
        // An item without a load path is handled by its display name instead.
        const std::u16string& path = item.LoadPath().empty() ? item.displayName : item.LoadPath();
        items.push_back(Item{item.type, path, song});
        return true;
    });
    bool taken = false;
    for (const Item& item : items) {
        if (item.type == CFinderItem::kFolder || item.type == CFinderItem::kMusicRoot ||
            item.type == CFinderItem::kDocumentsRoot || item.type == CFinderItem::kDriveRoot) {
            if (database)
                database->ImportFolder(item.path, crateName, true);
        } else if (item.type == CFinderItem::kFile && item.song) {
            // The order of the tests matters: an item that carries a song is taken directly, then
            // playlists are sorted out, and what remains is looked up by path.
            TakeSong(item.song);
            taken = true;
        } else if (item.type == CFinderItem::kFile && IsM3uFile(item.path)) {
            ImportM3uToCrate(item.path, crate);
            PostInternalMessage(kChangedCrates, nullptr, this);
        } else if (item.type == CFinderItem::kFile) {
            if (CSongInfo* song = LibrarySongForPath(item.path)) {
                TakeSong(song);
                taken = true;
            } else {
                // No library song for the path, so it is tried as a picture. SetAlbumArtFromFile
                // ignores files that are not images and drops outside the selected rows.
                SetAlbumArtFromFile(item.path, point, false);
            }
        }
    }
    for (const Item& item : items)
        if (item.song)
            item.song->Release();
    // Folder and playlist imports do not set taken, so a drop of nothing else leaves the crate
    // unmarked here.
    if (taken)
        if (CCrate* target = TargetCrate())
            target->MarkChanged();
}

void CGUISongContainer::DropFiles(CGUIDragonDrop* payload, const SGUIPoint* point)
{
    if (!m_list || !payload)
        return;
    std::vector<SDroppedPath> paths;
    payload->VisitPaths([&](const SDroppedPath& path) {
        paths.push_back(path);
        return true;
    });
    CDatabaseManager* database = GetDatabaseManager();
    CCrate* crate = TargetCrate();
    for (const SDroppedPath& dropped : paths) {
        switch (dropped.kind) {
        case SDroppedPath::kAudioFile:
            // The lookup may give null, which TakeSong ignores.
            TakeSong(LibrarySongForPath(dropped.path));
            break;
        case SDroppedPath::kFolder:
            if (!database)
                break;
            // Over a crate the folder is imported under the crate's name; in the other lists, and
            // in a smart crate, it is scanned without one.
            if (m_listKind == kCrateList && crate)
                database->ImportFolder(dropped.path, crate->GetFullName(), true);
            else
                database->ScanFolder(dropped.path);
            break;
        case SDroppedPath::kPlaylistFile:
            ImportM3uToCrate(dropped.path, crate);
            PostInternalMessage(kChangedCrates, nullptr, this);
            break;
        case SDroppedPath::kImageFile:
            SetAlbumArtFromFile(dropped.path, point, false);
            break;
        default:
            break;
        }
    }
    CommitDrop();
}

void CGUISongContainer::DropCrates(CGUIDragonDrop* payload)
{
    if (!m_list || !payload)
        return;
    std::vector<CGUISongContainer*> views;
    payload->VisitLists([&](CSongListSource* list) {
        // This view is left out, so a crate dropped on itself adds nothing.
        if (auto* view = dynamic_cast<CGUISongContainer*>(list); view && view != this)
            views.push_back(view);
        return true;
    });
    bool taken = false;
    for (CGUISongContainer* view : views) {
        // The dragged crate's songs, each with a reference, read under its
        // own lock and taken in under this view's.
        std::vector<CSongInfo*> songs;
        // The two locks are not held together: this one is released before TakeSong locks the
        // receiving list. Two views dropping on each other therefore cannot wait for each other
        // here.
        if (auto* array = dynamic_cast<CArraySongList*>(view->GetSongList()); array && view->LockList()) {
            const int32_t count = array->GetCount();
            for (int32_t i = 0; i < count; ++i) {
                CSongEntry* entry = array->EntryAt(i);
                if (CSongInfo* song = entry ? entry->GetSong() : nullptr) {
                    song->AddRef();
                    songs.push_back(song);
                }
            }
            view->UnlockList();
        }
        for (CSongInfo* song : songs) {
            TakeSong(song);
            song->Release();
            taken = true;
        }
    }
    if (taken)
        if (CCrate* crate = TargetCrate())
            crate->MarkChanged();
}

void CGUISongContainer::DropHistorySessions(CGUIDragonDrop* payload)
{
    if (!m_list || !payload || !GetCrateManager())
        return;
    // Paths are collected rather than song pointers, so no reference is needed once the visit
    // ends.
    std::vector<std::u16string> paths;
    payload->VisitSongs([&](CSongInfo* song) {
        if (song && !song->GetPath().empty())
            paths.push_back(song->GetPath());
        return true;
    });
    // Each path's song as the library has it; a file that is gone adds
    // nothing, and the status bar names it.
    std::vector<std::u16string> gone;
    for (const std::u16string& path : paths) {
        CSongInfo* song = LibrarySongForPath(path);
        if (!song || song->CheckFileExists()) {
            gone.push_back(path);
            continue;
        }
        TakeSong(song);
    }
    CommitDrop();
    for (const std::u16string& path : gone)
        SetStatusBarMessage(CGUISongContainer::TrackNoticeTextForMissing(path), false, 3000, 0);
}

void CGUISongContainer::SetAlbumArtFromFile(const std::u16string& path, const SGUIPoint* point, bool forced)
{
    if (!forced) {
        // Unless forced, the picture must land on a row that is part of the selection, and it then
        // goes to all selected songs. A missing point counts as no row, so nothing happens.
        CGUIEntryData* row = point ? RowAt(*point) : nullptr;
        const std::vector<CGUIEntryData*>& selected = Selection();
        if (!row || std::find(selected.begin(), selected.end(), row) == selected.end())
            return;
    }
    if (path.empty() || !IsImageFile(path))
        return;
    std::vector<CSongInfo*> songs;
    if (!LockList())
        return;
    // A song can stand in several selected rows. With the same song in three of them, it gets one
    // reference and one art write.
    std::unordered_set<CSongInfo*> seen;
    for (CGUIEntryData* row : Selection()) {
        CSongInfo* song = SongOfRow(row);
        if (song && seen.insert(song).second) {
            song->AddRef();
            songs.push_back(song);
        }
    }
    UnlockList();
    for (CSongInfo* song : songs) {
        // Tags are read first, so the rewrite keeps what the file holds;
        // a song in use is read by whoever holds it.
        const bool free = gSongWriterManager ? gSongWriterManager->IsSongNotInUse(song)
                                             : !CSongWriterManager::IsDeferred(song);
        if (free)
            song->ReadSongInfo();
        // The path is set after the tags are read and before the write is queued, so the queued
        // song already carries its new picture. Without a writer manager the path is set but no
        // write is queued here.
        song->SetPendingArtPath(path.c_str());
        if (gSongWriterManager)
            gSongWriterManager->QueueArtWrite(song);
        song->Release();
    }
}
