#pragma once

#include "core/ReferenceCounter.h"
#include "library/songs/EntryData.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class CEntry;
class CSongInfo;

// Measures display texts in pixels in the current GUI font. The GUI toolkit
// installs its implementation (it makes the current drawing layer the
// drawing context for the measurement and restores the previous one); until
// one is installed every width is 0. Tests install a fixed-width stand-in.
class ITextWidthMeasurer {
public:
    virtual ~ITextWidthMeasurer() = default;
    virtual int32_t MeasureTextWidth(const char16_t* text, size_t length) = 0;
};
void SetTextWidthMeasurer(ITextWidthMeasurer* measurer);
ITextWidthMeasurer* GetTextWidthMeasurer();

// Counts the sort value changes of every entry (after the entry's own
// count): while it stays the same, no sort text anywhere changed.
uint32_t GetSortTextChangeCount();
// Counts the stored value changes of every entry (SetValue, SetText, shared
// text changes, copies and reads of flat blocks): while it stays the same,
// no stored value anywhere changed.
uint32_t GetValueChangeCount();

// The object that shows an entry (a table row); told when the entry goes.
class IEntryOwner {
public:
    virtual ~IEntryOwner() = default;
    virtual void OnEntryDestroyed(CEntry* entry) = 0;
};

// CEntry: the row type of the library: a reference-counted set of typed
// column values with cached display texts, cached pixel widths and an
// optional second value per column (the sort value) used by searches and
// sorts. Song records, list entries and history rows derive from it.
//
// Threads: each value store locks itself per access. The formatted display
// texts and the widths share one list, grown by readers on any thread (the
// GUI measuring a cell, the journal writer formatting a column): every look
// into it and every change of it holds the value store's lock. The sort
// caches are not locked: a caller reading texts on another thread than the
// one changing values holds the song data lock (song records) or the lock of
// the owning table or list, and the same holds for a text pointer used after
// the call. Counts change under the global reference lock. Not for the audio
// thread.
class CEntry : public CReferenceCounter {
public:
    CEntry();
    ~CEntry() override;

    // Display text of the column, made on first use and cached; null for an
    // empty column, a column of 70 or more, or a type without text form. The
    // pointer stays valid until the column changes.
    virtual const char16_t* GetText(ColumnId column);
    // The stored bytes or null.
    virtual const void* GetValue(ColumnId column);
    // Stores raw bytes (length from the column's type; `length` may give it for
    // a text or narrow text block); clears the cached text and width; runs
    // Changed when `notify` is set. Ids of 70 or more are ignored.
    virtual void SetValue(ColumnId column, const void* bytes, bool notify, uint32_t length = 0);
    // As SetValue, storing the value parsed from the text by the column's type.
    virtual void SetText(ColumnId column, const char16_t* text, bool notify);
    // Display text of the sort value; null when none was set.
    virtual const char16_t* GetSortText(ColumnId column);
    // The text a text column's sort text is read from without making one:
    // with `lowerCase` set on return, the sort text is that text in lower
    // case (valuetext::ToLower of each unit). Searches and sorts use it; the
    // pointer stays valid as GetSortText's does.
    virtual const char16_t* GetSortTextSource(ColumnId column, bool& lowerCase);
    // The same read where it is stored, for readers that take a length: its
    // first unit (null: no sort text), the text ending at its terminator or
    // after `limit` units, whichever comes first (`limit` SIZE_MAX: at its
    // terminator). A value that views the head of another text
    // (CEntryData::ShareTextHead: a song's folder, the head of its path) is
    // read so, with no copy made; valid as GetSortTextSource's pointer is.
    virtual const char16_t* GetSortTextStart(ColumnId column, bool& lowerCase, size_t& limit);
    // The same as a view of the text; a view without data: no sort text.
    std::u16string_view GetSortTextSourceView(ColumnId column, bool& lowerCase);
    // Stores the sort value from a text; never notifies.
    virtual void SetSortText(ColumnId column, const char16_t* text);
    // For a text column holding a value: the sort text becomes the value in
    // lower case, as SetSortText with valuetext::ToLowerCopy of the value
    // would store it (no copy is made); false, nothing changed, otherwise.
    bool SetLowerCaseSortText(ColumnId column);
    // For a number column (integer, percent, real) holding a value: the sort
    // text becomes the value itself, as SetSortText with any text that
    // parses to the stored number stores it (nothing is parsed); false,
    // nothing changed, otherwise.
    bool SetSortTextFromValue(ColumnId column);
    // Counts the changes of the sort values: a copy of sort texts taken with
    // one count is current while the count stays the same.
    uint32_t GetSortVersion() const { return m_sortVersion.load(std::memory_order_acquire); }
    // Pixel width of the display text, measured once and cached; 0 without
    // text or for a column of 70 or more.
    virtual int32_t GetTextWidth(ColumnId column);
    // The flat block of the values (see CEntryData::Serialize).
    virtual bool Serialize(uint8_t* buffer, size_t capacity, size_t& length, bool bigEndian);
    // Copies every value of another entry through its native flat block;
    // nothing is notified. Cached display texts and widths are dropped, since
    // a cached text may point at a value that the copy replaced.
    virtual void CopyFrom(CEntry* other);
    // Reads a flat block into the value store without notifying (used on
    // entries just made); drops cached display texts and widths.
    virtual void Deserialize(const uint8_t* data, size_t size, bool bigEndian);
    // Value of column 1, -1 when absent.
    virtual int32_t GetId();
    virtual ColumnId InvalidateTextWidth(ColumnId column);
    // Counts every dropped text width of any entry (each InvalidateTextWidth
    // and each drop of an entry's cached texts): views that keep the widest
    // texts of their rows know from it that none has changed.
    static uint64_t TextWidthGeneration();
    // Change hook: nothing here; history rows override it.
    virtual void Changed() {}
    virtual void SetOwner(IEntryOwner* owner) { m_owner = owner; }
    virtual IEntryOwner* GetOwner() { return m_owner; }
    // The song record the entry stands for; none here (list entries override).
    virtual CSongInfo* GetSong() { return nullptr; }
    virtual void ClearDisplayText(ColumnId column);
    virtual void ClearSortDisplayText(ColumnId column);

    // The stored sort value (raw bytes) or null.
    virtual const void* GetSortValue(ColumnId column);
    // The flat block as a vector (empty when nothing was written).
    std::vector<uint8_t> SerializeToVector(bool bigEndian);

    CEntryData& Data() { return m_data; }
    const CEntryData& Data() const { return m_data; }

protected:
    // The display text of a number that the derived entry keeps outside the
    // value store, made once and cached with the formatted texts (a change
    // of the column's value drops it, as it drops any cached text).
    const char16_t* CachedNumberText(ColumnId column, int32_t number);

    // Changes texts that the derived entry owns and the value store shows as
    // views (CEntryData::ShareText): keeps the sort texts the columns' old
    // values serve, runs `change` under the value store's lock (it changes
    // the texts and shares them again through `data`, and calls nothing else
    // that locks), then drops the columns' cached texts and widths.
    void ChangeSharedTexts(std::initializer_list<ColumnId> columns, const std::function<void(CEntryData& data)>& change);

private:
    // What is kept of one column: its formatted display text (for a column
    // that is not text; a text column's display text is the stored value
    // itself and needs no copy) and the pixel width measured of its display
    // text. Either may be missing. Sixteen bytes, as a pair of a column and
    // a text pointer is.
    struct CachedColumn {
        static constexpr int32_t kNotMeasured = -1; // widths measured are 0 or more
        ColumnId column;
        int32_t width;
        std::unique_ptr<char16_t[]> text;
    };
    static_assert(sizeof(CachedColumn) == 16, "a kept column is two words");
    // The kept columns of one store: only those formatted or measured, each
    // once; a record formats and measures a few of its columns. An entry's
    // display texts and widths share one list (a second pointer in every
    // entry for the widths would cost more than it saves), guarded by the
    // value store's lock; the sort store's formatted sort texts have a list
    // of their own, without widths.
    using FormattedTexts = std::vector<CachedColumn>;
    // The sort values. A sort text equal to the column's value (digits,
    // texts already in lower case, a number column's text that parses to the
    // stored number) or to the value in lower case (the sort text of most
    // song columns) is not stored a second time: the column's "same as
    // value" or "lower case of value" bit is set and the value serves as
    // the sort text until the value changes (it is then copied here first,
    // so that a sort text changes only through SetSortText). A caller that
    // needs a lower-case sort text as one text gets it made here once. The
    // store of the texts kept apart is made by the first of them: a song
    // record whose every sort text is served by its values has none. Forty
    // bytes.
    struct SortStore {
        // Bit c: column c's sort text is its value; bit kColumnCount + c:
        // its value in lower case.
        using Bits = std::array<std::atomic<uint64_t>, (2 * kColumnCount + 63) / 64>;
        std::atomic<CEntryData*> data{nullptr};
        std::unique_ptr<FormattedTexts> formatted;
        Bits served{};

        SortStore() = default;
        SortStore(const SortStore&) = delete;
        SortStore& operator=(const SortStore&) = delete;
        ~SortStore() { delete data.load(std::memory_order_acquire); }

        // The texts kept apart, or null before the first.
        CEntryData* Data() const { return data.load(std::memory_order_acquire); }
        CEntryData& EnsureData();
        bool Has(uint32_t bit) const
        {
            return (served[bit / 64].load(std::memory_order_acquire) >> (bit % 64) & 1u) != 0;
        }
        void Put(uint32_t bit, bool on)
        {
            const uint64_t mask = uint64_t(1) << (bit % 64);
            if (on)
                served[bit / 64].fetch_or(mask, std::memory_order_acq_rel);
            else
                served[bit / 64].fetch_and(~mask, std::memory_order_acq_rel);
        }
        bool IsSameAsValue(ColumnId column) const { return Has(column); }
        bool IsLowerOfValue(ColumnId column) const { return Has(kColumnCount + column); }
        void PutSameAsValue(ColumnId column, bool on) { Put(column, on); }
        void PutLowerOfValue(ColumnId column, bool on) { Put(kColumnCount + column, on); }
        bool AnyServedByValue() const;
    };

    static const char16_t* FindCached(const std::unique_ptr<FormattedTexts>& cache, ColumnId column);
    static const char16_t* Cache(std::unique_ptr<FormattedTexts>& cache, ColumnId column, const std::u16string& formatted);
    static const char16_t* CachedText(CEntryData& data, std::unique_ptr<FormattedTexts>& cache, ColumnId column);
    static void ClearCached(std::unique_ptr<FormattedTexts>& cache, ColumnId column);
    // The kept column, added (with neither text nor width) when missing.
    static CachedColumn& KeptColumn(std::unique_ptr<FormattedTexts>& cache, ColumnId column);
    // Drops the column's text (else its width); a column left with neither
    // goes.
    static void Forget(FormattedTexts& cache, ColumnId column, bool text);
    // Holds the lock of the display texts and widths: the value store's,
    // which formatting a text takes again (it is re-entrant) and which waits
    // for no other lock while held. None for the record this thread fills
    // (FilledRecord), which no other thread can reach yet.
    std::unique_lock<CLock> LockDisplay() const;
    SortStore& EnsureSortStore();
    // The end of SetSortText: the column's sort text served by the value
    // (as it is, or in lower case) or stored from `text`.
    void PutSortText(SortStore& sort, ColumnId column, bool sameAsValue, bool lowerOfValue, const char16_t* text);
    void ForgetCachedTexts();
    // Before the column's value changes: a sort text served by the value is
    // copied into the sort store (kColumnCount: every column).
    void KeepSortTextOf(ColumnId column);
    // The lower-case sort text served by the value, stored as a text of its
    // own from now on.
    const char16_t* StoreLowerCaseSortText(ColumnId column);

    // First, so that it fills the reference count's word.
    std::atomic<uint32_t> m_sortVersion{0};
    CEntryData m_data;
    // The display texts formatted and the widths measured (a column not
    // listed has neither); made on the first of them. Under LockDisplay().
    std::unique_ptr<FormattedTexts> m_display;
    std::unique_ptr<SortStore> m_sort;              // made on first use
    IEntryOwner* m_owner = nullptr;                 // not counted
};

// A plain entry: a detached copy of a song's columns, and the base of the song
// record.
class CSongEntryData : public CEntry {
public:
    CSongEntryData() = default;
};
