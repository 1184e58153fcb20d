/*
 * Keeps the registered smart crates in step with the library from a worker thread. Messages and
 * direct calls put songs in a queue or start a refresh on a crate, raise the work flag, and in
 * most cases wake the worker. Each pass moves part of the queue into a batch, lets every crate
 * test one step of its own candidates, and applies results once the queue is empty. Queue and
 * batch entries each own one song reference, while crates are held as plain pointers, so a crate
 * must unregister before it goes. The batch lock is taken last, inside either the queue lock or
 * the crate lock, and those two are not held together here.
 */
#include "library/SmartCrateManager.h"

#include "core/GlobalManagers.h"
#include "library/DatabaseManager.h"
#include "library/DriveContainer.h"
#include "library/SmartCrate.h"
#include "library/songs/SongInfo.h"

#include <algorithm>
#include <mutex>

namespace {

// The constructor and destructor both walk this one list, so an id added here is registered and
// unregistered alike.
constexpr int32_t kSmartCrateManagerMessages[] = {kRefreshAllSmartCrates, kChangedSongBpm,          kImportFinished,
                                                  kUpdatedSongInfo,       kRefreshSmartCrateDelayed, kRemoveSongs,
                                                  kRemoveAllSongs};

CSmartCrateManager* g_smartCrateManager = nullptr;
// Guards the wait hook, which one thread may replace while the worker reads it.
std::mutex g_waitLock;
CSmartCrateManager::StepWait g_smartCrateStepWait;
// Read only in the manager's constructor, so a factory set later has no effect on a manager that
// already exists.
SmartCrateEditorFactory g_editorFactory = nullptr;

// The state travels as the pointer's own value, 1 or 0, so a receiver must convert it back and
// never dereference it. The crate goes along as the sender.
void PostRefreshState(CSmartCrate* crate, bool on)
{
    PostInternalMessage(kUpdateSmartCrateRefresh, reinterpret_cast<void*>(intptr_t(on ? 1 : 0)), crate);
}

} // namespace

CSmartCrateManager* GetSmartCrateManager() { return g_smartCrateManager; }

void SetSmartCrateEditorFactory(SmartCrateEditorFactory factory) { g_editorFactory = factory; }

CSmartCrateManager::CSmartCrateManager() : CSmartCrateManager(Options{}) {}

// Without startThread no worker loop is given and passes run only when ThreadStep is called
// directly.
CSmartCrateManager::CSmartCrateManager(const Options& options)
    : CThreadedTask(u"Smart crates", options.startThread ? &CSmartCrateManager::WorkerLoop : nullptr)
{
    m_batch.reserve(kBatchSongs);
    for (int32_t id : kSmartCrateManagerMessages)
        RegisterMessageReceiver(id, this);
    // The first manager becomes the global one; a second, made beside it, leaves it in place.
    if (!g_smartCrateManager)
        g_smartCrateManager = this;
    if (options.startThread)
        StartThread();
    if (g_editorFactory)
        m_editor = g_editorFactory();
}

CSmartCrateManager::~CSmartCrateManager()
{
    m_editor.reset();
    // The worker must have ended before the lists below are emptied, since a pass walks the crates
    // and the batch.
    StopThread();
    for (int32_t id : kSmartCrateManagerMessages)
        UnregisterMessageReceiver(id, this);
    {
        std::lock_guard<CLock> guard(m_crateLock);
        // Only the pointers are dropped; the crates belong to others.
        m_crates.clear();
    }
    {
        std::lock_guard<CLock> queue(m_queueLock);
        std::lock_guard<CLock> batch(m_batchLock);
        for (CSongInfo* song : m_queue)
            song->Release();
        m_queue.clear();
        ReleaseBatchLocked();
    }
    if (g_smartCrateManager == this)
        g_smartCrateManager = nullptr;
}

void CSmartCrateManager::SetStepWaitForTesting(StepWait wait)
{
    std::lock_guard<std::mutex> guard(g_waitLock);
    g_smartCrateStepWait = std::move(wait);
}

void CSmartCrateManager::WorkerLoop(CThreadedTask& task)
{
    auto& manager = static_cast<CSmartCrateManager&>(task);
    while (!manager.IsStopped()) {
        StepWait wait;
        {
            std::lock_guard<std::mutex> guard(g_waitLock);
            // Copied so that the hook runs outside the lock: it may block for long, and
            // SetStepWaitForTesting must still get through.
            wait = g_smartCrateStepWait;
        }
        const uint32_t ms = manager.WaitTimeoutMs();
        if (wait)
            wait(manager, ms);
        else
            manager.Sync().Wait(ms); // a wake or the stop ends it early
        // A stop also ends the wait, so it is checked again before a pass begins.
        if (manager.IsStopped())
            break;
        manager.ThreadStep();
    }
}

void CSmartCrateManager::RegisterSmartCrate(CSmartCrate* crate)
{
    if (!crate)
        return;
    std::lock_guard<CLock> guard(m_crateLock);
    // A crate registered twice is held once, so a pass does not step it twice.
    if (std::find(m_crates.begin(), m_crates.end(), crate) == m_crates.end())
        m_crates.push_back(crate);
}

void CSmartCrateManager::UnregisterSmartCrate(CSmartCrate* crate)
{
    // The worker holds this lock for its whole pass: once it is ours, no
    // pass touches the crate any more.
    std::lock_guard<CLock> guard(m_crateLock);
    m_crates.erase(std::remove(m_crates.begin(), m_crates.end(), crate), m_crates.end());
}

bool CSmartCrateManager::IsRegistered(CSmartCrate* crate)
{
    std::lock_guard<CLock> guard(m_crateLock);
    return std::find(m_crates.begin(), m_crates.end(), crate) != m_crates.end();
}

size_t CSmartCrateManager::GetSmartCrateCount()
{
    std::lock_guard<CLock> guard(m_crateLock);
    return m_crates.size();
}

size_t CSmartCrateManager::GetQueuedCount()
{
    std::lock_guard<CLock> guard(m_queueLock);
    return m_queue.size();
}

// The caller holds the batch lock. Each batch entry gives back the reference it took over from the
// queue.
void CSmartCrateManager::ReleaseBatchLocked()
{
    for (CSongInfo* song : m_batch)
        song->Release();
    m_batch.clear();
}

// Starts over: songs still queued from earlier work are dropped first, as the whole library is
// queued again below. With no crates it ends before the library is copied.
void CSmartCrateManager::RefreshAll()
{
    {
        std::lock_guard<CLock> queue(m_queueLock);
        std::lock_guard<CLock> batch(m_batchLock);
        for (CSongInfo* song : m_queue)
            song->Release();
        m_queue.clear();
        ReleaseBatchLocked();
    }
    std::vector<CSmartCrate*> crates;
    {
        std::lock_guard<CLock> guard(m_crateLock);
        if (m_crates.empty())
            return;
        // Every crate is refreshed in full while the queue paces the
        // passes (the crates are not left empty until each is shown).
        for (CSmartCrate* crate : m_crates)
            crate->BeginFullRefresh();
    }
    std::vector<CSongInfo*> library = CopyLibrarySongsForSmartCrates();
    std::lock_guard<CLock> queue(m_queueLock);
    // The copy came with one reference per song; these pass to the queue, so none is added or
    // released here.
    m_queue.insert(m_queue.end(), library.begin(), library.end());
    m_workPending.store(true);
    Wake();
}

void CSmartCrateManager::RefreshSmartCrate(CSmartCrate* crate)
{
    {
        std::lock_guard<CLock> guard(m_crateLock);
        // The pointer may come from a delayed message and its crate may be gone by now. It is only
        // compared by address until it is found, and the crate lock then keeps it registered
        // during the call.
        if (std::find(m_crates.begin(), m_crates.end(), crate) == m_crates.end())
            return;
        crate->BeginFullRefresh();
        m_workPending.store(true);
    }
    Wake();
}

// Adds to what is already queued rather than replacing it. Every copied song carries a reference,
// so those of other drives must be released here while the matching ones hand theirs to the queue.
void CSmartCrateManager::QueueSongsOfDrive(uint16_t volumeKey)
{
    if (GetSmartCrateCount() == 0)
        return;
    std::vector<CSongInfo*> songs = CopyLibrarySongsForSmartCrates();
    std::lock_guard<CLock> queue(m_queueLock);
    for (CSongInfo* song : songs) {
        if (song->GetVolumeKey() == volumeKey)
            m_queue.push_back(song);
        else
            song->Release();
    }
    m_workPending.store(true);
    Wake();
}

void CSmartCrateManager::RemoveSongs(const std::vector<CSongInfo*>& songs)
{
    {
        std::lock_guard<CLock> queue(m_queueLock);
        std::lock_guard<CLock> batch(m_batchLock);
        for (CSongInfo* song : songs) {
            auto it = std::find(m_queue.begin(), m_queue.end(), song);
            if (it != m_queue.end()) {
                m_queue.erase(it);
                song->Release();
                continue;
            }
            for (CSongInfo*& slot : m_batch) {
                if (slot == song) {
                    slot->Release();
                    // Emptied slots are only marked here and erased after the loop, so the walk
                    // over the batch stays valid.
                    slot = nullptr;
                }
            }
            m_batch.erase(std::remove(m_batch.begin(), m_batch.end(), nullptr), m_batch.end());
        }
    }
    // Taken after the queue and batch locks are released, which keeps the lock order. Each crate
    // then drops the songs from its own candidates.
    std::lock_guard<CLock> guard(m_crateLock);
    for (CSmartCrate* crate : m_crates)
        crate->RemoveCandidates(songs);
}

void CSmartCrateManager::ClearAll()
{
    {
        std::lock_guard<CLock> queue(m_queueLock);
        std::lock_guard<CLock> batch(m_batchLock);
        for (CSongInfo* song : m_queue)
            song->Release();
        m_queue.clear();
        ReleaseBatchLocked();
    }
    std::lock_guard<CLock> guard(m_crateLock);
    for (CSmartCrate* crate : m_crates) {
        // Clear changes the crate's song list, so it runs under that crate's tree lock.
        crate->LockTree();
        crate->Clear();
        crate->UnlockTree();
    }
}

// One pass. The batch's songs are not tested themselves: their number decides which branch the
// crates take, and the queue behind them holds back the results until it has drained.
void CSmartCrateManager::ThreadStep()
{
    if (!m_workPending.load())
        return;
    bool queueEmpty = false;
    {
        std::lock_guard<CLock> queue(m_queueLock);
        if (m_queue.empty()) {
            // Cleared before the crates are stepped, so that a crate with candidates left can
            // raise it again below. Clearing it afterwards would lose that request.
            m_workPending.store(false);
        } else {
            std::lock_guard<CLock> batch(m_batchLock);
            while (m_batch.size() < size_t(kBatchSongs) && !m_queue.empty()) {
                m_batch.push_back(m_queue.front());
                m_queue.pop_front();
            }
        }
        // Read under the same lock as the move, so it tells whether this pass took the last queued
        // song.
        queueEmpty = m_queue.empty();
    }
    size_t batchCount = 0;
    {
        std::lock_guard<CLock> batch(m_batchLock);
        batchCount = m_batch.size();
    }
    m_lastBatch.store(batchCount);
    {
        std::lock_guard<CLock> guard(m_crateLock);
        for (CSmartCrate* crate : m_crates) {
            if (batchCount > 0) {
                {
                    std::lock_guard<CLock> batch(m_batchLock);
                    // Posted only when the crate goes from idle to refreshing; later passes of the
                    // same run find a flag set and post nothing.
                    if (!crate->IsFullRefreshRunning() && !crate->IsStepRefreshRunning())
                        PostRefreshState(crate, true);
                    crate->SetStepRefresh(true);
                }
                const bool done = crate->RefreshStep();
                if (!done) {
                    m_workPending.store(true);
                } else if (queueEmpty) {
                    // Results wait for both conditions: no candidates left in this crate and no
                    // songs left in the queue.
                    crate->ApplyRefresh();
                    crate->SetStepRefresh(false);
                    if (!crate->IsFullRefreshRunning())
                        PostRefreshState(crate, false);
                }
            } else {
                // With an empty queue a crate goes on alone. For 2,500 candidates at 1,000 a step,
                // the first two passes raise the work flag again and the third tests the last 500
                // and applies the result.
                const bool done = crate->RefreshStep();
                if (!done)
                    m_workPending.store(true);
                else if (queueEmpty)
                    crate->ApplyRefresh();
            }
        }
    }
    std::lock_guard<CLock> batch(m_batchLock);
    // The references are held until every crate has had its step.
    ReleaseBatchLocked();
}

bool CSmartCrateManager::OnMessage(int32_t id, void* data, void* sender)
{
    switch (id) {
    case kUpdatedSongInfo:
    case kChangedSongBpm:
        if (GetSmartCrateCount() > 0) {
            std::lock_guard<CLock> queue(m_queueLock);
            // Raises the flag without a wake, so the worker sees it when its current wait ends and
            // several edits in a row can share one pass.
            m_workPending.store(true);
        }
        return false;
    case kImportFinished: {
        CDatabaseManager* database = GetDatabaseManager();
        uint16_t driveKey = 0;
        if (database && sender) {
            for (uint16_t key : database->GetDriveKeys()) {
                // The sender is matched by address alone, to find which drive finished loading.
                // Key 0 stands for no match, and the whole library is then refreshed instead.
                if (static_cast<void*>(database->GetDriveContainer(key)) == sender)
                    driveKey = key;
            }
        }
        if (driveKey == 0) {
            RefreshAll();
            return false;
        }
        QueueSongsOfDrive(driveKey);
        // Crates with live update on test the library again once a drive
        // has loaded, so they show what the library holds now.
        {
            std::lock_guard<CLock> guard(m_crateLock);
            for (CSmartCrate* crate : m_crates) {
                if (crate->IsLiveUpdate()) {
                    crate->BeginFullRefresh();
                    m_workPending.store(true);
                }
            }
        }
        Wake();
        return false;
    }
    case kRefreshAllSmartCrates:
        RefreshAll();
        return false;
    case kRefreshSmartCrateDelayed:
        RefreshSmartCrate(static_cast<CSmartCrate*>(data));
        return false;
    case kRemoveSongs:
        if (const auto* songs = static_cast<const std::vector<CSongInfo*>*>(data))
            RemoveSongs(*songs);
        return false;
    case kRemoveAllSongs:
        ClearAll();
        return false;
    default:
        return false;
    }
}

// ---- Path helpers -------------------------------------------------------------------

std::optional<std::u16string> FileNameFromPath(const std::optional<std::u16string>& path)
{
    if (!path)
        return std::nullopt;
    // Both separators count, so "Crates/House.scrate" gives "House.scrate". A path without one, or
    // with its last one at the very start, comes back whole; one that ends in a separator gives an
    // empty name.
    const size_t at = path->find_last_of(u"\\/");
    if (at == std::u16string::npos || at == 0)
        return *path;
    return path->substr(at + 1);
}

std::optional<std::u16string> ParentFolderOfPath(const std::optional<std::u16string>& path)
{
    if (!path)
        return std::nullopt;
    const size_t at = path->find_last_of(u"\\/");
    // No folder is reported where FileNameFromPath returns the whole path: "House" and "/House"
    // both give none, while "Crates/House" gives "Crates".
    if (at == std::u16string::npos || at == 0)
        return std::nullopt;
    return path->substr(0, at);
}

// ---- The running program ------------------------------------------------------------

void InstallSmartCrateManagerHooks()
{
    GlobalStepHooks hooks;
    hooks.create = [](const CBigRect&) {
        new CSmartCrateManager(); // becomes the global
        return true;
    };
    // The destructor resets the global, and deleting null does nothing, so this also holds when no
    // manager was made.
    hooks.destroy = [] { delete g_smartCrateManager; };
    SetGlobalStepHooks(EGlobalStep::SmartCrateManager, hooks);
}
