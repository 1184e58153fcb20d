#include "library/songs/Entry.h"

#include "library/songs/FilledRecord.h"
#include "library/songs/SharedLocks.h"
#include "library/songs/ValueText.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace {
std::atomic<ITextWidthMeasurer*> gTextWidthMeasurer{nullptr};
std::atomic<uint64_t> g_textWidthGeneration{0};
std::atomic<uint32_t> gSortTextChanges{0};
std::atomic<uint32_t> gValueChanges{0};

// A stored text is read from its first unit up to its terminator or its
// `limit` (see CEntryData::GetTextStart), each walk stopping at the first
// unit that differs.

// True when `lower` is the stored text in lower case.
bool IsLowerCaseOf(const char16_t* lower, const char16_t* text, size_t limit)
{
    size_t i = 0;
    for (; i < limit && text[i] != 0; ++i)
        if (lower[i] != valuetext::ToLower(text[i]))
            return false;
    return lower[i] == 0;
}

// True when the stored text is in lower case.
bool IsLowerCaseText(const char16_t* text, size_t limit)
{
    for (size_t i = 0; i < limit && text[i] != 0; ++i)
        if (valuetext::ToLower(text[i]) != text[i])
            return false;
    return true;
}

// True when `text` is the stored text unit for unit.
bool SameAs(const char16_t* text, const char16_t* value, size_t limit)
{
    size_t i = 0;
    for (; i < limit && value[i] != 0; ++i)
        if (text[i] != value[i])
            return false;
    return text[i] == 0;
}

// The text in lower case (valuetext::ToLower of each unit).
std::u16string LowerCopy(std::u16string_view text)
{
    std::u16string lower(text.size(), u'\0');
    for (size_t i = 0; i < text.size(); ++i)
        lower[i] = valuetext::ToLower(text[i]);
    return lower;
}

// Readers of a song record's sort texts hold the record's lock (see
// CSongInfo), not the song data lock that value changes hold. A value that
// serves as a sort text is therefore copied and replaced under the record's
// lock as well, so that no reader is left with a freed text.
std::unique_lock<CLock> LockSortReaders(const CEntry* entry, bool needed)
{
    if (!needed || FilledRecord::record == entry)
        return {};
    return std::unique_lock<CLock>(RecordLockFor(entry));
}
} // namespace

uint32_t GetSortTextChangeCount()
{
    return gSortTextChanges.load(std::memory_order_acquire);
}

uint32_t GetValueChangeCount()
{
    return gValueChanges.load(std::memory_order_acquire);
}

void SetTextWidthMeasurer(ITextWidthMeasurer* measurer)
{
    gTextWidthMeasurer.store(measurer, std::memory_order_release);
}

ITextWidthMeasurer* GetTextWidthMeasurer()
{
    return gTextWidthMeasurer.load(std::memory_order_acquire);
}

CEntry::CEntry() = default;

std::unique_lock<CLock> CEntry::LockDisplay() const
{
    if (FilledRecord::record == this)
        return {};
    return std::unique_lock<CLock>(m_data.Lock());
}

CEntry::~CEntry()
{
    if (m_owner != nullptr)
        m_owner->OnEntryDestroyed(this);
}

namespace {
template <class Columns>
auto* FindColumn(Columns& columns, ColumnId column)
{
    for (auto& kept : columns)
        if (kept.column == column)
            return &kept;
    return static_cast<decltype(&columns.front())>(nullptr);
}
} // namespace

const char16_t* CEntry::FindCached(const std::unique_ptr<FormattedTexts>& cache, ColumnId column)
{
    const CachedColumn* kept = cache ? FindColumn(*cache, column) : nullptr;
    return kept ? kept->text.get() : nullptr;
}

const char16_t* CEntry::Cache(std::unique_ptr<FormattedTexts>& cache, ColumnId column, const std::u16string& formatted)
{
    std::unique_ptr<char16_t[]> owned(new char16_t[formatted.size() + 1]);
    std::memcpy(owned.get(), formatted.c_str(), (formatted.size() + 1) * sizeof(char16_t));
    return (KeptColumn(cache, column).text = std::move(owned)).get();
}

CEntry::CachedColumn& CEntry::KeptColumn(std::unique_ptr<FormattedTexts>& cache, ColumnId column)
{
    if (!cache)
        cache = std::make_unique<FormattedTexts>();
    if (CachedColumn* kept = FindColumn(*cache, column))
        return *kept;
    if (cache->size() == cache->capacity())
        cache->reserve(cache->size() + 2);
    cache->push_back(CachedColumn{column, CachedColumn::kNotMeasured, nullptr});
    return cache->back();
}

const char16_t* CEntry::CachedText(CEntryData& data, std::unique_ptr<FormattedTexts>& cache, ColumnId column)
{
    if (GetColumnValueType(column) == kValueText)
        return static_cast<const char16_t*>(data.GetValuePointer(column));
    if (const char16_t* kept = FindCached(cache, column))
        return kept;
    std::u16string formatted;
    if (!data.FormatValueText(column, formatted))
        return nullptr; // nothing is cached for the column (see above)
    return Cache(cache, column, formatted);
}

const char16_t* CEntry::CachedNumberText(ColumnId column, int32_t number)
{
    const std::unique_lock<CLock> guard = LockDisplay();
    if (const char16_t* kept = FindCached(m_display, column))
        return kept;
    return Cache(m_display, column, valuetext::FormatInteger(number));
}

void CEntry::ClearCached(std::unique_ptr<FormattedTexts>& cache, ColumnId column)
{
    if (cache)
        Forget(*cache, column, true);
}

void CEntry::Forget(FormattedTexts& cache, ColumnId column, bool text)
{
    for (auto at = cache.begin(); at != cache.end(); ++at) {
        if (at->column != column)
            continue;
        if (text)
            at->text.reset();
        else
            at->width = CachedColumn::kNotMeasured;
        if (!at->text && at->width == CachedColumn::kNotMeasured)
            cache.erase(at);
        return;
    }
}

CEntry::SortStore& CEntry::EnsureSortStore()
{
    if (!m_sort)
        m_sort = std::make_unique<SortStore>();
    return *m_sort;
}

const char16_t* CEntry::GetText(ColumnId column)
{
    if (column >= kColumnCount)
        return nullptr;
    if (GetColumnValueType(column) == kValueText)
        return static_cast<const char16_t*>(m_data.GetValuePointer(column));
    const std::unique_lock<CLock> guard = LockDisplay();
    return CachedText(m_data, m_display, column);
}

const void* CEntry::GetValue(ColumnId column)
{
    return m_data.GetValuePointer(column);
}

void CEntry::SetValue(ColumnId column, const void* bytes, bool notify, uint32_t length)
{
    if (column >= kColumnCount)
        return;
    const std::unique_lock<CLock> readers = LockSortReaders(this, m_sort && m_sort->AnyServedByValue());
    KeepSortTextOf(column);
    m_data.SetValue(column, bytes, length);
    gValueChanges.fetch_add(1, std::memory_order_release);
    ClearDisplayText(column);
    InvalidateTextWidth(column);
    if (notify)
        Changed();
}

void CEntry::ChangeSharedTexts(std::initializer_list<ColumnId> columns,
                               const std::function<void(CEntryData& data)>& change)
{
    const std::unique_lock<CLock> readers = LockSortReaders(this, m_sort && m_sort->AnyServedByValue());
    for (const ColumnId column : columns)
        if (column < kColumnCount)
            KeepSortTextOf(column);
    {
        const std::lock_guard<CLock> guard(m_data.Lock());
        change(m_data);
    }
    gValueChanges.fetch_add(1, std::memory_order_release);
    for (const ColumnId column : columns) {
        ClearDisplayText(column);
        InvalidateTextWidth(column);
    }
}

void CEntry::SetText(ColumnId column, const char16_t* text, bool notify)
{
    if (column >= kColumnCount)
        return;
    const std::unique_lock<CLock> readers = LockSortReaders(this, m_sort && m_sort->AnyServedByValue());
    KeepSortTextOf(column);
    m_data.SetFromText(column, text);
    gValueChanges.fetch_add(1, std::memory_order_release);
    ClearDisplayText(column);
    InvalidateTextWidth(column);
    if (notify)
        Changed();
}

const char16_t* CEntry::GetSortText(ColumnId column)
{
    // Reading makes no store (a writer on another thread may be looking at
    // it): without one there is no sort text.
    if (column >= kColumnCount || !m_sort)
        return nullptr;
    SortStore& sort = *m_sort;
    if (sort.IsSameAsValue(column)) // a text column's value itself; a number's text kept with the sort texts
        return CachedText(m_data, sort.formatted, column);
    if (sort.IsLowerOfValue(column))
        return StoreLowerCaseSortText(column);
    CEntryData* kept = sort.Data();
    return kept != nullptr ? CachedText(*kept, sort.formatted, column) : nullptr;
}

const char16_t* CEntry::GetSortTextSource(ColumnId column, bool& lowerCase)
{
    lowerCase = false;
    if (column >= kColumnCount || !m_sort)
        return nullptr;
    if (m_sort->IsLowerOfValue(column)) {
        lowerCase = true;
        return static_cast<const char16_t*>(m_data.GetValuePointer(column));
    }
    return GetSortText(column);
}

const char16_t* CEntry::GetSortTextStart(ColumnId column, bool& lowerCase, size_t& limit)
{
    lowerCase = false;
    limit = SIZE_MAX;
    if (column >= kColumnCount || !m_sort)
        return nullptr;
    if (m_sort->IsLowerOfValue(column)) {
        lowerCase = true;
        return m_data.GetTextStart(column, limit);
    }
    if (m_sort->IsSameAsValue(column) && GetColumnValueType(column) == kValueText)
        return m_data.GetTextStart(column, limit);
    return GetSortText(column);
}

std::u16string_view CEntry::GetSortTextSourceView(ColumnId column, bool& lowerCase)
{
    size_t limit = SIZE_MAX;
    const char16_t* text = GetSortTextStart(column, lowerCase, limit);
    if (text == nullptr)
        return {};
    return limit != SIZE_MAX ? std::u16string_view(text, limit) : std::u16string_view(text);
}

const char16_t* CEntry::StoreLowerCaseSortText(ColumnId column)
{
    // Two readers may ask at once; the record's lock makes one of them store
    // the text, and keeps the value from changing meanwhile.
    const std::lock_guard<CLock> readers(RecordLockFor(this));
    if (m_sort->IsLowerOfValue(column)) {
        const std::u16string lower = LowerCopy(m_data.GetTextView(column));
        m_sort->EnsureData().SetValue(column, lower.c_str(), 0);
        m_sort->PutLowerOfValue(column, false);
    }
    const CEntryData* kept = m_sort->Data();
    return kept != nullptr ? static_cast<const char16_t*>(kept->GetValuePointer(column)) : nullptr;
}

void CEntry::SetSortText(ColumnId column, const char16_t* text)
{
    if (column >= kColumnCount)
        return;
    SortStore& sort = EnsureSortStore();
    // The value is read under the caller's lock (the song data lock for song
    // records), which also keeps it from changing until the bit is set.
    const bool isText = GetColumnValueType(column) == kValueText;
    // Read where it is: a value viewing the head of a text gets no copy.
    size_t limit = 0;
    const char16_t* value = isText && text != nullptr ? m_data.GetTextStart(column, limit) : nullptr;
    const bool same = value != nullptr ? SameAs(text, value, limit)
                                       : !isText && text != nullptr && m_data.HoldsNumberFromText(column, text);
    const bool lower = value != nullptr && !same && IsLowerCaseOf(text, value, limit);
    PutSortText(sort, column, same, lower, text);
}

bool CEntry::SetLowerCaseSortText(ColumnId column)
{
    if (column >= kColumnCount || GetColumnValueType(column) != kValueText)
        return false;
    size_t limit = 0;
    const char16_t* value = m_data.GetTextStart(column, limit);
    if (value == nullptr)
        return false;
    // No lower-case copy of the value is made: the value serves as its sort
    // text, as it is or in lower case, as SetSortText finds for that copy.
    const bool same = IsLowerCaseText(value, limit);
    PutSortText(EnsureSortStore(), column, same, !same, nullptr);
    return true;
}

bool CEntry::SetSortTextFromValue(ColumnId column)
{
    if (column >= kColumnCount)
        return false;
    const ColumnValueType type = GetColumnValueType(column);
    if ((type != kValueInteger && type != kValuePercent && type != kValueReal) || m_data.GetValueLength(column) == 0)
        return false;
    PutSortText(EnsureSortStore(), column, true, false, nullptr);
    return true;
}

void CEntry::PutSortText(SortStore& sort, ColumnId column, bool sameAsValue, bool lowerOfValue, const char16_t* text)
{
    // A sort text served by the value, or a text column's sort text taken
    // away, leaves no text apart: nothing to remove before the first one.
    const bool noneApart =
        sameAsValue || lowerOfValue || (text == nullptr && GetColumnValueType(column) == kValueText);
    CEntryData* kept = noneApart ? sort.Data() : &sort.EnsureData();
    if (kept != nullptr) {
        // The sort store of a record being filled is not locked again.
        const void* const filling = FilledRecord::store;
        if (FilledRecord::record == this)
            FilledRecord::store = kept;
        if (noneApart)
            kept->SetValue(column, nullptr, 0);
        else
            kept->SetFromText(column, text);
        FilledRecord::store = filling;
    }
    sort.PutSameAsValue(column, sameAsValue);
    sort.PutLowerOfValue(column, lowerOfValue);
    ClearCached(sort.formatted, column);
    m_sortVersion.fetch_add(1, std::memory_order_release);
    gSortTextChanges.fetch_add(1, std::memory_order_release);
}

const void* CEntry::GetSortValue(ColumnId column)
{
    if (column >= kColumnCount || !m_sort)
        return nullptr;
    if (m_sort->IsSameAsValue(column))
        return m_data.GetValuePointer(column);
    if (m_sort->IsLowerOfValue(column))
        return StoreLowerCaseSortText(column);
    const CEntryData* kept = m_sort->Data();
    return kept != nullptr ? kept->GetValuePointer(column) : nullptr;
}

int32_t CEntry::GetTextWidth(ColumnId column)
{
    if (column >= kColumnCount)
        return 0;
    {
        const std::unique_lock<CLock> guard = LockDisplay();
        const CachedColumn* kept = m_display ? FindColumn(*m_display, column) : nullptr;
        if (kept != nullptr && kept->width != CachedColumn::kNotMeasured)
            return kept->width;
    }
    // Neither the text nor the measurement holds the lock: a derived
    // entry's text may take others, and so may the measurer.
    const char16_t* text = GetText(column); // may keep a formatted text
    int32_t measured = 0;
    if (text != nullptr) {
        if (ITextWidthMeasurer* measurer = GetTextWidthMeasurer())
            measured = measurer->MeasureTextWidth(text, valuetext::Length(text));
    }
    const int32_t width = measured < 0 ? 0 : measured;
    const std::unique_lock<CLock> guard = LockDisplay();
    KeptColumn(m_display, column).width = width;
    return width;
}

bool CEntry::Serialize(uint8_t* buffer, size_t capacity, size_t& length, bool bigEndian)
{
    return m_data.Serialize(buffer, capacity, length, bigEndian);
}

std::vector<uint8_t> CEntry::SerializeToVector(bool bigEndian)
{
    // The values may change between the size query and the write on another
    // thread; retry with the new size rather than write a partial block.
    for (int attempt = 0; attempt < 4; ++attempt) {
        size_t length = 0;
        if (!Serialize(nullptr, 0, length, bigEndian) || length == 0)
            return {};
        std::vector<uint8_t> block(length);
        size_t written = 0;
        if (Serialize(block.data(), block.size(), written, bigEndian)) {
            block.resize(written);
            return block;
        }
    }
    return {};
}

void CEntry::CopyFrom(CEntry* other)
{
    if (other == nullptr || other == this)
        return;
    std::vector<uint8_t> block = other->SerializeToVector(false);
    if (block.empty())
        return;
    const std::unique_lock<CLock> readers = LockSortReaders(this, m_sort && m_sort->AnyServedByValue());
    KeepSortTextOf(kColumnCount);
    m_data.Deserialize(block.data(), block.size(), false);
    gValueChanges.fetch_add(1, std::memory_order_release);
    ForgetCachedTexts();
}

void CEntry::Deserialize(const uint8_t* data, size_t size, bool bigEndian)
{
    const std::unique_lock<CLock> readers = LockSortReaders(this, m_sort && m_sort->AnyServedByValue());
    KeepSortTextOf(kColumnCount);
    m_data.Deserialize(data, size, bigEndian);
    gValueChanges.fetch_add(1, std::memory_order_release);
    ForgetCachedTexts();
}

void CEntry::KeepSortTextOf(ColumnId column)
{
    if (!m_sort || !m_sort->AnyServedByValue())
        return;
    const ColumnId first = column < kColumnCount ? column : 0;
    const ColumnId end = column < kColumnCount ? ColumnId(column + 1) : kColumnCount;
    for (ColumnId c = first; c < end; ++c) {
        if (m_sort->IsLowerOfValue(c)) {
            StoreLowerCaseSortText(c);
        } else if (m_sort->IsSameAsValue(c)) {
            // The bytes are the sort value's: a text formatted from them
            // stays right.
            m_sort->EnsureData().SetValue(c, m_data.GetValuePointer(c), m_data.GetValueLength(c));
            m_sort->PutSameAsValue(c, false);
        }
    }
}

bool CEntry::SortStore::AnyServedByValue() const
{
    for (const auto& word : served)
        if (word.load(std::memory_order_acquire) != 0)
            return true;
    return false;
}

CEntryData& CEntry::SortStore::EnsureData()
{
    // Writers of sort texts may hold different locks (the song data lock,
    // the record's lock): the first store made wins.
    CEntryData* current = data.load(std::memory_order_acquire);
    if (current != nullptr)
        return *current;
    auto* made = new CEntryData();
    if (data.compare_exchange_strong(current, made, std::memory_order_acq_rel, std::memory_order_acquire))
        return *made;
    delete made;
    return *current;
}

void CEntry::ForgetCachedTexts()
{
    // A cached text column points at the stored value itself, which reading
    // may just have replaced: never serve a stale pointer.
    {
        const std::unique_lock<CLock> guard = LockDisplay();
        m_display.reset(); // the widths with them
    }
    g_textWidthGeneration.fetch_add(1, std::memory_order_relaxed);
}

int32_t CEntry::GetId()
{
    const void* value = GetValue(kColumnUniqueId);
    if (value == nullptr)
        return -1;
    int32_t id;
    std::memcpy(&id, value, sizeof id);
    return id;
}

ColumnId CEntry::InvalidateTextWidth(ColumnId column)
{
    if (column < kColumnCount) {
        const std::unique_lock<CLock> guard = LockDisplay();
        if (m_display)
            Forget(*m_display, column, false);
    }
    g_textWidthGeneration.fetch_add(1, std::memory_order_relaxed);
    return column;
}

uint64_t CEntry::TextWidthGeneration() { return g_textWidthGeneration.load(std::memory_order_relaxed); }

void CEntry::ClearDisplayText(ColumnId column)
{
    if (column < kColumnCount) {
        const std::unique_lock<CLock> guard = LockDisplay();
        ClearCached(m_display, column);
    }
}

void CEntry::ClearSortDisplayText(ColumnId column)
{
    if (column < kColumnCount && m_sort)
        ClearCached(m_sort->formatted, column);
}
