/*
 * Passes songs to one decoding thread through a single job slot and takes pictures back through a
 * single result slot, both guarded by m_lock. The thread itself releases no song: references it
 * has finished with go to m_givenUp, which Submit, TakeResult and the destructor empty.
 */
#include "gui/library/tracks/ArtDecodeWorker.h"

#include "gui/library/tracks/GUIImageManager.h"
#include "gui/toolkit/GUISurface.h"
#include "library/songs/SongInfo.h"
#include "platform/ThreadLocale.h"
#include "platform/ThreadPriority.h"

CArtDecodeWorker::CArtDecodeWorker() : m_decoder(CGUIImageManager::MakeHiddenDecoder())
{
    m_decoder->SetCancelFlag(&m_cancel);
    m_thread = std::thread([this] {
        platform::UseClassicLocaleOnThisThread();
        Loop();
    });
}

CArtDecodeWorker::~CArtDecodeWorker()
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Set under the lock together with the cancel flag. The loop clears that flag only after
        // it has seen m_stop false under the same lock, so this cancel cannot be lost.
        m_stop = true;
        m_cancel.store(true);
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    if (m_job)
        m_job->Release();
    if (m_result.song)
        m_result.song->Release();
    ReleaseGivenUp();
}

void CArtDecodeWorker::Submit(CSongInfo* song)
{
    if (song)
        song->AddRef();
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_hasJob && m_job)
            m_givenUp.push_back(m_job);
        m_job = song;
        m_hasJob = true;
        m_cancel.store(true); // the decode under way, if any, is for an older song
    }
    m_wake.notify_all();
    ReleaseGivenUp();
}

bool CArtDecodeWorker::TakeResult(SResult& result)
{
    bool had = false;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        had = m_hasResult.load(std::memory_order_relaxed);
        if (had) {
            result = std::move(m_result);
            // Moving copies the raw song pointer, so without this reset the song would be released
            // a second time.
            m_result = SResult();
            m_hasResult.store(false, std::memory_order_release);
        }
    }
    ReleaseGivenUp();
    return had;
}

void CArtDecodeWorker::ReleaseGivenUp()
{
    std::vector<CSongInfo*> songs;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Swapped out so that the songs are released without holding up the worker.
        songs.swap(m_givenUp);
    }
    for (CSongInfo* song : songs)
        song->Release();
}

void CArtDecodeWorker::Loop()
{
    platform::SetCurrentThreadName("art decode");
    platform::SetCurrentThreadPriority(platform::ThreadPriority::Lowest);
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stop || m_hasJob; });
        if (m_stop)
            return;
        CSongInfo* song = m_job;
        m_job = nullptr;
        m_hasJob = false;
        // Cleared while the lock that took the job is still held, so a cancel from a later Submit
        // stays set for this decode.
        m_cancel.store(false);
        lock.unlock();
        SResult result;
        result.song = song;
        if (song)
            result.decoded = m_decoder->DecodeSongArt(song, result.surface, result.corrupt);
        lock.lock();
        if (m_stop || m_hasJob) {
            // Given way to a newer song (or to the end): not shown.
            if (song)
                m_givenUp.push_back(song);
            continue;
        }
        // A result that was not taken gives way to the newer one.
        if (m_result.song)
            m_givenUp.push_back(m_result.song);
        m_result = std::move(result);
        m_hasResult.store(true, std::memory_order_release);
    }
}
