#include "library/SongWriterManager.h"

#include "core/BigRect.h"
#include "core/GlobalManagers.h"
#include "core/MessageBus.h"
#include "core/StatusBarManager.h"
#include "deck/DeckManager.h"
#include "formats/TagWriter.h"
#include "library/songs/SongInfo.h"
#include "library/songs/SongOverview.h"

#include <algorithm>
#include <mutex>

CSongWriterManager* gSongWriterManager = nullptr;

namespace {

constexpr uint32_t kWritingStatusMs = 3000;
constexpr size_t kStatusTextLimit = 2047;

// The in-place queues in the order each step works them.
constexpr CSongWriterManager::EQueue kInPlaceOrder[] = {
    CSongWriterManager::EQueue::Gain, CSongWriterManager::EQueue::Overview, CSongWriterManager::EQueue::Marker,
    CSongWriterManager::EQueue::Art};

// Songs leaving the library are not written any more.
constexpr int32_t kRemovalMessages[] = {kRemoveSongs, kRecycleSongs, kRemoveAllSongs};

} // namespace

CSongWriterManager::CSongWriterManager() : CThreadedTask(u"CSongWriterManager")
{
    // Queued writes finish before the program exits.
    mustFinish.store(true);
    workUnits.store(1);
    for (int32_t id : kRemovalMessages)
        RegisterMessageReceiver(id, this);
}

CSongWriterManager::~CSongWriterManager()
{
    for (int32_t id : kRemovalMessages)
        UnregisterMessageReceiver(id, this);
    StopThread();
    GetTaskList().Remove(this);
    ClearTagWriteQueues();
    std::lock_guard<CLock> guard(m_inProgress.lock);
    for (const Entry& entry : m_inProgress.entries)
        ReleaseEntry(entry);
    m_inProgress.entries.clear();
    ReleaseDeferred();
}

bool CSongWriterManager::OnMessage(int32_t id, void* data, void*)
{
    if (id == kRemoveAllSongs) {
        ClearTagWriteQueues();
    } else if (const auto* songs = static_cast<const std::vector<CSongInfo*>*>(data)) {
        for (CSongInfo* song : *songs)
            CancelTagWrite(song);
    }
    return false;
}

// ---- Queues ----------------------------------------------------------------------

bool CSongWriterManager::Holds(const WorkQueue& list, const CSongInfo* song)
{
    return std::any_of(list.entries.begin(), list.entries.end(), [&](const Entry& e) { return e.song == song; });
}

bool CSongWriterManager::AddToQueue(WorkQueue& list, CSongInfo* song)
{
    if (song == nullptr)
        return false;
    Entry entry;
    entry.song = song;
    song->AddRef();
    // The overview the song has now stays alive until the write: a deck that
    // changed it may drop its own reference right after queueing.
    entry.overview = AcquireSongOverview(song);
    list.entries.push_back(entry);
    workUnits.fetch_add(1);
    return true;
}

void CSongWriterManager::ReleaseEntry(const Entry& entry)
{
    // A song record is a task of the GUI thread's list: its last reference
    // must not go on the worker (the list would keep a deleted task). Off
    // the GUI thread the references wait for the next Run.
    if (!GetTaskList().IsOwnerThread()) {
        std::lock_guard<CLock> guard(m_releaseLock);
        m_releases.push_back(entry);
        return;
    }
    if (entry.overview != nullptr)
        entry.overview->Release();
    entry.song->Release();
}

std::vector<CSongInfo*> CSongWriterManager::HoldQueuedSongs(WorkQueue& list)
{
    std::lock_guard<CLock> guard(list.lock);
    std::vector<CSongInfo*> songs;
    songs.reserve(list.entries.size());
    for (const Entry& entry : list.entries) {
        entry.song->AddRef();
        songs.push_back(entry.song);
    }
    return songs;
}

void CSongWriterManager::ReleaseDeferred()
{
    std::vector<Entry> releases;
    {
        std::lock_guard<CLock> guard(m_releaseLock);
        releases.swap(m_releases);
    }
    for (const Entry& entry : releases) {
        if (entry.overview != nullptr)
            entry.overview->Release();
        entry.song->Release();
    }
}

void CSongWriterManager::RemoveFromQueue(WorkQueue& list, CSongInfo* song)
{
    auto it = std::find_if(list.entries.begin(), list.entries.end(), [&](const Entry& e) { return e.song == song; });
    if (it == list.entries.end())
        return;
    const Entry entry = *it;
    list.entries.erase(it);
    workUnits.fetch_sub(1);
    ReleaseEntry(entry);
}

void CSongWriterManager::Queue(EQueue queue, CSongInfo* song)
{
    if (song == nullptr || queue == EQueue::Count)
        return;
    bool added = false;
    {
        WorkQueue& list = QueueOf(queue);
        std::lock_guard<CLock> guard(list.lock);
        if (!Holds(list, song))
            added = AddToQueue(list, song);
    }
    // After the add, outside the queue's lock: a worker that is stopping
    // finishes its stop first, then starts again and finds the song.
    if (added)
        Start();
}

void CSongWriterManager::Requeue(EQueue queue, CSongInfo* song)
{
    WorkQueue& list = QueueOf(queue);
    std::lock_guard<CLock> guard(list.lock);
    if (!Holds(list, song))
        AddToQueue(list, song);
}

bool CSongWriterManager::IsTagWritePending(CSongInfo* song)
{
    if (song == nullptr)
        return false;
    // A song moves from an in-place queue to the full queue and on to the
    // write in progress (and back to the full queue when deferred), each
    // time joining the next list before it leaves the last. Looked at one
    // list after another it could be missed between two; with every list
    // held at once, taken in the order the worker takes them, it is not.
    std::vector<std::unique_lock<CLock>> held;
    held.reserve(m_queues.size() + 1);
    for (EQueue queue : {EQueue::Gain, EQueue::Overview, EQueue::Marker, EQueue::Art, EQueue::Full})
        held.emplace_back(QueueOf(queue).lock);
    held.emplace_back(m_inProgress.lock);
    if (m_current.load(std::memory_order_acquire) == song || Holds(m_inProgress, song))
        return true;
    for (const WorkQueue& list : m_queues)
        if (Holds(list, song))
            return true;
    return false;
}

void CSongWriterManager::CancelTagWrite(CSongInfo* song)
{
    for (WorkQueue& list : m_queues) {
        std::lock_guard<CLock> guard(list.lock);
        RemoveFromQueue(list, song);
    }
}

void CSongWriterManager::ClearTagWriteQueues()
{
    for (WorkQueue& list : m_queues) {
        std::lock_guard<CLock> guard(list.lock);
        for (const Entry& entry : list.entries) {
            workUnits.fetch_sub(1);
            ReleaseEntry(entry);
        }
        list.entries.clear();
    }
}

int32_t CSongWriterManager::CountQueued()
{
    int32_t count = 0;
    for (WorkQueue& list : m_queues) {
        std::lock_guard<CLock> guard(list.lock);
        count += static_cast<int32_t>(list.entries.size());
    }
    return count;
}

int32_t CSongWriterManager::CountQueued(EQueue queue)
{
    if (queue == EQueue::Count)
        return 0;
    WorkQueue& list = QueueOf(queue);
    std::lock_guard<CLock> guard(list.lock);
    return static_cast<int32_t>(list.entries.size());
}

bool CSongWriterManager::IsDeferred(CSongInfo* song)
{
    if (song->GetOpenFileCount() > 0)
        return true;
    if (gDeckManager != nullptr && gDeckManager->IsSongOnAnyDeck(song))
        return true;
    return IsSongInSamplePlayer(song);
}

bool CSongWriterManager::IsSongNotInUse(CSongInfo* song)
{
    return song != nullptr && !IsTagWritePending(song) && !IsDeferred(song);
}

// ---- The task -----------------------------------------------------------------------

bool CSongWriterManager::Start()
{
    std::lock_guard<CLock> life(m_lifetimeLock);
    m_stopPending.store(false, std::memory_order_release);
    return CThreadedTask::Start();
}

bool CSongWriterManager::Stop()
{
    m_stopPending.store(true, std::memory_order_release);
    return true;
}

void CSongWriterManager::Run()
{
    ReleaseDeferred();
    // Renamed under the lifetime lock: a producer's Start (which holds it)
    // reads the name for a new worker.
    std::lock_guard<CLock> life(m_lifetimeLock);
    {
        std::lock_guard<CLock> guard(m_nameLock);
        if (!m_currentPath.empty())
            SetName(m_currentPath);
    }
    if (!m_stopPending.exchange(false, std::memory_order_acq_rel))
        return;
    if (CountQueued() > 0)
        return;
    CThreadedTask::Stop(); // leaves the task list and joins the worker
    ReleaseDeferred();
    // A song the worker queued again during its last step (a deferred full
    // write) is written by a new worker.
    if (CountQueued() > 0)
        CThreadedTask::Start();
}

void CSongWriterManager::ShowWritingStatus(CSongInfo* song)
{
    if (gStatusBarManager == nullptr)
        return;
    std::u16string text = u"Writing Tags: " + song->GetPath();
    if (text.size() > kStatusTextLimit)
        text.resize(kStatusTextLimit);
    SetStatusBarMessage(text, false, kWritingStatusMs, 0);
}

void CSongWriterManager::WorkInPlaceQueue(EQueue queue)
{
    WorkQueue& list = QueueOf(queue);
    for (CSongInfo* song : HoldQueuedSongs(list)) {
        // Asked with no list held: a deck holds its own lock while its
        // overview builder, which queues writes, takes the new song.
        const bool deferred = IsDeferred(song);
        if (deferred)
            m_heldThisRound.push_back(song);
        std::lock_guard<CLock> guard(list.lock);
        const bool queued = Holds(list, song);
        ReleaseEntry(Entry{song, nullptr});
        if (deferred || !queued)
            continue;
        std::unique_ptr<CTagWriter> writer(song->CreateTagWriter());
        if (!writer) {
            RemoveFromQueue(list, song);
            continue;
        }
        if (queue == EQueue::Gain)
            ShowWritingStatus(song);
        if (queue == EQueue::Art && song->IsVideoFile() && song->GetFileKind() != CSongInfo::kFileKindQuickTime) {
            RemoveFromQueue(list, song);
            continue;
        }
        bool written = false;
        switch (queue) {
        case EQueue::Gain: written = writer->WriteGainInPlace(); break;
        case EQueue::Overview: written = writer->WriteOverviewInPlace(); break;
        case EQueue::Marker: written = writer->WriteMarkersInPlace(); break;
        case EQueue::Art: written = writer->WriteAlbumArtInPlace(); break;
        default: break;
        }
        writer.reset();
        if (written) {
            if (queue == EQueue::Art) {
                SendInternalMessage(kSongArtChanged, song, this);
                song->SetPendingArtPath(nullptr);
            }
        } else {
            // Whatever the format: a failed in-place write is made whole by
            // a full rewrite, and announced only once that has written it.
            Requeue(EQueue::Full, song);
        }
        RemoveFromQueue(list, song);
    }
}

bool CSongWriterManager::WriteNextFullSong()
{
    CSongInfo* song = nullptr;
    {
        // The first song no one holds, asked with no list held (see
        // WorkInPlaceQueue), taken if it is still queued.
        WorkQueue& full = QueueOf(EQueue::Full);
        const std::vector<CSongInfo*> queued = HoldQueuedSongs(full);
        auto heldThisRound = [this](const CSongInfo* candidate) {
            return std::find(m_heldThisRound.begin(), m_heldThisRound.end(), candidate) != m_heldThisRound.end();
        };
        for (CSongInfo* candidate : queued)
            if (song == nullptr && !heldThisRound(candidate) && !IsDeferred(candidate))
                song = candidate;
        std::lock_guard<CLock> guard(full.lock);
        if (song != nullptr && Holds(full, song)) {
            {
                std::lock_guard<CLock> progress(m_inProgress.lock);
                AddToQueue(m_inProgress, song);
            }
            m_current.store(song, std::memory_order_release);
            RemoveFromQueue(full, song);
        } else {
            song = nullptr;
        }
        for (CSongInfo* candidate : queued)
            ReleaseEntry(Entry{candidate, nullptr});
        if (song == nullptr)
            return false;
    }
    {
        std::lock_guard<CLock> guard(m_nameLock);
        m_currentPath = song->GetPath();
    }
    m_progress.store(0.0f, std::memory_order_relaxed);

    bool deferred = false;
    bool written = false;
    std::unique_ptr<CTagWriter> writer(song->CreateTagWriter());
    const bool hadWriter = writer != nullptr;
    if (writer) {
        ShowWritingStatus(song);
        written = writer->WriteTagsInPlace();
        if (!written) {
            // The full write: a new file beside the song, put in place only
            // when complete. A song that becomes held meanwhile is left as it
            // was (the writer deletes its unfinished file) and waits again.
            writer.reset(); // its file is closed before the next writer opens one
            writer.reset(song->CreateTagWriter());
            // A copy that runs in one step asks as it goes.
            if (writer)
                writer->SetAbandonCheck([song] { return IsDeferred(song); });
            while (writer && !writer->IsDone()) {
                if (IsDeferred(song)) {
                    deferred = true;
                    break;
                }
                writer->WriteAllTagsStep();
                m_progress.store(writer->GetProgress(), std::memory_order_relaxed);
            }
            if (writer && writer->Abandoned())
                deferred = true;
            written = writer && writer->IsDone() && !writer->HasError();
        }
        writer.reset();
    }
    if (deferred)
        Requeue(EQueue::Full, song);
    if (written || !hadWriter) {
        SendInternalMessage(kSongArtChanged, song, this);
        song->SetPendingArtPath(nullptr);
    }
    if (written)
        m_progress.store(1.0f, std::memory_order_relaxed);
    m_current.store(nullptr, std::memory_order_release);
    std::lock_guard<CLock> progress(m_inProgress.lock);
    RemoveFromQueue(m_inProgress, song);
    return true;
}

void CSongWriterManager::DoWork()
{
    m_heldThisRound.clear();
    for (EQueue queue : kInPlaceOrder)
        WorkInPlaceQueue(queue);
    if (!WriteNextFullSong() && CountQueued() == 0)
        Stop(); // the GUI thread's next Run joins the worker
}

// ---- The running program ------------------------------------------------------------

void InstallSongWriterManagerHooks()
{
    GlobalStepHooks hooks;
    hooks.create = [](const CBigRect&) {
        gSongWriterManager = new CSongWriterManager();
        songrecord::SetWriterLink(gSongWriterManager);
        return true;
    };
    hooks.destroy = [] {
        CSongWriterManager* manager = gSongWriterManager;
        if (manager == nullptr)
            return;
        songrecord::SetWriterLink(nullptr);
        gSongWriterManager = nullptr;
        delete manager;
    };
    SetGlobalStepHooks(EGlobalStep::SongWriterManager, hooks);
}
