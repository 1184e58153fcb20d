#include "library/songs/EntryData.h"

#include "core/AppUtilities.h"
#include "core/DateTimeText.h"
#include "library/songs/SharedLocks.h"
#include "library/songs/ValueText.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace {

uint32_t ReadU32(const uint8_t* p, bool bigEndian)
{
    if (bigEndian)
        return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

void WriteU32(uint8_t* p, uint32_t v, bool bigEndian)
{
    if (bigEndian) {
        p[0] = uint8_t(v >> 24);
        p[1] = uint8_t(v >> 16);
        p[2] = uint8_t(v >> 8);
        p[3] = uint8_t(v);
    } else {
        std::memcpy(p, &v, 4);
    }
}

// Copies `length` bytes, reversing the byte order of each whole element of
// `elementSize` bytes (native little-endian <-> big-endian); a remainder
// shorter than one element is copied unchanged.
void CopySwapped(uint8_t* out, const uint8_t* in, uint32_t length, uint32_t elementSize)
{
    uint32_t i = 0;
    if (elementSize > 1) {
        for (; i + elementSize <= length; i += elementSize)
            for (uint32_t k = 0; k < elementSize; ++k)
                out[i + k] = in[i + elementSize - 1 - k];
    }
    for (; i < length; ++i)
        out[i] = in[i];
}

template <typename T>
T LoadAs(const uint8_t* p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

} // namespace

CLock& CEntryData::Lock() const
{
    return ValueStoreLockFor(this);
}

CEntryData::Slot::Slot(ColumnId column, Block block, uint32_t length)
    : m_bytes(block.release()), m_length(length), m_column(uint16_t(column))
{
}

CEntryData::Slot::Slot(ColumnId column, const char16_t* shared, uint32_t length)
    : m_bytes(shared), m_length(length), m_column(uint16_t(column)), m_shared(true)
{
}

CEntryData::Slot::Slot(Slot&& other) noexcept
    : m_bytes(other.m_bytes), m_length(other.m_length), m_column(other.m_column), m_shared(other.m_shared)
{
    other.m_bytes = nullptr;
    other.m_shared = false;
}

CEntryData::Slot& CEntryData::Slot::operator=(Slot&& other) noexcept
{
    if (this != &other) {
        Free();
        m_bytes = other.m_bytes;
        m_length = other.m_length;
        m_column = other.m_column;
        m_shared = other.m_shared;
        other.m_bytes = nullptr;
        other.m_shared = false;
    }
    return *this;
}

void CEntryData::Slot::Free()
{
    if (!m_shared)
        delete[] static_cast<const uint64_t*>(m_bytes);
    m_bytes = nullptr;
    m_shared = false;
}

void CEntryData::Slot::Replace(Block block, uint32_t length)
{
    Free();
    m_bytes = block.release();
    m_length = length;
}

void CEntryData::Slot::ReplaceShared(const char16_t* shared, uint32_t length)
{
    Free();
    m_bytes = shared;
    m_length = length;
    m_shared = true;
}

const uint8_t* CEntryData::BytesOf(const Slot* slot)
{
    return slot != nullptr ? slot->Bytes() : nullptr;
}

bool CEntryData::StoreLocked(ColumnId column, const void* bytes, uint32_t length, bool swapFromBigEndian)
{
    const ColumnValueType type = GetColumnValueType(column);
    if (column >= kColumnCount || type == kValueNone)
        return false;
    const uint32_t element = GetValueTypeSize(type);
    if (length < element || (type == kValueText && (length % 2) != 0))
        return false;
    const uint8_t* in = static_cast<const uint8_t*>(bytes);
    // A text whose last unit is not its terminator gets one appended, so no
    // character of a block cut before its terminator is lost.
    uint32_t stored = length;
    if (type == kValueText && (in[length - 2] != 0 || in[length - 1] != 0))
        stored = length + 2;
    else if (type == kValueNarrowText && in[length - 1] != 0)
        stored = length + 1;
    if (stored < length)
        return false; // the length would not fit
    const size_t words = (size_t(stored) + 7) / 8;
    Block block(new uint64_t[words]()); // zero-filled: an appended terminator is already there
    uint8_t* data = reinterpret_cast<uint8_t*>(block.get());
    if (swapFromBigEndian)
        CopySwapped(data, in, length, element);
    else
        std::memcpy(data, in, length);
    Put(column, std::move(block), stored);
    return true;
}

std::vector<CEntryData::Slot>::iterator CEntryData::SlotAt(ColumnId column)
{
    return std::lower_bound(m_slots.begin(), m_slots.end(), column,
                            [](const Slot& slot, ColumnId c) { return slot.Column() < c; });
}

const CEntryData::Slot* CEntryData::Stored(ColumnId column) const
{
    const auto at = const_cast<CEntryData*>(this)->SlotAt(column);
    return at != m_slots.end() && at->Column() == column ? &*at : nullptr;
}

void CEntryData::Insert(std::vector<Slot>::iterator at, Slot slot)
{
    if (m_slots.size() == m_slots.capacity()) {
        // Two slots at a time: a record's columns are set one by one, and
        // doubling would leave a third of the slots of a typical song unused.
        const size_t index = size_t(at - m_slots.begin());
        m_slots.reserve(m_slots.size() + 2);
        at = m_slots.begin() + ptrdiff_t(index);
    }
    m_slots.insert(at, std::move(slot));
}

void CEntryData::Put(ColumnId column, Block block, uint32_t length)
{
    const auto at = SlotAt(column);
    const bool present = at != m_slots.end() && at->Column() == column;
    if (!block) {
        if (present)
            m_slots.erase(at);
        return;
    }
    if (present)
        at->Replace(std::move(block), length);
    else
        Insert(at, Slot(column, std::move(block), length));
}

bool CEntryData::ShareText(ColumnId column, const char16_t* text)
{
    if (column >= kColumnCount || GetColumnValueType(column) != kValueText)
        return false;
    std::lock_guard<CLock> guard(Lock());
    if (text == nullptr) {
        Put(column, nullptr, 0);
        return true;
    }
    const uint32_t length = static_cast<uint32_t>((valuetext::Length(text) + 1) * sizeof(char16_t));
    const auto at = SlotAt(column);
    if (at != m_slots.end() && at->Column() == column)
        at->ReplaceShared(text, length);
    else
        Insert(at, Slot(column, text, length));
    return true;
}

bool CEntryData::SetValue(ColumnId column, const void* bytes, uint32_t length)
{
    if (column >= kColumnCount)
        return false;
    std::lock_guard<CLock> guard(Lock());
    if (bytes == nullptr) {
        Put(column, nullptr, 0);
        return true;
    }
    const ColumnValueType type = GetColumnValueType(column);
    if (length == 0) {
        switch (type) {
        case kValueText:
            length = static_cast<uint32_t>((valuetext::Length(static_cast<const char16_t*>(bytes)) + 1) * 2);
            break;
        case kValueNarrowText:
            length = static_cast<uint32_t>(std::strlen(static_cast<const char*>(bytes)) + 1);
            break;
        case kValueNone:
            return false;
        default:
            length = GetValueTypeSize(type);
            break;
        }
    }
    return StoreLocked(column, bytes, length, false);
}

bool CEntryData::SetFromText(ColumnId column, const char16_t* text)
{
    switch (GetColumnValueType(column)) {
    case kValueText:
        return SetValue(column, text, 0);
    case kValueInteger: {
        const int32_t v = valuetext::ParseInteger(text);
        return SetValue(column, &v, 4);
    }
    case kValuePercent: {
        const float v = static_cast<float>(valuetext::ParseReal(text));
        return SetValue(column, &v, 4);
    }
    case kValueReal: {
        const double v = valuetext::ParseReal(text);
        return SetValue(column, &v, 8);
    }
    default:
        return false;
    }
}

uint32_t CEntryData::GetValueLength(ColumnId column) const
{
    if (column >= kColumnCount)
        return 0;
    std::lock_guard<CLock> guard(Lock());
    const Slot* slot = Stored(column);
    return slot != nullptr ? slot->Length() : 0;
}

bool CEntryData::GetValueBytes(ColumnId column, void* destination, uint32_t& length) const
{
    if (column >= kColumnCount)
        return false;
    std::lock_guard<CLock> guard(Lock());
    const Slot* slot = Stored(column);
    if (slot == nullptr)
        return false;
    const uint32_t stored = slot->Length();
    if (destination == nullptr) {
        length = stored;
        return true;
    }
    const uint32_t n = length < stored ? length : stored;
    std::memcpy(destination, BytesOf(slot), n);
    length = n;
    return true;
}

bool CEntryData::FormatValueText(ColumnId column, std::u16string& out) const
{
    if (column >= kColumnCount)
        return false;
    std::lock_guard<CLock> guard(Lock());
    const Slot* slot = Stored(column);
    if (slot == nullptr)
        return false;
    const uint8_t* data = BytesOf(slot);
    switch (GetColumnValueType(column)) {
    case kValueText:
        out.assign(reinterpret_cast<const char16_t*>(data));
        return true;
    case kValueInteger:
        out = valuetext::FormatInteger(LoadAs<int32_t>(data));
        return true;
    case kValuePercent:
        out = valuetext::FormatFixed(static_cast<double>(LoadAs<float>(data)), 6);
        return true;
    case kValueReal:
        out = valuetext::FormatFixed(LoadAs<double>(data), 2);
        return true;
    case kValueDateTime:
        out = FormatDateTimeText(LoadAs<int64_t>(data));
        return true;
    case kValueDate:
        out = FormatDateText(LoadAs<int64_t>(data));
        return true;
    case kValueTimeOfDay:
        out = FormatTimeText(LoadAs<int64_t>(data));
        return true;
    case kValueDuration:
        // Only the low 32 bits of a duration are shown.
        out = FormatHoursMinutesSeconds(static_cast<int32_t>(static_cast<uint32_t>(LoadAs<uint64_t>(data))));
        return true;
    default:
        return false;
    }
}

bool CEntryData::GetValueText(ColumnId column, char16_t* destination, uint32_t& length) const
{
    std::u16string text;
    if (!FormatValueText(column, text))
        return false;
    const uint32_t needed = static_cast<uint32_t>(text.size() + 1);
    if (destination == nullptr) {
        length = needed;
        return true;
    }
    if (length == 0)
        return false;
    const uint32_t n = needed <= length ? needed - 1 : length - 1;
    std::memcpy(destination, text.data(), n * sizeof(char16_t));
    destination[n] = 0;
    length = n + 1;
    return true;
}

const void* CEntryData::GetValuePointer(ColumnId column) const
{
    if (column >= kColumnCount)
        return nullptr;
    std::lock_guard<CLock> guard(Lock());
    return BytesOf(Stored(column));
}

bool CEntryData::HasAnyValue() const
{
    std::lock_guard<CLock> guard(Lock());
    for (const Slot& slot : m_slots)
        if (slot.Bytes() != nullptr)
            return true;
    return false;
}

void CEntryData::RemoveAll()
{
    std::lock_guard<CLock> guard(Lock());
    std::vector<Slot>().swap(m_slots);
}

bool CEntryData::Serialize(uint8_t* buffer, size_t capacity, size_t& length, bool bigEndian) const
{
    std::lock_guard<CLock> guard(Lock());
    bool any = false;
    size_t total = 0;
    for (const Slot& slot : m_slots) {
        any = true;
        const uint32_t n = slot.Length();
        const bool text = GetColumnValueType(slot.Column()) == kValueText;
        if (text ? n > 2 : n > 0)
            total += 8 + size_t(n);
    }
    if (!any)
        return false;
    length = total;
    if (buffer == nullptr)
        return true;
    if (capacity < total)
        return false;
    uint8_t* out = buffer;
    for (const Slot& slot : m_slots) {
        const ColumnValueType type = GetColumnValueType(slot.Column());
        const uint32_t n = slot.Length();
        if (type == kValueText ? n <= 2 : n == 0)
            continue;
        WriteU32(out, slot.Column(), bigEndian);
        WriteU32(out + 4, n, bigEndian);
        if (bigEndian)
            CopySwapped(out + 8, BytesOf(&slot), n, GetValueTypeSize(type));
        else
            std::memcpy(out + 8, BytesOf(&slot), n);
        out += 8 + size_t(n);
    }
    return true;
}

void CEntryData::Deserialize(const uint8_t* data, size_t size, bool bigEndian)
{
    if (data == nullptr)
        return;
    std::lock_guard<CLock> guard(Lock());
    size_t offset = 0;
    while (size - offset > 8) {
        const uint32_t column = ReadU32(data + offset, bigEndian);
        const uint32_t length = ReadU32(data + offset + 4, bigEndian);
        const size_t remaining = size - offset - 8;
        if (length > remaining)
            break; // the record runs past the end: stop, keep what was read
        if (column < kColumnCount && length > 0)
            StoreLocked(column, data + offset + 8, length, bigEndian); // refuses what no reader can use
        offset += 8 + size_t(length);
    }
}
