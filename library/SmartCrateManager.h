#pragma once

#include "core/Lock.h"
#include "core/MessageBus.h"
#include "core/ThreadedTask.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CSmartCrate;
class CSongInfo;

// The smart crate editor the manager keeps for its whole life. The crate
// tree's layer makes it (SetSmartCrateEditorFactory, installed at start-up);
// the editor reaches the manager through the bus only.
class ISmartCrateEditor {
public:
    virtual ~ISmartCrateEditor() = default;
    virtual bool IsOpen() const = 0;
};
using SmartCrateEditorFactory = std::unique_ptr<ISmartCrateEditor> (*)();
// Managers made from now on make their editor with it (null: none).
void SetSmartCrateEditorFactory(SmartCrateEditorFactory factory);

// CSmartCrateManager: runs the refreshes of the registered smart crates on
// a worker thread of its own, in passes of at most 1,000 songs, so that
// testing a large library never blocks the GUI thread. The thread waits
// 100 ms between passes while work is pending, else 1000 ms.
//
// A refresh of one crate (kRefreshSmartCrateDelayed, sent when a smart crate
// is shown or saved by its editor) tests the crate's candidates 1,000 per
// pass and applies them in the pass that tests the last. A refresh of all
// (kRefreshAllSmartCrates, an import finished) queues every library song;
// each pass moves 1,000 of them into the batch, and every registered crate
// is refreshed in full alongside, its result held back until the queue is
// empty. kUpdateSmartCrateRefresh (sender the crate) says 1 when a crate's
// refresh starts and 0 when it ends.
//
// Threads: messages, registration, RemoveSongs and ClearAll on the GUI
// thread (or any thread but the worker); ThreadStep on the worker. Lock
// order: the library's song lock, then the queue lock, then the batch lock;
// the crate list lock before a crate's own locks, and the batch lock inside
// it in ThreadStep. The work-pending flag is set under the queue lock by
// whoever queues work and cleared only there by the worker, so queued songs
// never wait without a pass.
class CSmartCrateManager : public CThreadedTask, public CMessageReceiver {
public:
    static constexpr int32_t kBatchSongs = 1000;
    static constexpr uint32_t kBusyWaitMs = 100;
    static constexpr uint32_t kIdleWaitMs = 1000;

    struct Options {
        bool startThread = true; // tests drive ThreadStep themselves
    };

    CSmartCrateManager();
    explicit CSmartCrateManager(const Options& options);
    // Stops the thread, leaves the messages, releases queued and batched
    // songs; the crates stay (the crate manager owns them).
    ~CSmartCrateManager() override;

    void RegisterSmartCrate(CSmartCrate* crate);
    void UnregisterSmartCrate(CSmartCrate* crate);
    bool IsRegistered(CSmartCrate* crate);
    size_t GetSmartCrateCount();

    // Every registered crate dropped empty and every library song queued.
    void RefreshAll();
    // Under the crate list lock: a full refresh of the crate (when registered).
    void RefreshSmartCrate(CSmartCrate* crate);
    void QueueSongsOfDrive(uint16_t volumeKey);
    // Songs that leave the library: out of the queue, the batch and every
    // crate's candidates, released at once.
    void RemoveSongs(const std::vector<CSongInfo*>& songs);
    void ClearAll();

    void ThreadStep();
    uint32_t WaitTimeoutMs() const { return m_workPending.load() ? kBusyWaitMs : kIdleWaitMs; }
    bool IsWorkPending() const { return m_workPending.load(); }
    size_t GetQueuedCount();
    // Songs moved into the batch by the last pass.
    size_t GetLastBatchCount() const { return m_lastBatch.load(); }

    bool OnMessage(int32_t id, void* data, void* sender) override;

    // CThreadedTask.
    void DoWork() override { ThreadStep(); }
    uint32_t GetWaitTime() override { return WaitTimeoutMs(); }

    // Tests: the wait between passes (the manager, milliseconds) in place
    // of the timed wait on the wake event. Null restores the timed wait.
    using StepWait = std::function<void(CSmartCrateManager& manager, uint32_t ms)>;
    static void SetStepWaitForTesting(StepWait wait);

    // The editor made by the installed factory (null without one).
    ISmartCrateEditor* GetEditor() const { return m_editor.get(); }

private:
    static void WorkerLoop(CThreadedTask& task);
    void ReleaseBatchLocked();

    CLock m_crateLock;
    std::vector<CSmartCrate*> m_crates; // not owned
    CLock m_queueLock;
    std::deque<CSongInfo*> m_queue; // one reference each
    CLock m_batchLock;
    std::vector<CSongInfo*> m_batch; // one reference each
    std::atomic<bool> m_workPending{false};
    std::atomic<size_t> m_lastBatch{0};
    std::unique_ptr<ISmartCrateEditor> m_editor;
};

// The manager of the running program (null before its start-up step).
CSmartCrateManager* GetSmartCrateManager();
// Plugs the manager into its start-up step.
void InstallSmartCrateManagerHooks();

// The text after the last '\' or '/' found at position 1 or later; the
// whole text without one; none for none.
std::optional<std::u16string> FileNameFromPath(const std::optional<std::u16string>& path);
// The path up to its last folder separator found at position 1 or later
// ('/' here, and '\' in texts from elsewhere); none when there is none.
std::optional<std::u16string> ParentFolderOfPath(const std::optional<std::u16string>& path);
