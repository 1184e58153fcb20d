/*
 * Collects stateless helpers that convert, compare and format text, and that count or copy files.
 * Wide paths become UTF-8 before they reach the file system, and names found in a folder are
 * turned back into UTF-16 for the pattern test. Folder copying leans on the rest: CopyFolderTree
 * first asks CountFolderFiles whether there is anything to copy, then CopyTree walks the levels
 * and filters each entry through MatchesFilterList. Most failures come back as a return value such
 * as false, null, -1 or 0, and the std::filesystem calls take an error_code instead of throwing.
 */
#include "core/AppUtilities.h"

#include "core/TextConversion.h"
#include "platform/CdDrive.h"
#include "platform/FileReplacement.h"
#include "platform/FileStatus.h"

#include <cmath>
#include <memory>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace {

char16_t LowerAscii(char16_t c)
{
    // Upper and lower case lie 32 apart in ASCII: 'A' is 65 and 'a' is 97. Units outside A to Z,
    // accented letters included, pass unchanged.
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
}

std::u16string LowerAscii(const std::u16string& text)
{
    std::u16string out = text;
    for (char16_t& c : out)
        c = LowerAscii(c);
    return out;
}

std::u16string Ascii(const char* text)
{
    std::u16string out;
    // The step through unsigned char keeps a byte above 0x7F from being sign-extended into a unit
    // such as 0xFFE9.
    for (; *text; ++text)
        out += static_cast<char16_t>(static_cast<unsigned char>(*text));
    return out;
}

namespace fs = std::filesystem;

std::u16string NameOf(const fs::path& path)
{
    return PathFromBytes(path.filename().string());
}

int CountFiles(const fs::path& folder, const std::vector<std::u16string>& patterns, int depth)
{
    // Bounds the recursion, and with it the stack, on extremely deep trees; anything deeper adds
    // nothing to the count.
    if (depth > 256)
        return 0;
    std::error_code error;
    int count = 0;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        // symlink_status looks at the link itself, so a link to a folder is not entered and a
        // cycle of links can not trap the walk.
        const auto status = it->symlink_status(error);
        if (error)
            break;
        if (fs::is_directory(status))
            count += CountFiles(it->path(), patterns, depth + 1);
        else if (!MatchesFilterList(NameOf(it->path()), patterns))
            ++count;
    }
    return count;
}

// Copies one file as a replacement of its target, so a failed copy never
// leaves a half-written file in its place.
bool CopyOneFile(const fs::path& from, const fs::path& to)
{
    return platform::ReplaceWithCopy(to.string(), from.string());
}

bool CopyTree(const fs::path& source, const fs::path& destination, const std::vector<std::u16string>& patterns,
              int depth)
{
    // Unlike the count, the copy reports a tree that is too deep as a failure, since part of it
    // would be left out.
    if (depth > 256)
        return false;
    std::error_code error;
    fs::create_directories(destination, error);
    if (error)
        return false;
    // The copy goes on after a failed entry. In the lines below the call stands before "&& ok",
    // because the other order would skip the remaining entries once ok is false.
    bool ok = true;
    for (fs::directory_iterator it(source, error), end; !error && it != end; it.increment(error)) {
        const fs::path name = it->path().filename();
        if (MatchesFilterList(NameOf(it->path()), patterns))
            continue;
        // A link to a folder is not a directory here and not a regular file in the link-following
        // test below, so it is left out. A link to a regular file does reach CopyOneFile.
        const auto status = it->symlink_status(error);
        if (error)
            return false;
        if (fs::is_directory(status))
            ok = CopyTree(it->path(), destination / name, patterns, depth + 1) && ok;
        else if (fs::is_regular_file(it->status(error)))
            ok = CopyOneFile(it->path(), destination / name) && ok;
    }
    return ok && !error;
}

} // namespace

int WriteWideStringBigEndian(const char16_t* text, std::FILE* file)
{
    if (!text)
        return -1;
    return WriteWideStringBigEndian(std::u16string(text), file);
}

int WriteWideStringBigEndian(const std::u16string& text, std::FILE* file)
{
    if (!file)
        return -1;
    int written = 0;
    for (char16_t unit : text) {
        // The high byte goes first whatever the byte order of the machine: u'A' (0x0041) is
        // written as 00 41.
        const unsigned char bytes[2] = {static_cast<unsigned char>(unit >> 8), static_cast<unsigned char>(unit & 0xFF)};
        // A unit of which only one byte got out is not counted, so a result smaller than the text
        // length tells the caller that the write failed.
        if (std::fwrite(bytes, 1, 2, file) != 2)
            break;
        ++written;
    }
    return written;
}

char16_t* ReadWideStringBigEndian(char16_t* buffer, size_t capacity, std::FILE* file)
{
    if (!buffer || capacity == 0 || !file)
        return nullptr;
    size_t stored = 0;
    // The + 1 keeps one unit free for the terminator. With capacity 4 and "A", line feed, "B" in
    // the file, the buffer ends as "A", line feed, 0 and the result is buffer + 1; the next call
    // starts at "B".
    while (stored + 1 < capacity) {
        unsigned char bytes[2];
        // A lone last byte also fails the two-byte read and counts as the end.
        const char16_t unit = std::fread(bytes, 1, 2, file) == 2
                                  ? static_cast<char16_t>((bytes[0] << 8) | bytes[1])
                                  : u'\0'; // past the end of the file
        buffer[stored] = unit;
        if (unit == 0)
            return nullptr;
        if (unit == u'\n') {
            buffer[stored + 1] = 0;
            return buffer + stored;
        }
        ++stored;
    }
    buffer[stored] = 0;
    return buffer + stored;
}

char16_t* ReadPathLine(char16_t* buffer, size_t capacity, std::FILE* file)
{
    // The result is also null when the text ended at a 0 unit or at the end of the file, although
    // the buffer then holds valid text. The conversion below therefore looks at the buffer and not
    // at this result.
    char16_t* end = ReadWideStringBigEndian(buffer, capacity, file);
    if (!buffer || capacity == 0)
        return end;
    for (size_t i = 0; i < capacity && buffer[i] != 0 && buffer[i] != u'\n'; ++i)
        if (buffer[i] == u'\\')
            buffer[i] = u'/';
    return end;
}

bool CollapseBackslashes(char16_t* destination, const char16_t* source, size_t count)
{
    if (!source || !destination)
        return false;
    size_t out = 0;
    for (size_t i = 0; i < count && source[i] != 0; ++i) {
        const char16_t c = source[i];
        // Only the last separator of a run is kept: "a//b" becomes "a/b", while the mixed pair
        // "/\" stays as it is. The test of i + 1 keeps the look-ahead inside the first count
        // units.
        if ((c == u'\\' || c == u'/') && i + 1 < count && source[i + 1] == c)
            continue;
        destination[out++] = c;
    }
    destination[out] = 0;
    return true;
}

std::u16string CollapseBackslashes(const std::u16string& source)
{
    // The extra unit is for the terminator that the pointer form writes. The resize then cuts the
    // string at the first 0, which also drops whatever followed a 0 inside the source.
    std::u16string out(source.size() + 1, u'\0');
    CollapseBackslashes(&out[0], source.c_str(), source.size());
    out.resize(std::char_traits<char16_t>::length(out.c_str()));
    return out;
}

int CompareTextNoCaseN(const char* a, const char* b, size_t n)
{
    if (a == b)
        return 0;
    // The result is -1 whichever side is null, so it means "different" here and gives no order to
    // sort by.
    if (!a || !b)
        return -1;
    // strnlen stops at n, so neither text needs a terminator within its first n characters.
    std::string x(a, strnlen(a, n));
    std::string y(b, strnlen(b, n));
    for (char& c : x)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    for (char& c : y)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    return std::strncmp(x.c_str(), y.c_str(), n);
}

bool FileIsReadable(const std::u16string& path)
{
    return platform::OpensAsNonFolder(WideToUtf8(path)); // a FIFO does not block us
}

bool PathExists(const std::u16string& path)
{
    return platform::PathEntryExists(WideToUtf8(path));
}

bool TextContainsBothNoCase(const std::u16string& text, const char16_t* a, const char16_t* b)
{
    if (!a || !b)
        return false;
    const std::u16string lower = LowerAscii(text);
    return lower.find(LowerAscii(std::u16string(a))) != std::u16string::npos &&
           lower.find(LowerAscii(std::u16string(b))) != std::u16string::npos;
}

bool DevicePathHasUsbId(uint16_t vendorId, uint16_t productId, const std::u16string& devicePath)
{
    char vendor[16];
    char product[16];
    // %04x pads to four digits: id 0x8E4 gives "Vid_08e4", which also finds "VID_08E4" because the
    // search ignores ASCII case. The longest result is 8 characters, well within the 16.
    std::snprintf(vendor, sizeof vendor, "Vid_%04x", vendorId);
    std::snprintf(product, sizeof product, "Pid_%04x", productId);
    return TextContainsBothNoCase(devicePath, Ascii(vendor).c_str(), Ascii(product).c_str());
}

bool MatchesFilterList(const std::u16string& name, const std::vector<std::u16string>& patterns)
{
    const std::u16string lowerName = LowerAscii(name);
    for (const std::u16string& pattern : patterns) {
        const std::u16string lower = LowerAscii(pattern);
        // Only the text after the last '*' counts: "*.mp3" and "a*.mp3" both match every name
        // ending in ".mp3", and a pattern that ends in '*' has an empty tail and matches every
        // name.
        const size_t star = lower.rfind(u'*');
        if (star == std::u16string::npos) {
            if (lower == lowerName)
                return true;
            continue;
        }
        const std::u16string tail = lower.substr(star + 1);
        // The length test must come first; for a tail longer than the name the subtraction would
        // wrap around and compare would throw.
        if (tail.size() <= lowerName.size() && lowerName.compare(lowerName.size() - tail.size(), tail.size(), tail) == 0)
            return true;
    }
    return false;
}

int CountFolderFiles(const std::u16string& folder, const std::vector<std::u16string>& patterns)
{
    const std::string path = WideToUtf8(folder);
    if (path.empty())
        return 0;
    std::error_code error;
    // This status follows links, so a link given as the top folder is walked, unlike links met
    // inside it. A path that can not be examined, for instance a missing one, counts as 0.
    const auto status = fs::status(path, error);
    if (error)
        return 0;
    if (!fs::is_directory(status))
        return MatchesFilterList(NameOf(path), patterns) ? 0 : 1;
    return CountFiles(path, patterns, 0);
}

bool CopyFolderTree(const std::u16string& source, const std::u16string& destination,
                    const std::vector<std::u16string>& patterns)
{
    // A missing source also counts 0 files, so it ends here with true; success does not prove that
    // the destination exists.
    if (source.empty() || destination.empty() || CountFolderFiles(source, patterns) == 0)
        return true;
    const fs::path from(WideToUtf8(source));
    const fs::path to(WideToUtf8(destination));
    if (from.empty() || to.empty())
        return false;
    std::error_code error;
    if (fs::is_directory(from, error))
        return CopyTree(from, to, patterns, 0);
    return CopyOneFile(from, to);
}

std::u16string FormatHoursMinutesSeconds(int seconds)
{
    char text[48];
    // 3725 seconds give "01:02:05". The hours are not wrapped at 24 or 100, so longer times only
    // widen the first field.
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", seconds / 3600, (seconds % 3600) / 60, seconds % 60);
    return Ascii(text);
}

std::u16string FormatDecimal(uint64_t value)
{
    // Ten to the tenth power, so 12345678901 is shown as "2345678901" and 10000000005 as "5".
    value %= 10000000000ull;
    std::u16string digits;
    // The body runs once even for 0, which is what yields "0" instead of an empty text.
    do {
        digits.insert(digits.begin(), static_cast<char16_t>(u'0' + value % 10));
        value /= 10;
    } while (value != 0);
    return digits;
}

std::u16string FormatLoopSlotDigit(float value)
{
    // Written as a negated range so that NaN, for which every comparison is false, also gives "A"
    // and never reaches the cast to int. 3.7 gives "3".
    if (!(value >= 0.0f && value < 10.0f))
        return u"A";
    return std::u16string(1, static_cast<char16_t>(u'0' + static_cast<int>(value)));
}

bool EjectDiscInDrive(const std::string& driveName)
{
    // The drive object lives only for this call and is destroyed on return, after the eject
    // request.
    std::unique_ptr<platform::CdDrive> drive = platform::OpenCdDrive(driveName);
    return drive && drive->Eject();
}
