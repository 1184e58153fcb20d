/*
 * Keeps a live beat grid and an audio-side copy in step without making the audio thread wait.
 * Editors change the live grid between Lock and Unlock and call MarkLiveChanged; audio adjustments
 * go into the snapshot and end with SnapshotAdjusted. ExchangeSnapshot then copies one block over
 * the other, in the direction the two flags give. The snapshot block outlives Clear and SetGrid,
 * so a pointer handed out by a busy TryLock stays valid as long as the holder. Tag entries wait in
 * their own list until BuildFromStoredMarkers turns them into the live grid.
 */
#include "deck/beatgrid/BeatGridHolder.h"

#include "platform/Clock.h"

#include <cmath>
#include <cstring>
#include <mutex>

namespace {

int32_t ClockVersion()
{
    return static_cast<int32_t>(platform::GetMilliseconds());
}

void CopyBlock(CBeatGrid& to, const CBeatGrid& from)
{
    std::memcpy(static_cast<void*>(&to), static_cast<const void*>(&from), sizeof(CBeatGrid));
}

} // namespace

CBeatGridHolder::CBeatGridHolder() : m_version(ClockVersion()) {}

CBeatGridHolder::~CBeatGridHolder() = default;

// Caches emptiness in an atomic so IsEmpty needs no lock. Callers hold the grid lock, because
// m_live is read here.
void CBeatGridHolder::RefreshEmpty()
{
    m_empty.store(!HasGrids() || !m_live || m_live->IsEmpty(), std::memory_order_relaxed);
}

void CBeatGridHolder::CreateGrids(double secondsPerUnit)
{
    std::lock_guard<CLock> hold(m_gridLock);
    if (HasGrids())
        return;
    m_live = std::make_unique<CBeatGrid>();
    m_live->InitEmpty(secondsPerUnit);
    m_snapshotChanged.store(false, std::memory_order_release);
    if (m_snapshotBlock == nullptr) {
        m_snapshotBlock = std::make_unique<CBeatGrid>();
        CopyBlock(*m_snapshotBlock, *m_live);
        m_snapshot.store(m_snapshotBlock.get(), std::memory_order_release);
        m_liveChanged.store(false, std::memory_order_release);
    } else {
        // The snapshot belongs to the audio thread: the next exchange
        // refreshes it.
        m_liveChanged.store(true, std::memory_order_release);
    }
    // Set last with release order: a thread that sees true through HasGrids also sees the snapshot
    // pointer stored above.
    m_hasGrids.store(true, std::memory_order_release);
    RefreshEmpty();
}

void CBeatGridHolder::Clear()
{
    std::lock_guard<CLock> hold(m_gridLock);
    m_hasGrids.store(false, std::memory_order_release);
    m_live.reset();
    m_liveChanged.store(false, std::memory_order_release);
    m_snapshotChanged.store(false, std::memory_order_release);
    RefreshEmpty();
}

CBeatGrid* CBeatGridHolder::Lock()
{
    if (!HasGrids())
        return nullptr;
    m_gridLock.Enter();
    // Checked again because Clear or SetGrid may have dropped the grid while this thread waited.
    // On null the lock is already left, so the caller must not call Unlock.
    if (!HasGrids() || !m_live) {
        m_gridLock.Leave();
        return nullptr;
    }
    return m_live.get();
}

CBeatGrid* CBeatGridHolder::LockIfEnabled()
{
    return IsBeatGridEnabled() ? Lock() : nullptr;
}

CBeatGrid* CBeatGridHolder::TryLock(bool& gotLock)
{
    gotLock = false;
    if (!HasGrids())
        return nullptr;
    if (m_gridLock.TryEnter()) {
        if (HasGrids() && m_live) {
            gotLock = true;
            return m_live.get();
        }
        m_gridLock.Leave();
        return nullptr;
    }
    // Reached only when another thread holds the lock. The copy may lag behind the live grid until
    // the next exchange.
    return m_snapshot.load(std::memory_order_acquire);
}

CBeatGrid* CBeatGridHolder::TryLockForRender(bool& gotLock)
{
    gotLock = false;
    return IsBeatGridEnabled() ? TryLock(gotLock) : nullptr;
}

void CBeatGridHolder::Unlock()
{
    // Must run before Leave, since it reads the live grid. It does not mark the grid as changed:
    // an editor that skips MarkLiveChanged leaves the snapshot stale, and a pending audio
    // adjustment would overwrite the edit.
    RefreshEmpty();
    m_gridLock.Leave();
}

std::unique_ptr<CBeatGrid> CBeatGridHolder::CopyGrid()
{
    std::lock_guard<CLock> hold(m_gridLock);
    if (!HasGrids() || !m_live)
        return nullptr;
    return m_live->Clone();
}

void CBeatGridHolder::ExchangeSnapshot()
{
    if (!IsBeatGridEnabled() || !HasGrids())
        return;
    // When the lock is busy both flags stay set, so the next callback picks the change up.
    if (!m_gridLock.TryEnter())
        return;
    CBeatGrid* snapshot = m_snapshot.load(std::memory_order_acquire);
    if (HasGrids() && m_live && snapshot != nullptr) {
        // The live grid wins when both flags are set; the audio adjustment is then dropped, as
        // both flags are cleared below.
        if (m_liveChanged.load(std::memory_order_acquire))
            CopyBlock(*snapshot, *m_live);
        else if (m_snapshotChanged.load(std::memory_order_acquire))
            CopyBlock(*m_live, *snapshot);
        m_liveChanged.store(false, std::memory_order_release);
        m_snapshotChanged.store(false, std::memory_order_release);
    }
    RefreshEmpty();
    m_gridLock.Leave();
}

void CBeatGridHolder::PublishSnapshot()
{
    CBeatGrid* snapshot = m_snapshot.load(std::memory_order_acquire);
    if (HasGrids() && m_live && snapshot != nullptr)
        CopyBlock(*snapshot, *m_live);
    m_liveChanged.store(false, std::memory_order_release);
    m_snapshotChanged.store(false, std::memory_order_release);
}

CBeatGrid* CBeatGridHolder::GetSnapshotForAdjustment()
{
    return HasGrids() ? m_snapshot.load(std::memory_order_acquire) : nullptr;
}

void CBeatGridHolder::SnapshotAdjusted()
{
    // The version moves at once, although the live grid gets the adjustment only at the next
    // exchange.
    BumpVersion();
    m_snapshotChanged.store(true, std::memory_order_release);
}

void CBeatGridHolder::SetGrid(std::unique_ptr<CBeatGrid> grid)
{
    if (grid != nullptr && grid.get() == m_live.get()) {
        // Two owners of one block would free it twice, so the argument gives up its claim and the
        // grid stays as it is.
        grid.release(); // already ours
        return;
    }
    std::lock_guard<CLock> hold(m_gridLock);
    if (grid == nullptr) {
        m_hasGrids.store(false, std::memory_order_release);
        m_live.reset();
        RefreshEmpty();
        return;
    }
    if (m_snapshotBlock == nullptr) {
        m_snapshotBlock = std::make_unique<CBeatGrid>();
        CopyBlock(*m_snapshotBlock, *grid);
        m_snapshot.store(m_snapshotBlock.get(), std::memory_order_release);
        m_liveChanged.store(false, std::memory_order_release);
    } else {
        m_liveChanged.store(true, std::memory_order_release);
    }
    // A pending adjustment belongs to the old grid; left set, it could later be copied over the
    // new one.
    m_snapshotChanged.store(false, std::memory_order_release);
    m_live = std::move(grid);
    m_version.store(ClockVersion(), std::memory_order_relaxed);
    m_hasGrids.store(true, std::memory_order_release);
    RefreshEmpty();
}

void CBeatGridHolder::SetGrid(CBeatGrid* grid)
{
    SetGrid(std::unique_ptr<CBeatGrid>(grid));
}

void CBeatGridHolder::SetEditGrid(std::unique_ptr<CBeatGrid> grid)
{
    if (grid != nullptr && grid.get() == m_editGrid.get()) {
        grid.release();
        return;
    }
    std::lock_guard<CLock> hold(m_editLock);
    m_editGrid = std::move(grid);
}

void CBeatGridHolder::SetStoredMarkers(std::vector<CBeatGridEntry> entries)
{
    {
        std::lock_guard<CLock> hold(m_gridLock);
        m_storedEntries = std::move(entries);
    }
    SetGridSource(kSourceTagsOrEdit);
}

bool CBeatGridHolder::BuildFromStoredMarkers(double secondsPerUnit)
{
    std::lock_guard<CLock> hold(m_gridLock);
    if (m_storedEntries.empty())
        return false;
    auto grid = std::make_unique<CBeatGrid>();
    // Built apart from the live grid, so unusable entries leave both the live grid and the stored
    // list untouched.
    if (!grid->InitFromEntries(m_storedEntries.data(), uint32_t(m_storedEntries.size()), secondsPerUnit))
        return false;
    // SetGrid enters the grid lock again on this thread, which relies on CLock being re-entrant.
    SetGrid(std::move(grid));
    m_storedEntries.clear();
    m_storedEntries.shrink_to_fit();
    return true;
}

uint32_t CBeatGridHolder::GetStoredCount()
{
    std::lock_guard<CLock> hold(m_gridLock);
    return uint32_t(m_storedEntries.size());
}

// The buffer must hold GetStoredCount() entries. Each call locks separately, so the count can
// change between the two.
void CBeatGridHolder::ExportStoredMarkers(CBeatGridEntry* out)
{
    std::lock_guard<CLock> hold(m_gridLock);
    if (!m_storedEntries.empty())
        std::memcpy(out, m_storedEntries.data(), m_storedEntries.size() * sizeof(CBeatGridEntry));
}

std::vector<CBeatGridEntry> CBeatGridHolder::ExportForTags()
{
    std::lock_guard<CLock> hold(m_gridLock);
    std::vector<CBeatGridEntry> out;
    if (GetGridSource() != kSourceNone && HasGrids() && m_live && !m_live->IsEmpty()) {
        out.resize(size_t(m_live->GetMarkerCount()));
        m_live->ExportMarkers(out.data());
    } else {
        // Also covers tags that made no usable grid: their entries are still stored and go out
        // unchanged.
        out = m_storedEntries;
    }
    return out;
}

bool CBeatGridHolder::ClearMarkers(bool resetSource)
{
    {
        std::lock_guard<CLock> hold(m_gridLock);
        if (!HasGrids() || !m_live)
            return false;
        // The guard bounds the loop at 129 passes, enough for a full grid of 128, should a removal
        // fail to shrink the count.
        for (int guard = 0; !m_live->IsEmpty() && guard <= CBeatGrid::kMaxMarkers; ++guard)
            m_live->RemoveMarker(m_live->FindNearestMarker(0.0));
        BumpVersion();
        MarkLiveChanged();
        RefreshEmpty();
    }
    if (resetSource)
        SetGridSource(kSourceNone);
    return true;
}

bool CBeatGridHolder::ClearAllMarkers()
{
    return ClearMarkers(true);
}

bool CBeatGridHolder::ClearAllMarkersKeepSource()
{
    return ClearMarkers(false);
}

double CBeatGridHolder::GetDominantBPM(double songLengthMs)
{
    std::lock_guard<CLock> hold(m_gridLock);
    if (!HasGrids() || !m_live)
        return -1.0;
    const CBeatGrid& grid = *m_live;
    const CBeatGridMarker* chosen = nullptr;
    int32_t chosenBeats = 0;
    const CBeatGridMarker* last = nullptr;
    const CBeatGridMarker* m = grid.First();
    for (int32_t guard = 0; m != nullptr && guard < CBeatGrid::kMaxMarkers; ++guard) {
        const CBeatGridMarker* next = grid.Next(m);
        if (next == nullptr) {
            last = m;
            break;
        }
        // Strictly greater, so of equally long segments the earliest is kept.
        if (m->beatsToNext > chosenBeats) {
            chosen = m;
            chosenBeats = m->beatsToNext;
        }
        m = next;
    }
    if (last != nullptr) {
        // Beats from the last marker to the end of the song at its tempo.
        const double seconds = songLengthMs / 1000.0 - last->time;
        // For example, a last marker at 180 s with 120 BPM in a 240000 ms song gives 60 x 120 / 60
        // = 120 beats, which beats an inner segment of 64. A marker at or past the song's end
        // gives zero or less and is not chosen; if it is the only marker, the answer is -1.
        const int32_t estimate = RoundToIntSingle(seconds * last->bpm / 60.0);
        if (estimate > chosenBeats)
            chosen = last;
    }
    return chosen != nullptr ? chosen->bpm : -1.0;
}

namespace {

std::unique_ptr<ISongBeatGridHolder> MakeSongBeatGridHolder()
{
    return std::make_unique<CBeatGridHolder>();
}

} // namespace

void InstallSongBeatGridHolders()
{
    SetBeatGridHolderFactory(&MakeSongBeatGridHolder);
}

CBeatGridHolder* GetSongBeatGridHolder(CSongInfo* song)
{
    // The cast gives null for a song without a holder as well as for a holder of another type.
    return song != nullptr ? dynamic_cast<CBeatGridHolder*>(song->GetBeatGridHolder()) : nullptr;
}
