#pragma once

#include "core/MessageBus.h"
#include "core/ThreadedTask.h"

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class CCrate;
class CCrateJournal;
class CDriveCrateFiles;
class CSongDatabaseJournal;
class CSongInfo;
class CSongReviewDatabaseJournal;
class ISongDatabaseLink;

// CDriveContainer: one attached drive's library files and the worker thread
// that writes them. The thread loads the drive's song database file when it
// starts ("Loading: Song Database" on the status bar meanwhile). A change
// queued on the drive's journal wakes it; it then steps every 5 ms, each
// step appending everything queued, until a step leaves nothing queued, and
// sleeps again without a time-out: an idle drive costs no wake-ups and
// touches no file. While the file cannot be written (a full or read-only
// drive) the changes stay queued, the status bar says so, and a step comes
// every second until they are written. When stopped it appends what is
// still queued. Save
// (after the thread stopped) rewrites the drive's song database file
// safely; Backup copies the library folder into its backup folder.
//
// A drive is named by its key (platform/Drives) and its root text, the mount
// point with a trailing '/'. The drive's library folder is
// GetLibraryRootForPath(root) (core/LibraryRootFolder.h).
//
// Threads: constructed, started, stopped, saved and deleted by the database
// manager on one thread; the worker loads and flushes; any thread queues
// changes on the journal (GetSongDatabaseJournal) while the drive is loaded.
//
// The drive that holds the main library folder also keeps the play history:
// its load reads "History/history.database" ("Loading: Review database")
// and hands the journal to the history manager (kReadSongReviewJournal,
// posted); the history write messages queue their changes on it, and its
// session files are opened, appended to and closed by the same worker.
class CDriveContainer : public CThreadedTask, public CMessageReceiver {
public:
    static constexpr uint32_t kWaitBeforeLoadMs = 1000;
    static constexpr uint32_t kWaitLoadedMs = 5;
    // The step while the drive's song database file cannot be written.
    static constexpr uint32_t kRetryAfterFailureMs = 1000;
    static constexpr int64_t kBackupIntervalSeconds = 604800; // 7 days

    CDriveContainer(uint16_t volumeKey, std::u16string driveRoot, std::u16string displayName,
                    ISongDatabaseLink* database);
    // Removes the library folder this run made when it still holds nothing
    // but an empty song database file (see the .cpp); frees the journal.
    ~CDriveContainer() override;

    uint16_t GetVolumeKey() const { return m_volumeKey; }
    const std::u16string& GetDriveRoot() const { return m_driveRoot; }
    const std::u16string& GetDisplayName() const { return m_displayName; }
    CSongDatabaseJournal* GetSongDatabaseJournal() { return m_journal.get(); }
    // The history database journal (main library drive, once loaded), or null.
    CSongReviewDatabaseJournal* GetHistoryJournal() { return m_loaded.load() ? m_history.get() : nullptr; }
    bool OnMessage(int32_t id, void* data, void* sender) override;
    bool IsLoaded() const { return m_loaded.load(); }

    // ---- Crate files of this drive (DriveCrateFiles.h).
    CDriveCrateFiles& GetCrateFiles() { return *m_crates; }
    CCrateJournal* FindCrateJournal(CCrate* crate);
    void QueueCrateTrack(CCrate* crate, CSongInfo* song, bool add);
    void QueueCrateColumn(CCrate* crate, const std::u16string& name, int32_t width, bool add);
    // The crate's file is written whole again on the worker's next pass
    // (a change its appended records cannot say, such as a new order).
    void QueueCrateRewrite(CCrate* crate);
    bool RenameCrateFile(CCrate* crate, const std::u16string& newFullName);
    bool DeleteCrateFile(CCrate* crate, bool toTrash);
    bool WriteCrateOrder();
    // The load read the drive's file completely (or there was none).
    bool LoadedCompletely() const { return m_loadedCompletely.load(); }

    // ---- The worker thread.
    void OnThreadStart() override; // the load
    void DoWork() override;        // one flushing pass
    void OnThreadEnd() override;   // the final flush
    uint32_t GetWaitTime() override { return IsLoaded() ? kWaitLoadedMs : kWaitBeforeLoadMs; }
    // Something waits to be written (the journal's queue).
    bool HasQueuedWork();
    // Flushing passes made so far (each step that found work queued).
    uint64_t GetPassCount() const { return m_passes.load(); }
    // The progress text on the status bar ("Loading: Song Database"), empty
    // when none; at most kStatusTextLength characters.
    static constexpr size_t kStatusTextLength = 255;
    std::u16string GetStatusText() const;

    // Full safe save of the drive's song database file; `hasSongs` says
    // whether the song database holds a song of this drive. The library
    // folder is made only for a drive that has songs. True when the file
    // was rewritten (or needed no rewrite).
    bool Save(bool hasSongs);

    // Backup: the library folder + "Backup", staged in + "BackupTemp".
    bool IsBackupDue() const { return m_backupDue.load(); }
    void SetBackupRequested(bool requested) { m_backupRequested.store(requested); }
    bool IsBackupRequested() const { return m_backupRequested.load(); }
    // Due when the library folder exists and its backup folder is missing
    // or was last modified kBackupIntervalSeconds or more before `now`.
    static bool ComputeBackupDue(const std::u16string& libraryFolder, std::time_t now);
    // Copies the library folder (no recordings, no media) into the staging
    // folder, renames the old backup aside, the staging folder in, and then
    // deletes the old one. False (the old backup kept) on any failure.
    bool Backup();

    // Tests: the clock the backup rule reads.
    static void SetClockForTesting(std::function<std::time_t()> clock);
    // Tests: the wait of one step (drive, milliseconds), in place of a
    // timed wait on the wake event; it returns early once the drive is
    // stopped. Null restores the timed wait.
    using StepWait = std::function<void(CDriveContainer& drive, uint32_t ms)>;
    static void SetStepWaitForTesting(StepWait wait);

private:
    static void WorkerLoop(CThreadedTask& task);
    void WaitOneStep();
    void ShowStatus(const std::u16string& text);
    std::u16string LibraryFolder(bool create) const;
    bool SaveSongDatabase(bool hasSongs);

    uint16_t m_volumeKey;
    std::u16string m_driveRoot;
    std::u16string m_displayName;
    std::unique_ptr<CSongDatabaseJournal> m_journal;
    std::unique_ptr<CSongReviewDatabaseJournal> m_history;
    std::unique_ptr<CDriveCrateFiles> m_crates;
    std::atomic<bool> m_loaded{false};
    std::atomic<bool> m_loadedCompletely{false};
    std::atomic<bool> m_backupDue{false};
    std::atomic<bool> m_backupRequested{false};
    std::atomic<uint64_t> m_passes{0};
    mutable std::mutex m_statusLock;
    std::u16string m_statusText;
    bool m_hadSongs = true;
    bool m_folderExistedAtLoad = true;
    bool m_wroteFile = false;
};
