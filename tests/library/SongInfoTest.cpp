#include "library/songs/SongInfo.h"
#include "library/songs/SongRecordServices.h"
#include "library/songs/ValueText.h"

#include "core/MessageBus.h"
#include "core/SongPathTable.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

// A column without text reads as "(null)", which keeps null apart from an empty text and avoids
// building a string from a null pointer, which is undefined.
std::u16string Text(const char16_t* text)
{
    return text ? std::u16string(text) : std::u16string(u"(null)");
}

// The column must hold at least four bytes. A column without a value gives -999999, so a stored 0
// can be told from nothing stored; the bytes are copied because the untyped pointer promises no
// alignment.
int32_t IntegerValue(CEntry* entry, ColumnId column)
{
    const void* value = entry->GetValue(column);
    if (value == nullptr)
        return -999999;
    int32_t v;
    std::memcpy(&v, value, 4);
    return v;
}

// As IntegerValue, for a column that holds an eight-byte double. A test that expects 0.0 therefore
// also proves that a value is stored.
double RealValue(CEntry* entry, ColumnId column)
{
    const void* value = entry->GetValue(column);
    if (value == nullptr)
        return -999999.0;
    double v;
    std::memcpy(&v, value, 8);
    return v;
}

// A counted song record held for the test's duration.
template <class T = CSongInfo>
struct Held {
    // Kept alive by the reference taken in the constructor and given back in the destructor, so a
    // test must not release it itself.
    T* song;
    // The arguments are passed on with the types they were written in, which is why tests spell
    // the volume key as uint16_t(0).
    template <class... Args>
    explicit Held(Args&&... args) : song(new T(std::forward<Args>(args)...)) { song->AddRef(); }
    // When this is the last reference the record is destroyed here, at the end of the scope. Tests
    // on the trash and on the holders' lifetime rely on that moment.
    ~Held() { song->Release(); }
    T* operator->() { return song; }
};

// Counts the application messages a song sends or posts.
class MessageCounter : public CMessageReceiver {
public:
    // Counting starts here and ends with the destructor, so a test makes the counter after its
    // preparations to leave their messages out.
    explicit MessageCounter(int32_t id) : m_id(id) { RegisterMessageReceiver(id, this); }
    ~MessageCounter() override { UnregisterMessageReceiver(m_id, this); }
    // The sender is kept as a bare pointer, for comparison with the song that should have
    // announced the change.
    bool OnMessage(int32_t, void*, void* sender) override
    {
        ++count;
        lastSender = sender;
        return false;
    }
    int count = 0;
    void* lastSender = nullptr;

private:
    int32_t m_id;
};

// Stands in for the database with two volumes: key 2 rooted at /media/usb/, and key 1 rooted at /
// for every other path.
class FakeDatabase : public ISongDatabaseManagerLink {
public:
    uint16_t GetVolumeKeyForPath(const std::u16string& path) override
    {
        // Searching backwards from position 0 can match at the very start alone, so this is a
        // prefix test: "/media/usb/a.mp3" gives 2, "/m/a.mp3" and "Tune.wav" give 1.
        return path.rfind(u"/media/usb/", 0) == 0 ? 2 : 1;
    }
    std::u16string GetVolumeRoot(uint16_t key) override { return key == 2 ? u"/media/usb/" : u"/"; }
    void QueueSongChanged(uint16_t key, CSongInfo* song) override
    {
        // No reference is taken, so the queued pointer may be used just as long as the test still
        // holds the song.
        queued.push_back({key, song});
    }
    std::vector<std::pair<uint16_t, CSongInfo*>> queued;
};

// Counts the writes asked for and performs none. notInUse is what the record hears when it asks
// whether the song is free; a test clears it to play a song that is loaded on a deck.
class FakeWriter : public ISongWriterLink {
public:
    void QueueMarkerWrite(CSongInfo*) override { ++markerWrites; }
    void QueueFullWrite(CSongInfo*) override { ++fullWrites; }
    bool IsSongNotInUse(CSongInfo*) override { return notInUse; }
    int markerWrites = 0;
    int fullWrites = 0;
    bool notInUse = true;
};

// Answers for the file system without touching the disk, and keeps the trashed paths in the order
// they came.
class FakeFiles : public ISongFileLink {
public:
    bool FileExists(const std::u16string& path) override
    {
        ++lookups;
        // Being in the map is what counts; the bool stored with the path is not looked at, so an
        // entry set to false would still exist.
        return existing.count(path) != 0;
    }
    bool MoveToTrash(const std::u16string& path) override
    {
        trashed.push_back(path);
        return true;
    }
    std::map<std::u16string, bool> existing;
    std::vector<std::u16string> trashed;
    int lookups = 0;
};

// A format whose "tags" are whatever the test put in `fileTitle`.
class FakeFormatSong : public CSongInfo {
public:
    FakeFormatSong(const char16_t* path) : CSongInfo(0, path, false) {}
    // The tag texts go through the ordinary setters first, then the base class does its part with
    // the columns already filled. A test changes fileTitle or fileBpm to imitate a file edited
    // outside the program.
    void ReadSongInfo() override
    {
        ++reads;
        SetTitle(fileTitle.c_str());
        SetBpmText(fileBpm.c_str());
        CSongInfo::ReadSongInfo();
    }
    std::u16string fileTitle = u"Title";
    std::u16string fileBpm = u"120";
    int reads = 0;
};

// The links point at this object's own members. Records made in a test body are released before
// TearDown, so their destructors still reach the fakes.
class RecordFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        songrecord::SetDatabaseLink(&database);
        songrecord::SetWriterLink(&writer);
        songrecord::SetFileLink(&files);
    }
    void TearDown() override
    {
        // The links outlive a single test, so they are cleared before the fakes they point to are
        // destroyed.
        songrecord::SetDatabaseLink(nullptr);
        songrecord::SetWriterLink(nullptr);
        songrecord::SetFileLink(nullptr);
        // Messages a test left undelivered would otherwise be counted in the next test, and their
        // sender may already be gone.
        FreePostedMessages();
    }
    FakeDatabase database;
    FakeWriter writer;
    FakeFiles files;
};

} // namespace

// ---- Path decomposition ------------------------------------------------------

TEST_F(RecordFixture, PathSplitsIntoFolderFileNameAndDefaultTitle)
{
    // Volume key 0 leaves the volume to the database link, which answers 1 and the root "/" for
    // this path.
    Held<> song(uint16_t(0), u"/home/dj/Music/Artist - Song.mp3", false);
    EXPECT_EQ(Text(song->GetText(kColumnPath)), u"/home/dj/Music/Artist - Song.mp3");
    EXPECT_EQ(Text(song->GetText(kColumnLocation)), u"/home/dj/Music");
    EXPECT_EQ(Text(song->GetSortText(kColumnLocation)), u"/home/dj/music");
    EXPECT_EQ(Text(song->GetText(kColumnFileName)), u"Artist - Song.mp3");
    EXPECT_EQ(Text(song->GetSortText(kColumnFileName)), u"artist - song.mp3");
    EXPECT_EQ(song->GetFileName(), u"Artist - Song.mp3");
    EXPECT_EQ(song->GetLowerCaseFileName(), u"artist - song.mp3");
    EXPECT_EQ(song->GetVolumeKey(), 1);
    EXPECT_EQ(song->GetVolumeRoot(), u"/");
    EXPECT_EQ(song->GetTaskName(), u"Artist - Song.mp3");
    // The constructor does not derive a title; it takes this call, which drops the extension and
    // fills the sort text in lower case too.
    song->DefaultTitleFromFileName();
    EXPECT_EQ(Text(song->GetText(kColumnTitle)), u"Artist - Song");
    EXPECT_EQ(Text(song->GetSortText(kColumnTitle)), u"artist - song");
}

TEST_F(RecordFixture, DefaultTitleFromFileNameCases)
{
    struct Case {
        const char16_t* path;
        const char16_t* title; // null: stays empty
    };
    // The cut is at the last dot, so "a.b.aiff" keeps "a.b", and a name without a dot stays whole.
    // The four-character "abcd" is the exception and gives no title, while "x.mp3" with five
    // characters gives "x".
    const Case cases[] = {
        {u"/m/track.flac", u"track"},
        {u"/m/x.mp3", u"x"},
        {u"/m/abcd", nullptr},
        {u"/m/noextension", u"noextension"},
        {u"/m/a.b.aiff", u"a.b"},
    };
    for (const Case& c : cases) {
        Held<> song(uint16_t(0), c.path, false);
        song->DefaultTitleFromFileName();
        // The null case needs its own branch because a string cannot be built from a null title.
        // The streamed number is the path's length, enough to tell which case failed.
        if (c.title == nullptr)
            EXPECT_EQ(song->GetText(kColumnTitle), nullptr) << Text(c.path).size();
        else
            EXPECT_EQ(Text(song->GetText(kColumnTitle)), std::u16string(c.title));
    }
    // A title with a visible character stays; a blank one is replaced.
    Held<> titled(uint16_t(0), u"/m/track.mp3", false);
    titled->SetTitle(u"Kept");
    titled->DefaultTitleFromFileName();
    EXPECT_EQ(Text(titled->GetText(kColumnTitle)), u"Kept");
    titled->SetTitle(u" \t\r\n");
    titled->DefaultTitleFromFileName();
    EXPECT_EQ(Text(titled->GetText(kColumnTitle)), u"track");
}

TEST_F(RecordFixture, PathOnAnotherDriveAndWithoutFolder)
{
    Held<> usb(uint16_t(0), u"/media/usb/Set/Tune.wav", false);
    EXPECT_EQ(usb->GetVolumeKey(), 2);
    EXPECT_EQ(usb->GetVolumeRoot(), u"/media/usb/");

    // With no slash there is no folder, so the location column has no value at all rather than an
    // empty text.
    Held<> bare(uint16_t(0), u"Tune.wav", false);
    EXPECT_EQ(bare->GetText(kColumnLocation), nullptr);
    EXPECT_EQ(Text(bare->GetText(kColumnFileName)), u"Tune.wav");

    // A record without a path is valid: its task name falls back to a fixed text and its hash is
    // 0, the same bucket as an empty path.
    Held<> none(uint16_t(0), nullptr, false);
    EXPECT_EQ(none->GetText(kColumnPath), nullptr);
    EXPECT_EQ(none->GetTaskName(), u"unknown song");
    EXPECT_EQ(none->GetPathHash(), 0u);
}

TEST_F(RecordFixture, NewRecordDefaults)
{
    // The last argument asks for the date added to be stamped, which is why the second record
    // below, made with false, has 0.
    Held<> song(uint16_t(0), u"/m/a.mp3", true);
    EXPECT_EQ(song->GetTrackColour(), 0xFFFFFFu);
    EXPECT_EQ(song->GetBpm(), 0.0);
    EXPECT_EQ(song->GetPlaybackGain(), 1.0);
    EXPECT_EQ(song->GetStoredGain(), 1.0);
    EXPECT_EQ(song->GetPlayability(), 2);
    EXPECT_EQ(song->GetFileKind(), 0);
    EXPECT_STREQ(static_cast<const char*>(song->GetValue(kColumnCommentLanguage)), "eng");
    // The stamp comes from the machine's clock, so a lower bound is all that can be checked.
    EXPECT_GT(song->GetDateAdded(), 1600000000); // stamped with the current time
    // A link of -1 means that no loop is assigned to it.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(song->GetLoopLink(i), -1);
    for (int i = 0; i < CSongInfo::kLoopCount; ++i)
        EXPECT_EQ(song->GetLoop(i)->kind, CSongMarker::kLoop);
    Held<> unstamped(uint16_t(0), u"/m/b.mp3", false);
    EXPECT_EQ(unstamped->GetDateAdded(), 0);
}

TEST_F(RecordFixture, ARecordMadeWithoutAPathIsOneWhosePathWasCleared)
{
    // Every column's value, text and sort text, the identity and the flat
    // block, before and after a path is given: the same as a record whose
    // path was cleared after it was made.
    const auto same = [](CSongInfo* made, CSongInfo* cleared) {
        for (ColumnId column = 0; column < kColumnCount; ++column) {
            SCOPED_TRACE(column);
            EXPECT_EQ(made->Data().GetValueLength(column), cleared->Data().GetValueLength(column));
            const void* a = made->GetValue(column);
            const void* b = cleared->GetValue(column);
            // This has to be an ASSERT because memcmp below must not get a null pointer. Inside
            // the lambda it leaves the lambda alone, and the test goes on with the next
            // comparison.
            ASSERT_EQ(a == nullptr, b == nullptr);
            if (a != nullptr)
                EXPECT_EQ(std::memcmp(a, b, made->Data().GetValueLength(column)), 0);
            EXPECT_EQ(Text(made->GetText(column)), Text(cleared->GetText(column)));
            EXPECT_EQ(Text(made->GetSortText(column)), Text(cleared->GetSortText(column)));
            // For the sort value just its presence is compared; its content is covered by the sort
            // texts above.
            EXPECT_EQ(made->GetSortValue(column) == nullptr, cleared->GetSortValue(column) == nullptr);
        }
        EXPECT_EQ(made->GetPath(), cleared->GetPath());
        EXPECT_EQ(made->HasPath(), cleared->HasPath());
        EXPECT_EQ(made->GetFolder(), cleared->GetFolder());
        EXPECT_EQ(made->GetFileName(), cleared->GetFileName());
        EXPECT_EQ(made->GetPathHash(), cleared->GetPathHash());
        EXPECT_EQ(made->GetVolumeKey(), cleared->GetVolumeKey());
        EXPECT_EQ(made->GetVolumeRoot(), cleared->GetVolumeRoot());
        EXPECT_EQ(made->SerializeToVector(false), cleared->SerializeToVector(false));
    };
    // Key 0 lets the database link choose the volume, while 1 and 2 name it outright, so both ways
    // of getting a volume are compared.
    for (const uint16_t key : {uint16_t(0), uint16_t(1), uint16_t(2)}) {
        SCOPED_TRACE(key);
        Held<> made(key, nullptr, false);
        Held<> cleared(key, nullptr, false);
        cleared->SetPath(nullptr);
        same(made.song, cleared.song);
        // The first path has a folder and the second has none, so the second round also checks
        // that the earlier folder does not linger.
        for (const char16_t* path : {u"/media/usb/Music/Artist/One.mp3", u"Two.mp3"}) {
            made->SetPath(path);
            cleared->SetPath(path);
            same(made.song, cleared.song);
        }
    }
}

// ---- Path hash ----------------------------------------------------------------

TEST(PathHash, RotationRuleByHand)
{
    // h = (rotl10(h) ^ c) & 0x3FF, rotl10(h) = (h << 1) | bit 9 of h.
    struct Case {
        const char16_t* text;
        // The mask keeps bits 0 to 9, so a bucket lies between 0 and 1023, and bits of a code unit
        // above those have no effect.
        uint32_t bucket;
    };
    const Case cases[] = {
        {nullptr, 0},
        {u"", 0},
        {u"a", 97},            // 0x61
        {u"ab", 160},          // (97 << 1) ^ 98 = 194 ^ 98
        {u"/a", 63},           // 47 -> (94 ^ 97)
        {u"/ab", 28},          // (63 << 1) ^ 98 = 126 ^ 98
        {u"\u0200x", 121},     // 512 -> (1024 | 1) ^ 120 = 1145 & 1023
        {u"\u0400", 0},        // 1024 & 1023
    };
    for (const Case& c : cases)
        EXPECT_EQ(HashNameToBucket(c.text), c.bucket) << Text(c.text).size();
}

TEST_F(RecordFixture, RecordCachesItsPathBucket)
{
    // The bucket 28 is the one worked out by hand for "/ab" in the cases above.
    Held<> song(uint16_t(0), u"/ab", false);
    EXPECT_EQ(song->GetPathHash(), 28u);
    EXPECT_EQ(song->GetHashedPathBucket(), 28u);
    EXPECT_EQ(song->GetHashedPath(), u"/ab");
    CSongPathTable<CSongInfo> table;
    // Null means that no record with this path was held and that this one has been added.
    EXPECT_EQ(table.FindOrAdd(song.song), nullptr);
    EXPECT_EQ(table.Find(u"/ab"), song.song);
    EXPECT_TRUE(table.RemoveByPath(song.song));
    EXPECT_EQ(table.Find(u"/ab"), nullptr);
}

// ---- BPM and analysis version --------------------------------------------------

TEST_F(RecordFixture, BpmTextSetsBothColumns)
{
    Held<> song(uint16_t(0), u"/m/a.mp3", false);
    song->SetBpmText(u"127.6");
    EXPECT_DOUBLE_EQ(song->GetBpm(), 127.6);
    EXPECT_DOUBLE_EQ(RealValue(song.song, kColumnBpm), 127.6);
    // The display text has two decimals, while the rounded column holds the whole number: 127.6
    // becomes 128.
    EXPECT_EQ(Text(song->GetText(kColumnBpm)), u"127.60");
    EXPECT_EQ(IntegerValue(song.song, kColumnBpmRounded), 128);

    // No text stores a tempo of 0 in both columns instead of removing the values; the helpers
    // would return -999999 if nothing were stored.
    song->SetBpmText(nullptr);
    EXPECT_EQ(song->GetBpm(), 0.0);
    EXPECT_EQ(RealValue(song.song, kColumnBpm), 0.0);
    EXPECT_EQ(IntegerValue(song.song, kColumnBpmRounded), 0);

    // Each column rounds the number itself: 99.994 shows as 99.99 with two decimals and rounds to
    // 100 as a whole number.
    song->SetBpm(99.994);
    EXPECT_EQ(Text(song->GetText(kColumnBpm)), u"99.99");
    EXPECT_EQ(IntegerValue(song.song, kColumnBpmRounded), 100);
    song->SetBpm(0.0);
    EXPECT_EQ(IntegerValue(song.song, kColumnBpmRounded), 0);
}

// Both BPM columns' texts and sort texts from the text given: the sort text
// of each is its number's text, whatever the case of the text's letters;
// without a text the tempo column sorts as 0.
TEST_F(RecordFixture, BpmTextGivesBothColumnsTheirSortTexts)
{
    struct Case {
        const char16_t* text;
        const char16_t* bpm;     // display and sort text of the tempo column
        const char16_t* rounded; // of the whole tempo column
    };
    // Parsing skips a leading blank and accepts an exponent, so "1E2" is 100. Halves go to the
    // even neighbour: 127.5 gives 128 and 126.5 gives 126. The value -0.4 rounds to "0" without a
    // minus sign, and a text that is no number counts as 0.
    const Case cases[] = {
        {u"124.00", u"124.00", u"124"}, {u" 96", u"96.00", u"96"},      {u"1E2", u"100.00", u"100"},
        {u"1e2", u"100.00", u"100"},    {u"127.5", u"127.50", u"128"},  {u"126.5", u"126.50", u"126"},
        {u"-0.4", u"-0.40", u"0"},      {u"abc", u"0.00", u"0"},        {u"", u"0.00", u"0"},
        {nullptr, u"0.00", u"0"},
    };
    for (const Case& c : cases) {
        Held<> song(uint16_t(0), u"/m/a.mp3", false);
        // A first tempo fills all four texts, so one that the next call failed to renew would show
        // up as 77.70 or 78.
        song->SetBpmText(u"77.7"); // replaced
        song->SetBpmText(c.text);
        EXPECT_EQ(Text(song->GetText(kColumnBpm)), c.bpm) << int(&c - cases);
        EXPECT_EQ(Text(song->GetSortText(kColumnBpm)), c.bpm) << int(&c - cases);
        EXPECT_EQ(Text(song->GetText(kColumnBpmRounded)), c.rounded) << int(&c - cases);
        EXPECT_EQ(Text(song->GetSortText(kColumnBpmRounded)), c.rounded) << int(&c - cases);
    }
}

TEST(TrimBpm, KeepsDigitsAndTwoDecimals)
{
    struct Case {
        const char16_t* in;
        const char16_t* out;
    };
    // Decimals past the second are cut, not rounded: "128.456" gives "128.45". Leading blanks go,
    // a dot right after the digits stays, and a text that does not begin with a digit after the
    // blanks, such as ".5", becomes empty.
    const Case cases[] = {{u"128.456", u"128.45"}, {u" 96", u"96"}, {u".5", u""},
                          {u"128", u"128"},       {u"120.", u"120."}, {u"abc", u""},
                          {u"  87.1 bpm", u"87.1"}, {u"", u""}};
    for (const Case& c : cases) {
        std::u16string text(c.in);
        TrimBpmText(text);
        EXPECT_EQ(text, std::u16string(c.out));
    }
}

TEST_F(RecordFixture, AnalysisVersionText)
{
    Held<> song(uint16_t(0), u"/m/a.mp3", false);
    // A version needs a dot; without one the stored number stays as it was, here 0.
    song->SetAnalysisVersionText(u"2");
    EXPECT_EQ(song->GetTagAnalysisVersion(), 0);
    // The part before the dot goes in the high byte and the part after it in the low byte, so
    // "1.5" is 1 * 256 + 5 = 0x0105.
    song->SetAnalysisVersionText(u"1.5");
    EXPECT_EQ(song->GetTagAnalysisVersion(), 0x0105);
    // The second part wraps within its byte and does not carry into the first: 300 % 256 is 44, so
    // the result is 2 * 256 + 44 = 556.
    song->SetAnalysisVersionText(u"2.300");
    EXPECT_EQ(song->GetTagAnalysisVersion(), 2 * 256 + 300 % 256);
    // A third part is ignored, and the null text below leaves the number from this call in place.
    song->SetAnalysisVersionText(u"3.1.7");
    EXPECT_EQ(song->GetTagAnalysisVersion(), 0x0301);
    song->SetAnalysisVersionText(nullptr);
    EXPECT_EQ(song->GetTagAnalysisVersion(), 0x0301);
}

TEST_F(RecordFixture, TextConversionsAreReentrant)
{
    // Many threads parse versions and format values at once; each must get
    // its own answer (no shared scratch buffer or tokenizer state).
    std::vector<CSongInfo*> songs;
    // Each thread gets a record of its own, so a wrong answer can come just from state shared
    // inside the conversions.
    for (int i = 0; i < 8; ++i) {
        songs.push_back(new CSongInfo(0, u"/m/a.mp3", false));
        songs.back()->AddRef();
    }
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // The index is captured by value because the loop goes on changing t while the threads
        // run; songs and wrong outlive the threads, which are joined below.
        threads.emplace_back([t, &songs, &wrong] {
            CSongInfo* song = songs[t];
            // Thread 2, for example, writes "3.2" and expects 3 << 8 | 2 = 0x0302, so no two
            // threads share an answer.
            const std::u16string version = std::u16string(1, char16_t(u'1' + t)) + u"." + std::u16string(1, char16_t(u'0' + t));
            for (int k = 0; k < 2000; ++k) {
                song->SetAnalysisVersionText(version.c_str());
                if (song->GetTagAnalysisVersion() != ((t + 1) << 8 | t))
                    ++wrong;
                CSongEntryData entry;
                const double v = 100.0 + t;
                entry.SetValue(kColumnBpm, &v, false);
                // Thread 2 stores 102.0, shown as "102.00"; the third character is the one that
                // differs between threads.
                const char16_t* shown = entry.GetText(kColumnBpm);
                if (shown == nullptr || shown[2] != char16_t(u'0' + t))
                    ++wrong;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
    for (CSongInfo* song : songs)
        song->Release();
}

// ---- Markers ------------------------------------------------------------------

TEST_F(RecordFixture, HotCueSortPutsSetCuesFirstAndUnsetCuesReversed)
{
    Held<> song(uint16_t(0), u"/m/a.mp3", false);
    // A start of -1 marks an unset cue. The set ones sort to slot 2 (200), slot 3 (200) and slot 0
    // (500), where equal starts keep their slot order; the unset ones follow with the higher slot
    // first, 4 and then 1.
    const int32_t starts[5] = {500, -1, 200, 200, -1};
    CSongMarker* before[5];
    for (int i = 0; i < 5; ++i) {
        // The pointers are remembered because sorting moves the markers between slots and leaves
        // their contents alone.
        before[i] = song->GetCuePoint(i);
        before[i]->start = starts[i];
    }
    MessageCounter changed(kSongMarkerChanged);
    song->SortCuesChronologically();
    // The count is already 1 without delivering posted messages, so this message is sent within
    // the call.
    EXPECT_EQ(changed.count, 1);
    EXPECT_EQ(song->GetCuePoint(0), before[2]);
    EXPECT_EQ(song->GetCuePoint(1), before[3]);
    EXPECT_EQ(song->GetCuePoint(2), before[0]);
    EXPECT_EQ(song->GetCuePoint(3), before[4]);
    EXPECT_EQ(song->GetCuePoint(4), before[1]);
    EXPECT_TRUE(song->AreCuesSorted());

    song->RestoreCueOrder();
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(song->GetCuePoint(i), before[i]);
    EXPECT_FALSE(song->AreCuesSorted());
    EXPECT_EQ(changed.count, 2);
}

TEST_F(RecordFixture, SettingACueKeepsTheSortedOrder)
{
    Held<> song(uint16_t(0), u"/m/a.mp3", false);
    song->GetCuePoint(0)->start = 300;
    song->GetCuePoint(1)->start = 100;
    CSongMarker* first = song->GetCuePoint(0);
    song->SortCuesChronologically();
    // After the sort the cue at 100 is in slot 0 and the one at 300, first, in slot 1.
    EXPECT_EQ(song->GetCuePoint(1), first);
    // The new cue starts before both others but goes in the slot asked for, without another sort.
    // Setting it drops the remembered original order and queues one marker write.
    song->SetCuePoint(50, 0xFF0000, 2);
    EXPECT_FALSE(song->IsCueOrderSaved());
    EXPECT_EQ(writer.markerWrites, 1);
    song->RestoreCueOrder(); // nothing saved any more: the order stays
    EXPECT_EQ(song->GetCuePoint(1), first);
}

TEST_F(RecordFixture, SortingWithMissingHotCuesMakesThemAndRestoresCleanly)
{
    Held<> song(uint16_t(0), u"/m/a.mp3", false);
    song->SetCuePoint(900, 1, 7); // a cue beyond the hot cues is left alone
    // The pointer, compared again at the end, shows that neither the sort nor the restore put
    // another marker in slot 7.
    CSongMarker* seventh = song->GetCuePoint(7);
    song->SortCuesChronologically();
    song->RestoreCueOrder();
    for (int i = 0; i < 5; ++i)
        ASSERT_NE(song->GetCuePoint(i), nullptr);
    EXPECT_EQ(song->GetCuePoint(7), seventh);
}

TEST_F(RecordFixture, NearestCue)
{
    Held<> song(uint16_t(0), u"/m/a.mp3", false);
    CSongMarker* spare = song->GetNearestCue(200); // none set: the spare marker
    ASSERT_NE(spare, nullptr);
    EXPECT_EQ(spare->start, -1);
    song->SetCuePoint(100, 0, 0);
    song->SetCuePoint(300, 0, 1);
    EXPECT_EQ(song->GetNearestCue(200), song->GetCuePoint(0)); // tie: lower slot
    // From 201 the cue at 300 is 99 away and the one at 100 is 101 away.
    EXPECT_EQ(song->GetNearestCue(201), song->GetCuePoint(1));
    EXPECT_EQ(song->GetNearestCue(-5000), song->GetCuePoint(0));
    song->SetCuePoint(210, 0, 8); // not a hot cue
    // The cue in slot 8 lies exactly at 210 but does not take part. Of the hot cues, 300 is 90
    // away and 100 is 110 away, so slot 1 wins.
    EXPECT_EQ(song->GetNearestCue(210), song->GetCuePoint(1));
}

TEST_F(RecordFixture, MarkerIndicesAndLoops)
{
    Held<> song(uint16_t(0), u"/m/a.mp3", false);
    // There are 32 cue slots, 0 to 31; an index outside them gives null.
    EXPECT_EQ(song->GetCuePoint(32), nullptr);
    EXPECT_EQ(song->GetCuePoint(-1), nullptr);
    EXPECT_NE(song->GetCuePoint(31), nullptr);
    EXPECT_EQ(song->GetLoopOrCue(-1), nullptr);
    // Loops and cues share one index range here: 0 to 9 are the loops and 10 to 41 the cues, so
    // index 41 is cue 41 - 10 = 31.
    EXPECT_EQ(song->GetLoopOrCue(9), song->GetLoop(9));
    EXPECT_EQ(song->GetLoopOrCue(10), song->GetCuePoint(0));
    EXPECT_EQ(song->GetLoopOrCue(41), song->GetCuePoint(31));
    EXPECT_EQ(song->GetLoopOrCue(42), nullptr);

    // Two links point to the same loop, so that the search has to choose; it returns the lower
    // link.
    song->SetLoopLink(0, 4);
    song->SetLoopLink(2, 4);
    EXPECT_EQ(song->FindLoopAssignment(4), 0);
    EXPECT_EQ(song->FindLoopAssignment(5), -1);
    song->GetLoop(4)->start = 10;
    song->GetLoop(4)->SetLabel(u"drop");
    MessageCounter changed(kSongMarkerChanged);
    // Besides clearing the marker, deleting frees the first link to the loop and returns its
    // index: first 0, then 2, then 3, the number of links, once none is left.
    EXPECT_EQ(song->DeleteLoop(4), 0);
    EXPECT_EQ(song->GetLoop(4)->start, -1);
    EXPECT_FALSE(song->GetLoop(4)->label.has_value());
    EXPECT_EQ(song->FindLoopAssignment(4), 2);
    EXPECT_EQ(song->DeleteLoop(4), 2);
    EXPECT_EQ(song->DeleteLoop(4), 3);
    // The third deletion found no link, yet it too sent its message and queued a marker write.
    EXPECT_EQ(changed.count, 3);
    EXPECT_EQ(writer.markerWrites, 3);

    CSongMarker* cue = song->GetCuePoint(3);
    cue->end = 500;
    cue->storedFlag = 1;
    song->ClearCueEnd(3);
    EXPECT_EQ(cue->end, -1);
    EXPECT_EQ(cue->storedFlag, 0);
}

TEST(SongMarker, AssignCopiesLabelAndExtraBytes)
{
    CSongMarker a;
    a.start = 5;
    a.SetLabel(u"intro");
    const uint8_t extra[] = {1, 2, 3};
    a.SetExtraData(extra, 3);
    CSongMarker b;
    b.Assign(a);
    // Clearing the source shows that the copy has a label and extra bytes of its own.
    a.Clear();
    EXPECT_EQ(b.start, 5);
    EXPECT_EQ(*b.label, u"intro");
    EXPECT_EQ(b.extraData.size(), 3u);
    EXPECT_EQ(a.start, -1);
    EXPECT_FALSE(a.label.has_value());
    // A null pointer empties the extra data, whatever length comes with it.
    b.SetExtraData(nullptr, 5);
    EXPECT_TRUE(b.extraData.empty());
}

// ---- Status bits ------------------------------------------------------------------

TEST_F(RecordFixture, StatusBitsFollowEachSetter)
{
    Held<> song(uint16_t(0), u"/m/a.mp3", false);
    // A new record stores no status value; the first flag creates it.
    EXPECT_EQ(song->GetValue(kColumnStatus), nullptr);
    struct Step {
        const char* what;
        void (*apply)(CSongInfo*);
        // The whole column after the step, not just the bit it changes.
        uint32_t bits;
    };
    // The steps build on each other, so each expected value carries the bits set before it: with
    // read-only set it is 0x15F, and clearing corrupt (0x008) leaves 0x157. A video path of null
    // sets no bit, hence 0x05F twice.
    const Step steps[] = {
        {"unsupported", [](CSongInfo* s) { s->SetUnsupported(true, u"why", nullptr); }, 0x001},
        {"grid locked", [](CSongInfo* s) { s->SetBeatGridLocked(true, false); }, 0x003},
        {"iTunes", [](CSongInfo* s) { s->SetFromITunes(true); }, 0x007},
        {"corrupt", [](CSongInfo* s) { s->SetCorrupt(true, u"bad"); }, 0x00F},
        {"missing", [](CSongInfo* s) { s->SetMissing(true); }, 0x01F},
        {"video file", [](CSongInfo* s) { s->SetVideoFile(true); }, 0x05F},
        {"video associated", [](CSongInfo* s) { s->SetVideoPathText(nullptr); }, 0x05F},
        {"read-only", [](CSongInfo* s) { s->SetReadOnly(true); }, 0x15F},
        {"not corrupt", [](CSongInfo* s) { s->SetCorrupt(false, nullptr); }, 0x157},
        {"not unsupported", [](CSongInfo* s) { s->SetUnsupported(false, nullptr, nullptr); }, 0x156},
        {"grid unlocked", [](CSongInfo* s) { s->SetBeatGridLocked(false, false); }, 0x154},
        {"found", [](CSongInfo* s) { s->SetMissing(false); }, 0x144},
        {"not iTunes", [](CSongInfo* s) { s->SetFromITunes(false); }, 0x140},
        {"writable", [](CSongInfo* s) { s->SetReadOnly(false); }, 0x040},
        {"no video", [](CSongInfo* s) { s->SetVideoFile(false); }, 0x000},
    };
    for (const Step& step : steps) {
        step.apply(song.song);
        // After the last step the column still holds a stored 0; a removed value would read as
        // -999999 and fail.
        EXPECT_EQ(static_cast<uint32_t>(IntegerValue(song.song, kColumnStatus)), step.bits) << step.what;
    }
}

TEST_F(RecordFixture, OtherBitsOfTheStatusColumnAreKept)
{
    Held<> song(uint16_t(0), u"/m/a.mp3", false);
    // Two bits that none of the steps above touches. Setting missing adds 0x10, so 0x8020 must
    // become 0x8030.
    const uint32_t reserved = 0x20 | 0x8000;
    song->SetValue(kColumnStatus, &reserved, false);
    song->SetMissing(true);
    EXPECT_EQ(static_cast<uint32_t>(IntegerValue(song.song, kColumnStatus)), 0x8030u);
}

TEST_F(RecordFixture, FirstCorruptMessageIsKept)
{
    Held<> song(uint16_t(0), u"/m/a.mp3", false);
    MessageCounter playlists(kUpdateVisiblePlaylists);
    // The call returns the message in force afterwards, which is the old one when the song was
    // already corrupt.
    EXPECT_EQ(*song->SetCorrupt(true, u"first message"), u"first message");
    EXPECT_EQ(*song->SetCorrupt(true, u"second message"), u"first message");
    EXPECT_EQ(*song->GetCorruptMessage(), u"first message");
    EXPECT_TRUE(song->IsCorrupt());
    // Clearing the flag also forgets the message, so the next one is taken as the first again.
    EXPECT_FALSE(song->SetCorrupt(false, u"ignored").has_value());
    EXPECT_EQ(*song->SetCorrupt(true, u"third"), u"third");
    // Three changes of the flag, each announced by a posted message.
    EXPECT_EQ(PendingPostedMessageCount(), 3u);
    // Posted messages wait in a queue until this call, so the counter has seen none of them before
    // it.
    DeliverPostedMessages();
    EXPECT_EQ(playlists.count, 3);
    EXPECT_EQ(playlists.lastSender, song.song);
}

TEST_F(RecordFixture, UnsupportedKeepsItsTexts)
{
    Held<> song(uint16_t(0), u"/m/a.mp3", false);
    // The text comes in as UTF-8 and is stored as UTF-16: the bytes c3 a9 become one character, e
    // with an acute accent.
    song->SetUnsupportedByName(true, "Needs a newer version \xc3\xa9");
    EXPECT_EQ(*song->GetUnsupportedReason(), u"Needs a newer version \u00e9");
    // A null reason keeps the earlier one, while the second text is taken.
    song->SetUnsupported(true, nullptr, u"more");
    EXPECT_EQ(*song->GetUnsupportedReason(), u"Needs a newer version \u00e9");
    EXPECT_EQ(*song->GetUnsupportedSecondText(), u"more");
    song->SetPlayabilityFromKind(u"MPEG audio file");
    EXPECT_EQ(song->GetPlayability(), 1);
    song->SetPlayabilityFromKind(u"Apple Lossless audio file");
    EXPECT_EQ(song->GetPlayability(), 0);
    // Drops the messages while their sender is still held, ahead of the fixture's own cleanup.
    FreePostedMessages();
}

TEST_F(RecordFixture, CheckFileExists)
{
    files.existing[u"/m/here.mp3"] = true;
    Held<> here(uint16_t(0), u"/m/here.mp3", false);
    Held<> gone(uint16_t(0), u"/m/gone.mp3", false);
    // Contrary to its name, the call answers whether the file is missing: false for the file that
    // is there, true for the one that is gone.
    EXPECT_FALSE(here->CheckFileExists());
    EXPECT_TRUE(gone->CheckFileExists());
    EXPECT_EQ(IntegerValue(gone.song, kColumnStatus), 0x10);
    // A file that comes back clears the missing bit that the earlier check had set, and the column
    // then holds 0.
    files.existing[u"/m/gone.mp3"] = true;
    EXPECT_FALSE(gone->CheckFileExists());
    EXPECT_EQ(IntegerValue(gone.song, kColumnStatus), 0);
}

namespace {
class NoFileSong : public CSongInfo {
public:
    NoFileSong() : CSongInfo(0, u"/cd/track01", false) {}
    bool HasFile() override { return false; }
};
} // namespace

TEST_F(RecordFixture, CheckFileExistsWithoutAFileNeverLooks)
{
    Held<NoFileSong> song;
    song->SetMissing(true);
    // Without a file the answer is the missing flag already stored, and the file link is not
    // asked.
    EXPECT_TRUE(song->CheckFileExists());
    EXPECT_EQ(files.lookups, 0);
}

TEST_F(RecordFixture, BeatGridLockSchedulesAFullWriteAfterRereading)
{
    Held<FakeFormatSong> song(u"/m/a.mp3");
    // The second argument asks for the file to be written. A song not in use is read again first,
    // so the write that follows starts from the file's present tags.
    song->SetBeatGridLocked(true, true);
    EXPECT_TRUE(song->IsBeatGridLocked());
    EXPECT_EQ(song->reads, 1);
    EXPECT_EQ(writer.fullWrites, 1);
    song->SetBeatGridLocked(true, true); // unchanged: nothing
    EXPECT_EQ(writer.fullWrites, 1);
    writer.notInUse = false;             // on a deck: no re-read
    song->SetBeatGridLocked(false, true);
    EXPECT_EQ(song->reads, 1);
    // The full write is queued even though the re-read was skipped.
    EXPECT_EQ(writer.fullWrites, 2);
}

// ---- Other setters ------------------------------------------------------------

TEST_F(RecordFixture, TextSettersKeepLowerCaseSortTexts)
{
    Held<> song(uint16_t(0), u"/m/a.mp3", false);
    song->SetArtist(u"\u00c9dith PIAF");
    EXPECT_EQ(Text(song->GetText(kColumnArtist)), u"\u00c9dith PIAF");
    // Lower-casing reaches beyond ASCII, here from U+00C9 to U+00E9, so sorting and searching
    // ignore the case of accented letters.
    EXPECT_EQ(Text(song->GetSortText(kColumnArtist)), u"\u00e9dith piaf");
    EXPECT_EQ(song->GetSortTextCopy(kColumnArtist), u"\u00e9dith piaf");
    song->SetArtist(nullptr);
    EXPECT_EQ(song->GetText(kColumnArtist), nullptr);
    EXPECT_EQ(song->GetSortText(kColumnArtist), nullptr);
    song->SetKey(u"Am");
    EXPECT_EQ(Text(song->GetSortText(kColumnKey)), u"am");
    // Track number 0 means none, so no value is stored for it.
    song->SetTrackNumber(0);
    EXPECT_EQ(song->GetValue(kColumnTrackNumber), nullptr);
    song->SetTrackNumber(4);
    EXPECT_EQ(IntegerValue(song.song, kColumnTrackNumber), 4);
    EXPECT_EQ(song->GetTrackNumber(), 4);
}

TEST_F(RecordFixture, VideoAssociation)
{
    Held<> video(uint16_t(0), u"/media/usb/Clips/Intro.mov", false);
    Held<> song(uint16_t(0), u"/media/usb/Set/Tune.wav", false);
    song->SetVideoAssociation(video.song);
    EXPECT_EQ(Text(song->GetText(kColumnVideoFullPath)), u"/media/usb/Clips/Intro.mov");
    // The relative path is the full one without the volume root "/media/usb/".
    EXPECT_EQ(Text(song->GetText(kColumnVideoRelativePath)), u"Clips/Intro.mov");
    EXPECT_EQ(Text(song->GetText(kColumnVideoFileName)), u"Intro.mov");
    EXPECT_EQ(Text(song->GetSortText(kColumnVideoFileName)), u"intro.mov");
    EXPECT_EQ(song->GetStatusBits(), 0x80u);

    Held<> copy(uint16_t(0), u"/media/usb/Set/Tune2.wav", false);
    song->SetBitrateText(u"320.0kbps");
    // Format information includes the associated video, so the copy gets both the bitrate text and
    // the video path.
    copy->CopyFormatInfoFrom(song.song);
    EXPECT_EQ(Text(copy->GetText(kColumnVideoFullPath)), u"/media/usb/Clips/Intro.mov");
    EXPECT_EQ(Text(copy->GetText(kColumnBitrateText)), u"320.0kbps");

    // A null video removes the texts and clears the 0x80 bit together.
    song->SetVideoAssociation(nullptr);
    EXPECT_EQ(song->GetText(kColumnVideoFullPath), nullptr);
    EXPECT_EQ(song->GetText(kColumnVideoFileName), nullptr);
    EXPECT_EQ(song->GetStatusBits(), 0u);
}

TEST_F(RecordFixture, OpenFileCountNeverGoesBelowZero)
{
    Held<> song(uint16_t(0), u"/m/a.mp3", false);
    song->DecrementOpenFileCount();
    EXPECT_EQ(song->GetOpenFileCount(), 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&song] {
            // Each round opens once and closes twice. An extra close may use up another thread's
            // open, whose own closes then find 0 and are ignored, so the count ends at 0 in
            // whatever order the threads run, as long as the test for 0 and the decrement are one
            // step.
            for (int k = 0; k < 1000; ++k) {
                song->IncrementOpenFileCount();
                song->DecrementOpenFileCount();
                song->DecrementOpenFileCount(); // an extra close is ignored
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(song->GetOpenFileCount(), 0);
    // An open after all the ignored closes must count as 1, which shows that no debt was kept.
    song->IncrementOpenFileCount();
    EXPECT_EQ(song->GetOpenFileCount(), 1);
}

TEST_F(RecordFixture, LengthInMilliseconds)
{
    Held<> song(uint16_t(0), u"/m/a.mp3", false);
    song->SetLengthSamples(441000);
    // Without a sample rate the length is 0 instead of a division by zero. With 44100 a second,
    // 441000 samples are 10 seconds.
    EXPECT_EQ(song->GetLengthMs(), 0.0); // no rate yet
    song->SetSampleRate(44100);
    EXPECT_DOUBLE_EQ(song->GetLengthMs(), 10000.0);
    EXPECT_DOUBLE_EQ(song->SamplesToMilliseconds(22050), 500.0);
}

TEST_F(RecordFixture, TemporaryRecordingGoesToTheTrash)
{
    {
        // The inner scope drops the last reference while the file link is still installed; the
        // file is trashed as the record goes.
        Held<> song(uint16_t(0), u"/m/Tarvex Recording 1.wav", false);
        song->SetTemporaryFile(true);
    }
    {
        // The name is of the same kind, but the flag is not set, so this file must stay.
        Held<> kept(uint16_t(0), u"/m/Tarvex Recording 2.wav", false);
    }
    ASSERT_EQ(files.trashed.size(), 1u);
    EXPECT_EQ(files.trashed[0], u"/m/Tarvex Recording 1.wav");
}

TEST(DotFiles, NamesBeginningWithADot)
{
    // The part after the last slash decides, so a hidden folder or a leading "./" or "../" does
    // not matter. Null is treated like a dot file.
    EXPECT_FALSE(IsNotDotFile(u"/m/.hidden.mp3"));
    EXPECT_FALSE(IsNotDotFile(u".mp3"));
    EXPECT_FALSE(IsNotDotFile(nullptr));
    EXPECT_TRUE(IsNotDotFile(u"/m/.folder/a.mp3"));
    EXPECT_TRUE(IsNotDotFile(u"/m/a.mp3"));
    EXPECT_TRUE(IsNotDotFile(u"./a.mp3"));
    EXPECT_TRUE(IsNotDotFile(u"../a.mp3"));
    EXPECT_FALSE(IsNotDotFile(u"../.a.mp3"));
}

// ---- Beat grid and database hooks ------------------------------------------------

namespace {
// Its state is static because a record makes its holder itself through the factory; a test sets
// the answer and reads the arguments without access to that object. The values last from test to
// test, so a test sets dominant before relying on it.
class FakeBeatGridHolder : public ISongBeatGridHolder {
public:
    double GetDominantBPM(double lengthMs) override
    {
        lastLength = lengthMs;
        return dominant;
    }
    void SetGrid(CBeatGrid* grid) override { lastGrid = grid; }
    static double dominant;
    static double lastLength;
    static CBeatGrid* lastGrid;
};
double FakeBeatGridHolder::dominant = -1;
double FakeBeatGridHolder::lastLength = 0;
CBeatGrid* FakeBeatGridHolder::lastGrid = nullptr;
std::unique_ptr<ISongBeatGridHolder> MakeFakeHolder() { return std::make_unique<FakeBeatGridHolder>(); }
} // namespace

TEST_F(RecordFixture, BpmFromTheBeatGridHolder)
{
    SetBeatGridHolderFactory(&MakeFakeHolder);
    Held<> song(uint16_t(0), u"/m/a.mp3", false);
    // The record remembers the factory that was installed when it was made, so removing it here
    // does not stop the holder from being made on the next line.
    SetBeatGridHolderFactory(nullptr);
    // Asking for the holder is also what creates it; updating the tempo does not create one.
    ASSERT_NE(song->GetBeatGridHolder(), nullptr);
    song->SetSampleRate(44100);
    song->SetLengthSamples(44100 * 60);
    song->SetBpm(120);
    // A negative tempo from the holder means that it has none, and the record keeps its 120.
    FakeBeatGridHolder::dominant = -1;
    song->UpdateBpmFromBeatGrid();
    EXPECT_EQ(song->GetBpm(), 120);
    // The holder is given the length in milliseconds: 44100 * 60 samples at 44100 a second are
    // 60000.
    EXPECT_DOUBLE_EQ(FakeBeatGridHolder::lastLength, 60000.0);
    FakeBeatGridHolder::dominant = 124.5;
    song->UpdateBpmFromBeatGrid();
    EXPECT_EQ(song->GetBpm(), 124.5);
    EXPECT_EQ(Text(song->GetText(kColumnBpm)), u"124.50");
    // The address is made up. The fake holder stores the pointer and never follows it.
    song->SetBeatGrid(reinterpret_cast<CBeatGrid*>(0x1234));
    EXPECT_EQ(FakeBeatGridHolder::lastGrid, reinterpret_cast<CBeatGrid*>(0x1234));

    Held<> plain(uint16_t(0), u"/m/b.mp3", false); // no holder: nothing happens
    plain->UpdateBpmFromBeatGrid();
    EXPECT_EQ(plain->GetBpm(), 0.0);
}

TEST_F(RecordFixture, UpdateDatabaseIfChangedQueuesOnlyRealChanges)
{
    Held<FakeFormatSong> song(u"/media/usb/a.mp3");
    // Fills the columns from the tags, the state that the later checks compare with.
    song->ReadSongInfo();
    EXPECT_FALSE(song->UpdateDatabaseIfChanged());
    EXPECT_TRUE(database.queued.empty());

    // Both 120 and 120.4 round to 120, so the changed text alone queues nothing.
    song->fileBpm = u"120.4"; // the tempo compares by whole numbers
    EXPECT_FALSE(song->UpdateDatabaseIfChanged());
    song->fileTitle = u"New Title";
    // The call reads the tags again by itself: the new title was set in the imitated file alone.
    EXPECT_TRUE(song->UpdateDatabaseIfChanged());
    ASSERT_EQ(database.queued.size(), 1u);
    EXPECT_EQ(database.queued[0].first, 2);
    EXPECT_EQ(database.queued[0].second, song.song);

    // An empty text and no text are the same to the check.
    song->fileTitle = u"";
    song->ReadSongInfo();
    EXPECT_FALSE(song->UpdateDatabaseIfChanged());
}

namespace {
// Counts the holders alive, so a test sees how many a record made.
class CountedBeatGridHolder : public FakeBeatGridHolder {
public:
    CountedBeatGridHolder() { ++alive; }
    ~CountedBeatGridHolder() override { --alive; }
    // Atomic because several threads may make holders at the same time in the test below.
    static std::atomic<int> alive;
};
std::atomic<int> CountedBeatGridHolder::alive{0};
std::unique_ptr<ISongBeatGridHolder> MakeCountedHolder() { return std::make_unique<CountedBeatGridHolder>(); }
} // namespace

// A record makes its holder only when asked for it, with the factory of its
// making, once, also when several threads ask at the same moment; the holder
// goes with the record.
TEST_F(RecordFixture, BeatGridHolderMadeOnceWhenFirstAskedFor)
{
    SetBeatGridHolderFactory(&MakeCountedHolder);
    {
        Held<> song(uint16_t(0), u"/m/a.mp3", false);
        Held<> other(uint16_t(0), u"/m/b.mp3", false);
        SetBeatGridHolderFactory(nullptr);
        EXPECT_EQ(CountedBeatGridHolder::alive.load(), 0);
        song->UpdateBpmFromBeatGrid(); // no holder yet: nothing to ask, nothing made
        EXPECT_EQ(CountedBeatGridHolder::alive.load(), 0);

        std::atomic<bool> go{false};
        // Sized before the threads start, so that each writes an element of its own and the vector
        // never moves.
        std::vector<ISongBeatGridHolder*> seen(4, nullptr);
        std::vector<std::thread> threads;
        for (size_t i = 0; i < seen.size(); ++i) {
            threads.emplace_back([&, i] {
                // The threads spin here until all have been started, so that their first calls
                // fall as close together as possible.
                while (!go.load()) {
                }
                seen[i] = song->GetBeatGridHolder();
            });
        }
        go = true;
        for (std::thread& thread : threads)
            thread.join();
        ASSERT_NE(seen[0], nullptr);
        for (ISongBeatGridHolder* holder : seen)
            EXPECT_EQ(holder, seen[0]);
        EXPECT_EQ(song->GetBeatGridHolder(), seen[0]);
        EXPECT_EQ(CountedBeatGridHolder::alive.load(), 1); // the losers' holders are gone
        EXPECT_NE(other->GetBeatGridHolder(), nullptr);
        // The second record made a holder of its own, with the factory that was already removed.
        EXPECT_EQ(CountedBeatGridHolder::alive.load(), 2);
    }
    EXPECT_EQ(CountedBeatGridHolder::alive.load(), 0);
    Held<> without(uint16_t(0), u"/m/c.mp3", false); // made with no factory installed
    EXPECT_EQ(without->GetBeatGridHolder(), nullptr);
}

TEST_F(RecordFixture, UseCountAndTask)
{
    Held<> song(uint16_t(0), u"/m/a.mp3", false);
    EXPECT_EQ(song->GetPriority(0), 0.0f);
    // Uses are counted, and each run ends one of them: two starts need two runs, and a third run
    // leaves the count at 0.
    song->StartUse();
    song->StartUse();
    EXPECT_TRUE(song->IsActive());
    song->Run();
    EXPECT_TRUE(song->IsActive());
    song->Run();
    EXPECT_FALSE(song->IsActive());
    song->Run();
    EXPECT_EQ(song->GetUseCount(), 0);
    song->StartUse(); // the final release takes it off the task list
}

TEST_F(RecordFixture, EventIsAutoReset)
{
    Held<> song(uint16_t(0), u"/m/a.mp3", false);
    // A limit of 0 just looks at the event, which nobody has signalled yet.
    EXPECT_FALSE(song->WaitEvent(0));
    std::thread gui([&song] { song->SignalEvent(); });
    // The signal stays set until a wait takes it, so it does not matter which thread is first. The
    // long limit makes a lost signal fail the test instead of hanging it.
    EXPECT_TRUE(song->WaitEvent(10000));
    gui.join();
    EXPECT_FALSE(song->WaitEvent(0));
}

TEST_F(RecordFixture, SetPathAcceptsItsOwnPath)
{
    Held<> song(uint16_t(0), u"/m/Artist/Song.mp3", false);
    // The argument points into the very string that the call replaces, so its content has to
    // survive until the new path is built.
    song->SetPath(song->GetPath().c_str());
    EXPECT_EQ(song->GetPath(), u"/m/Artist/Song.mp3");
    EXPECT_EQ(Text(song->GetText(kColumnLocation)), u"/m/Artist");
    song->SetPath(u"/media/usb/Other.mp3");
    EXPECT_EQ(Text(song->GetText(kColumnFileName)), u"Other.mp3");
    EXPECT_EQ(song->GetPathHash(), HashNameToBucket(u"/media/usb/Other.mp3"));
}

TEST_F(RecordFixture, PathColumnsFollowEveryPathAndAreWrittenAsStoredValues)
{
    // Long and short (kept inside the string object) paths, a path without a
    // folder, none, and the record's own path again.
    const char16_t* paths[] = {u"/home/dj/Music/Some Artist/Some Album/01 A Rather Long Title.mp3",
                               u"/a.mp3", u"Tune.wav", u"", nullptr, u"/m/Artist/Song.mp3"};
    Held<> song(uint16_t(0), u"/m/first.mp3", false);
    song->SetTitle(u"Title");
    for (const char16_t* path : paths) {
        song->SetPath(path);
        song->SetPath(song->HasPath() ? song->GetPath().c_str() : nullptr);
        const std::u16string expected = path ? path : u"";
        // For a path without a slash the search gives npos, and npos + 1 wraps to 0, so the whole
        // path is the name.
        const std::u16string name = expected.substr(expected.find_last_of(u'/') + 1);
        SCOPED_TRACE(std::string(expected.begin(), expected.end()));
        if (path == nullptr) {
            EXPECT_EQ(song->GetValue(kColumnPath), nullptr);
            EXPECT_EQ(song->GetText(kColumnFileName), nullptr);
        } else {
            EXPECT_EQ(Text(static_cast<const char16_t*>(song->GetValue(kColumnPath))), expected);
            EXPECT_EQ(Text(song->GetText(kColumnFileName)), name);
            // The length is in bytes and counts the terminator: "/a.mp3" has 6 characters, so (6 +
            // 1) * 2 = 14.
            EXPECT_EQ(song->Data().GetValueLength(kColumnPath), (expected.size() + 1) * 2);
            EXPECT_EQ(Text(song->GetSortText(kColumnFileName)), valuetext::ToLowerCopy(name.c_str()));
        }
        // The record's block is the block of a plain entry that stores the
        // same path columns as copies.
        Held<CSongEntryData> plain;
        plain->CopyFrom(song.song);
        plain->SetValue(kColumnPath, path, false);
        plain->SetValue(kColumnFileName, path ? name.c_str() : nullptr, false);
        // Both byte orders are compared, since the path columns must be written like stored ones
        // in either.
        for (const bool bigEndian : {false, true})
            EXPECT_EQ(song->SerializeToVector(bigEndian), plain->SerializeToVector(bigEndian));
    }
    // A copied block replaces the path column with a stored value; the path
    // itself is kept, and the next path is shared again.
    Held<> other(uint16_t(0), u"/x/Other.mp3", false);
    song->CopyFrom(other.song);
    EXPECT_EQ(Text(song->GetText(kColumnPath)), u"/x/Other.mp3");
    EXPECT_EQ(song->GetPath(), u"/m/Artist/Song.mp3");
    song->SetPath(u"/m/Back.mp3");
    EXPECT_EQ(Text(song->GetText(kColumnPath)), u"/m/Back.mp3");
    EXPECT_EQ(Text(song->GetText(kColumnFileName)), u"Back.mp3");
}

// The folder column is the head of the record's path, read where it is:
// its value, sort text, searched text and flat block are the folder's, and
// only a reader of a terminated text (a shown cell, a sort) makes the record
// keep a copy of it, until the next path.
TEST_F(RecordFixture, FolderColumnIsAViewOfThePathUntilReadAsATerminatedText)
{
    struct Case {
        const char16_t* path;
        const char16_t* folder; // null: none
    };
    const Case cases[] = {{u"/home/dj/Music/Some Artist/01 Song.mp3", u"/home/dj/Music/Some Artist"},
                          {u"/home/dj/music/lower/song.mp3", u"/home/dj/music/lower"},
                          {u"/m/Ärger/Øst.mp3", u"/m/Ärger"},
                          {u"/a.mp3", nullptr},
                          {u"Tune.wav", nullptr},
                          {nullptr, nullptr}};
    bool searched[kColumnCount] = {};
    searched[kColumnLocation] = true;
    Held<> song(uint16_t(0), u"/m/first/x.mp3", false);
    ASSERT_NE(song->GetText(kColumnLocation), nullptr); // a copy of the first path's folder
    for (const Case& c : cases) {
        song->SetPath(c.path);
        SCOPED_TRACE(c.path ? std::string(c.path, c.path + valuetext::Length(c.path)) : std::string("none"));
        if (c.folder == nullptr) {
            // A null data pointer, not just a length of 0, tells that there is no folder.
            EXPECT_EQ(song->Data().GetTextView(kColumnLocation).data(), nullptr);
            EXPECT_EQ(song->GetText(kColumnLocation), nullptr);
            EXPECT_EQ(song->GetSortText(kColumnLocation), nullptr);
            EXPECT_EQ(song->GetSortTextCopy(kColumnLocation), u"");
            continue;
        }
        const std::u16string folder = c.folder;
        const std::u16string lower = valuetext::ToLowerCopy(c.folder);
        // The folder shares the path's storage exactly when both begin at the same address; the
        // view's length ends it before the last slash.
        const auto isView = [&] { return song->Data().GetTextView(kColumnLocation).data() == song->GetPath().c_str(); };
        EXPECT_TRUE(isView());
        EXPECT_EQ(song->Data().GetTextView(kColumnLocation), folder);
        EXPECT_EQ(song->GetFolder(), folder);
        // Read with lengths: no copy.
        EXPECT_EQ(song->GetSortTextCopy(kColumnLocation), lower);
        std::u16string gathered;
        song->AppendSortTexts(searched, gathered);
        // Each gathered text is followed by a terminator, here one because a single column is
        // searched.
        EXPECT_EQ(gathered, lower + u'\0');
        EXPECT_TRUE(song->AnySortTextContains(searched, lower.substr(lower.size() - 3)));
        // The extension lies in the same storage just behind the folder, so a search that ran past
        // the view's length would find it.
        EXPECT_FALSE(song->AnySortTextContains(searched, u".mp3"));
        // The length counts a terminator as for a stored text, although the view itself has none.
        EXPECT_EQ(song->Data().GetValueLength(kColumnLocation), (folder.size() + 1) * 2);
        EXPECT_TRUE(isView());
        // The record's block is that of a plain entry holding the folder as a copy.
        Held<CSongEntryData> plain;
        plain->CopyFrom(song.song);
        plain->SetValue(kColumnPath, c.path, false);
        plain->SetValue(kColumnLocation, c.folder, false);
        plain->SetValue(kColumnFileName, song->GetFileName().c_str(), false);
        for (const bool bigEndian : {false, true})
            EXPECT_EQ(song->SerializeToVector(bigEndian), plain->SerializeToVector(bigEndian));
        EXPECT_TRUE(isView());
        // A sort reads a terminated text: the record keeps a copy from then on.
        bool lowerCase = false;
        const char16_t* source = song->GetSortTextSource(kColumnLocation, lowerCase);
        ASSERT_NE(source, nullptr);
        // The source may be the plain text with lowerCase set, which leaves the conversion to the
        // caller, or a text already fit for sorting; both must come to the same.
        EXPECT_EQ(lowerCase ? valuetext::ToLowerCopy(source) : std::u16string(source), lower);
        EXPECT_FALSE(isView());
        EXPECT_EQ(Text(song->GetText(kColumnLocation)), folder);
        EXPECT_EQ(Text(song->GetSortText(kColumnLocation)), lower);
        EXPECT_EQ(song->GetSortTextCopy(kColumnLocation), lower);
        EXPECT_EQ(song->GetPath(), c.path);
    }
}

TEST_F(RecordFixture, StatusSettersOnManyThreadsLoseNoBit)
{
    Held<> song(uint16_t(0), u"/m/a.mp3", false);
    std::vector<std::thread> threads;
    // An odd k clears the flag and the last k is 499, so the call after the loop leaves it set.
    threads.emplace_back([&song] { for (int k = 0; k < 500; ++k) song->SetMissing(k % 2 == 0); song->SetMissing(true); });
    threads.emplace_back([&song] { for (int k = 0; k < 500; ++k) song->SetReadOnly(k % 2 == 0); song->SetReadOnly(true); });
    threads.emplace_back([&song] { for (int k = 0; k < 500; ++k) song->SetFromITunes(k % 2 == 0); song->SetFromITunes(true); });
    threads.emplace_back([&song] { for (int k = 0; k < 500; ++k) song->SetVideoFile(k % 2 == 0); song->SetVideoFile(true); });
    for (std::thread& thread : threads)
        thread.join();
    // All four flags live in one column. If two setters changed it at once without a common lock,
    // one would write back an old value and a bit would be lost; together they must give 0x154.
    EXPECT_EQ(song->GetStatusBits(), 0x10u | 0x100u | 0x04u | 0x40u);
}
