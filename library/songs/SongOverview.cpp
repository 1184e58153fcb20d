/*
 * Stores a song's waveform rows and shares one overview per song through a process-wide map.
 * GetOrCreateSongOverview fills the map and OnFinalRelease takes the entry out again; the map
 * itself counts no reference, so it does not keep an overview alive. Lookups that add a reference
 * take the global reference lock before the map mutex. Row bytes and row flags are guarded
 * separately, by each overview's own lock.
 */
#include "library/songs/SongOverview.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <unordered_map>

namespace {

// Song -> its overview while any reference to the overview exists.
std::mutex g_overviewsMutex;
std::unordered_map<CSongInfo*, CSongOverview*>& Overviews()
{
    static std::unordered_map<CSongInfo*, CSongOverview*> overviews;
    return overviews;
}

} // namespace

CSongOverview::CSongOverview(CSongInfo* song) : m_song(song) {}

CSongOverview::~CSongOverview() = default;

void CSongOverview::OnFinalRelease()
{
    // Under the reference lock: from here on no lookup finds this overview.
    std::lock_guard<std::mutex> guard(g_overviewsMutex);
    auto it = Overviews().find(m_song);
    // The pointer is compared as well as the song, so an overview that is not the mapped one
    // leaves the map entry alone.
    if (it != Overviews().end() && it->second == this)
        Overviews().erase(it);
}

bool CSongOverview::RowHasSignal(const std::array<uint8_t, kRowBytes>& row)
{
    return std::any_of(row.begin(), row.end(), [](uint8_t b) { return b > 1; });
}

void CSongOverview::SetRow(int row, const uint8_t* bytes, int length)
{
    if (row < 0 || row >= kRows || bytes == nullptr)
        return;
    std::lock_guard<CLock> guard(m_lock);
    auto& target = m_rows[static_cast<size_t>(row)];
    // A length of -5 copies nothing and 20 copies 16. Bytes past a short length keep their earlier
    // values.
    const int n = std::min(std::max(length, 0), kRowBytes);
    std::copy(bytes, bytes + n, target.begin());
    // Judged over the whole row, so old bytes behind a short write can keep the flag set.
    m_rowFilled[static_cast<size_t>(row)] = RowHasSignal(target);
}

bool CSongOverview::IsRowFilled(int row) const
{
    if (row < 0 || row >= kRows)
        return false;
    std::lock_guard<CLock> guard(m_lock);
    return m_rowFilled[static_cast<size_t>(row)];
}

std::array<uint8_t, CSongOverview::kRowBytes> CSongOverview::GetRow(int row) const
{
    if (row < 0 || row >= kRows)
        return {};
    std::lock_guard<CLock> guard(m_lock);
    return m_rows[static_cast<size_t>(row)];
}

void CSongOverview::ClampForStorage()
{
    std::lock_guard<CLock> guard(m_lock);
    for (size_t r = 0; r < m_rows.size(); ++r) {
        for (uint8_t& b : m_rows[r])
            b = std::clamp<uint8_t>(b, 1, 254);
        // A 0 raised to 1 still counts as no signal, so a row of 0s and 1s ends up unflagged, even
        // if StoreBuiltRow had flagged it.
        m_rowFilled[r] = RowHasSignal(m_rows[r]);
    }
}

CSongOverview* GetOrCreateSongOverview(CSongInfo* song)
{
    if (song == nullptr)
        return nullptr;
    // The reference lock first: the last Release leaves the map under it, so
    // a lookup never revives an overview that is about to be deleted.
    std::lock_guard<CLock> references(CReferenceCounter::GlobalReferenceLock());
    std::lock_guard<std::mutex> guard(g_overviewsMutex);
    // operator[] inserts a null pointer for a song not yet mapped, so null here means the overview
    // has to be made.
    CSongOverview*& slot = Overviews()[song];
    if (slot == nullptr)
        slot = new CSongOverview(song);
    slot->AddRef();
    return slot;
}

CSongOverview* FindSongOverview(CSongInfo* song)
{
    // No reference is added, so the pointer is good only as long as some holder keeps the overview
    // alive.
    std::lock_guard<std::mutex> guard(g_overviewsMutex);
    auto it = Overviews().find(song);
    return it == Overviews().end() ? nullptr : it->second;
}

CSongOverview* AcquireSongOverview(CSongInfo* song)
{
    if (song == nullptr)
        return nullptr;
    // Same lock order as in GetOrCreateSongOverview; taking the two in opposite orders on two
    // threads could deadlock.
    std::lock_guard<CLock> references(CReferenceCounter::GlobalReferenceLock());
    std::lock_guard<std::mutex> guard(g_overviewsMutex);
    auto it = Overviews().find(song);
    if (it == Overviews().end())
        return nullptr;
    it->second->AddRef();
    return it->second;
}

bool CSongOverview::RowDiffers(int row, const uint8_t* bytes, int length) const
{
    if (row < 0 || row >= kRows || bytes == nullptr)
        return false;
    std::lock_guard<CLock> guard(m_lock);
    const auto& stored = m_rows[static_cast<size_t>(row)];
    const int n = std::min(std::max(length, 0), kRowBytes);
    // With 10 stored, 12 counts as equal and 13 as different. ClampForStorage shifts a byte by at
    // most 1, so clamping alone does not make a row differ.
    for (int i = 0; i < n; ++i)
        if (std::abs(int(bytes[i]) - int(stored[size_t(i)])) > 2)
            return true;
    return false;
}

bool CSongOverview::IsComplete() const
{
    std::lock_guard<CLock> guard(m_lock);
    return std::all_of(m_rowFilled.begin(), m_rowFilled.end(), [](bool f) { return f; });
}

void CSongOverview::Clear()
{
    std::lock_guard<CLock> guard(m_lock);
    for (auto& row : m_rows)
        row.fill(0);
    m_rowFilled.fill(false);
}

float CSongOverview::GetPercentFilled() const
{
    std::lock_guard<CLock> guard(m_lock);
    const auto filled = std::count(m_rowFilled.begin(), m_rowFilled.end(), true);
    return float(filled) * 100.0f / float(kRows);
}

bool CSongOverview::StoreBuiltRow(int row, const std::array<uint8_t, kRowBytes>& bytes)
{
    if (row < 0 || row >= kRows)
        return m_changed.load();
    // The comparison has to come before SetRow, which overwrites the bytes it compares with. The
    // changed flag is only ever raised here, so an earlier change stays reported.
    if (RowDiffers(row, bytes.data(), kRowBytes))
        m_changed.store(true);
    SetRow(row, bytes.data(), kRowBytes);
    std::lock_guard<CLock> guard(m_lock);
    // SetRow leaves a silent row unflagged; without this, a song with a silent passage would not
    // become complete.
    m_rowFilled[static_cast<size_t>(row)] = true;
    return m_changed.load();
}

void CSongOverview::GetOverviewRowSpan(int& row, int64_t& start, int64_t& end, int64_t totalSamples,
                                       int32_t samplesPerBlock, int32_t framesPerBlock)
{
    if (row < 0 || totalSamples <= 0 || samplesPerBlock <= 0 || framesPerBlock <= 0)
        return;
    if (row >= kRows) {
        row = -1;
        return;
    }
    const double samplesPerFrame = double(samplesPerBlock) / double(framesPerBlock);
    // Whole blocks first, then the frames of the partial block, rounded down. For 1000 samples,
    // 300 samples and 3 frames a block: 3 x 3 + 100 / 100 = 10 frames.
    const int64_t frames = int64_t(framesPerBlock) * (totalSamples / samplesPerBlock) +
                           int64_t(double(totalSamples % samplesPerBlock) / samplesPerFrame);
    start = int64_t(double(row) / kRows * double(frames) + 0.5);
    // The same formula as the next row's start, so neighbouring rows meet: with 480 frames, row 5
    // covers 10 to 12.
    end = int64_t(double(row + 1) / kRows * double(frames) + 0.5);
    // With fewer frames than rows a span can round to nothing: 10 frames give row 0 the span 0 to
    // 0, widened here to 0 to 1.
    if (end == start)
        ++end;
}
