/*
 * Holds a queue of songs and reads the tags of the one at its head on each Run. Every queue entry
 * owns one reference on its song, and the code that takes the entry out releases it after leaving
 * the lock. Run reads without the lock and removes the entry only afterwards, so GetName and
 * GetCurrentItem can show the song while it is being read.
 */
#include "library/TagReaderManager.h"

#include "library/DatabaseManager.h"
#include "library/songs/SongInfo.h"
#include "library/songs/SongRecordServices.h"

#include <algorithm>
#include <mutex>

CTagReaderManager::CTagReaderManager() : CBackgroundTask(u"Reading tags...")
{
    RegisterMessageReceiver(kReadSongInfo, this);
}

CTagReaderManager::~CTagReaderManager()
{
    UnregisterMessageReceiver(kReadSongInfo, this);
    std::deque<CSongInfo*> queue;
    {
        std::lock_guard<CLock> guard(m_lock);
        queue.swap(m_queue);
    }
    for (CSongInfo* song : queue)
        song->Release();
}

void CTagReaderManager::QueueSong(CSongInfo* song)
{
    if (!song)
        return;
    std::lock_guard<CLock> guard(m_lock);
    // Only ClearQueue fills this set; a song taken out by RemoveSong or ClearQueueSilently can be
    // queued again.
    if (m_cancelled.count(song))
        return;
    song->AddRef();
    m_queue.push_back(song);
}

bool CTagReaderManager::IsQueued(CSongInfo* song)
{
    std::lock_guard<CLock> guard(m_lock);
    return std::find(m_queue.begin(), m_queue.end(), song) != m_queue.end();
}

bool CTagReaderManager::RemoveSong(CSongInfo* song)
{
    CSongInfo* removed = nullptr;
    {
        std::lock_guard<CLock> guard(m_lock);
        const auto found = std::find(m_queue.begin(), m_queue.end(), song);
        if (found == m_queue.end())
            return false;
        removed = *found;
        m_queue.erase(found);
    }
    removed->Release();
    return true;
}

void CTagReaderManager::ClearQueue()
{
    std::deque<CSongInfo*> queue;
    {
        std::lock_guard<CLock> guard(m_lock);
        queue.swap(m_queue);
        // Marked in the same locked step as the swap, so a QueueSong on another thread cannot put
        // a dropped song back in between.
        for (CSongInfo* song : queue)
            m_cancelled.insert(song);
    }
    if (queue.empty())
        return;
    for (CSongInfo* song : queue)
        song->Release();
    PostInternalMessage(kImportFinished, nullptr, nullptr);
}

void CTagReaderManager::ClearQueueSilently()
{
    std::deque<CSongInfo*> queue;
    {
        std::lock_guard<CLock> guard(m_lock);
        queue.swap(m_queue);
    }
    for (CSongInfo* song : queue)
        song->Release();
}

size_t CTagReaderManager::GetCount()
{
    std::lock_guard<CLock> guard(m_lock);
    return m_queue.size();
}

float CTagReaderManager::GetPriority(uint32_t)
{
    std::lock_guard<CLock> guard(m_lock);
    if (!m_queue.empty())
        return 1.0f;
    // The count restarts once the queue is found empty, so the next batch counts its songs from
    // zero.
    m_done = 0;
    return 0.0f;
}

void CTagReaderManager::Run()
{
    CSongInfo* song = nullptr;
    {
        std::lock_guard<CLock> guard(m_lock);
        if (m_queue.empty())
            return;
        song = m_queue.front();
        // Another thread may remove the entry during the unlocked read and release the queue's
        // reference; this one keeps the song alive until the end of Run.
        song->AddRef();
    }
    ISongWriterLink* writer = songrecord::WriterLink();
    const bool inUse = writer && !writer->IsSongNotInUse(song);
    if (!inUse) {
        song->SetMissing(!songrecord::FileLink().FileExists(song->GetPath()));
        song->ReadSongInfo();
        song->SetTagsRead(true);
        if (CDatabaseManager* manager = GetDatabaseManager()) {
            if (song->IsInLibrary())
                manager->QueueSongDatabaseWrite(song);
        }
    }
    // Searched by pointer instead of popped from the front, because the queue may have changed
    // during the read. A duplicate entry stays and gets its own run.
    RemoveSong(song);
    // A song in use stops the test before the increment, so only songs read are counted.
    if (!inUse && ++m_done % kPlaylistUpdateInterval == 0)
        PostInternalMessage(kUpdateVisiblePlaylists, nullptr, this);
    bool empty = false;
    {
        std::lock_guard<CLock> guard(m_lock);
        empty = m_queue.empty();
    }
    if (empty) {
        SendInternalMessage(kImportFinished, nullptr, nullptr);
        SendInternalMessage(kFinishedRescanningTags, nullptr, this);
    }
    song->Release();
}

const std::u16string& CTagReaderManager::GetName() const
{
    std::lock_guard<CLock> guard(m_lock);
    const CSongInfo* head = m_queue.empty() ? nullptr : m_queue.front();
    // The text is rebuilt only when another song has reached the head.
    if (head != m_nameSong) {
        m_nameSong = head;
        m_name = head ? u"Reading Tags: " + head->GetPath() : std::u16string();
    }
    return m_name;
}

const void* CTagReaderManager::GetCurrentItem() const
{
    std::lock_guard<CLock> guard(m_lock);
    return m_queue.empty() ? nullptr : m_queue.front();
}

int32_t CTagReaderManager::GetQueueLength() const
{
    std::lock_guard<CLock> guard(m_lock);
    return static_cast<int32_t>(m_queue.size());
}

bool CTagReaderManager::OnMessage(int32_t id, void* data, void*)
{
    if (id == kReadSongInfo && data)
        RemoveSong(static_cast<CSongInfo*>(data));
    return id == kReadSongInfo;
}
