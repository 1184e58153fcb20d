/*
 * Keeps the play history: a list of sessions with their entries, oldest first, grouped into
 * periods by age. Work arrives as bus messages in OnMessage, which adds songs to the last session
 * while it has no end time, takes over a history journal, or passes submission messages on.
 * Changes go out again as messages to the views and, once the writing flag is on, to the journal.
 * The table lock guards the session and period lists and is taken again by nested calls, so it has
 * to be re-entrant. The hooks at the end build the manager before its played watch and take them
 * down in reverse.
 */
#include "library/SongReviewManager.h"

#include "core/GlobalManagers.h"
#include "core/MessageBus.h"
#include "deck/DeckManager.h"
#include "library/DatabaseManager.h"
#include "library/DriveContainer.h"
#include "library/PlayedTrackWatch.h"
#include "library/SongReviewJournal.h"
#include "library/songs/SongInfo.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace {

// Set by the create hook and cleared by the destroy hook before the manager is deleted, so
// GetSongReviewManager gives null while the destructor runs.
CSongReviewManager* g_songReviewManager = nullptr;
// Marks a deck's track played in the live session once it has played a while.
CPlayedTrackWatch* g_playedWatch = nullptr;

// The constructor registers and the destructor unregisters from this one list, so the two stay
// matched. A new case in OnMessage also needs its id here, or the message does not arrive.
constexpr int32_t kMessages[] = {kAddSongToReviewList,         kAddToRecentlyPlayedList,
                                 kChangedSongDeck,             kEntryDataColumnWidthChanged,
                                 kEntryDataColumnPositionChanged, kStartExiting,
                                 kReadSongReviewJournal,       kRemoveDrive,
                                 kReviewSessionLoadUpdate,     kSubmitVoDoriz,
                                 kLiveSession,                 kFinishedSubmission,
                                 kDisconnectedMode,            kSubmitVoDorizPopupYes,
                                 kSubmitVoDorizLivePopupYes,   kSubmitVoDorizPopupNo,
                                 kEnablePlaylists,             kEnableLivePlaylists,
                                 kLayoutManagerCleanUp};

constexpr const char16_t* kLiveSessionButton = u"Live Session Button";
constexpr const char16_t* kExportButtonName = u"Export Review";

SongReviewSubmitterFactory& SubmitterFactory()
{
    // Built on the first call rather than at program start, so a factory can be set from another
    // file's static initialiser whatever order the files are initialised in.
    static SongReviewSubmitterFactory factory;
    return factory;
}

SongReviewScreenFactory g_screenFactory = nullptr;

// A flag as a message's data word.
bool HasPath(CEntry& entry, const std::u16string& path)
{
    // An entry without a path text matches nothing. The comparison is exact, so the same file
    // spelled in another letter case counts as a different path.
    const char16_t* text = entry.GetText(kColumnPath);
    return text && path == text;
}

} // namespace

void SetSongReviewSubmitterFactory(SongReviewSubmitterFactory factory) { SubmitterFactory() = std::move(factory); }

std::unique_ptr<ISongReviewSubmitter> MakeSongReviewSubmitter(ESongReviewSubmission mode)
{
    // Null when no factory has been set. Code that starts a submitter therefore tests the member
    // again before using it.
    return SubmitterFactory() ? SubmitterFactory()(mode) : nullptr;
}

void SetSongReviewScreenFactory(SongReviewScreenFactory factory) { g_screenFactory = factory; }

std::unique_ptr<ISongReviewScreen> MakeSongReviewScreen()
{
    return g_screenFactory ? g_screenFactory() : nullptr;
}

// The screen may be null when no screen factory was set before this point, so each use of m_screen
// is guarded by a test.
CSongReviewManager::CSongReviewManager() : m_screen(MakeSongReviewScreen())
{
    for (int32_t id : kMessages)
        RegisterMessageReceiver(id, this);
    // A virtual call made in a constructor runs this class's own version, so a class derived from
    // this one would not get its override called here.
    SetDefaultColumns();
    SetSortColumn(kColumnStartPlayTime);
}

// The receivers go first, so no bus message reaches a manager that is half taken down. The
// submitter is stopped next, while the sessions it may be walking still exist.
CSongReviewManager::~CSongReviewManager()
{
    for (int32_t id : kMessages)
        UnregisterMessageReceiver(id, this);
    StopSubmitter();
    // The journal belongs to its drive and can outlive the manager. The source it was given
    // captures this manager, so leaving it set would let the journal call into a deleted object.
    if (m_journal)
        m_journal->SetColumnPositionSource(nullptr);
    // The lists are emptied under the lock and then worked through without it. Code that handles
    // the removal messages finds no sessions or periods here, and no thread waits on the lock
    // meanwhile.
    std::vector<CSongReviewSession*> sessions;
    std::vector<CSongReviewPeriod*> periods;
    {
        std::lock_guard<CLock> guard(m_tableLock);
        sessions.swap(m_sessions);
        periods.swap(m_periods);
    }
    for (CSongReviewSession* session : sessions) {
        SendInternalMessage(kRemoveSessionsEntries, session, this);
        SendInternalMessage(kSongReviewSessionRemoved, session, this);
        session->RemoveAllEntries();
        // Drops the list's reference last, because the messages and RemoveAllEntries above still
        // use the session.
        session->Release();
    }
    for (CSongReviewPeriod* period : periods) {
        SendInternalMessage(kSongReviewPeriodRemoved, period, this);
        period->Release();
    }
}

void CSongReviewManager::SetDefaultColumns()
{
    AddColumnWithWidth(kColumnPeriodName, 100, false);
    AddColumnWithWidth(kColumnSessionName, 250, false);
    SetUserColumn(kColumnSessionName, true);
}

void CSongReviewManager::AddDefaultColumnSet()
{
    SetDefaultColumns();
    for (ColumnId column : {kColumnStartPlayTime, kColumnEndPlayTime, kColumnPlaytime})
        AddColumnWithWidth(column, 250, false);
    AddColumnWithWidth(kColumnDeck, 100, false);
    AddColumnWithWidth(kColumnNotes, 250, false);
}

// These sessions skip AddSession because they went through it when they were created: they already
// have a period and have been announced. Only ids and list places change. If the history read
// raised the counter to 40, an early session with two entries gets 41, its entries get 42 and 43,
// and its highest entry id becomes 43.
void CSongReviewManager::AdoptEarlySessions(const std::vector<CSongReviewSession*>& early)
{
    // Their ids were taken before the ids read were known: each session and
    // entry takes a new one above them, so no id of the file is used twice.
    std::lock_guard<CLock> guard(m_tableLock);
    for (CSongReviewSession* session : early) {
        const int32_t id = static_cast<int32_t>(TakeNextId());
        session->SetValue(kColumnUniqueId, &id, false);
        // Ids are handed out in rising order, so the last entry's id is the highest. Zero is not
        // an id TakeNextId gives until the counter wraps, so it can mean that the session has no
        // entries and its column is left alone.
        uint32_t highest = 0;
        for (CSongReviewEntry* entry : session->CopyEntries()) {
            const int32_t entryId = static_cast<int32_t>(TakeNextId());
            entry->SetValue(kColumnUniqueId, &entryId, false);
            highest = static_cast<uint32_t>(entryId);
            entry->Release();
        }
        if (highest > 0) {
            const int32_t value = static_cast<int32_t>(highest);
            session->SetValue(kColumnHighestEntryId, &value, false);
        }
        m_sessions.push_back(session);
        session->AddRef(); // the list's; the caller keeps its own
    }
}

int32_t CSongReviewManager::ColumnPosition(ColumnId column)
{
    // Works on a copy of the column list. The place returned is the same index from 0 that
    // ApplySavedColumns takes as a saved position.
    const EntryDataColumnList columns = GetColumns();
    for (size_t i = 0; i < columns.size(); ++i) {
        if (columns[i]->id == column)
            return static_cast<int32_t>(i);
    }
    return -1;
}

// Relies on the saved list being sorted by position, lowest first. In any other order, a later
// move could push a column that was already placed out of its place.
void CSongReviewManager::ApplySavedColumns(const std::vector<SongReviewColumnLayout>& saved)
{
    // By place from the left: each column goes behind the one now before
    // its place, so the earlier ones stand where they were.
    for (const SongReviewColumnLayout& layout : saved) {
        if (!HasColumn(layout.id))
            AddColumnWithWidth(layout.id, layout.width, false);
        {
            // The column found is used only while the working list lock is held, since the pointer
            // comes from the live list and not from a copy.
            std::lock_guard<CLock> guard(WorkingListLock());
            if (CEntryDataColumn* column = FindColumn(layout.id))
                column->SetMaxWidth(layout.maxWidth);
        }
        SetColumnWidth(layout.id, layout.width, false);
        // A negative position means no place was saved: the widths above still apply, but the
        // column stays where it is.
        if (layout.position < 0)
            continue;
        // The column is taken out of the copy first, so the place counts among the others. With A
        // B C D and A saved at 2, the rest is B C D, the anchor is C, and the result is B C A D
        // with A at index 2.
        EntryDataColumnList columns = GetColumns();
        columns.erase(std::remove_if(columns.begin(), columns.end(),
                                     [&layout](const EntryDataColumnPtr& c) { return c->id == layout.id; }),
                      columns.end());
        // A position past the end is cut to the number of other columns, which puts the column
        // last. Place 0 has no left neighbour, so kNextSortColumn is passed as the anchor instead.
        const size_t place = std::min(static_cast<size_t>(layout.position), columns.size());
        MoveColumnAfter(layout.id, place == 0 ? kNextSortColumn : columns[place - 1]->id);
    }
    // Restoring the saved layout is not to count as a change to the table.
    SetChanged(false);
}

bool CSongReviewManager::OnMessage(int32_t id, void* data, void* sender)
{
    switch (id) {
    case kSubmitVoDoriz:
    case kLiveSession:
    case kFinishedSubmission:
    case kDisconnectedMode:
    case kSubmitVoDorizPopupYes:
    case kSubmitVoDorizLivePopupYes:
    case kSubmitVoDorizPopupNo:
    case kEnablePlaylists:
    case kEnableLivePlaylists:
    case kLayoutManagerCleanUp:
        return OnSubmissionMessage(id, data);
    case kChangedSongDeck:
        // The data word is the deck index itself, counted from 0, and not a pointer to it.
        m_lastChangedDeck = static_cast<int32_t>(reinterpret_cast<intptr_t>(data));
        return false;
    case kAddToRecentlyPlayedList:
    // Deck indexes count from 0 but entries store them from 1, so index 1 is stored as deck 2. A
    // deck number of 0 means that none is known, as for kAddSongToReviewList, and leaves the
    // entry's deck column unset.
    case kAddSongToReviewList: {
        // A deck load names its deck just before (kChangedSongDeck).
        const int32_t deck = id == kAddToRecentlyPlayedList && m_lastChangedDeck >= 0 ? m_lastChangedDeck + 1 : 0;
        // Used up by this song. Otherwise a later load that came without its own deck message
        // would be filed under this deck.
        m_lastChangedDeck = -1;
        AddSongToLiveSession(static_cast<CSongInfo*>(data), deck);
        return id == kAddSongToReviewList;
    }
    case kEntryDataColumnWidthChanged:
    case kEntryDataColumnPositionChanged:
        // While the history is not being written, as when saved columns are being applied, layout
        // changes stay in the table and are not sent on.
        if (data && IsWriting())
            SendInternalMessage(kWriteSongReviewColumnUpdated, data, this);
        return true;
    case kStartExiting:
        EndCurrentSession();
        return false;
    case kReadSongReviewJournal: {
        auto* journal = static_cast<CSongReviewDatabaseJournal*>(data);
        // The first journal stays: a second one is ignored until the drive of the first has been
        // removed.
        if (!journal || m_journal)
            return false;
        m_journal = journal;
        // The sender is kept just to recognise the same drive again in kRemoveDrive.
        m_journalDrive = sender;
        // Sessions made in this run before the history was read (a deck
        // loaded while the drive still loaded) go behind the ones read.
        std::vector<CSongReviewSession*> early;
        {
            // The list is emptied so that the sessions read come first. The last session in the
            // list is taken as the newest, so an early session that is still live has to end up
            // behind them.
            std::lock_guard<CLock> guard(m_tableLock);
            early.swap(m_sessions);
        }
        // Each session taken carries a reference. AddSession adds the list's own, so the one taken
        // is released afterwards.
        for (CSongReviewSession* session : journal->TakeSessions()) {
            session->SetLoaded(false); // its entries are in its own file
            AddSession(session);
            session->Release();
        }
        AdoptEarlySessions(early);
        ApplySavedColumns(journal->TakeColumns()); // before writing: nothing echoes back
        // Lets the journal ask for a column's current place when it needs one. The function
        // captures this manager, so it is taken back on drive removal and in the destructor.
        journal->SetColumnPositionSource([this](ColumnId column) { return ColumnPosition(column); });
        SetWriting(true);
        // From now on they are written like any other: their files whole.
        for (CSongReviewSession* session : early) {
            if (CSongReviewSessionJournal* file = journal->MakeSessionJournal(session))
                file->MarkForRewrite();
            SendInternalMessage(kWriteSongReviewSessionUpdated, session, this);
            for (CSongReviewEntry* entry : session->CopyEntries()) {
                SendInternalMessage(kWriteSongReviewEntryUpdated, entry, this);
                entry->Release();
            }
            // Gives back the reference the old list held. AdoptEarlySessions has added a new one
            // for the current list, so the session lives on.
            session->Release();
        }
        return true;
    }
    case kRemoveDrive:
        // The removal of other drives is ignored. The session must end before writing is turned
        // off, or its end would not reach the history files. The pointers are cleared because the
        // journal goes with its drive.
        if (m_journal && data && data == m_journalDrive) {
            // The set ends with the drive that records it (at exit).
            EndCurrentSession();
            SetWriting(false);
            m_journal->SetColumnPositionSource(nullptr);
            m_journal = nullptr;
            m_journalDrive = nullptr;
        }
        return false;
    case kReviewSessionLoadUpdate: {
        // The session may have been removed by the time this message arrives, so the pointer is
        // looked up in the list before anything is read through it.
        auto* session = static_cast<CSongReviewSession*>(data);
        std::lock_guard<CLock> guard(m_tableLock);
        if (session && std::find(m_sessions.begin(), m_sessions.end(), session) != m_sessions.end() &&
            session->IsShowPending()) {
            // Cleared first because ShowSessionEntries returns at once for a session that is still
            // pending.
            session->SetShowPending(false);
            ShowSessionEntries(session);
        }
        return false;
    }
    default:
        return false;
    }
}

// ---- Submissions -------------------------------------------------------------

void CSongReviewManager::StartSubmitter(ESongReviewSubmission mode)
{
    // At most one submitter exists, so an earlier one is stopped before the new one is made.
    // Without a factory the member stays null although m_submitterLive is set, which is why that
    // flag is read together with the pointer.
    StopSubmitter();
    m_submitter = MakeSongReviewSubmitter(mode);
    m_submitterLive = mode == ESongReviewSubmission::kLive;
}

void CSongReviewManager::StopSubmitter()
{
    if (!m_submitter)
        return;
    // Out of the member first: a message sent while it stops finds none.
    std::unique_ptr<ISongReviewSubmitter> submitter = std::move(m_submitter);
    // The submitter is destroyed when this function returns, after its Stop has come back.
    submitter->Stop();
}

void CSongReviewManager::AskBeforeSubmitting(int32_t yesMessage)
{
    // The popup has to know its answers before it is shown. Its yes or no comes back later through
    // OnSubmissionMessage, and no submitter is made until then.
    if (m_screen)
        m_screen->SetSubmitPopupAnswers(yesMessage, kSubmitVoDorizPopupNo);
    SendInternalMessage(kSubmitVoDorizPopup, nullptr, this);
}

bool CSongReviewManager::OnSubmissionMessage(int32_t id, void* data)
{
    ISongReviewScreen* screen = m_screen.get();
    auto buttonOff = [screen](const char16_t* name) {
        if (screen && screen->IsButtonOn(name))
            screen->SetButtonOn(name, false);
    };
    switch (id) {
    case kSubmitVoDoriz:
        // A second press stops the running submitter. One that is already stopping is left to
        // finish, and the press does nothing more.
        if (m_submitter) {
            if (!m_submitter->IsStopping()) {
                StopSubmitter();
                if (screen) {
                    screen->SetButtonOn(kLiveSessionButton, false);
                    screen->MarkDirty(u"Main Library");
                }
            }
        } else if (!m_warnBatch) {
            StartSubmitter(ESongReviewSubmission::kBatch);
            if (screen)
                screen->SetButtonEnabled(kLiveSessionButton, false);
            if (m_submitter)
                m_submitter->StartBatch();
        } else {
            AskBeforeSubmitting(kSubmitVoDorizPopupYes);
        }
        return true;
    case kLiveSession:
        if (m_submitter) {
            // The submitter is not stopped here. Only the session ends, and the submitter stays in
            // place until kFinishedSubmission or one of the other stops removes it.
            EndCurrentSession();
        } else if (m_warnLive) {
            AskBeforeSubmitting(kSubmitVoDorizLivePopupYes);
        } else {
            StartSubmitter(ESongReviewSubmission::kLive);
            SendInternalMessage(kDisableSpinsButton, MessageData(true), this);
            if (m_submitter)
                m_submitter->StartLive();
        }
        return true;
    case kSubmitVoDorizLivePopupYes:
        // The answer also sets whether the next press asks again: with null data the next
        // kLiveSession starts directly.
        m_warnLive = data != nullptr;
        StartSubmitter(ESongReviewSubmission::kLive);
        SendInternalMessage(kDisableSpinsButton, MessageData(true), this);
        if (m_submitter)
            m_submitter->StartLive();
        return true;
    case kSubmitVoDorizPopupYes:
        // As with the live answer, null data turns the question off for later batches. The two
        // flags are separate, so silencing one leaves the other asking.
        m_warnBatch = data != nullptr;
        StartSubmitter(ESongReviewSubmission::kBatch);
        if (screen)
            screen->SetButtonEnabled(kLiveSessionButton, false);
        buttonOff(kExportButtonName);
        if (m_submitter)
            m_submitter->StartBatch();
        return true;
    case kSubmitVoDorizPopupNo:
        // No submitter was made while the question was open, so there are just the buttons to put
        // back.
        if (screen) {
            SendInternalMessage(kDisableSpinsButton, MessageData(false), this);
            buttonOff(kLiveSessionButton);
            buttonOff(kExportButtonName);
        }
        return true;
    case kFinishedSubmission:
        // After a submitter was stopped some other way the member is already empty, so a late
        // kFinishedSubmission changes nothing.
        if (m_submitter) {
            StopSubmitter();
            SendInternalMessage(kDisableSpinsButton, MessageData(false), this);
            if (screen) {
                screen->SetButtonOn(kLiveSessionButton, false);
                screen->SetButtonEnabled(kLiveSessionButton, true);
                screen->MarkDirty(u"Main Library");
            }
        }
        return true;
    case kEnablePlaylists:
        // Live playlists show only when both flags are on. If the live flag arrives first, it is
        // just stored and nothing is sent, and this case then sends the combined value once the
        // service is enabled.
        m_submissionsEnabled = data != nullptr;
        SendInternalMessage(kDisplayLivePlaylists, MessageData(m_submissionsEnabled && m_liveSubmissionsEnabled),
                            this);
        if (screen)
            screen->Relayout(u"Review Panel Button Row");
        // Turning the service off stops a submitter of either kind, whereas turning off live
        // playlists below stops a live one and lets a batch run on.
        if (!m_submissionsEnabled && m_submitter && !m_submitter->IsStopping())
            StopSubmitter();
        return true;
    case kEnableLivePlaylists:
        m_liveSubmissionsEnabled = data != nullptr;
        if (m_submissionsEnabled)
            SendInternalMessage(kDisplayLivePlaylists, MessageData(m_liveSubmissionsEnabled), this);
        if (screen)
            screen->Relayout(u"Review Panel Button Row");
        if (!m_liveSubmissionsEnabled && m_submitter && m_submitterLive && !m_submitter->IsStopping())
            StopSubmitter();
        return true;
    case kDisconnectedMode:
        // Only a live submission depends on the session that is running, so a batch carries on and
        // the session stays open.
        if (m_submitter && m_submitterLive)
            EndCurrentSession();
        return false;
    case kLayoutManagerCleanUp:
        StopSubmitter();
        return false;
    default:
        return false;
    }
}

void CSongReviewManager::SetLiveSubmissionId(const std::u16string& id)
{
    // The id has a lock of its own, so setting or reading it does not wait for a thread that holds
    // the table lock during a long walk.
    std::lock_guard<CLock> guard(m_submissionIdLock);
    m_liveSubmissionId = id;
}

std::u16string CSongReviewManager::GetLiveSubmissionId()
{
    std::lock_guard<CLock> guard(m_submissionIdLock);
    return m_liveSubmissionId;
}

// ---- Sessions ----------------------------------------------------------------

uint32_t CSongReviewManager::TakeNextId() { return m_idCounter.fetch_add(1) + 1; }

// Lifts the counter but does not lower it. With the counter at 5, an id of 9 sets it to 9 and the
// next id taken is 10, while an id of 3 changes nothing. When another thread moves the counter
// first, the failed exchange reloads held and the test runs again.
void CSongReviewManager::RaiseIdCounter(uint32_t id)
{
    uint32_t held = m_idCounter.load();
    while (held < id && !m_idCounter.compare_exchange_weak(held, id)) {
    }
}

CSongReviewSession* CSongReviewManager::CreateSession()
{
    // The id and edit time are set before AddSession, which reads the id and files the session by
    // its age. The list takes a reference there, but none is added for the caller.
    auto* session = new CSongReviewSession();
    const int32_t id = static_cast<int32_t>(TakeNextId());
    const int64_t now = SongReviewNow();
    session->SetValue(kColumnUniqueId, &id, true);
    session->SetValue(kColumnSessionLastEdit, &now, true);
    AddSession(session);
    return session;
}

// Null and sessions already in the list are ignored. The session goes to the back, so it becomes
// the newest one, and callers adding several have to pass the oldest first.
void CSongReviewManager::AddSession(CSongReviewSession* session)
{
    if (!session)
        return;
    {
        std::lock_guard<CLock> guard(m_tableLock);
        if (std::find(m_sessions.begin(), m_sessions.end(), session) != m_sessions.end())
            return;
        session->AddRef();
        m_sessions.push_back(session);
    }
    // Ids stay unique across runs: past the session's and its entries'.
    RaiseIdCounter(session->GetSessionId());
    // The highest entry id is kept with the session, so the counter can pass it without reading
    // the session's entries. For session 12 with highest entry 57, the next id taken is 58.
    if (const void* highest = session->GetValue(kColumnHighestEntryId)) {
        int32_t entryId = 0;
        std::memcpy(&entryId, highest, sizeof entryId);
        RaiseIdCounter(static_cast<uint32_t>(entryId));
    }
    AssignSessionToPeriod(session);
    PostInternalMessage(kSongReviewSessionAdded, session, this);
    for (CSongReviewEntry* entry : session->CopyEntries()) {
        PostInternalMessage(kSongReviewEntryAdded, entry, this);
        entry->Release();
    }
}

void CSongReviewManager::RemoveSession(CSongReviewSession* session)
{
    {
        std::lock_guard<CLock> guard(m_tableLock);
        auto it = std::find(m_sessions.begin(), m_sessions.end(), session);
        if (it == m_sessions.end())
            return;
        // Out of the list before the messages go, so a receiver that asks for the sessions no
        // longer finds it. The list's reference keeps the object alive until the last line, and a
        // session that is not in the list is left untouched.
        m_sessions.erase(it);
    }
    SendInternalMessage(kRemoveSessionsEntries, session, this);
    SendInternalMessage(kSongReviewSessionRemoved, session, this);
    RemoveSessionFromPeriod(session);
    if (IsWriting())
        SendInternalMessage(kWriteSongReviewSessionRemoved, session, this);
    session->SetShown(false);
    session->SetShowPending(false);
    session->RemoveAllEntries();
    session->Release();
}

CSongReviewSession* CSongReviewManager::NewestSessionLocked()
{
    // The caller holds the table lock. This depends on the list being oldest first, as only its
    // last session can be the live one.
    return m_sessions.empty() ? nullptr : m_sessions.back();
}

CSongReviewSession* CSongReviewManager::GetLiveSession()
{
    std::lock_guard<CLock> guard(m_tableLock);
    CSongReviewSession* newest = NewestSessionLocked();
    return newest && !newest->HasEndTime() ? newest : nullptr;
}

CSongReviewSession* CSongReviewManager::StartLiveSession()
{
    // CreateSession locks the same table lock again through AddSession. The newest session is then
    // read back from the list and checked to have no end time before it is started.
    std::lock_guard<CLock> guard(m_tableLock);
    CreateSession();
    CSongReviewSession* newest = NewestSessionLocked();
    if (!newest || newest->HasEndTime())
        return nullptr;
    if (m_journal) {
        // A new session's file is written whole when it closes.
        if (CSongReviewSessionJournal* file = m_journal->MakeSessionJournal(newest))
            file->MarkForRewrite();
    }
    newest->StartSession();
    newest->AcquireEntries();
    ShowSessionEntries(newest);
    const uint8_t expanded = 0;
    newest->SetValue(kColumnSessionCollapsed, &expanded, true);
    PostInternalMessage(kSongReviewSessionExpanded, newest, newest);
    return newest;
}

void CSongReviewManager::EndCurrentSession()
{
    std::lock_guard<CLock> guard(m_tableLock);
    CSongReviewSession* newest = NewestSessionLocked();
    // Nothing happens when the last session has already ended. The exit message, the drive removal
    // and the destroy hook can therefore each call this, and the session ends once.
    if (!newest || newest->HasEndTime())
        return;
    newest->EndSession();
    PostInternalMessage(kSessionEnding, nullptr, this);
}

CSongReviewEntry* CSongReviewManager::AddSongToLiveSession(CSongInfo* song, int32_t deckNumber)
{
    if (!song)
        return nullptr;
    // Held from the check to the adding of the entry, so another thread cannot end the session in
    // between. The entry returned has no reference added for the caller.
    std::lock_guard<CLock> guard(m_tableLock);
    CSongReviewSession* newest = NewestSessionLocked();
    if (!newest || newest->HasEndTime())
        StartLiveSession();
    newest = NewestSessionLocked();
    if (!newest || newest->HasEndTime())
        return nullptr;
    CSongReviewEntry* entry = newest->AddSongEntry(song);
    if (entry && deckNumber > 0)
        entry->SetValue(kColumnDeck, &deckNumber, true);
    return entry;
}

void CSongReviewManager::AcquireSession(CSongReviewSession* session)
{
    std::lock_guard<CLock> guard(m_tableLock);
    if (session)
        session->AcquireEntries();
}

void CSongReviewManager::ReleaseSession(CSongReviewSession* session)
{
    std::lock_guard<CLock> guard(m_tableLock);
    if (session)
        session->ReleaseEntries();
}

void CSongReviewManager::RemoveEntry(CSongReviewEntry* entry)
{
    if (!entry)
        return;
    std::lock_guard<CLock> guard(m_tableLock);
    for (CSongReviewSession* session : m_sessions) {
        // TakeEntry succeeds for the session that holds the entry and hands over that session's
        // reference. It is released last, because the messages still carry the entry. An entry
        // found in no session is left as it is.
        if (!session->TakeEntry(entry))
            continue;
        SendInternalMessage(kSongReviewEntryRemoved, entry, session);
        if (IsWriting())
            SendInternalMessage(kWriteSongReviewEntryRemoved, entry, this);
        const int64_t now = SongReviewNow();
        session->SetValue(kColumnSessionLastEdit, &now, false);
        entry->Release();
        return;
    }
}

void CSongReviewManager::ClearAllRecentlyPlayed()
{
    {
        std::lock_guard<CLock> guard(m_tableLock);
        for (CSongReviewSession* session : m_sessions) {
            // Entries that nobody holds are not loaded just to be cleared. The session gets a
            // pending mark in their place, which leaves the clearing for later.
            if (session->GetEntryReferenceCount() < 1) {
                const uint8_t pending = 1;
                session->SetValue(kColumnClearRecentlyPending, &pending, true);
                continue;
            }
            // Holds the entries during the walk, so they are not let go halfway. Marks that are
            // unset or already 0 are skipped, so just the entries that really change are set.
            session->AcquireEntries();
            const uint8_t cleared = 0;
            for (CSongReviewEntry* entry : session->CopyEntries()) {
                const void* mark = entry->GetValue(kColumnRecentlyPlayed);
                if (mark && *static_cast<const uint8_t*>(mark))
                    entry->SetValue(kColumnRecentlyPlayed, &cleared, true);
                entry->Release();
            }
            session->ReleaseEntries();
        }
    }
    PostInternalMessage(kUpdateSongReviewList, nullptr, nullptr);
}

std::vector<CSongReviewSession*> CSongReviewManager::CopySessions()
{
    std::lock_guard<CLock> guard(m_tableLock);
    // The references are taken under the lock, so a RemoveSession on another thread cannot free a
    // session the caller is about to use. The caller releases each one.
    for (CSongReviewSession* session : m_sessions)
        session->AddRef();
    return m_sessions;
}

size_t CSongReviewManager::GetSessionCount()
{
    std::lock_guard<CLock> guard(m_tableLock);
    return m_sessions.size();
}

std::vector<CSongReviewPeriod*> CSongReviewManager::GetPeriods()
{
    std::lock_guard<CLock> guard(m_tableLock);
    return m_periods;
}

void CSongReviewManager::ShowSessionEntries(CSongReviewSession* session)
{
    // A session is shown, pending or neither, and a repeated request changes nothing.
    if (!session || session->IsShown() || session->IsShowPending())
        return;
    if (session->IsLoaded()) {
        session->SetShown(true);
        SendInternalMessage(kAddSessionsEntries, session, this);
    } else {
        // Its rows are added once kReviewSessionLoadUpdate arrives for it. Nothing here starts the
        // loading.
        session->SetShowPending(true);
    }
}

void CSongReviewManager::HideSessionEntries(CSongReviewSession* session)
{
    if (!session)
        return;
    // A pending session has not been given to the views yet, so dropping the wish is enough and no
    // removal message is sent.
    if (session->IsShowPending()) {
        session->SetShowPending(false);
    } else if (session->IsShown()) {
        session->SetShown(false);
        SendInternalMessage(kRemoveSessionsEntries, session, this);
    }
}

// ---- Periods -----------------------------------------------------------------

CSongReviewPeriod* CSongReviewManager::FindPeriodOf(CSongReviewSession* session)
{
    std::lock_guard<CLock> guard(m_tableLock);
    for (CSongReviewPeriod* period : m_periods) {
        if (period->HoldsSession(session))
            return period;
    }
    return nullptr;
}

void CSongReviewManager::AssignSessionToPeriod(CSongReviewSession* session)
{
    if (!session)
        return;
    std::lock_guard<CLock> guard(m_tableLock);
    const int64_t now = SongReviewNow();
    // The age is measured against one reading of the clock, which also sets the bounds of a new
    // period, so the session fits the period made for it.
    const int64_t age = CSongReviewPeriod::AgeOf(session, now);
    for (CSongReviewPeriod* period : m_periods) {
        if (period->Holds(age)) {
            period->AddSession(session);
            return;
        }
    }
    auto* period = new CSongReviewPeriod(age, now);
    period->AddRef();
    // Only a period that starts at age 0, the most recent one, opens expanded. Older ones start
    // collapsed.
    period->SetCollapsed(period->GetLowerBound() != 0);
    m_periods.push_back(period);
    PostInternalMessage(kSongReviewPeriodAdded, period, this);
    period->AddSession(session);
}

void CSongReviewManager::RemoveSessionFromPeriod(CSongReviewSession* session)
{
    CSongReviewPeriod* emptied = nullptr;
    {
        std::lock_guard<CLock> guard(m_tableLock);
        for (auto it = m_periods.begin(); it != m_periods.end(); ++it) {
            if (!(*it)->RemoveSession(session))
                continue;
            if ((*it)->IsEmpty()) {
                // The list's reference moves to this pointer, so the period is still valid for the
                // message sent after the lock is released. The loop ends right after the erase,
                // which has made the iterator invalid.
                emptied = *it;
                m_periods.erase(it);
            }
            break;
        }
    }
    if (emptied) {
        SendInternalMessage(kSongReviewPeriodRemoved, emptied, this);
        emptied->Release();
    }
}

// ---- What the rows and the decks ask -------------------------------------------

void CSongReviewManager::OpenSessionJournal(CSongReviewSession* session)
{
    if (m_journal)
        m_journal->OpenSessionJournal(session);
}

void CSongReviewManager::CloseSessionJournal(CSongReviewSession* session)
{
    if (m_journal)
        m_journal->CloseSessionJournal(session);
}

// Without a deck manager there are 0 decks, so callers that loop over decks do nothing.
int32_t CSongReviewManager::GetDeckCount() { return gDeckManager ? gDeckManager->GetDeckCount() : 0; }

CSongInfo* CSongReviewManager::FindLibrarySong(const std::u16string& path)
{
    CDatabaseManager* database = GetDatabaseManager();
    return database ? database->FindSong(path) : nullptr;
}

bool CSongReviewManager::RemoveFromHistory(CSongInfo* song)
{
    if (!song)
        return false;
    CSongReviewEntry* found = nullptr;
    {
        std::lock_guard<CLock> guard(m_tableLock);
        CSongReviewSession* newest = NewestSessionLocked();
        if (!newest || newest->HasEndTime())
            return false;
        std::vector<CSongReviewEntry*> entries = newest->CopyEntries();
        // Searched from the latest entry back, so a song loaded twice loses its last load: in X,
        // Y, X the second X is taken out. Earlier sessions are not searched.
        for (auto it = entries.rbegin(); it != entries.rend() && !found; ++it) {
            if (HasPath(**it, song->GetPath()))
                found = *it;
        }
        // This reference keeps the entry alive once the copies are released and RemoveEntry drops
        // the session's own.
        if (found)
            found->AddRef();
        for (CSongReviewEntry* entry : entries)
            entry->Release();
    }
    if (!found)
        return false;
    RemoveEntry(found);
    found->Release();
    return true;
}

bool CSongReviewManager::GetLiveSessionDeckTrackPath(int deck, std::u16string& path)
{
    std::lock_guard<CLock> guard(m_tableLock);
    CSongReviewSession* newest = NewestSessionLocked();
    if (!newest || newest->HasEndTime())
        return false;
    // True with an empty path means that a session is live but has no entry with a path for this
    // deck. When false is returned, the path is left as the caller gave it.
    path.clear();
    if (CSongReviewEntry* entry = newest->GetLatestDeckEntry(deck + 1)) {
        if (const char16_t* text = entry->GetText(kColumnPath))
            path = text;
        entry->Release();
    }
    return true;
}

void CSongReviewManager::MarkLatestDeckEntryPlayed(int deck)
{
    std::lock_guard<CLock> guard(m_tableLock);
    CSongReviewSession* newest = NewestSessionLocked();
    if (!newest || newest->HasEndTime())
        return;
    // Two marks are set because they end differently: ClearAllRecentlyPlayed resets
    // kColumnRecentlyPlayed and leaves kColumnPlayedMark in place.
    const uint8_t yes = 1;
    newest->SetLatestDeckEntryValue(deck + 1, kColumnPlayedMark, &yes);
    newest->SetLatestDeckEntryValue(deck + 1, kColumnRecentlyPlayed, &yes);
    // The history view lists the entry now that it is played (it hides
    // unplayed ones).
    PostInternalMessage(kUpdateSongReviewList, nullptr, this);
}

// ---- The running program ----------------------------------------------------------

CSongReviewManager* GetSongReviewManager() { return g_songReviewManager; }

void InstallSongReviewManagerHooks()
{
    GlobalStepHooks hooks;
    hooks.create = [](const CBigRect&) {
        // The manager is set as host and as the decks' history link before the watch starts, so
        // everything the watch relies on is already there at its first mark.
        g_songReviewManager = new CSongReviewManager();
        SetSongReviewHost(g_songReviewManager);
        SetDeckHistoryLink(g_songReviewManager);
        g_playedWatch = new CPlayedTrackWatch();
        g_playedWatch->Start();
        return true;
    };
    hooks.destroy = [] {
        CSongReviewManager* manager = g_songReviewManager;
        // The watch stops first, since it marks entries through the manager. A null watch or
        // manager is accepted, so this also works when create has not run.
        if (g_playedWatch) {
            g_playedWatch->Stop();
            delete g_playedWatch;
            g_playedWatch = nullptr;
        }
        if (!manager)
            return;
        // Ended while the host and link are still set, as sessions reach ids, journals and the
        // writing flag through the host.
        manager->EndCurrentSession();
        SetDeckHistoryLink(nullptr);
        SetSongReviewHost(nullptr);
        g_songReviewManager = nullptr;
        delete manager;
    };
    SetGlobalStepHooks(EGlobalStep::SongReviewManager, hooks);
}
