#pragma once

#include "library/EntryDataTable.h"
#include "library/Journal.h"
#include "library/JournalQueueObject.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CEntry;
class CSongReviewEntry;
class CSongReviewSession;

// CSongReviewJournal: the base of the history files, whose first record is
// "vrsn" with "1.0/Tarvex Spinorastix Review"; a file whose version text
// starts with another major number than 1 is not read.
class CSongReviewJournal : public CJournal {
public:
    static constexpr int kMajorVersion = 1;
    static constexpr int kMinorVersion = 0;

    using CJournal::CJournal;
    static std::u16string VersionText();

protected:
    bool CheckVersion(std::FILE* file) override;
    bool WriteVersion() override;

    // A row's record in the buffer: `rowTag` { "adat" <its columns,
    // big-endian flat block> }.
    bool PutRowRecord(uint32_t rowTag, CEntry* row);
    bool PutRowBytes(uint32_t rowTag, const std::vector<uint8_t>& bytes);
    // Appends the first queued change as one record: the row's record when
    // `row` is given, else `removedTag` { `idTag` <u32 id> }. The version
    // record goes first into an empty file. False when nothing advanced.
    bool AppendFirstChange(CEntry* row, uint32_t rowTag, uint32_t removedTag, uint32_t idTag, uint32_t id);

    // Reads the records after the version record: a row record whose first
    // inner tag begins with "a" gives its bytes to `onRow`, a removal whose
    // first inner tag begins with "u" its id to `onRemoved`; other records
    // are offered to `onOther` (tag, payload length; it answers true when it
    // read the payload) or skipped, and the file may then not be rewritten
    // whole. Reports the number of records after the version record.
    size_t ReadRowRecords(std::FILE* file, uint32_t rowTag, uint32_t removedTag,
                          const std::function<void(const std::vector<uint8_t>&)>& onRow,
                          const std::function<void(uint32_t)>& onRemoved,
                          const std::function<bool(uint32_t, uint32_t)>& onOther = nullptr);
};

// A history entry changed (updated) or removed, on its way to the session's
// file: it holds its own copy of the entry, so later changes of the live
// row do not reach the worker.
class CJournalQueueObject_ReviewEntry : public CJournalQueueObject {
public:
    CJournalQueueObject_ReviewEntry(CSongReviewEntry* entry, bool updated);
    ~CJournalQueueObject_ReviewEntry() override;

    CSongReviewEntry* GetEntry() const { return m_copy; }
    bool IsUpdated() const { return m_updated; }
    uint32_t GetEntryId() const { return m_id; }
    void Refresh(CSongReviewEntry* entry, bool updated);

private:
    CSongReviewEntry* m_copy;
    uint32_t m_id;
    bool m_updated;
};

// CSongReviewSessionJournal: the file of one history session, "<id>.session"
// in the drive's "History/Sessions" folder. After the version record it
// holds, in the order written:
//   "oent" { "adat" <the entry's columns, big-endian flat block> }
//        one entry; a later "oent" of the same entry id replaces it
//   "oren" { "uent" <u32 entry id> }  the entry with that id is removed
// Only the first letter of the inner tag is tested when reading ("a", "u").
// A file that held superseded records is written afresh when it closes.
// A queued entry change is appended as one of these records; Rewrite
// writes the session's entries afresh, oldest first, "oent" only, through
// the platform file replacement (a failure leaves the old file). A file
// that held records the program does not understand is never rewritten.
//
// Threads: queueing from any thread; Load, ReadFile, WriteOne and Rewrite
// on the drive's worker (or a closing thread), under the file's named mutex.
class CSongReviewSessionJournal : public CSongReviewJournal {
public:
    CSongReviewSessionJournal(uint16_t volumeKey, std::u16string driveRoot);
    ~CSongReviewSessionJournal() override; // releases the entries read

    // The session the file belongs to (not counted) and its id; the path is
    // `sessionsFolder` + "/" + id + ".session".
    void SetSession(CSongReviewSession* session, const std::u16string& sessionsFolder);
    CSongReviewSession* GetSession() const { return m_session; }
    uint32_t GetSessionId() const { return m_sessionId; }

    // Reads the file under its mutex into the entries read (see ReadFile).
    bool Load() override;
    // Reads without taking the mutex; false when the file cannot be opened.
    // The session's clear-recently-played mark (column 60) clears the
    // recently played mark of every entry read, then itself.
    bool ReadFile();
    // The entries read, oldest first; the caller takes their references.
    std::vector<CSongReviewEntry*> TakeEntries();
    size_t GetReadCount() const { return m_read.size(); }

    bool Rewrite() override;
    bool WriteOne() override;

    // Queues an entry change (appended as its own record, so the newest
    // change of an entry wins when the file is read); nothing while closing.
    void QueueEntry(CSongReviewEntry* entry, bool updated);
    bool NeedsRewrite() const { return m_rewrite.load(); }
    // A new session's file is written whole from the start.
    void MarkForRewrite() { m_rewrite.store(true); }
    void SetClosing(bool closing) { m_closing.store(closing); }
    // Removes the session's file.
    void DeleteFile();

private:
    bool ParseFile(std::FILE* file);

    CSongReviewSession* m_session = nullptr;
    uint32_t m_sessionId = 0;
    std::vector<CSongReviewEntry*> m_read; // one reference each
    std::atomic<bool> m_rewrite{false};
    std::atomic<bool> m_closing{false};
};

// A history session changed (updated) or removed, on its way to
// "history.database": a copy of the session's own columns.
class CJournalQueueObject_ReviewSession : public CJournalQueueObject {
public:
    CJournalQueueObject_ReviewSession(CSongReviewSession* session, bool updated);
    ~CJournalQueueObject_ReviewSession() override;

    CSongReviewSession* GetSession() const { return m_copy; }
    bool IsUpdated() const { return m_updated; }
    uint32_t GetSessionId() const { return m_id; }
    void Refresh(CSongReviewSession* session, bool updated);

private:
    CSongReviewSession* m_copy;
    uint32_t m_id;
    bool m_updated;
};

// The layout of one history-table column as "history.database" keeps it:
// its id, its width (between 2 and its maximum), its maximum (at least 2)
// and its place in the table from the left (from 0; -1 when not known).
struct SongReviewColumnLayout {
    ColumnId id = 0;
    int32_t width = 2;
    int32_t maxWidth = 2;
    int32_t position = -1;
};

// A history-table column changed (updated) or removed, on its way to
// "history.database": a copy of its layout.
class CJournalQueueObject_ReviewColumn : public CJournalQueueObject {
public:
    CJournalQueueObject_ReviewColumn(const CEntryDataColumn& column, int32_t position, bool updated);

    const SongReviewColumnLayout& GetLayout() const { return m_layout; }
    bool IsUpdated() const { return m_updated; }
    void Refresh(const CEntryDataColumn& column, int32_t position, bool updated);

private:
    SongReviewColumnLayout m_layout;
    bool m_updated;
};

// CSongReviewDatabaseJournal: "history.database" in the "History" folder of
// the main library folder's drive, the list of history sessions, and the
// keeper of that drive's session files. After the version record it holds,
// in the order written (docs/HISTORY_FILES.md):
//   "osen" { "adat" <the session's own columns, big-endian flat block> }
//        a session added or changed; a later "osen" of the same id wins
//   "osrm" { "uses" <u32 session id> }  the session was removed
//   "ocol" { "ucol" <u32 column id> "uwid" <u32 width> "umax" <u32 maximum
//            width> "upos" <u32 place from the left> }
//        a history-table column's layout; a later "ocol" of the id wins
//   "ocrm" { "ucol" <u32 column id> }  the column left the table
// Changes are appended by the drive's worker. At the drive's save, a file
// that holds superseded records is written afresh (the newest record of
// each session and column, oldest first) through the platform file
// replacement. Session files are opened (read, their entries handed to the
// session) when the first holder needs a session's entries and closed
// (appended changes, then a whole rewrite when one is due) when the last
// lets go; both happen on the worker, which every list change wakes.
//
// Threads: queueing and the open, close and remove calls from the GUI
// thread; Load, the appends and the draining on the drive's worker. The
// lists are guarded by the journal's own lock (taken inside the history
// manager's lock, never the other way round).
class CSongReviewDatabaseJournal : public CSongReviewJournal {
public:
    CSongReviewDatabaseJournal(uint16_t volumeKey, std::u16string driveRoot);
    ~CSongReviewDatabaseJournal() override;

    void SetSessionsFolder(const std::u16string& folder) { m_sessionsFolder = folder; }
    const std::u16string& GetSessionsFolder() const { return m_sessionsFolder; }
    // Called when work is waiting (a change queued, a file to open or close).
    void SetWorkHook(std::function<void()> hook);

    // Reads the sessions of the file (their entries stay in the session
    // files until they are opened).
    bool Load() override;
    // The sessions read, oldest first; the caller takes their references.
    std::vector<CSongReviewSession*> TakeSessions();
    // The column layouts read, by place from the left.
    std::vector<SongReviewColumnLayout> TakeColumns();
    // Writes the file afresh when it holds superseded records (see above);
    // true when the file is whole and current. False, with the old file
    // kept, when it cannot be read, held records not understood, or the
    // replacement failed (logged).
    bool Rewrite() override;
    bool WriteOne() override;

    // A queued change of the same session or column not yet being written
    // takes the new state instead of queueing another record.
    void QueueSession(CSongReviewSession* session, bool updated);
    void QueueEntry(CSongReviewEntry* entry, bool updated);
    void QueueColumn(const CEntryDataColumn* column, bool updated);
    // Where a queued column stands in the history table (-1: not known); set
    // by the history manager while it writes to this journal, on its thread.
    void SetColumnPositionSource(std::function<int32_t(ColumnId)> source);

    CSongReviewSessionJournal* MakeSessionJournal(CSongReviewSession* session);
    void OpenSessionJournal(CSongReviewSession* session);
    void CloseSessionJournal(CSongReviewSession* session);
    void RemoveSessionJournal(CSongReviewSession* session);

    // ---- The worker.
    bool HasWork();
    // Appends every queued change (own and the session files'), reads the
    // files waiting to open (kReviewSessionLoadUpdate with each session,
    // kReviewSessionLoadingComplete when none waits) and closes those
    // waiting to close.
    void DoWork();

private:
    // The newest record of each session and column in the file, oldest
    // first; `records` counts the records read. False when the file is not
    // there or not ours.
    struct FileState {
        std::vector<std::pair<uint32_t, std::vector<uint8_t>>> sessions;
        std::vector<SongReviewColumnLayout> columns;
        size_t records = 0;
    };
    bool ReadState(FileState& state);
    bool PutColumnRecord(const SongReviewColumnLayout& layout, bool updated);

    struct SessionFile {
        std::unique_ptr<CSongReviewSessionJournal> journal;
        CSongReviewSession* session = nullptr; // one reference
    };
    SessionFile* FindLocked(uint32_t id);
    SessionFile& MakeLocked(CSongReviewSession* session);
    void DropLocked(uint32_t id, std::vector<SessionFile>& gone);
    void Wake();

    std::u16string m_sessionsFolder;
    std::function<void()> m_workHook;
    std::vector<CSongReviewSession*> m_loaded;
    std::vector<SongReviewColumnLayout> m_loadedColumns;
    std::mutex m_positionLock;
    std::function<int32_t(ColumnId)> m_columnPosition;
    std::mutex m_listsLock;
    std::vector<SessionFile> m_files;
    std::vector<uint32_t> m_toOpen;
    std::vector<uint32_t> m_toClose;
};
