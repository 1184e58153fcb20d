#include "library/songs/SongOverview.h"

#include <algorithm>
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
    const int n = std::min(std::max(length, 0), kRowBytes);
    std::copy(bytes, bytes + n, target.begin());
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
    CSongOverview*& slot = Overviews()[song];
    if (slot == nullptr)
        slot = new CSongOverview(song);
    slot->AddRef();
    return slot;
}

CSongOverview* FindSongOverview(CSongInfo* song)
{
    std::lock_guard<std::mutex> guard(g_overviewsMutex);
    auto it = Overviews().find(song);
    return it == Overviews().end() ? nullptr : it->second;
}

CSongOverview* AcquireSongOverview(CSongInfo* song)
{
    if (song == nullptr)
        return nullptr;
    std::lock_guard<CLock> references(CReferenceCounter::GlobalReferenceLock());
    std::lock_guard<std::mutex> guard(g_overviewsMutex);
    auto it = Overviews().find(song);
    if (it == Overviews().end())
        return nullptr;
    it->second->AddRef();
    return it->second;
}
