#pragma once

#include "core/MessageBus.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class CSongInfo;

// CFileRelocator: finds the files of missing library songs again after they
// were moved or renamed. One search gathers candidate audio files (from one
// folder, one file, or every drive the library has open), scores every
// candidate against every missing song by file name, folder names, title,
// length and size, and points each missing song whose best candidate scores
// above 1.0 at that file (CDatabaseManager::ReplaceSong). Each search runs
// on a thread of its own and appends what it scanned and replaced to
// "RelocateLostFiles.log", which is emptied when the relocator is made.
//
// The walk never follows a link to a folder, never enters another file
// system unless it is a drive of the drive table, and skips hidden and dot
// folders, "Windows" at a drive's root, bundles (".app", ".backupdb",
// ".pkg") and the system's own /proc, /sys, /dev and /run.
//
// Threads: Start*, StopSearch and the message receiver run on the GUI
// thread; the search runs on the relocator's worker. Lock order: the
// relocator's list lock, then (briefly) the song database's lock.
class CFileRelocator : public CMessageReceiver {
public:
    static constexpr const char16_t* kLogName = u"RelocateLostFiles.log";
    static constexpr const char16_t* kAllDrivesText = u"Searching all drives.  This may take some time.";
    static constexpr const char16_t* kNoMissingText = u"you have no missing files in your library";
    // Posted by the worker with a QuickTime candidate (one reference for the
    // message): the GUI thread reads its tags, signals the record's event
    // and releases the reference. The worker waits at most kTagWaitMs.
    static constexpr int32_t kReadCandidateTags = 1306;
    static constexpr uint32_t kTagWaitMs = 1000;

    // The texts a song is scored by.
    struct Facts {
        std::u16string fileName;
        std::u16string folder;
        std::optional<std::u16string> title{};     // display text
        std::optional<std::u16string> titleSort{}; // sort text
        std::optional<std::u16string> length{};    // display text
        std::optional<std::u16string> size{};      // display text
    };
    static Facts FactsOf(CSongInfo* song);
    // How well `candidate` stands in for `missing` (a sum; above 1.0 is a
    // match).
    static float Score(const Facts& missing, const Facts& candidate);
    // Whether the walk leaves the subfolder `name` at `path` (UTF-8, no
    // trailing '/') out; `driveRoot` is the root text of the drive walked
    // ("/", "/media/x/STICK/"); `systemRoot` when that drive is the root
    // file system (its proc, sys, dev and run are skipped).
    static bool IsExcludedFolder(const std::string& path, const std::string& name, const std::string& driveRoot,
                                 bool systemRoot);

    CFileRelocator();
    ~CFileRelocator() override;
    CFileRelocator(const CFileRelocator&) = delete;
    CFileRelocator& operator=(const CFileRelocator&) = delete;

    // A folder, or none: every drive. Starts the worker unless one runs.
    void StartFolderSearch(const std::optional<std::u16string>& folder);
    // One file as the only candidate, or none: every drive.
    void StartSingleFileSearch(const std::optional<std::u16string>& path);
    // Ends a search and waits for its worker (not when called on it).
    void StopSearch();
    bool IsRunning() const { return m_running.load(std::memory_order_acquire); }
    // Waits until the worker of the last search has ended.
    void WaitForSearch();
    // Replacements the last search made (only those that succeeded).
    int32_t LastFoundCount() const { return m_found.load(); }

    // Tests: the folders an all-drives search walks instead of the open
    // drives' roots (each also stands for the root file system, so the
    // system folders below it are skipped); empty restores the drives.
    void SetSearchRootsForTesting(std::vector<std::u16string> roots);
    // Tests: sees every status bar text the relocator shows (on the thread
    // that shows it). Set while no search runs.
    void SetStatusObserverForTesting(std::function<void(const std::u16string&)> observer);

    bool OnMessage(int32_t id, void* data, void* sender) override;

private:
    struct Missing {
        CSongInfo* song = nullptr; // one reference
        Facts facts;
        size_t best = SIZE_MAX; // index into m_candidates
        float bestScore = 0.0f;
    };
    struct Candidate {
        CSongInfo* song = nullptr; // one reference
        Facts facts;
    };
    struct Walk {
        std::string driveRoot;
        bool systemRoot = false;
        std::vector<std::string> tableRoots; // the drive table's mount points
        size_t depth = 0;
    };

    void ShowStatus(const std::u16string& text);
    void StartWorker();
    void JoinWorker();
    void Search();
    void EndSearch();
    void ReleaseLists();
    void CollectFolder(const std::u16string& folder, const std::string& driveRoot, bool systemRoot);
    void CollectFolderEntries(const std::string& folder, uint64_t device, Walk& walk);
    void MakeCandidate(const std::u16string& folder, const std::u16string& fileName);
    bool IsLibrarySongPresent(const std::u16string& path);

    std::mutex m_listLock; // the two lists
    std::vector<Missing> m_missing;
    std::vector<Candidate> m_candidates;

    std::mutex m_startLock; // the search's parameters
    std::optional<std::u16string> m_path;
    bool m_allDrives = false;
    bool m_singleFile = false;
    std::vector<std::u16string> m_testRoots;

    std::atomic<bool> m_running{false};
    std::atomic<int32_t> m_found{0};
    std::function<void(const std::u16string&)> m_statusObserver;
    std::thread m_thread;
};

// The relocator of the running program (null before its start-up step).
CFileRelocator* GetFileRelocator();
// Tests: a relocator of their own as the program's (null: none).
void SetFileRelocatorForTesting(CFileRelocator* relocator);
// Plugs the relocator into its start-up step, the exit's stop step and the
// relocate-lost-files button.
void InstallFileRelocatorHooks();
