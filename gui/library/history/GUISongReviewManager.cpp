/*
 * Shows the play history as a table of period, session and entry rows and lets the user mark,
 * insert, drag, delete and open what is selected. Changes in the history arrive as messages:
 * OnMessage finds an item's row through the item's owner pointer, edits the row tree and requests
 * a rebuild, and ResetVisibleRows filters all rows into the visible ones. Methods that read or
 * mark the selected items hold the history's host lock meanwhile. CopyEntries hands out entries
 * with a reference each, which every loop over them has to release.
 */
#include "gui/library/history/GUISongReviewManager.h"

#include "core/ControllerInput.h"
#include "core/MessageBus.h"
#include "core/ShellUtilities.h"
#include "gui/library/history/GUISongReviewExporter.h"
#include "gui/library/history/GUISongReviewRows.h"
#include "gui/library/table/GUIColumnHeader.h"
#include "gui/toolkit/GUIButton.h"
#include "gui/toolkit/GUIDragonDrop.h"
#include "gui/toolkit/GUIPopupMenu.h"
#include "gui/toolkit/KeyboardFocusManager.h"
#include "gui/toolkit/LayoutElementLookup.h"
#include "library/CrateManager.h"
#include "library/Crate.h"
#include "library/DatabaseManager.h"
#include "library/SongReview.h"
#include "library/SongReviewManager.h"
#include "library/songs/SongInfo.h"
#include "formats/SongFormats.h"
#include "platform/KeyCodes.h"

#include <algorithm>
#include <mutex>

namespace {

constexpr uint32_t kKeyBackspace = 14, kKeyDelete = 83, kKeyTab = 15;
// These combinations arrive as key codes of their own, so KeyDown compares just the key for them
// and looks at the modifiers for deletion alone.
constexpr uint32_t kKeyCtrlR = 262, kKeyCtrlO = 266, kKeyCtrlP = 272;
constexpr uint32_t kCtrl = platform::kModifierCtrl;

const char16_t* const kColumnsMenuItems[] = {
    u"album", u"artist", u"bitrate", u"bpm", u"comment", u"composer", u"end time", u"deck", u"filename", u"genre",
    u"grouping", u"key", u"label", u"length", u"location", u"playtime", u"notes", u"remixer", u"start time",
    u"video track", u"year",
};

// Null when the layout has no such element or it is not a button; callers check for it.
CGUIButton* FindButton(const char16_t* name) { return dynamic_cast<CGUIButton*>(FindLayoutElement(name)); }

} // namespace

// The one list used for both registering and unregistering, built on first use. Each id in it has
// a case in OnMessage.
const std::vector<int32_t>& CGUISongReviewManager::Messages()
{
    static const std::vector<int32_t> ids = {
        kSongReviewSessionAdded,   kSongReviewEntryAdded,      kSongReviewPeriodAdded,
        kSongReviewSessionRemoved, kSongReviewSessionCollapsed, kSongReviewSessionExpanded,
        kSongReviewPeriodCollapsed, kSongReviewPeriodExpanded, kSongReviewEntryRemoved,
        kSongReviewPeriodRemoved,  kUpdateSongReviewList,       kReadSongReviewJournal,
        kAddSessionsEntries,       kRemoveSessionsEntries,      kStartReviewSessionButton,
        kEndReviewSessionButton,   kInsertReviewEntryButton,    kMarkPlayed,
        kMarkUnplayed,             kShowUnplayedTracksButton,   kSelectionChanged,
        kMidi_Tab_SessionExpand};
    return ids;
}

CGUISongReviewManager::CGUISongReviewManager(CSongReviewManager& history)
    : CGUIEntryDataTable(&history), m_history(history)
{
    m_exporter = std::make_unique<CGUISongReviewExporter>(*this);
    UpdateMarkButtons();
    if (CGUIColumnHeader* header = GetHeader()) {
        // Reuses the header's menu if it has one; its items are replaced below, so only the
        // columns of this table remain.
        CGUIPopupMenu* menu = header->GetColumnsMenu() ? header->GetColumnsMenu() : header->CreateColumnsMenu();
        if (menu) {
            menu->RemoveAllItems();
            for (const char16_t* item : kColumnsMenuItems)
                menu->AddItem(item, false);
        }
    }
    for (int32_t id : Messages())
        RegisterMessageReceiver(id, this);
    // What the manager holds already (a view made after the history was
    // read): the same rows its messages would have made.
    for (CSongReviewPeriod* period : m_history.GetPeriods()) {
        // The order matters: a session row is attached to the row of its period, and an entry row
        // to that of its session, so parents must come first. Inside a constructor the call
        // reaches this class's OnMessage, even if a derived class overrides it.
        OnMessage(kSongReviewPeriodAdded, period, &m_history);
        for (CSongReviewSession* session : period->GetSessions()) {
            OnMessage(kSongReviewSessionAdded, session, &m_history);
            if (session->IsShown())
                OnMessage(kAddSessionsEntries, session, &m_history);
        }
    }
}

CGUISongReviewManager::~CGUISongReviewManager()
{
    for (int32_t id : Messages())
        UnregisterMessageReceiver(id, this);
    // The exporter keeps a reference to this view and its task reads the selection, so it goes
    // while the view is still whole.
    m_exporter.reset();
}

// ---- rows ----------------------------------------------------------------------

namespace {

// The view's row of an item, also while a collapsed parent keeps it out of
// the table.
CGUIEntryData* RowOf(CEntry* item, const CGUIEntryDataTable* view)
{
    if (!item)
        return nullptr;
    // An item knows its row as its owner. The owner may also be something else or a row of another
    // view, and both cases give null.
    auto* row = dynamic_cast<CGUIEntryData*>(item->GetOwner());
    return row && row->GetOwnerView() == view ? row : nullptr;
}

bool Holds(const std::vector<CGUIEntryData*>& rows, const CGUIEntryData* row)
{
    // Compares addresses only and never looks into the row, so DeleteSelection can ask about a
    // pointer whose row may already be deleted.
    return std::find(rows.begin(), rows.end(), row) != rows.end();
}

} // namespace

// The message id picks the row class, and the casts rely on the item being of the kind the id
// announces. Any other id gives an entry row. The caller has to hand the new row to AddRow or to a
// parent's AddChild.
CGUIEntryData* CGUISongReviewManager::MakeRowFor(int32_t id, CEntry* item)
{
    switch (id) {
    case kSongReviewPeriodAdded:
        return new CGUISongReviewPeriod(static_cast<CSongReviewPeriod*>(item), this, &m_history);
    case kSongReviewSessionAdded:
        return new CGUISongReviewSession(static_cast<CSongReviewSession*>(item), this, &m_history);
    default:
        return new CGUISongReviewEntry(static_cast<CSongReviewEntry*>(item), this, &m_history);
    }
}

void CGUISongReviewManager::RequestRebuild()
{
    // A change to the rows affects the visible list, the scroll extent and the picture, so all
    // three are asked for together.
    RequestVisibleRowsReset();
    RequestExtentUpdate();
    MarkDirty();
}

namespace {

// Takes the row and everything below it out of the table and of its
// parent's children, and deletes them.
void DeleteRowTree(CGUIEntryDataTable& view, CGUIEntryData* row)
{
    if (!row)
        return;
    // The parent is not known here, so each row is asked to drop this one as a child. The walk
    // uses a copy and stays valid if the table's list changes on the way.
    for (CGUIEntryData* other : std::vector<CGUIEntryData*>(view.AllRows()))
        other->RemoveChild(row);
    // Collapsing takes the rows below out of the table, then the row itself leaves it. Only after
    // that are the children and the row deleted, so the table keeps no pointer to a deleted row.
    row->Collapse();
    view.RemoveRow(row);
    row->DeleteChildren();
    delete row;
}

} // namespace

// Derives the visible rows from all rows. Only entry rows can be filtered out; periods and
// sessions stay even if every entry below them is hidden. A session with three entries, one of
// them unplayed, gives four rows, or three when only played ones are wanted.
void CGUISongReviewManager::ResetVisibleRows()
{
    std::vector<CGUIEntryData*> rows;
    {
        std::lock_guard<CLock> guard(m_history.GetHostLock());
        const bool hideUnplayed = m_history.IsOnlyPlayed();
        for (CGUIEntryData* row : AllRows()) {
            if (hideUnplayed && row->GetRowKind() == CGUISongReviewEntry::kKind && !IsHistoryEntryPlayed(row->GetEntry()))
                continue;
            rows.push_back(row);
        }
        SetVisibleRows(std::move(rows));
        RequestExtentUpdate();
    }
    // Comes after SetVisibleRows, because the selection has to be restored against the new list,
    // and outside the scope of the lock.
    RestoreSelection();
}

void CGUISongReviewManager::Refresh()
{
    CGUIEntryDataTable::Refresh();
    if (m_markButtonsPending) {
        // Selection messages only set this flag, so several of them between two refreshes cost one
        // update. It is cleared before the call, so a selection change during the call is kept for
        // the next refresh.
        m_markButtonsPending = false;
        UpdateMarkButtons();
    }
}

// ---- messages ------------------------------------------------------------------

bool CGUISongReviewManager::OnMessage(int32_t id, void* data, void* sender)
{
    // The base table sees each message first, and what it claims goes no further.
    if (CGUIEntryDataTable::OnMessage(id, data, sender))
        return true;
    auto* item = static_cast<CEntry*>(data);
    switch (id) {
    case kSongReviewPeriodAdded:
        // An item that already has a row in this view is skipped, so a repeated message, or the
        // constructor's replay, makes no second row.
        if (item && !RowOf(item, this)) {
            AddRow(MakeRowFor(id, item));
            RequestRebuild();
        }
        return true;
    case kSongReviewSessionAdded: {
        auto* session = static_cast<CSongReviewSession*>(data);
        if (session && !RowOf(session, this)) {
            // A session whose period has no row here gets no row either.
            CGUIEntryData* parent = RowOf(m_history.FindPeriodOf(session), this);
            if (parent)
                parent->AddChild(MakeRowFor(id, session));
        }
        RequestRebuild();
        return true;
    }
    case kSongReviewEntryAdded: {
        auto* entry = static_cast<CSongReviewEntry*>(data);
        if (entry && !RowOf(entry, this)) {
            CGUIEntryData* parent = RowOf(entry->GetSession(), this);
            // Entry rows are made only under an expanded session that is itself in the table. For
            // a collapsed one nothing is added now; kAddSessionsEntries later makes rows for
            // entries that have none.
            if (parent && !parent->IsCollapsed() && Holds(AllRows(), parent)) {
                // An entry goes where its session put it: after the row of
                // the entry before it, else right after the session.
                CGUIEntryData* row = MakeRowFor(id, entry);
                parent->AddChild(row);
                CGUIEntryData* after = parent;
                if (CSongReviewSession* session = entry->GetSession()) {
                    bool found = false;
                    // For entries A, N, B with N the new one, the row of A becomes the place to
                    // insert after. If A has no row, the session's row remains that place. The
                    // loop runs on after finding N, because each copied entry still has to be
                    // released.
                    for (CSongReviewEntry* other : session->CopyEntries()) {
                        if (other == entry)
                            found = true;
                        else if (!found)
                            if (CGUIEntryData* shown = RowOf(other, this))
                                after = shown;
                        other->Release();
                    }
                }
                // The row is moved only if AddChild really put it into the table and the place to
                // insert after is there too.
                if (Holds(AllRows(), row) && Holds(AllRows(), after)) {
                    RemoveRow(row);
                    InsertRowAfter(row, after);
                }
            }
        }
        RequestRebuild();
        return true;
    }
    case kSongReviewSessionRemoved:
    case kSongReviewEntryRemoved:
    case kSongReviewPeriodRemoved:
        // An item without a row passes null, which DeleteRowTree ignores.
        DeleteRowTree(*this, RowOf(item, this));
        RequestRebuild();
        return true;
    case kSongReviewSessionCollapsed:
    case kSongReviewPeriodCollapsed:
        if (CGUIEntryData* row = RowOf(item, this))
            row->Collapse();
        RequestRebuild();
        return true;
    case kSongReviewSessionExpanded:
    case kSongReviewPeriodExpanded:
        if (CGUIEntryData* row = RowOf(item, this))
            if (Holds(AllRows(), row))
                row->Expand();
        RequestRebuild();
        return true;
    case kUpdateSongReviewList:
        RequestRebuild();
        return true;
    case kReadSongReviewJournal: {
        // Applies each row's own collapsed state to the table again. Collapse and Expand change
        // the list during the walk, hence the copy, and a row that left with its collapsed parent
        // is skipped.
        for (CGUIEntryData* row : std::vector<CGUIEntryData*>(AllRows())) {
            if (!Holds(AllRows(), row))
                continue;
            if (row->IsCollapsed())
                row->Collapse();
            else
                row->Expand();
        }
        RequestRebuild();
        // Reading the journal may change the filter setting, so the button is set from it again.
        if (CGUIButton* button = FindButton(u"Show Unplayed Tracks"))
            button->SetOn(!m_history.IsOnlyPlayed());
        SyncColumnsMenu();
        OnColumnsMenuChanged();
        return true;
    }
    case kAddSessionsEntries: {
        auto* session = static_cast<CSongReviewSession*>(data);
        CGUIEntryData* parent = RowOf(session, this);
        if (!session || !parent || !Holds(AllRows(), parent))
            return true;
        for (CSongReviewEntry* entry : session->CopyEntries()) {
            // Only entries without a row get one, so the message may be repeated. The id passed on
            // merely selects the entry row class.
            if (!RowOf(entry, this)) {
                parent->AddChild(MakeRowFor(kSongReviewEntryAdded, entry));
                RequestRebuild();
            }
            entry->Release();
        }
        return true;
    }
    case kRemoveSessionsEntries: {
        auto* session = static_cast<CSongReviewSession*>(data);
        if (!session)
            return true;
        // Removes the rows of the session's entries; Release gives back the reference from
        // CopyEntries.
        for (CSongReviewEntry* entry : session->CopyEntries()) {
            DeleteRowTree(*this, RowOf(entry, this));
            entry->Release();
        }
        RequestRebuild();
        RequestFitColumns();
        return true;
    }
    case kStartReviewSessionButton: {
        std::lock_guard<CLock> guard(m_history.GetHostLock());
        m_history.StartLiveSession();
        MarkDirty();
        return true;
    }
    case kEndReviewSessionButton:
        m_history.EndCurrentSession();
        MarkDirty();
        return true;
    case kInsertReviewEntryButton:
        InsertEntry();
        return true;
    case kMarkPlayed:
    case kMarkUnplayed:
        return MarkSelected(id == kMarkPlayed);
    case kShowUnplayedTracksButton:
        return ApplyShowUnplayed();
    case kSelectionChanged:
        // Other tables send this message too, so only the view's own selection counts. The buttons
        // are updated at the next Refresh.
        if (sender == this)
            m_markButtonsPending = true;
        return false;
    case kMidi_Tab_SessionExpand:
        ExpandFromController(sender);
        return false;
    default:
        return false;
    }
}

// ---- selection and buttons -----------------------------------------------------

void CGUISongReviewManager::UpdateMarkButtons()
{
    // Looks for played and unplayed entries in the selection and tells the panel which mark
    // buttons make sense. Period and session rows do not count.
    bool played = false;
    bool unplayed = false;
    {
        std::lock_guard<CLock> guard(m_history.GetHostLock());
        for (CGUIEntryData* row : Selection()) {
            if (row->GetRowKind() != CGUISongReviewEntry::kKind)
                continue;
            if (IsHistoryEntryPlayed(row->GetEntry()))
                played = true;
            else
                unplayed = true;
        }
    }
    // The last state is remembered, so the panel hears only of changes.
    if (played == m_somePlayed && unplayed == m_someUnplayed)
        return;
    m_somePlayed = played;
    m_someUnplayed = unplayed;
    // Only played entries offer the unplayed button and only unplayed ones the played button. A
    // mixed selection shows both, and one without entries hides both, as the last message then
    // carries false. The messages go out after the lock has been released.
    if (played && !unplayed)
        SendInternalMessage(kShowMarkUnplayedButton, MessageData(true), this);
    else if (unplayed && !played)
        SendInternalMessage(kShowMarkPlayedButton, MessageData(true), this);
    else
        SendInternalMessage(kShowMarkButtons, MessageData(played && unplayed), this);
}

std::vector<CSongReviewSession*> CGUISongReviewManager::GetSelectedSessions()
{
    std::vector<CSongReviewSession*> sessions;
    std::lock_guard<CLock> guard(m_history.GetHostLock());
    for (CGUIEntryData* row : Selection()) {
        if (row->GetRowKind() != CGUISongReviewSession::kKind)
            continue;
        if (CSongReviewSession* session = static_cast<CGUISongReviewSession*>(row)->GetSession()) {
            // The reference keeps the session alive once the lock is released; the caller must
            // release each one.
            session->AddRef();
            sessions.push_back(session);
        }
    }
    return sessions;
}

CSongInfo* CGUISongReviewManager::GetSelectedSong()
{
    std::u16string path;
    bool played = false;
    // Null when nothing with a path is selected, there is no database or the library does not find
    // the path. No reference is added here, and the played flag is needed only for the call.
    if (!FirstSelectedPath(path, played))
        return nullptr;
    CDatabaseManager* database = GetDatabaseManager();
    return database ? database->FindSong(path) : nullptr;
}

void CGUISongReviewManager::InsertEntry()
{
    std::lock_guard<CLock> guard(m_history.GetHostLock());
    CSongReviewEntry* after = nullptr;
    // The insertion point is the first selected row if it is an entry; otherwise the new entry
    // goes to the front of the session.
    if (CGUIEntryData* first = FirstSelectedRow(); first && first->GetRowKind() == CGUISongReviewEntry::kKind)
        after = static_cast<CGUISongReviewEntry*>(first)->GetReviewEntry();
    // The nearest session at or above the anchor row.
    const std::vector<CGUIEntryData*>& visible = VisibleRows();
    const std::vector<CGUIEntryData*>& all = AllRows();
    int32_t index = GetAnchorIndex();
    if (index >= 0 && index < static_cast<int32_t>(visible.size())) {
        // The anchor counts visible rows, but the search for the session runs through all rows.
        // With two hidden entries above it, visible index 5 becomes index 7 here.
        auto at = std::find(all.begin(), all.end(), visible[static_cast<size_t>(index)]);
        index = at == all.end() ? -1 : static_cast<int32_t>(at - all.begin());
    } else {
        // An index past the end falls back to the last row; a negative one stays negative, so the
        // search finds no session and nothing is inserted.
        index = std::min(index, static_cast<int32_t>(all.size()) - 1);
    }
    CSongReviewSession* session = nullptr;
    for (int32_t i = index; i >= 0 && !session; --i) {
        CGUIEntryData* row = all[static_cast<size_t>(i)];
        if (row->GetRowKind() == CGUISongReviewSession::kKind)
            session = static_cast<CGUISongReviewSession*>(row)->GetSession();
    }
    if (!session)
        return;
    // The selected entry may belong to a different session than the anchor row, and its position
    // would then mean nothing in this one.
    if (after && after->GetSession() != session)
        after = nullptr;
    auto* entry = new CSongReviewEntry();
    const int32_t id = static_cast<int32_t>(m_history.TakeNextId());
    entry->SetValue(kColumnUniqueId, &id, true);
    entry->SetText(kColumnTitle, u"double click to edit", false);
    entry->SetText(kColumnArtist, u"double click to edit", false);
    // A new entry starts as played, in the same column that MarkSelected writes.
    const uint8_t played = 1;
    entry->SetValue(kColumnPlayedMark, &played, false);
    // Paired with ReleaseEntries at the end; a return added between the two would have to release
    // as well.
    session->AcquireEntries();
    // The session keeps its entries oldest first: the new one goes before
    // the entry that follows the insertion point (first without one).
    CSongReviewEntry* before = nullptr;
    std::vector<CSongReviewEntry*> entries = session->CopyEntries();
    // With entries A, B, C and B selected, the new entry goes before C. With C selected nothing
    // follows, and before stays null.
    if (!after) {
        before = entries.empty() ? nullptr : entries.front();
    } else {
        auto at = std::find(entries.begin(), entries.end(), after);
        if (at != entries.end() && at + 1 != entries.end())
            before = *(at + 1);
    }
    // A refused entry has no other owner, so it is deleted here.
    if (!session->AddEntry(entry, before))
        delete entry;
    // Released only after AddEntry, because before points to one of these entries.
    for (CSongReviewEntry* held : entries)
        held->Release();
    const int64_t now = SongReviewNow();
    session->SetValue(kColumnSessionLastEdit, &now, true);
    session->ReleaseEntries();
}

bool CGUISongReviewManager::MarkSelected(bool played)
{
    CGUIButton* button = FindButton(played ? u"Mark Played Button" : u"Mark Unplayed Button");
    if (!button)
        return false;
    // Only the message that finds the button on does any marking; otherwise it is claimed without
    // effect.
    if (!button->IsOn())
        return true;
    {
        std::lock_guard<CLock> guard(m_history.GetHostLock());
        const uint8_t value = played ? 1 : 0;
        for (CGUIEntryData* row : Selection()) {
            if (row->GetRowKind() != CGUISongReviewEntry::kKind)
                continue;
            CSongReviewEntry* entry = static_cast<CGUISongReviewEntry*>(row)->GetReviewEntry();
            if (!entry)
                continue;
            entry->SetValue(kColumnPlayedMark, &value, true);
            // The changed entry counts as not sent again. This is set before the update is posted,
            // so whoever handles the message finds the new state.
            entry->SetSent(false);
            PostInternalMessage(kUpdateLiveSubmission, entry, &m_history);
        }
    }
    // When unplayed entries are hidden, a new mark can take a row out of the visible list, so the
    // list is built again. The buttons are updated directly, as the selection itself has not
    // changed and sends no message.
    RequestRebuild();
    UpdateMarkButtons();
    return true;
}

bool CGUISongReviewManager::ApplyShowUnplayed()
{
    CGUIButton* button = FindButton(u"Show Unplayed Tracks");
    if (!button)
        return false;
    // Button on means show the unplayed entries, so off means hide them.
    const bool hide = !button->IsOn();
    m_history.SetOnlyPlayed(hide);
    if (hide && Selection().empty() && !AllRows().empty()) {
        SelectRow(AllRows().back());
        MarkDirty();
    }
    RequestRebuild();
    return true;
}

void CGUISongReviewManager::ExpandFromController(void* sender)
{
    auto* control = static_cast<CGUIButton*>(sender);
    if (!control || !dynamic_cast<CGUIElement*>(control) || !control->IsOn())
        return;
    // With the focus here and a session or period as the first selected row, the control folds or
    // unfolds that row and is done. With an entry or nothing selected it goes on to the Tab key
    // below, just as without the focus.
    if (IsFocused()) {
        std::lock_guard<CLock> guard(m_history.GetHostLock());
        CGUIEntryData* row = FirstSelectedRow();
        if (row && (row->GetRowKind() == CGUISongReviewSession::kKind ||
                    row->GetRowKind() == CGUISongReviewPeriod::kKind)) {
            row->SetCollapsed(!row->IsCollapsed());
            row->SetDirty(true);
            return;
        }
    }
    // Elsewhere the control is Tab, through the application's keys.
    if (CControllerInput* controller = GetControllerInput()) {
        // Key down and key up are sent as a pair, so that the key does not stay pressed for the
        // application.
        controller->OnKeyDown(kKeyTab, 0, false);
        controller->OnKeyUp(kKeyTab, 0);
    }
}

// ---- the mouse -----------------------------------------------------------------

bool CGUISongReviewManager::MouseDown(const SGUIPoint* point, uint32_t modifiers)
{
    const bool result = CGUIEntryDataTable::MouseDown(point, modifiers);
    // Evaluated after the base class has handled the press, which may change the edit box. A drag
    // can start only from a press on a row while no text is being edited.
    m_dragArmed = point && !GetEditBox() && RowAt(*point) != nullptr;
    return result;
}

bool CGUISongReviewManager::MouseUp(const SGUIPoint* point, uint32_t modifiers)
{
    m_dragArmed = false;
    return CGUIEntryDataTable::MouseUp(point, modifiers);
}

bool CGUISongReviewManager::MouseMove(const SGUIPoint* point)
{
    // If the base table uses the movement itself, no drag starts.
    if (CGUIEntryDataTable::MouseMove(point))
        return true;
    if (!m_dragArmed || !point)
        return false;
    // Disarmed before anything else, so one press starts at most one attempt at a drag.
    m_dragArmed = false;
    // The selected sessions (a period's: all of them) give the paths of
    // their entries; the selected entry rows their own paths.
    std::vector<std::u16string> sessionPaths;
    std::vector<std::u16string> paths;
    {
        std::lock_guard<CLock> guard(m_history.GetHostLock());
        std::vector<CSongReviewSession*> sessions;
        for (CGUIEntryData* row : Selection()) {
            if (row->GetRowKind() == CGUISongReviewSession::kKind) {
                if (CSongReviewSession* session = static_cast<CGUISongReviewSession*>(row)->GetSession())
                    sessions.push_back(session);
            } else if (row->GetRowKind() == CGUISongReviewPeriod::kKind) {
                if (CSongReviewPeriod* period = static_cast<CGUISongReviewPeriod*>(row)->GetPeriod())
                    for (CSongReviewSession* session : period->GetSessions())
                        sessions.push_back(session);
            } else if (row->GetRowKind() == CGUISongReviewEntry::kKind) {
                CEntry* item = row->GetEntry();
                const char16_t* path = item ? item->GetText(kColumnPath) : nullptr;
                // Entries without a path, such as those made by InsertEntry, have no file to drag
                // and are left out.
                if (path && *path)
                    paths.emplace_back(path);
            }
        }
        for (CSongReviewSession* session : sessions) {
            for (CSongReviewEntry* entry : session->CopyEntries()) {
                const char16_t* path = entry->GetText(kColumnPath);
                if (path && *path)
                    sessionPaths.emplace_back(path);
                entry->Release();
            }
        }
    }
    // Kind 5: the songs of the sessions' entries, the library's record of
    // each path (or a record of its own for a path the library lacks, so
    // that the drop can tell the file is gone).
    if (!sessionPaths.empty()) {
        auto* payload = new CGUIDragonDrop(this);
        // This reference keeps the payload alive until the Release below, whether or not a drag
        // was started.
        payload->AddRef();
        payload->SetKind(CGUIDragonDrop::kSongRecords);
        CDatabaseManager* database = GetDatabaseManager();
        for (const std::u16string& path : sessionPaths) {
            CSongInfo* song = database ? database->FindSong(path) : nullptr;
            if (song) {
                payload->AddSong(song);
                continue;
            }
            song = CreateSongInfoForPath(0, path.c_str(), false);
            if (!song)
                continue;
            // The record was made here and not found in the library, so this method holds it while
            // the payload takes it and then lets go.
            song->AddRef();
            payload->AddSong(song);
            song->Release();
        }
        // If no path gave a song, no drag starts and the method goes on to the selected entries'
        // own paths.
        const bool started = payload->GetItemCount() > 0;
        if (started) {
            payload->SetDragWidth(m_rect.right - m_rect.left);
            // The offset counts from the left edge of the view: a pointer at 130 with the edge at
            // 100 gives 30.
            payload->SetGrabOffset(point->x - m_rect.left);
            payload->StartDrag();
        }
        payload->Release();
        // One drag runs at a time: the sessions' drag is the one.
        if (started)
            return false;
    }
    // Kind 0: the files of the selected entries.
    if (!paths.empty()) {
        auto* payload = new CGUIDragonDrop(this);
        payload->AddRef();
        payload->SetKind(CGUIDragonDrop::kLibraryItems);
        for (const std::u16string& path : paths)
            payload->AddItem(std::make_unique<CFinderItem>(CFinderItem::kFile, path));
        payload->SetDragWidth(m_rect.right - m_rect.left);
        payload->SetGrabOffset(point->x - m_rect.left);
        payload->StartDrag();
        payload->Release();
    }
    return false;
}

// ---- keys ----------------------------------------------------------------------

bool CGUISongReviewManager::FirstSelectedPath(std::u16string& path, bool& played)
{
    // Returns false for no selection, a row without an item or an empty path, and leaves both
    // outputs untouched. The path is copied, so it can be used after the lock is released.
    std::lock_guard<CLock> guard(m_history.GetHostLock());
    CGUIEntryData* row = FirstSelectedRow();
    CEntry* item = row ? row->GetEntry() : nullptr;
    const char16_t* text = item ? item->GetText(kColumnPath) : nullptr;
    if (!text || !*text)
        return false;
    path = text;
    played = IsHistoryEntryPlayed(item);
    return true;
}

void CGUISongReviewManager::DeleteSelection(uint32_t modifiers)
{
    // The receiver writes its answer through the pointer, so the message must be handled before
    // the call returns. Without an answer the value stays 0 and nothing is deleted.
    uint8_t allowed = 0;
    SendInternalMessage(kQueryDeleteMode, &allowed, this);
    if (!allowed)
        return;
    // Without Ctrl the key only brings up the hint.
    if (!(modifiers & kCtrl)) {
        SendInternalMessage(kShowCtrlDeleteMessage, nullptr, this);
        return;
    }
    std::vector<CGUIEntryData*> rows;
    {
        std::lock_guard<CLock> guard(m_history.GetHostLock());
        // A copy, because deleting rows changes the selection during the loop.
        rows = Selection();
    }
    for (CGUIEntryData* row : rows) {
        // A row may have gone with one deleted before it.
        if (Holds(AllRows(), row))
            row->DeleteItem();
    }
    // Done at once and not merely requested, because the next line selects by index and needs the
    // list without the deleted rows.
    ResetVisibleRows();
    SelectIndex(GetAnchorIndex());
}

bool CGUISongReviewManager::AddSelectionToTrackStack()
{
    CCrateManager* crates = GetCrateManager();
    CCrate* stack = crates ? crates->GetTrackStack() : nullptr;
    CDatabaseManager* database = GetDatabaseManager();
    if (!stack || !database)
        return false;
    std::vector<CSongInfo*> songs;
    {
        std::lock_guard<CLock> guard(m_history.GetHostLock());
        for (CGUIEntryData* row : Selection()) {
            CEntry* item = row->GetEntry();
            const char16_t* path = item ? item->GetText(kColumnPath) : nullptr;
            if (!path || !*path)
                continue;
            CSongInfo* song = database->FindSong(path);
            // The same song may occur in several entries but is added once. The reference holds it
            // after the lock is released.
            if (song && std::find(songs.begin(), songs.end(), song) == songs.end()) {
                song->AddRef();
                songs.push_back(song);
            }
        }
    }
    bool added = false;
    stack->LockTree();
    // AddSong has to stand before added in the expression: the other way round, the first success
    // would short-circuit the rest and leave the remaining songs out.
    for (CSongInfo* song : songs)
        added = stack->AddSong(song) || added;
    stack->UnlockTree();
    for (CSongInfo* song : songs)
        song->Release();
    // Reported once for the whole batch, after the tree is unlocked, and only if at least one song
    // was taken.
    if (added)
        stack->MarkChanged();
    return added;
}

bool CGUISongReviewManager::KeyDown(uint32_t key, uint32_t modifiers, const std::u16string* typed)
{
    // While a cell is edited all keys go to the base table, so that Backspace and Delete change
    // the text and do not delete rows.
    if (GetEditBox())
        return CGUIEntryDataTable::KeyDown(key, modifiers, typed);
    switch (key) {
    case kKeyBackspace:
    case kKeyDelete:
        DeleteSelection(modifiers);
        // The base class gets the key as well, whether or not anything was deleted.
        return CGUIEntryDataTable::KeyDown(key, modifiers, typed);
    case kKeyCtrlR:
    case kKeyCtrlO: {
        std::u16string path;
        bool played = false;
        if (FirstSelectedPath(path, played)) {
            // Any entry with a path can be shown in the file manager, but only a played one is
            // opened. The key counts as handled even when no path was found.
            if (key == kKeyCtrlR)
                ShowInExplorer(path);
            else if (played)
                OpenWithShell(path);
        }
        return true;
    }
    case kKeyCtrlP:
        return AddSelectionToTrackStack();
    default:
        return CGUIEntryDataTable::KeyDown(key, modifiers, typed);
    }
}
