/*
 * Tests the settings store through its public calls and checks the text file that it keeps
 * underneath. Values are numbers, texts or raw bytes under names that compare without case. A
 * direct write replaces the file, unless the file already holds that value; queued or held values
 * wait in memory, where reads already see them, until a flush or a release. Several tests break
 * the file, the folder or the writing process on purpose, to check that stored values are neither
 * lost nor half written.
 */
#include "core/SettingsStore.h"
#include "platform/SettingsFile.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Points the store at a temporary config folder and restores the caller's
// environment afterwards, so no test touches the real user's settings.
class SettingsStoreTest : public ::testing::Test {
protected:
    void SetUp() override { m_env.Set("XDG_CONFIG_HOME", m_temp.Path().string()); }
    std::filesystem::path Folder() const { return m_temp.Path() / "Tarvex" / "DJzarno"; }
    std::filesystem::path File() const { return Folder() / "settings.txt"; }

    // A file that cannot be opened gives an empty text, which ExpectWellFormed refuses.
    static std::string ReadText(const std::filesystem::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // Every line of the file is a comment or a value line that parses.
    static void ExpectWellFormed(const std::string& text, size_t expectedValues)
    {
        // Comes first because back() on an empty string is undefined.
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.back(), '\n');
        size_t valueLines = 0;
        std::istringstream lines(text);
        std::string line;
        while (std::getline(lines, line))
            if (!line.empty() && line[0] != '#')
                ++valueLines;
        // The parser skips lines it cannot read, so a damaged line shows up as fewer entries than
        // value lines.
        const auto entries = platform::ParseSettingsText(text);
        EXPECT_EQ(entries.size(), valueLines);
        EXPECT_EQ(entries.size(), expectedValues);
    }

    // Members are destroyed in reverse order, so the environment is put back before the temporary
    // folder goes.
    testsupport::TempDir m_temp;
    testsupport::ScopedEnvironment m_env;
};

TEST_F(SettingsStoreTest, AbsentValuesKeepTheCallersDefaultAndCreateTheFolder)
{
    uint32_t dword = 1234;
    EXPECT_FALSE(ReadSettingDword(u"Audio_Master_Gain", dword));
    EXPECT_EQ(dword, 1234u);
    std::u16string text = u"default";
    // A failed read leaves the caller's variable alone, so callers can put their default in it
    // beforehand.
    EXPECT_FALSE(ReadSettingString(u"Library_Path", text));
    EXPECT_EQ(text, u"default");
    // The reads alone have created the folder; nothing has been written yet.
    EXPECT_TRUE(std::filesystem::is_directory(Folder()));
    EXPECT_FALSE(DeleteSetting(u"Audio_Master_Gain"));
}

TEST_F(SettingsStoreTest, ValuesRoundTripAndDelete)
{
    EXPECT_EQ(WriteSettingDword(u"Library_Font_Size", 23), 0);
    WriteSettingString(u"eq_setting", u"Tarvex \u00e9 \U0001F3B5");
    uint32_t dword = 0;
    EXPECT_TRUE(ReadSettingDword(u"Library_Font_Size", dword));
    EXPECT_EQ(dword, 23u);
    std::u16string text;
    EXPECT_TRUE(ReadSettingString(u"eq_setting", text));
    EXPECT_EQ(text, u"Tarvex \u00e9 \U0001F3B5");

    // The largest 32-bit value, which must not come back as negative or as an error mark.
    EXPECT_EQ(WriteSettingDword(u"Library_Font_Size", 0xFFFFFFFFu), 0);
    EXPECT_TRUE(ReadSettingDword(u"Library_Font_Size", dword));
    EXPECT_EQ(dword, 0xFFFFFFFFu);

    EXPECT_TRUE(DeleteSetting(u"Library_Font_Size"));
    EXPECT_FALSE(DeleteSetting(u"Library_Font_Size"));
    // Set to a fresh value so that the failed read can be seen to leave it alone.
    dword = 7;
    EXPECT_FALSE(ReadSettingDword(u"Library_Font_Size", dword));
    EXPECT_EQ(dword, 7u);
    EXPECT_TRUE(ReadSettingString(u"eq_setting", text));
}

TEST_F(SettingsStoreTest, NamesCompareWithoutCase)
{
    EXPECT_EQ(WriteSettingDword(u"Audio_Master_Gain", 5), 0);
    // The second write finds the entry in spite of the other spelling. It changes the value to 6
    // but keeps the name as first written, so there is still one entry.
    EXPECT_EQ(WriteSettingDword(u"AUDIO_MASTER_GAIN", 6), 0);
    uint32_t dword = 0;
    EXPECT_TRUE(ReadSettingDword(u"audio_master_gain", dword));
    EXPECT_EQ(dword, 6u);
    const auto all = platform::ReadAllSettings();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].name, u"Audio_Master_Gain");
}

TEST_F(SettingsStoreTest, FloatsAreStoredAsTenThousandths)
{
    struct Case {
        float value;
        uint32_t stored;
    };
    // The value is multiplied by 10000, cut to a whole number and stored as a signed 32-bit
    // pattern: -0.25 gives -2500, which is 2^32 - 2500 = 0xFFFFF63C. 0.7f is slightly below 0.7;
    // the float product rounds to 7000, where a double product would be cut to 6999. 1e9 gives
    // 10^13, far past the range, and ends at the largest signed value.
    const Case cases[] = {
        {0.75f, 7500u},
        {-0.25f, static_cast<uint32_t>(-2500)}, // 0xFFFFF63C
        {0.0f, 0u},
        {1.0f, 10000u},
        {0.00005f, 0u},             // truncated, not rounded
        {-0.00005f, 0u},            // truncated toward zero
        {0.7f, 7000u},              // float product, as the stored values always were
        {1e9f, 0x7FFFFFFFu},        // clamped
        {-1e9f, 0x80000000u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(EncodeSettingFloat(c.value), c.stored);
        ASSERT_EQ(WriteSettingDword(u"Audio_Fader", EncodeSettingFloat(c.value)), 0);
        uint32_t read = 0;
        ASSERT_TRUE(ReadSettingDword(u"Audio_Fader", read));
        EXPECT_EQ(read, c.stored);
    }
    EXPECT_EQ(static_cast<uint32_t>(-2500), 0xFFFFF63Cu);
    EXPECT_FLOAT_EQ(DecodeSettingFloat(7500u), 0.75f);
    EXPECT_FLOAT_EQ(DecodeSettingFloat(0xFFFFF63Cu), -0.25f);
}

TEST_F(SettingsStoreTest, OnlyFourByteValuesAreThirtyTwoBitValues)
{
    // Every length from 0 to 5 except 4.
    const std::vector<std::vector<uint8_t>> notDwords = {{}, {0x01}, {0x01, 0x02}, {1, 2, 3}, {1, 2, 3, 4, 5}};
    for (const auto& bytes : notDwords) {
        platform::SettingValue value;
        value.kind = platform::SettingKind::Binary;
        value.bytes = bytes;
        ASSERT_EQ(platform::WriteSettingValue(u"Odd", value), 0);
        platform::SettingValue back;
        ASSERT_EQ(platform::ReadSettingValue(u"Odd", back), 0);
        EXPECT_EQ(back.bytes, bytes); // the byte length is kept exactly
        // A marker value, to show that the refused read does not fill in part of the number.
        uint32_t dword = 0xAABBCCDD;
        EXPECT_FALSE(ReadSettingDword(u"Odd", dword)) << bytes.size() << " bytes";
        EXPECT_EQ(dword, 0xAABBCCDDu);
    }
    platform::SettingValue four;
    // The low byte comes first, so these four read as 0xFFFFF63C. The write also replaces the
    // five-byte value left by the loop.
    four.bytes = {0x3C, 0xF6, 0xFF, 0xFF};
    ASSERT_EQ(platform::WriteSettingValue(u"Odd", four), 0);
    uint32_t dword = 0;
    EXPECT_TRUE(ReadSettingDword(u"Odd", dword));
    EXPECT_EQ(dword, 0xFFFFF63Cu);
    // A one-character text is 4 bytes too, but it is no number.
    WriteSettingString(u"Text", u"A");
    dword = 9;
    EXPECT_FALSE(ReadSettingDword(u"Text", dword));
    EXPECT_EQ(dword, 9u);
}

TEST_F(SettingsStoreTest, StringsAreAlwaysTerminated)
{
    struct Case {
        std::vector<uint8_t> bytes;
        bool found;
        std::u16string text;
    };
    // The bytes are UTF-16 units with the low byte first. In the last case 3C D8 75 DF are the
    // units D83C and DF75, the surrogate pair of U+1F375.
    const Case cases[] = {
        {{}, false, u"untouched"},                 // stored size 0 reads as absent
        {{0, 0}, true, u""},                        // an empty text
        {{'A', 0, 'B', 0}, true, u"AB"},            // no terminator stored
        {{'A', 0, 'B'}, true, u"A"},                // odd size: the half unit is dropped
        {{'A', 0, 0, 0, 'C', 0}, true, u"A"},       // ends at the first terminator
        {{0x3C, 0xD8, 0x75, 0xDF, 0, 0}, true, u"\U0001F375"},
    };
    for (const Case& c : cases) {
        // Written as raw bytes, because WriteSettingString adds a terminator and could not produce
        // these cases.
        platform::SettingValue value;
        value.kind = platform::SettingKind::Binary;
        value.bytes = c.bytes;
        ASSERT_EQ(platform::WriteSettingValue(u"S", value), 0);
        std::u16string text = u"untouched";
        EXPECT_EQ(ReadSettingString(u"S", text), c.found);
        EXPECT_EQ(text, c.text);
    }
    // An empty text is still stored with its terminator, two bytes, so unlike the zero-length
    // value above it reads as present.
    WriteSettingString(u"S", u"");
    std::u16string text = u"x";
    EXPECT_TRUE(ReadSettingString(u"S", text));
    EXPECT_EQ(text, u"");
}

TEST_F(SettingsStoreTest, AnyUtf16TextRoundTrips)
{
    // Chosen to upset a line format with tabs between the fields: tabs, line ends and backslashes
    // in the value, lone surrogates that have no valid UTF-8 form, control characters, and a
    // backslash sequence that must come back as the six characters it is.
    const std::u16string texts[] = {
        u"plain",
        u"tab\there\nnew line\r\\back\\slash",
        u"quotes \" ' and # hash and = sign",
        u"\u00e9\u00df\u4e2d\u6587\u0627\u0644\u0639\u0631\u0628\u064a\u0629 \U0001D11E \U0001F3A7",
        std::u16string(u"lone high \xD800 and low \xDC00 surrogates"),
        std::u16string(u"\x0001\x001F\x007F controls"),
        std::u16string(u"\\u0041 is not an escape here"),
        std::u16string(5000, u'\u266B'),
    };
    for (const auto& original : texts) {
        WriteSettingString(u"Text_Value", original);
        std::u16string back;
        ASSERT_TRUE(ReadSettingString(u"Text_Value", back));
        EXPECT_EQ(back, original);
        platform::SettingValue raw;
        ASSERT_EQ(platform::ReadSettingValue(u"Text_Value", raw), 0);
        EXPECT_EQ(raw.kind, platform::SettingKind::Text);
        // Two bytes per unit plus a terminator: "plain" takes (5 + 1) * 2 = 12 bytes.
        EXPECT_EQ(raw.bytes.size(), (original.size() + 1) * 2);
    }
    // Names may hold anything too.
    const std::u16string oddName = u"Name\twith\ttabs\nand \u00fcml\u00e4ute";
    EXPECT_EQ(WriteSettingDword(oddName, 42), 0);
    uint32_t dword = 0;
    EXPECT_TRUE(ReadSettingDword(oddName, dword));
    EXPECT_EQ(dword, 42u);
}

TEST_F(SettingsStoreTest, FileIsReadableText)
{
    WriteSettingString(u"Library_Path", u"/home/dj/Music \u00e9");
    ASSERT_EQ(WriteSettingDword(u"Audio_Master_Gain", 7500), 0);
    const std::string text = ReadText(File());
    // A line holds the kind, the name and the value with tabs between them. The text is stored as
    // UTF-8, where U+00E9 is the bytes C3 A9.
    EXPECT_NE(text.find("text\tLibrary_Path\t/home/dj/Music \xc3\xa9\n"), std::string::npos) << text;
    EXPECT_NE(text.find("dword\tAudio_Master_Gain\t7500\n"), std::string::npos) << text;
}

// Whether a file was replaced (renamed over) since the watch began: the
// watch keeps the old file open, so its inode number cannot be reused.
class ReplacementWatch {
public:
    explicit ReplacementWatch(const std::filesystem::path& path)
        : m_path(path), m_fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC))
    {
    }
    ~ReplacementWatch()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // A copy would close the same descriptor a second time.
    ReplacementWatch(const ReplacementWatch&) = delete;
    ReplacementWatch& operator=(const ReplacementWatch&) = delete;
    bool Open() const { return m_fd >= 0; }
    // A file that has vanished counts as replaced. A watch that failed to open would also report
    // true, so callers check Open first.
    bool Replaced() const
    {
        struct stat now {}, old {};
        return ::stat(m_path.c_str(), &now) != 0 || ::fstat(m_fd, &old) != 0 || now.st_ino != old.st_ino;
    }

private:
    std::filesystem::path m_path;
    int m_fd;
};

TEST_F(SettingsStoreTest, AWriteOfWhatTheFileHoldsLeavesItAsItIs)
{
    ASSERT_EQ(WriteSettingDword(u"Audio_Buffer_Size_Samples", 512), 0);
    WriteSettingString(u"SamplePlayer_Slot_Play_From_1", u"start");
    struct Case {
        const char* what;
        std::function<void()> write;
        bool replaced;
    };
    // The cases run in order on one file and build on each other: the buffer size is still 512 for
    // the "same" cases and becomes 256 later.
    const Case cases[] = {
        {"same number", [] { EXPECT_EQ(WriteSettingDword(u"Audio_Buffer_Size_Samples", 512), 0); }, false},
        {"same number, other spelling",
         [] { EXPECT_EQ(WriteSettingDword(u"AUDIO_BUFFER_SIZE_SAMPLES", 512), 0); }, false},
        {"same text", [] { WriteSettingString(u"SamplePlayer_Slot_Play_From_1", u"start"); }, false},
        {"same values in a batch",
         [] {
             QueueSettingDword(u"Audio_Buffer_Size_Samples", 512);
             // The flush counts the queued value as dealt with even though the file is not
             // touched.
             EXPECT_EQ(FlushQueuedSettings(), 1u);
         },
         false},
        {"other number", [] { EXPECT_EQ(WriteSettingDword(u"Audio_Buffer_Size_Samples", 256), 0); }, true},
        {"other text", [] { WriteSettingString(u"SamplePlayer_Slot_Play_From_1", u"cue"); }, true},
        {"same text as a number",
         [] {
             const platform::SettingValue text = platform::SettingValue::FromText(u"x");
             EXPECT_EQ(platform::WriteSettingValue(u"Kind", text), 0);
             platform::SettingValue binary = text;
             // The bytes stay the same and just the kind differs, which is still a change that has
             // to reach the file.
             binary.kind = platform::SettingKind::Binary;
             EXPECT_EQ(platform::WriteSettingValue(u"Kind", binary), 0);
         },
         true},
        {"new name", [] { EXPECT_EQ(WriteSettingDword(u"Offline_Gain", 3998), 0); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Taken afresh for each case, like the watch, so a replacement made by an earlier case
        // does not count here.
        const std::string before = ReadText(File());
        const ReplacementWatch watch(File());
        ASSERT_TRUE(watch.Open());
        c.write();
        EXPECT_EQ(watch.Replaced(), c.replaced);
        // The two signs have to agree: an untouched file keeps its text, and a replaced one has
        // new text.
        EXPECT_EQ(ReadText(File()) != before, c.replaced);
    }
    // The buffer size, the slot text, Kind and Offline_Gain.
    ExpectWellFormed(ReadText(File()), 4);
}

// Start-up holds the direct writes: the reads see them at once, the file
// keeps its old bytes, and the release writes them all in the order they
// were first written.
TEST_F(SettingsStoreTest, HeldWritesAreReadAtOnceAndReachTheFileTogetherOnRelease)
{
    ASSERT_EQ(WriteSettingDword(u"Before", 1), 0);
    ASSERT_EQ(WriteSettingDword(u"Stored", 5), 0);
    const std::string before = ReadText(File());
    // Ends the hold even if an ASSERT leaves the test early, since a hold left on would spill into
    // the tests that follow. On the normal path it runs once more after the release below.
    struct Release {
        ~Release() { ReleaseSettingWrites(); }
    } release;
    HoldSettingWrites();
    EXPECT_TRUE(SettingWritesHeld());

    EXPECT_EQ(WriteSettingDword(u"Audio_Buffer_Size_Samples", 256), 0);
    WriteSettingString(u"SamplePlayer_Slot_Play_From_1", u"start");
    // Replaces the waiting 256 but keeps the entry's place in the order and its first spelling, as
    // the checks after the release show.
    EXPECT_EQ(WriteSettingDword(u"AUDIO_BUFFER_SIZE_SAMPLES", 512), 0); // a later value, another spelling
    EXPECT_EQ(WriteSettingDword(u"Before", 2), 0);
    EXPECT_EQ(WriteSettingDword(u"Waited", 3), 0);
    EXPECT_TRUE(DeleteSetting(u"Waited")); // it only waited, and is gone all the same
    EXPECT_TRUE(DeleteSetting(u"Stored")); // stored: deleted from the file at once
    QueueSettingDword(u"Fader", 7);

    uint32_t dword = 0;
    EXPECT_TRUE(ReadSettingDword(u"audio_buffer_size_samples", dword));
    EXPECT_EQ(dword, 512u);
    EXPECT_TRUE(ReadSettingDword(u"Before", dword));
    // The waiting value goes before the stored one: the file still says 1 here.
    EXPECT_EQ(dword, 2u);
    EXPECT_TRUE(ReadSettingDword(u"Fader", dword));
    EXPECT_EQ(dword, 7u);
    EXPECT_FALSE(ReadSettingDword(u"Waited", dword));
    EXPECT_FALSE(ReadSettingDword(u"Stored", dword));
    std::u16string text;
    EXPECT_TRUE(ReadSettingString(u"SamplePlayer_Slot_Play_From_1", text));
    EXPECT_EQ(text, u"start");
    EXPECT_FALSE(ReadSettingDword(u"SamplePlayer_Slot_Play_From_1", dword)); // a text is no number

    // The time-driven flush leaves held values waiting, however long.
    std::this_thread::sleep_for(std::chrono::milliseconds(kSettingsFlushDelayMs + 100));
    EXPECT_EQ(FlushQueuedSettings(false), 0u);
    // The buffer size, the slot text, Before and Fader. Waited left the queue when it was deleted.
    EXPECT_EQ(QueuedSettingCount(), 4u);
    const std::string held = ReadText(File());
    EXPECT_EQ(platform::ParseSettingsText(held).size(), 1u); // only "Before": "Stored" was deleted
    EXPECT_NE(held.find("dword\tBefore\t1\n"), std::string::npos) << held;
    // Deleting Stored is the one change that reached the file during the hold.
    EXPECT_NE(before, held);

    // Opened after the hold's own deletion, so it reports just what the release does.
    const ReplacementWatch watch(File());
    ReleaseSettingWrites();
    EXPECT_FALSE(SettingWritesHeld());
    EXPECT_EQ(QueuedSettingCount(), 0u);
    EXPECT_TRUE(watch.Replaced());
    const auto entries = platform::ParseSettingsText(ReadText(File()));
    ASSERT_EQ(entries.size(), 4u);
    // Before was already in the file and keeps its place with its new value. The others follow in
    // the order they were first written.
    EXPECT_EQ(entries[0].name, u"Before");
    EXPECT_EQ(entries[1].name, u"Audio_Buffer_Size_Samples"); // its first spelling
    EXPECT_EQ(entries[1].value.bytes, platform::SettingValue::FromDword(512).bytes);
    EXPECT_EQ(entries[2].name, u"SamplePlayer_Slot_Play_From_1");
    EXPECT_EQ(entries[3].name, u"Fader");

    // Released: a write replaces the file at once again.
    EXPECT_EQ(WriteSettingDword(u"After", 4), 0);
    EXPECT_EQ(QueuedSettingCount(), 0u);
    EXPECT_NE(ReadText(File()).find("dword\tAfter\t4\n"), std::string::npos);
}

TEST_F(SettingsStoreTest, MalformedLinesAreSkippedAndDroppedOnTheNextWrite)
{
    std::filesystem::create_directories(Folder());
    {
        std::ofstream out(File(), std::ios::binary);
        // Just the first and last lines are good: a carriage return before the line end and a
        // missing final line end are both accepted. The others fail on a negative number, 2^32
        // (one past the largest value), a bad hex digit, an unknown escape, a cut-off UTF-8
        // sequence, an unknown kind, missing tabs and an empty name.
        out << "dword\tGood\t12\r\n"
               "dword\tBad\t-1\n"
               "dword\tBig\t4294967296\n"
               "binary\tHex\t0g\n"
               "text\tEsc\t\\q\n"
               "text\tUtf\t\xc3\n"
               "unknown\tX\t1\n"
               "no tabs at all\n"
               "text\t\tempty name\n"
               "text\tLast\tno newline";
    }
    uint32_t dword = 0;
    EXPECT_TRUE(ReadSettingDword(u"Good", dword));
    EXPECT_EQ(dword, 12u);
    std::u16string text;
    EXPECT_TRUE(ReadSettingString(u"Last", text));
    EXPECT_EQ(text, u"no newline");
    // A skipped line is no entry, so there is nothing to delete under its name.
    for (const char16_t* name : {u"Bad", u"Big", u"Hex", u"Esc", u"Utf", u"X"})
        EXPECT_FALSE(DeleteSetting(name));
    ASSERT_EQ(WriteSettingDword(u"New", 1), 0);
    // Good, Last and New. Rewriting the file leaves the bad lines out and gives the last line its
    // line end.
    ExpectWellFormed(ReadText(File()), 3);
}

TEST_F(SettingsStoreTest, ATooLargeFileIsNeitherReadNorReplaced)
{
    std::filesystem::create_directories(Folder());
    {
        std::ofstream out(File(), std::ios::binary);
        out << "dword\tGood\t12\n";
    }
    // Grows the file to one byte past the limit. Its first line is still good, so a refusal can
    // come only from the size.
    std::filesystem::resize_file(File(), platform::kMaxSettingsFileBytes + 1);
    uint32_t dword = 5;
    EXPECT_FALSE(ReadSettingDword(u"Good", dword));
    // Writing means replacing the whole file. With the old contents unread, that would lose them,
    // so the write fails instead.
    EXPECT_NE(WriteSettingDword(u"Other", 1), 0);
    EXPECT_EQ(std::filesystem::file_size(File()), platform::kMaxSettingsFileBytes + 1);
}

TEST_F(SettingsStoreTest, AFileThatCannotBeReadIsLeftAloneAndReportedOnce)
{
    struct Case {
        const char* what;
        bool folder; // a folder where the file should be, else a file too large to read
    } cases[] = {{"a folder in the file's place", true}, {"a file past the size limit", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what the previous case left, be it a folder or a file.
        std::filesystem::remove_all(Folder());
        std::filesystem::create_directories(Folder());
        if (c.folder) {
            std::filesystem::create_directory(File());
        } else {
            std::ofstream(File(), std::ios::binary) << "dword\tGood\t12\n";
            std::filesystem::resize_file(File(), platform::kMaxSettingsFileBytes + 1);
        }
        // The report is once per process: each case runs in a child of its
        // own, its standard error going to a file.
        const std::filesystem::path log = m_temp.Path() / "stderr.txt";
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const int err = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            // The duplicate made by dup2 does not inherit close-on-exec; it simply becomes the
            // child's standard error.
            if (err < 0 || dup2(err, 2) != 2)
                _exit(1);
            uint32_t dword = 0;
            std::u16string text;
            // Twelve failing calls of four kinds must yield a single report between them.
            for (int i = 0; i < 3; ++i) {
                ReadSettingDword(u"Good", dword);
                ReadSettingString(u"Name", text);
                WriteSettingDword(u"Other", 1);
                DeleteSetting(u"Good");
            }
            // Leaves without running the exit handlers and stream flushes that the child inherited
            // from the test program.
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        const std::string said = ReadText(log);
        size_t lines = 0;
        // Counts occurrences of the message, starting each search one past the previous hit.
        for (size_t at = said.find("cannot be read"); at != std::string::npos; at = said.find("cannot be read", at + 1))
            ++lines;
        EXPECT_EQ(lines, 1u) << said;
        EXPECT_NE(said.find(File().string()), std::string::npos) << said;
        if (c.folder)
            EXPECT_TRUE(std::filesystem::is_directory(File()));
        else
            EXPECT_EQ(std::filesystem::file_size(File()), platform::kMaxSettingsFileBytes + 1);
        // The file and the lock file; no temporary file.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Folder()), std::filesystem::directory_iterator()), 2);
    }
}

TEST_F(SettingsStoreTest, AnUnusableFolderFailsReadsAndWrites)
{
    // A file where the store's folder should be.
    std::filesystem::create_directories(m_temp.Path() / "Tarvex");
    std::ofstream(m_temp.Path() / "Tarvex" / "DJzarno") << "not a folder";
    uint32_t dword = 3;
    EXPECT_FALSE(ReadSettingDword(u"X", dword));
    EXPECT_EQ(dword, 3u);
    // The number write reports the failure as a non-zero result. The text write's result is not
    // looked at, so the test asks just that it returns.
    EXPECT_NE(WriteSettingDword(u"X", 1), 0);
    WriteSettingString(u"X", u"ignored"); // nothing happens, nothing thrown
    EXPECT_FALSE(DeleteSetting(u"X"));
}

TEST_F(SettingsStoreTest, EightThreadsWritingLeaveAParseableFile)
{
    constexpr int kThreads = 8;
    constexpr int kWrites = 25;
    std::vector<std::thread> threads;
    // Each thread owns two names, so the file must end with 16 values. A write that worked from an
    // old copy of the file would drop or set back another thread's value.
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            const std::u16string mine = u"Thread_" + std::u16string(1, static_cast<char16_t>(u'A' + t));
            for (int i = 0; i < kWrites; ++i) {
                WriteSettingDword(mine, static_cast<uint32_t>(i));
                WriteSettingString(mine + u"_Text", u"value \u00e9 " + std::u16string(static_cast<size_t>(i), u'x'));
                uint32_t dword = 0;
                // Reads a name that the first thread is writing. The result is ignored, since the
                // value may not exist yet.
                ReadSettingDword(u"Thread_A", dword);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    ExpectWellFormed(ReadText(File()), kThreads * 2);
    for (int t = 0; t < kThreads; ++t) {
        const std::u16string mine = u"Thread_" + std::u16string(1, static_cast<char16_t>(u'A' + t));
        uint32_t dword = 0;
        EXPECT_TRUE(ReadSettingDword(mine, dword));
        // The last number each thread wrote: 24 with 25 writes.
        EXPECT_EQ(dword, static_cast<uint32_t>(kWrites - 1)); // no write was lost
    }
    // No temporary files are left behind.
    for (const auto& entry : std::filesystem::directory_iterator(Folder()))
        EXPECT_TRUE(entry.path().filename() == "settings.txt" || entry.path().filename() == "settings.lock")
            << entry.path();
}

TEST_F(SettingsStoreTest, StressKilledWriterNeverLeavesATruncatedFile)
{
    // A child process rewrites the store as fast as it can (a growing text
    // makes each write take a while); it is killed at varying moments and
    // the file must parse whole every time.
    ASSERT_EQ(WriteSettingDword(u"Before", 77), 0);
    for (int round = 0; round < 12; ++round) {
        // The kill's delay counts from the child's first whole write, so a
        // busy machine cannot make every child die before it wrote at all.
        int wrote[2];
        ASSERT_EQ(pipe(wrote), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(wrote[0]);
            for (uint32_t i = 0;; ++i) {
                WriteSettingDword(u"Counter", i);
                // Twenty names, each with at least 20000 characters of two UTF-8 bytes, so one
                // text takes 40 kB or more and the file grows towards a megabyte. That widens the
                // time in which a kill can hit a write.
                WriteSettingString(u"Long_" + std::u16string(1, static_cast<char16_t>(u'a' + i % 20)),
                                   std::u16string(20000 + i % 1000, u'\u00e9'));
                if (i == 0) {
                    const char byte = 1;
                    (void)!write(wrote[1], &byte, 1);
                    close(wrote[1]);
                }
            }
        }
        // The parent has to close its own write end. If the child died early, the read below would
        // otherwise wait for ever instead of returning 0.
        close(wrote[1]);
        char byte = 0;
        EXPECT_EQ(read(wrote[0], &byte, 1), 1) << "round " << round;
        close(wrote[0]);
        // From 20 ms in the first round to 97 ms in the last, so the kills fall at different
        // points of a write.
        usleep(static_cast<useconds_t>(20000 + round * 7000));
        ASSERT_EQ(kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // Shows that the child was still writing when the signal came and had not ended by itself.
        EXPECT_TRUE(WIFSIGNALED(status));

        const std::string text = ReadText(File());
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.back(), '\n') << "round " << round;
        const auto entries = platform::ParseSettingsText(text);
        size_t lines = 0;
        for (char c : text)
            lines += c == '\n';
        EXPECT_EQ(entries.size() + 1, lines) << "round " << round; // the header plus one line per value
        uint32_t before = 0;
        // Checked through the store as well, so a read after a killed writer must work without any
        // repair first.
        EXPECT_TRUE(ReadSettingDword(u"Before", before));
        EXPECT_EQ(before, 77u);
    }
    uint32_t counter = 0;
    EXPECT_TRUE(ReadSettingDword(u"Counter", counter)); // the children did write
    // The next writer clears what a killed writer left half written.
    ASSERT_EQ(WriteSettingDword(u"After", 1), 0);
    // A kill can leave a temporary file whose name starts like this. The write above must have
    // removed it.
    for (const auto& entry : std::filesystem::directory_iterator(Folder()))
        EXPECT_EQ(entry.path().filename().string().find("settings.txt.tmp"), std::string::npos) << entry.path();
}

} // namespace
