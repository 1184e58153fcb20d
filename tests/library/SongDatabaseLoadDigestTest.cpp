// The load of a drive's song database pinned down by digests: a library of
// 10,000 tracks with varied content (every stored column, texts in several
// scripts with characters outside the basic plane, empty and long values,
// every file kind, changes and removals appended after the rewrite) written
// through the program's own writer. What libinspect reads from it, and what
// the program's own load shows of each track (display and sort texts of
// every column), must stay exactly what they were when the digests were
// taken, whatever the load's storage of the records becomes.
#include "library/DatabaseManager.h"
#include "library/DriveContainer.h"
#include "library/SongDatabase.h"
#include "library/SongDatabaseCollector.h"
#include "library/SongDatabaseJournal.h"
#include "library/songs/SongInfo.h"
#include "library/songs/SongRecordServices.h"

#include "core/TextConversion.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kTracks = 10000;
// Tracks appended again with changes after the rewrite, and tracks removed.
constexpr int kChangedStep = 37;
constexpr int kRemovedStep = 53;
// What libinspect printed for the file, and the program's view of the loaded
// tracks, taken from the code before the load's storage was reworked.
constexpr int kListedTracks = 9811;
constexpr const char* kInspectDigest = "eac61edd47c6c3c6b1cdd705b7b0fb9160677732e963215e455a6b7a07890517";
constexpr const char* kViewDigest = "10471514ddf735d803c911adde9393826b4e92dd3c1091271b2647d6a79aeac0";

// A fixed sequence of numbers (a linear congruential generator), so that
// every run writes the same library.
class Sequence {
public:
    uint32_t Next()
    {
        m_state = m_state * 6364136223846793005ull + 1442695040888963407ull;
        return uint32_t(m_state >> 33);
    }
    uint32_t Below(uint32_t n) { return Next() % n; }

private:
    uint64_t m_state = 97;
};

// Words in several scripts: accented Latin, Greek, Cyrillic, CJK, letters
// whose lower case is outside ASCII, and characters outside the basic plane
// (surrogate pairs).
const char16_t* const kWords[] = {
    u"Ab",         u"\u00c9clair", u"\u03a9mega",  u"\u0414\u043e\u043c", u"\u6771\u4eac",
    u"Stra\u00dfe", u"\u0130stanbul", u"\u0178ves", u"Beat \U0001F3B5",   u"ZZ Top",
    u"the",        u"Mix",         u"caf\u00e9",   u"\u017d\u0161",        u"DJ \U0001D11E",
};
constexpr uint32_t kWordCount = sizeof kWords / sizeof kWords[0];

std::u16string Words(Sequence& random, int count)
{
    std::u16string text;
    for (int i = 0; i < count; ++i) {
        if (i != 0)
            text += u' ';
        text += kWords[random.Below(kWordCount)];
    }
    return text;
}

std::u16string Number(uint64_t n) { return Utf8ToWide(std::to_string(n)); }

// A text column's value: none, empty, short, words, or long.
std::u16string Varied(Sequence& random, int i, bool& set)
{
    set = true;
    switch (random.Below(9)) {
    case 0:
        set = false;
        return {};
    case 1:
        return {};
    case 2:
        return Number(random.Below(100));
    case 3: {
        std::u16string text;
        while (text.size() < 700 + size_t(i % 300))
            text += Words(random, 3) + u" / ";
        return text;
    }
    default:
        return Words(random, 1 + int(random.Below(4)));
    }
}

std::string Sha256(const fs::path& file)
{
    const testsupport::CommandResult result = testsupport::RunCommand({"sha256sum", file.string()});
    EXPECT_EQ(result.status, 0);
    return result.output.substr(0, result.output.find(' '));
}

class SongDatabaseLoadDigest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_env.Set("TARVEX_LIBRARY_ROOT", (m_dir / "main").string());
        fs::create_directories(m_dir / "drive" / "_Tarvex_");
        m_root = Utf8ToWide((m_dir / "drive").string() + "/");
        m_folder = (m_dir / "drive" / "_Tarvex_").string();
    }

    void TearDown() override
    {
        for (CSongInfo* song : m_held)
            song->Release();
    }

    CSongInfo* MakeSong(int i, Sequence& random)
    {
        static const int32_t kKinds[] = {CSongInfo::kFileKindMp3, CSongInfo::kFileKindWave,
                                         CSongInfo::kFileKindOggVorbis, CSongInfo::kFileKindAiff,
                                         CSongInfo::kFileKindQuickTime};
        static const char16_t* const kExtensions[] = {u".mp3", u".wav", u".ogg", u".aif", u".m4a"};
        const uint32_t kind = random.Below(5);
        const std::u16string relative = u"Music/" + Words(random, 1) + u" " + Number(i % 211) + u"/" +
                                        Words(random, 2) + u"/" + Number(i) + u" " + Words(random, 2) +
                                        kExtensions[kind];
        auto* song = new CSongInfo(1, (m_root + relative).c_str(), false);
        song->AddRef();
        m_held.push_back(song);
        song->SetFileKind(kKinds[kind]);
        song->SetInLibrary(true);
        void (CSongInfo::*const setters[])(const char16_t*) = {
            &CSongInfo::SetTitle,   &CSongInfo::SetArtist,  &CSongInfo::SetAlbum,    &CSongInfo::SetGenre,
            &CSongInfo::SetComment, &CSongInfo::SetGrouping, &CSongInfo::SetRemixer, &CSongInfo::SetLabel,
            &CSongInfo::SetComposer, &CSongInfo::SetVideoEffects};
        for (auto setter : setters) {
            bool set = false;
            const std::u16string text = Varied(random, i, set);
            if (set)
                (song->*setter)(text.c_str());
        }
        const uint32_t seconds = random.Below(900);
        song->SetLengthText((Number(seconds / 60) + (seconds % 60 < 10 ? u":0" : u":") + Number(seconds % 60)).c_str());
        if (random.Below(7) != 0)
            song->SetSizeText((Number(random.Below(40)) + u"." + Number(random.Below(10)) + u"MB").c_str());
        static const char16_t* const kBitrates[] = {u"320.0kbps", u"192.0kbps", u"1411.2kbps", u""};
        song->SetBitrateText(kBitrates[random.Below(4)]);
        static const char16_t* const kRates[] = {u"44.1k", u"48.0k", u"96.0k"};
        song->SetSampleRateText(kRates[random.Below(3)]);
        static const char16_t* const kBpms[] = {u"128.00", u"0", u"", u"174.5", u" 96", u"abc", u"99.999"};
        const uint32_t bpm = random.Below(9);
        song->SetBpmText(bpm < 7 ? kBpms[bpm] : (Number(60 + random.Below(140)) + u"." + Number(random.Below(100))).c_str());
        if (random.Below(5) != 0)
            song->SetYear(random.Below(9) == 0 ? u"" : Number(1950 + random.Below(76)).c_str());
        static const char16_t* const kKeys[] = {u"Am", u"C", u"F#m", u"G\u266fm", u"10A", u""};
        if (random.Below(4) != 0)
            song->SetKey(kKeys[random.Below(6)]);
        if (random.Below(11) == 0)
            song->SetVideoPathText((u"Video/" + Words(random, 2) + u".mp4").c_str());
        if (random.Below(13) == 0)
            song->SetITunesId((u"ID" + Number(random.Next())).c_str());
        if (random.Below(17) == 0)
            song->SetCorrupt(true, (u"bad frames " + Words(random, 2)).c_str());
        if (random.Below(19) == 0)
            song->SetUnsupported(true, u"Unsupported file format", u"");
        if (random.Below(3) != 0) {
            const int32_t bytes = int32_t(random.Next());
            song->SetValue(kColumnByteSize, &bytes, false);
        }
        song->SetDateAdded(int64_t(1500000000) + int64_t(random.Below(300000000)) * (random.Below(8) == 0 ? 20 : 1));
        song->SetTrackNumber(int32_t(random.Below(40)));
        song->SetTrackColour(random.Below(4) == 0 ? CSongInfo::kNewTrackColour : random.Next() & 0xFFFFFF, false);
        song->SetFileTime(int64_t(random.Next()));
        song->SetDiscNumber(int32_t(random.Below(4)));
        song->SetLibraryAnalysisVersion(uint16_t(random.Below(0x400)));
        song->SetTagsRead(random.Below(10) != 0);
        song->SetMissing(random.Below(23) == 0);
        song->SetStoredPlayFlag(random.Below(2) == 0);
        song->SetLoop(random.Below(29) == 0);
        song->SetFromITunes(random.Below(31) == 0);
        song->SetOverviewComplete(random.Below(3) == 0);
        song->SetReadOnly(random.Below(37) == 0);
        song->SetBeatGridLocked(random.Below(41) == 0, false);
        return song;
    }

    // The library: a rewrite of every track and two pending imports, then
    // appended changes (a changed track again under its path) and removals.
    void WriteLibrary()
    {
        Sequence random;
        CSongDatabaseCollector source;
        std::vector<CSongInfo*> songs;
        for (int i = 0; i < kTracks; ++i) {
            songs.push_back(MakeSong(i, random));
            source.AddSong(songs.back());
        }
        source.SetRunningImports({{m_root + u"Incoming/\u00c9t\u00e9", u"Summer \U0001F3B5", true, 1},
                                  {m_root + u"Incoming/Plain", u"", true, 1}});
        CSongDatabaseJournal writer(1, m_root, &source);
        writer.SetPath(Utf8ToWide(m_folder + "/database"));
        ASSERT_TRUE(writer.Rewrite());
        for (int i = 0; i < kTracks; i += kChangedStep) {
            songs[size_t(i)]->SetTitle((u"changed " + Words(random, 2)).c_str());
            songs[size_t(i)]->SetGenre(u"");
            writer.QueueTrack(songs[size_t(i)], true);
        }
        for (int i = 5; i < kTracks; i += kRemovedStep)
            writer.QueueTrack(songs[size_t(i)], false);
        writer.QueueDirectory(m_root + u"Incoming/Plain", u"", false);
        writer.Flush();
        ASSERT_FALSE(writer.HasPending());
    }

    // libinspect's listing of the drive's file, the drive root given as a
    // fixed text so that the listing does not depend on the test's folder.
    std::string Inspect()
    {
        const testsupport::CommandResult result = testsupport::RunCommand(
            {(testsupport::BinaryDir() / "tools" / "libinspect").string(), "tracks", m_folder, "--root", "/drive/"});
        EXPECT_EQ(result.status, 0);
        return result.output;
    }

    std::string Digest(const std::string& text, const char* name)
    {
        const fs::path file = m_dir / name;
        std::ofstream(file, std::ios::binary) << text;
        return Sha256(file);
    }

    testsupport::ScopedEnvironment m_env;
    testsupport::TempDir m_dir;
    std::u16string m_root;
    std::string m_folder;
    std::vector<CSongInfo*> m_held;
};

size_t CountTracks(const std::string& listing)
{
    size_t listed = 0;
    for (size_t at = listing.find("\n{\"path\":"); at != std::string::npos; at = listing.find("\n{\"path\":", at + 1))
        ++listed;
    return listed;
}

// What the program shows of a loaded track: every column's display text
// and sort text (the columns whose text depends on the user's locale, dates
// and times, are left out), the drive root replaced by a fixed text.
std::string ProgramView(CSongInfo* song, const std::u16string& root)
{
    auto relative = [&root](std::u16string text) {
        for (size_t at = text.find(root); at != std::u16string::npos; at = text.find(root, at))
            text.replace(at, root.size(), u"<root>/");
        return WideToUtf8(text);
    };
    std::string view;
    for (ColumnId column = 0; column < kColumnCount; ++column) {
        const ColumnValueType type = GetColumnValueType(column);
        if (type == kValueDateTime || type == kValueDate || type == kValueTimeOfDay)
            continue;
        const char16_t* text = song->GetText(column);
        const std::u16string sort = song->GetSortTextCopy(column);
        if (text == nullptr && sort.empty())
            continue;
        view += std::to_string(column) + "=" + (text ? relative(text) : std::string("(none)")) + "|" +
                relative(sort) + "\t";
    }
    return view + "\n";
}

TEST_F(SongDatabaseLoadDigest, TenThousandVariedTracksLoadExactlyAsBefore)
{
    WriteLibrary();
    const std::string listing = Inspect();
    EXPECT_EQ(CountTracks(listing), size_t(kListedTracks)) << listing.substr(0, 2000);
    EXPECT_EQ(Digest(listing, "inspect.json"), kInspectDigest);

    // The program's load: the drive opened by the database manager, its
    // worker loading the file; then saved at the close (a rewrite from what
    // was loaded), which libinspect reads the same as before.
    {
        auto manager = std::make_unique<CDatabaseManager>();
        songrecord::SetDatabaseLink(manager.get());
        CDriveContainer* drive = manager->GetOrCreateDriveContainer(1, m_root, u"drive");
        for (int i = 0; i < 6000 && !drive->IsLoaded(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(drive->IsLoaded());
        CSongDatabase& database = manager->GetSongDatabase();
        EXPECT_EQ(database.GetSongCount(), kListedTracks);
        std::string view;
        for (CSongInfo* song : database.CopySongs()) {
            {
                const std::lock_guard<CLock> guard(CSongInfo::SongDataLock());
                view += ProgramView(song, m_root);
            }
            song->Release();
        }
        EXPECT_EQ(Digest(view, "view.txt"), kViewDigest);
        manager->CloseDrive(1, true);
        manager.reset();
        songrecord::SetDatabaseLink(nullptr);
    }
    const std::string saved = Inspect();
    EXPECT_TRUE(saved == listing) << "first difference at byte "
                                  << std::mismatch(listing.begin(), listing.end(), saved.begin(), saved.end()).first -
                                         listing.begin();
}

} // namespace
