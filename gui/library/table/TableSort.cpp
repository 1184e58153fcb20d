#include "gui/library/table/TableSort.h"

#include "library/songs/Entry.h"

namespace {

// The first tie-break column after the primary column p (0: none).
ColumnId FirstChainColumn(ColumnId p)
{
    switch (p) {
    case kColumnLocation:
        return kColumnFileName;
    case kColumnFileName:
    case kColumnSongUniqueId:
        return kColumnNone;
    case kColumnArtist:
        return kColumnAlbum;
    case kColumnAlbum:
        return kColumnTrackNumber;
    case kColumnTrackNumber:
        return kColumnTitle;
    default:
        return kColumnArtist;
    }
}

// The tie-break column after t in the chain of p (0: the chain ends).
ColumnId NextChainColumn(ColumnId t, ColumnId p)
{
    switch (t) {
    case kColumnLocation:
        return kColumnFileName;
    case kColumnFileName:
        return p == kColumnLocation ? kColumnArtist : kColumnNone;
    case kColumnSongUniqueId:
        return kColumnNone;
    case kColumnTitle:
        return p != kColumnTitle ? kColumnLocation : kColumnArtist;
    case kColumnArtist:
        return kColumnAlbum;
    case kColumnAlbum:
        return kColumnTrackNumber;
    case kColumnTrackNumber:
        return p == kColumnTitle ? kColumnLocation : kColumnTitle;
    default:
        return kColumnArtist;
    }
}

} // namespace

std::vector<ColumnId> SortTieBreakChain(ColumnId primary)
{
    std::vector<ColumnId> chain;
    auto compared = [&](ColumnId c) {
        return c == primary || std::find(chain.begin(), chain.end(), c) != chain.end();
    };
    for (ColumnId t = FirstChainColumn(primary); t != kColumnNone && !compared(t); t = NextChainColumn(t, primary)) {
        chain.push_back(t);
        if (chain.size() + 1 >= kMaxSortKeyColumns)
            break;
    }
    return chain;
}

CTableSortKeys::CTableSortKeys(ColumnId primary, bool descending) : m_descending(descending)
{
    std::vector<ColumnId> columns{primary};
    const std::vector<ColumnId> chain = SortTieBreakChain(primary);
    columns.insert(columns.end(), chain.begin(), chain.end());
    for (ColumnId column : columns) {
        if (m_count == kMaxSortKeyColumns)
            break;
        m_columns[m_count] = column;
        m_comparators[m_count] = GetColumnComparator(column);
        m_rawValue[m_count] = GetColumnValueType(column) != kValueText;
        ++m_count;
    }
}

CTableSortKeys::Values CTableSortKeys::Read(CEntry* entry) const
{
    Values values{};
    if (!entry)
        return values;
    for (size_t i = 0; i < m_count; ++i) {
        if (!m_comparators[i])
            continue;
        values[i] = m_rawValue[i] ? entry->GetValue(m_columns[i]) : entry->GetSortValue(m_columns[i]);
    }
    return values;
}

int CTableSortKeys::Compare(const Values& a, bool aPresent, const Values& b, bool bPresent) const
{
    // A row without entry sorts after every row with one, so that the order
    // stays a strict weak order.
    int result = 0;
    if (!aPresent || !bPresent)
        result = aPresent == bPresent ? 0 : (aPresent ? -1 : 1);
    for (size_t i = 0; i < m_count && result == 0; ++i)
        if (m_comparators[i])
            result = m_comparators[i](a[i], b[i]);
    return m_descending ? -result : result;
}
