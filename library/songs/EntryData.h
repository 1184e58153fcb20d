#pragma once

#include "core/Lock.h"
#include "library/songs/ColumnVocabulary.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// CEntryData: the value store of one library entry: up to one typed value per
// column id, each a byte block (a text's length includes its terminator).
// Owned by its entry, never shared. A short value of a column whose values
// repeat across a library (artist, album, label, genre, tempo, key, year,
// track number, ...) is not copied into each store: every store holding it
// views one kept copy of the process (see KeptValues), which is never freed.
//
// Threads: every read or change of a slot happens under the store's lock
// (one of a shared set picked by the store's address, see SharedLocks.h,
// taken by each call for its own duration); a pointer returned by
// GetValuePointer is not protected once the call returns, so callers that
// share an entry across threads hold the owner's lock while they use it.
class CEntryData {
public:
    CEntryData() = default;
    ~CEntryData();
    CEntryData(const CEntryData&) = delete;
    CEntryData& operator=(const CEntryData&) = delete;

    // Stores a copy of `length` bytes as the column's value; null bytes remove
    // the value. A length of 0 takes the length from the column's type (a
    // text's characters + terminator, one element otherwise). Refused (false,
    // nothing changed) for columns of 70 or more, for the type none, and for a
    // length shorter than one element or an odd text length, which no reader
    // could use safely. A stored text always ends in its terminator: when the
    // copied block lacks one, a terminator is appended (the stored length is
    // then one element longer than `length`).
    bool SetValue(ColumnId column, const void* bytes, uint32_t length);

    // Stores the value parsed from a text by the column's type: text copied,
    // integer / percent / real parsed in the C form (a null text stores 0),
    // a null text removes a text value. Other types: false, nothing changed.
    bool SetFromText(ColumnId column, const char16_t* text);

    // Length of the stored value in bytes, 0 when the slot is empty.
    uint32_t GetValueLength(ColumnId column) const;

    // With `destination` null reports the stored length; otherwise copies at
    // most `length` bytes and reports how many were copied. False when empty.
    bool GetValueBytes(ColumnId column, void* destination, uint32_t& length) const;

    // Display text of the value by its type into `out`. False for an empty
    // slot and for types without a text form (narrow text, flag, none).
    bool FormatValueText(ColumnId column, std::u16string& out) const;

    // The same into a caller buffer: with `destination` null reports the
    // UTF-16 units needed including the terminator; otherwise writes at most
    // `length` units (always terminated) and reports the units written.
    bool GetValueText(ColumnId column, char16_t* destination, uint32_t& length) const;

    // The stored bytes or null. Valid until the column is next set or removed.
    const void* GetValuePointer(ColumnId column) const;

    // Whether the column holds a number (integer, percent or real) equal to
    // the one SetFromText would store from the text. False for other types
    // and for an empty column.
    bool HoldsNumberFromText(ColumnId column, const char16_t* text) const;

    // Makes a text column a view of a terminated text that the caller owns
    // (null removes the column): no copy is stored. The caller keeps the text
    // unchanged and alive until the column is shared, set or removed again,
    // and changes it only while it holds Lock() (the view is then shared
    // again before the lock is let go). Read, copied and serialised like any
    // stored value. False (nothing changed) for a column that is not text.
    bool ShareText(ColumnId column, const char16_t* text);

    // As ShareText, the column's value being the first `units` characters of
    // the caller's text (which need not end there): no copy is stored while
    // only readers that take a length read it (GetValueLength, GetValueBytes,
    // GetTextView, FormatValueText, Serialize: each sees those characters and
    // a terminator). The first GetValuePointer, whose caller needs a
    // terminated text, makes the store keep a copy of them from then on (the
    // view's text is left as it is). False (nothing changed) for a column
    // that is not text, or for a text of kLongLength bytes or more.
    bool ShareTextHead(ColumnId column, const char16_t* text, size_t units);

    // A text column's value without its terminator; a null view when the
    // column holds none (or is not text). Nothing is copied or made; the
    // view is valid as GetValuePointer's pointer is.
    std::u16string_view GetTextView(ColumnId column) const;
    // The same without measuring the text: its first unit (null as above),
    // the text ending at its terminator or after `limit` units, whichever
    // comes first (`limit` SIZE_MAX for a text that ends in its terminator).
    const char16_t* GetTextStart(ColumnId column, size_t& limit) const;

    bool HasAnyValue() const;
    void RemoveAll();

    // The flat block: one record per present value in rising column id, each
    // id (u32), length (u32), value bytes; no header. Text values that are only
    // a terminator and empty values are skipped. `length` receives the block
    // size (also when `buffer` is null). With a buffer, it is written only
    // when `capacity` holds the whole block; false otherwise. False (length
    // untouched) when the store holds no value at all. Big-endian order swaps
    // id, length and every element of each value by its type's element size.
    bool Serialize(uint8_t* buffer, size_t capacity, size_t& length, bool bigEndian) const;

    // Reads a flat block. Records with an id of 70 or more, a length of 0,
    // shorter than one element, or an odd text length are skipped; a record
    // that claims more bytes than remain ends the reading. Never reads outside
    // [data, data + size).
    void Deserialize(const uint8_t* data, size_t size, bool bigEndian);

    CLock& Lock() const;

    // Held by a loader while it fills a store that no other thread can reach
    // yet: the values it stores (other than kept values and views) are laid
    // one after the other in a room of the loading thread instead of a heap
    // block each, and its slots in another; when the packing ends both move
    // into one block of the store, exactly as big as they are.
    // A packed value that is later replaced or removed leaves its bytes in
    // that block until the store goes (or RemoveAll). Ends before the store
    // is published or released. A store packs once: a later packing of it
    // stores its values as blocks of their own, as without one. One packing
    // at a time on a thread.
    class Packing {
    public:
        explicit Packing(CEntryData& store);
        ~Packing();
        Packing(const Packing&) = delete;
        Packing& operator=(const Packing&) = delete;

    private:
        friend class CEntryData;
        // The room's words, where the next value goes, and how many there are.
        CEntryData* m_store = nullptr;
        uint64_t* m_room = nullptr;
        size_t m_used = 0;
        size_t m_capacity = 0;
    };

private:
    // The value, 8-byte aligned and zero-padded to whole words, so that even
    // a bad reader of a short value stays inside. A value of kLongLength
    // bytes or more is preceded by a word that holds its length.
    using Block = std::unique_ptr<uint64_t[]>;
    static constexpr uint32_t kLongLength = (1u << 9) - 1;
    // A zero-filled block for a value of `length` bytes; `words` receives
    // where the value goes.
    static Block NewBlock(uint32_t length, uint64_t*& words);

    // One value: an owned block, or a view of bytes kept elsewhere: a text
    // the owner of the store keeps (see ShareText), a kept value or a packed
    // value. One word: a typical song holds twenty of them. A value's
    // address fits in 48 bits and is at least 2-byte aligned (the texts of
    // views are UTF-16): the address's low bit says whether the slot owns
    // its block, the top 16 bits hold the column and the length. A long
    // length (kLongLength or more) is kept in the first word of an owned
    // block; a view's is its text's (a view is always a whole terminated
    // text, and the only view as long: kept and packed values are shorter).
    class Slot {
    public:
        Slot(ColumnId column, Block block, uint32_t length);
        Slot(ColumnId column, const void* shared, uint32_t length);
        Slot(Slot&& other) noexcept;
        Slot& operator=(Slot&& other) noexcept;
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;
        ~Slot() { Free(); }

        const uint8_t* Bytes() const;
        uint32_t Length() const;
        ColumnId Column() const { return ColumnId((m_word >> kColumnShift) & 0x7F); }
        void Replace(Block block, uint32_t length);
        void ReplaceShared(const void* shared, uint32_t length);
        // Whether a view of `pointer` fits in a slot.
        static bool CanView(const void* pointer);
        // Whether the slot views bytes kept elsewhere whose last two are not
        // zero; of text values only a view of a text's head (ShareTextHead,
        // shorter than kLongLength) does. Asked at every read of a value.
        bool IsUnterminatedView() const
        {
            const uint32_t length = ShortLength();
            if (!IsShared() || length < 2 || length == kLongLength)
                return false;
            const uint8_t* bytes = static_cast<const uint8_t*>(Pointer());
            return (bytes[length - 2] | bytes[length - 1]) != 0;
        }

    private:
        static constexpr uint64_t kPointerMask = (uint64_t(1) << 48) - 2;
        static constexpr uint64_t kSharedBit = 1;
        static constexpr unsigned kColumnShift = 48;
        static constexpr unsigned kLengthShift = 55;

        const void* Pointer() const { return reinterpret_cast<const void*>(uintptr_t(m_word & kPointerMask)); }
        void Set(const void* pointer, uint32_t length, bool shared);
        bool IsShared() const { return (m_word & kSharedBit) != 0; }
        uint32_t ShortLength() const { return uint32_t(m_word >> kLengthShift); }
        void Free();

        // Bit 0 set for a view, bits 1-47 the address, 48-54 the column,
        // 55-63 the length (kLongLength: see above).
        uint64_t m_word = 0;
    };
    static_assert(kColumnCount <= 128, "a slot keeps the column in 7 bits");
    static_assert(sizeof(Slot) == 8, "a slot is one word");

    bool StoreLocked(ColumnId column, const void* bytes, uint32_t length, bool swapFromBigEndian);
    static const uint8_t* BytesOf(const Slot* slot);
    Slot* SlotAt(ColumnId column);
    Slot* SlotsEnd() const { return m_slots + m_count; }
    struct SlotSpan {
        const Slot* first;
        const Slot* last;
        const Slot* begin() const { return first; }
        const Slot* end() const { return last; }
    };
    SlotSpan SlotRange() const { return {m_slots, SlotsEnd()}; }
    // Whether the slot is a view of the head of a text (ShareTextHead): a
    // text whose last unit is not the terminator. Every other text slot ends
    // in one.
    static bool IsTextHead(const Slot& slot)
    {
        return slot.IsUnterminatedView() && GetColumnValueType(slot.Column()) == kValueText;
    }
    // Replaces a view of a text's head by a terminated copy of it.
    void KeepTextHead(Slot& slot);

    // The slot of a column, or null when none is stored.
    const Slot* Stored(ColumnId column) const;
    // Stores (or replaces) the column's value; an empty block removes it.
    void Put(ColumnId column, Block block, uint32_t length);
    // Makes the column a view of bytes kept elsewhere.
    void PutShared(ColumnId column, const void* shared, uint32_t length);
    // Inserts a new slot before `at`, growing the slots two at a time.
    void Insert(Slot* at, Slot slot);
    void Erase(Slot* at);
    // Moves the slots to `to` (room for them, no slots yet), where there is
    // room for `capacity`.
    void MoveSlots(Slot* to, size_t capacity, uint8_t home);
    // Removes every slot; the slots' own block goes too.
    void ClearSlots();

    // Words of the packing's room for a value of `length` bytes, zero-filled,
    // or null when the room is full (or this store is not being packed).
    uint64_t* PackingRoom(uint32_t length);
    // The end of a packing: moves the values in the room into m_packed.
    void Pack(const Packing& packing);

    // The slots a packing left and after them the values it laid together;
    // the slots of those still stored view them.
    std::unique_ptr<uint64_t[]> m_packed;
    // Only the columns that hold a value, in rising column order: a typical
    // song fills a dozen of the 70 columns. `m_count` of them, room for
    // `m_capacity`, in a block of their own (grown two at a time), at the
    // head of m_packed, or in the room of the packing under way.
    static constexpr uint8_t kSlotsOwn = 0;
    static constexpr uint8_t kSlotsPacked = 1;
    static constexpr uint8_t kSlotsRoom = 2;
    Slot* m_slots = nullptr;
    uint8_t m_count = 0;
    uint8_t m_capacity = 0;
    uint8_t m_slotsHome = kSlotsOwn;
};
