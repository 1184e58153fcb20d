/*
 * Keeps scaled album pictures in a ring of slots and fills it from a queue of songs. A draw or a
 * changed-art message queues the song; the worker pops it, decodes and scales it under the
 * decoder's lock, stores it under the cache lock and posts a message so that views can draw again.
 * References given up off the GUI thread gather in a list of their own, which the manager's next
 * run as a GUI task empties.
 */
#include "gui/library/tracks/AlbumArtManager.h"

#include "core/GlobalManagers.h"
#include "core/MessageNames.h"
#include "core/Task.h"
#include "gui/library/tracks/GUIImageManager.h"
#include "gui/toolkit/GUIDrawing.h"
#include "gui/toolkit/GUISurface.h"
#include "library/songs/ColumnVocabulary.h"
#include "library/songs/SongInfo.h"
#include "platform/ThreadPriority.h"

#include <algorithm>
#include <cstring>

CAlbumArtManager* gAlbumArtManager = nullptr;

namespace {

// Takes the song data lock because the worker reaches this through Load while other threads may
// use the song.
void SetArtState(CSongInfo* song, int32_t state)
{
    std::lock_guard<CLock> guard(CSongInfo::SongDataLock());
    song->SetValue(kColumnAlbumArtState, &state, false, sizeof state);
}

// Fits w x h into kMaxSide x kMaxSide keeping the proportions.
void FitSize(int32_t& w, int32_t& h)
{
    const int32_t side = CAlbumArtManager::kMaxSide;
    if (h > w && h > side) {
        // The product is taken in 64 bits so that large sides cannot overflow. A 600 x 1200
        // picture becomes 600 * 300 / 1200 = 150 wide and 300 high.
        w = int32_t(int64_t(w) * side / h);
        h = side;
    } else if (w > h && w > side) {
        h = int32_t(int64_t(h) * side / w);
        w = side;
    } else if (w == h && w > side) {
        w = h = side;
    }
    // A very thin picture would round down to nothing: 2 x 900 gives 2 * 300 / 900 = 0, raised to
    // 1 so that the surface has an area.
    w = std::max(w, 1);
    h = std::max(h, 1);
}

} // namespace

CAlbumArtManager::CAlbumArtManager(int32_t cacheSize) : CThreadedTask(u"CAlbumArtManager")
{
    // At least one slot, since Load indexes the slots with m_next and wraps it by their count.
    m_slots.resize(size_t(std::max(cacheSize, 1)));
    m_decoder = CGUIImageManager::MakeHiddenDecoder();
    RegisterMessageReceiver(kSongArtChanged, this);
    Start();
}

CAlbumArtManager::~CAlbumArtManager()
{
    // Messages and the worker are stopped before the slots, the queue and the decoder are torn
    // down, because both of them use these.
    UnregisterMessageReceiver(kSongArtChanged, this);
    Stop();
    {
        std::lock_guard<std::mutex> cache(m_cacheLock);
        for (Slot& slot : m_slots)
            FreeSlot(slot);
    }
    ClearRequests();
    m_decoder.reset();
    // References parked by ReleaseSong get no further Run, so they are released here.
    for (CSongInfo* song : m_releases)
        song->Release();
}

void CAlbumArtManager::OnThreadStart()
{
    platform::SetCurrentThreadName("album art");
    platform::SetCurrentThreadPriority(platform::ThreadPriority::Lowest);
}

uint32_t CAlbumArtManager::GetWaitTime() { return QueueEmpty() ? 0 : kStepWaitMs; }

bool CAlbumArtManager::QueueEmpty()
{
    std::lock_guard<std::mutex> queue(m_queueLock);
    return m_queue.empty();
}

// May be called with the queue or the cache lock held, so no other lock may be taken while
// m_releaseLock is held.
void CAlbumArtManager::ReleaseSong(CSongInfo* song)
{
    if (!song)
        return;
    if (GetTaskList().IsOwnerThread()) {
        song->Release();
        return;
    }
    std::lock_guard<std::mutex> lock(m_releaseLock);
    m_releases.push_back(song);
    m_releasesWaiting.store(true);
}

void CAlbumArtManager::Run()
{
    std::vector<CSongInfo*> releases;
    {
        std::lock_guard<std::mutex> lock(m_releaseLock);
        // Swapped out so that Release, which may destroy a song, runs without the lock. A
        // reference parked after this sets the flag again.
        releases.swap(m_releases);
        m_releasesWaiting.store(false);
    }
    for (CSongInfo* song : releases)
        song->Release();
    CThreadedTask::Run();
}

void CAlbumArtManager::FreeSlot(Slot& slot)
{
    if (slot.song)
        ReleaseSong(slot.song);
    slot.song = nullptr;
    slot.picture.reset();
}

// Needs the cache lock. An empty slot holds a null song, so null would match it: Find turns null
// away first, and CachedSize also checks the picture.
int32_t CAlbumArtManager::SlotOf(CSongInfo* song) const
{
    for (size_t i = 0; i < m_slots.size(); ++i)
        if (m_slots[i].song == song)
            return int32_t(i);
    return -1;
}

void CAlbumArtManager::Request(CSongInfo* song)
{
    std::unique_lock<std::mutex> cache(m_cacheLock);
    Find(song, true, cache);
}

// Lets go of the caller's cache lock while it queues or loads, since the queue's lock must be
// taken before the cache lock. The lock is held again on return, and the returned picture may be
// used only as long as the caller keeps holding it.
CGUISurface* CAlbumArtManager::Find(CSongInfo* song, bool request, std::unique_lock<std::mutex>& cacheLock)
{
    if (!song)
        return nullptr;
    const int32_t slot = SlotOf(song);
    if (slot >= 0)
        return m_slots[size_t(slot)].picture.get();
    cacheLock.unlock();
    CGUISurface* found = nullptr;
    if (request) {
        QueueRequest(song);
    } else {
        found = Load(song, -1, QueueEmpty());
    }
    cacheLock.lock();
    // The slot may have been refilled meanwhile: look again.
    const int32_t now = SlotOf(song);
    // After a request `found` is still null, so the caller gets nothing this time even if the
    // worker has just filled a slot; the posted message brings it back.
    return found && now >= 0 ? m_slots[size_t(now)].picture.get() : nullptr;
}

void CAlbumArtManager::QueueRequest(CSongInfo* song)
{
    {
        std::lock_guard<std::mutex> queue(m_queueLock);
        // A song waits in the queue once, however often its row is drawn before the picture
        // arrives.
        if (std::find(m_queue.begin(), m_queue.end(), song) == m_queue.end()) {
            song->AddRef();
            // With 75 slots the queue holds at most 76 songs; the next one pushes out the oldest.
            if (m_queue.size() > m_slots.size()) {
                ReleaseSong(m_queue.front());
                m_queue.pop_front();
            }
            m_queue.push_back(song);
        }
    }
    Wake();
}

// Releases directly rather than through ReleaseSong, so it must run on the GUI thread.
void CAlbumArtManager::ClearRequests()
{
    std::lock_guard<std::mutex> queue(m_queueLock);
    for (CSongInfo* song : m_queue)
        song->Release();
    m_queue.clear();
}

void CAlbumArtManager::ProcessRequests(int32_t count)
{
    for (int32_t i = 0; i < count; ++i) {
        CSongInfo* song = nullptr;
        bool last = false;
        {
            std::lock_guard<std::mutex> queue(m_queueLock);
            if (m_queue.empty())
                return;
            song = m_queue.front();
            m_queue.pop_front();
            last = m_queue.empty();
        }
        // Loaded without the queue's lock, so that a request or an
        // announcement never waits for a decode. A cached song is queued
        // when its art was written anew: reloaded into its own slot.
        int32_t slot = -1;
        {
            std::lock_guard<std::mutex> cache(m_cacheLock);
            slot = SlotOf(song);
        }
        Load(song, slot, last);
        // Gives up the queue's reference, which `song` has carried since it was popped.
        ReleaseSong(song);
    }
}

CGUISurface* CAlbumArtManager::Load(CSongInfo* song, int32_t slot, bool lastRequest)
{
    if (!song || m_slots.empty())
        return nullptr;
    song->AddRef();
    std::unique_ptr<CGUISurface> picture;
    bool hadPicture = false;
    {
        std::lock_guard<std::mutex> decode(m_decodeLock);
        // From a cleared state: a corrupt picture before says nothing of this one.
        std::unique_ptr<CGUISurface> surface;
        bool corrupt = false;
        hadPicture = m_decoder->DecodeSongArt(song, surface, corrupt);
        CGUISurface* decoded = surface.get();
        if (hadPicture && !corrupt && decoded && decoded->GetPixels()) {
            const int32_t w = decoded->GetFrameWidth();
            const int32_t h = decoded->GetFrameHeight();
            int32_t fw = w, fh = h;
            FitSize(fw, fh);
            // CBigRect takes top, bottom, left, right: this surface is fw wide and fh high.
            picture = std::make_unique<CGUISurface>(CBigRect(0, fh, 0, fw));
            if (fw == w && fh == h)
                picture->CopyPixelsFrom(*decoded);
            else
                decoded->StretchDrawInto(picture->GetContext(), fw, fh, w, h);
        }
    }
    if (!picture) {
        SetArtState(song, kNoUsableArt);
        // hadPicture is also true for corrupt art, which the decoder reports as decoded with the
        // corrupt flag set.
        if (hadPicture && lastRequest)
            PostInternalMessage(kAlbumArtReady, song, this);
        song->Release();
        return nullptr;
    }
    CGUISurface* stored = picture.get();
    {
        std::lock_guard<std::mutex> cache(m_cacheLock);
        // The slot was looked up before the decode. If the cache has shrunk since, an index out of
        // range falls back to the replacement position.
        const bool reuse = slot >= 0 && slot < int32_t(m_slots.size());
        Slot& target = m_slots[size_t(reuse ? slot : m_next)];
        FreeSlot(target);
        song->AddRef();
        target.song = song;
        target.picture = std::move(picture);
        // Replacement goes round in slot order, whatever was drawn last: with 75 slots, 74 is
        // followed by 0. A reload into a given slot uses up no turn.
        if (!reuse)
            m_next = (m_next + 1) % int32_t(m_slots.size());
    }
    // The picture is in its slot and the column is set before the message goes out, so a receiver
    // finds both.
    SetArtState(song, kArtCached);
    PostInternalMessage(kAlbumArtReady, song, this);
    // ProcessRequests still holds the queue's reference, so this is not the song's last release
    // even on the worker.
    song->Release();
    return stored;
}

bool CAlbumArtManager::Draw(CSongInfo* song, const CBigRect& rect)
{
    // Held until the drawing is done, otherwise the worker could free the slot's picture in the
    // middle of it.
    std::unique_lock<std::mutex> cache(m_cacheLock);
    CGUISurface* picture = Find(song, true, cache);
    if (!picture)
        return false;
    const int32_t W = rect.right - rect.left;
    const int32_t H = rect.bottom - rect.top;
    const int32_t w = picture->GetFrameWidth();
    const int32_t h = picture->GetFrameHeight();
    if (W <= 0 || H <= 0 || w <= 0 || h <= 0)
        return false;
    int32_t drawW = W, drawH = H;
    // A square picture covers the whole rectangle and needs no black behind it. A 300 x 150 one in
    // a 100 x 100 rectangle is drawn 150 * 100 / 300 = 50 high, starting (100 - 50) / 2 = 25 below
    // the top.
    if (w != h) {
        SetDrawColor(SRGB{0, 0, 0});
        FillRectCurrentColor(rect);
        if (w > h)
            drawH = int32_t(int64_t(h) * W / w);
        else
            drawW = int32_t(int64_t(w) * H / h);
    }
    picture->StretchDrawAt(rect.left + (W - drawW) / 2, rect.top + (H - drawH) / 2, drawW, drawH, w, h);
    return true;
}

void CAlbumArtManager::SetCacheSize(int32_t n)
{
    std::lock_guard<std::mutex> cache(m_cacheLock);
    if (n <= 0 || n == int32_t(m_slots.size()))
        return;
    // The slots hold plain counted pointers, so clearing the vector alone would leak the songs'
    // references.
    for (Slot& slot : m_slots)
        FreeSlot(slot);
    m_slots.clear();
    m_slots.resize(size_t(n));
    // The old position could lie beyond the end of a smaller cache.
    m_next = 0;
}

bool CAlbumArtManager::OnMessage(int32_t id, void* data, void*)
{
    if (id != kSongArtChanged || !data)
        return false;
    // Decoded by the worker, never on the sender's thread: the song writer
    // announces written art on its own thread, and its work (at exit too)
    // must not wait for a picture.
    QueueRequest(static_cast<CSongInfo*>(data));
    return true;
}

int32_t CAlbumArtManager::GetCacheSize()
{
    std::lock_guard<std::mutex> cache(m_cacheLock);
    return int32_t(m_slots.size());
}

int32_t CAlbumArtManager::GetReplacementPosition()
{
    std::lock_guard<std::mutex> cache(m_cacheLock);
    return m_next;
}

size_t CAlbumArtManager::QueuedCount()
{
    std::lock_guard<std::mutex> queue(m_queueLock);
    return m_queue.size();
}

void CAlbumArtManager::CachedSize(CSongInfo* song, int32_t& width, int32_t& height)
{
    std::lock_guard<std::mutex> cache(m_cacheLock);
    width = height = 0;
    const int32_t slot = SlotOf(song);
    if (slot >= 0 && m_slots[size_t(slot)].picture) {
        width = m_slots[size_t(slot)].picture->GetFrameWidth();
        height = m_slots[size_t(slot)].picture->GetFrameHeight();
    }
}

bool CAlbumArtManager::IsCachedInSlot(CSongInfo* song, int32_t slot)
{
    std::lock_guard<std::mutex> cache(m_cacheLock);
    return slot >= 0 && slot < int32_t(m_slots.size()) && m_slots[size_t(slot)].song == song;
}

namespace {

bool CreateAlbumArtManager(const CBigRect&)
{
    gAlbumArtManager = new CAlbumArtManager();
    return true;
}

void DestroyAlbumArtManager()
{
    // The global still points to the manager while its destructor runs and turns null only
    // afterwards.
    delete gAlbumArtManager;
    gAlbumArtManager = nullptr;
}

} // namespace

void InstallAlbumArtManagerHooks()
{
    SetGlobalStepHooks(EGlobalStep::AlbumArtManager, GlobalStepHooks{CreateAlbumArtManager, DestroyAlbumArtManager});
}
