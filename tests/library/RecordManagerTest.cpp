/*
 * Checks CRecordManager against real files in temporary folders, from both sides: hand-built
 * big-endian UTF-16 bytes are fed to the reader, and the writer's output is examined by outside
 * tools or read back. Reading runs SetPath, OpenForRead, then ReadRecord until it returns false,
 * with the item calls looking at the record just read. Writing runs SetPath, OpenForWrite, the
 * records, then Close, whose result tells whether the new content took the path. The last test
 * kills a child process in the middle of that sequence and compares the file with two known
 * contents.
 */
#include "library/RecordManager.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using testsupport::TempDir;

// Big-endian UTF-16 bytes of an ASCII text.
std::vector<unsigned char> Utf16Be(const std::string& text)
{
    std::vector<unsigned char> bytes;
    for (unsigned char c : text) {
        // A zero high byte is enough because the input is ASCII: "[" (0x5B) becomes 00 5B. A UTF-8
        // sequence passed here would become one wrong unit per byte. No byte-order mark is put in
        // front.
        bytes.push_back(0);
        bytes.push_back(c);
    }
    return bytes;
}

// Gives one inner list per record, with the values of the key in file order. A file that does not
// open gives the same empty result as one without records, so callers check the size as well as
// the values.
std::vector<std::vector<std::u16string>> ReadAllValues(const std::string& path, const std::u16string& key)
{
    CRecordManager reader;
    reader.SetPath(path);
    std::vector<std::vector<std::u16string>> records;
    if (!reader.OpenForRead())
        return records;
    while (reader.ReadRecord()) {
        // Added before the search, so that a record without the key still counts, as an empty
        // list.
        records.emplace_back();
        for (bool found = reader.FindItem(key); found; found = reader.FindNextItem(key))
            records.back().push_back(reader.GetFoundValue());
    }
    return records;
}

TEST(RecordManager, FourLineExampleReadsBackInFileOrder)
{
    TempDir dir;
    const std::string path = (dir / "neworder.pref").string();
    testsupport::WriteFileBytes(path, Utf16Be("[begin record]\n[crate]A%%B\n[crate]C\n[end record]\n"));

    CRecordManager reader;
    reader.SetPath(path);
    ASSERT_TRUE(reader.OpenForRead());
    ASSERT_TRUE(reader.ReadRecord());
    ASSERT_TRUE(reader.FindItem(u"crate"));
    EXPECT_EQ(reader.GetFoundValue(), u"A%%B");
    ASSERT_TRUE(reader.FindNextItem(u"crate"));
    EXPECT_EQ(reader.GetFoundValue(), u"C");
    EXPECT_FALSE(reader.FindNextItem(u"crate"));
    // A search that fails also clears the found value, so "C" from the match before it does not
    // linger.
    EXPECT_EQ(reader.GetFoundValue(), u"");
    EXPECT_FALSE(reader.FindItem(u"Crate")); // keys are case-sensitive
    EXPECT_FALSE(reader.ReadRecord());
}

TEST(RecordManager, WrittenFileIsBigEndianWithoutMarkAndIconvReadsIt)
{
    REQUIRE_TOOL("xxd");
    REQUIRE_TOOL("iconv");
    TempDir dir;
    const std::string path = (dir / "collapsed.pref").string();
    CRecordManager writer;
    writer.SetPath(path);
    ASSERT_TRUE(writer.OpenForWrite());
    ASSERT_TRUE(writer.WriteRecord({{u"playlist", u"Techno%%Dark"}, {u"playlist", u"H\u00e4user"}}));
    ASSERT_TRUE(writer.Close()) << writer.Error();

    // The file is 68 units, 136 bytes, so 1000 columns keep the dump on one line. At the default
    // width, line breaks could split a unit that the searches below look for.
    const auto hex = testsupport::RunCommand({"xxd", "-p", "-c", "1000", path});
    ASSERT_EQ(hex.status, 0);
    EXPECT_EQ(hex.output.substr(0, 4), "005b"); // "[" first, no byte-order mark
    EXPECT_EQ(hex.output.find("000d"), std::string::npos);
    const auto text = testsupport::RunCommand({"iconv", "-f", "UTF-16BE", "-t", "UTF-8", path});
    ASSERT_EQ(text.status, 0);
    // The umlaut is one unit in the file and the two bytes C3 A4 in UTF-8. The escape \xa4 ends
    // there only because "u" is not a hex digit.
    EXPECT_EQ(text.output, "[begin record]\n[playlist]Techno%%Dark\n[playlist]H\xc3\xa4user\n[end record]\n");
}

TEST(RecordManager, ReadsAFileWrittenByPython)
{
    const std::string python = testsupport::SystemPython();
    REQUIRE_TOOL(python);
    TempDir dir;
    const std::string path = (dir / "window.pref").string();
    // The doubled backslashes reach Python as escapes inside its string literals, while the single
    // \n ends a Python statement. The adjacent literals therefore stand on one Python line and are
    // joined into one text. The utf-16-be codec writes no byte-order mark.
    const std::string script =
        "import sys\n"
        "text = '[begin record]\\n[name]Caf\\u00e9 \\u266b\\n[sort]bpm\\n[end record]\\n'"
        "'junk between records\\n'"
        "'[begin record]\\n[name]Second\\n[end record]\\n'\n"
        "open(sys.argv[1], 'wb').write(text.encode('utf-16-be'))\n";
    ASSERT_EQ(testsupport::RunCommand({python, "-c", script, path}).status, 0);
    const auto records = ReadAllValues(path, u"name");
    // The line between the two records belongs to neither: it is skipped and does not end the
    // reading.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0], std::vector<std::u16string>{u"Caf\u00e9 \u266b"});
    EXPECT_EQ(records[1], std::vector<std::u16string>{u"Second"});
}

TEST(RecordManager, ItemLineParsing)
{
    struct Case {
        const char* line;
        const char16_t* key; // null: no item
        const char16_t* value;
    };
    // The key runs from the first "[" to the next "]", and everything after that is the value. So
    // "[k]v[x]" is one item with the value "v[x]", not two items.
    const Case cases[] = {
        {"[crate]", nullptr, nullptr},            // empty value
        {"[]A", nullptr, nullptr},                // empty key
        {"no bracket", nullptr, nullptr},         //
        {"text before [k]v", u"k", u"v"},         // text before the first "["
        {"[k]v]w", u"k", u"v]w"},                 // the value may hold "]"
        {"[k]v[x]", u"k", u"v[x]"},               //
        {"[begin record] ", u"begin record", u" "}, // not a marker inside a record
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string path = (dir / "x.pref").string();
        testsupport::WriteFileBytes(path, Utf16Be(std::string("[begin record]\n") + c.line + "\n[end record]\n"));
        CRecordManager reader;
        reader.SetPath(path);
        ASSERT_TRUE(reader.OpenForRead());
        ASSERT_TRUE(reader.ReadRecord()) << c.line;
        // A line that gives no item does not spoil its record: ReadRecord has already returned
        // true above, and only the item list is empty.
        if (!c.key) {
            EXPECT_TRUE(reader.GetItems().empty()) << c.line;
            continue;
        }
        ASSERT_EQ(reader.GetItems().size(), 1u) << c.line;
        EXPECT_EQ(reader.GetItems()[0].key, c.key) << c.line;
        EXPECT_EQ(reader.GetItems()[0].value, c.value) << c.line;
    }
}

// Broken files: how many records read, and whether reading survived.
TEST(RecordManager, BrokenFilesGiveTheRecordsBeforeTheDamage)
{
    const std::string good = "[begin record]\n[a]1\n[end record]\n";
    struct Case {
        const char* name;
        std::vector<unsigned char> bytes;
        size_t records;
    };
    // The NUL unit is appended by hand after the value "2", so the second record is otherwise
    // complete, with its end marker. Only the record in front of it counts.
    std::vector<unsigned char> withNul = Utf16Be(good + "[begin record]\n[a]2");
    withNul.push_back(0);
    withNul.push_back(0);
    for (unsigned char b : Utf16Be("\n[end record]\n"))
        withNul.push_back(b);
    // Dropping one byte leaves half of the last line feed, so the second end marker is an
    // unfinished line and its record does not count, as in the "no final line feed" case.
    std::vector<unsigned char> oddByte = Utf16Be(good + good);
    oddByte.pop_back();
    const std::vector<Case> cases = {
        {"last record cut", Utf16Be(good + "[begin record]\n[a]2\n"), 1},
        {"no final line feed", Utf16Be(good + "[begin record]\n[a]2\n[end record]"), 1},
        {"a NUL unit", withNul, 1},
        {"capitalised begin marker", Utf16Be("[Begin Record]\n[a]1\n[end record]\n"), 0},
        {"begin marker with a trailing blank", Utf16Be("[begin record] \n[a]1\n[end record]\n"), 0},
        {"carriage return kept", Utf16Be("[begin record]\r\n[a]1\r\n[end record]\r\n"), 0},
        {"empty file", {}, 0},
        {"odd last byte", oddByte, 1},
        {"only the begin marker", Utf16Be("[begin record]\n"), 0},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string path = (dir / "x.pref").string();
        testsupport::WriteFileBytes(path, c.bytes);
        CRecordManager reader;
        reader.SetPath(path);
        ASSERT_TRUE(reader.OpenForRead()) << c.name;
        size_t records = 0;
        while (reader.ReadRecord())
            ++records;
        EXPECT_EQ(records, c.records) << c.name;
        // After the failed read, neither the last good record's items nor those of the broken one
        // are left to be taken for a result.
        EXPECT_TRUE(reader.GetItems().empty()) << c.name;
    }
}

TEST(RecordManager, OverLongLineReadsAsTwoLines)
{
    TempDir dir;
    const std::string path = (dir / "x.pref").string();
    // 3,000 units: "[k]" + 2,997 'v'; the first 2,047 make one item, the
    // rest ("[j]..." placed at unit 2,047) a second one.
    std::string line = "[k]" + std::string(2044, 'v') + "[j]" + std::string(950, 'w');
    ASSERT_EQ(line.size(), 3000u);
    testsupport::WriteFileBytes(path, Utf16Be("[begin record]\n" + line + "\n[end record]\n"));
    CRecordManager reader;
    reader.SetPath(path);
    ASSERT_TRUE(reader.OpenForRead());
    ASSERT_TRUE(reader.ReadRecord());
    ASSERT_EQ(reader.GetItems().size(), 2u);
    // The cut falls exactly in front of "[j]": 3 + 2,044 units fill the first piece, and the
    // remaining 953 parse as an item of their own.
    EXPECT_EQ(reader.GetItems()[0].value.size(), 2047u - 3u);
    EXPECT_EQ(reader.GetItems()[1].key, u"j");
    EXPECT_EQ(reader.GetItems()[1].value, std::u16string(950, u'w'));
}

TEST(RecordManager, ItemsTheFormatCannotCarryAreRefusedAndTheOldFileStays)
{
    TempDir dir;
    const std::string path = (dir / "neworder.pref").string();
    CRecordManager writer;
    writer.SetPath(path);
    ASSERT_TRUE(writer.OpenForWrite());
    ASSERT_TRUE(writer.WriteRecord({{u"crate", u"Old"}}));
    ASSERT_TRUE(writer.Close());
    const auto before = testsupport::ReadFileBytes(path);

    EXPECT_TRUE(CRecordManager::CanWriteItem(u"k", std::u16string(2043, u'v'))); // 2,047 units with the line feed
    // Each pair would read back differently: 3 + 2,044 + 1 units is one over the limit, "[k]x]v"
    // would give the key "k", a line feed would split the item, and a NUL ends the reading. The
    // length 8 is passed because the text would otherwise stop at its NUL.
    const std::pair<std::u16string, std::u16string> refused[] = {
        {u"k", std::u16string(2044, u'v')},
        {u"k]x", u"v"},
        {u"k", u"line\nfeed"},
        {u"k", std::u16string(u"nul\0unit", 8)},
    };
    for (const auto& [key, value] : refused) {
        ASSERT_TRUE(writer.OpenForWrite());
        EXPECT_TRUE(writer.WriteBeginRecord());
        EXPECT_FALSE(writer.WriteItem(key, value));
        // The record is finished normally after the refused item, yet Close must still fail: one
        // refusal spoils the whole write. The same writer is then opened again in the next round,
        // so the failure must not outlast its file.
        writer.WriteEndRecord();
        EXPECT_FALSE(writer.Close());
        EXPECT_FALSE(writer.Error().empty());
        EXPECT_EQ(testsupport::ReadFileBytes(path), before);
    }
    EXPECT_EQ(ReadAllValues(path, u"crate"), (std::vector<std::vector<std::u16string>>{{u"Old"}}));
}

TEST(RecordManager, WritesNothingWithoutAnOpenFileAndFailsToOpenMissingFolders)
{
    CRecordManager manager;
    EXPECT_FALSE(manager.WriteBeginRecord());
    EXPECT_FALSE(manager.WriteItem(u"a", u"b"));
    manager.SetPath(std::string("/nonexistent-folder/x.pref"));
    EXPECT_FALSE(manager.OpenForRead());
    EXPECT_FALSE(manager.OpenForWrite());
    EXPECT_FALSE(manager.ReadRecord());
}

// A writer killed at random moments while it rewrites a 1 MB file always
// leaves the old or the new whole file.
TEST(RecordManager, KilledRewriteLeavesTheOldOrTheNewFile)
{
    TempDir dir;
    const std::string path = (dir / "neworder.pref").string();
    // The results of the single writes can be ignored, since a refused item makes Close return
    // false.
    auto writeFile = [&](char16_t fill) {
        CRecordManager writer;
        writer.SetPath(path);
        if (!writer.OpenForWrite())
            return false;
        writer.WriteBeginRecord();
        const std::u16string value(1000, fill);
        for (int i = 0; i < 500; ++i) // 500 lines of 1,008 units: about 1 MB
            writer.WriteItem(u"crate", value);
        writer.WriteEndRecord();
        return writer.Close();
    };
    ASSERT_TRUE(writeFile(u'o'));
    const auto oldBytes = testsupport::ReadFileBytes(path);
    ASSERT_TRUE(writeFile(u'n'));
    const auto newBytes = testsupport::ReadFileBytes(path);
    ASSERT_GT(newBytes.size(), 1000000u);
    // Puts the old content back, so that the first round starts from it and its child writes the
    // new one.
    ASSERT_TRUE(writeFile(u'o'));

    std::mt19937 random(25);
    int sawNew = 0;
    for (int round = 0; round < 100; ++round) {
        const auto before = testsupport::ReadFileBytes(path);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        // The child writes whichever content is not there now, so a changed file means a completed
        // rewrite. _exit skips the destructors and exit handlers copied from the parent, among
        // them the one of the temporary folder.
        if (child == 0)
            _exit(writeFile(before == oldBytes ? u'n' : u'o') ? 0 : 1);
        usleep(std::uniform_int_distribution<int>(0, 30000)(random));
        kill(child, SIGKILL);
        int status = 0;
        // Waiting comes before the next read, so the child is gone and can no longer change the
        // file while it is compared.
        waitpid(child, &status, 0);
        const auto after = testsupport::ReadFileBytes(path);
        ASSERT_TRUE(after == oldBytes || after == newBytes) << "round " << round << ": " << after.size() << " bytes";
        if (after != before)
            ++sawNew;
    }
    // The delays cover both sides of the rename often enough to matter.
    std::printf("rewrites that completed before the kill: %d of 100\n", sawNew);
}

} // namespace
