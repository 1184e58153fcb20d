// The library record format: payload kinds, golden bytes, the buffer limit,
// skipping, the version check, and appends that survive interrupted
// writers and other processes.
// Test label: threads (a waiter that must not block on a dead holder)
#include "library/Journal.h"
#include "library/SongDatabaseCollector.h"
#include "library/SongDatabaseJournal.h"

#include "core/NamedMutex.h"
#include "core/TextConversion.h"
#include "library/songs/SongInfo.h"
#include "platform/Drives.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

using testsupport::ReadFileBytes;
using testsupport::TempDir;
using testsupport::WriteFileBytes;
using Bytes = std::vector<unsigned char>;

// A record-format file of the song database kind, for the base's readers
// and writers.
class Records : public CSongDatabaseJournal {
public:
    // The default root lies on the root file system, so a backslash in a path stays part of the
    // name. A test of the other rule passes its own root. The collector is null because a Records
    // is only used to write buffers and read single records, not to load a database.
    explicit Records(const std::u16string& root = u"/") : CSongDatabaseJournal(1, root, nullptr) {}
    using CSongDatabaseJournal::CheckVersion;
    // Returns a copy, so an expected value can be compared without depending on what the record
    // buffer holds later.
    Bytes Buffer() const { return Bytes(BufferData(), BufferData() + BufferLength()); }
};

// The caller owns the stream and closes it, and a tmpfile disappears with its closing. The rewind
// is needed twice over: the position stands at the end after the write, and C requires a
// reposition between writing and reading one stream.
std::FILE* OpenBytes(const Bytes& bytes)
{
    std::FILE* file = std::tmpfile();
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::rewind(file);
    return file;
}

// Builds the eight bytes in front of a payload by hand, so the expected bytes do not come from the
// writer under test: four tag letters, then the length with its highest byte first. Each cast
// keeps the low 8 bits, so 70000 (0x00011170) ends as 00 01 11 70.
Bytes Header(const char* tag, uint32_t length)
{
    return {Bytes::value_type(tag[0]), Bytes::value_type(tag[1]), Bytes::value_type(tag[2]),
            Bytes::value_type(tag[3]), Bytes::value_type(length >> 24), Bytes::value_type(length >> 16),
            Bytes::value_type(length >> 8), Bytes::value_type(length)};
}

// The left side is taken by value and extended, so a chain such as header + payload + header grows
// one vector from left to right and leaves the named operands unchanged.
Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Returns the tool's output even when it fails: the EXPECT marks the test as failed but does not
// stop it, so the caller's own checks still run and print what they got.
std::string LibInspect(const std::vector<std::string>& arguments)
{
    std::vector<std::string> argv = {(testsupport::BinaryDir() / "tools" / "libinspect").string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const testsupport::CommandResult result = testsupport::RunCommand(argv);
    EXPECT_EQ(result.status, 0) << result.output;
    return result.output;
}

// Counts lines by their first characters only, so "otrk" matches "otrk nested" at the start of a
// line but not the same word further in. A last line without a newline counts too, and empty text
// gives 0.
size_t CountLines(const std::string& text, const std::string& start)
{
    size_t count = 0;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (line.compare(0, start.size(), start) == 0)
            ++count;
        if (end == std::string::npos)
            break;
        // After a final newline this equals the text's size and ends the loop, so no empty extra
        // line is looked at.
        at = end + 1;
    }
    return count;
}

TEST(JournalRecords, TagsAreTheirLettersInOrder)
{
    Records records;
    // The letters o, t, r, k are 6F, 74, 72, 6B, so the first letter has to leave the tag number
    // first.
    records.WriteTag(JournalTag("otrk"));
    EXPECT_EQ(records.Buffer(), (Bytes{0x6F, 0x74, 0x72, 0x6B}));
    EXPECT_EQ(JournalTagText(JournalTag("otrk")), "otrk");
}

TEST(JournalRecords, EveryPayloadKindHasItsBytes)
{
    struct Case {
        const char* what;
        std::function<void(Records&)> write;
        Bytes expected;
    };
    // The length in a header counts payload bytes, not characters: text and paths take two bytes
    // per UTF-16 unit, high byte first. "Aé" is 2 units and so 4 bytes; the path with the
    // backslash is 9 units and so 18. The undecodable byte E9 becomes the single unit DCE9, which
    // keeps the original byte in its low half.
    const Case cases[] = {
        {"flag", [](Records& r) { r.WriteBoolRecord(JournalTag("bhrt"), true); }, Header("bhrt", 1) + Bytes{1}},
        {"16-bit", [](Records& r) { r.WriteUInt16Record(JournalTag("sbav"), 0x0102); },
         Header("sbav", 2) + Bytes{1, 2}},
        {"32-bit", [](Records& r) { r.WriteUInt32Record(JournalTag("uadd"), 0xA1B2C3D4); },
         Header("uadd", 4) + Bytes{0xA1, 0xB2, 0xC3, 0xD4}},
        {"text", [](Records& r) { r.WriteTextRecord(JournalTag("tsng"), u"Aé"); },
         Header("tsng", 4) + Bytes{0, 'A', 0, 0xE9}},
        {"path: '/' separates, a backslash is a byte of a name and stays one",
         [](Records& r) { r.WritePathRecord(JournalTag("pfil"), u"Music\\A/b"); },
         Header("pfil", 18) + Bytes{0, 'M', 0, 'u', 0, 's', 0, 'i', 0, 'c', 0, '\\', 0, 'A', 0, '/', 0, 'b'}},
        {"path: an undecodable byte of a name is kept as its own code unit",
         [](Records& r) { r.WritePathRecord(JournalTag("pfil"), PathFromBytes("Caf\xe9")); },
         Header("pfil", 8) + Bytes{0, 'C', 0, 'a', 0, 'f', 0xDC, 0xE9}},
        {"raw", [](Records& r) { r.WriteBytesRecord(JournalTag("adat"), "\x01\x02\x03", 3); },
         Header("adat", 3) + Bytes{1, 2, 3}},
        {"empty text writes nothing", [](Records& r) { r.WriteTextRecord(JournalTag("tsng"), u""); }, Bytes{}},
        {"nested record, length patched",
         [](Records& r) {
             // The returned position has to be handed to EndNestedRecord, which fills in the
             // length once the content is known. Here that is (8 + 1) for the flag plus (8 + 2)
             // for the 16-bit value, 19 bytes.
             const uint32_t at = r.BeginNestedRecord(JournalTag("otrk"));
             r.WriteBoolRecord(JournalTag("bmis"), false);
             r.WriteUInt16Record(JournalTag("sbav"), 7);
             r.EndNestedRecord(at);
         },
         Header("otrk", 19) + Header("bmis", 1) + Bytes{0} + Header("sbav", 2) + Bytes{0, 7}},
    };
    for (const Case& c : cases) {
        // A fresh object for each case, so its buffer starts empty and holds only that case's
        // bytes.
        Records records;
        c.write(records);
        EXPECT_EQ(records.Buffer(), c.expected) << c.what;
    }
}

TEST(JournalRecords, EveryPayloadKindReadsBack)
{
    Records writer;
    writer.WriteBoolRecord(JournalTag("bhrt"), true);
    writer.WriteUInt16Record(JournalTag("sbav"), 513);
    writer.WriteUInt32Record(JournalTag("uadd"), 4000000000u);
    writer.WriteTextRecord(JournalTag("tsng"), u"Title \u263A");
    writer.WritePathRecord(JournalTag("pfil"), u"Music/A/b.mp3");
    writer.WriteBytesRecord(JournalTag("adat"), "xyz", 3);
    // The last record is put together by hand, so the reader meets a stored backslash that did not
    // pass through WritePathRecord.
    std::FILE* file = OpenBytes(writer.Buffer() + Header("pfil", 4) + Bytes{0, '\\', 0, 'a'});

    Records reader;
    uint32_t tag = 0, length = 0;
    // Each record is read in three steps that must keep this order: the header gives the length,
    // FillBuffer takes that many bytes from the file, and the typed reads then consume the buffer.
    ASSERT_TRUE(reader.ReadRecordHeader(file, tag, length));
    ASSERT_TRUE(reader.FillBuffer(file, length));
    EXPECT_TRUE(reader.ReadBool());
    ASSERT_TRUE(reader.ReadRecordHeader(file, tag, length) && reader.FillBuffer(file, length));
    EXPECT_EQ(reader.ReadUInt16(), 513);
    ASSERT_TRUE(reader.ReadRecordHeader(file, tag, length) && reader.FillBuffer(file, length));
    EXPECT_EQ(reader.ReadUInt32(), 4000000000u);
    // The four payload bytes are used up by the read before, so another read yields 0 and does not
    // run on into the next record.
    EXPECT_EQ(reader.ReadUInt32(), 0u) << "nothing left";
    ASSERT_TRUE(reader.ReadRecordHeader(file, tag, length) && reader.FillBuffer(file, length));
    // The header counts bytes and the reader wants UTF-16 units, hence the half: 14 bytes are the
    // 7 units of this title. The "?" turns a failed read into a plain mismatch.
    EXPECT_EQ(reader.ReadTextChars(length / 2).value_or(u"?"), u"Title \u263A");
    ASSERT_TRUE(reader.ReadRecordHeader(file, tag, length) && reader.FillBuffer(file, length));
    EXPECT_EQ(reader.ReadPathChars(length / 2).value_or(u"?"), u"Music/A/b.mp3");
    ASSERT_TRUE(reader.ReadRecordHeader(file, tag, length) && reader.FillBuffer(file, length));
    EXPECT_EQ(reader.ReadBytes(length).value_or(std::vector<uint8_t>{}), (std::vector<uint8_t>{'x', 'y', 'z'}));
    ASSERT_TRUE(reader.ReadRecordHeader(file, tag, length) && reader.FillBuffer(file, length));
    EXPECT_EQ(reader.ReadPathChars(length / 2).value_or(u"?"), u"\\a")
        << "on a drive whose names may hold a backslash, it is part of the name";
    // At the end of the file the header read fails and also resets the tag, so the caller is not
    // left with the "pfil" of the record before.
    EXPECT_FALSE(reader.ReadRecordHeader(file, tag, length));
    EXPECT_EQ(tag, 0u);
    std::fclose(file);
}

TEST(JournalRecords, ABackslashSeparatesFoldersOnlyOnADriveWhoseNamesCannotHoldIt)
{
    // A fake mount table: the root file system and a FAT stick. The mount
    // points need not exist for the drive table.
    TempDir dir;
    const std::string table = (dir / "mountinfo").string();
    // The stream is a temporary that is closed at the end of this statement, so the whole table is
    // on disk before the drive table is pointed at it.
    std::ofstream(table) << "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                         << "40 22 8:17 / /mnt/i90stick rw - vfat /dev/sdb1 rw\n";
    platform::SetMountInfoPathForTesting(table);
    const Bytes stored =
        Header("pfil", 18) + Bytes{0, 'M', 0, 'u', 0, 's', 0, 'i', 0, 'c', 0, '\\', 0, 'A', 0, '/', 0, 'b'};
    // Both cases read the same stored bytes and differ only in the root given to the reader. The
    // root under the vfat mount point turns the backslash into a separator; the ext4 root keeps
    // it.
    const struct {
        std::u16string root;
        std::u16string expected;
    } cases[] = {
        {u"/mnt/i90stick/", u"Music/A/b"}, // a library file from a Windows drive
        {u"/", u"Music\\A/b"},            // a Linux name
    };
    for (const auto& c : cases) {
        Records reader(c.root);
        std::FILE* file = OpenBytes(stored);
        uint32_t tag = 0, length = 0;
        ASSERT_TRUE(reader.ReadRecordHeader(file, tag, length) && reader.FillBuffer(file, length));
        EXPECT_EQ(reader.ReadPathChars(length / 2).value_or(u"?"), c.expected);
        std::fclose(file);
    }
    platform::SetMountInfoPathForTesting("");
}

TEST(JournalRecords, ABufferHoldsAtMost65535BytesAndARecordIsWholeOrAbsent)
{
    Records records;
    // 32,000 units are 64,000 bytes, and 64,008 with the header. The next record needs 1,600 + 8
    // bytes and would end at 65,616, past the limit. Its header alone would still fit, which is
    // why the length is checked afterwards.
    const std::u16string half(32000, u'a');
    EXPECT_TRUE(records.WriteTextRecord(JournalTag("tcom"), half)); // 64,008 bytes
    EXPECT_FALSE(records.WriteTextRecord(JournalTag("tgrp"), std::u16string(800, u'b')));
    EXPECT_EQ(records.BufferLength(), 64008u) << "no header without its payload";
    // The refusal is also remembered in the object, so a caller that ignored the single return
    // values can still ask once at the end.
    EXPECT_TRUE(records.BufferOverflowed());

    Records exact;
    // Raw bytes without a header reach the limit exactly: 65,535 are accepted, and the one byte of
    // a flag after them is refused without changing the length.
    EXPECT_TRUE(exact.WriteBytes(std::string(65535, 'x').data(), 65535));
    EXPECT_FALSE(exact.WriteBool(true)) << "65,536 bytes would not fit";
    EXPECT_EQ(exact.BufferLength(), 65535u);

    // A nested record that lost a sub-record is never finished.
    Records nested;
    // The outer header fits, but 40,000 units are 80,000 bytes and fit in no buffer.
    // EndNestedRecord has to report this loss, because a patched length would make the incomplete
    // record look complete.
    const uint32_t at = nested.BeginNestedRecord(JournalTag("otrk"));
    nested.WriteTextRecord(JournalTag("tcom"), std::u16string(40000, u'c'));
    EXPECT_FALSE(nested.EndNestedRecord(at));
}

TEST(JournalRecords, AnUnknownTagIsSkippedAndALongPayloadIsSkippedUnread)
{
    const Bytes file = Header("zzzz", 3) + Bytes{1, 2, 3} + Header("tlng", 70000) + Bytes(70000, 0x41) +
                       Header("utkn", 4) + Bytes{0, 0, 0, 9};
    std::FILE* stream = OpenBytes(file);
    Records reader;
    uint32_t tag = 0, length = 0;
    ASSERT_TRUE(reader.ReadRecordHeader(stream, tag, length));
    // Nothing reads this payload. FillBuffer has already moved the stream past its 3 bytes, so the
    // next header is found without knowing the tag.
    EXPECT_TRUE(reader.FillBuffer(stream, length));
    ASSERT_TRUE(reader.ReadRecordHeader(stream, tag, length));
    EXPECT_EQ(length, 70000u);
    // 70,000 bytes are more than the buffer's 65,535. False here means only that there is no
    // payload to read: the stream still moves on, to 8 + 3 + 8 + 70,000 = 70,019, and the
    // following record is read normally.
    EXPECT_FALSE(reader.FillBuffer(stream, length)) << "reported unread";
    EXPECT_EQ(std::ftell(stream), long(8 + 3 + 8 + 70000)) << "skipped 70,000 bytes";
    ASSERT_TRUE(reader.ReadRecordHeader(stream, tag, length) && reader.FillBuffer(stream, length));
    EXPECT_EQ(tag, JournalTag("utkn"));
    EXPECT_EQ(reader.ReadUInt32(), 9u);
    std::fclose(stream);
}

TEST(JournalRecords, ANestedReaderEndsAtItsRecordsEnd)
{
    // The inner "ulbl" claims 8 bytes where the enclosing record has 4 left:
    // the reader still stands at the end of the enclosing record after.
    const Bytes inner = Header("bmis", 1) + Bytes{1} + Header("ulbl", 8) + Bytes{0, 0, 0, 1};
    // The inner records take 9 + 12 = 21 bytes, and that is the length the outer header states.
    // The four zero bytes after them belong to no record: a reader that believed the 8 claimed by
    // "ulbl" would swallow them and stop at 33, not at 29.
    const Bytes file = Header("otrk", uint32_t(inner.size())) + inner + Bytes{0, 0, 0, 0} + Header("utkn", 4) +
                       Bytes{0, 0, 0, 5};
    std::FILE* stream = OpenBytes(file);
    Records reader;
    uint32_t tag = 0, length = 0;
    ASSERT_TRUE(reader.ReadRecordHeader(stream, tag, length));
    std::vector<std::string> seen;
    // Returning true asks for the next record. The callback is also called for "ulbl", although
    // its claimed length does not fit.
    reader.ReadNestedRecords(stream, length, [&](uint32_t t, uint32_t, bool) {
        seen.push_back(JournalTagText(t));
        return true;
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"bmis", "ulbl"}));
    EXPECT_EQ(std::ftell(stream), long(8 + inner.size()));
    std::fclose(stream);
}

TEST(JournalRecords, ARecordReadIntoMemoryIsWholeExactlyWhenTheFileSaysSo)
{
    // Records nested 14 to 18 levels deep around the limit, then every
    // single byte of each changed, every length cut or stretched and every
    // end cut off: the test in memory and the test in the file agree.
    std::vector<Bytes> records;
    for (int levels = 14; levels <= 18; ++levels) {
        // The innermost content is 9 + 12 = 21 bytes, two plain records side by side.
        Bytes record = Header("bmis", 1) + Bytes{1} + Header("tsng", 4) + Bytes{'a', 0, 'b', 0};
        // Each round wraps what exists in a new outer record and puts an empty "utkn" behind it,
        // which the next round encloses as a sibling. So at the inner levels a nested record is
        // followed by another record. Two outer tags take turns, so the depth does not rest on
        // "otrk" alone.
        for (int level = 0; level < levels; ++level)
            record = Header(level % 2 ? "otrk" : "oxyz", uint32_t(record.size())) + record + Header("utkn", 0);
        // The last round's "utkn" stands behind the outermost record, not inside it. Its 8 bytes
        // are dropped so that a case is exactly one record: 21 + 14 * 16 - 8 = 237 bytes for 14
        // levels.
        record = Bytes(record.begin(), record.end() - 8);
        records.push_back(record);
    }
    std::vector<Bytes> cases = records;
    for (const Bytes& record : records) {
        for (size_t at = 0; at < record.size(); ++at) {
            for (const uint8_t value : {uint8_t(0), uint8_t(' '), uint8_t('o'), uint8_t(0x7F), uint8_t(0xFF)}) {
                Bytes changed = record;
                changed[at] = value;
                cases.push_back(changed);
            }
            // One less and one more wrap around within the byte, 0 to 255 and 255 to 0. On the low
            // byte of a length this makes a record claim one byte too few or too many, at
            // whichever level that length belongs to.
            Bytes shorter = record;
            shorter[at] = uint8_t(shorter[at] - 1);
            cases.push_back(shorter);
            Bytes longer = record;
            longer[at] = uint8_t(longer[at] + 1);
            cases.push_back(longer);
            cases.push_back(Bytes(record.begin(), record.begin() + std::ptrdiff_t(at)));
        }
    }
    size_t whole = 0;
    for (const Bytes& bytes : cases) {
        // Fewer than 8 bytes hold no complete header, so there is no tag or length to hand to the
        // test in memory. This check also keeps the subtraction of 8 below from wrapping.
        if (bytes.size() < 8)
            continue;
        const uint32_t tag = (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | bytes[3];
        std::FILE* stream = OpenBytes(bytes);
        const bool inFile = CJournal::IsWholeRecordAt(stream, 0, int64_t(bytes.size()));
        std::fclose(stream);
        // The payload as the loader reads it: as many bytes as the header
        // claims (a file too short for them holds no whole record).
        const uint32_t claimed =
            (uint32_t(bytes[4]) << 24) | (uint32_t(bytes[5]) << 16) | (uint32_t(bytes[6]) << 8) | bytes[7];
        // The order matters: the claimed length is compared with the bytes present first, so
        // IsWholeRecord is not given a length that runs past the vector. Fewer claimed bytes than
        // present is allowed, since both tests judge the first record only.
        const bool inMemory = claimed <= bytes.size() - 8 && CJournal::IsWholeRecord(tag, bytes.data() + 8, claimed);
        EXPECT_EQ(inMemory, inFile) << "case of " << bytes.size() << " bytes";
        whole += inFile ? 1 : 0;
    }
    // Both answers occur: the limit lets the shallower records through.
    EXPECT_GT(whole, size_t(10));
    EXPECT_LT(whole, cases.size() / 2);
}

TEST(JournalRecords, TheVersionIsTheTextsLeadingNumber)
{
    // The whole leading number counts, not its first digit, so "12.0" is not version 1. What
    // follows the number is ignored, and a text that starts with a letter or has no characters is
    // refused.
    const struct {
        std::u16string text;
        int expected;
        bool accepted;
    } cases[] = {
        {u"2.0/Tarvex Spinorastix Database", 2, true},
        {u"2.0/Tarvex Spinorastix Database", 1, false},
        {u"1.0/Crate", 1, true},
        {u"12.0/x", 1, false},
        {u"v2", 2, false},
        {u"", 2, false},
    };
    for (const auto& c : cases) {
        Records writer;
        // WriteTextRecord writes nothing for an empty text, so the empty version record is written
        // as raw bytes: the tag and a length of 0. The count of 8 is given because the literal
        // contains zero bytes.
        if (!c.text.empty())
            writer.WriteTextRecord(JournalTag("vrsn"), c.text);
        else
            writer.WriteBytes("vrsn\0\0\0\0", 8);
        std::FILE* file = OpenBytes(writer.Buffer());
        Records reader;
        EXPECT_EQ(reader.CheckVersionRecord(file, c.expected), c.accepted) << WideToUtf8(c.text) << " for " << c.expected;
        std::fclose(file);
    }
}

// ---- Appending --------------------------------------------------------------

class JournalAppend : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The main library folder is separate from the test drive. The journals write their log
        // there, which is where Log() looks for it.
        m_env.Set("TARVEX_LIBRARY_ROOT", (m_dir / "main").string());
        std::filesystem::create_directories(m_dir / "drive" / "_Tarvex_");
        m_root = Utf8ToWide((m_dir / "drive").string() + "/");
        // Journals are given this path without the ending; the file on disk has " V2" after it. A
        // test passes m_base to SetPath and m_file to whatever reads the file directly.
        m_base = m_root + u"_Tarvex_/database";
        m_file = WideToUtf8(m_base) + " V2";
    }

    // A song of the test drive, held for the test.
    CSongInfo* Song(const std::u16string& relative, const char16_t* title)
    {
        CSongInfo* song = new CSongInfo(1, (m_root + relative).c_str(), false);
        // The reference taken here belongs to the fixture and is released in TearDown. That runs
        // after the test body, so the songs outlive the journals declared in it.
        song->AddRef();
        song->SetFileKind(CSongInfo::kFileKindMp3);
        song->SetTitle(title);
        m_songs.push_back(song);
        return song;
    }

    void TearDown() override
    {
        for (CSongInfo* song : m_songs)
            song->Release();
    }

    std::string Log()
    {
        // Reads the log anew at each call. If it does not exist yet the result is an empty string,
        // which makes a search in it fail normally.
        std::ifstream in(m_dir / "main" / "SongDatabaseJournal.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    testsupport::ScopedEnvironment m_env;
    TempDir m_dir;
    std::u16string m_root;
    std::u16string m_base;
    std::string m_file;
    std::vector<CSongInfo*> m_songs;
};

TEST_F(JournalAppend, AFirstAppendMakesTheFileWithItsVersionFirst)
{
    CSongDatabaseJournal journal(1, m_root, nullptr);
    journal.SetPath(m_base);
    journal.QueueTrack(Song(u"Music/a.mp3", u"A"), true);
    // SetUp made only the folder, so this flush has to create the file and put the version in
    // front of the queued track.
    journal.Flush();
    EXPECT_FALSE(journal.HasPending());
    const std::string dump = LibInspect({"dump", m_file});
    // Searching backwards from position 0 can match only at the very start, so this checks that
    // the dump begins with the version and that a track follows directly.
    EXPECT_EQ(dump.rfind("vrsn text \"2.0/Tarvex Spinorastix Database\"\notrk nested", 0), 0u) << dump;
}

TEST_F(JournalAppend, ACutFileLoadsItsWholeRecordsAndTheNextAppendIsNotSwallowed)
{
    {
        CSongDatabaseJournal journal(1, m_root, nullptr);
        journal.SetPath(m_base);
        journal.QueueTrack(Song(u"Music/a.mp3", u"A"), true);
        journal.QueueTrack(Song(u"Music/b.mp3", u"B"), true);
        journal.Flush();
    }
    // Each round cuts this same copy, so a round does not inherit the repair or the added track of
    // the one before.
    const Bytes whole = ReadFileBytes(m_file);
    // Cut inside the last record: a crash in the middle of an append.
    for (size_t cut : {size_t(3), size_t(9), size_t(20)}) {
        WriteFileBytes(m_file, Bytes(whole.begin(), whole.end() - cut));
        {
            // The collector is declared before the reader that is given its address and is
            // therefore destroyed after it.
            CSongDatabaseCollector database;
            CSongDatabaseJournal reader(1, m_root, &database);
            reader.SetPath(m_base);
            reader.Load();
            ASSERT_EQ(database.Songs().size(), 1u) << "cut " << cut;
            EXPECT_EQ(database.Songs()[0]->GetPath(), m_root + u"Music/a.mp3");
        }
        CSongDatabaseJournal writer(1, m_root, nullptr);
        writer.SetPath(m_base);
        writer.QueueTrack(Song(u"Music/c.mp3", u"C"), true);
        // The cut record's header still claims its full length. Without removing the remains
        // first, a reader would take the beginning of the new record as the missing bytes. With
        // the repair the file holds a and c, hence two songs below.
        writer.Flush();

        CSongDatabaseCollector database;
        CSongDatabaseJournal reader(1, m_root, &database);
        reader.SetPath(m_base);
        reader.Load();
        const auto songs = database.Songs();
        ASSERT_EQ(songs.size(), 2u) << "cut " << cut;
        EXPECT_EQ(songs[1]->GetPath(), m_root + u"Music/c.mp3");
    }
    const std::string log = Log();
    EXPECT_NE(log.find("Partial record removed - "), std::string::npos) << log;
    EXPECT_NE(log.find("Bytes Removed: "), std::string::npos) << log;
}

TEST_F(JournalAppend, AFileThatCannotBeOpenedKeepsItsChangesAndSaysSoOnce)
{
    // The library folder's place is taken by a file: no open, no re-creation.
    std::filesystem::remove_all(m_dir / "drive" / "_Tarvex_");
    WriteFileBytes(m_dir / "drive" / "_Tarvex_", Bytes{'x'});
    CSongDatabaseJournal journal(1, m_root, nullptr);
    journal.SetPath(m_base);
    journal.QueueTrack(Song(u"Music/a.mp3", u"A"), true);
    journal.Flush();
    journal.QueueTrack(Song(u"Music/b.mp3", u"B"), true);
    journal.Flush();
    EXPECT_TRUE(journal.HasOpenFailed());
    EXPECT_EQ(journal.PendingCount(), 2u) << "nothing dropped";
    // Two flushes failed but only one line is logged, so a lasting failure does not fill the log.
    EXPECT_EQ(CountLines(Log(), "Library file cannot be appended to - "), 1u) << Log();

    std::filesystem::remove(m_dir / "drive" / "_Tarvex_");
    std::filesystem::create_directories(m_dir / "drive" / "_Tarvex_");
    // Nothing is queued again: this one flush writes both tracks kept from the failed attempts and
    // clears the failure state.
    journal.Flush();
    EXPECT_FALSE(journal.HasOpenFailed());
    EXPECT_EQ(journal.PendingCount(), 0u);
    EXPECT_EQ(CountLines(LibInspect({"dump", m_file}), "otrk"), 2u);
}

TEST_F(JournalAppend, ARecordThatCannotBeWholeIsLeftOutAndLogged)
{
    CSongDatabaseJournal journal(1, m_root, nullptr);
    journal.SetPath(m_base);
    CSongInfo* large = Song(u"Music/large.mp3", u"Large");
    large->SetComment(std::u16string(40000, u'c').c_str()); // 80,000 bytes: no buffer holds it
    // The oversized track is queued between two ordinary ones, to show that leaving it out spoils
    // neither the record before nor the one after.
    journal.QueueTrack(Song(u"Music/a.mp3", u"A"), true);
    journal.QueueTrack(large, true);
    journal.QueueTrack(Song(u"Music/b.mp3", u"B"), true);
    journal.Flush();
    // The record left out also leaves the queue. If it stayed, each later flush would meet it
    // again.
    EXPECT_FALSE(journal.HasPending());
    const std::string dump = LibInspect({"dump", m_file});
    EXPECT_EQ(CountLines(dump, "otrk nested"), 2u) << dump;
    EXPECT_EQ(dump.find("large.mp3"), std::string::npos);
    // The three records are the version and the two tracks that fit; the count would also show
    // remains of the third.
    EXPECT_NE(dump.find("(3 records, 0 unknown, 0 unread)"), std::string::npos) << dump;
    EXPECT_NE(Log().find("Library record left out - "), std::string::npos);
    EXPECT_NE(Log().find("Item: " + WideToUtf8(m_root) + "Music/large.mp3"), std::string::npos) << Log();
}

// Two processes append 1,000 records each to one file at once: every
// record arrives whole.
TEST_F(JournalAppend, TwoProcessesAppendingLeaveEveryRecordWhole)
{
    constexpr int kEach = 1000;
    std::vector<pid_t> children;
    for (int process = 0; process < 2; ++process) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            CSongDatabaseJournal journal(1, m_root, nullptr);
            journal.SetPath(m_base);
            for (int i = 0; i < kEach; ++i) {
                // The process number and the counter make all 2,000 paths different, so a lost or
                // doubled record shows in the counts below.
                const std::u16string name =
                    u"Music/p" + Utf8ToWide(std::to_string(process)) + u"-" + Utf8ToWide(std::to_string(i)) + u".mp3";
                CSongInfo* song = new CSongInfo(1, (m_root + name).c_str(), false);
                song->AddRef();
                song->SetFileKind(CSongInfo::kFileKindMp3);
                journal.QueueTrack(song, true);
                // The child gives up its reference before the flush, so from here it relies on the
                // queue to keep the song until it is written.
                song->Release();
                journal.Flush(); // one pass per record, so the two interleave
            }
            // Leaves without running destructors or the fixture's teardown, so the child does not
            // clean up what the parent still uses. The exit status tells the parent whether a
            // change was left unwritten.
            _exit(journal.HasPending() ? 1 : 0);
        }
        children.push_back(pid);
    }
    // Both children must have ended before the file is examined, or the counts could be taken in
    // the middle of an append.
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const std::string dump = LibInspect({"dump", m_file});
    EXPECT_EQ(CountLines(dump, "otrk nested"), size_t(2 * kEach));
    // Both processes may find no file at first, yet only one version record may result. With the
    // 2,000 tracks that gives the 2,001 records expected next.
    EXPECT_EQ(CountLines(dump, "vrsn"), 1u);
    EXPECT_NE(dump.find("(2001 records, 0 unknown, 0 unread)"), std::string::npos) << dump.substr(dump.size() - 200);
    EXPECT_EQ(dump.find("cut short"), std::string::npos);
    const std::string tracks = LibInspect({"tracks", WideToUtf8(m_root) + "_Tarvex_", "--root", WideToUtf8(m_root)});
    EXPECT_NE(tracks.find("\"dropped_tracks\":0"), std::string::npos);
    size_t paths = 0;
    // Counts the "path" keys in the tool's output; starting one character further each time keeps
    // the search from finding the same key again.
    for (size_t at = tracks.find("\"path\""); at != std::string::npos; at = tracks.find("\"path\"", at + 1))
        ++paths;
    EXPECT_EQ(paths, size_t(2 * kEach));
}

TEST_F(JournalAppend, AProcessKilledHoldingTheLockDoesNotBlockTheNext)
{
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        CNamedMutex mutex;
        // The name is the same path the journal below gets through SetPath, so that both compete
        // for one lock.
        mutex.Create(m_base);
        mutex.Wait();
        (void)!write(ready[1], "x", 1);
        while (true)
            pause();
    }
    char byte = 0;
    // The child writes its byte only after Wait has returned. Reading it here means the lock is
    // held when the kill arrives, and SIGKILL leaves the child no chance to release it.
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    close(ready[1]);
    kill(pid, SIGKILL);
    int status = 0;
    // Waits until the holder is really gone, so the flush below meets a dead owner and not one
    // that is still ending.
    waitpid(pid, &status, 0);

    CSongDatabaseJournal journal(1, m_root, nullptr);
    journal.SetPath(m_base);
    journal.QueueTrack(Song(u"Music/a.mp3", u"A"), true);
    // The flush runs on its own thread so that the test can put a time limit on it; a direct call
    // that blocked would give no result at all.
    auto done = std::async(std::launch::async, [&] {
        journal.Flush();
        return !journal.HasPending();
    });
    ASSERT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "blocked by a dead holder";
    EXPECT_TRUE(done.get());
}

} // namespace
