/*
 * Shows the songs of one list (the song database, a crate or another song list) as rows of a
 * table, and filters, selects, edits, drags and removes them. A change to the list marks it
 * changed. Refresh then rebuilds the rows, applies the search filter and reports both in one
 * message, while Update runs it per tick and spends idle ticks gathering search texts and sort
 * values. The list is held as a plain pointer, and LockList and UnlockList bracket work on its
 * entries. Edits, colours and removals run over the selection and are handed to the song writer,
 * the database and other views through messages.
 */
#include "gui/library/tracks/GUISongContainer.h"

#include "gui/library/tracks/AlbumArtManager.h"

#include "core/MessageBus.h"
#include "core/ShellUtilities.h"
#include "core/StatusBarManager.h"
#include "deck/DeckManager.h"
#include "deck/SamplePlayerManager.h"
#include "gui/library/tracks/GUISongEntryData.h"
#include "gui/toolkit/GUIColorPicker.h"
#include "gui/toolkit/GUIDragonDrop.h"
#include "gui/library/table/GUIColumnHeader.h"
#include "gui/toolkit/GUIEditBox.h"
#include "gui/toolkit/GUIPopupMenu.h"
#include "library/Crate.h"
#include "library/CrateManager.h"
#include "library/DatabaseManager.h"
#include "library/EntryDataTable.h"
#include "library/SongDatabase.h"
#include "library/SongWriterManager.h"
#include "library/songs/SongInfo.h"
#include "platform/Clock.h"
#include "platform/KeyCodes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unordered_set>

namespace {

constexpr uint32_t kShiftFlag = platform::kModifierShift;
constexpr uint32_t kAltFlag = platform::kModifierAlt;
constexpr uint32_t kCtrlFlag = platform::kModifierCtrl;
constexpr uint32_t kKeyBackspace = 14;
constexpr uint32_t kKeyDelete = 83;
constexpr uint32_t kCtrlR = 262;
constexpr uint32_t kCtrlO = 266;
constexpr uint32_t kCtrlP = 272;
// A drag starts when the pointer has moved more than this on either axis since the press; see
// MouseMove.
constexpr int32_t kDragDistance = 8;

// Shared by the constructor and the destructor, so that what is registered is also unregistered.
// kGetDefaultColumns is kept out of it because SetSongList and ReleaseModel register and
// unregister it as the view gains or loses the library.
const int32_t kRegistrations[] = {kImportFinished,           kUpdateVisiblePlaylists, kChangedLibraryLayoutMode,
                                  kCustomCrateColumnsButton, kGetCrateSongContainer,  kAlbumArtReady,
                                  kArtDrop,                  kSongColorChanged};

// Modes 0 and 4 draw rows; 1 to 3 tiles.
bool IsListLayout(int32_t mode)
{
    return mode == CGUIEntryDataTable::kModeClassic || mode == CGUIEntryDataTable::kModeClassicWithArt;
}

// How often a resting pointer's notice is shown again (it lasts 1000 ms).
constexpr uint32_t kNoticeRepeatMs = 500;

// The columns SetSearchFields flags, in the order of its arguments.
constexpr ColumnId kSearchColumns[13] = {kColumnFileName, kColumnTitle,   kColumnArtist,   kColumnAlbum,
                                         kColumnGenre,    kColumnComment, kColumnLabel,    kColumnRemixer,
                                         kColumnGrouping, kColumnComposer, kColumnVideoFileName, kColumnYear,
                                         kColumnKey};

// The header's column-chooser menu, in its order.
const char16_t* const kColumnMenuItems[] = {u"added",    u"album",  u"artist",     u"bitrate",  u"bpm",
                                            u"comment",  u"composer", u"filename", u"genre",    u"grouping",
                                            u"key",      u"label",  u"length",     u"location", u"remixer",
                                            u"samplerate", u"size", u"track",      u"video track", u"year"};

// Folds ASCII and Latin-1 capitals, so 0xC9 becomes 0xE9; 0xD7, the multiplication sign, lies in
// that range but is no letter. Other characters stay as they are. The length does not change,
// which the prefix tests in UpdateSearchFilter and FindTypedPrefix count on.
std::u16string Lower(const std::u16string& text)
{
    std::u16string out(text);
    for (char16_t& c : out)
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
        else if (c >= 0xC0 && c <= 0xDE && c != 0xD7)
            c = static_cast<char16_t>(c + 0x20);
    return out;
}

// The words of a search text: runs of characters between blanks (32).
std::vector<std::u16string> SearchWords(const std::u16string& text)
{
    std::vector<std::u16string> words;
    size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && text[at] == u' ')
            ++at;
        // find gives npos for the last word, which min turns into the end of the text. " ab  c"
        // yields "ab" and "c"; trailing blanks leave end equal to at and add no empty word.
        const size_t end = std::min(text.find(u' ', at), text.size());
        if (end > at)
            words.push_back(text.substr(at, end - at));
        at = end;
    }
    return words;
}

// The song comes without a reference of its own: a caller that uses it after the list may have
// changed must add one.
CSongInfo* RowSong(CGUIEntryData* row)
{
    CEntry* entry = row ? row->GetEntry() : nullptr;
    return entry ? entry->GetSong() : nullptr;
}

// Compares by pointer against the four decks; without a deck manager the answer is no.
bool IsOnADeck(CSongInfo* song)
{
    if (!gDeckManager)
        return false;
    for (int32_t deck = 0; deck < 4; ++deck)
        if (gDeckManager->GetSong(deck) == song)
            return true;
    return false;
}

void QueueFullWrite(CSongInfo* song)
{
    if (gSongWriterManager)
        gSongWriterManager->Queue(CSongWriterManager::EQueue::Full, song);
}

// Reads the tags from the file unless the song writer reports the song in use or a deck holds it.
// Callers must therefore expect that the tags may still be unread afterwards.
void ReadTagsWhenFree(CSongInfo* song)
{
    if (gSongWriterManager && !gSongWriterManager->IsSongNotInUse(song))
        return;
    if (IsOnADeck(song))
        return;
    song->ReadSongInfo();
}

} // namespace

// Copied as a whole into the picker's swatches by the constructor, so the order here is the order
// of the swatches.
const uint32_t CGUISongContainer::kTrackColours[21] = {
    0xFF99FF, 0xFF99DD, 0xFF99BB, 0xFF9999, 0xFFBB99, 0xFFDD99, 0xFFFF99, 0xDDFF99, 0xBBFF99, 0x99FF99, 0x99FFBB,
    0x99FFDD, 0x99FFFF, 0x99DDFF, 0x99BBFF, 0x9999FF, 0xBB99FF, 0xDD99FF, 0xFFFFFF, 0xBBBBBB, 0x999999};

// m_importSeen starts as true for lists other than the library's, so that just the library view
// selects its first row when the first import ends.
CGUISongContainer::CGUISongContainer(CSongEntryDataTable* model, int32_t listKind)
    : CGUIEntryDataTable(model), m_songModel(model), m_listKind(listKind), m_importSeen(listKind != kLibraryList)
{
    // Without a stored layout the songs are sorted by title.
    if (model && model->GetSortColumn() == 0)
        model->SetSortColumn(kColumnTitle);
    if (CGUIColumnHeader* header = GetHeader()) {
        CGUIPopupMenu* menu = header->CreateColumnsMenu();
        for (const char16_t* item : kColumnMenuItems)
            menu->AddItem(item, false);
        SyncColumnsMenu();
    }
    // A second table that holds the column set kept by this view. SetSongList loads a crate's
    // stored columns into it and kGetCrateSongContainer hands it out; without a model there is
    // none.
    if (model) {
        m_remembered = std::make_unique<CSongEntryDataTable>(false);
        RememberColumnSet();
    }
    m_picker = std::make_unique<CGUIColorPicker>(7);
    m_picker->swatches.assign(std::begin(kTrackColours), std::end(kTrackColours));
    // The picker reports a choice under this message id, and OnMessage accepts it only when the
    // sender is this very picker, as other containers have pickers too.
    m_picker->event = kSongColorChanged;
    ApplyColumnSet();
    // Registering comes last, so that a message finds the picker and the remembered columns
    // already made.
    for (int32_t id : kRegistrations)
        RegisterMessageReceiver(id, this);
}

// Unregistered first, so that no message reaches the view while ReleaseModel takes it apart.
CGUISongContainer::~CGUISongContainer()
{
    for (int32_t id : kRegistrations)
        UnregisterMessageReceiver(id, this);
    ReleaseModel();
    m_picker.reset();
}

// Stores the pointer without taking a reference, so the list must outlive its use here or be
// replaced first. Null is accepted: the view then gives up its role as the library view if it had
// it, and LockList fails from there on.
void CGUISongContainer::SetSongList(CSongList* list)
{
    m_list = list;
    if (m_listKind == kLibraryList && dynamic_cast<CDatabase*>(list))
        SetLibraryView(this);
    else if (IsLibraryView())
        SetLibraryView(nullptr);
    // The library view gives new numbered lists its columns.
    const bool source = IsLibraryView();
    // Compared with the recorded state so that setting the same kind of list again neither
    // registers the receiver twice nor unregisters it twice.
    if (source != m_defaultColumnsSource) {
        if (source)
            RegisterMessageReceiver(kGetDefaultColumns, this);
        else
            UnregisterMessageReceiver(kGetDefaultColumns, this);
        m_defaultColumnsSource = source;
    }
    // A crate's stored columns are the set it keeps.
    if (auto* crate = dynamic_cast<CCrate*>(list); crate && m_remembered) {
        const CRecordItemList items = crate->GetColumnItems();
        if (!items.empty()) {
            // Loading the crate's columns is no edit by the user, so the changed mark it may leave
            // is taken off again.
            m_remembered->LoadColumnLayout(&items);
            m_remembered->SetChanged(false);
        }
    }
    ApplyColumnSet();
    // Marks the list as changed so that the next Refresh builds rows for it; no rows are made
    // here.
    if (m_list)
        m_list->SetChanged();
    RequestVisibleRowsReset();
    MarkDirty();
}

// Takes the view apart in order: receivers and references first, then the edit box and the
// selection, then the rows, and the list and model last. The steps test their own state or leave
// it empty, so the destructor can run this after an earlier call.
void CGUISongContainer::ReleaseModel()
{
    if (m_defaultColumnsSource) {
        UnregisterMessageReceiver(kGetDefaultColumns, this);
        m_defaultColumnsSource = false;
    }
    if (m_noticeSong) {
        m_noticeSong->Release();
        m_noticeSong = nullptr;
    }
    if (IsLibraryView())
        SetLibraryView(nullptr);
    if (GetEditBox())
        CGUIEntryDataTable::EndEdit(false, false);
    ClearSelection();
    // The index was started over the row pointers deleted just below, so it is emptied while they
    // still exist.
    m_searchIndex.Clear();
    for (CGUIEntryData* row : TakeRows([](CGUIEntryData*) { return true; }))
        delete row;
    m_list = nullptr;
    m_songModel.reset();
}

// False without a list, a crate manager or a Track Stack, so two null pointers do not count as a
// match.
bool CGUISongContainer::IsTrackStack() const
{
    CCrateManager* crates = GetCrateManager();
    return m_list && crates && crates->GetTrackStack() && m_list == crates->GetTrackStack();
}

// Locks the model first and the list second. False means there is no list and nothing was locked,
// so UnlockList belongs only after a true result. A list that is neither a database nor an array
// list has just the model locked.
bool CGUISongContainer::LockList()
{
    if (!m_list)
        return false;
    if (GetModel())
        GetModel()->Lock();
    if (auto* database = dynamic_cast<CDatabase*>(m_list))
        database->GetLock().lock();
    else if (auto* array = dynamic_cast<CArraySongList*>(m_list))
        array->LockTree();
    return true;
}

// Works out again from m_list which lock to free, so m_list must not be replaced between LockList
// and this call.
void CGUISongContainer::UnlockList()
{
    if (!m_list)
        return;
    if (GetModel())
        GetModel()->Unlock();
    if (auto* database = dynamic_cast<CDatabase*>(m_list))
        database->GetLock().unlock();
    else if (auto* array = dynamic_cast<CArraySongList*>(m_list))
        array->UnlockTree();
}

// ---- rows ----

void CGUISongContainer::RebuildRows()
{
    if (!m_list)
        return;
    std::vector<CSongEntry*> entries;
    if (auto* database = dynamic_cast<CDatabase*>(m_list)) {
        entries = database->CopyEntries();
    } else if (auto* array = dynamic_cast<CArraySongList*>(m_list)) {
        array->LockTree();
        const int32_t count = array->GetCount();
        entries.reserve(static_cast<size_t>(std::max(0, count)));
        for (int32_t i = 0; i < count; ++i)
            if (CSongEntry* entry = array->EntryAt(i)) {
                // The reference keeps the entry alive once the tree is unlocked and others may
                // remove it. The loop below gives up one reference per entry, whichever branch
                // filled the vector.
                entry->AddRef();
                entries.push_back(entry);
            }
        array->UnlockTree();
    }
    // Rows whose entry is still in the list are kept, and with them their place in the selection.
    // With rows for A, B and C and a list of A, B and D, the row of C is deleted and just D gets a
    // new one.
    const std::unordered_set<CEntry*> present(entries.begin(), entries.end());
    const auto gone = [&](CGUIEntryData* row) { return !row->GetEntry() || !present.count(row->GetEntry()); };
    for (CGUIEntryData* row : TakeRows(gone))
        delete row;
    for (CSongEntry* entry : entries) {
        if (!FindRowForEntry(entry))
            AddRow(new CGUISongEntryData(entry, this));
        // Given up after the row has been made, so the entry is still alive while its row is
        // constructed.
        entry->Release();
    }
    RequestSort();
    RequestVisibleRowsReset();
    MarkDirty();
}

void CGUISongContainer::ResetVisibleRows()
{
    // The base class puts the unfiltered rows back, so the search has to run again even though its
    // text has not changed.
    CGUIEntryDataTable::ResetVisibleRows();
    m_forceSearch = true;
}

// One tick. m_inTick tells Refresh that it may put off a rebuild, and Refresh sets m_tickBusy when
// it rebuilt or filtered. The idle gathering below runs just in ticks that did neither, so the two
// costs do not add up in one tick.
void CGUISongContainer::Update()
{
    m_inTick = true;
    m_tickBusy = false;
    // A search shown over the texts gathered so far gathers more and
    // searches again.
    if (m_searchIncomplete)
        m_forceSearch = true;
    CGUIEntryDataTable::Update();
    m_inTick = false;
    // A rebuild held back changes the rows soon: nothing to gather for.
    if (!m_tickBusy && !(m_list && m_list->IsChanged())) {
        GatherSearchTexts();
        ReadSortValuesWhenIdle();
    }
}

void CGUISongContainer::ReadSortValuesWhenIdle()
{
    // After the search texts: a key is typed sooner than a column is first
    // sorted by.
    if (!IsShown() || AllRows().empty() || !IsSearchIndexGathered())
        return;
    const uint64_t start = platform::GetHighResolutionCounter();
    const uint64_t budget = platform::GetHighResolutionFrequency() / 1000000 * kSearchGatherBudgetMicroseconds;
    // The work is in the condition: at least one slice is read however small the budget, and the
    // loop ends when nothing is left to read or the time is used up.
    while (!ReadSortValuesAhead(kSortReadSlice) && platform::GetHighResolutionCounter() - start < budget) {
    }
}

void CGUISongContainer::GatherSearchTexts()
{
    if (!IsShown() || AllRows().empty() || IsSearchIndexGathered())
        return;
    // The texts come from the songs of the list, so the list stays locked while GatherSearchSlices
    // reads them.
    if (!LockList())
        return;
    GatherSearchSlices(kSearchGatherSlice, kSearchGatherBudgetMicroseconds);
    UnlockList();
}

// Gathers search texts slice by slice and returns true once the index has them all. On false the
// index keeps what it has and a later call goes on from there. The two callers in this code path
// hold the list lock.
bool CGUISongContainer::GatherSearchSlices(size_t minimumRows, uint32_t budgetMicroseconds)
{
    const uint64_t start = platform::GetHighResolutionCounter();
    // Counter ticks per microsecond times the budget: a 10 MHz counter gives 10 per microsecond,
    // so 500 microseconds become 5000 ticks. The division comes first, so a counter slower than 1
    // MHz gives a budget of 0 and just the minimum rows are gathered.
    const uint64_t budget = platform::GetHighResolutionFrequency() / 1000000 * budgetMicroseconds;
    // The index is good for one set of search flags and one set of rows. When either has changed
    // since it was started, the texts gathered so far are dropped and it starts over.
    if (!m_searchIndex.Follows(m_searchFlags.data(), m_searchGeneration, GetRowsGeneration(), AllRows().size()))
        m_searchIndex.Start(SearchRows(), m_searchFlags.data(), m_searchGeneration, GetRowsGeneration());
    size_t gathered = 0;
    for (;;) {
        if (m_searchIndex.Gather(kSearchGatherSlice))
            return true;
        gathered += kSearchGatherSlice;
        // The clock counts only after the minimum is reached. With slices of 100 rows and a
        // minimum of 250, the third slice is the first that can end the call for lack of time.
        if (gathered >= minimumRows && platform::GetHighResolutionCounter() - start >= budget)
            return false;
    }
}

bool CGUISongContainer::IsSearchIndexGathered() const
{
    // A fully gathered index still counts as not gathered when the flags or rows it was started
    // for have changed since.
    return m_searchIndex.IsGathered() &&
           m_searchIndex.Follows(m_searchFlags.data(), m_searchGeneration, GetRowsGeneration(), AllRows().size());
}

// Brings rows, order, filter and selection up to date, in that sequence, because the filter works
// on the rebuilt rows and the selection on what the filter shows. Called outside Update it
// rebuilds a changed list at once; in a tick the rebuild may wait.
void CGUISongContainer::Refresh()
{
    // In a tick a rebuild also waits for a sort running on the worker to be
    // taken in: rows changed under it would make it start again, and a list
    // that changes every few ticks (an import) would show its new rows
    // unsorted until the changes end.
    const bool rebuildDue =
        !m_inTick || (platform::GetHighResolutionCounter() >= m_nextRebuildCounter && !IsSorting());
    if (m_list && m_list->IsChanged() && rebuildDue) {
        const uint64_t start = platform::GetHighResolutionCounter();
        // Cleared before the rows are rebuilt: a change that arrives during the rebuild marks the
        // list again and is picked up by a later Refresh instead of being lost.
        m_list->ClearChanged();
        RebuildRows();
        m_tickBusy = true;
        m_filterNoticePending = true;
        // Sorting the rebuilt rows is part of the rebuild's cost (a long
        // list's sort only starts here).
        CGUIEntryDataTable::Refresh();
        const uint64_t end = platform::GetHighResolutionCounter();
        // took * 20 below one second's worth of counter ticks means less than 50 ms. A slower
        // rebuild is followed by a pause of four times its length: after one of 200 ms the next
        // may start 800 ms later, so rebuilding takes at most about a fifth of the time.
        const uint64_t took = end - start;
        // Rebuilds under 50 ms (lists of some thousands of songs) are never
        // held back.
        m_nextRebuildCounter = took * 20 < platform::GetHighResolutionFrequency() ? 0 : end + 4 * took;
    }
    CGUIEntryDataTable::Refresh();
    if (UpdateSearchFilter()) {
        m_tickBusy = true;
        // Rows the filter hid leave the selection (once the search's whole
        // result is shown); an empty selection takes the current row again,
        // clamped to what is shown.
        const std::vector<CGUIEntryData*> selected = Selection();
        // The selection was copied because DeselectRow changes it during the loop below. An
        // incomplete search is left out, as rows missing from it may still turn up in later ticks.
        if (!selected.empty() && !m_searchIncomplete) {
            // Starts as the selected rows and loses those that are visible. With 1, 2 and 3
            // selected and 2 and 5 visible, 1 and 3 remain and are deselected.
            std::unordered_set<CGUIEntryData*> hidden(selected.begin(), selected.end());
            for (CGUIEntryData* row : VisibleRows())
                hidden.erase(row);
            for (CGUIEntryData* row : selected)
                if (hidden.count(row))
                    DeselectRow(row);
        }
        if (Selection().empty() && !VisibleRows().empty()) {
            // With 12 visible rows an index of 40 becomes 11, and an index of -1 becomes 0. The
            // test above guarantees at least one row, so the upper limit is not negative.
            const int32_t index =
                std::max(0, std::min(GetCurrentIndex(), static_cast<int32_t>(VisibleRows().size()) - 1));
            SelectIndex(index);
        }
        m_filterNoticePending = true;
    }
    // The flag lets a rebuild and a filter run in the same call send one message between them,
    // after the selection has been settled.
    if (m_filterNoticePending) {
        m_filterNoticePending = false;
        SendInternalMessage(kFilterCurrentSongContainer, this, this);
    }
    // A hidden view keeps the mark and saves its columns at the first Refresh after it is shown.
    if (IsShown() && m_columnSetChanged)
        SaveColumnSet();
    AutoScrollForHeader();
    if (IsShown())
        ShowTrackNotice();
}

void CGUISongContainer::Show()
{
    // Refreshed before the flags are set, because a rebuild can delete rows. Then the flag of
    // every row is cleared and set again from the selection, so that the two agree when the table
    // is shown.
    Refresh();
    for (CGUIEntryData* row : AllRows())
        row->SetSelected(false);
    for (CGUIEntryData* row : Selection())
        row->SetSelected(true);
    CGUIEntryDataTable::Show();
}

// ---- search ----

void CGUISongContainer::SetSearchField(ColumnId column, bool on)
{
    // An unchanged flag does nothing, which saves a new search. A changed one raises the
    // generation, by which the index notices that its texts come from other columns.
    if (column < kColumnCount && m_searchFlags[column] != on) {
        m_searchFlags[column] = on;
        m_forceSearch = true;
        ++m_searchGeneration;
    }
}

void CGUISongContainer::SetSearchFields(const std::array<bool, 13>& flags)
{
    // The arguments follow the order of kSearchColumns; SetSearchField ignores those that are
    // unchanged.
    for (size_t i = 0; i < flags.size(); ++i)
        SetSearchField(kSearchColumns[i], flags[i]);
}

// Puts into `into` the rows of `from` that match all words of the text, in the order of `from`; a
// text without words lets every row through. The list must be locked by the caller.
// m_searchIncomplete tells afterwards whether the result covers only the texts gathered so far.
void CGUISongContainer::RowsFiltered(const std::vector<CGUIEntryData*>& from, const std::u16string& text,
                                     std::vector<CGUIEntryData*>& into)
{
    m_searchIncomplete = false;
    const std::vector<std::u16string> words = SearchWords(text);
    if (words.empty()) {
        into = from;
        return;
    }
    // What idle ticks did not gather yet is gathered now, for a few
    // milliseconds: the rest in the ticks after (see IsSearchIncomplete).
    m_searchIncomplete = !GatherSearchSlices(kSearchKeyGatherRows, kSearchKeyBudgetMicroseconds);
    if (!m_searchIncomplete)
        m_searchIndex.Update();
    // `into` must be another vector than `from`, or the rows would be gone before they are looked
    // at.
    into.clear();
    into.reserve(from.size());
    // A word holding the joining character would match across columns: the
    // songs are asked one by one.
    const bool joined = std::any_of(words.begin(), words.end(),
                                    [](const std::u16string& word) { return word.find(u'\0') != std::u16string::npos; });
    if (joined) {
        m_searchIncomplete = false; // the songs themselves are asked
        for (CGUIEntryData* row : from) {
            CSongInfo* song = static_cast<CGUISongEntryData*>(row)->GetSong();
            if (song && std::all_of(words.begin(), words.end(), [&](const std::u16string& word) {
                    return song->AnySortTextContains(m_searchFlags.data(), word);
                }))
                into.push_back(row);
        }
        return;
    }
    // Tells by address, not by content, whether all rows are searched. UpdateSearchFilter passes
    // on the vector that AllRows or VisibleRows returns; for any other vector the index is given
    // its rows as the candidates.
    const bool narrowing = &from != &AllRows();
    std::vector<const CGUISongEntryData*> candidates;
    if (narrowing) {
        candidates.reserve(from.size());
        for (CGUIEntryData* row : from)
            candidates.push_back(static_cast<const CGUISongEntryData*>(row));
    }
    m_searchIndex.Search(words, narrowing ? &candidates : nullptr);
    // The walk goes over `from` and just asks the index for each row, which keeps the sort order
    // of the table.
    for (CGUIEntryData* row : from)
        if (m_searchIndex.Matches(static_cast<const CGUISongEntryData*>(row)))
            into.push_back(row);
}

std::vector<CGUISongEntryData*> CGUISongContainer::SearchRows() const
{
    // Every row of this view is a track row (RebuildRows makes them all).
    std::vector<CGUISongEntryData*> rows;
    rows.reserve(AllRows().size());
    for (CGUIEntryData* row : AllRows())
        rows.push_back(static_cast<CGUISongEntryData*>(row));
    return rows;
}

// Returns true when the visible rows were set anew, which makes Refresh tidy the selection and
// send its notice. False means there is no search box, no rows, or the same text without a forced
// search.
bool CGUISongContainer::UpdateSearchFilter()
{
    if (!m_searchBox)
        return false;
    const std::u16string text = Lower(m_searchBox->Text());
    if (m_hasLastSearch && text == m_lastSearch && !m_forceSearch)
        return false;
    // A forced search starts from all rows, because the visible ones may stem from other flags or
    // rows. Otherwise going from "ab" to "abc" looks through the visible rows only, while going
    // back from "abc" to "ab" needs all rows again, since the longer text had hidden some.
    const bool forced = m_forceSearch;
    m_forceSearch = false;
    // A longer text that begins with the last one narrows what is shown,
    // when that was the last search's whole result.
    const bool narrow = !forced && !m_searchIncomplete && m_hasLastSearch && m_lastSearch.size() < text.size() &&
                        text.compare(0, m_lastSearch.size(), m_lastSearch) == 0;
    m_lastSearch = text;
    m_hasLastSearch = true;
    // The text counts as searched although nothing was. Rows that come later reset the visible
    // rows, and that forces a search.
    if (AllRows().empty()) {
        m_searchIncomplete = false;
        return false;
    }
    // Stays empty when LockList fails, so a view that has rows but no list shows none of them.
    std::vector<CGUIEntryData*> into;
    if (LockList()) {
        RowsFiltered(narrow ? VisibleRows() : AllRows(), text, into);
        UnlockList();
    }
    SetVisibleRows(std::move(into));
    return true;
}

// Selects the first visible row whose text in the sort column begins with the typed text, whatever
// the case. It tests the rows from the top and makes no use of their order; without a match the
// selection stays as it was.
void CGUISongContainer::FindTypedPrefix(const std::u16string& typed)
{
    if (typed.empty() || !GetModel())
        return;
    const std::u16string prefix = Lower(typed);
    const ColumnId column = GetModel()->GetSortColumn();
    const std::vector<CGUIEntryData*>& rows = VisibleRows();
    for (size_t i = 0; i < rows.size(); ++i) {
        CEntry* entry = rows[i]->GetEntry();
        const char16_t* text = entry ? entry->GetSortText(column) : nullptr;
        if (!text)
            continue;
        const std::u16string lower = Lower(text);
        if (lower.size() >= prefix.size() && lower.compare(0, prefix.size(), prefix) == 0) {
            SelectIndex(static_cast<int32_t>(i));
            ScrollIndexIntoView(static_cast<int32_t>(i), false);
            return;
        }
    }
}

namespace {

// Digits 0..9 (full-width ones too), letters 10..35 whatever their case,
// anything else 36.
int32_t InitialRank(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= 0xFF10 && c <= 0xFF19)
        return c - 0xFF10;
    if (c >= u'a' && c <= u'z')
        return 10 + (c - u'a');
    if (c >= u'A' && c <= u'Z')
        return 10 + (c - u'A');
    return 36;
}

bool IsAsciiLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

// The ASCII punctuation and control characters a letter jump passes over.
bool IsLeadingPunctuation(char16_t c)
{
    // The digits 0x30 to 0x39 lie between the ranges and do not count, nor do characters from 0x7B
    // up, such as a curly brace.
    return c <= 0x2F || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60);
}

} // namespace

// Goes to the first row that has reached the typed character in the sort order, so it also lands
// somewhere when no row begins with it. Typed "m" has rank 22: in an ascending list of "Abba" (10)
// and "Nena" (23) it takes "Nena". Just the first character is ranked, but rows with a sort text
// shorter than the typed one are passed over. Returns false when no row fits.
bool CGUISongContainer::JumpToInitial(const std::u16string& text)
{
    CEntryDataTable* model = GetModel();
    if (text.empty() || !model)
        return false;
    const ColumnId column = model->GetSortColumn();
    // Tempos are looked up by the whole typed number, as a first digit says little. The key counts
    // as handled here even when no row matches.
    if (column == kColumnBpmRounded) {
        FindTypedPrefix(text);
        return true;
    }
    const char16_t typed = text[0];
    const int32_t target = InitialRank(typed);
    const bool descending = model->IsSortDescending();
    const std::vector<CGUIEntryData*>& rows = VisibleRows();
    int32_t taken = -1;
    int32_t fallback = -1;
    for (size_t i = 0; i < rows.size() && taken < 0; ++i) {
        // Rows without a song are passed over because the row found is selected through its song
        // at the end.
        CEntry* entry = RowSong(rows[i]) ? rows[i]->GetEntry() : nullptr;
        const char16_t* sort = entry ? entry->GetSortText(column) : nullptr;
        if (!sort || std::char_traits<char16_t>::length(sort) < text.size())
            continue;
        const char16_t first = sort[0];
        const int32_t rank = InitialRank(first);
        if (!descending) {
            if (rank < target)
                continue;
            // Punctuation has rank 36, above any letter, so a title like "(Intro)" would stop a
            // search for "b" at once. The first such row is kept in case no better one follows.
            if (IsAsciiLetter(typed) && IsLeadingPunctuation(first)) {
                if (fallback < 0)
                    fallback = static_cast<int32_t>(i);
                continue;
            }
        } else {
            if (rank > target)
                continue;
            // The descending counterpart: typed punctuation has rank 36, so no row is above it and
            // the first letter row would be taken. Letters are passed over until punctuation or a
            // digit comes, with the first one kept as the fallback.
            if (IsLeadingPunctuation(typed) && IsAsciiLetter(first)) {
                if (fallback < 0)
                    fallback = static_cast<int32_t>(i);
                continue;
            }
        }
        taken = static_cast<int32_t>(i);
    }
    if (taken < 0)
        taken = fallback;
    if (taken < 0)
        return false;
    // Selecting by song makes SelectSongRow look for the row again and scroll to it, under its own
    // lock.
    SelectSongRow(RowSong(rows[size_t(taken)]));
    SetDirty(true);
    return true;
}

// ---- queries ----

std::vector<CSongInfo*> CGUISongContainer::VisibleSongs()
{
    // The songs carry no references of their own, so callers hold the list lock while this runs
    // and must not keep the result for long.
    std::vector<CSongInfo*> songs;
    songs.reserve(VisibleRows().size());
    for (CGUIEntryData* row : VisibleRows())
        if (CSongInfo* song = RowSong(row))
            songs.push_back(song);
    return songs;
}

// The returned song has no added reference; the load functions below add one before they hand it
// on. Null when there is no list or neither the last selected row nor the current index leads to a
// song.
CSongInfo* CGUISongContainer::GetSelectedSong()
{
    if (!LockList())
        return nullptr;
    // The current row: the one selected last (the current index follows
    // it, but not through a sort or a search).
    CSongInfo* song = RowSong(LastSelectedRow());
    const int32_t index = GetCurrentIndex();
    if (!song && index >= 0 && index < static_cast<int32_t>(VisibleRows().size()))
        song = RowSong(VisibleRows()[static_cast<size_t>(index)]);
    UnlockList();
    return song;
}

CSongInfo* CGUISongContainer::GetNextSong(CSongInfo* song)
{
    if (!LockList())
        return nullptr;
    const std::vector<CSongInfo*> songs = VisibleSongs();
    UnlockList();
    if (songs.empty())
        return nullptr;
    // Wraps around and also takes the first song for one that is not shown: in A, B, C the song
    // after C is A, and so is the song after an unknown one.
    auto at = std::find(songs.begin(), songs.end(), song);
    if (at == songs.end() || at + 1 == songs.end())
        return songs.front(); // a list of one row gives the song itself
    return *(at + 1);
}

CSongInfo* CGUISongContainer::GetPreviousSong(CSongInfo* song)
{
    if (!LockList())
        return nullptr;
    const std::vector<CSongInfo*> songs = VisibleSongs();
    UnlockList();
    if (songs.empty())
        return nullptr;
    // Unlike GetNextSong this does not wrap: in A, B, C there is none before A, while an unknown
    // song gives C.
    auto at = std::find(songs.begin(), songs.end(), song);
    if (at == songs.end())
        return songs.back();
    return at == songs.begin() ? nullptr : *(at - 1);
}

int32_t CGUISongContainer::GetRowCount() const { return static_cast<int32_t>(VisibleRows().size()); }

int32_t CGUISongContainer::GetVisibleRowCount()
{
    // Same count as GetRowCount, but taken under the lock and 0 for a view without a list.
    if (!LockList())
        return 0;
    const int32_t count = static_cast<int32_t>(VisibleRows().size());
    UnlockList();
    return count;
}

bool CGUISongContainer::ContainsSong(CSongInfo* song) const
{
    // Looks through all rows, so a song hidden by the search still counts as contained.
    for (CGUIEntryData* row : AllRows())
        if (RowSong(row) == song)
            return true;
    return false;
}

void CGUISongContainer::LoadSelectedSongToDeck(int32_t deck)
{
    CSongInfo* song = GetSelectedSong();
    if (!song || !gDeckManager)
        return;
    // Held over the call so that the song outlives it even if loading makes the list drop its
    // entry.
    song->AddRef();
    gDeckManager->LoadSongToDeck(deck, song, this, false);
    song->Release();
}

void CGUISongContainer::LoadSelectedSongToSampler(int32_t slot)
{
    CSongInfo* song = GetSelectedSong();
    if (!song || !gSamplePlayerManager)
        return;
    song->AddRef();
    gSamplePlayerManager->LoadSongToSlot(song, slot);
    song->Release();
}

bool CGUISongContainer::SelectSongRow(CSongInfo* song)
{
    // Finds visible rows only: a song hidden by the search gives false and leaves the selection
    // alone. The lock is released before SelectIndex, so selecting and the message below run
    // without it.
    if (!song || !LockList())
        return false;
    const std::vector<CGUIEntryData*>& rows = VisibleRows();
    int32_t found = -1;
    for (size_t i = 0; i < rows.size() && found < 0; ++i)
        if (RowSong(rows[i]) == song)
            found = static_cast<int32_t>(i);
    UnlockList();
    if (found < 0)
        return false;
    SelectIndex(found);
    // Stays 0 unless a receiver sets it, and then the row is just scrolled into view instead of
    // being centred.
    uint8_t centre = 0;
    const bool answered = SendInternalMessage(kGetCenterOnSelectedSong, &centre, this);
    ScrollIndexIntoView(found, answered && centre != 0);
    return true;
}

// Gives the songs of the selection, or of the visible rows, in row order and without repeats. Each
// carries a reference that the caller must release.
std::vector<CSongInfo*> CGUISongContainer::CollectSelectedSongs(bool selectedOnly)
{
    std::vector<CSongInfo*> songs;
    if (!LockList())
        return songs;
    std::unordered_set<CSongInfo*> seen;
    for (CGUIEntryData* row : selectedOnly ? Selection() : VisibleRows()) {
        CSongInfo* song = RowSong(row);
        if (song && seen.insert(song).second) {
            song->AddRef();
            songs.push_back(song);
        }
    }
    UnlockList();
    return songs;
}

bool CGUISongContainer::AddSongsToTrackStack(bool selectedOnly)
{
    CCrateManager* crates = GetCrateManager();
    CCrate* stack = crates ? crates->GetTrackStack() : nullptr;
    // Tested before the songs are collected, so that this early return has no references to give
    // back. The Track Stack is not added to itself.
    if (!stack || IsTrackStack())
        return false;
    const std::vector<CSongInfo*> songs = CollectSelectedSongs(selectedOnly);
    bool added = false;
    stack->LockTree();
    for (CSongInfo* song : songs) {
        // AddSong stands on the left so that it runs for each song; the other way round the first
        // success would skip the rest.
        added = stack->AddSong(song) || added;
        song->Release();
    }
    stack->UnlockTree();
    stack->MarkChanged();
    return added;
}

void CGUISongContainer::RemoveSongFromList(CSongInfo* song)
{
    // Lists of another class are left untouched: the cast gives null and LockList is not even
    // tried.
    if (auto* list = dynamic_cast<CSubSongList*>(m_list); list && LockList()) {
        list->RemoveSong(song, false);
        UnlockList();
    }
}

// ---- keys ----

bool CGUISongContainer::AskDeleteMode()
{
    // Without an answer the result is true; with one it depends on this byte, so a receiver that
    // answers and leaves the 0 refuses.
    uint8_t allowed = 0;
    const bool answered = SendInternalMessage(kQueryDeleteMode, &allowed, this);
    // Nobody protects the library: it may change.
    return !answered || allowed != 0;
}

// The modifiers decide how far the removal goes. Ctrl and Shift move the file to the Trash as
// well; Alt, or Ctrl in the library view, takes the song out of the library; Ctrl elsewhere, or a
// plain key in the Track Stack, takes it out of this list; anything else shows a hint. The tests
// run in this order, so the wider action wins.
void CGUISongContainer::RemoveSelected(uint32_t modifiers)
{
    const bool trackStack = IsTrackStack();
    if (!AskDeleteMode() && !trackStack) {
        SendInternalMessage(kShowProtectLibraryMessage, nullptr, this);
        return;
    }
    if (m_listKind == kImportedList)
        return;
    const bool ctrl = (modifiers & kCtrlFlag) != 0;
    const bool shift = (modifiers & kShiftFlag) != 0;
    const bool alt = (modifiers & kAltFlag) != 0;
    // Each song is referenced until the loop at the end, because the steps between can drop the
    // last other reference. `leaving` borrows the same pointers. A return added below this point
    // would have to release them too.
    std::vector<CSongInfo*> songs = CollectSelectedSongs(true);
    if (songs.empty())
        return;
    // Songs leave the library's song database: the one this view shows, or
    // the program's.
    CDatabase* database = dynamic_cast<CDatabase*>(m_list);
    if (!database && GetDatabaseManager())
        database = &GetDatabaseManager()->GetSongDatabase();
    // Songs of the iTunes library are never removed or recycled.
    std::vector<CSongInfo*> leaving;
    for (CSongInfo* song : songs)
        if (!song->IsFromITunes())
            leaving.push_back(song);
    if (ctrl && shift) {
        // The controller empties the decks and slots holding them first.
        SendInternalMessage(kRecycleSongs, &leaving, this);
        for (CSongInfo* song : leaving) {
            // The file goes first and the records after it, so that a failed move leaves the song
            // both on disk and in the library.
            if (!MoveToRecycleBin(song->GetPath())) {
                // The file stays where it was, and in the library.
                const std::u16string path = song->GetPath();
                // Shortens the path for the message: "/Music/a.mp3" becomes "a.mp3", and a path
                // without a slash is shown whole.
                const size_t slash = path.find_last_of(u'/');
                ShowStatusBarMessage(u"Could not move " + (slash == std::u16string::npos ? path : path.substr(slash + 1)) +
                                     u" to the Trash");
                continue;
            }
            // kRemoveSongs carries a vector, here of a single song, since only songs whose file
            // was really moved may be announced. Receivers hear of it before the database drops
            // the song.
            std::vector<CSongInfo*> one{song};
            SendInternalMessage(kRemoveSongs, &one, this);
            if (database)
                database->RemoveSong(song, true);
        }
    } else if (alt || (ctrl && m_listKind == kLibraryList)) {
        SendInternalMessage(kRemoveSongs, &leaving, this);
        if (database)
            for (CSongInfo* song : leaving)
                database->RemoveSong(song, true);
    } else if (ctrl || trackStack) {
        // Uses `songs` and not `leaving`: taking a song off this list does not touch the library,
        // so iTunes songs may go as well.
        if (auto* list = dynamic_cast<CSubSongList*>(m_list); list && LockList()) {
            list->RemoveSongs(songs);
            UnlockList();
            if (auto* crate = dynamic_cast<CCrate*>(m_list))
                crate->MarkChanged();
        }
    } else {
        SendInternalMessage(kShowCtrlDeleteMessage, nullptr, this);
    }
    for (CSongInfo* song : songs)
        song->Release();
}

bool CGUISongContainer::KeyDown(uint32_t key, uint32_t modifiers, const std::u16string* typed)
{
    // An open edit box gets the keys first; otherwise Backspace in a text field would remove the
    // selected songs.
    if (GetEditBox())
        return CGUIEntryDataTable::KeyDown(key, modifiers, typed);
    switch (key) {
    case kKeyBackspace:
    case kKeyDelete:
        RemoveSelected(modifiers);
        return true;
    case kCtrlR:
    case kCtrlO:
        if (CSongInfo* song = GetSelectedSong()) {
            const std::u16string path = song->GetPath();
            if (key == kCtrlR)
                ShowInExplorer(path);
            else
                OpenWithShell(path);
        }
        return true;
    case kCtrlP:
        // The result is whether a song was added, so the key counts as not handled when all songs
        // were there already or this is the Track Stack.
        return AddSongsToTrackStack(true);
    default:
        return CGUIEntryDataTable::KeyDown(key, modifiers, typed);
    }
}

bool CGUISongContainer::Char(char16_t character, uint32_t modifiers, const std::u16string* typed)
{
    if (GetEditBox())
        return CGUIEntryDataTable::Char(character, modifiers, typed);
    // The text typed so far is preferred, so that quick typing searches for a whole word. Without
    // it the single character is used, and control characters below 32 do nothing.
    if (typed && !typed->empty())
        FindTypedPrefix(*typed);
    else if (character >= 32)
        FindTypedPrefix(std::u16string(1, character));
    return true;
}

// ---- mouse: dragging rows out ----

bool CGUISongContainer::MouseDown(const SGUIPoint* point, uint32_t modifiers)
{
    // The colour and status cells of a row take their presses; the header
    // and every other cell are the table's.
    if (point && point->y >= m_viewRect.top + GetHeaderHeight()) {
        // Disarmed before the cells are asked, so a press that a colour or status cell takes
        // cannot turn into a drag of rows.
        m_dragArmed = false;
        if (OnColorCellClick(*point, modifiers) || OnStatusCellClick(*point))
            return true;
    }
    const bool handled = CGUIEntryDataTable::MouseDown(point, modifiers);
    // Armed after the table has handled the press, because the drag takes the selection as that
    // press left it. Presses on the header or on empty space do not arm it.
    m_dragArmed = point && RowAt(*point) && point->y >= m_rect.top + GetHeaderHeight();
    if (point)
        m_pressPoint = *point;
    return handled;
}

bool CGUISongContainer::MouseMove(const SGUIPoint* point)
{
    if (CGUIEntryDataTable::MouseMove(point))
        return true;
    if (!m_dragArmed || !point)
        return false;
    // A move of 8 across and 3 down is still a click; 9 in either direction starts the drag.
    if (std::abs(point->x - m_pressPoint.x) <= kDragDistance && std::abs(point->y - m_pressPoint.y) <= kDragDistance)
        return false;
    // One press starts one drag: further moves find it disarmed until the next press.
    m_dragArmed = false;
    auto* payload = new CGUIDragonDrop(this);
    // This reference covers the filling and StartDrag and is released at the end; after that the
    // payload lives on only through references taken by others.
    payload->AddRef();
    payload->SetKind(CGUIDragonDrop::kLibraryItems);
    for (CGUIEntryData* row : Selection()) {
        CSongInfo* song = RowSong(row);
        if (!song)
            continue;
        auto item = std::make_unique<CFinderItem>(CFinderItem::kFile, song->GetPath(), song);
        item->sourceList = this;
        payload->AddItem(std::move(item));
    }
    payload->AddList(this);
    payload->SetDragWidth(m_rect.right - m_rect.left);
    payload->SetGrabOffset(point->x - m_rect.left);
    payload->StartDrag();
    payload->Release();
    return true;
}

// ---- track colours, the status cell and its notice ----

void CGUISongContainer::SelectPressedRow(CGUIEntryData* row)
{
    // A row that is already selected leaves the selection alone, so a press on the colour cell of
    // one of several selected rows keeps them all for the colour chosen next.
    if (!row || row->IsSelected())
        return;
    const auto& rows = VisibleRows();
    const auto found = std::find(rows.begin(), rows.end(), row);
    if (found != rows.end())
        SelectIndex(static_cast<int32_t>(found - rows.begin()));
    MarkDirty();
}

bool CGUISongContainer::OnColorCellClick(const SGUIPoint& point, uint32_t)
{
    if (!m_picker)
        return false;
    CBigRect cell;
    // False passes the press on to the table, which treats it like a press on any other cell.
    if (CellColumnAt(point, nullptr, &cell) != kColumnTrackColour)
        return false;
    CGUIEntryData* row = RowAt(point);
    const auto& rows = VisibleRows();
    if (!row || !RowSong(row) || std::find(rows.begin(), rows.end(), row) == rows.end())
        return false;
    SelectPressedRow(row);
    // The grid opens beside the cell, kept inside the view.
    const CBigRect grid = m_picker->GetRect();
    const int32_t width = grid.right - grid.left;
    const int32_t height = grid.bottom - grid.top;
    // Example: with a cell ending at 780, a grid 100 wide and a view ending at 800, 880 is too far
    // right and the grid moves to 700. In a view narrower than the grid it starts at the left
    // edge; the height works the same way.
    int32_t left = cell.right;
    int32_t top = cell.top;
    if (left + width > m_viewRect.right)
        left = std::max(m_viewRect.left, m_viewRect.right - width);
    if (top + height > m_viewRect.bottom)
        top = std::max(m_viewRect.top, m_viewRect.bottom - height);
    m_picker->SetPosition(left, top);
    // The press opens it; the colour is the next press's.
    m_picker->MouseDown(nullptr, 0);
    return true;
}

bool CGUISongContainer::OnStatusCellClick(const SGUIPoint& point)
{
    if (CellColumnAt(point, nullptr, nullptr) != kColumnStatus)
        return false;
    CGUIEntryData* row = RowAt(point);
    if (!row)
        return false;
    SelectPressedRow(row);
    return true;
}

// Gives the picked colour to the selected songs. With confirm set and more than one row selected
// it asks first and returns; the answer comes back through OnMessage, which calls this again with
// confirm off.
void CGUISongContainer::ApplyTrackColor(bool apply, bool confirm)
{
    if (!m_picker || !apply)
        return;
    if (confirm && Selection().size() > 1) {
        ConfirmMultiEdit(2);
        return;
    }
    if (IsShown()) {
        const uint32_t colour = m_picker->chosenColor;
        for (CGUIEntryData* row : Selection()) {
            CSongInfo* song = RowSong(row);
            if (!song)
                continue;
            // Read before the comparison, so that the chosen colour is compared with the one in
            // the file where the song is free to be read.
            ReadTagsWhenFree(song);
            if (colour == song->GetTrackColour())
                continue;
            // ReadTagsWhenFree passes over songs in use. One whose tags have not been read at all
            // is read here anyway, before the colour is set and a full write is queued.
            if (!song->AreTagsRead())
                song->ReadSongInfo();
            song->SetTrackColour(colour, false);
            QueueFullWrite(song);
            // The library's record keeps the colour too.
            if (CDatabaseManager* database = GetDatabaseManager())
                if (song->IsInLibrary())
                    database->QueueSongDatabaseWrite(song);
        }
    }
    MarkDirty();
}

bool CGUISongContainer::IsStatusCell(ColumnId column) const
{
    if (IsListLayout(GetLayoutMode()))
        return column == kColumnStatus;
    // In the tiles the top line of the fixed strip tells it.
    return IsLibraryView() ? column == kColumnTrackColour
                           : column == kColumnListPosition || column == kColumnTrackColour;
}

std::u16string CGUISongContainer::TrackNoticeTextForMissing(const std::u16string& path)
{
    // "This track could not be found here: %s" with the path.
    return u"This track could not be found here: " + path;
}

std::u16string CGUISongContainer::TrackNoticeText(CSongInfo* song)
{
    // The first state that applies wins: missing, corrupt, read only, then a locked beat grid. A
    // corrupt song without a message falls through to the later tests, and an empty result means
    // there is nothing to show.
    if (!song)
        return std::u16string();
    if (song->IsMissing())
        return TrackNoticeTextForMissing(song->GetPath());
    if (song->IsCorrupt())
        if (std::optional<std::u16string> message = song->GetCorruptMessage(); message && !message->empty())
            return *message;
    if (song->IsReadOnly())
        return u"This track is read only";
    if (song->IsBeatGridLocked())
        return u"This tracks Beatgrid is locked";
    return std::u16string();
}

void CGUISongContainer::ShowTrackNotice()
{
    const SGUIPoint& point = GetMousePoint();
    if (!m_viewRect.ContainsPoint(point.x, point.y) || point.y < m_viewRect.top + GetHeaderHeight())
        return;
    CGUIEntryData* row = RowAt(point);
    CSongInfo* song = row ? RowSong(row) : nullptr;
    if (!song || !IsStatusCell(CellColumnAt(point, nullptr, nullptr)))
        return;
    const uint32_t now = platform::GetMilliseconds();
    // The same song is shown again after 500 ms, before its notice of 1000 ms runs out, so the
    // text stands while the pointer rests. Another song is shown at once.
    if (song == m_noticeSong && now - m_noticeShownAt < kNoticeRepeatMs)
        return;
    if (song != m_noticeSong) {
        // The new song is referenced before the old one is released. Holding it also means that
        // its address cannot pass to another song, which the comparison by pointer relies on.
        song->AddRef();
        if (m_noticeSong)
            m_noticeSong->Release();
        m_noticeSong = song;
    }
    m_noticeShownAt = now;
    const std::u16string text = TrackNoticeText(song);
    if (!text.empty())
        SetStatusBarMessage(text, true, 1000, 0);
}

// ---- editing ----

bool CGUISongContainer::CanEditCell(ColumnId field) const
{
    // The library's protection is asked before the table's own rules, and a refusal shows the
    // message that explains it. The Track Stack may be edited even so. The casts are there because
    // messages take a sender that is not const.
    uint8_t allowed = 0;
    const bool answered = SendInternalMessage(kQueryDeleteMode, &allowed, const_cast<CGUISongContainer*>(this));
    if (answered && allowed == 0 && !IsTrackStack()) {
        SendInternalMessage(kShowProtectLibraryMessage, nullptr, const_cast<CGUISongContainer*>(this));
        return false;
    }
    return CGUIEntryDataTable::CanEditCell(field);
}

bool CGUISongContainer::NeedsEditConfirmation() const
{
    // A tempo edit asks even for a single row, since ConfirmMultiEdit warns there that beat grids
    // may change.
    return Selection().size() > 1 || GetEditedField() == kColumnBpm;
}

// Asks before an edit of several songs or of a tempo. `pending` is kept for the answer: 2 stands
// for the track colour, handled in this class, and OnMessage leaves other values to the table.
void CGUISongContainer::ConfirmMultiEdit(int32_t pending)
{
    // Two lines of up to 254 characters, each closed by the zeros of the initialiser. The array is
    // local, so a receiver must copy the texts before it returns.
    char16_t texts[2][255] = {};
    auto put = [&](int line, const std::string& text) {
        for (size_t i = 0; i < text.size() && i < 254; ++i)
            texts[line][i] = static_cast<char16_t>(text[i]);
    };
    if (pending == 1 && GetEditedField() == kColumnBpm) {
        // A copy, because DeselectRow changes the selection during the loop. Songs with a locked
        // beat grid drop out here, so that the number in the question is the number of songs to be
        // edited.
        const std::vector<CGUIEntryData*> selected = Selection();
        for (CGUIEntryData* row : selected) {
            CSongInfo* song = RowSong(row);
            if (song && song->IsBeatGridLocked()) {
                DeselectRow(row);
                MarkDirty();
            }
        }
        const size_t n = Selection().size();
        // With every selected song locked there is nothing to ask: the edit ends and the status
        // bar says why.
        if (n == 0) {
            CGUIEntryDataTable::EndEdit(false, false);
            SetStatusBarMessage(kAllLockedText, false, 3000, 0);
            return;
        }
        put(0, n == 1 ? std::string("Are you sure you want to edit this tag?")
                      : "Are you sure you want to edit " + std::to_string(n) + " tags?");
        put(1, "Warning: Beat Grids may be edited!");
    } else {
        put(0, "Are you sure you want to edit " + std::to_string(Selection().size()) + " tags?");
    }
    SendInternalMessage(kPopupLibraryEditConfirmation, texts, this);
    SetConfirmationPending(pending);
}

void CGUISongContainer::CommitEdit(ColumnId field, const std::u16string& text)
{
    const CGUIEditBox* box = GetEditBox();
    // The factor of the box's tempo choice; 1 means that the typed text itself is used.
    const float factor = box ? box->GetBpmFactor() : 1.0f;
    for (CGUIEntryData* row : Selection()) {
        CSongInfo* song = RowSong(row);
        if (!song)
            continue;
        ReadTagsWhenFree(song);
        if (field != kColumnBpm) {
            const char16_t* current = song->GetText(field);
            // An unchanged text is skipped, which saves a file write and the messages for songs
            // that already have it.
            if (current && text == current)
                continue;
            song->SetTextWithSortKey(field, text.c_str());
            SendInternalMessage(kUpdatedSongInfo, song, this);
            QueueFullWrite(song);
            if (IsOnADeck(song))
                SendInternalMessage(kChangedSongInfo, song, this);
            continue;
        }
        if (song->IsBeatGridLocked()) {
            SetStatusBarMessage(kLockedTrackText, false, 3000, 0);
            continue;
        }
        std::u16string bpmText = text;
        if (factor != 1.0f) {
            // A song without a (usable) tempo cannot be brought into range:
            // it is left alone and the others are edited.
            const double bpm = song->GetBpm();
            // Written as a negated comparison so that NaN is caught too. Zero would keep the first
            // loop below running for good, since doubling leaves it at 0, and infinity the second.
            if (!(bpm > 0.0) || !std::isfinite(bpm))
                continue;
            // Scales the song's own tempo and keeps it between 15 and 600 by factors of two. At
            // 0.5 a tempo of 174 gives 87.00, while 20 would give 10, so the factor doubles and
            // 20.00 stays. At 2 a tempo of 320 would give 640 and is halved back to 320.00.
            double f = factor;
            while (bpm * f <= 15.0)
                f *= 2.0;
            while (bpm * f >= 600.0)
                f /= 2.0;
            char printed[32];
            std::snprintf(printed, sizeof printed, "%.2f", bpm * f);
            bpmText.assign(printed, printed + std::strlen(printed));
        }
        TrimBpmText(bpmText);
        // Compared after trimming, so that a tempo that differs just in the way it was typed
        // causes no write.
        const char16_t* current = song->GetText(kColumnBpm);
        if (current && bpmText == current)
            continue;
        song->SetBpmText(bpmText.c_str());
        QueueFullWrite(song);
        SendInternalMessage(kUpdatedSongInfo, song, this);
    }
}

// ---- layout modes ----

void CGUISongContainer::SetLayoutMode(int32_t mode)
{
    CGUIEntryDataTable::SetLayoutMode(mode);
    CSongEntryDataTable* model = m_songModel.get();
    if (!model)
        return;
    if (mode == kModeClassicWithArt) {
        model->SetArtColumnShown(true);
        if (!model->HasColumn(kColumnAlbumArtState)) {
            // Ends up as the id of the last column not marked as a user column, so the art column
            // is placed after the fixed ones and before the user's.
            ColumnId after = 0;
            for (const EntryDataColumnPtr& column : model->GetColumns())
                if (!column->userColumn)
                    after = column->id;
            model->AddColumnWithWidth(kColumnAlbumArtState, 50, true);
            model->SetUserColumn(kColumnAlbumArtState, false);
            model->MoveColumnAfter(kColumnAlbumArtState, after);
        }
    } else {
        model->SetArtColumnShown(false);
        if (model->HasColumn(kColumnAlbumArtState))
            model->RemoveColumn(kColumnAlbumArtState);
    }
    // The model is marked as changed in either branch, also when the art column was already as the
    // mode needs it.
    model->SetChanged(true);
    RequestSort();
    RequestGeometryUpdate();
    MarkDirty();
}

// ---- messages ----

void CGUISongContainer::DrawContent(const CBigRect& clip)
{
    // Dropped before the rows are drawn, so that requests left from an earlier draw do not pile
    // up. Other views leave the shared manager's requests alone.
    if (m_listKind == kLibraryList && gAlbumArtManager)
        gAlbumArtManager->ClearRequests();
    CGUIEntryDataTable::DrawContent(clip);
}

bool CGUISongContainer::OnMessage(int32_t id, void* data, void* sender)
{
    switch (id) {
    case kImportFinished:
        // The first import to end selects the first row when nothing is selected; later ones leave
        // the selection alone.
        if (!m_importSeen) {
            m_importSeen = true;
            if (!VisibleRows().empty() && Selection().empty())
                SelectIndex(0);
        }
        RequestFitColumns();
        ApplyColumnSet();
        if (m_listKind == kLibraryList)
            RequestSort();
        return true;
    case kCustomCrateColumnsButton:
        ApplyColumnSet();
        return true;
    case kSongColorChanged:
        if (!m_picker || sender != m_picker.get())
            return false;
        ApplyTrackColor(true, true);
        return true;
    case kPopupLibraryEditConfirmationYes:
    case kPopupLibraryEditConfirmationNo:
        // The answer is meant for this class only when a colour change is waiting; text and tempo
        // edits are finished by the table.
        if (GetConfirmationPending() != 2)
            return CGUIEntryDataTable::OnMessage(id, data, sender);
        // Cleared before the colour is applied, and confirm is off in the call, so the answer
        // cannot raise the question again.
        SetConfirmationPending(0);
        ApplyTrackColor(id == kPopupLibraryEditConfirmationYes, false);
        return true;
    case kGetDefaultColumns: {
        if (!data || !m_songModel || !m_defaultColumnsSource)
            return false;
        auto* list = static_cast<EntryDataColumnList*>(data);
        // Held over the whole walk so that the model's columns cannot change under it. Columns
        // whose id the list already has are skipped: to a list with the title, a model with title
        // and artist adds the artist.
        std::lock_guard<CLock> hold(m_songModel->WorkingListLock());
        for (const EntryDataColumnPtr& column : m_songModel->GetColumns()) {
            const bool held = std::any_of(list->begin(), list->end(), [&](const EntryDataColumnPtr& other) {
                return other && other->id == column->id;
            });
            if (!held)
                list->push_back(column);
        }
        return true;
    }
    // Answers only for the crate shown here. The addresses are compared as void pointers, so the
    // sender must have been passed as a CCrate pointer and not as one to a base class.
    case kGetCrateSongContainer:
        // The crate's file keeps the columns this view keeps for it.
        if (!data || !sender || sender != static_cast<void*>(dynamic_cast<CCrate*>(m_list)) || !m_remembered)
            return false;
        *static_cast<CEntryDataTable**>(data) = m_remembered.get();
        return true;
    case kUpdateVisiblePlaylists:
        MarkDirty();
        return true;
    case kAlbumArtReady:
        // A picture for the art column or the tiles: redrawn (the data is
        // not looked at).
        if ((m_songModel && m_songModel->HasColumn(kColumnAlbumArtState)) || !IsListLayout(GetLayoutMode()))
            MarkDirty();
        return false;
    case kArtDrop:
        // A picture dropped on the album art: every shown view but the
        // Track Stack's gives it to its selected songs.
        if (data && IsShown() && !IsTrackStack())
            SetAlbumArtFromFile(static_cast<const char16_t*>(data), nullptr, true);
        return false;
    case kChangedLibraryLayoutMode:
        // The mode is the data word.
        SetLayoutMode(static_cast<int32_t>(reinterpret_cast<intptr_t>(data)));
        return true;
    default:
        return CGUIEntryDataTable::OnMessage(id, data, sender);
    }
}
