#pragma once

#include "core/NamedMutex.h"
#include "library/JournalQueueObject.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class CSongInfo;
namespace platform {
class CAppendFile;
class CFileReplacement;
}

// The four letters of a record tag as the number stored in a file: the
// first letter is the most significant byte ("otrk" is 6F 74 72 6B).
constexpr uint32_t JournalTag(const char (&letters)[5])
{
    return (uint32_t(uint8_t(letters[0])) << 24) | (uint32_t(uint8_t(letters[1])) << 16) |
           (uint32_t(uint8_t(letters[2])) << 8) | uint32_t(uint8_t(letters[3]));
}
// The tag's letters ("????" bytes as they are, unprintable ones as '.').
std::string JournalTagText(uint32_t tag);
// A path read from the older product's files (the older song database and
// crates), which ran only where '\' separates folders: '\' becomes '/'.
void OlderPathText(std::u16string& text);

// CJournal: one binary library file (song database, crates, smart crates,
// history) in the library record format, and the queue of changes waiting
// to be appended to it.
//
// Record format: a record is a 4-byte tag, a 4-byte big-endian payload
// length and the payload, read by the tag's first letter: b flag (1 byte),
// s 16-bit, u 32-bit, t text (UTF-16 big-endian units, no terminator), p
// path (a text whose folder separator is '/'; a '\' read from a file is
// '/'), o nested records (the length is the total of the records inside),
// anything else raw bytes. The first record is "vrsn", a text whose leading
// decimal number is the file's major version. Records are built in a
// buffer of 65,536 bytes that holds at most 65,535: a value that does not
// fit is not written, and a record that lost a value that way is never
// appended (it is left out whole). Reading, a payload of more than 65,536
// bytes is skipped and reported unread; every length read from a file is
// bounded by the bytes that are there.
//
// Threads: changes are queued from any thread (QueueTrack, the subclasses'
// queueing) under the queue lock. Load, Flush, WriteOne and Rewrite run on
// the drive's worker thread (or a closing thread) and hold the file's named
// mutex (CNamedMutex, shared with other processes) for the whole pass. The
// buffer and the reading helpers belong to that one thread. Flags read by
// other threads are atomics.
class CJournal {
public:
    // The buffer's size; a record may fill at most kBufferSize - 1 bytes.
    static constexpr uint32_t kBufferSize = 65536;
    // At most this many changes wait while the file cannot be appended to;
    // beyond it the oldest are dropped, and the drop is logged.
    static constexpr size_t kMaxQueuedChanges = 1000000;
    // A tail shorter than this that does not hold a whole record is what
    // an interrupted append leaves (one record at most), and is cut off
    // before the next append. A longer damaged tail is left as it is.
    static constexpr int64_t kMaxInterruptedTail = 8 + int64_t(kBufferSize);

    // The folder re-created when the file cannot be opened.
    enum FolderKind : int32_t {
        kLibraryFolder = 1,
        kSubcratesFolder = 2,
        kHistoryFolder = 3,
        kHistorySessionsFolder = 4,
    };

    // driveRoot ends in '/' ("/media/dj/STICK/", "/").
    CJournal(uint16_t volumeKey, std::u16string driveRoot, int32_t folderKind);
    virtual ~CJournal(); // neither flushes nor writes
    CJournal(const CJournal&) = delete;
    CJournal& operator=(const CJournal&) = delete;

    // Points the journal at a file (waiting for the current file's mutex
    // first); the new file's named mutex is made from the path.
    virtual void SetPath(const std::u16string& path);
    const std::u16string& GetBasePath() const { return m_path; }
    // The file that is read and appended to (a subclass may add a suffix).
    virtual std::u16string GetPath() const { return m_path; }

    virtual bool Load() = 0;
    virtual bool Rewrite() = 0;
    // Appends the record of the first queued change and then removes it.
    // False when nothing was queued or the append failed (the change then
    // stays first in the queue for the next pass).
    virtual bool WriteOne() = 0;

    bool HasPending();
    size_t PendingCount();
    // Called (on the queueing thread, outside the queue lock) when a change
    // is queued on an empty queue, so the writer can wake for it. Set once,
    // before the journal is shared with other threads.
    void SetQueuedHook(std::function<void()> hook) { m_queuedHook = std::move(hook); }
    uint16_t GetVolumeKey() const { return m_volumeKey; }
    const std::u16string& GetDriveRoot() const { return m_driveRoot; }

    // Appends every queued change in one pass: opens once, writes each
    // change, syncs and closes. A pass that cannot open the file keeps the
    // queue and tries again next time.
    void Flush();

    void SetRewriteAllowed(bool allowed) { m_rewriteAllowed.store(allowed); }
    bool IsRewriteAllowed() const { return m_rewriteAllowed.load(); }
    void SetChanged(bool changed) { m_changed.store(changed); }
    bool IsChanged() const { return m_changed.load(); }
    // True while the last attempt to open the file for appending failed.
    bool HasOpenFailed() const { return m_openFailed.load(); }

    // Read-only use (tools that inspect a library): Load takes no lock,
    // converts nothing, writes no log and never rewrites; nothing is
    // appended.
    void SetReadOnly(bool readOnly) { m_readOnly = readOnly; }
    bool IsReadOnly() const { return m_readOnly; }

    // Queues a track change (add: added or changed; else removed) with a
    // reference on the song. Nothing for a null song or a read-only
    // journal.
    void QueueTrack(CSongInfo* song, bool add);

    // Opens the file for appending with the mutex held (see Flush). On the
    // first open, and whenever another writer appended since, the file's
    // tail is checked: a record cut short by an interrupted append (or a run
    // of zero bytes at the end) is cut off and logged.
    bool OpenForAppend();
    void CloseFile();
    bool IsFileOpen() const;

    // ---- Writing into the buffer. Each writer appends only when the whole
    // value fits (the buffer length stays below kBufferSize); otherwise it
    // writes nothing, marks the buffer overflowed and answers false.
    void ClearBuffer();
    bool WriteTag(uint32_t tag) { return WriteUInt32(tag); }
    bool WriteLength(uint32_t length) { return WriteUInt32(length); }
    bool WriteUInt32(uint32_t value);
    bool WriteUInt16(uint16_t value);
    bool WriteBool(bool value);
    bool WriteBytes(const void* bytes, uint32_t length);
    bool WriteTextChars(const std::u16string& text);
    bool WritePathChars(const std::u16string& text); // as a text: '/' separates
    // Overwrites 4 bytes already in the buffer; false past its length.
    bool PatchUInt32(uint32_t position, uint32_t value);
    // Whole records: header and payload, or nothing (an empty text writes
    // nothing and answers true).
    bool WriteTextRecord(uint32_t tag, const std::u16string& text);
    bool WritePathRecord(uint32_t tag, const std::u16string& text);
    bool WriteUInt32Record(uint32_t tag, uint32_t value);
    bool WriteUInt16Record(uint32_t tag, uint16_t value);
    bool WriteBoolRecord(uint32_t tag, bool value);
    bool WriteBytesRecord(uint32_t tag, const void* bytes, uint32_t length);
    // A nested record: Begin writes the tag and a zero length and gives the
    // header's position; End patches the length with what followed.
    uint32_t BeginNestedRecord(uint32_t tag);
    bool EndNestedRecord(uint32_t headerPosition);

    const uint8_t* BufferData() const { return m_buffer.data(); }
    uint32_t BufferLength() const { return m_bufferLength; }
    bool BufferOverflowed() const { return m_overflowed; }
    // Appends the buffer to the open file (checked) and empties it. A
    // buffer that overflowed is not written (false).
    bool FlushBuffer();

    // ---- Reading a file through the buffer.
    // Reads 8 bytes: tag and length. False (both 0) when 8 bytes are not
    // there.
    bool ReadRecordHeader(std::FILE* file, uint32_t& tag, uint32_t& length);
    // Empties the buffer and reads n bytes into it (n at most kBufferSize),
    // or moves the file position forward by n bytes without reading (n
    // larger). True only when exactly n bytes were read.
    bool FillBuffer(std::FILE* file, uint32_t n);
    uint32_t ReadUInt32(); // 0 when fewer than 4 bytes remain
    uint16_t ReadUInt16(); // 0 when fewer than 2 bytes remain
    bool ReadBool();       // false at the end
    // n characters from the buffer; none for n = 0 or when 2n bytes are
    // not there.
    std::optional<std::u16string> ReadTextChars(uint32_t n);
    // As a text; on a drive whose names cannot hold '\' (a Windows file
    // system, where library files may hold it as the separator) a '\' is
    // read as '/'. Elsewhere '\' is part of a name.
    std::optional<std::u16string> ReadPathChars(uint32_t n);
    // The same rule on a path text read otherwise (older file formats).
    void PathFromStoredText(std::u16string& text) const;
    bool BackslashSeparates() const { return m_backslashSeparates; }
    std::optional<std::vector<uint8_t>> ReadBytes(uint32_t n);
    // As ReadTextChars into a text the caller keeps (its storage reused);
    // false (text emptied) when there is no text.
    bool ReadTextInto(uint32_t n, std::u16string& text);

    // Reads the records nested in a record of `length` payload bytes (the
    // file stands at the payload): for each one the payload is filled
    // (read or skipped) and `visit`(tag, length, read) called; visit answers
    // false to stop. Afterwards the file stands at the end of the
    // enclosing record. True when the whole record was in the file.
    using NestedVisitor = std::function<bool(uint32_t tag, uint32_t length, bool read)>;
    bool ReadNestedRecords(std::FILE* file, uint32_t length, const NestedVisitor& visit);
    // As ReadNestedRecords from a payload already read whole (`body`, see
    // ReadRecordBody); with `body` null, from the file.
    bool ReadNestedRecords(std::FILE* file, const uint8_t* body, uint32_t length, const NestedVisitor& visit);
    // Reads a record's payload of `length` bytes whole into memory (the file
    // stands at the payload): the bytes, valid until the next read of nested
    // records, or null when the payload is larger than kBufferSize or the
    // file ends first (the file position is then undefined).
    const uint8_t* ReadRecordBody(std::FILE* file, uint32_t length);

    // ---- Damage. A record is whole when its tag is four printable ASCII
    // characters, its payload lies inside the file (which ends at `end`)
    // and, for a nested record (first letter 'o'), the records inside are
    // whole and fill it exactly, at most kMaxWholeDepth levels deep. The
    // file is left at `position`.
    static constexpr int kMaxWholeDepth = 16;
    static bool IsWholeRecordAt(std::FILE* file, int64_t position, int64_t end);
    // The same test of a record whose payload was read whole (`body`).
    static bool IsWholeRecord(uint32_t tag, const uint8_t* body, uint32_t length);
    // Finds the next whole record after damage: the first position from
    // `from` on where a whole record with one of `tags` starts (the file is
    // left there), or -1 when none does before `end` (the file is left at
    // `end`). `brokenStarts` counts the places in between where one of the
    // tags began a record that is not whole.
    static int64_t FindWholeRecord(std::FILE* file, int64_t from, int64_t end, const std::vector<uint32_t>& tags,
                                   size_t& brokenStarts);

    // Reads the version record and checks its leading number; see the
    // class comment. Subclasses call it from CheckVersion.
    bool CheckVersionRecord(std::FILE* file, int expectedMajor);
    // The leading decimal number of a version text, -1 without digits.
    static long long LeadingNumber(const std::u16string& text);

    // How long the notice that the file cannot be written (or is written
    // again) stays on the status bar.
    static constexpr uint32_t kWriteNoticeMs = 10000;
    // True from a failed write of the file (an open refused or failed, an
    // append that did not reach the file, a rewrite that could not begin)
    // until the next append that does.
    bool IsWriteFailing() const { return m_writeFailing.load(); }

    // Appends a line pair to the journal's log ("SongDatabaseJournal.log"
    // by default); nothing in read-only use.
    void LogLines(const std::u16string& first, const std::u16string& second);

protected:
    // The version record every file starts with, and the records of the
    // track changes QueueTrack queues (added or changed, removed).
    static constexpr uint32_t kTagVersion = JournalTag("vrsn");
    static constexpr uint32_t kTagTrack = JournalTag("otrk");
    static constexpr uint32_t kTagTrackRemoved = JournalTag("ortk");

    virtual bool CheckVersion(std::FILE* file) = 0;
    // Puts the version record in the empty buffer (not written yet).
    virtual bool WriteVersion() = 0;

    // The queue, for the subclasses' WriteOne and queueing.
    void QueueChange(std::unique_ptr<CJournalQueueObject> change);
    // The first queued change (still queued) or null.
    CJournalQueueObject* PeekChange();
    // Removes and deletes the first queued change.
    void PopChange();
    // Under the queue lock, offers each queued change but the first (which
    // the writer may be appending) to `refresh`, newest first, until one
    // answers true (it took the new state). False when none did.
    bool RefreshQueued(const std::function<bool(CJournalQueueObject&)>& refresh);
    // Deletes every queued change.
    void ClearQueue();
    // Ends the write of the first queued change whose record was built into
    // the buffer (or could not be: `logFirst`/`logSecond` are then logged
    // and the change dropped). A built record is appended; when the append
    // fails the change stays first for the next pass. Closes the file when
    // `openedHere`. True when the queue moved on.
    bool FinishChange(bool built, bool openedHere, const std::u16string& logFirst, const std::u16string& logSecond);
    // Appends the first queued change as the record `build` puts in the
    // emptied buffer: opens the file unless it is open, writes the version
    // record into an empty file, and ends through FinishChange (a record
    // that could not be built is logged as `leftOut` and dropped).
    bool AppendFirstChangeBuiltBy(const std::u16string& leftOut, const std::function<bool()>& build);

    CNamedMutex& FileMutex() { return m_mutex; }
    // Begins the safe rewrite of the file (GetPath) through `out`. A file
    // whose name is a symbolic link, a folder or a device is refused: the
    // link is never followed. A failure is said on the status bar.
    bool BeginReplacement(platform::CFileReplacement& out);
    // The file cannot be written (reason): said on the status bar once for
    // a run of failures; the changes stay queued.
    void ReportWriteFailure(const std::string& reason);
    // An append reached the file: after failures, said on the status bar
    // and in the log.
    void ReportWritten();
    void SetLogFileName(std::u16string name) { m_logFileName = std::move(name); }

    // The open append file's size, -1 when none is open.
    int64_t OpenFileSize();

private:
    bool Fits(uint32_t bytes);
    bool ReadNestedRecordsInMemory(std::FILE* file, uint32_t length, const NestedVisitor& visit);
    // Walks the records nested in `got` payload bytes; `whole` tells whether
    // they are the whole payload (the file ended otherwise).
    bool WalkNestedRecords(const uint8_t* nested, size_t got, bool whole, const NestedVisitor& visit);
    uint8_t* NestedBuffer();
    void RepairTail();
    void RecreateFolder();

    uint16_t m_volumeKey;
    std::u16string m_driveRoot;
    bool m_backslashSeparates; // the drive's file system is one of Windows'
    std::u16string m_path;
    CNamedMutex m_mutex;
    uint32_t m_readPosition = 0;
    uint32_t m_bufferLength = 0;
    bool m_overflowed = false;
    std::unique_ptr<std::array<uint8_t, kBufferSize>> m_bufferStorage;
    std::array<uint8_t, kBufferSize>& m_buffer;
    // A nested record read whole, walked record by record (made on first use).
    std::unique_ptr<std::array<uint8_t, kBufferSize>> m_nested;

    std::mutex m_queueLock;
    std::deque<std::unique_ptr<CJournalQueueObject>> m_queue;
    uint64_t m_droppedChanges = 0;
    std::function<void()> m_queuedHook;

    std::unique_ptr<platform::CAppendFile> m_file;
    bool m_appendedThisPass = false;
    bool m_openFailureLogged = false;
    // Bytes of the file known to hold whole records, -1 until checked.
    int64_t m_verifiedEnd = -1;
    int32_t m_folderKind;
    std::u16string m_logFileName = u"SongDatabaseJournal.log";
    bool m_readOnly = false;
    std::atomic<bool> m_rewriteAllowed{true};
    std::atomic<bool> m_openFailed{false};
    std::atomic<bool> m_writeFailing{false};
    std::atomic<bool> m_changed{true};
};
