#pragma once

#include "core/Lock.h"
#include "deck/beatgrid/BeatGrid.h"
#include "library/songs/SongInfo.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

// The owner of a song's beat grid (one per song record, one more per velocity
// manager for a player without a song): the live grid that is edited and
// drawn, the audio thread's snapshot, the copy taken when grid editing began
// (undo) and the raw tag entries until they are built into a grid.
//
// Threads: GUI, song-writer, reader and analysis threads take the grid lock
// (Lock/Unlock and the operations below) for the live grid, the flags and the
// stored entries. The audio thread never waits: it uses TryLock /
// TryLockForRender, ExchangeSnapshot and its own snapshot adjustments. The
// snapshot block is made once and from then on written only on the audio
// thread (the exchange, PublishSnapshot, AdjustSnapshot), so an audio reader
// that did not get the lock never sees it change underneath it; other threads
// hand it a new live grid by setting "live changed".
class CBeatGridHolder : public ISongBeatGridHolder {
public:
    // Grid sources.
    static constexpr uint32_t kSourceNone = 0;
    static constexpr uint32_t kSourceTagsOrEdit = 3;

    CBeatGridHolder();
    ~CBeatGridHolder() override;
    CBeatGridHolder(const CBeatGridHolder&) = delete;
    CBeatGridHolder& operator=(const CBeatGridHolder&) = delete;

    // Only when a grid is missing: an empty live grid and snapshot with that
    // scale (default when not positive); flags cleared; empty.
    void CreateGrids(double secondsPerUnit);
    // Drops the live grid; the holder has no grids until CreateGrids/SetGrid.
    void Clear();
    bool HasGrids() const { return m_hasGrids.load(std::memory_order_acquire); }

    // Blocking: enters the grid lock and returns the live grid; none (and no
    // lock taken) when a grid is missing.
    CBeatGrid* Lock();
    CBeatGrid* LockIfEnabled();
    // Never blocks: the live grid with gotLock true when the lock was free,
    // else the snapshot with gotLock false; none when a grid is missing.
    CBeatGrid* TryLock(bool& gotLock);
    CBeatGrid* TryLockForRender(bool& gotLock);
    // Ends a Lock or a TryLock that got the lock; refreshes the empty flag.
    void Unlock();

    // A clone of the live grid, or none.
    std::unique_ptr<CBeatGrid> CopyGrid();

    // Audio thread, once per callback: with the lock, live changed copies
    // the live grid over the snapshot, else snapshot changed copies the
    // snapshot over the live grid; both flags cleared. Busy: nothing.
    void ExchangeSnapshot();
    // Audio thread, caller holds the lock: live grid into the snapshot.
    void PublishSnapshot();
    // Audio thread: the snapshot to adjust in place (none when missing);
    // after changing it, call SnapshotAdjusted.
    CBeatGrid* GetSnapshotForAdjustment();
    void SnapshotAdjusted();

    // Takes the grid as live (the holder owns it); none leaves no live grid.
    // The snapshot follows at the next exchange.
    void SetGrid(std::unique_ptr<CBeatGrid> grid);
    void SetGrid(CBeatGrid* grid) override;

    // The undo copy of grid editing, guarded by the edit lock.
    void SetEditGrid(std::unique_ptr<CBeatGrid> grid);
    CLock& EditLock() { return m_editLock; }
    // Caller holds the edit lock.
    const CBeatGrid* GetEditGrid() const { return m_editGrid.get(); }

    // Entries read from the tags (kept until built); grid source 3.
    void SetStoredMarkers(std::vector<CBeatGridEntry> entries);
    // Builds the live grid from the stored entries and drops them. Entries
    // that make no usable grid build nothing and stay stored, so the tags
    // are written back as they were. True when a grid was built.
    bool BuildFromStoredMarkers(double secondsPerUnit);
    uint32_t GetStoredCount();
    void ExportStoredMarkers(CBeatGridEntry* out);
    // What a tag writer stores: the live grid's markers when the grid source
    // is set and the live grid has markers, else the stored entries, else
    // nothing.
    std::vector<CBeatGridEntry> ExportForTags();

    // Removes every marker (nearest to time 0 first); grid source 0. False
    // when a grid is missing.
    bool ClearAllMarkers();
    // As ClearAllMarkers, without touching the grid source.
    bool ClearAllMarkersKeepSource();

    // The tempo of the segment with the most beats, or -1.
    double GetDominantBPM(double songLengthMs) override;

    // Flags and counters.
    bool IsEmpty() const { return m_empty.load(std::memory_order_relaxed); }
    bool IsLiveChanged() const { return m_liveChanged.load(std::memory_order_acquire); }
    bool IsSnapshotChanged() const { return m_snapshotChanged.load(std::memory_order_acquire); }
    // Caller holds the grid lock (after editing the live grid).
    void MarkLiveChanged() { m_liveChanged.store(true, std::memory_order_release); }
    uint32_t GetGridSource() const { return m_gridSource.load(std::memory_order_relaxed); }
    void SetGridSource(uint32_t source) { m_gridSource.store(source, std::memory_order_relaxed); }
    int32_t GetVersion() const { return m_version.load(std::memory_order_relaxed); }
    void BumpVersion() { m_version.fetch_add(1, std::memory_order_relaxed); }

private:
    bool ClearMarkers(bool resetSource);
    void RefreshEmpty();

    std::unique_ptr<CBeatGrid> m_live;
    std::unique_ptr<CBeatGrid> m_snapshotBlock; // made once, freed with the holder
    std::atomic<CBeatGrid*> m_snapshot{nullptr};
    std::unique_ptr<CBeatGrid> m_editGrid;
    CLock m_gridLock;
    CLock m_editLock;
    std::atomic<bool> m_hasGrids{false};
    std::atomic<bool> m_liveChanged{false};
    std::atomic<bool> m_snapshotChanged{false};
    std::atomic<bool> m_empty{true};
    std::vector<CBeatGridEntry> m_storedEntries;
    std::atomic<uint32_t> m_gridSource{kSourceNone};
    std::atomic<int32_t> m_version;
};

// Makes every new song record carry a CBeatGridHolder (start-up).
void InstallSongBeatGridHolders();
// The song's holder, or none.
CBeatGridHolder* GetSongBeatGridHolder(CSongInfo* song);
