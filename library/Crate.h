#pragma once

#include "core/Lock.h"
#include "library/Journal.h"
#include "library/JournalQueueObject.h"
#include "library/RecordManager.h"
#include "library/songs/ColumnVocabulary.h"
#include "library/songs/SongList.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CDriveContainer;
class CEntryDataTable;
class CSongInfo;

// ---- Crate names ----------------------------------------------------------------
//
// A crate's full name joins the names of its ancestors and its own, root
// first, with the separator "%%": a run of exactly two "%" after a character
// other than "%", neither at the very start nor at the very end of the text.
// "House%%Deep%%Dub" is the crate "Dub" under "Deep" under "House"; "A%%%B",
// "%%B" and "A%%" are names of their own.
namespace cratename {

constexpr const char16_t* kSeparator = u"%%";
constexpr const char16_t* kFileExtension = u".crate";
// The longest file name (in bytes, extension included) a crate gets; a
// crate whose name would need more keeps no file.
constexpr size_t kMaxFileNameBytes = 240;
constexpr char16_t kSlashStandIn = u'\u2215';
constexpr char16_t kNulStandIn = u'\u2400';

// Positions of the separators of a full name, in order.
std::vector<size_t> SeparatorPositions(const std::u16string& fullName);
// The text after the last separator (the whole text without one).
std::u16string DisplayName(const std::u16string& fullName);
// The full names of the ancestors, root first (none for a top-level name).
std::vector<std::u16string> AncestorNames(const std::u16string& fullName);
// The file name of a crate of this full name in a drive's "Subcrates": the
// full name and ".crate", with '/' shown as U+2215 and NUL as U+2400 so no
// file leaves its folder. Empty (no file) for an empty name, "." and "..",
// and a name whose file name would pass kMaxFileNameBytes.
std::u16string FileNameFor(const std::u16string& fullName, const std::u16string& extension = kFileExtension);
// Whether a crate may take the text as its own name and come back as the
// same crate from its file: not empty or blank, no "%%" (the separator),
// neither starting nor ending with "%" (it would join a separator), and
// not starting with "." (a hidden file, left out of folder listings).
bool IsUsableOwnName(const std::u16string& name);
// The full name a crate file name stands for (its extension removed
// first, the stand-ins turned back); empty when it is not a crate file name.
std::u16string FullNameFromFileName(const std::u16string& fileName,
                                    const std::u16string& extension = kFileExtension);

} // namespace cratename

// A column of a crate's track table shown (add) with a width, or removed, on
// its way to the crate's file.
class CJournalQueueObject_Column : public CJournalQueueObject {
public:
    CJournalQueueObject_Column(std::u16string name, std::u16string width, bool add)
        : CJournalQueueObject(kColumn), m_name(std::move(name)), m_width(std::move(width)), m_add(add)
    {
    }
    const std::u16string& GetName() const { return m_name; }
    const std::u16string& GetWidth() const { return m_width; }
    bool IsAdd() const { return m_add; }

private:
    std::u16string m_name;
    std::u16string m_width;
    bool m_add;
};

// CCrate: a list of songs the user makes and orders by hand, in the crate
// tree. Its songs may lie on several drives: each drive keeps a crate file
// with that drive's songs (CCrateJournal, kept by the drive's container), so
// each recorded change is queued on the file of the song's drive.
//
// Threads: changed on the GUI thread and, while crate files load, on a
// drive's worker; the song list has its tree lock (CArraySongList); the
// column items, the drive list and the rewrite-drive list have one lock
// each, never two held at once.
class CCrate : public CArraySongList {
public:
    explicit CCrate(const std::u16string& fullName);
    ~CCrate() override;

    std::u16string GetName() const;
    std::u16string GetFullName() const;
    // The crate's file name: full name + ".crate" (".scrate" for a smart crate).
    virtual std::u16string GetFileName() const;
    // The full name under `parent` (useGivenParent) or under its own parent.
    std::u16string BuildFullName(bool useGivenParent, CCrate* parent) const;
    CCrate* GetParentCrate() const;
    std::vector<CCrate*> GetChildCrates() const;

    // Takes the new name (and the crate's files on every drive move with
    // it, sub-crates too). False, the old name kept and no file touched,
    // when another crate has the full name it would get, the name is not
    // usable (cratename::IsUsableOwnName) or its file name would be too
    // long, or no crate manager exists.
    virtual bool Rename(const std::u16string& newName);
    // Leaves the parent, has the manager delete the sub-crates, has every
    // drive let its journal of the crate go (the file to the Trash where
    // that is allowed) and sends kRemoveCrate. The caller (the
    // crate manager) destroys the crate after.
    virtual void Delete();
    // Sets the changed flag and wakes the drives of the crate (journaled only).
    virtual void MarkChanged();
    // The order of the tracks changed: as MarkChanged, and every drive of
    // the crate writes its file whole again (journaled only).
    void MarkOrderChanged();
    virtual bool IsSmartCrate() const { return false; }

    bool IsJournaled() const { return m_journaled.load(); }
    void SetJournaled(bool journaled) { m_journaled.store(journaled); }
    bool IsCrateChanged() const { return m_crateChanged.load(); }
    void ClearCrateChanged() { m_crateChanged.store(false); }

    // ---- Column layout as read from the crate's files.
    void AddColumnItem(const std::u16string& name, const std::u16string& width);
    void RemoveColumnItem(const std::u16string& name);
    CRecordItemList GetColumnItems() const;
    void QueueColumnWrite(const std::u16string& name, int32_t width, bool add);
    // The layout of the crate's track table ("sort" or "rsort", then the
    // columns) as the GUI thread last gave it (WriteProperties, or the
    // file's layout applied to the table). A rewrite on a drive's thread
    // writes this copy: it never reaches into the view, which the GUI
    // thread may free meanwhile. Empty while no view gave one.
    void SetTableLayout(CRecordItemList layout);
    CRecordItemList GetTableLayout() const;

    // ---- Drives.
    std::vector<CDriveContainer*> GetDrives() const;
    bool HasDrive(CDriveContainer* drive) const;
    void AddDrive(CDriveContainer* drive);
    void RemoveDrive(CDriveContainer* drive);
    // The songs of the drive here and in every sub-crate (own entries).
    void CollectSongsOfDrive(std::vector<CSongInfo*>& songs, uint16_t volumeKey);
    void MarkDriveForRewrite(uint16_t volumeKey);
    bool IsDriveMarkedForRewrite(uint16_t volumeKey) const;
    bool HoldsSongOfDrive(uint16_t volumeKey);
    bool HoldsSongOfDriveRecursive(uint16_t volumeKey);
    bool HoldsVideoSongOfDrive(uint16_t volumeKey);

    // Changes made meanwhile (crate files loading) are not recorded.
    class UnrecordedScope {
    public:
        explicit UnrecordedScope(CCrate& crate) : m_crate(crate) { m_crate.m_unrecorded.fetch_add(1); }
        ~UnrecordedScope() { m_crate.m_unrecorded.fetch_sub(1); }

    private:
        CCrate& m_crate;
    };
    bool IsRecording() const { return m_unrecorded.load() == 0; }

    // ---- Song list changes, each followed by the file bookkeeping.
    bool AppendSongIfAllowed(CSongInfo* song) override;
    bool InsertSongAtRecorded(CSongInfo* song, int32_t index);
    bool InsertSongBeforeRecorded(CSongInfo* song, CSongEntry* entry);
    bool MoveEntryAfterRecorded(CSongEntry* entry, CSongEntry* target);
    std::vector<CSongEntry*> RemoveSongEntries(CSongInfo* song) override;
    void RemoveSongsOnce(const std::vector<CSongInfo*>& songs) override;
    bool RemoveEntryObject(CSongEntry* entry) override;
    std::vector<CSongInfo*> RemoveEntriesOnce(const std::vector<CSongEntry*>& entries) override;

    bool OnMessage(int32_t id, void* data, void* sender) override;

protected:
    void SetCrateChanged() { m_crateChanged.store(true); }

private:
    // After songs came in: the drive joins the drive list and, when
    // recorded, an "otrk" is queued on it.
    void AfterAdded(CSongInfo* song, bool record, bool giveToParent);
    // After songs left: an "ortk" each while songs of the drive remain, else
    // the drive leaves the list and kDeleteCrateJournal is posted.
    void AfterRemoved(const std::vector<CSongInfo*>& songs);
    void WriteProperties();

    mutable CLock m_nameLock;
    std::u16string m_name;
    std::u16string m_fullName;
    std::atomic<bool> m_journaled{true};
    std::atomic<bool> m_crateChanged{false};
    std::atomic<int32_t> m_unrecorded{0};
    mutable CLock m_columnLock;
    CRecordItemList m_columns;
    CRecordItemList m_tableLayout;
    mutable CLock m_driveLock;
    std::vector<CDriveContainer*> m_drives;
    mutable CLock m_rewriteLock;
    std::vector<uint16_t> m_rewriteDrives;
};

// CCrateJournal: one crate's file on one drive, "<full name>.crate" in the
// drive's "Subcrates" folder (library record format, Journal.h):
//   "vrsn" "1.0/Tarvex Spinorastix Crate"
//   "osrt" { "tvcn" column name, "brev" reverse }  the sort column
//   "ovct" { "tvcn" column name, "tvcw" width }    a column shown
//   "orvc" { "tvcn" column name }                  a column removed
//   "otrk" { "ptrk" path below the drive root }    a track, in crate order
//   "ortk" { "ptrk" path }                         a track removed
// Changes are appended; Rewrite writes the whole file beside the old one,
// syncs it and renames it over (the old file stays on any failure).
//
// Threads: queueing from any thread; Load, WriteOne and Rewrite on the
// drive's worker (or the saving thread) under the file's named mutex.
class CCrateJournal : public CJournal {
public:
    static constexpr int kMajorVersion = 1;
    static constexpr int kMinorVersion = 0;
    static std::u16string VersionText();

    CCrateJournal(uint16_t volumeKey, std::u16string driveRoot, CCrate* crate);
    ~CCrateJournal() override;

    CCrate* GetCrate() const { return m_crate; }

    // Reads the whole file into the crate (unrecorded). A path that leaves
    // the drive root, is not a regular file or gives no song is skipped; it
    // and any record of another tag keep the file from being rewritten from
    // what was understood and mark the drive in the crate. True when at
    // least one track was read.
    bool Load() override;
    // The whole file: version, the crate's track-table layout, then one
    // "otrk" per song of this drive (of the crate and, with `useSongTree`,
    // its sub-crates). True only when written, synced, renamed and read
    // back; false (logged, old file kept) otherwise.
    bool Rewrite() override { return RewriteFile(false); }
    bool RewriteFile(bool useSongTree);
    bool WriteOne() override;

    void QueueColumn(const std::u16string& name, int32_t width, bool add);

    // Set while the file is read or the journal is pointed at another
    // file: nothing is appended meanwhile.
    void SetRenaming(bool renaming) { m_renaming.store(renaming); }
    bool IsRenaming() const { return m_renaming.load(); }
    ColumnId GetSortColumn() const { return m_sortColumn; }
    bool IsSortReverse() const { return m_sortReverse; }
    size_t GetTracksWrittenForTesting() const { return m_tracksWritten; }
    // Whether the file held or was given a song of its drive in this run:
    // only such a file may go to the Trash when its crate empties.
    bool HeldSongsThisRun() const { return m_heldSongs.load(); }
    void NoteHeldSongs() { m_heldSongs.store(true); }

    // The full path of a stored track path below `driveRoot`; empty when it
    // would leave the root.
    static std::u16string JoinToDriveRoot(const std::u16string& driveRoot, const std::u16string& stored);

protected:
    bool CheckVersion(std::FILE* file) override;
    bool WriteVersion() override;
    // A top-level record of a tag the crate file does not know, offered to
    // the subclass (the file at its payload): true when it read the whole
    // payload; false skips it and keeps the file from being rewritten.
    virtual bool ReadOwnRecord(std::FILE* file, uint32_t tag, uint32_t length);
    // Records of the subclass written after the version record by
    // RewriteFile (the buffer is emptied before and written by the caller).
    virtual bool WriteOwnRecords(const std::function<bool()>& writeBuffer);
    // The tracks are the crate's own: a file without tracks, or with a
    // track that gives no song, is not rewritten from what was understood.
    // A smart crate's tracks are only its last result, recomputed anyway.
    virtual bool TracksAreHandMade() const { return true; }

private:
    bool PutTrackRecord(CSongInfo* song, bool add);
    bool PutColumnRecord(const std::u16string& name, const std::u16string& width, bool add);
    bool PutSortRecord(const std::u16string& name, bool reverse);
    // Reads one "otrk"/"ortk" record's path (the file at its payload).
    std::u16string ReadTrackPath(std::FILE* file, uint32_t length);

    CCrate* m_crate;
    ColumnId m_sortColumn = kColumnTitle;
    bool m_sortReverse = false;
    std::atomic<bool> m_renaming{false};
    std::atomic<bool> m_heldSongs{false};
    size_t m_tracksWritten = 0;
};

// The song a crate file, playlist or dropped item names: the library's
// record of the path, or a new one when the path is a regular file of a
// supported format. Null otherwise (a FIFO, a device, a folder, a missing
// file). Set by the running program's database manager; tests may set
// their own.
using CrateSongSource = std::function<CSongInfo*(const std::u16string& path)>;
void SetCrateSongSource(CrateSongSource source);
CSongInfo* GetCrateSong(const std::u16string& path);
