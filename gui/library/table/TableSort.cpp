#include "gui/library/table/TableSort.h"

#include "core/ParallelWork.h"
#include "library/songs/Entry.h"
#include "library/songs/ValueText.h"

#include <numeric>
#include <utility>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>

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

namespace sorttext {

namespace {
constexpr unsigned kLengthShift = 48;
constexpr uintptr_t kAddressMask = (uintptr_t(1) << kLengthShift) - 1;
constexpr size_t kMaxLength = 0xFFFF;
static_assert(sizeof(uintptr_t) == sizeof(uint64_t), "a word holds an address and a length");
} // namespace

const void* WordOf(const char16_t* text, size_t limit)
{
    if (text == nullptr)
        return nullptr;
    if (limit == SIZE_MAX)
        return text;
    if (limit == 0)
        return u""; // the empty text ends at its terminator
    const uintptr_t address = reinterpret_cast<uintptr_t>(text);
    if (limit > kMaxLength || (address & ~kAddressMask) != 0)
        return nullptr;
    return reinterpret_cast<const void*>(address | (uintptr_t(limit) << kLengthShift));
}

const char16_t* StartOf(const void* word, size_t& limit)
{
    const uintptr_t bits = reinterpret_cast<uintptr_t>(word);
    const size_t length = size_t(bits >> kLengthShift);
    limit = length != 0 ? length : SIZE_MAX;
    return reinterpret_cast<const char16_t*>(bits & kAddressMask);
}

std::u16string_view ViewOf(const void* word)
{
    size_t limit = SIZE_MAX;
    const char16_t* text = StartOf(word, limit);
    if (text == nullptr)
        return {};
    size_t length = 0;
    while (length < limit && text[length] != 0)
        ++length;
    return std::u16string_view(text, length);
}

} // namespace sorttext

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

CTableSortKeys::Values CTableSortKeys::Read(CEntry* entry, uint32_t skipped) const
{
    Values values{};
    if (!entry)
        return values;
    for (size_t i = 0; i < m_count; ++i) {
        if (!m_comparators[i] || (skipped >> i & 1u) != 0)
            continue;
        bool lower = false;
        values[i] = ReadColumn(entry, m_columns[i], m_comparators[i], lower);
        values.lowerCase |= uint32_t(lower ? 1u : 0u) << i;
    }
    return values;
}

const void* CTableSortKeys::ReadColumn(CEntry* entry, ColumnId column, bool& lowerCase)
{
    return ReadColumn(entry, column, GetColumnComparator(column), lowerCase);
}

const void* CTableSortKeys::ReadColumn(CEntry* entry, ColumnId column, ColumnComparator comparator, bool& lowerCase)
{
    lowerCase = false;
    if (!entry)
        return nullptr;
    // Only a text column compares texts.
    if (comparator != &CompareTextValues)
        return GetColumnValueType(column) != kValueText ? entry->GetValue(column) : entry->GetSortValue(column);
    // Read where it is: a song's folder, the head of its path, gets no copy.
    size_t limit = SIZE_MAX;
    const char16_t* text = entry->GetSortTextStart(column, lowerCase, limit);
    if (const void* word = sorttext::WordOf(text, limit))
        return word;
    return text != nullptr ? entry->GetSortTextSource(column, lowerCase) : nullptr;
}

int CTableSortKeys::Compare(const Values& a, bool aPresent, const Values& b, bool bPresent) const
{
    // A row without entry sorts after every row with one, so that the order
    // stays a strict weak order.
    int result = 0;
    if (!aPresent || !bPresent)
        result = aPresent == bPresent ? 0 : (aPresent ? -1 : 1);
    for (size_t i = 0; i < m_count && result == 0; ++i) {
        if (!m_comparators[i])
            continue;
        if (m_comparators[i] == &CompareTextValues)
            result = CompareTextNaturalLowered(sorttext::ViewOf(a[i]), a.IsLowerCase(i), sorttext::ViewOf(b[i]),
                                               b.IsLowerCase(i));
        else
            result = m_comparators[i](a[i], b[i]);
    }
    return m_descending ? -result : result;
}

namespace {

// The fewest rows a thread of the sort's parallel steps takes.
constexpr size_t kRowsPerPart = 8192;

} // namespace

std::vector<CTableSortKeys::Values> ReadSortValues(const CTableSortKeys& keys, const std::vector<CEntry*>& entries,
                                                   uint32_t skipped)
{
    std::vector<CTableSortKeys::Values> values(entries.size());
    parallel::ForRanges(entries.size(), kRowsPerPart, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i)
            values[i] = keys.Read(entries[i], skipped);
    });
    return values;
}

namespace {

// The ranks of a column's texts, kept from one sort to the next: the chain
// columns (artist, album, title, location, file name ...) come back in
// almost every sort, and ranking 100,000 distinct texts costs far more than
// looking them up. A text is known by a 64-bit hash of the text it is
// compared as (lower-cased where the row says so) and its length; a sort
// whose rows' texts are all known takes their kept ranks, which order them
// as ranks made afresh would, since they were made over a set holding all of
// them. Any unknown text makes the column's ranks afresh and keeps those.
// Two texts of one ranking that share hash and length but not their rank
// leave the column unkept.
class CKeptTextRanks {
public:
    // The ranks of the rows' texts (sorttext words).
    std::vector<uint32_t> Ranks(ColumnId column, const std::vector<const void*>& words,
                                const std::vector<bool>& lowerCase)
    {
        // A missing text's key has hash 0; a text's length is its key's.
        std::vector<Key> keys(words.size());
        parallel::ForRanges(words.size(), kRowsPerPart, [&](size_t begin, size_t end) {
            for (size_t row = begin; row < end; ++row)
                keys[row] = KeyOf(words[row], row < lowerCase.size() && lowerCase[row]);
        });
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (Column* kept = Find(column)) {
                kept->lastUse = ++m_uses;
                std::vector<uint32_t> ranks(words.size());
                bool known = true;
                for (size_t row = 0; row < words.size() && known; ++row) {
                    if (keys[row].hash == 0) {
                        ranks[row] = UINT32_MAX; // after every text
                        continue;
                    }
                    const Ranked* found = kept->Find(keys[row]);
                    known = found != nullptr;
                    if (known)
                        ranks[row] = found->rank;
                }
                if (known)
                    return ranks;
            }
        }
        std::vector<std::u16string_view> texts(words.size());
        for (size_t row = 0; row < words.size(); ++row) {
            size_t limit = SIZE_MAX;
            if (keys[row].hash != 0)
                texts[row] = std::u16string_view(sorttext::StartOf(words[row], limit), keys[row].length);
        }
        std::vector<uint32_t> ranks = NaturalTextRanks(texts, lowerCase);
        Column made;
        made.column = column;
        size_t capacity = 16;
        while (capacity < texts.size() + texts.size() / 4)
            capacity *= 2;
        made.slots.assign(capacity, Ranked{});
        bool usable = true;
        for (size_t row = 0; row < texts.size() && usable; ++row) {
            if (keys[row].hash == 0)
                continue;
            Ranked& slot = made.Slot(keys[row]);
            if (slot.hash == 0)
                slot = {keys[row].hash, keys[row].length, ranks[row]};
            else
                usable = slot.rank == ranks[row];
        }
        std::lock_guard<std::mutex> guard(m_lock);
        if (Column* old = Find(column))
            m_columns.erase(m_columns.begin() + (old - m_columns.data()));
        if (usable) {
            if (m_columns.size() == kMaxKeptColumns)
                m_columns.erase(std::min_element(m_columns.begin(), m_columns.end(), [](const Column& a, const Column& b) {
                    return a.lastUse < b.lastUse;
                }));
            made.lastUse = ++m_uses;
            m_columns.push_back(std::move(made));
        }
        return ranks;
    }

private:
    // The columns kept at most (the sort column and its chain); each holds
    // 20 to 40 bytes a row.
    static constexpr size_t kMaxKeptColumns = 6;

    struct Key {
        uint64_t hash = 0;
        uint32_t length = 0;
        bool operator==(const Key& other) const { return hash == other.hash && length == other.length; }
    };
    // 16 bytes: the key's hash and length, then the rank.
    struct Ranked {
        uint64_t hash = 0; // 0: an empty slot
        uint32_t length = 0;
        uint32_t rank = 0;
        bool Holds(const Key& key) const { return hash == key.hash && length == key.length; }
    };
    static_assert(sizeof(Ranked) == 16, "a slot is two words");
    // An open-addressing table of the texts' ranks (a power of two of
    // slots, at most four fifths used), a probe or two a text in most
    // lookups.
    struct Column {
        ColumnId column = 0;
        uint64_t lastUse = 0;
        std::vector<Ranked> slots;
        // The slot of the key: its own, or the empty one where it would go.
        Ranked& Slot(const Key& key)
        {
            const size_t mask = slots.size() - 1;
            for (size_t at = size_t(key.hash) & mask;; at = (at + 1) & mask)
                if (slots[at].hash == 0 || slots[at].Holds(key))
                    return slots[at];
        }
        const Ranked* Find(const Key& key)
        {
            const Ranked& slot = Slot(key);
            return slot.hash != 0 ? &slot : nullptr;
        }
    };

    // The key of a word's text (its length the text's up to its end).
    static Key KeyOf(const void* word, bool lower)
    {
        Key key;
        size_t limit = SIZE_MAX;
        const char16_t* start = sorttext::StartOf(word, limit);
        if (start == nullptr)
            return key;
        // Nearly every text ends at its terminator: a loop of its own for
        // each case, so none tests what it need not.
        uint32_t n = 0;
        uint64_t h = 0;
        if (limit == SIZE_MAX)
            h = lower ? Hash<true, false>(start, limit, n) : Hash<false, false>(start, limit, n);
        else
            h = lower ? Hash<true, true>(start, limit, n) : Hash<false, true>(start, limit, n);
        // A final mix spreads the low bits FNV leaves weak.
        h ^= h >> 33;
        h *= 0xff51afd7ed558ccdull;
        h ^= h >> 33;
        key.hash = h != 0 ? h : 1; // 0 marks an empty slot
        key.length = n;
        return key;
    }

    // FNV-1a of the text's units (lowered with kLower), up to its
    // terminator or with kBounded its `limit`th unit; `n` receives the
    // units read.
    template <bool kLower, bool kBounded>
    static uint64_t Hash(const char16_t* text, size_t limit, uint32_t& n)
    {
        uint64_t h = 0xcbf29ce484222325ull;
        for (n = 0; (!kBounded || n < limit) && text[n] != 0; ++n) {
            char16_t c = text[n];
            if (kLower)
                c = c < 0x80 ? (c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c) : valuetext::ToLower(c);
            h = (h ^ uint64_t(c)) * 0x100000001b3ull;
        }
        return h;
    }

public:
    void Forget()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_columns.clear();
    }

private:
    Column* Find(ColumnId column)
    {
        for (Column& kept : m_columns)
            if (kept.column == column)
                return &kept;
        return nullptr;
    }

    std::mutex m_lock;
    std::vector<Column> m_columns;
    uint64_t m_uses = 0;
};

CKeptTextRanks& KeptTextRanks()
{
    static CKeptTextRanks kept;
    return kept;
}

} // namespace

void ForgetKeptTextRanks() { KeptTextRanks().Forget(); }

namespace {

std::vector<uint32_t> ColumnTextRanks(ColumnId column, const std::vector<CTableSortKeys::Values>& values, size_t index)
{
    std::vector<const void*> words(values.size());
    std::vector<bool> lowerCase(values.size());
    for (size_t row = 0; row < values.size(); ++row) {
        words[row] = values[row][index];
        lowerCase[row] = values[row].IsLowerCase(index);
    }
    return KeptTextRanks().Ranks(column, words, lowerCase);
}

// Every row's number for one compared column: a text's rank, a whole
// number, a flag + 1 (0: none), or for other values their rank in the
// comparator's order (values it holds equal share a rank).
std::vector<uint32_t> ColumnNumbers(const CTableSortKeys& keys, const std::vector<CTableSortKeys::Values>& values,
                                    size_t index)
{
    const ColumnComparator comparator = keys.ComparatorAt(index);
    if (comparator == &CompareTextValues)
        return ColumnTextRanks(keys.ColumnAt(index), values, index);
    std::vector<uint32_t> numbers(values.size(), 0);
    if (comparator == &CompareIntegerValues || comparator == &CompareFlagValues) {
        for (size_t row = 0; row < values.size(); ++row) {
            const void* value = values[row][index];
            if (value == nullptr)
                continue;
            if (comparator == &CompareIntegerValues)
                std::memcpy(&numbers[row], value, sizeof(uint32_t));
            else
                numbers[row] = uint32_t(*static_cast<const uint8_t*>(value)) + 1;
        }
        return numbers;
    }
    if (comparator == &CompareInt64Values) {
        // The values copied out once and sorted with their rows; no value
        // ranks first (0), equal values share a rank.
        std::vector<std::pair<int64_t, uint32_t>> byValue;
        byValue.reserve(values.size());
        for (size_t row = 0; row < values.size(); ++row) {
            int64_t value = 0;
            if (const void* stored = values[row][index]) {
                std::memcpy(&value, stored, sizeof value);
                byValue.emplace_back(value, uint32_t(row));
            }
        }
        parallel::Sort(byValue.begin(), byValue.end(), std::less<std::pair<int64_t, uint32_t>>());
        uint32_t rank = 0;
        for (size_t i = 0; i < byValue.size(); ++i) {
            if (i == 0 || byValue[i].first != byValue[i - 1].first)
                ++rank;
            numbers[byValue[i].second] = rank;
        }
        return numbers;
    }
    std::vector<uint32_t> byValue(values.size());
    std::iota(byValue.begin(), byValue.end(), 0u);
    std::sort(byValue.begin(), byValue.end(), [&](uint32_t a, uint32_t b) {
        return comparator(values[a][index], values[b][index]) < 0;
    });
    uint32_t rank = 0;
    for (size_t i = 0; i < byValue.size(); ++i) {
        if (i > 0 && comparator(values[byValue[i - 1]][index], values[byValue[i]][index]) != 0)
            ++rank;
        numbers[byValue[i]] = rank;
    }
    return numbers;
}

} // namespace

std::vector<uint32_t> SortedRowOrder(const CTableSortKeys& keys, const std::vector<CTableSortKeys::Values>& values,
                                     const std::vector<bool>& present, SortColumnRanks* givenRanks,
                                     const std::atomic<bool>* stop)
{
    auto stopped = [stop] { return stop != nullptr && stop->load(std::memory_order_relaxed); };
    // Each row's compared values as unsigned numbers that order the rows as
    // the column's comparator does (text ranks, whole numbers, flags, ranks
    // of other values), kept with the row so the sort reads them in place.
    const size_t count = keys.ColumnCount();
    SortColumnRanks ownRanks;
    SortColumnRanks& ranks = givenRanks != nullptr ? *givenRanks : ownRanks;
    // The columns without numbers yet are ranked at once, each on a thread.
    std::vector<size_t> unranked;
    for (size_t column = 0; column < count; ++column)
        if (keys.ComparatorAt(column) != nullptr && ranks[column].size() != values.size())
            unranked.push_back(column);
    parallel::ForRangesIn(values.size() >= kRowsPerPart ? unranked.size() : 1, unranked.size(),
                          [&](size_t begin, size_t end) {
                              for (size_t i = begin; i < end && !stopped(); ++i)
                                  ranks[unranked[i]] = ColumnNumbers(keys, values, unranked[i]);
                          });
    if (stopped())
        return {};
    struct SRow {
        std::array<uint32_t, kMaxSortKeyColumns> key;
        uint32_t index;
        bool present;
    };
    std::vector<SRow> rows(values.size());
    parallel::ForRanges(values.size(), kRowsPerPart, [&](size_t begin, size_t end) {
        for (size_t row = begin; row < end; ++row) {
            SRow& r = rows[row];
            r.index = static_cast<uint32_t>(row);
            r.present = present[row];
            r.key.fill(0);
            for (size_t column = 0; column < count && r.present; ++column)
                if (keys.ComparatorAt(column) != nullptr)
                    r.key[column] = ranks[column][row];
        }
    });
    // -1, 0 or 1 as CTableSortKeys::Compare gives it.
    auto compare = [&](const SRow& a, const SRow& b) {
        if (a.present != b.present)
            return a.present ? -1 : 1;
        for (size_t column = 0; column < count; ++column)
            if (a.key[column] != b.key[column])
                return a.key[column] < b.key[column] ? -1 : 1;
        return 0;
    };
    const bool descending = keys.IsDescending();
    // Ties go by index: a total order, so the parts sorted apart and merged
    // give the one order.
    parallel::Sort(rows.begin(), rows.end(), [&](const SRow& a, const SRow& b) {
        const int result = compare(a, b);
        if (result != 0)
            return descending ? result > 0 : result < 0;
        return a.index < b.index;
    });
    if (stopped())
        return {};
    std::vector<uint32_t> order;
    order.reserve(rows.size());
    for (const SRow& r : rows)
        order.push_back(r.index);
    return order;
}

bool CTableSortWork::Run(const std::atomic<bool>* stop)
{
    m_order = SortedRowOrder(m_keys, m_values, m_present, &m_ranks, stop);
    return m_order.size() == m_values.size() && !(stop != nullptr && stop->load(std::memory_order_relaxed));
}

void CTableSortWork::CopyValues()
{
    const size_t rows = m_values.size();
    const size_t parts = parallel::PartCount(rows, kRowsPerPart);
    // The blocks stay where they are once texts point into them.
    m_texts.reserve(m_keys.ColumnCount() * parts);
    for (size_t index = 0; index < m_keys.ColumnCount(); ++index) {
        const ColumnComparator comparator = m_keys.ComparatorAt(index);
        if (comparator == nullptr || m_ranks[index].size() == rows)
            continue; // nothing compared, or numbered already
        if (comparator != &CompareTextValues) {
            // Whole numbers and flags are stored narrower than 8 bytes; the
            // comparators read no more than the stored width.
            const size_t width = comparator == &CompareIntegerValues ? sizeof(uint32_t)
                                 : comparator == &CompareFlagValues  ? sizeof(uint8_t)
                                                                     : sizeof(int64_t);
            std::vector<uint64_t>& numbers = m_numbers[index];
            numbers.assign(rows, 0);
            parallel::ForRanges(rows, kRowsPerPart, [&](size_t begin, size_t end) {
                for (size_t row = begin; row < end; ++row)
                    if (const void* value = m_values[row][index]) {
                        std::memcpy(&numbers[row], value, width);
                        m_values[row][index] = &numbers[row];
                    }
            });
            continue;
        }
        // Each part of the rows copies its texts into a block of its own,
        // and points its rows into it once the block is whole.
        const size_t first = m_texts.size();
        m_texts.resize(first + parts);
        parallel::ForRangesIn(parts, parts, [&](size_t partBegin, size_t partEnd) {
            for (size_t part = partBegin; part < partEnd; ++part) {
                const size_t begin = rows * part / parts;
                const size_t end = rows * (part + 1) / parts;
                std::vector<char16_t>& block = m_texts[first + part];
                std::vector<size_t> at(end - begin, SIZE_MAX);
                for (size_t row = begin; row < end; ++row)
                    if (const void* word = m_values[row][index]) {
                        // A terminated copy: its word is its first unit.
                        const std::u16string_view text = sorttext::ViewOf(word);
                        at[row - begin] = block.size();
                        block.insert(block.end(), text.begin(), text.end());
                        block.push_back(0);
                    }
                for (size_t row = begin; row < end; ++row)
                    if (at[row - begin] != SIZE_MAX)
                        m_values[row][index] = block.data() + at[row - begin];
            }
        });
    }
}

void CTableSortCache::Prepare(CTableSortWork& work, const std::vector<CEntry*>& entries,
                              const std::vector<ColumnId>& alsoRead, bool own)
{
    const CTableSortKeys& keys = work.m_keys;
    const uint32_t taken = TakeRanks(keys, work.m_ranks, own);
    // The compared columns without numbers, and the others shown but
    // those whose numbers were just taken.
    std::vector<ColumnId> needed;
    for (size_t index = 0; index < keys.ColumnCount(); ++index)
        if ((taken >> index & 1u) == 0 && keys.ComparatorAt(index) != nullptr)
            needed.push_back(keys.ColumnAt(index));
    for (ColumnId shown : alsoRead) {
        bool numbered = false;
        for (size_t index = 0; index < keys.ColumnCount(); ++index)
            numbered = numbered || ((taken >> index & 1u) != 0 && keys.ColumnAt(index) == shown);
        if (!numbered)
            needed.push_back(shown);
    }
    ReadValues(entries, needed, entries.size());
    work.m_values.assign(entries.size(), CTableSortKeys::Values{});
    TakeValues(keys, taken, work.m_values);
    work.m_present.resize(entries.size());
    for (size_t i = 0; i < entries.size(); ++i)
        work.m_present[i] = entries[i] != nullptr;
    if (own)
        work.CopyValues();
    work.m_rows = m_rows;
    work.m_rowsGeneration = m_rowsGeneration;
    work.m_changeCount = m_changeCount;
    work.m_valueChangeCount = m_valueChangeCount;
}

bool CTableSortCache::Holds(const CTableSortWork& work) const
{
    return work.m_rowsGeneration == m_rowsGeneration && work.m_changeCount == m_changeCount &&
           work.m_valueChangeCount == m_valueChangeCount && work.m_rows == m_rows;
}

void CTableSortCache::Clear()
{
    m_columns.clear();
    m_read.clear();
    m_readEntries.clear();
    m_readIndex.clear();
    m_rows.clear();
    m_entries.clear();
}

size_t CTableSortCache::ReadColumnCount() const
{
    return size_t(std::count_if(m_read.begin(), m_read.end(),
                                [this](const ReadColumn& read) { return read.rows == m_rows.size(); }));
}

bool CTableSortCache::ReadValues(const std::vector<CEntry*>& entries, const std::vector<ColumnId>& columns,
                                 size_t count)
{
    // The columns still to read: neither numbers nor every value yet.
    std::vector<ColumnId> unread;
    for (ColumnId column : columns) {
        if (GetColumnComparator(column) == nullptr ||
            std::find(unread.begin(), unread.end(), column) != unread.end() ||
            std::any_of(m_columns.begin(), m_columns.end(), [&](const Column& kept) {
                return kept.column == column && kept.ranks.size() == entries.size();
            }))
            continue;
        auto read = std::find_if(m_read.begin(), m_read.end(), [&](const ReadColumn& r) { return r.column == column; });
        if (m_read.empty()) {
            m_readEntries = entries;
            m_readIndex.resize(entries.size());
            std::iota(m_readIndex.begin(), m_readIndex.end(), 0u);
        }
        if (read == m_read.end())
            m_read.push_back(ReadColumn{column, 0, std::vector<const void*>(entries.size()),
                                        std::vector<uint8_t>(entries.size())});
        else if (read->rows == entries.size())
            continue;
        unread.push_back(column);
    }
    std::vector<ReadColumn*> reading;
    for (ReadColumn& read : m_read)
        if (std::find(unread.begin(), unread.end(), read.column) != unread.end())
            reading.push_back(&read);
    if (reading.empty())
        return true;
    // Row by row, every column still to read at that row: the row's records
    // are fetched once for all of them.
    size_t from = entries.size();
    size_t to = 0;
    for (const ReadColumn* read : reading) {
        from = std::min(from, read->rows);
        to = std::max(to, std::min(entries.size(), read->rows + count));
    }
    std::vector<ColumnComparator> comparators;
    for (const ReadColumn* read : reading)
        comparators.push_back(GetColumnComparator(read->column));
    parallel::ForRanges(to - from, kRowsPerPart, [&](size_t begin, size_t end) {
        for (size_t row = from + begin; row < from + end; ++row)
            for (size_t k = 0; k < reading.size(); ++k) {
                ReadColumn* read = reading[k];
                if (row < read->rows || row >= read->rows + count)
                    continue;
                bool lower = false;
                read->values[row] =
                    CTableSortKeys::ReadColumn(m_readEntries[row], read->column, comparators[k], lower);
                read->lowerCase[row] = lower ? 1 : 0;
            }
    });
    bool all = true;
    for (ReadColumn* read : reading) {
        read->rows = std::min(entries.size(), read->rows + count);
        all = all && read->rows == entries.size();
    }
    return all;
}

void CTableSortCache::TakeValues(const CTableSortKeys& keys, uint32_t taken,
                                 std::vector<CTableSortKeys::Values>& values) const
{
    for (size_t index = 0; index < keys.ColumnCount(); ++index) {
        if ((taken >> index & 1u) != 0 || keys.ComparatorAt(index) == nullptr)
            continue;
        for (const ReadColumn& read : m_read) {
            if (read.column != keys.ColumnAt(index) || read.rows != values.size())
                continue;
            for (size_t row = 0; row < values.size(); ++row) {
                const uint32_t at = m_readIndex[row];
                values[row][index] = read.values[at];
                values[row].lowerCase |= uint32_t(read.lowerCase[at]) << index;
            }
            break;
        }
    }
}

void CTableSortCache::Begin(std::vector<const void*> rows, const std::vector<CEntry*>& entries,
                            uint64_t rowsGeneration)
{
    const uint32_t changeCount = GetSortTextChangeCount();
    const uint32_t valueChangeCount = GetValueChangeCount();
    if (rowsGeneration != m_rowsGeneration || rows != m_rows || entries != m_entries) {
        m_columns.clear();
        m_read.clear();
        m_rows = std::move(rows);
        m_entries = entries;
        m_rowsGeneration = rowsGeneration;
    }
    // A text column is ranked by its sort texts alone (a value that changes
    // keeps its sort text, see CEntry::SetValue); the others by the values.
    // A value read points into its entry: any change drops it.
    const bool textsSame = changeCount == m_changeCount;
    const bool valuesSame = valueChangeCount == m_valueChangeCount;
    if (!textsSame || !valuesSame)
        m_read.clear();
    m_columns.erase(std::remove_if(m_columns.begin(), m_columns.end(),
                                   [&](const Column& kept) { return !(kept.text ? textsSame : valuesSame); }),
                    m_columns.end());
    m_changeCount = changeCount;
    m_valueChangeCount = valueChangeCount;
}

uint32_t CTableSortCache::TakeRanks(const CTableSortKeys& keys, SortColumnRanks& ranks, bool copy)
{
    uint32_t taken = 0;
    for (size_t index = 0; index < keys.ColumnCount(); ++index) {
        if (keys.ComparatorAt(index) == nullptr)
            continue;
        for (Column& kept : m_columns) {
            if (kept.column != keys.ColumnAt(index) || kept.ranks.size() != m_rows.size())
                continue;
            if (copy)
                ranks[index] = kept.ranks;
            else
                ranks[index] = std::move(kept.ranks);
            taken |= 1u << index;
            break;
        }
    }
    // What was moved out comes back in Keep.
    m_columns.erase(std::remove_if(m_columns.begin(), m_columns.end(),
                                   [&](const Column& kept) { return kept.ranks.size() != m_rows.size(); }),
                    m_columns.end());
    return taken;
}

void CTableSortCache::Keep(const CTableSortKeys& keys, SortColumnRanks& ranks, const std::vector<uint32_t>& order)
{
    for (size_t index = 0; index < keys.ColumnCount(); ++index) {
        if (keys.ComparatorAt(index) == nullptr || ranks[index].size() != m_rows.size())
            continue;
        m_columns.erase(std::remove_if(m_columns.begin(), m_columns.end(),
                                       [&](const Column& kept) { return kept.column == keys.ColumnAt(index); }),
                        m_columns.end());
        if (m_columns.size() == kMaxColumns)
            m_columns.erase(std::min_element(m_columns.begin(), m_columns.end(),
                                             [](const Column& a, const Column& b) { return a.lastUse < b.lastUse; }));
        m_columns.push_back(Column{keys.ColumnAt(index), keys.IsTextColumn(index), ++m_uses, std::move(ranks[index])});
    }
    // Every kept column, the rows and their entries take the new order, and
    // so does the index of the values read of the columns still without
    // numbers.
    std::vector<uint32_t> moved(order.size());
    for (Column& kept : m_columns) {
        for (size_t i = 0; i < order.size(); ++i)
            moved[i] = kept.ranks[order[i]];
        kept.ranks.swap(moved);
    }
    m_read.erase(std::remove_if(m_read.begin(), m_read.end(),
                                [&](const ReadColumn& read) {
                                    return std::any_of(m_columns.begin(), m_columns.end(), [&](const Column& kept) {
                                        return kept.column == read.column;
                                    });
                                }),
                 m_read.end());
    if (m_read.empty()) {
        m_readEntries.clear();
        m_readIndex.clear();
    } else {
        for (size_t i = 0; i < order.size(); ++i)
            moved[i] = m_readIndex[order[i]];
        m_readIndex.swap(moved);
    }
    std::vector<const void*> rows(order.size());
    std::vector<CEntry*> entries(order.size());
    for (size_t i = 0; i < order.size(); ++i) {
        rows[i] = m_rows[order[i]];
        entries[i] = m_entries[order[i]];
    }
    m_rows.swap(rows);
    m_entries.swap(entries);
}
