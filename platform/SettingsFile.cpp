/*
 * Keeps named settings as escaped, tab-separated lines of one UTF-8 text file in the user's
 * configuration folder. Reads load and parse the whole file and then search the entries. Writes
 * and deletes go through ModifyEntries, which under WriteLock reads the file, lets a callback
 * change the entries in memory, formats them again and replaces the file if the text differs. In
 * memory a value is a kind plus raw little-endian bytes, and the text form is derived from both.
 * Errors come back as errno values, with 0 for success.
 */
#include "platform/SettingsFile.h"

#include "platform/FileReplacement.h"
#include "platform/Shell.h"
#include "platform/TextEncoding.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

const char kFileName[] = "settings.txt";
const char kLockName[] = "settings.lock";
const char kHeader[] = "# Tarvex settings: kind<TAB>name<TAB>value per line; kinds text, dword, binary\n";

// ---------------------------------------------------------------- escaping

void AppendUnitEscape(std::string& out, uint32_t unit)
{
    static const char digits[] = "0123456789ABCDEF";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4)
        out += digits[(unit >> shift) & 0xF];
}

// Turns UTF-16 into UTF-8 that holds no raw tab, line break or other control character below 0x20.
// ParseLine can therefore split on tabs, and ParseSettingsText on newlines, without looking inside
// a field.
std::string EscapeText(const char16_t* text, size_t length)
{
    std::string out;
    out.reserve(length);
    for (size_t i = 0; i < length; ++i) {
        const uint32_t c = text[i];
        // A valid surrogate pair is joined into one code point: D83D DE00 gives 0x10000 + (0x3D <<
        // 10) + 0x200 = 0x1F600. The check on i + 1 keeps a high surrogate at the very end from
        // reading past the text; it is escaped below instead.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            AppendUtf8(out, 0x10000 + ((c - 0xD800) << 10) + (static_cast<uint32_t>(text[i + 1]) - 0xDC00));
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            AppendUnitEscape(out, c); // unpaired surrogate: not representable in UTF-8
        } else if (c == '\\') {
            // The escape character itself must be doubled, or a literal backslash followed by t
            // would be read back as a tab.
            out += "\\\\";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            // Escaped because ParseSettingsText strips a carriage return before a newline, which
            // would eat one that ends a value.
            out += "\\r";
        } else if (c < 0x20 || c == 0x7F) {
            AppendUnitEscape(out, c);
        } else {
            AppendUtf8(out, c);
        }
    }
    return out;
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Strict decoding of one escaped field; false on any malformed byte.
bool UnescapeText(const char* s, size_t n, size_t maxUnits, std::u16string& out)
{
    out.clear();
    const auto* b = reinterpret_cast<const unsigned char*>(s);
    size_t i = 0;
    while (i < n) {
        // Stops as soon as the limit is reached with input left over, so an oversized field is not
        // decoded to its end.
        if (out.size() >= maxUnits)
            return false;
        uint32_t c = b[i];
        if (c == '\\') {
            if (i + 1 >= n)
                return false;
            const char e = s[i + 1];
            if (e == '\\') { out += u'\\'; i += 2; continue; }
            if (e == 't') { out += u'\t'; i += 2; continue; }
            if (e == 'n') { out += u'\n'; i += 2; continue; }
            if (e == 'r') { out += u'\r'; i += 2; continue; }
            // A unit escape takes six bytes: the backslash, the u and four digits. The length test
            // comes before the digits are read.
            if (e != 'u' || i + 6 > n)
                return false;
            uint32_t unit = 0;
            for (size_t k = 2; k < 6; ++k) {
                const int h = HexValue(s[i + k]);
                if (h < 0)
                    return false;
                unit = (unit << 4) | static_cast<uint32_t>(h);
            }
            // The unit is added without a surrogate check, so that the unpaired surrogates
            // EscapeText writes this way survive a round trip.
            out += static_cast<char16_t>(unit);
            i += 6;
            continue;
        }
        if (c < 0x20 || c == 0x7F)
            return false; // raw control characters never appear in the format
        uint32_t codePoint = 0;
        // This branch has no other step that advances i, so it relies on DecodeUtf8 to move i past
        // the sequence.
        if (!DecodeUtf8(b, n, i, codePoint))
            return false;
        AppendUtf16(out, codePoint);
    }
    // The test in the loop sees the size before each step, and a code point above 0xFFFF adds two
    // units. With a limit of 4 and 3 units present, a pair makes 5 and is refused here.
    return out.size() <= maxUnits;
}

bool ParseDword(const char* s, size_t n, uint32_t& value)
{
    // Ten digits are enough for 4294967295, the largest value. The cap also keeps the 64-bit sum
    // from overflowing, so the range test below sees the true number: 9999999999 is refused, not
    // wrapped.
    if (n == 0 || n > 10)
        return false;
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) {
        if (s[i] < '0' || s[i] > '9')
            return false;
        v = v * 10 + static_cast<uint64_t>(s[i] - '0');
    }
    if (v > 0xFFFFFFFFull)
        return false;
    value = static_cast<uint32_t>(v);
    return true;
}

bool ParseHex(const char* s, size_t n, std::vector<uint8_t>& bytes)
{
    // The size is checked before anything is reserved. Empty input passes and gives an empty
    // value, which is how FormatSettingsText writes a value without bytes.
    if (n % 2 != 0 || n / 2 > kMaxSettingValueBytes)
        return false;
    bytes.clear();
    bytes.reserve(n / 2);
    for (size_t i = 0; i < n; i += 2) {
        const int hi = HexValue(s[i]);
        const int lo = HexValue(s[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        bytes.push_back(static_cast<uint8_t>((hi << 4) | lo));
    }
    return true;
}

// A text value can be written as a "text" line when it is whole UTF-16
// units ending in one terminator; anything else keeps its bytes as binary.
bool IsWellFormedText(const std::vector<uint8_t>& bytes)
{
    return bytes.size() >= 2 && bytes.size() % 2 == 0 && bytes[bytes.size() - 2] == 0 && bytes[bytes.size() - 1] == 0;
}

// Splits a line at its first two tabs into kind, name and value. A further tab lands in the value,
// where each of the three decoders refuses it. On false the entry may be partly filled, so the
// caller has to discard it.
bool ParseLine(const char* s, size_t n, SettingEntry& entry)
{
    const void* tab1 = std::memchr(s, '\t', n);
    if (!tab1)
        return false;
    const size_t kindLength = static_cast<size_t>(static_cast<const char*>(tab1) - s);
    const char* nameStart = s + kindLength + 1;
    const size_t rest = n - kindLength - 1;
    const void* tab2 = std::memchr(nameStart, '\t', rest);
    if (!tab2)
        return false;
    const size_t nameLength = static_cast<size_t>(static_cast<const char*>(tab2) - nameStart);
    const char* valueStart = nameStart + nameLength + 1;
    const size_t valueLength = rest - nameLength - 1;

    // The name is decoded before the kind is looked at; an empty name or one over the limit makes
    // the whole line invalid.
    if (!UnescapeText(nameStart, nameLength, kMaxSettingNameLength, entry.name) || entry.name.empty())
        return false;
    const std::string kind(s, kindLength);
    if (kind == "text") {
        std::u16string text;
        // The limit leaves room for the two zero bytes that FromText adds, so the stored bytes
        // stay within kMaxSettingValueBytes.
        if (!UnescapeText(valueStart, valueLength, kMaxSettingValueBytes / 2 - 1, text))
            return false;
        entry.value = SettingValue::FromText(text);
        return true;
    }
    if (kind == "dword") {
        uint32_t v = 0;
        if (!ParseDword(valueStart, valueLength, v))
            return false;
        entry.value = SettingValue::FromDword(v);
        return true;
    }
    if (kind == "binary") {
        entry.value.kind = SettingKind::Binary;
        return ParseHex(valueStart, valueLength, entry.value.bytes);
    }
    return false;
}

// ---------------------------------------------------------------- files

// mkdir -p with private permissions; 0 or an errno value.
int MakeFolders(const std::string& path)
{
    if (path.empty())
        return ENOENT;
    // Creates each prefix in turn: for /a/b it makes /a at pos 2 and /a/b at pos 4. Starting at 1
    // skips the leading slash, and running up to path.size() includes the last part, which has no
    // slash after it.
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos != path.size() && path[pos] != '/')
            continue;
        const std::string part = path.substr(0, pos);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return errno;
    }
    // EEXIST is accepted above even when the existing name is not a folder, so the final path is
    // checked here.
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return errno;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

// Owns one descriptor and closes it on scope exit, which covers the many early returns of
// ReadFileText. Copying is disabled because two owners would close the same number twice.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : m_fd(fd) {}
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int Get() const { return m_fd; }
    int Release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

// Reads the whole settings file. 0 with empty text when it does not exist.
int ReadFileText(const std::string& path, std::string& text)
{
    text.clear();
    // O_NONBLOCK keeps open from waiting for a writer if the path is a FIFO; the S_ISREG test then
    // refuses it.
    FileDescriptor fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.Get() < 0)
        return errno == ENOENT ? 0 : errno;
    struct stat st;
    if (fstat(fd.Get(), &st) != 0)
        return errno;
    if (!S_ISREG(st.st_mode))
        return EINVAL;
    // Refuses an oversized file before any of it is read; the loop repeats the test on the bytes
    // really received.
    if (static_cast<uint64_t>(st.st_size) > kMaxSettingsFileBytes)
        return EFBIG;
    char buffer[65536];
    for (;;) {
        const ssize_t got = read(fd.Get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (got == 0)
            break;
        if (text.size() + static_cast<size_t>(got) > kMaxSettingsFileBytes)
            return EFBIG; // grew while we read it
        text.append(buffer, static_cast<size_t>(got));
    }
    return 0;
}

// Puts the text in place of the settings file (platform/FileReplacement.h);
// the old file stays untouched on any failure. 0 or an errno value.
int ReplaceFile(const std::string& folder, const std::string& text)
{
    CFileReplacement file;
    CFileReplacement::Options options;
    options.newFileMode = 0600;
    // The steps run in order and stop at the first that fails, after which ErrorNumber is asked
    // for the reason.
    if (file.Begin(folder + "/" + kFileName, options) && file.Write(text) && file.Commit())
        return 0;
    return file.ErrorNumber();
}

// A settings file that exists but cannot be read is never replaced (its
// values would be lost); the log says so once, not on every access (again
// only when the file or the reason changes).
void ReportUnreadable(const std::string& path, int error)
{
    static std::mutex mutex;
    static std::string reported;
    // Only the latest combination of error and path is remembered, so two failures that alternate
    // are each logged again.
    const std::string key = std::to_string(error) + " " + path;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (reported == key)
            return;
        reported = key;
    }
    std::fprintf(stderr,
                 "Tarvex: the settings file %s cannot be read (%s); it is left as it is and settings are neither "
                 "read from it nor saved to it\n",
                 path.c_str(), std::strerror(error));
}

// Reads the settings file for an operation, reporting one it cannot read.
int ReadSettingsText(const std::string& folder, std::string& text)
{
    const std::string path = folder + "/" + kFileName;
    const int error = ReadFileText(path, text);
    if (error != 0)
        ReportUnreadable(path, error);
    return error;
}

// Excludes other threads (mutex) and other processes (flock on the lock
// file) for one read-modify-write of the settings file.
class WriteLock {
public:
    // Blocks until both locks are held. The caller must check Error() before touching the
    // settings, since the constructor also returns when the lock file could not be opened or
    // locked. The lock has its own file because the settings file is the one being replaced, and a
    // flock belongs to the opened file, not to its path.
    explicit WriteLock(const std::string& folder) : m_guard(Mutex())
    {
        const std::string path = folder + "/" + kLockName;
        m_fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd < 0) {
            m_error = errno;
            return;
        }
        while (flock(m_fd, LOCK_EX) != 0) {
            // A signal can interrupt the wait, in which case flock is tried again. On other errors
            // the descriptor stays in m_fd for the destructor to close.
            if (errno != EINTR) {
                m_error = errno;
                return;
            }
        }
    }
    ~WriteLock()
    {
        if (m_fd >= 0)
            close(m_fd); // releases the flock
    }
    WriteLock(const WriteLock&) = delete;
    WriteLock& operator=(const WriteLock&) = delete;
    int Error() const { return m_error; }

private:
    static std::mutex& Mutex()
    {
        static std::mutex mutex;
        return mutex;
    }
    // Taken in the initializer list before the lock file is opened, and released after the
    // destructor body has closed it, so the mutex encloses the whole life of the flock.
    std::lock_guard<std::mutex> m_guard;
    int m_fd = -1;
    int m_error = 0;
};

// Returns the first match under SettingNamesEqual. One match is enough, because ParseSettingsText
// merges names that differ only in ASCII case.
std::vector<SettingEntry>::iterator FindEntry(std::vector<SettingEntry>& entries, const std::u16string& name)
{
    for (auto it = entries.begin(); it != entries.end(); ++it)
        if (SettingNamesEqual(it->name, name))
            return it;
    return entries.end();
}

// Opens the store for one operation: makes sure the folder exists (reads
// create it too) and reads the current entries.
int LoadEntries(std::string& folder, std::vector<SettingEntry>& entries)
{
    // Takes no WriteLock, so a reader does not wait for a writer. A missing settings file is not
    // an error here and simply yields no entries.
    folder = SettingsFolderPath();
    if (folder.empty())
        return ENOENT;
    if (const int error = MakeFolders(folder))
        return error;
    std::string text;
    if (const int error = ReadSettingsText(folder, text))
        return error;
    entries = ParseSettingsText(text);
    return 0;
}

// Runs change on the current entries and saves the result; a nonzero return from change is passed
// on and nothing is written. The callback must not call another function that writes settings,
// because WriteLock already holds a mutex that is not recursive.
template <typename Change>
int ModifyEntries(Change change)
{
    const std::string folder = SettingsFolderPath();
    if (folder.empty())
        return ENOENT;
    // Must come before the lock, since the lock file is created inside this folder.
    if (const int error = MakeFolders(folder))
        return error;
    // Held from before the read until after the replacement. If the file were read first, a change
    // saved by another writer in between would be overwritten.
    WriteLock lock(folder);
    if (lock.Error())
        return lock.Error();
    std::string text;
    if (const int error = ReadSettingsText(folder, text))
        return error; // never replace a file we could not read
    std::vector<SettingEntry> entries = ParseSettingsText(text);
    const int result = change(entries);
    if (result != 0)
        return result;
    // A write of the values the file already holds leaves it as it is: the
    // same bytes would only cost a replacement and two syncs.
    std::string updated = FormatSettingsText(entries);
    // Compares text, not values: a file with a byte-order mark or CRLF line ends differs from the
    // formatted form and is rewritten even when the values are equal.
    if (updated == text)
        return 0;
    return ReplaceFile(folder, updated);
}

} // namespace

// Stores each unit low byte first and ends with a two-byte terminator, so "A" becomes 41 00 00 00
// and empty text becomes 00 00. IsWellFormedText looks for that terminator.
SettingValue SettingValue::FromText(const std::u16string& text)
{
    SettingValue value;
    value.kind = SettingKind::Text;
    value.bytes.reserve((text.size() + 1) * 2);
    for (char16_t c : text) {
        value.bytes.push_back(static_cast<uint8_t>(c & 0xFF));
        value.bytes.push_back(static_cast<uint8_t>(c >> 8));
    }
    value.bytes.push_back(0);
    value.bytes.push_back(0);
    return value;
}

SettingValue SettingValue::FromDword(uint32_t v)
{
    SettingValue value;
    value.kind = SettingKind::Dword;
    // Low byte first whatever the machine's byte order: 0x12345678 is stored as 78 56 34 12.
    // FormatSettingsText reassembles it in the same order.
    value.bytes = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                   static_cast<uint8_t>(v >> 24)};
    return value;
}

// Ignores case for A to Z only; other letters must match exactly, and the result does not depend
// on the locale.
bool SettingNamesEqual(const std::u16string& a, const std::u16string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i];
        char16_t y = b[i];
        if (x >= u'A' && x <= u'Z')
            x = static_cast<char16_t>(x + 32);
        if (y >= u'A' && y <= u'Z')
            y = static_cast<char16_t>(y + 32);
        if (x != y)
            return false;
    }
    return true;
}

// Must fold exactly as SettingNamesEqual compares. Otherwise the duplicate check in
// ParseSettingsText and the lookup in FindEntry would disagree on which names are the same.
static std::u16string FoldedName(const std::u16string& name)
{
    std::u16string folded = name;
    for (char16_t& c : folded)
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c + 32);
    return folded;
}

// Skips blank lines, comments and lines that ParseLine refuses, so one bad line does not cost the
// other values. Skipped lines leave no entry, and text formatted from the result does not contain
// them.
std::vector<SettingEntry> ParseSettingsText(const std::string& text)
{
    std::vector<SettingEntry> entries;
    std::unordered_map<std::u16string, size_t> index; // folded name -> position
    size_t pos = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0; // a byte-order mark from an editor
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        size_t length = end - pos;
        if (length > 0 && text[pos + length - 1] == '\r')
            --length;
        const char* line = text.data() + pos;
        // Without a final newline this moves pos one past the size, which ends the loop.
        pos = end + 1;
        if (length == 0 || line[0] == '#')
            continue;
        SettingEntry entry;
        if (!ParseLine(line, length, entry))
            continue;
        // entries.size() is the position the entry gets if its name is new. For a repeated name
        // the later value wins but the first position and spelling stay: Size=1, Mode=2, SIZE=3
        // gives Size=3, Mode=2.
        const auto inserted = index.emplace(FoldedName(entry.name), entries.size());
        if (!inserted.second)
            entries[inserted.first->second].value = std::move(entry.value);
        else
            entries.push_back(std::move(entry));
    }
    return entries;
}

// The output depends only on the entries and their order, which lets ModifyEntries detect an
// unchanged file by comparing text.
std::string FormatSettingsText(const std::vector<SettingEntry>& entries)
{
    static const char digits[] = "0123456789abcdef";
    std::string out = kHeader;
    for (const SettingEntry& entry : entries) {
        const std::vector<uint8_t>& bytes = entry.value.bytes;
        const std::string name = EscapeText(entry.name.data(), entry.name.size());
        // Text or dword bytes that do not fit their kind fall through to the hex form. The bytes
        // are kept, but the entry reads back with the kind Binary.
        if (entry.value.kind == SettingKind::Text && IsWellFormedText(bytes)) {
            // Leaves out the terminator, which FromText adds again on reading: four bytes 41 00 00
            // 00 make one unit.
            std::u16string units(bytes.size() / 2 - 1, u'\0');
            for (size_t i = 0; i < units.size(); ++i)
                units[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
            out += "text\t" + name + "\t" + EscapeText(units.data(), units.size()) + "\n";
        } else if (entry.value.kind == SettingKind::Dword && bytes.size() == 4) {
            const uint32_t v = static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
                               (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
            out += "dword\t" + name + "\t" + std::to_string(v) + "\n";
        } else {
            out += "binary\t" + name + "\t";
            for (uint8_t b : bytes) {
                out += digits[b >> 4];
                out += digits[b & 0xF];
            }
            out += "\n";
        }
    }
    return out;
}

// Returns an empty string when no home folder is known; callers must test for that before adding a
// file name.
std::string SettingsFolderPath()
{
    std::string base;
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && config[0] == '/') { // relative values are ignored, as XDG says
        base = config;
    } else {
        const std::string home = HomeFolder();
        if (home.empty())
            return std::string();
        base = home + "/.config";
    }
    // Drops trailing slashes so that /cfg// and /cfg give the same path. The size test keeps a
    // lone slash from being emptied.
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    return base + "/Tarvex/DJzarno";
}

std::string SettingsFilePath()
{
    const std::string folder = SettingsFolderPath();
    return folder.empty() ? folder : folder + "/" + kFileName;
}

// ENOENT can mean that the name is not stored, that there is no settings file yet or that no
// folder is known. The value argument is assigned only on success.
int ReadSettingValue(const std::u16string& name, SettingValue& value)
{
    std::string folder;
    std::vector<SettingEntry> entries;
    if (const int error = LoadEntries(folder, entries))
        return error;
    auto it = FindEntry(entries, name);
    if (it == entries.end())
        return ENOENT;
    value = std::move(it->value);
    return 0;
}

int WriteSettingValue(const std::u16string& name, const SettingValue& value)
{
    // The same limits that ParseLine applies. A longer name or value would be written but then
    // refused when the file is next read.
    if (name.empty() || name.size() > kMaxSettingNameLength || value.bytes.size() > kMaxSettingValueBytes)
        return EINVAL;
    return ModifyEntries([&](std::vector<SettingEntry>& entries) {
        auto it = FindEntry(entries, name);
        if (it != entries.end())
            it->value = value; // the stored name keeps its first spelling
        else
            entries.push_back(SettingEntry{name, value});
        return 0;
    });
}

// Saves the whole batch under one lock and with at most one file replacement. If a name occurs
// twice in the batch, the later value wins, since FindEntry also finds entries added earlier in
// this loop.
int WriteSettingValues(const std::vector<SettingEntry>& values)
{
    if (values.empty())
        return 0;
    // All entries are checked before any is applied, so one invalid entry rejects the batch and
    // leaves the file alone.
    for (const SettingEntry& entry : values)
        if (entry.name.empty() || entry.name.size() > kMaxSettingNameLength ||
            entry.value.bytes.size() > kMaxSettingValueBytes)
            return EINVAL;
    return ModifyEntries([&](std::vector<SettingEntry>& entries) {
        for (const SettingEntry& entry : values) {
            auto it = FindEntry(entries, entry.name);
            if (it != entries.end())
                it->value = entry.value;
            else
                entries.push_back(entry);
        }
        return 0;
    });
}

int DeleteSettingValue(const std::u16string& name)
{
    return ModifyEntries([&](std::vector<SettingEntry>& entries) {
        auto it = FindEntry(entries, name);
        if (it == entries.end())
            return ENOENT;
        entries.erase(it);
        return 0;
    });
}

std::vector<SettingEntry> ReadAllSettings()
{
    std::string folder;
    std::vector<SettingEntry> entries;
    // A failed load gives the same empty list as a store without values; a caller that needs the
    // reason has to use ReadSettingValue.
    if (LoadEntries(folder, entries) != 0)
        entries.clear();
    return entries;
}

} // namespace platform
