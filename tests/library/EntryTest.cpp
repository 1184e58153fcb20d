#include "library/songs/Entry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdint>
#include <cstring>
#include <future>
#include <iterator>
#include <limits>
#include <locale>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

std::u16string Text(const char16_t* text)
{
    return text ? std::u16string(text) : std::u16string(u"(null)");
}

// A fresh entry held by one reference for the test's duration.
struct EntryHolder {
    CSongEntryData* entry = new CSongEntryData;
    EntryHolder() { entry->AddRef(); }
    ~EntryHolder() { entry->Release(); }
    CSongEntryData* operator->() { return entry; }
};

// Every character is 7 pixels wide.
class FixedWidthMeasurer : public ITextWidthMeasurer {
public:
    int32_t MeasureTextWidth(const char16_t*, size_t length) override
    {
        ++calls;
        return static_cast<int32_t>(length) * 7;
    }
    int calls = 0;
};

// Switches to a locale whose decimal separator is a comma when the system
// has one (de_DE.UTF-8 and friends); else to C.UTF-8. Restores on exit.
class ScopedCommaLocale {
public:
    ScopedCommaLocale()
    {
        const char* current = std::setlocale(LC_ALL, nullptr);
        m_previous = current ? current : "C";
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "C.UTF-8"}) {
            if (std::setlocale(LC_ALL, name) != nullptr) {
                m_name = name;
                break;
            }
        }
    }
    ~ScopedCommaLocale() { std::setlocale(LC_ALL, m_previous.c_str()); }
    const std::string& Name() const { return m_name; }

private:
    std::string m_previous;
    std::string m_name = "C";
};

} // namespace

TEST(EntryDisplayText, ValuesShowInTheirTypeForm)
{
    EntryHolder e;
    const int64_t duration = 3725;
    e->SetValue(kColumnPlaytime, &duration, false);
    EXPECT_EQ(Text(e->GetText(kColumnPlaytime)), u"01:02:05");

    const double bpm = 128.0;
    e->SetValue(kColumnBpm, &bpm, false);
    EXPECT_EQ(Text(e->GetText(kColumnBpm)), u"128.00");

    const int32_t minusOne = -1;
    e->SetValue(kColumnTrackNumber, &minusOne, false);
    EXPECT_EQ(Text(e->GetText(kColumnTrackNumber)), u"-1");

    const float percent = 0.5f;
    e->SetValue(kColumnPercentPlayed, &percent, false);
    EXPECT_EQ(Text(e->GetText(kColumnPercentPlayed)), u"0.500000");

    const int64_t never = std::numeric_limits<int64_t>::max();
    e->SetValue(kColumnDateAdded, &never, false);
    EXPECT_EQ(Text(e->GetText(kColumnDateAdded)), u"NOT IMPLEMENTED");
    e->SetValue(kColumnStartPlayTime, &never, false);
    EXPECT_EQ(Text(e->GetText(kColumnStartPlayTime)), u"NOT IMPLEMENTED");

    const uint8_t flag = 1;
    e->SetValue(kColumnSessionCollapsed, &flag, false);
    EXPECT_EQ(e->GetText(kColumnSessionCollapsed), nullptr); // flags have no text form
}

TEST(EntryDisplayText, DecimalsIgnoreTheProcessLocale)
{
    ScopedCommaLocale locale;
    SCOPED_TRACE("locale " + locale.Name());
    EntryHolder e;
    const double bpm = 128.0;
    e->SetValue(kColumnBpm, &bpm, false);
    EXPECT_EQ(Text(e->GetText(kColumnBpm)), u"128.00");
    const float percent = 12.25f;
    e->SetValue(kColumnPercentPlayed, &percent, false);
    EXPECT_EQ(Text(e->GetText(kColumnPercentPlayed)), u"12.250000");
    // Parsing a number from a text reads the decimal point, not the comma.
    e->SetText(kColumnBpm, u"127.6", false);
    double stored = 0;
    std::memcpy(&stored, e->GetValue(kColumnBpm), 8);
    EXPECT_DOUBLE_EQ(stored, 127.6);
    e->SetText(kColumnBpm, u"127,6", false);
    std::memcpy(&stored, e->GetValue(kColumnBpm), 8);
    EXPECT_DOUBLE_EQ(stored, 127.0);
}

namespace {
// A C++ locale whose decimal separator is a comma and that groups thousands.
struct CommaDecimal : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
};
} // namespace

TEST(EntryDisplayText, DecimalsIgnoreTheGlobalCppLocale)
{
    const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaDecimal));
    EntryHolder e;
    const double bpm = 1234.5;
    e->SetValue(kColumnBpm, &bpm, false);
    EXPECT_EQ(Text(e->GetText(kColumnBpm)), u"1234.50");
    const int32_t plays = 12345;
    e->SetValue(kColumnPlays, &plays, false);
    EXPECT_EQ(Text(e->GetText(kColumnPlays)), u"12345");
    e->SetText(kColumnBpm, u"98.5", false);
    double stored = 0;
    std::memcpy(&stored, e->GetValue(kColumnBpm), 8);
    EXPECT_DOUBLE_EQ(stored, 98.5);
    std::locale::global(previous);
}

TEST(EntryDisplayText, TextCacheFollowsEveryChange)
{
    EntryHolder e;
    EXPECT_EQ(e->GetText(kColumnTrackNumber), nullptr);
    const int32_t seven = 7, eight = 8;
    e->SetValue(kColumnTrackNumber, &seven, false);
    EXPECT_EQ(Text(e->GetText(kColumnTrackNumber)), u"7");
    e->SetValue(kColumnTrackNumber, &eight, false);
    EXPECT_EQ(Text(e->GetText(kColumnTrackNumber)), u"8");
    // A text column's display text is the stored value itself.
    e->SetText(kColumnArtist, u"Moby", false);
    EXPECT_EQ(e->GetText(kColumnArtist), e->GetValue(kColumnArtist));
    e->SetText(kColumnArtist, nullptr, false);
    EXPECT_EQ(e->GetText(kColumnArtist), nullptr);
    EXPECT_EQ(e->GetText(70), nullptr);
}

TEST(EntryValues, SettingFromTextFollowsTheType)
{
    EntryHolder e;
    struct Case {
        ColumnId column;
        const char16_t* text;
        const char16_t* shown;
    };
    const Case cases[] = {
        {kColumnTrackNumber, u"  42abc", u"42"},
        {kColumnTrackNumber, u"-17", u"-17"},
        {kColumnTrackNumber, u"x", u"0"},
        {kColumnTrackNumber, nullptr, u"0"},
        {kColumnTrackNumber, u"99999999999", u"2147483647"},
        {kColumnBpm, u" 93.456", u"93.46"},
        {kColumnBpm, nullptr, u"0.00"},
        {kColumnTitle, u"Title", u"Title"},
    };
    for (const Case& c : cases) {
        e->SetText(c.column, c.text, false);
        EXPECT_EQ(Text(e->GetText(c.column)), std::u16string(c.shown)) << "column " << c.column;
    }
    // Flag and narrow-text columns refuse texts and keep their value.
    const uint8_t flag = 1;
    e->SetValue(kColumnSessionCollapsed, &flag, false);
    EXPECT_FALSE(e->Data().SetFromText(kColumnSessionCollapsed, u"0"));
    EXPECT_EQ(*static_cast<const uint8_t*>(e->GetValue(kColumnSessionCollapsed)), 1);
    e->SetValue(kColumnCommentLanguage, "eng", false);
    EXPECT_FALSE(e->Data().SetFromText(kColumnCommentLanguage, u"deu"));
    EXPECT_STREQ(static_cast<const char*>(e->GetValue(kColumnCommentLanguage)), "eng");
    // The type none stores nothing.
    const int32_t v = 1;
    EXPECT_FALSE(e->Data().SetValue(kColumnNone, &v, 0));
}

TEST(EntryValues, GetIdAndValueBytes)
{
    EntryHolder e;
    EXPECT_EQ(e->GetId(), -1);
    const int32_t id = 1234;
    e->SetValue(kColumnUniqueId, &id, false);
    EXPECT_EQ(e->GetId(), 1234);

    e->SetText(kColumnTitle, u"Ab", false);
    uint32_t length = 0;
    ASSERT_TRUE(e->Data().GetValueBytes(kColumnTitle, nullptr, length));
    EXPECT_EQ(length, 6u);
    uint32_t units = 0;
    ASSERT_TRUE(e->Data().GetValueText(kColumnTitle, nullptr, units));
    EXPECT_EQ(units, 3u);
    char16_t small[2];
    units = 2;
    ASSERT_TRUE(e->Data().GetValueText(kColumnTitle, small, units));
    EXPECT_EQ(std::u16string(small), u"A"); // cut, still terminated
}

TEST(EntryWidth, MeasuredOnceAndInvalidatedByChange)
{
    FixedWidthMeasurer measurer;
    SetTextWidthMeasurer(&measurer);
    {
        EntryHolder e;
        EXPECT_EQ(e->GetTextWidth(kColumnArtist), 0); // no text
        e->SetText(kColumnArtist, u"Daft Punk", false);
        EXPECT_EQ(e->GetTextWidth(kColumnArtist), 63);
        const int callsAfterFirst = measurer.calls;
        EXPECT_EQ(e->GetTextWidth(kColumnArtist), 63);
        EXPECT_EQ(measurer.calls, callsAfterFirst); // served from the cache
        e->SetText(kColumnArtist, u"Air", false);
        EXPECT_EQ(e->GetTextWidth(kColumnArtist), 21);
        e->InvalidateTextWidth(kColumnArtist);
        EXPECT_EQ(e->GetTextWidth(kColumnArtist), 21);
        EXPECT_EQ(measurer.calls, callsAfterFirst + 2);
        EXPECT_EQ(e->GetTextWidth(70), 0);
    }
    SetTextWidthMeasurer(nullptr);
}

// Several columns measured and formatted side by side: a change of one column
// drops only that column's width and text; the others stay cached and keep
// their pointers.
TEST(EntryWidth, EachColumnKeepsItsOwnCache)
{
    FixedWidthMeasurer measurer;
    SetTextWidthMeasurer(&measurer);
    {
        EntryHolder e;
        const int32_t track = 12, plays = 3;
        const int64_t added = 1700000000;
        e->SetText(kColumnArtist, u"Daft Punk", false);
        e->SetText(kColumnTitle, u"One", false);
        e->SetValue(kColumnTrackNumber, &track, false);
        e->SetValue(kColumnPlays, &plays, false);
        e->SetValue(kColumnDateAdded, &added, false);
        EXPECT_EQ(e->GetTextWidth(kColumnArtist), 63);
        EXPECT_EQ(e->GetTextWidth(kColumnTitle), 21);
        EXPECT_EQ(e->GetTextWidth(kColumnTrackNumber), 14);
        EXPECT_EQ(e->GetTextWidth(kColumnPlays), 7);
        const char16_t* trackText = e->GetText(kColumnTrackNumber);
        const char16_t* addedText = e->GetText(kColumnDateAdded);
        ASSERT_NE(addedText, nullptr);
        const std::u16string addedCopy = addedText;
        const int calls = measurer.calls;

        const int32_t four = 4;
        e->SetValue(kColumnPlays, &four, false);
        EXPECT_EQ(Text(e->GetText(kColumnPlays)), u"4");
        EXPECT_EQ(e->GetText(kColumnTrackNumber), trackText); // still the cached text
        EXPECT_EQ(e->GetText(kColumnDateAdded), addedText);
        EXPECT_EQ(Text(addedText), addedCopy);
        EXPECT_EQ(e->GetTextWidth(kColumnArtist), 63);
        EXPECT_EQ(e->GetTextWidth(kColumnTitle), 21);
        EXPECT_EQ(e->GetTextWidth(kColumnTrackNumber), 14);
        EXPECT_EQ(measurer.calls, calls); // nothing measured again
        EXPECT_EQ(e->GetTextWidth(kColumnPlays), 7);
        EXPECT_EQ(measurer.calls, calls + 1); // only the changed column

        e->SetText(kColumnTitle, nullptr, false);
        EXPECT_EQ(e->GetTextWidth(kColumnTitle), 0);
        EXPECT_EQ(e->GetTextWidth(kColumnArtist), 63);
        EXPECT_EQ(Text(e->GetText(kColumnTrackNumber)), u"12");
    }
    SetTextWidthMeasurer(nullptr);
}

// A column's formatted text and its width are kept together but dropped
// apart: a width invalidated keeps the text (and its pointer), a text
// cleared keeps the width; a text kept stays at its address while more
// columns are formatted and measured.
TEST(EntryWidth, AColumnsTextAndWidthAreDroppedApart)
{
    FixedWidthMeasurer measurer;
    SetTextWidthMeasurer(&measurer);
    {
        EntryHolder e;
        const int32_t track = 12;
        e->SetValue(kColumnTrackNumber, &track, false);
        const char16_t* text = e->GetText(kColumnTrackNumber);
        ASSERT_EQ(Text(text), u"12");
        EXPECT_EQ(e->GetTextWidth(kColumnTrackNumber), 14);
        const int calls = measurer.calls;

        e->InvalidateTextWidth(kColumnTrackNumber);
        EXPECT_EQ(e->GetText(kColumnTrackNumber), text);
        EXPECT_EQ(e->GetTextWidth(kColumnTrackNumber), 14);
        EXPECT_EQ(measurer.calls, calls + 1);

        e->ClearDisplayText(kColumnTrackNumber);
        EXPECT_EQ(e->GetTextWidth(kColumnTrackNumber), 14);
        EXPECT_EQ(measurer.calls, calls + 1); // the width stayed
        text = e->GetText(kColumnTrackNumber);
        EXPECT_EQ(Text(text), u"12");

        e->InvalidateTextWidth(kColumnTrackNumber);
        e->ClearDisplayText(kColumnTrackNumber);
        EXPECT_EQ(e->GetTextWidth(kColumnTrackNumber), 14);
        EXPECT_EQ(measurer.calls, calls + 2);

        text = e->GetText(kColumnTrackNumber);
        const ColumnId more[] = {kColumnPlays, kColumnByteSize, kColumnBpmRounded, kColumnDeck, kColumnApplicationVersion};
        for (ColumnId column : more) {
            const int32_t value = 7;
            e->SetValue(column, &value, false);
            e->GetText(column);
            e->GetTextWidth(column);
        }
        EXPECT_EQ(e->GetText(kColumnTrackNumber), text);
        EXPECT_EQ(e->GetTextWidth(kColumnTrackNumber), 14);
        EXPECT_EQ(measurer.calls, calls + 2 + 5);
    }
    SetTextWidthMeasurer(nullptr);
}

// The GUI thread measures an entry's cells while another thread (the drive's
// journal writer) formats the same entry's columns, neither holding a lock
// of its own: each gets the right text and width, in whichever order the
// columns' texts and widths are first kept.
TEST(EntryWidth, MeasuredOnOneThreadWhileFormattedOnAnother)
{
    FixedWidthMeasurer measurer;
    SetTextWidthMeasurer(&measurer);
    const ColumnId columns[] = {kColumnSongUniqueId, kColumnByteSize, kColumnBpmRounded,        kColumnTrackNumber,
                                kColumnPlays,        kColumnDeck,     kColumnApplicationVersion, kColumnSessionId};
    constexpr int kEntries = 300;
    std::vector<std::unique_ptr<EntryHolder>> entries;
    for (int i = 0; i < kEntries; ++i) {
        entries.push_back(std::make_unique<EntryHolder>());
        for (ColumnId column : columns) {
            const int32_t value = i * 100 + int32_t(column);
            (*entries.back())->SetValue(column, &value, false);
        }
    }
    const auto expected = [](int i, ColumnId column) {
        const std::string digits = std::to_string(i * 100 + int32_t(column));
        return std::u16string(digits.begin(), digits.end());
    };
    std::atomic<bool> go{false};
    std::thread formatter([&] {
        while (!go.load())
            std::this_thread::yield();
        for (int i = 0; i < kEntries; ++i)
            for (size_t c = std::size(columns); c-- > 0;)
                EXPECT_EQ(Text((*entries[i])->GetText(columns[c])), expected(i, columns[c]));
    });
    go.store(true);
    for (int i = 0; i < kEntries; ++i) {
        for (ColumnId column : columns) {
            EXPECT_EQ((*entries[i])->GetTextWidth(column), int32_t(expected(i, column).size()) * 7);
            (*entries[i])->InvalidateTextWidth(column);
        }
        for (ColumnId column : columns)
            EXPECT_EQ((*entries[i])->GetTextWidth(column), int32_t(expected(i, column).size()) * 7);
    }
    formatter.join();
    SetTextWidthMeasurer(nullptr);
}

TEST(EntryWidth, NoMeasurerMeansZero)
{
    SetTextWidthMeasurer(nullptr);
    EntryHolder e;
    e->SetText(kColumnArtist, u"Daft Punk", false);
    EXPECT_EQ(e->GetTextWidth(kColumnArtist), 0);
}

TEST(EntrySortText, KeptBesideTheValue)
{
    EntryHolder e;
    EXPECT_EQ(e->GetSortText(kColumnArtist), nullptr);
    e->SetText(kColumnArtist, u"Moby", false);
    e->SetSortText(kColumnArtist, u"moby");
    EXPECT_EQ(Text(e->GetSortText(kColumnArtist)), u"moby");
    EXPECT_EQ(Text(e->GetText(kColumnArtist)), u"Moby");
    e->SetSortText(kColumnArtist, u"other");
    EXPECT_EQ(Text(e->GetSortText(kColumnArtist)), u"other");
}

// A sort text equal to its value, or to its value in lower case, is served
// by the value, yet behaves as a kept copy: it changes only through
// SetSortText, whatever happens to the value (set, set from text, removed, a
// block read or copied over it), and the sort version counts each
// SetSortText. Read through its source, the lower-case form says so.
TEST(EntrySortText, ServedByTheValueStaysUntilSetAgain)
{
    struct Form {
        const char* name;
        ColumnId column;
        const char16_t* value;
        const char16_t* sortText;
        bool lowerCase; // the source is the value, to be read in lower case
    };
    const Form forms[] = {
        {"equal", kColumnYear, u"2005", u"2005", false},
        {"lower case", kColumnTitle, u"Daft \u00c9t\u0178", u"daft \u00e9t\u00ff", true},
    };
    using Change = void (*)(CEntry*, ColumnId);
    const std::vector<std::pair<const char*, Change>> changes = {
        {"set", [](CEntry* e, ColumnId c) { e->SetValue(c, u"1999", false); }},
        {"set from text", [](CEntry* e, ColumnId c) { e->SetText(c, u"1999", false); }},
        {"removed", [](CEntry* e, ColumnId c) { e->SetValue(c, nullptr, false); }},
        {"read from a block",
         [](CEntry* e, ColumnId c) {
             EntryHolder other;
             other->SetText(c, u"1999", false);
             const std::vector<uint8_t> block = other->SerializeToVector(false);
             e->Deserialize(block.data(), block.size(), false);
         }},
        {"copied from an entry",
         [](CEntry* e, ColumnId c) {
             EntryHolder other;
             other->SetText(c, u"1999", false);
             e->CopyFrom(other.entry);
         }},
    };
    for (const Form& form : forms) {
        for (const auto& [name, change] : changes) {
            const std::string what = std::string(form.name) + ", " + name;
            EntryHolder e;
            e->SetText(form.column, form.value, false);
            const uint32_t version = e->GetSortVersion();
            e->SetSortText(form.column, form.sortText);
            EXPECT_EQ(e->GetSortVersion(), version + 1);
            bool lowerCase = !form.lowerCase;
            EXPECT_EQ(Text(e->GetSortTextSource(form.column, lowerCase)), form.lowerCase ? form.value : form.sortText)
                << what;
            EXPECT_EQ(lowerCase, form.lowerCase) << what;
            change(e.entry, form.column);
            EXPECT_EQ(Text(e->GetSortText(form.column)), form.sortText) << what;
            EXPECT_EQ(Text(static_cast<const char16_t*>(e->GetSortValue(form.column))), form.sortText) << what;
            EXPECT_EQ(Text(e->GetSortTextSource(form.column, lowerCase)), form.sortText) << what;
            EXPECT_FALSE(lowerCase) << what;
            EXPECT_EQ(e->GetSortVersion(), version + 1) << what;
            // Set again: equal to the new value, then different from it, then none.
            e->SetText(form.column, u"1999", false);
            e->SetSortText(form.column, u"1999");
            EXPECT_EQ(Text(e->GetSortText(form.column)), u"1999") << what;
            e->SetSortText(form.column, u"mcmxcix");
            EXPECT_EQ(Text(e->GetSortText(form.column)), u"mcmxcix") << what;
            e->SetText(form.column, u"2000", false);
            EXPECT_EQ(Text(e->GetSortText(form.column)), u"mcmxcix") << what;
            e->SetSortText(form.column, nullptr);
            EXPECT_EQ(e->GetSortValue(form.column), nullptr) << what;
        }
        // Asked for as one text, the lower-case form is made once and then
        // kept: the value may change, the sort text stays.
        EntryHolder e;
        e->SetText(form.column, form.value, false);
        e->SetSortText(form.column, form.sortText);
        const char16_t* made = e->GetSortText(form.column);
        EXPECT_EQ(Text(made), form.sortText) << form.name;
        EXPECT_EQ(e->GetSortText(form.column), made) << form.name;
        e->SetText(form.column, u"Other", false);
        EXPECT_EQ(Text(e->GetSortText(form.column)), form.sortText) << form.name;
    }
}

// ---- The flat block -----------------------------------------------------

TEST(EntryBlock, BigEndianRealRecordIsByteExact)
{
    EntryHolder e;
    const double bpm = 128.5;
    e->SetValue(kColumnBpm, &bpm, false);
    // id 16, length 8, then 128.5 as a big-endian IEEE double 0x4060100000000000.
    const Bytes golden = {0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x08,
                          0x40, 0x60, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(e->SerializeToVector(true), golden);
    // Native order on this little-endian machine.
    const Bytes native = {0x10, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00,
                          0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x60, 0x40};
    EXPECT_EQ(e->SerializeToVector(false), native);
}

TEST(EntryBlock, BigEndianTextRecordIsByteExact)
{
    EntryHolder e;
    e->SetText(kColumnTitle, u"Ab", false);
    const Bytes golden = {0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x06,
                          0x00, 0x41, 0x00, 0x62, 0x00, 0x00};
    EXPECT_EQ(e->SerializeToVector(true), golden);
}

TEST(EntryBlock, RecordsInRisingColumnOrderWithIntegerElements)
{
    EntryHolder e;
    e->SetText(kColumnTitle, u"A", false);
    const int32_t id = 0x01020304;
    e->SetValue(kColumnUniqueId, &id, false);
    const int64_t added = 0x0102030405060708;
    e->SetValue(kColumnDateAdded, &added, false);
    const uint8_t flag = 1;
    e->SetValue(kColumnRecentlyPlayed, &flag, false);
    const Bytes golden = {
        0, 0, 0, 1, 0, 0, 0, 4, 0x01, 0x02, 0x03, 0x04,              // column 1
        0, 0, 0, 6, 0, 0, 0, 4, 0x00, 0x41, 0x00, 0x00,              // column 6 "A"
        0, 0, 0, 25, 0, 0, 0, 8, 1, 2, 3, 4, 5, 6, 7, 8,             // column 25
        0, 0, 0, 52, 0, 0, 0, 1, 1,                                  // column 52
    };
    EXPECT_EQ(e->SerializeToVector(true), golden);
}

TEST(EntryBlock, EmptyTitleAndEmptyEntry)
{
    EntryHolder e;
    size_t length = 99;
    EXPECT_FALSE(e->Serialize(nullptr, 0, length, true));
    EXPECT_EQ(length, 99u); // left as it was
    e->SetText(kColumnTitle, u"", false);
    EXPECT_TRUE(e->Serialize(nullptr, 0, length, true));
    EXPECT_EQ(length, 0u);
}

TEST(EntryBlock, ShortBufferIsRefused)
{
    EntryHolder e;
    e->SetText(kColumnTitle, u"Ab", false);
    size_t length = 0;
    ASSERT_TRUE(e->Serialize(nullptr, 0, length, true));
    ASSERT_EQ(length, 14u);
    Bytes buffer(13, 0xEE);
    size_t written = 0;
    EXPECT_FALSE(e->Serialize(buffer.data(), buffer.size(), written, true));
    EXPECT_EQ(buffer, Bytes(13, 0xEE)); // nothing written
}

TEST(EntryBlock, RoundTripsInBothOrders)
{
    for (bool bigEndian : {false, true}) {
        EntryHolder source;
        source->SetText(kColumnArtist, u"Artist \u00e9\u4e2d", false);
        source->SetText(kColumnBpm, u"127.25", false);
        source->SetText(kColumnTrackNumber, u"12", false);
        source->SetText(kColumnPercentPlayed, u"0.75", false);
        const int64_t start = -5;
        source->SetValue(kColumnSessionStartTime, &start, false);
        source->SetValue(kColumnCommentLanguage, "eng", false);
        const Bytes block = source->SerializeToVector(bigEndian);
        ASSERT_FALSE(block.empty());

        EntryHolder copy;
        copy->Deserialize(block.data(), block.size(), bigEndian);
        EXPECT_EQ(copy->SerializeToVector(bigEndian), block);
        EXPECT_EQ(Text(copy->GetText(kColumnArtist)), u"Artist \u00e9\u4e2d");
        EXPECT_EQ(Text(copy->GetText(kColumnBpm)), u"127.25");
        EXPECT_EQ(Text(copy->GetText(kColumnTrackNumber)), u"12");
        EXPECT_EQ(Text(copy->GetText(kColumnPercentPlayed)), u"0.750000");
        EXPECT_STREQ(static_cast<const char*>(copy->GetValue(kColumnCommentLanguage)), "eng");
    }
}

TEST(EntryBlock, CopyFromCopiesEveryValue)
{
    EntryHolder source;
    source->SetText(kColumnTitle, u"Song", false);
    source->SetText(kColumnTrackNumber, u"3", false);
    EntryHolder target;
    target->SetText(kColumnTitle, u"Old", false);
    EXPECT_EQ(Text(target->GetText(kColumnTitle)), u"Old"); // cached
    target->CopyFrom(source.entry);
    EXPECT_EQ(Text(target->GetText(kColumnTitle)), u"Song");
    EXPECT_EQ(Text(target->GetText(kColumnTrackNumber)), u"3");
    target->CopyFrom(nullptr); // nothing happens
    EXPECT_EQ(Text(target->GetText(kColumnTitle)), u"Song");
}

namespace {

void Append32(Bytes& out, uint32_t v)
{
    out.push_back(uint8_t(v >> 24));
    out.push_back(uint8_t(v >> 16));
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

void AppendRecord(Bytes& out, uint32_t id, const Bytes& value, uint32_t claimedLength)
{
    Append32(out, id);
    Append32(out, claimedLength);
    out.insert(out.end(), value.begin(), value.end());
}

void AppendRecord(Bytes& out, uint32_t id, const Bytes& value)
{
    AppendRecord(out, id, value, static_cast<uint32_t>(value.size()));
}

// Reads a block from its own exactly-sized heap copy, so ASan sees any read
// past its end.
void ReadExact(CEntry* entry, const Bytes& block)
{
    std::unique_ptr<uint8_t[]> copy(new uint8_t[block.size() ? block.size() : 1]);
    if (!block.empty())
        std::memcpy(copy.get(), block.data(), block.size());
    entry->Deserialize(copy.get(), block.size(), true);
}

} // namespace

TEST(EntryBlockMalformed, BadRecordsAreSkippedAndLaterOnesRead)
{
    struct Case {
        const char* what;
        Bytes bad;
    };
    Bytes shortInteger, idPast, zeroLength, oddText;
    AppendRecord(shortInteger, kColumnTrackNumber, {0, 0, 7});   // 3 bytes for a 4-byte integer
    AppendRecord(idPast, 70, {0, 0, 0, 1});                        // no column 70
    AppendRecord(idPast, 0xFFFFFFFFu, {0, 0, 0, 1});
    AppendRecord(zeroLength, kColumnTrackNumber, {});
    AppendRecord(oddText, kColumnArtist, {0x00, 0x41, 0x00, 0x00, 0x00}); // 5 bytes of UTF-16
    const Case cases[] = {{"short integer", shortInteger}, {"id past 69", idPast},
                          {"length 0", zeroLength}, {"odd text length", oddText}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes block = c.bad;
        AppendRecord(block, kColumnTitle, {0x00, 0x4F, 0x00, 0x4B, 0x00, 0x00}); // "OK"
        EntryHolder e;
        ReadExact(e.entry, block);
        EXPECT_EQ(Text(e->GetText(kColumnTitle)), u"OK");
        EXPECT_EQ(e->GetValue(kColumnTrackNumber), nullptr);
        EXPECT_EQ(e->GetValue(kColumnArtist), nullptr);
    }
}

TEST(EntryBlockMalformed, LengthPastTheEndStopsReadingAndKeepsEarlierValues)
{
    Bytes block;
    AppendRecord(block, kColumnTitle, {0x00, 0x4F, 0x00, 0x00});
    AppendRecord(block, kColumnArtist, {0x00, 0x41, 0x00, 0x00}, 0x7FFFFFF0u);
    EntryHolder e;
    ReadExact(e.entry, block);
    EXPECT_EQ(Text(e->GetText(kColumnTitle)), u"O");
    EXPECT_EQ(e->GetValue(kColumnArtist), nullptr);

    // A header cut short at the end is ignored as well.
    Bytes cut;
    AppendRecord(cut, kColumnTitle, {0x00, 0x4F, 0x00, 0x00});
    cut.insert(cut.end(), {0x00, 0x00, 0x00, 0x07, 0x00});
    EntryHolder f;
    ReadExact(f.entry, cut);
    EXPECT_EQ(Text(f->GetText(kColumnTitle)), u"O");
}

TEST(EntryBlockMalformed, TextWithoutTerminatorKeepsItsLastCharacter)
{
    struct Case {
        const char* name;
        Bytes value;          // the record's bytes as found in the block
        std::u16string shown; // the text read back
        uint32_t stored;      // stored length in bytes, terminator included
    };
    const Case cases[] = {
        {"three units, no terminator", {0x00, 0x41, 0x00, 0x62, 0x00, 0x63}, u"Abc", 8},
        {"one unit, no terminator", {0x00, 0x41}, u"A", 4},
        {"terminated", {0x00, 0x41, 0x00, 0x00}, u"A", 4},
        {"only a terminator", {0x00, 0x00}, u"", 2},
        {"inner terminator, last unit not one", {0x00, 0x41, 0x00, 0x00, 0x00, 0x63}, u"A", 8},
        {"last unit with only its low byte set", {0x00, 0x41, 0x00, 0x01}, u"A\u0001", 6},
        {"last unit with only its high byte set", {0x00, 0x41, 0x01, 0x00}, u"A\u0100", 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The text record is the block's last one, so nothing follows it.
        Bytes block;
        AppendRecord(block, kColumnTrackNumber, {0, 0, 0, 9});
        AppendRecord(block, kColumnTitle, c.value);
        EntryHolder e;
        ReadExact(e.entry, block);
        EXPECT_EQ(Text(e->GetText(kColumnTitle)), c.shown);
        EXPECT_EQ(e->Data().GetValueLength(kColumnTitle), c.stored);
        EXPECT_EQ(Text(e->GetText(kColumnTrackNumber)), u"9");

        // What is written again reads back the same, now terminated (a text
        // that is only its terminator is not written).
        if (c.shown.empty())
            continue;
        size_t length = 0;
        ASSERT_TRUE(e->Serialize(nullptr, 0, length, true));
        Bytes again(length);
        ASSERT_TRUE(e->Serialize(again.data(), again.size(), length, true));
        EntryHolder f;
        ReadExact(f.entry, again);
        EXPECT_EQ(Text(f->GetText(kColumnTitle)), c.shown);
    }

    // The same through a value set with an explicit length.
    EntryHolder g;
    const char16_t unterminated[] = {u'X', u'y'};
    g->SetValue(kColumnArtist, unterminated, false, sizeof unterminated);
    EXPECT_EQ(Text(g->GetText(kColumnArtist)), u"Xy");
    const char narrow[] = {'e', 'n', 'g'};
    g->SetValue(kColumnCommentLanguage, narrow, false, sizeof narrow);
    ASSERT_EQ(g->Data().GetValueLength(kColumnCommentLanguage), 4u);
    EXPECT_STREQ(static_cast<const char*>(g->GetValue(kColumnCommentLanguage)), "eng");
}

TEST(EntryBlockMalformed, RandomBlocksStoreOnlyTerminatedTexts)
{
    // Blocks of random records (ids mostly valid, lengths mostly fitting),
    // each read from an exactly-sized copy: every text stored ends in its
    // terminator and nothing is read outside the block.
    uint32_t seed = 12345;
    const auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    for (int round = 0; round < 2000; ++round) {
        Bytes block;
        const int records = int(next() % 6);
        for (int r = 0; r < records; ++r) {
            Bytes value(next() % 12);
            for (uint8_t& b : value)
                b = uint8_t(next() % 3 == 0 ? 0 : next());
            const uint32_t id = next() % 10 == 0 ? next() : next() % 72;
            const uint32_t claimed = next() % 8 == 0 ? uint32_t(value.size() + next() % 5) : uint32_t(value.size());
            AppendRecord(block, id, value, claimed);
        }
        if (!block.empty() && next() % 4 == 0)
            block.resize(next() % block.size()); // cut anywhere
        EntryHolder e;
        ReadExact(e.entry, block);
        for (ColumnId column = 0; column < kColumnCount; ++column) {
            const uint32_t n = e->Data().GetValueLength(column);
            if (n == 0)
                continue;
            const auto* bytes = static_cast<const uint8_t*>(e->GetValue(column));
            if (GetColumnValueType(column) == kValueText) {
                ASSERT_EQ(n % 2, 0u);
                ASSERT_EQ(bytes[n - 1] | bytes[n - 2], 0) << "round " << round << " column " << column;
            } else if (GetColumnValueType(column) == kValueNarrowText) {
                ASSERT_EQ(bytes[n - 1], 0) << "round " << round << " column " << column;
            }
        }
    }
}

TEST(EntryBlockMalformed, EmptyAndTinyBlocks)
{
    EntryHolder e;
    e->Deserialize(nullptr, 0, true);
    for (size_t n = 0; n <= 9; ++n) {
        Bytes block(n, 0xFF);
        ReadExact(e.entry, block);
    }
    size_t length = 0;
    EXPECT_FALSE(e->Serialize(nullptr, 0, length, true));
}

TEST(EntryShared, SharedTextIsReadInPlaceAndReplacedWithoutBeingFreed)
{
    // The text lives in the caller's string; the store keeps no copy.
    std::u16string owned = u"/music/Artist/Track.mp3";
    CEntryData data;
    EXPECT_FALSE(data.ShareText(kColumnTrackNumber, owned.c_str())); // not a text column
    EXPECT_EQ(data.GetValuePointer(kColumnTrackNumber), nullptr);
    ASSERT_TRUE(data.ShareText(kColumnPath, owned.c_str()));
    ASSERT_TRUE(data.ShareText(kColumnFileName, owned.c_str() + 14));
    data.SetValue(kColumnTitle, u"Title", 0);
    EXPECT_EQ(data.GetValuePointer(kColumnPath), owned.c_str());
    EXPECT_EQ(data.GetValuePointer(kColumnFileName), owned.c_str() + 14);
    EXPECT_EQ(data.GetValueLength(kColumnFileName), 20u);
    std::u16string shown;
    ASSERT_TRUE(data.FormatValueText(kColumnFileName, shown));
    EXPECT_EQ(shown, u"Track.mp3");

    // Written like stored values; a store that reads the block owns copies.
    CEntryData copies;
    for (const bool bigEndian : {false, true}) {
        size_t length = 0;
        ASSERT_TRUE(data.Serialize(nullptr, 0, length, bigEndian));
        std::vector<uint8_t> block(length);
        ASSERT_TRUE(data.Serialize(block.data(), block.size(), length, bigEndian));
        copies.RemoveAll();
        copies.Deserialize(block.data(), block.size(), bigEndian);
        for (const ColumnId column : {kColumnPath, kColumnFileName, kColumnTitle}) {
            std::u16string a;
            std::u16string b;
            EXPECT_TRUE(data.FormatValueText(column, a));
            EXPECT_TRUE(copies.FormatValueText(column, b));
            EXPECT_EQ(a, b) << column;
        }
        EXPECT_NE(copies.GetValuePointer(kColumnPath), owned.c_str());
    }

    // Stored, shared again, removed and cleared: the caller's text is never
    // freed by the store (the sanitizer run would report it).
    data.SetValue(kColumnPath, u"/other.mp3", 0);
    EXPECT_NE(data.GetValuePointer(kColumnPath), owned.c_str());
    ASSERT_TRUE(data.ShareText(kColumnPath, owned.c_str()));
    EXPECT_EQ(data.GetValuePointer(kColumnPath), owned.c_str());
    ASSERT_TRUE(data.ShareText(kColumnFileName, nullptr));
    EXPECT_EQ(data.GetValuePointer(kColumnFileName), nullptr);
    data.RemoveAll();
    EXPECT_FALSE(data.HasAnyValue());
    EXPECT_EQ(owned, u"/music/Artist/Track.mp3");
}

TEST(EntryShared, TextHeadIsReadWithItsTerminatorAndCopiedOnlyForATerminatedRead)
{
    // The column's value is the caller's text up to its last '/': every
    // reader sees that head and a terminator, and only a reader of a
    // terminated text makes the store keep a copy.
    const std::u16string owned = u"/music/Artist/Track.mp3";
    const std::u16string head = u"/music/Artist";
    CEntryData data;
    EXPECT_FALSE(data.ShareTextHead(kColumnTrackNumber, owned.c_str(), 6)); // not a text column
    EXPECT_FALSE(data.ShareTextHead(kColumnLocation, nullptr, 6));
    ASSERT_TRUE(data.ShareText(kColumnPath, owned.c_str()));
    ASSERT_TRUE(data.ShareTextHead(kColumnLocation, owned.c_str(), head.size()));
    EXPECT_EQ(data.GetValueLength(kColumnLocation), (head.size() + 1) * 2);
    EXPECT_EQ(data.GetTextView(kColumnLocation), head);
    EXPECT_EQ(data.GetTextView(kColumnLocation).data(), owned.c_str()); // no copy
    EXPECT_EQ(data.GetTextView(kColumnPath), owned);
    EXPECT_EQ(data.GetTextView(kColumnTitle).data(), nullptr);
    EXPECT_EQ(data.GetTextView(kColumnTrackNumber).data(), nullptr);
    std::u16string shown;
    ASSERT_TRUE(data.FormatValueText(kColumnLocation, shown));
    EXPECT_EQ(shown, head);
    uint32_t units = 0;
    ASSERT_TRUE(data.GetValueText(kColumnLocation, nullptr, units));
    EXPECT_EQ(units, head.size() + 1);

    // Whole and cut byte copies: the terminator stands where the text goes on.
    for (const uint32_t wanted : {uint32_t(head.size() * 2 + 2), uint32_t(head.size() * 2 + 1),
                                  uint32_t(head.size() * 2), uint32_t(100)}) {
        std::vector<uint8_t> bytes(100, 0xEE);
        uint32_t length = wanted;
        ASSERT_TRUE(data.GetValueBytes(kColumnLocation, bytes.data(), length));
        EXPECT_EQ(length, std::min<uint32_t>(wanted, uint32_t(head.size() * 2 + 2))) << wanted;
        std::vector<uint8_t> expected(100, 0xEE);
        std::memcpy(expected.data(), head.c_str(), length); // head.c_str() ends in its terminator
        EXPECT_EQ(bytes, expected) << wanted;
    }

    // Written like a stored copy of the head, in either byte order.
    CEntryData copies;
    copies.SetValue(kColumnPath, owned.c_str(), 0);
    copies.SetValue(kColumnLocation, head.c_str(), 0);
    for (const bool bigEndian : {false, true}) {
        size_t length = 0;
        size_t expectedLength = 0;
        ASSERT_TRUE(data.Serialize(nullptr, 0, length, bigEndian));
        ASSERT_TRUE(copies.Serialize(nullptr, 0, expectedLength, bigEndian));
        ASSERT_EQ(length, expectedLength);
        std::vector<uint8_t> block(length);
        std::vector<uint8_t> expected(length);
        ASSERT_TRUE(data.Serialize(block.data(), block.size(), length, bigEndian));
        ASSERT_TRUE(copies.Serialize(expected.data(), expected.size(), length, bigEndian));
        EXPECT_EQ(block, expected) << bigEndian;
    }
    EXPECT_EQ(data.GetTextView(kColumnLocation).data(), owned.c_str()); // still no copy

    // A terminated read makes the copy, once; the caller's text is untouched.
    const auto* text = static_cast<const char16_t*>(data.GetValuePointer(kColumnLocation));
    ASSERT_NE(text, nullptr);
    EXPECT_NE(text, owned.c_str());
    EXPECT_EQ(std::u16string(text), head);
    EXPECT_EQ(data.GetValuePointer(kColumnLocation), text);
    EXPECT_EQ(data.GetTextView(kColumnLocation).data(), text);
    EXPECT_EQ(data.GetValueLength(kColumnLocation), (head.size() + 1) * 2);
    EXPECT_EQ(owned, u"/music/Artist/Track.mp3");

    // A head that is the whole text is a plain view; shared again, removed.
    ASSERT_TRUE(data.ShareTextHead(kColumnLocation, owned.c_str(), owned.size()));
    EXPECT_EQ(data.GetValuePointer(kColumnLocation), owned.c_str());
    ASSERT_TRUE(data.ShareTextHead(kColumnLocation, owned.c_str(), 0));
    EXPECT_EQ(data.GetTextView(kColumnLocation), u"");
    EXPECT_EQ(std::u16string(static_cast<const char16_t*>(data.GetValuePointer(kColumnLocation))), u"");
    ASSERT_TRUE(data.ShareText(kColumnLocation, nullptr));
    EXPECT_EQ(data.GetValuePointer(kColumnLocation), nullptr);
}

// A packing store (a record being loaded) keeps a copy made of a text head
// in its one block, as it keeps its other values.
TEST(EntryShared, TextHeadCopiedWhilePackingGoesIntoThePackedBlock)
{
    const std::u16string owned = u"/music/Artist/Track.mp3";
    CEntryData data;
    {
        CEntryData::Packing packing(data);
        data.SetValue(kColumnTitle, u"A title long enough to be no kept value", 0);
        ASSERT_TRUE(data.ShareTextHead(kColumnLocation, owned.c_str(), 13));
        EXPECT_EQ(std::u16string(static_cast<const char16_t*>(data.GetValuePointer(kColumnLocation))),
                  u"/music/Artist");
    }
    const auto* title = static_cast<const char16_t*>(data.GetValuePointer(kColumnTitle));
    const auto* folder = static_cast<const char16_t*>(data.GetValuePointer(kColumnLocation));
    EXPECT_EQ(std::u16string(folder), u"/music/Artist");
    EXPECT_EQ(std::u16string(title), u"A title long enough to be no kept value");
    // Laid one after the other in column order: the folder's 14 units take
    // four words.
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(title), reinterpret_cast<const uint8_t*>(folder) + 32);
}

// ---- Kept values, long values ---------------------------------------------

// A short value of a column whose values repeat is one copy for every store
// that holds it, whichever way it came in (set, parsed from text, read from
// a block in either byte order, a text given without its terminator). The
// copy outlives every store. Other columns, longer values and different
// values get blocks of their own. Every value reads back as stored and
// stays 8-byte aligned.
TEST(EntryKeptValues, RepeatingShortValuesAreOneCopyForEveryStore)
{
    struct Case {
        const char* name;
        ColumnId column;
        std::u16string text; // parsed by the column's type
        bool kept;
    };
    const Case cases[] = {
        {"genre", kColumnGenre, u"Drum & Bass", true},
        {"genre of 31 characters", kColumnGenre, u"Progressive Deep Tech House Mix", true},
        {"genre of 32 characters", kColumnGenre, u"Progressive Deep Tech House Mixe", false},
        {"artist", kColumnArtist, u"Drum & Bass", true},
        {"album", kColumnAlbum, u"Drum & Bass", true},
        {"label", kColumnLabel, u"Drum & Bass", true},
        {"composer", kColumnComposer, u"Drum & Bass", true},
        {"remixer", kColumnRemixer, u"Drum & Bass", true},
        {"grouping", kColumnGrouping, u"Drum & Bass", true},
        {"comment", kColumnComment, u"Drum & Bass", false},
        {"key", kColumnKey, u"C#m", true},
        {"year", kColumnYear, u"1994", true},
        {"track number", kColumnTrackNumber, u"7", true},
        {"tempo", kColumnBpm, u"128.25", true},
        {"title", kColumnTitle, u"Drum & Bass", false},
        {"byte size", kColumnByteSize, u"7", false},
    };
    for (const Case& c : cases) {
        auto a = std::make_unique<CEntryData>();
        CEntryData b;
        CEntryData c3;
        ASSERT_TRUE(a->SetFromText(c.column, c.text.c_str())) << c.name;
        ASSERT_TRUE(b.SetFromText(c.column, c.text.c_str())) << c.name;
        const uint32_t length = a->GetValueLength(c.column);
        ASSERT_EQ(b.GetValueLength(c.column), length) << c.name;
        const void* value = b.GetValuePointer(c.column);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(value) % 8, 0u) << c.name;
        EXPECT_EQ(a->GetValuePointer(c.column) == value, c.kept) << c.name;
        // Through a block, in both byte orders.
        for (const bool bigEndian : {false, true}) {
            size_t size = 0;
            ASSERT_TRUE(a->Serialize(nullptr, 0, size, bigEndian));
            std::vector<uint8_t> block(size);
            ASSERT_TRUE(a->Serialize(block.data(), block.size(), size, bigEndian));
            c3.RemoveAll();
            c3.Deserialize(block.data(), block.size(), bigEndian);
            EXPECT_EQ(c3.GetValuePointer(c.column) == value, c.kept) << c.name << (bigEndian ? ", big" : ", little");
            EXPECT_EQ(std::memcmp(c3.GetValuePointer(c.column), value, length), 0) << c.name;
        }
        // A text cut before its terminator gets one and is the same value.
        if (GetColumnValueType(c.column) == kValueText) {
            CEntryData cut;
            ASSERT_TRUE(cut.SetValue(c.column, c.text.data(), uint32_t(c.text.size() * 2)));
            EXPECT_EQ(cut.GetValuePointer(c.column) == value, c.kept) << c.name;
        }
        // The others go; the value stays whole (the sanitizer run sees it).
        a.reset();
        c3.SetValue(c.column, nullptr, 0);
        std::u16string shown;
        ASSERT_TRUE(b.FormatValueText(c.column, shown)) << c.name;
        EXPECT_EQ(shown, GetColumnValueType(c.column) == kValueReal ? u"128.25" : c.text) << c.name;
    }
    // Different values of a repeating column are different copies.
    CEntryData x;
    CEntryData y;
    x.SetFromText(kColumnKey, u"Am");
    y.SetFromText(kColumnKey, u"Bm");
    EXPECT_NE(x.GetValuePointer(kColumnKey), y.GetValuePointer(kColumnKey));
    EXPECT_EQ(Text(static_cast<const char16_t*>(x.GetValuePointer(kColumnKey))), u"Am");
    EXPECT_EQ(Text(static_cast<const char16_t*>(y.GetValuePointer(kColumnKey))), u"Bm");
}

namespace {

// The serialised block of a store (empty when it holds nothing).
Bytes BlockOf(const CEntryData& data)
{
    size_t size = 0;
    if (!data.Serialize(nullptr, 0, size, false))
        return {};
    Bytes block(size);
    EXPECT_TRUE(data.Serialize(block.data(), block.size(), size, false));
    return block;
}

} // namespace

// Values of any length keep their length and bytes, set, shared, copied
// through a block and replaced, across the sizes where a value's length is
// kept beside it or in its block (512 bytes), packed or not, and up to
// 16 MB.
TEST(EntryKeptValues, ValuesOfEveryLengthKeepTheirLengthAndBytes)
{
    const uint32_t kBig = 1u << 24;
    const uint32_t lengths[] = {6u, 32u, 34u, 66u, 506u, 508u, 510u, 512u, 514u, kBig - 4, kBig - 2, kBig, kBig + 2};
    for (const uint32_t length : lengths) {
        std::u16string text(length / 2 - 1, u'x');
        text.front() = u'<';
        text.back() = u'>';
        CEntryData data;
        ASSERT_TRUE(data.SetValue(kColumnComment, text.c_str(), 0)) << length;
        ASSERT_TRUE(data.ShareText(kColumnTitle, text.c_str())) << length;
        ASSERT_TRUE(data.SetValue(kColumnTrackNumber, "\x07\0\0\0", 4)) << length;
        for (const ColumnId column : {kColumnComment, kColumnTitle}) {
            EXPECT_EQ(data.GetValueLength(column), length) << length;
            const char16_t* stored = static_cast<const char16_t*>(data.GetValuePointer(column));
            ASSERT_NE(stored, nullptr);
            EXPECT_EQ(std::u16string(stored) == text, true) << length;
        }
        size_t size = 0;
        ASSERT_TRUE(data.Serialize(nullptr, 0, size, true));
        EXPECT_EQ(size, 3 * 8 + 2 * size_t(length) + 4) << length;
        std::vector<uint8_t> block(size);
        ASSERT_TRUE(data.Serialize(block.data(), block.size(), size, true));
        CEntryData copy;
        copy.Deserialize(block.data(), block.size(), true);
        for (const ColumnId column : {kColumnComment, kColumnTitle}) {
            EXPECT_EQ(copy.GetValueLength(column), length) << length;
            EXPECT_EQ(std::u16string(static_cast<const char16_t*>(copy.GetValuePointer(column))) == text, true);
        }
        // Stored while the store is packed: the same.
        CEntryData packed;
        {
            CEntryData::Packing packing(packed);
            packed.Deserialize(block.data(), block.size(), true);
        }
        EXPECT_EQ(BlockOf(packed), BlockOf(copy)) << length;
        EXPECT_EQ(packed.GetValueLength(kColumnComment), length) << length;
        int32_t track = 0;
        uint32_t trackLength = 4;
        EXPECT_TRUE(copy.GetValueBytes(kColumnTrackNumber, &track, trackLength));
        EXPECT_EQ(track, 7);
        // Replaced by a short value and back.
        copy.SetValue(kColumnComment, u"short", 0);
        EXPECT_EQ(copy.GetValueLength(kColumnComment), 12u);
        copy.SetValue(kColumnComment, text.c_str(), 0);
        EXPECT_EQ(copy.GetValueLength(kColumnComment), length);
    }
}

// A number column's sort text that parses to the stored number is served by
// the value, yet stays the sort text when the value changes; one that parses
// to another number is kept apart.
TEST(EntrySortText, NumberSortTextServedByTheValueStaysUntilSetAgain)
{
    EntryHolder e;
    e->SetText(kColumnBpm, u"125.5", false);
    e->SetSortText(kColumnBpm, u"125.50");
    EXPECT_EQ(e->GetSortValue(kColumnBpm), e->GetValue(kColumnBpm));
    EXPECT_EQ(Text(e->GetSortText(kColumnBpm)), u"125.50");
    e->SetText(kColumnBpm, u"99", false);
    ASSERT_NE(e->GetSortValue(kColumnBpm), nullptr);
    EXPECT_NE(e->GetSortValue(kColumnBpm), e->GetValue(kColumnBpm));
    double sorted = 0;
    std::memcpy(&sorted, e->GetSortValue(kColumnBpm), sizeof sorted);
    EXPECT_EQ(sorted, 125.5);
    EXPECT_EQ(Text(e->GetSortText(kColumnBpm)), u"125.50");

    e->SetText(kColumnTrackNumber, u"4", false);
    e->SetSortText(kColumnTrackNumber, u"5");
    EXPECT_NE(e->GetSortValue(kColumnTrackNumber), e->GetValue(kColumnTrackNumber));
    EXPECT_EQ(Text(e->GetSortText(kColumnTrackNumber)), u"5");
    e->SetSortText(kColumnTrackNumber, u"4");
    EXPECT_EQ(e->GetSortValue(kColumnTrackNumber), e->GetValue(kColumnTrackNumber));
    e->SetValue(kColumnTrackNumber, nullptr, false);
    EXPECT_EQ(Text(e->GetSortText(kColumnTrackNumber)), u"4");
}

// Values stored while a store is packed are read, serialised and changed as
// the same values stored one block each: texts short and too long for the
// room, numbers, kept values, views, and values replaced or removed during
// the packing. The packed ones lie together in one block of the store.
TEST(EntryPacking, PackedValuesBehaveAsValuesStoredOneByOne)
{
    const std::u16string title = u"A title of some length";
    const std::u16string huge(40000, u'h'); // more than a packing's room
    const std::u16string shared = u"/music/a/b.mp3";
    const int64_t added = 1700000000;
    const int32_t track = 3;
    const auto fill = [&](CEntryData& data) {
        data.SetFromText(kColumnComment, u"replaced during the fill");
        data.SetFromText(kColumnRemixer, u"removed during the fill");
        data.SetFromText(kColumnTitle, title.c_str());
        data.SetFromText(kColumnLocation, u"/music/Artist");
        data.SetFromText(kColumnGenre, u"House"); // a kept value
        data.SetFromText(kColumnGrouping, huge.c_str());
        data.SetValue(kColumnDateAdded, &added, 0);
        data.SetValue(kColumnTrackNumber, &track, 0);
        data.SetValue(kColumnCommentLanguage, "eng", 0);
        data.ShareText(kColumnPath, shared.c_str());
        data.SetFromText(kColumnComment, u"the comment");
        data.SetValue(kColumnRemixer, nullptr, 0);
    };
    CEntryData plain;
    fill(plain);
    CEntryData packed;
    {
        CEntryData::Packing packing(packed);
        CEntryData other; // not the packed store: its values are blocks
        CEntryData::Packing nested(other); // one packing a thread: no effect
        fill(packed);
        fill(other);
        EXPECT_EQ(BlockOf(other), BlockOf(plain));
    }
    const Bytes block = BlockOf(plain);
    ASSERT_FALSE(block.empty());
    EXPECT_EQ(BlockOf(packed), block);
    EXPECT_EQ(packed.GetValuePointer(kColumnRemixer), nullptr);
    EXPECT_EQ(packed.GetValuePointer(kColumnPath), static_cast<const void*>(shared.c_str()));
    EXPECT_EQ(packed.GetValuePointer(kColumnGenre), plain.GetValuePointer(kColumnGenre));
    for (const ColumnId column : {kColumnTitle, kColumnLocation, kColumnComment, kColumnDateAdded, kColumnGrouping}) {
        EXPECT_EQ(packed.GetValueLength(column), plain.GetValueLength(column)) << column;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(packed.GetValuePointer(column)) % 8, 0u) << column;
    }
    // Title, folder, comment and date lie in one block: each within a few
    // words of the others (the comment's first value was dropped).
    const auto* first = static_cast<const uint8_t*>(packed.GetValuePointer(kColumnTitle));
    for (const ColumnId column : {kColumnLocation, kColumnDateAdded, kColumnComment}) {
        const auto* at = static_cast<const uint8_t*>(packed.GetValuePointer(column));
        EXPECT_LT(at > first ? at - first : first - at, 128) << column;
    }
    EXPECT_EQ(Text(static_cast<const char16_t*>(packed.GetValuePointer(kColumnTitle))), title);

    // Changed afterwards: the others stay where they are.
    const void* folder = packed.GetValuePointer(kColumnLocation);
    packed.SetFromText(kColumnTitle, u"Another title, longer than the first one was");
    plain.SetFromText(kColumnTitle, u"Another title, longer than the first one was");
    packed.SetValue(kColumnDateAdded, nullptr, 0);
    plain.SetValue(kColumnDateAdded, nullptr, 0);
    EXPECT_EQ(packed.GetValuePointer(kColumnLocation), folder);
    EXPECT_EQ(BlockOf(packed), BlockOf(plain));

    // A store packs once: a second packing stores blocks, the first's values
    // stay readable.
    {
        CEntryData::Packing again(packed);
        packed.SetFromText(kColumnLabel, u"A label");
        plain.SetFromText(kColumnLabel, u"A label");
    }
    EXPECT_EQ(packed.GetValuePointer(kColumnLocation), folder);
    EXPECT_EQ(BlockOf(packed), BlockOf(plain));
    packed.RemoveAll();
    EXPECT_FALSE(packed.HasAnyValue());
}

// A store being packed is unreachable for other threads, so its loader fills
// and reads it without its lock: a thread holding that lock (shared with the
// stores at other addresses) does not hold the load up. The packing's end
// takes the lock again.
TEST(EntryPacking, AStoreBeingPackedIsFilledWhileAnotherThreadHoldsItsLock)
{
    CEntryData data;
    std::promise<void> packing;
    std::promise<void> locked;
    std::promise<std::u16string> filled;
    std::thread loader([&] {
        CEntryData::Packing pack(data);
        packing.set_value();
        locked.get_future().wait();
        data.SetFromText(kColumnTitle, u"Filled meanwhile");
        filled.set_value(Text(static_cast<const char16_t*>(data.GetValuePointer(kColumnTitle))));
    });
    packing.get_future().wait();
    std::future<std::u16string> result = filled.get_future();
    {
        std::lock_guard<CLock> guard(data.Lock());
        locked.set_value();
        EXPECT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the fill waited for the lock";
    }
    loader.join();
    EXPECT_EQ(result.get(), u"Filled meanwhile");
    EXPECT_EQ(Text(static_cast<const char16_t*>(data.GetValuePointer(kColumnTitle))), u"Filled meanwhile");
}
