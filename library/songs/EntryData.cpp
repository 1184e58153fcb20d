#include "library/songs/EntryData.h"

#include "core/AppUtilities.h"
#include "core/DateTimeText.h"
#include "library/songs/LoadAs.h"
#include "library/songs/FilledRecord.h"
#include "library/songs/SharedLocks.h"
#include "library/songs/ValueText.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>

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

// The number a text stands for in a number column, in its stored form
// (C-form parse; a null text is 0). False for the other types.
bool ParseNumber(ColumnId column, const char16_t* text, uint64_t& bytes, uint32_t& length)
{
    bytes = 0;
    switch (GetColumnValueType(column)) {
    case kValueInteger: {
        const int32_t v = valuetext::ParseInteger(text);
        std::memcpy(&bytes, &v, length = 4);
        return true;
    }
    case kValuePercent: {
        const float v = static_cast<float>(valuetext::ParseReal(text));
        std::memcpy(&bytes, &v, length = 4);
        return true;
    }
    case kValueReal: {
        const double v = valuetext::ParseReal(text);
        std::memcpy(&bytes, &v, length = 8);
        return true;
    }
    default:
        return false;
    }
}

// The columns whose values repeat across a library: few different short
// values shared by many songs (an artist's, an album's, a label's tracks).
bool IsRepeatingColumn(ColumnId column)
{
    switch (column) {
    case kColumnArtist:
    case kColumnAlbum:
    case kColumnGrouping:
    case kColumnRemixer:
    case kColumnLabel:
    case kColumnComposer:
    case kColumnGenre:
    case kColumnLengthText:
    case kColumnSizeText:
    case kColumnBitrateText:
    case kColumnSampleRateText:
    case kColumnBpmRounded:
    case kColumnBpm:
    case kColumnCommentLanguage:
    case kColumnYear:
    case kColumnRating:
    case kColumnTrackNumber:
    case kColumnPlays:
    case kColumnKey:
    case kColumnCommentDescriptor:
    case kColumnStatus:
    case kColumnTrackColour:
    case kColumnAlbumArtState:
        return true;
    default:
        return false;
    }
}

// KeptValues: one copy of each different short value of the repeating
// columns, for the whole process. A copy is kept from its first use to the
// end of the process, so a view of it never dangles. Found without a lock
// (an open-addressed table whose entries are only ever added); added under a
// lock. When the table is full, values are stored as blocks of their own, so
// a library of values that never repeat costs at most the full table. The
// copies lie one after the other in blocks of kShelfWords words, none with a
// heap block of its own.
class KeptValues {
public:
    // Longest value kept, in bytes: a text of 31 characters.
    static constexpr uint32_t kMaxLength = 64;
    static constexpr size_t kWords = kMaxLength / 8;

    // The kept copy of `words` (a value of `length` bytes, zero-padded to
    // whole words), made when it is new; null when the table is full.
    static const uint8_t* Find(const uint64_t* words, uint32_t length)
    {
        const size_t count = (size_t(length) + 7) / 8;
        const size_t start = Hash(words, count, length) & (kTableSize - 1);
        size_t at = start;
        if (const uint8_t* kept = Probe(words, count, length, at))
            return kept;
        // Another thread may have added it meanwhile: look again while no
        // one else can add.
        std::lock_guard<std::mutex> guard(s_addLock);
        at = start;
        if (const uint8_t* kept = Probe(words, count, length, at))
            return kept;
        if (s_count >= kMaxEntries)
            return nullptr;
        // Word 0 holds the length; the value follows, zero-padded.
        uint64_t* entry = Shelve(1 + count);
        entry[0] = length;
        std::memcpy(entry + 1, words, count * 8);
        s_table[at].store(entry, std::memory_order_release);
        ++s_count;
        return reinterpret_cast<const uint8_t*>(entry + 1);
    }

private:
    static constexpr size_t kTableSize = size_t(1) << 16;
    static constexpr size_t kMaxEntries = kTableSize / 4 * 3;
    // A shelf of 32 KB: a heap block of the heap's own (never a mapping of
    // its own), filled by some thousand values.
    static constexpr size_t kShelfWords = 4096;

    // `words` words on the current shelf (a new one when it is full); under
    // s_addLock.
    static uint64_t* Shelve(size_t words)
    {
        if (s_shelf == nullptr || kShelfWords - s_shelfUsed < words) {
            s_shelf = new uint64_t[kShelfWords]; // kept with its values to the end of the process
            s_shelfUsed = 0;
        }
        uint64_t* at = s_shelf + s_shelfUsed;
        s_shelfUsed += words;
        return at;
    }

    static size_t Hash(const uint64_t* words, size_t count, uint32_t length)
    {
        uint64_t h = 0x9E3779B97F4A7C15ull ^ length;
        for (size_t i = 0; i < count; ++i) {
            h ^= words[i];
            h *= 0xFF51AFD7ED558CCDull;
            h ^= h >> 32;
        }
        return size_t(h ^ (h >> 29));
    }

    static bool Matches(const uint64_t* entry, const uint64_t* words, size_t count, uint32_t length)
    {
        return entry[0] == length && std::memcmp(entry + 1, words, count * 8) == 0;
    }

    // The kept copy, or null with `at` at the empty place that ends the
    // search (the table is never full).
    static const uint8_t* Probe(const uint64_t* words, size_t count, uint32_t length, size_t& at)
    {
        for (;; at = (at + 1) & (kTableSize - 1)) {
            const uint64_t* entry = s_table[at].load(std::memory_order_acquire);
            if (entry == nullptr)
                return nullptr;
            if (Matches(entry, words, count, length))
                return reinterpret_cast<const uint8_t*>(entry + 1);
        }
    }

    static std::atomic<const uint64_t*> s_table[kTableSize];
    static std::mutex s_addLock;
    static size_t s_count;
    static uint64_t* s_shelf;
    static size_t s_shelfUsed;
};

std::atomic<const uint64_t*> KeptValues::s_table[KeptValues::kTableSize];
std::mutex KeptValues::s_addLock;
size_t KeptValues::s_count = 0;
uint64_t* KeptValues::s_shelf = nullptr;
size_t KeptValues::s_shelfUsed = 0;

// The packing under way on this thread, if any, and the store it fills.
thread_local CEntryData::Packing* tl_packing = nullptr;
thread_local const CEntryData* tl_packedStore = nullptr;
// A packing's room in words: far more than the values of any song record.
constexpr size_t kPackingRoomWords = 4096;

// The store's lock for one call; none for the store that a packing on this
// thread fills, or a store of the record this thread fills (FilledRecord),
// which no other thread can reach yet.
std::unique_lock<CLock> StoreGuard(const CEntryData& store)
{
    if (tl_packedStore == &store || FilledRecord::store == &store)
        return {};
    return std::unique_lock<CLock>(store.Lock());
}

} // namespace

CEntryData::Packing::Packing(CEntryData& store)
{
    std::lock_guard<CLock> guard(store.Lock());
    if (store.m_packed || tl_packing != nullptr)
        return;
    // One room a thread, kept for the thread's next packings.
    thread_local std::unique_ptr<uint64_t[]> room;
    if (!room)
        room.reset(new uint64_t[kPackingRoomWords]);
    // And a room for the slots of every column, which never fills.
    thread_local uint64_t slotRoom[kColumnCount];
    m_store = &store;
    m_room = room.get();
    m_capacity = kPackingRoomWords;
    tl_packing = this;
    tl_packedStore = &store;
    static_assert(sizeof(Slot) == sizeof(uint64_t), "a slot is one word of the room");
    store.MoveSlots(reinterpret_cast<Slot*>(slotRoom), kColumnCount, kSlotsRoom);
}

CEntryData::Packing::~Packing()
{
    if (m_store == nullptr)
        return;
    tl_packing = nullptr;
    tl_packedStore = nullptr;
    m_store->Pack(*this);
}

uint64_t* CEntryData::PackingRoom(uint32_t length)
{
    Packing* const packing = tl_packing;
    if (packing == nullptr || packing->m_store != this || length >= kLongLength)
        return nullptr;
    const size_t words = (size_t(length) + 7) / 8;
    if (words > packing->m_capacity - packing->m_used)
        return nullptr;
    uint64_t* const at = packing->m_room + packing->m_used;
    std::fill(at, at + words, uint64_t(0));
    packing->m_used += words;
    return at;
}

void CEntryData::Pack(const Packing& packing)
{
    std::lock_guard<CLock> guard(Lock());
    const uint64_t* const begin = packing.m_room;
    const uint64_t* const end = begin + packing.m_used;
    const auto inRoom = [&](const Slot& slot) {
        const auto* bytes = reinterpret_cast<const uint64_t*>(slot.Bytes());
        return !std::less<const uint64_t*>()(bytes, begin) && std::less<const uint64_t*>()(bytes, end);
    };
    size_t words = 0;
    for (const Slot* slot = m_slots; slot != SlotsEnd(); ++slot)
        if (inRoom(*slot))
            words += (size_t(slot->Length()) + 7) / 8;
    const size_t count = m_count;
    if (count + words == 0) {
        MoveSlots(nullptr, 0, kSlotsOwn);
        return;
    }
    // The slots first (a word each), then the values.
    m_packed.reset(new uint64_t[count + words]);
    MoveSlots(reinterpret_cast<Slot*>(m_packed.get()), count, kSlotsPacked);
    uint64_t* out = m_packed.get() + count;
    for (Slot* slot = m_slots; slot != SlotsEnd(); ++slot) {
        if (!inRoom(*slot))
            continue;
        const uint32_t length = slot->Length();
        const size_t n = (size_t(length) + 7) / 8;
        std::memcpy(out, slot->Bytes(), n * sizeof(uint64_t));
        slot->ReplaceShared(out, length);
        out += n;
    }
}

CEntryData::~CEntryData()
{
    ClearSlots();
}

void CEntryData::MoveSlots(Slot* to, size_t capacity, uint8_t home)
{
    for (size_t i = 0; i < m_count; ++i) {
        new (to + i) Slot(std::move(m_slots[i]));
        m_slots[i].~Slot();
    }
    if (m_slotsHome == kSlotsOwn)
        delete[] reinterpret_cast<uint64_t*>(m_slots);
    m_slots = to;
    m_capacity = uint8_t(capacity);
    m_slotsHome = home;
}

void CEntryData::ClearSlots()
{
    for (size_t i = 0; i < m_count; ++i)
        m_slots[i].~Slot();
    m_count = 0;
    if (m_slotsHome == kSlotsRoom)
        return; // the packing's room stays this store's until the packing ends
    if (m_slotsHome == kSlotsOwn)
        delete[] reinterpret_cast<uint64_t*>(m_slots);
    m_slots = nullptr;
    m_capacity = 0;
    m_slotsHome = kSlotsOwn;
}

CLock& CEntryData::Lock() const
{
    return ValueStoreLockFor(this);
}

CEntryData::Block CEntryData::NewBlock(uint32_t length, uint64_t*& words)
{
    const bool isLong = length >= kLongLength;
    Block block(new uint64_t[(size_t(length) + 7) / 8 + (isLong ? 1 : 0)]());
    if (isLong)
        block[0] = length;
    words = block.get() + (isLong ? 1 : 0);
    return block;
}

CEntryData::Slot::Slot(ColumnId column, Block block, uint32_t length)
{
    m_word = uint64_t(column) << kColumnShift;
    Set(block.release(), length, false);
}

CEntryData::Slot::Slot(ColumnId column, const void* shared, uint32_t length)
{
    m_word = uint64_t(column) << kColumnShift;
    Set(shared, length, true);
}

CEntryData::Slot::Slot(Slot&& other) noexcept : m_word(other.m_word)
{
    other.Set(nullptr, 0, false);
}

CEntryData::Slot& CEntryData::Slot::operator=(Slot&& other) noexcept
{
    if (this != &other) {
        Free();
        m_word = other.m_word;
        other.Set(nullptr, 0, false);
    }
    return *this;
}

bool CEntryData::Slot::CanView(const void* pointer)
{
    return (uintptr_t(pointer) & ~uintptr_t(kPointerMask)) == 0;
}

void CEntryData::Slot::Set(const void* pointer, uint32_t length, bool shared)
{
    // An address that does not fit cannot be kept: views check first
    // (CanView), and the heap hands out no such address on the systems this
    // runs on (user space below 2^47 unless asked for more).
    if (!CanView(pointer))
        std::abort();
    m_word = (m_word & (uint64_t(0x7F) << kColumnShift)) | uint64_t(uintptr_t(pointer)) |
             (uint64_t(length < kLongLength ? length : kLongLength) << kLengthShift) | (shared ? kSharedBit : 0);
}

const uint8_t* CEntryData::Slot::Bytes() const
{
    const uint8_t* bytes = static_cast<const uint8_t*>(Pointer());
    return ShortLength() == kLongLength && !IsShared() ? bytes + sizeof(uint64_t) : bytes;
}

uint32_t CEntryData::Slot::Length() const
{
    const uint32_t length = ShortLength();
    if (length != kLongLength)
        return length;
    if (IsShared()) // a whole terminated text (see above)
        return uint32_t((valuetext::Length(static_cast<const char16_t*>(Pointer())) + 1) * sizeof(char16_t));
    return uint32_t(*static_cast<const uint64_t*>(Pointer()));
}

void CEntryData::Slot::Free()
{
    if (!IsShared())
        delete[] static_cast<const uint64_t*>(Pointer());
    Set(nullptr, 0, false);
}

void CEntryData::Slot::Replace(Block block, uint32_t length)
{
    Free();
    Set(block.release(), length, false);
}

void CEntryData::Slot::ReplaceShared(const void* shared, uint32_t length)
{
    Free();
    Set(shared, length, true);
}

const uint8_t* CEntryData::BytesOf(const Slot* slot)
{
    return slot != nullptr ? slot->Bytes() : nullptr;
}

void CEntryData::KeepTextHead(Slot& slot)
{
    const uint32_t length = slot.Length();
    const uint8_t* head = slot.Bytes();
    // Zero-filled words: the terminator is already there.
    if (uint64_t* room = PackingRoom(length)) {
        std::memcpy(room, head, length - 2);
        slot.ReplaceShared(room, length);
        return;
    }
    uint64_t* words = nullptr;
    Block block = NewBlock(length, words);
    std::memcpy(words, head, length - 2);
    slot.Replace(std::move(block), length);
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
    const auto fill = [&](uint64_t* words) { // zero-filled words: an appended terminator is already there
        uint8_t* data = reinterpret_cast<uint8_t*>(words);
        if (swapFromBigEndian)
            CopySwapped(data, in, length, element);
        else
            std::memcpy(data, in, length);
    };
    if (stored <= KeptValues::kMaxLength && IsRepeatingColumn(column)) {
        uint64_t words[KeptValues::kWords] = {};
        fill(words);
        if (const uint8_t* kept = KeptValues::Find(words, stored)) {
            PutShared(column, kept, stored);
            return true;
        }
    }
    if (uint64_t* room = PackingRoom(stored)) {
        fill(room);
        PutShared(column, room, stored);
        return true;
    }
    uint64_t* words = nullptr;
    Block block = NewBlock(stored, words);
    fill(words);
    Put(column, std::move(block), stored);
    return true;
}

CEntryData::Slot* CEntryData::SlotAt(ColumnId column)
{
    return std::lower_bound(m_slots, SlotsEnd(), column, [](const Slot& slot, ColumnId c) { return slot.Column() < c; });
}

const CEntryData::Slot* CEntryData::Stored(ColumnId column) const
{
    const Slot* at = const_cast<CEntryData*>(this)->SlotAt(column);
    return at != SlotsEnd() && at->Column() == column ? at : nullptr;
}

void CEntryData::Insert(Slot* at, Slot slot)
{
    const size_t index = size_t(at - m_slots);
    if (m_count == m_capacity) {
        // Two slots at a time: a record's columns are set one by one, and
        // doubling would leave a third of the slots of a typical song unused.
        const size_t capacity = size_t(m_count) + 2;
        MoveSlots(reinterpret_cast<Slot*>(new uint64_t[capacity]), capacity, kSlotsOwn);
    }
    if (index == m_count) {
        new (m_slots + index) Slot(std::move(slot));
    } else {
        new (m_slots + m_count) Slot(std::move(m_slots[m_count - 1]));
        for (size_t i = m_count - 1; i > index; --i)
            m_slots[i] = std::move(m_slots[i - 1]);
        m_slots[index] = std::move(slot);
    }
    ++m_count;
}

void CEntryData::Erase(Slot* at)
{
    for (Slot* next = at + 1; next != SlotsEnd(); ++at, ++next)
        *at = std::move(*next);
    --m_count;
    m_slots[m_count].~Slot();
}

void CEntryData::Put(ColumnId column, Block block, uint32_t length)
{
    Slot* const at = SlotAt(column);
    const bool present = at != SlotsEnd() && at->Column() == column;
    if (!block) {
        if (present)
            Erase(at);
        return;
    }
    if (present)
        at->Replace(std::move(block), length);
    else
        Insert(at, Slot(column, std::move(block), length));
}

void CEntryData::PutShared(ColumnId column, const void* shared, uint32_t length)
{
    Slot* const at = SlotAt(column);
    if (at != SlotsEnd() && at->Column() == column)
        at->ReplaceShared(shared, length);
    else
        Insert(at, Slot(column, shared, length));
}

bool CEntryData::ShareText(ColumnId column, const char16_t* text)
{
    if (column >= kColumnCount || GetColumnValueType(column) != kValueText)
        return false;
    const std::unique_lock<CLock> guard = StoreGuard(*this);
    const size_t length = text != nullptr ? (valuetext::Length(text) + 1) * sizeof(char16_t) : 0;
    if (text == nullptr)
        Put(column, nullptr, 0);
    else if (length > UINT32_MAX)
        return false;
    else if (Slot::CanView(text))
        PutShared(column, text, static_cast<uint32_t>(length));
    else // no slot can view it: a copy
        return StoreLocked(column, text, static_cast<uint32_t>(length), false);
    return true;
}

bool CEntryData::ShareTextHead(ColumnId column, const char16_t* text, size_t units)
{
    if (column >= kColumnCount || GetColumnValueType(column) != kValueText || text == nullptr ||
        units >= kLongLength / sizeof(char16_t))
        return false;
    const std::unique_lock<CLock> guard = StoreGuard(*this);
    // The length counts a terminator, as every stored text's does; where
    // the text goes on, the readers put one in its place.
    PutShared(column, text, static_cast<uint32_t>((units + 1) * sizeof(char16_t)));
    return true;
}

const char16_t* CEntryData::GetTextStart(ColumnId column, size_t& limit) const
{
    limit = SIZE_MAX;
    if (column >= kColumnCount || GetColumnValueType(column) != kValueText)
        return nullptr;
    const std::unique_lock<CLock> guard = StoreGuard(*this);
    const Slot* slot = Stored(column);
    if (slot == nullptr)
        return nullptr;
    if (IsTextHead(*slot))
        limit = slot->Length() / sizeof(char16_t) - 1;
    return reinterpret_cast<const char16_t*>(slot->Bytes());
}

std::u16string_view CEntryData::GetTextView(ColumnId column) const
{
    size_t limit = 0;
    const char16_t* text = GetTextStart(column, limit);
    if (text == nullptr)
        return {};
    return limit != SIZE_MAX ? std::u16string_view(text, limit) : std::u16string_view(text);
}

bool CEntryData::SetValue(ColumnId column, const void* bytes, uint32_t length)
{
    if (column >= kColumnCount)
        return false;
    const std::unique_lock<CLock> guard = StoreGuard(*this);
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
    if (GetColumnValueType(column) == kValueText)
        return SetValue(column, text, 0);
    uint64_t number = 0;
    uint32_t length = 0;
    return ParseNumber(column, text, number, length) && SetValue(column, &number, length);
}

bool CEntryData::HoldsNumberFromText(ColumnId column, const char16_t* text) const
{
    uint64_t number = 0;
    uint32_t length = 0;
    if (column >= kColumnCount || !ParseNumber(column, text, number, length))
        return false;
    const std::unique_lock<CLock> guard = StoreGuard(*this);
    const Slot* slot = Stored(column);
    return slot != nullptr && slot->Length() == length && std::memcmp(slot->Bytes(), &number, length) == 0;
}

uint32_t CEntryData::GetValueLength(ColumnId column) const
{
    if (column >= kColumnCount)
        return 0;
    const std::unique_lock<CLock> guard = StoreGuard(*this);
    const Slot* slot = Stored(column);
    return slot != nullptr ? slot->Length() : 0;
}

bool CEntryData::GetValueBytes(ColumnId column, void* destination, uint32_t& length) const
{
    if (column >= kColumnCount)
        return false;
    const std::unique_lock<CLock> guard = StoreGuard(*this);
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
    if (n > stored - 2 && IsTextHead(*slot)) // the terminator in place of the text that goes on
        std::memset(static_cast<uint8_t*>(destination) + (stored - 2), 0, n - (stored - 2));
    length = n;
    return true;
}

bool CEntryData::FormatValueText(ColumnId column, std::u16string& out) const
{
    if (column >= kColumnCount)
        return false;
    const std::unique_lock<CLock> guard = StoreGuard(*this);
    const Slot* slot = Stored(column);
    if (slot == nullptr)
        return false;
    const uint8_t* data = BytesOf(slot);
    switch (GetColumnValueType(column)) {
    case kValueText:
        if (IsTextHead(*slot))
            out.assign(reinterpret_cast<const char16_t*>(data), slot->Length() / sizeof(char16_t) - 1);
        else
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
    const std::unique_lock<CLock> guard = StoreGuard(*this);
    const Slot* slot = Stored(column);
    // The caller reads a terminated text: a view of a text's head becomes a
    // copy of its own (under the store's lock, like any change of a slot;
    // the view's text stays as it was for readers that took it).
    if (slot != nullptr && IsTextHead(*slot))
        const_cast<CEntryData*>(this)->KeepTextHead(*const_cast<Slot*>(slot));
    return BytesOf(slot);
}

bool CEntryData::HasAnyValue() const
{
    const std::unique_lock<CLock> guard = StoreGuard(*this);
    for (const Slot* slot = m_slots; slot != SlotsEnd(); ++slot)
        if (slot->Bytes() != nullptr)
            return true;
    return false;
}

void CEntryData::RemoveAll()
{
    const std::unique_lock<CLock> guard = StoreGuard(*this);
    ClearSlots();
    m_packed.reset();
}

bool CEntryData::Serialize(uint8_t* buffer, size_t capacity, size_t& length, bool bigEndian) const
{
    const std::unique_lock<CLock> guard = StoreGuard(*this);
    bool any = false;
    size_t total = 0;
    for (const Slot& slot : SlotRange()) {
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
    for (const Slot& slot : SlotRange()) {
        const ColumnValueType type = GetColumnValueType(slot.Column());
        const uint32_t n = slot.Length();
        if (type == kValueText ? n <= 2 : n == 0)
            continue;
        WriteU32(out, slot.Column(), bigEndian);
        WriteU32(out + 4, n, bigEndian);
        // A view of a text's head is written with a terminator after it.
        const bool head = IsTextHead(slot);
        const uint32_t copied = head ? n - 2 : n;
        if (bigEndian)
            CopySwapped(out + 8, BytesOf(&slot), copied, GetValueTypeSize(type));
        else
            std::memcpy(out + 8, BytesOf(&slot), copied);
        if (head)
            out[8 + copied] = out[8 + copied + 1] = 0;
        out += 8 + size_t(n);
    }
    return true;
}

void CEntryData::Deserialize(const uint8_t* data, size_t size, bool bigEndian)
{
    if (data == nullptr)
        return;
    const std::unique_lock<CLock> guard = StoreGuard(*this);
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
