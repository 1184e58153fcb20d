#pragma once

#include "core/Lock.h"
#include "core/ReferenceCounter.h"

#include <array>
#include <atomic>
#include <cstdint>

class CSongInfo;

// CSongOverview: the waveform overview of one song, 240 rows of 16 bytes,
// with a flag per row (set when any byte of the row is above 1) and a
// changed flag (set when the overview was built or edited since it was last
// stored in the tags). Reference-counted; one per song, found through
// GetOrCreateSongOverview.
//
// Threads: rows and flags change under the overview's own lock (Lock());
// any non-audio thread.
class CSongOverview : public CReferenceCounter {
public:
    static constexpr int kRows = 240;
    static constexpr int kRowBytes = 16;

    explicit CSongOverview(CSongInfo* song);
    ~CSongOverview() override;
    void OnFinalRelease() override;

    // Stores up to 16 bytes of a row (0..239) and sets its flag when any byte
    // is above 1. Rows outside 0..239 are ignored.
    void SetRow(int row, const uint8_t* bytes, int length);
    bool IsRowFilled(int row) const;
    // True when any byte differs from the stored row by more than 2.
    bool RowDiffers(int row, const uint8_t* bytes, int length) const;
    // Every row filled.
    bool IsComplete() const;
    // Rows and flags to 0.
    void Clear();
    // Filled rows x 100 / 240.
    float GetPercentFilled() const;
    // Stores a built row (the builder's BuildOverviewRow makes the bytes):
    // the changed flag is set when it differs from the stored row, and the
    // row's flag is set whatever its bytes. Returns the changed flag.
    bool StoreBuiltRow(int row, const std::array<uint8_t, kRowBytes>& bytes);
    // The analysis frames [start, end) of a row of a song of `totalSamples`
    // samples, with S samples and L frames a block: F = L (total / S) +
    // ((total mod S) / (S / L)) frames in all, start = row / 240 F + 0.5 and
    // end = (row + 1) / 240 F + 0.5 (whole numbers), end one more when equal
    // to start. A row of 240 or more becomes -1 and gives nothing; so does a
    // negative row or a total of 0 or less (nothing changes then).
    static void GetOverviewRowSpan(int& row, int64_t& start, int64_t& end, int64_t totalSamples, int32_t samplesPerBlock,
                                   int32_t framesPerBlock);
    // A copy of row `row` (zeros outside 0..239).
    std::array<uint8_t, kRowBytes> GetRow(int row) const;

    bool IsChanged() const { return m_changed.load(); }
    void SetChanged(bool changed) { m_changed.store(changed); }

    // Before the overview goes to the tags: every byte into 1..254 (0 becomes
    // 1, 255 becomes 254, so no byte reads as a marker value) and each row's
    // flag refreshed.
    void ClampForStorage();

    CSongInfo* GetSong() const { return m_song; }
    CLock& Lock() { return m_lock; }

private:
    static bool RowHasSignal(const std::array<uint8_t, kRowBytes>& row);

    CSongInfo* const m_song; // not referenced: the holders of an overview hold its song
    mutable CLock m_lock;
    std::array<std::array<uint8_t, kRowBytes>, kRows> m_rows{};
    std::array<bool, kRows> m_rowFilled{};
    std::atomic<bool> m_changed{false};
};

// The song's overview, made on first use, with one reference the caller
// releases. Whoever holds an overview reference also holds one on its song.
// Null for a null song.
CSongOverview* GetOrCreateSongOverview(CSongInfo* song);
// The song's overview without a new reference, or null when none exists.
CSongOverview* FindSongOverview(CSongInfo* song);
// The song's overview with one new reference the caller releases, or null
// when the song has none (nothing is made).
CSongOverview* AcquireSongOverview(CSongInfo* song);
