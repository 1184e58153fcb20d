#pragma once

#include "core/BackgroundTaskManager.h"
#include "core/Lock.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CDatabaseManager;
class CSongInfo;

// CDirectoryReader: the walk of one folder, one directory entry per run.
// The folder's entries are listed once, sorted by name so the order is
// stable; hidden entries (a name that begins with '.') are passed over. A
// subfolder becomes a new reader at the head of the manager's list, so the
// walk is depth first. Only regular files are taken (a FIFO, a device or a
// socket named like a track is ignored, so nothing blocks); a link to a
// folder is never followed; /proc, /sys, /dev and /run are never walked.
//
// Threads: GUI thread (the manager's step).
class CDirectoryReader {
public:
    CDirectoryReader(std::u16string folder, std::u16string crate, bool import, bool record);

    const std::u16string& GetFolder() const { return m_folder; }
    const std::u16string& GetCrate() const { return m_crate; }
    bool IsImport() const { return m_import; }
    bool Records() const { return m_record; }
    bool IsDone() const { return m_done; }

    // One entry: a supported file is handed to `file`, a subfolder to
    // `folder`. Sets the done flag after the last entry.
    void Step(const std::function<void(const std::u16string&)>& file,
              const std::function<void(const std::u16string&)>& folder);

    // True for a folder no scan enters (the kernel's and the system's
    // virtual file systems).
    static bool IsExcludedFolder(const std::u16string& folder);

private:
    std::u16string m_folder;
    std::u16string m_crate;
    bool m_import;
    bool m_record;
    bool m_started = false;
    bool m_done = false;
    std::vector<std::string> m_names;
    size_t m_next = 0;
};

// CDirectoryReaderManager: the folder imports and scans of the library, as
// one background job on the GUI thread. An import writes an "odir" record
// to the folder's drive file when it starts and an "ordr" when it ends, and
// is kept by every rewrite of that file in between, so an interrupted
// import resumes at the next start. An import steps only once its drive's
// file is loaded, so every song it adds is recorded before its end record.
// Each supported file becomes a library
// song (GetOrCreateSong with the import flag: recorded, tags queued); an
// import into a crate hands each song to the crate hook.
//
// One directory entry a run; the background task manager gives it as many
// runs a tick as fit in its tick budget.
//
// Threads: QueueFolderImport and QueueFolderScan from any thread (the
// reader list has its lock); GetPriority, Run and GetName on the GUI thread.
class CDirectoryReaderManager : public CBackgroundTask {
public:
    using CrateHook = std::function<void(const std::u16string& crate, CSongInfo* song)>;

    // Half a tick of walking a tick.
    static constexpr uint32_t kTickBudgetMicroseconds = 8000;

    explicit CDirectoryReaderManager(CDatabaseManager& manager);
    ~CDirectoryReaderManager() override;

    // `record`: write the import's start and end records to its drive's file
    // (false when the file already holds the start record: a resumed import).
    void QueueFolderImport(const std::u16string& folder, const std::u16string& crate, bool record);
    void QueueFolderScan(const std::u16string& folder);
    size_t GetReaderCount();
    bool IsIdle() { return GetReaderCount() == 0; }

    // Importing into a crate (filled by the crates; none: songs only).
    static void SetCrateHook(CrateHook hook);

    float GetPriority(uint32_t now) override;
    void Run() override;
    const std::u16string& GetName() const override;
    const void* GetCurrentItem() const override;
    uint32_t GetTickBudgetMicroseconds() const override { return kTickBudgetMicroseconds; }

private:
    void AddReader(std::unique_ptr<CDirectoryReader> reader);
    void Finish(CDirectoryReader& reader);

    CDatabaseManager& m_manager;
    mutable CLock m_lock;
    std::deque<std::unique_ptr<CDirectoryReader>> m_readers;
    uint32_t m_lastRun = 0;
    mutable std::u16string m_name;
};
