/*
 * Reads and writes preference records as UTF-16 big-endian lines. Reading fills one record's item
 * list at a time, and the Find methods move a cursor over it that the GetFound methods read.
 * Writing sends each line through WriteUnits, which also keeps a running count and hash of the
 * bytes; Close compares these with the new file and then commits or discards it. The first failure
 * is remembered by Fail, blocks later writes and makes Close discard.
 */
#include "library/RecordManager.h"

#include "core/AppUtilities.h"
#include "core/TextConversion.h"
#include "platform/FileReplacement.h"

namespace {
const std::u16string kBeginRecord = u"[begin record]";
const std::u16string kEndRecord = u"[end record]";

// "[key]value" (the line feed already cut off) into an item; false when the
// line has no "[" or the key or value is empty.
bool ParseItemLine(const std::u16string& line, CRecordItem& item)
{
    // Text before the first "[" is ignored, and the first "]" after it ends the key: "x[A]b[c]"
    // gives key "A" and value "b[c]".
    const size_t open = line.find(u'[');
    if (open == std::u16string::npos)
        return false;
    const size_t keyStart = open + 1;
    const size_t close = line.find(u']', keyStart);
    std::u16string key;
    std::u16string value;
    // Without a "]" the value stays empty, so the test below rejects the line.
    if (close == std::u16string::npos) {
        key = line.substr(keyStart);
    } else {
        key = line.substr(keyStart, close - keyStart);
        value = line.substr(close + 1);
    }
    if (key.empty() || value.empty())
        return false;
    item.key = std::move(key);
    item.value = std::move(value);
    return true;
}
} // namespace

// Defined here, as is the destructor, because the header only forward-declares the file
// replacement class and the unique_ptr needs the whole type.
CRecordManager::CRecordManager() = default;

CRecordManager::~CRecordManager()
{
    Close();
}

void CRecordManager::SetPath(const std::string& path)
{
    Close();
    m_path = path;
}

void CRecordManager::SetPath(const std::u16string& path)
{
    SetPath(WideToUtf8(path));
}

bool CRecordManager::OpenForRead()
{
    Close();
    if (m_path.empty())
        return false;
    m_readFile = std::fopen(m_path.c_str(), "rb");
    return m_readFile != nullptr;
}

bool CRecordManager::OpenForWrite()
{
    Close();
    m_error.clear();
    m_writeFailed = false;
    m_written = WrittenBytes{};
    // Kept local until Begin succeeds, so a failed start leaves IsOpen false and Close with
    // nothing to commit.
    auto writer = std::make_unique<platform::CFileReplacement>();
    if (m_path.empty() || !writer->Begin(m_path, platform::CFileReplacement::Options::LinksRefused())) {
        m_error = m_path.empty() ? std::string("no preference file path set") : writer->Error();
        return false;
    }
    m_writer = std::move(writer);
    return true;
}

bool CRecordManager::Close()
{
    bool ok = true;
    if (m_readFile) {
        std::fclose(m_readFile);
        m_readFile = nullptr;
    }
    if (m_writer) {
        // The check comes before the commit, while the old file is still in place; a mismatch goes
        // through Fail and so takes the discard branch below.
        if (!m_writeFailed && !ReadsBackAsWritten())
            Fail("the new " + m_path + " did not read back as written; the old file was kept");
        if (m_writeFailed) {
            m_writer->Discard();
            ok = false;
        } else if (!m_writer->Commit()) {
            Fail(m_writer->Error());
            ok = false;
        }
        m_writer.reset();
    }
    return ok;
}

void CRecordManager::Fail(const std::string& why)
{
    m_writeFailed = true;
    // The first reason is kept, since later failures usually follow from it.
    if (m_error.empty())
        m_error = why;
}

bool CRecordManager::AtEndOfFile()
{
    if (!m_readFile)
        return true;
    // Looks one byte ahead and puts it back, so the next line read starts at the same place.
    const int c = std::fgetc(m_readFile);
    if (c == EOF)
        return true;
    std::ungetc(c, m_readFile);
    return false;
}

CRecordManager::LineRead CRecordManager::ReadLine(std::u16string& line)
{
    char16_t buffer[kMaxLineUnits + 1];
    if (!ReadWideStringBigEndian(buffer, kMaxLineUnits + 1, m_readFile))
        return LineRead::kFailed; // a NUL unit or the end of the file
    line.assign(buffer);
    const size_t feed = line.find(u'\n');
    if (feed != std::u16string::npos)
        line.resize(feed);
    return LineRead::kLine;
}

bool CRecordManager::ReadRecord()
{
    ClearItems();
    if (!m_readFile || AtEndOfFile())
        return false;
    std::u16string line;
    for (;;) {
        if (ReadLine(line) == LineRead::kFailed)
            return false;
        if (AtEndOfFile())
            return false; // nothing can follow a marker or a stray last line
        if (line == kBeginRecord)
            break;
    }
    for (;;) {
        if (ReadLine(line) == LineRead::kFailed) {
            ClearItems();
            return false;
        }
        // Tested before the end of the file, so a record whose end marker is the last line counts
        // as whole, while an item line in that place drops the record.
        if (line == kEndRecord)
            return true;
        CRecordItem item;
        if (ParseItemLine(line, item))
            m_items.push_back(std::move(item));
        if (AtEndOfFile()) {
            ClearItems();
            return false;
        }
    }
}

bool CRecordManager::FindItem(const std::u16string& key)
{
    // With keys A, B, A, FindItem("A") stops at 0 and FindNextItem("A") at 2; one more call leaves
    // the cursor at 3, the list's size, where the found key and value are empty.
    for (m_cursor = 0; m_cursor < m_items.size(); ++m_cursor) {
        if (m_items[m_cursor].key == key)
            return true;
    }
    return false;
}

bool CRecordManager::FindNextItem(const std::u16string& key)
{
    if (m_cursor >= m_items.size())
        return false;
    for (++m_cursor; m_cursor < m_items.size(); ++m_cursor) {
        if (m_items[m_cursor].key == key)
            return true;
    }
    return false;
}

std::u16string CRecordManager::GetFoundValue() const
{
    return m_cursor < m_items.size() ? m_items[m_cursor].value : std::u16string();
}

std::u16string CRecordManager::GetFoundKey() const
{
    return m_cursor < m_items.size() ? m_items[m_cursor].key : std::u16string();
}

void CRecordManager::ClearItems()
{
    m_items.clear();
    m_cursor = 0;
}

bool CRecordManager::WriteUnits(const std::u16string& text)
{
    if (!m_writer || m_writeFailed)
        return false;
    if (WriteWideStringBigEndian(text, m_writer->Stream()) != static_cast<int>(text.size())) {
        Fail("could not write the preference file " + m_path);
        return false;
    }
    // Added high byte first, the order in the file: "[" counts as 00 5B. The read-back hashes file
    // bytes, so the orders must agree.
    for (char16_t unit : text) {
        m_written.Add(static_cast<unsigned char>(unit >> 8));
        m_written.Add(static_cast<unsigned char>(unit & 0xFF));
    }
    return true;
}

bool CRecordManager::ReadsBackAsWritten()
{
    std::FILE* stream = m_writer ? m_writer->Stream() : nullptr;
    // A stream must be flushed or repositioned between writing and reading; the flush also brings
    // out errors of buffered writes.
    if (!stream || std::fflush(stream) != 0 || std::fseek(stream, 0, SEEK_SET) != 0)
        return false;
    WrittenBytes read;
    unsigned char piece[8192];
    size_t got = 0;
    while ((got = std::fread(piece, 1, sizeof piece, stream)) > 0) {
        for (size_t i = 0; i < got; ++i)
            read.Add(piece[i]);
    }
    const bool same = !std::ferror(stream) && read.count == m_written.count && read.hash == m_written.hash;
    std::fseek(stream, 0, SEEK_END);
    return same;
}

bool CRecordManager::WriteBeginRecord()
{
    return WriteUnits(kBeginRecord + u"\n");
}

bool CRecordManager::WriteEndRecord()
{
    return WriteUnits(kEndRecord + u"\n");
}

bool CRecordManager::CanWriteItem(const std::u16string& key, const std::u16string& value)
{
    // The limit leaves room for two brackets and the line feed: a key of 4 and a value of 2040
    // units make 2044, a line of 2047.
    if (key.size() + value.size() > kMaxItemTextUnits)
        return false;
    // The explicit length 3 keeps the NUL in the set; without it the literal would end there.
    if (key.find_first_of(std::u16string(u"]\n\0", 3)) != std::u16string::npos)
        return false;
    return value.find_first_of(std::u16string(u"\n\0", 2)) == std::u16string::npos;
}

bool CRecordManager::WriteItem(const std::u16string& key, const std::u16string& value)
{
    if (!m_writer || m_writeFailed)
        return false;
    if (!CanWriteItem(key, value)) {
        Fail("a preference item is too long or holds a line break: " + m_path + " was left as it was");
        return false;
    }
    return WriteUnits(u"[" + key + u"]" + value + u"\n");
}

bool CRecordManager::WriteRecord(const CRecordItemList& items)
{
    bool ok = WriteBeginRecord();
    // WriteItem stands before "&& ok" so it is called for each item; after a failure the calls
    // return false without writing.
    for (const CRecordItem& item : items)
        ok = WriteItem(item.key, item.value) && ok;
    return WriteEndRecord() && ok;
}
