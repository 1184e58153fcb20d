#pragma once

#include "core/Lock.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CCrate;
class CCrateJournal;
class CDriveContainer;
class CSongInfo;

// CDriveCrateFiles: a drive's side of the crates. One crate journal per
// crate with a file on the drive ("Subcrates/<full name>.crate" in the
// drive's library folder), the load of those files (and the intake of the
// older "Crates" folder and ".zqc" files), the crate order and collapsed
// crates ("neworder.pref", "order.pref", "collapsed.pref"), renames and
// deletions of crate files, and the crate steps of the drive's save.
//
// Every file is written beside the old one, synced and renamed over it
// (journal appends aside). A crate file goes to the Trash only when its
// crate emptied during this run, never after an incomplete load of the
// drive's song database.
//
// Threads: the load and the appends on the drive's worker; queueing from
// any thread; renames, deletions and messages on the GUI thread; the save
// on the thread that saves the drive (after its worker stopped). See the
// lock order at the locks.
class CDriveCrateFiles {
public:
    explicit CDriveCrateFiles(CDriveContainer& drive);
    ~CDriveCrateFiles(); // appends what is queued, then lets the journals go

    // The crate's journal on this drive, made (pointed at its file in
    // "Subcrates") when absent; null without a library folder or for a name
    // that gives no file.
    CCrateJournal* GetCrateJournal(CCrate* crate);
    CCrateJournal* FindCrateJournal(CCrate* crate);
    void QueueCrateTrack(CCrate* crate, CSongInfo* song, bool add);
    void QueueCrateColumn(CCrate* crate, const std::u16string& name, int32_t width, bool add);
    // Moves the crate's file to the name of `newFullName` (never over an
    // existing file). False, the journal still at the old file, when the
    // move failed (logged; kChangedCrates posted).
    bool RenameCrateFile(CCrate* crate, const std::u16string& newFullName);
    // Drops the crate's journal (its queued changes appended first) and,
    // with `toTrash`, moves its file to the Trash when the crate held songs
    // of this drive in this run and the drive loaded completely.
    bool DeleteCrateFile(CCrate* crate, bool toTrash);

    void LoadCrateFiles();
    // The crate's track table (kGetCrateSongContainer) takes the layout of
    // the crate's file, or of its older ".zqc" file.
    void ApplyCrateProperties(CCrate* crate);
    void ApplyOlderCrateProperties(CCrate* crate);
    void ReadCrateOrder();
    void ReadCollapsedCrates();
    bool WriteCrateOrder();
    bool WriteCollapsedCrates();
    void SetCollapsedChanged() { m_collapsedChanged.store(true); }
    // The next flush writes every changed crate afresh (crates taken in).
    void RequestRewritePass() { m_rewritePass.store(true); }

    bool HasPending();
    void Flush();
    // The save's crate steps: the order, files of crates that left the
    // drive, every changed crate written afresh, the collapsed crates.
    void Save();
    size_t GetJournalCount();

    // Smart crate files live only on the drive of the main library folder.
    bool HoldsMainLibraryFolder() const;
    // The smart crate steps of the save: a journal for every smart crate,
    // then each changed one written afresh. True when every write worked.
    bool SaveSmartCrates();

private:
    std::u16string SubcratesFolder(bool create) const;
    // The folder of the crate's file: "SmartCrates" or "Subcrates".
    std::u16string FolderFor(CCrate* crate, bool create) const;
    void LoadSmartCrateFiles();
    std::u16string LibraryFolder() const;
    CCrateJournal* FindLocked(CCrate* crate);
    bool LoadOne(CCrate* crate, const std::u16string& path, bool fromOlderFolder);
    void TakeInZqcFiles(const std::u16string& folder);
    // Every changed crate whose file may be rewritten, written afresh.
    void RewriteChangedCrates();
    void UpdateVideoCopy(CCrateJournal& journal);
    void WriteOlderCrateFiles();

    // The journals, for work that takes crate locks (held by the write
    // lock, so none is deleted meanwhile; the list lock is not held).
    std::vector<CCrateJournal*> JournalsWhileWriting();

    CDriveContainer& m_drive;
    // Lock order: the write lock (every write, rename, deletion and load of
    // a crate file), then a crate's own locks, then the list lock (lookups
    // and registration, taken by queueing while a crate lock is held).
    CLock m_writeLock;
    CLock m_lock;
    std::vector<std::unique_ptr<CCrateJournal>> m_journals;
    std::atomic<bool> m_collapsedChanged{false};
    std::atomic<bool> m_rewritePass{false};
};
