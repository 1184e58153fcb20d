#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace platform {
class CFileReplacement;
}

// One item of a preference record: a key and a value text.
struct CRecordItem {
    CRecordItem() = default;
    CRecordItem(std::u16string itemKey, std::u16string itemValue)
        : key(std::move(itemKey)), value(std::move(itemValue))
    {
    }
    std::u16string key;
    std::u16string value;
};
using CRecordItemList = std::vector<CRecordItem>;

// CRecordManager: reader and writer of the preference record files
// ("neworder.pref", "collapsed.pref", "window.pref", the older ".zqc" crate
// files). The format is UTF-16 big-endian without a byte-order mark, every
// line ended by one line feed (no carriage return is written or removed),
// at most kMaxLineUnits units per line including the line feed. A record is
// the line "[begin record]", item lines "[key]value", and "[end record]";
// markers and keys compare exactly. Lines outside records are ignored.
//
// Reading: SetPath, OpenForRead, ReadRecord while it answers true, FindItem /
// FindNextItem / GetFoundValue over each record, Close. A record cut short
// (no end marker, a NUL unit, the end of the file inside it, a last line
// without its line feed) is dropped whole and ends the reading.
//
// Writing: SetPath, OpenForWrite, WriteBeginRecord / WriteItem /
// WriteEndRecord, Close. The new contents go to a file beside the old one
// (platform::CFileReplacement) and replace it only when Close commits them
// (after reading them back and comparing them with what was written, then
// syncing them): a failed or interrupted write leaves the old file whole.
// An item the format cannot carry (a line longer than kMaxLineUnits, a key holding "]",
// a line feed or NUL in key or value) is refused by WriteItem rather than
// written as a line that would read back as other items.
//
// Threads: one thread at a time uses an object, from opening to closing.
class CRecordManager {
public:
    // A line, its line feed included, is at most this many UTF-16 units.
    static constexpr size_t kMaxLineUnits = 2047;
    // "[", key, "]", value, line feed.
    static constexpr size_t kMaxItemTextUnits = kMaxLineUnits - 3;

    CRecordManager();
    ~CRecordManager();
    CRecordManager(const CRecordManager&) = delete;
    CRecordManager& operator=(const CRecordManager&) = delete;

    // Closes the open file (a write not yet committed is dropped) and
    // remembers the path (file system bytes, UTF-8).
    void SetPath(const std::string& path);
    void SetPath(const std::u16string& path);
    const std::string& GetPath() const { return m_path; }

    // Closes the open file and opens the path for reading; false when it
    // cannot be opened.
    bool OpenForRead();
    // Closes the open file and starts writing the new contents of the path
    // beside it; false (reason in Error) when that cannot start.
    bool OpenForWrite();
    // Closes the open file. After OpenForWrite this puts the new contents in
    // place; false (the old file untouched, reason in Error) when any write
    // or the replacement failed or an item was refused. True otherwise.
    bool Close();
    bool IsOpen() const { return m_readFile != nullptr || m_writer != nullptr; }
    // Why the last write or commit failed; empty when nothing failed.
    const std::string& Error() const { return m_error; }

    // Replaces the items by those of the next record; true when a whole
    // record was read.
    bool ReadRecord();

    // Cursor on the first item whose key equals `key` exactly.
    bool FindItem(const std::u16string& key);
    // One item on from the cursor, then as FindItem.
    bool FindNextItem(const std::u16string& key);
    // Value and key under the cursor; empty when the cursor is on no item.
    std::u16string GetFoundValue() const;
    std::u16string GetFoundKey() const;

    // The items of the record read last, in file order.
    const CRecordItemList& GetItems() const { return m_items; }
    void ClearItems();

    // Write operations; each does nothing (false) without a file open for
    // writing. WriteItem writes nothing for an empty key or value part, and
    // refuses (false, nothing written, Close then fails) an item that the
    // format cannot carry.
    bool WriteBeginRecord();
    bool WriteItem(const std::u16string& key, const std::u16string& value);
    bool WriteEndRecord();
    // Begin marker, every item, end marker.
    bool WriteRecord(const CRecordItemList& items);

    // Whether WriteItem accepts the pair.
    static bool CanWriteItem(const std::u16string& key, const std::u16string& value);

private:
    enum class LineRead { kLine, kFailed };
    LineRead ReadLine(std::u16string& line);
    bool AtEndOfFile();
    bool WriteUnits(const std::u16string& text);
    void Fail(const std::string& why);
    // The new contents, read back from the file beside the old one, are the
    // bytes written (their count and hash).
    bool ReadsBackAsWritten();

    // A count and 64-bit FNV-1a hash of bytes.
    struct WrittenBytes {
        uint64_t count = 0;
        uint64_t hash = 14695981039346656037ull;
        void Add(unsigned char byte)
        {
            ++count;
            hash = (hash ^ byte) * 1099511628211ull;
        }
    };

    std::string m_path;
    std::FILE* m_readFile = nullptr;
    std::unique_ptr<platform::CFileReplacement> m_writer;
    bool m_writeFailed = false;
    std::string m_error;
    WrittenBytes m_written;
    CRecordItemList m_items;
    size_t m_cursor = 0; // == m_items.size(): on no item
};
