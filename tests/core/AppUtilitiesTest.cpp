/*
 * Checks text, path, file and formatting helpers against fixed tables, and in one case against the
 * system's iconv program. The wide-string tests go through a temporary C stream: one helper fills
 * a stream and rewinds it for a reader, another flushes and reads back what a writer produced.
 * Tests that need real files build them in a temporary folder and convert the paths to UTF-16
 * before calling the helpers. The eject test selects a disc image through the environment and
 * compares a shared counter before and after, so the order of its steps matters.
 */
#include "core/AppUtilities.h"
#include "core/TextConversion.h"
#include "platform/CdDrive.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include <sys/stat.h>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

// A unique_ptr calls its deleter for non-null pointers, so fclose never receives null even when
// tmpfile fails. Closing the stream also deletes the temporary file.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Returns a stream that holds the bytes and stands at its start, ready for a reader. The empty
// case skips fwrite because data() of an empty vector may be null.
File FileWith(const std::vector<unsigned char>& bytes)
{
    File file(std::tmpfile());
    if (!bytes.empty())
        std::fwrite(bytes.data(), 1, bytes.size(), file.get());
    std::rewind(file.get());
    return file;
}

// Flushes before rewinding so that buffered output is in the file, then reads from byte 0 whatever
// the current position was. The stream is left at its end, so a caller that wants to read again
// must rewind it.
std::vector<unsigned char> Contents(std::FILE* file)
{
    std::fflush(file);
    std::rewind(file);
    std::vector<unsigned char> bytes;
    // fgetc returns an int so that the byte 0xFF stays distinct from EOF; held in a char, that
    // byte could end the loop too early.
    int c;
    while ((c = std::fgetc(file)) != EOF)
        bytes.push_back(static_cast<unsigned char>(c));
    return bytes;
}

TEST(WideStringBigEndian, WritesUnitsHighByteFirst)
{
    File file(std::tmpfile());
    // The result counts 16-bit units, not bytes: two units here, four bytes in the file.
    EXPECT_EQ(WriteWideStringBigEndian(u"AB", file.get()), 2);
    EXPECT_EQ(Contents(file.get()), (std::vector<unsigned char>{0x00, 0x41, 0x00, 0x42}));
    // Null text gives -1 while empty text gives 0, so the two can be told apart by the result.
    EXPECT_EQ(WriteWideStringBigEndian(static_cast<const char16_t*>(nullptr), file.get()), -1);
    EXPECT_EQ(WriteWideStringBigEndian(u"", file.get()), 0);
}

TEST(WideStringBigEndian, MatchesIconvUtf16BigEndian)
{
    REQUIRE_TOOL("iconv");
    // Mixes ASCII, a two-byte letter, two three-byte characters and two four-byte ones. The last
    // two lie above U+FFFF and need surrogate pairs, so the 11 characters become 13 units and 26
    // bytes.
    const std::string utf8 = "Caf\xc3\xa9 \xe4\xb8\xad\xe6\x96\x87 \xf0\x9f\x8e\xb5 \xf0\x9d\x84\x9e";
    testsupport::TempDir dir;
    testsupport::WriteFileBytes(dir / "in.txt", std::vector<unsigned char>(utf8.begin(), utf8.end()));
    // Naming the byte order in the target encoding keeps iconv from writing a byte order mark,
    // which would otherwise come ahead of the text and break the comparison.
    const auto peer = testsupport::RunCommand({"iconv", "-f", "UTF-8", "-t", "UTF-16BE", (dir / "in.txt").string()});
    ASSERT_EQ(peer.status, 0);
    File file(std::tmpfile());
    const std::u16string text = Utf8ToWide(utf8);
    EXPECT_EQ(WriteWideStringBigEndian(text, file.get()), static_cast<int>(text.size()));
    EXPECT_EQ(Contents(file.get()), std::vector<unsigned char>(peer.output.begin(), peer.output.end()));

    // And the reader takes the peer's bytes back to the same text.
    File back = FileWith(std::vector<unsigned char>(peer.output.begin(), peer.output.end()));
    std::vector<char16_t> buffer(64, u'#');
    EXPECT_EQ(ReadWideStringBigEndian(buffer.data(), buffer.size(), back.get()), nullptr); // ends at end of file
    EXPECT_EQ(std::u16string(buffer.data()), text);
}

TEST(WideStringBigEndian, ReadingAlwaysTerminates)
{
    struct Case {
        std::vector<unsigned char> bytes;
        size_t capacity;
        std::u16string text;    // the terminated buffer afterwards
        long resultOffset;      // -1: null result
    };
    // Offsets count units from the start of the buffer. In the last row D83C DFB5 is the surrogate
    // pair of one character, so the line feed is the third unit and the result points at offset 2.
    const Case cases[] = {
        {{0x00, 0x41, 0x00, 0x42, 0x00, 0x00, 0x00, 0x43}, 16, u"AB", -1},  // stops at a 0 unit
        {{0x00, 0x41, 0x00, 0x0A, 0x00, 0x42}, 16, u"A\n", 1},              // a line feed is stored, result at it
        {{0x00, 0x41, 0x00, 0x42, 0x00, 0x43, 0x00, 0x44}, 3, u"AB", 2},    // full: capacity - 1 units, terminated
        {{0x00, 0x41, 0x00, 0x42}, 16, u"AB", -1},                           // end of file reads as 0
        {{0x00, 0x41, 0x00}, 16, u"A", -1},                                  // half a unit at the end
        {{}, 16, u"", -1},
        {{0x00, 0x41}, 1, u"", 0},                                           // room for the terminator only
        {{0xD8, 0x3C, 0xDF, 0xB5, 0x00, 0x0A}, 16, u"\U0001F3B5\n", 2},
    };
    for (const Case& c : cases) {
        File file = FileWith(c.bytes);
        // The four extra units make index capacity a valid element, and the '#' fill makes a write
        // there visible.
        std::vector<char16_t> buffer(c.capacity + 4, u'#');
        char16_t* result = ReadWideStringBigEndian(buffer.data(), c.capacity, file.get());
        // Building the string from a pointer stops at the first 0 unit, so a missing terminator
        // would show up as trailing '#' characters or worse.
        EXPECT_EQ(std::u16string(buffer.data()), c.text);
        if (c.resultOffset < 0)
            EXPECT_EQ(result, nullptr);
        else
            EXPECT_EQ(result, buffer.data() + c.resultOffset);
        EXPECT_EQ(buffer[c.capacity], u'#'); // nothing written past the capacity
    }
    File file = FileWith({0, 0x41});
    EXPECT_EQ(ReadWideStringBigEndian(nullptr, 4, file.get()), nullptr);
    char16_t one[1] = {u'#'};
    // With capacity 0 there is no room even for a terminator, so the buffer must stay untouched.
    EXPECT_EQ(ReadWideStringBigEndian(one, 0, file.get()), nullptr);
    EXPECT_EQ(one[0], u'#');
}

TEST(WideStringBigEndian, ReadPathLineTurnsBackslashesIntoSlashes)
{
    File file(std::tmpfile());
    WriteWideStringBigEndian(u"C:\\Music\\a.mp3\nD:\\x", file.get());
    // C requires a repositioning call between writing and reading on the same stream; this one
    // also puts the reader at the first line.
    std::rewind(file.get());
    std::vector<char16_t> buffer(64);
    char16_t* end = ReadPathLine(buffer.data(), buffer.size(), file.get());
    EXPECT_EQ(std::u16string(buffer.data()), u"C:/Music/a.mp3\n");
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(*end, u'\n');
    // Reading goes on after the first line feed. The second line has no line feed and ends with
    // the file, yet it is still converted and terminated.
    ReadPathLine(buffer.data(), buffer.size(), file.get());
    EXPECT_EQ(std::u16string(buffer.data()), u"D:/x");
}

TEST(AppUtilities, CollapseBackslashes)
{
    // A run of one separator shrinks to a single one whatever its length: three backslashes become
    // one, just as two do.
    const std::pair<std::u16string, std::u16string> cases[] = {
        {u"C:\\\\Music\\\\\\a.mp3", u"C:\\Music\\a.mp3"},
        {u"/home//dj///Music/", u"/home/dj/Music/"},
        {u"/\\mixed\\/", u"/\\mixed\\/"}, // different separators stay
        {u"", u""},
        {u"\\\\", u"\\"},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(CollapseBackslashes(input), expected);
    char16_t destination[8];
    EXPECT_FALSE(CollapseBackslashes(destination, nullptr, 3));
    // The four units read are a//b, which shrink to three plus the terminator and fit the
    // eight-unit destination.
    EXPECT_TRUE(CollapseBackslashes(destination, u"a//b//c", 4)); // only count units are read
    EXPECT_EQ(std::u16string(destination), u"a/b");
}

TEST(AppUtilities, CompareTextNoCaseN)
{
    const char* same = "Same";
    EXPECT_EQ(CompareTextNoCaseN(same, same, 4), 0);
    EXPECT_EQ(CompareTextNoCaseN(nullptr, nullptr, 4), 0); // the same pointer
    // Null against text is -1 on either side, so the sign gives no ordering when one argument is
    // null.
    EXPECT_EQ(CompareTextNoCaseN("a", nullptr, 4), -1);
    EXPECT_EQ(CompareTextNoCaseN(nullptr, "a", 4), -1);
    EXPECT_EQ(CompareTextNoCaseN("HELLO world", "hello WORLD", 11), 0);
    // Six characters cover "Hello-" and stop just before the letters that differ; the next check
    // reads a seventh and finds A below B.
    EXPECT_EQ(CompareTextNoCaseN("Hello-A", "hello-B", 6), 0);
    EXPECT_LT(CompareTextNoCaseN("Hello-A", "hello-B", 7), 0);
    EXPECT_GT(CompareTextNoCaseN("b", "A", 1), 0);
    // The count exceeds both lengths. The shorter text ends at index 2, where its terminator
    // compares below the C.
    EXPECT_LT(CompareTextNoCaseN("ab", "ABC", 5), 0);
}

TEST(AppUtilities, FilesAndPaths)
{
    testsupport::TempDir dir;
    const auto file = dir / "track \u00e9.mp3";
    // The unnamed stream is destroyed at the end of the statement, so the file is written and
    // closed before the checks.
    std::ofstream(file) << "x";
    const std::u16string filePath = Utf8ToWide(file.string());
    EXPECT_TRUE(FileIsReadable(filePath));
    EXPECT_TRUE(PathExists(filePath));
    EXPECT_FALSE(FileIsReadable(Utf8ToWide(dir.Path().string()))); // a folder is no readable file
    EXPECT_TRUE(PathExists(Utf8ToWide(dir.Path().string())));
    EXPECT_FALSE(FileIsReadable(filePath + u".missing"));
    EXPECT_FALSE(PathExists(filePath + u".missing"));
    EXPECT_FALSE(PathExists(u""));
    // An ordinary blocking open of a FIFO for reading waits for a writer, so a check that opened
    // it that way would hang the test here.
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    EXPECT_TRUE(FileIsReadable(Utf8ToWide((dir / "fifo").string()))); // opens at once, without a writer
}

TEST(AppUtilities, TextContainsBothAndUsbIds)
{
    // The two search texts may occur in either order, but both must be present; a null one makes
    // the result false.
    EXPECT_TRUE(TextContainsBothNoCase(u"Hello World", u"WORLD", u"hello"));
    EXPECT_FALSE(TextContainsBothNoCase(u"Hello World", u"world", u"moon"));
    EXPECT_FALSE(TextContainsBothNoCase(u"Hello", nullptr, u"hello"));
    EXPECT_FALSE(TextContainsBothNoCase(u"Hello", u"hello", nullptr));
    struct Case {
        uint16_t vendor, product;
        std::u16string path;
        bool match;
    };
    // The ids are matched as hexadecimal text in either letter case, so 0x00C4 is found as
    // pid_00c4 and as PID_00C4. What stands between the two parts may vary: an ampersand in some
    // rows, a space in another.
    const Case cases[] = {
        {0x1A2B, 0x00C4, u"\\\\?\\usb#vid_1a2b&pid_00c4#5&1234#{guid}", true},
        {0x1A2B, 0x00C4, u"USB\\VID_1A2B&PID_00C4\\1", true},
        {0x1A2B, 0x00C4, u"usb/vid_1a2b&pid_00c5", false},
        {0x0001, 0x0002, u"vid_0001 pid_0002", true},
        {0x0001, 0x0002, u"vid_1 pid_2", false}, // four digits, zero padded
    };
    for (const Case& c : cases)
        EXPECT_EQ(DevicePathHasUsbId(c.vendor, c.product, c.path), c.match) << WideToUtf8(c.path);
}

TEST(AppUtilities, MatchesFilterList)
{
    const std::vector<std::u16string> mp3 = {u"*.mp3"};
    EXPECT_TRUE(MatchesFilterList(u"Track.MP3", mp3));
    EXPECT_FALSE(MatchesFilterList(u"Track.mp3.bak", mp3));
    // The ending after the star is longer than the name, which must count as no match rather than
    // compare from before the start of the name.
    EXPECT_FALSE(MatchesFilterList(u"a", {u"*ab"}));
    EXPECT_TRUE(MatchesFilterList(u"Thumbs.db", {u"*.jpg", u"thumbs.db"}));
    // A filter without a star has to match the whole name, not just its beginning.
    EXPECT_FALSE(MatchesFilterList(u"thumbs.db.old", {u"thumbs.db"}));
    EXPECT_TRUE(MatchesFilterList(u"x.ogg", {u"ignored*middle*.ogg"})); // only the part after the last star counts
    EXPECT_FALSE(MatchesFilterList(u"anything", {}));
}

TEST(AppUtilities, CountAndCopyFolderTrees)
{
    testsupport::TempDir dir;
    const auto source = dir / "Auto Import";
    std::filesystem::create_directories(source / "Album" / "CD1");
    std::filesystem::create_directories(source / "Empty");
    std::ofstream(source / "a.mp3") << "a";
    std::ofstream(source / "Thumbs.db") << "t";
    std::ofstream(source / "Album" / "b.MP3") << "b";
    std::ofstream(source / "Album" / "cover.jpg") << "c";
    std::ofstream(source / "Album" / "CD1" / "c.wav") << "w";
    const std::vector<std::u16string> skip = {u"thumbs.db", u"*.jpg"};

    // Five files exist at three levels. The filters remove Thumbs.db and cover.jpg, leaving a.mp3,
    // b.MP3 and c.wav; folders are not counted.
    EXPECT_EQ(CountFolderFiles(Utf8ToWide(source.string()), skip), 3);
    EXPECT_EQ(CountFolderFiles(Utf8ToWide(source.string()), {}), 5);
    EXPECT_EQ(CountFolderFiles(Utf8ToWide((source / "Empty").string()), {}), 0);
    // A missing folder gives 0, the same as an empty one, so the count does not tell them apart.
    EXPECT_EQ(CountFolderFiles(Utf8ToWide((dir / "missing").string()), {}), 0);

    const auto copy = dir / "copy";
    std::filesystem::create_directories(copy);
    // The old content is longer than the new, so overwriting without truncating would leave "ald"
    // instead of "a".
    std::ofstream(copy / "a.mp3") << "old";
    EXPECT_TRUE(CopyFolderTree(Utf8ToWide(source.string()), Utf8ToWide(copy.string()), skip));
    std::ifstream replaced(copy / "a.mp3");
    std::string text;
    replaced >> text;
    EXPECT_EQ(text, "a");
    EXPECT_TRUE(std::filesystem::exists(copy / "Album" / "CD1" / "c.wav"));
    EXPECT_TRUE(std::filesystem::exists(copy / "Album" / "b.MP3"));
    EXPECT_FALSE(std::filesystem::exists(copy / "Album" / "cover.jpg"));
    EXPECT_FALSE(std::filesystem::exists(copy / "Thumbs.db"));
    // No entry with this marker in its name may remain anywhere in the tree once the copy has
    // finished.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(copy))
        EXPECT_EQ(entry.path().filename().string().find(".tarvex-copy-"), std::string::npos);

    // Nothing to copy: the destination is not even created.
    EXPECT_TRUE(CopyFolderTree(Utf8ToWide((source / "Empty").string()), Utf8ToWide((dir / "none").string()), {}));
    EXPECT_FALSE(std::filesystem::exists(dir / "none"));
    // One file.
    EXPECT_TRUE(CopyFolderTree(Utf8ToWide((source / "a.mp3").string()), Utf8ToWide((dir / "single.mp3").string()), {}));
    // For a single file the destination names the new file itself, not a folder to put it in.
    EXPECT_TRUE(std::filesystem::exists(dir / "single.mp3"));
}

TEST(AppUtilities, Formatters)
{
    // 3725 is 1 * 3600 + 2 * 60 + 5. Hours do not roll over into days: 360000 seconds are 100
    // hours, and the field grows to three digits.
    EXPECT_EQ(FormatHoursMinutesSeconds(3725), u"01:02:05");
    EXPECT_EQ(FormatHoursMinutesSeconds(0), u"00:00:00");
    EXPECT_EQ(FormatHoursMinutesSeconds(360000), u"100:00:00");
    EXPECT_EQ(FormatDecimal(0), u"0");
    EXPECT_EQ(FormatDecimal(7), u"7");
    EXPECT_EQ(FormatDecimal(1000), u"1000");
    EXPECT_EQ(FormatDecimal(4294967295u), u"4294967295");
    // The value is reduced modulo 10^10, so the leading 1 is lost here, and 10^10 itself comes out
    // as a single 0.
    EXPECT_EQ(FormatDecimal(12345678901ull), u"2345678901"); // the ten lowest digits
    EXPECT_EQ(FormatDecimal(10000000000ull), u"0");
    // Values from 0 up to but not including 10 are cut down to their whole digit; others give A. A
    // negative fraction such as -0.5 must be caught before truncation, which would turn it into 0.
    const std::pair<float, std::u16string> slots[] = {
        {0.0f, u"0"}, {3.7f, u"3"}, {9.99f, u"9"}, {10.0f, u"A"}, {-0.5f, u"A"}, {1e30f, u"A"},
    };
    for (const auto& [value, text] : slots)
        EXPECT_EQ(FormatLoopSlotDigit(value), text) << value;
    // Ordered comparisons with NaN are false, so a range check that merely rejected values below 0
    // or from 10 up would let it through.
    EXPECT_EQ(FormatLoopSlotDigit(std::nanf("")), u"A");
}

} // namespace

// The CD eject goes to the drive of the name: the disc-image drive stands in
// for a real one and counts the request; a missing drive, an unknown name
// and a regular file (no CD device: the eject control is refused) do
// nothing.
TEST(EjectDiscInDriveTest, TheDoorOfTheNamedDriveIsAskedToOpen)
{
    testsupport::TempDir dir;
    std::ofstream(dir / "disc.bin", std::ios::binary) << std::string(2352 * 10, '\0');
    std::ofstream(dir / "disc.cue") << "FILE \"disc.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n";
    std::ofstream(dir / "notadrive") << "x";
    testsupport::ScopedEnvironment env;
    env.Set("TARVEX_CD_IMAGE", (dir / "disc.cue").string());
    // The counter belongs to the class, not to one drive object, so the test compares differences
    // instead of assuming it starts at 0.
    const int32_t before = platform::CdImageDrive::EjectCount();
    EXPECT_TRUE(EjectDiscInDrive("image"));
    EXPECT_EQ(platform::CdImageDrive::EjectCount(), before + 1);
    EXPECT_FALSE(EjectDiscInDrive("sr97"));
    EXPECT_FALSE(EjectDiscInDrive("../etc/passwd"));
    // The returned pointer is used without a null check: a path that is no drive still has to give
    // an object, and the failure shows in the result of Eject.
    EXPECT_FALSE(platform::OpenLinuxCdDrive((dir / "notadrive").string())->Eject());
    EXPECT_FALSE(platform::OpenLinuxCdDrive((dir / "missing").string())->Eject());
    // Without the variable the name "image" no longer leads to a drive, and the counter must stay
    // where the one accepted request left it.
    env.Unset("TARVEX_CD_IMAGE");
    EXPECT_FALSE(EjectDiscInDrive("image"));
    EXPECT_EQ(platform::CdImageDrive::EjectCount(), before + 1);
}
