// Writing the program's MP4 items in place and through the sidecar writer:
// the program's atom overwritten at its own place only when it is the
// file's last atom (a shorter one followed by "free"), everything before it
// untouched; the gain slot writing "rvad" only after "gain"; the sidecar
// writer sending its two messages without opening the media file.

#include "core/MessageBus.h"
#include "core/MessageNames.h"
#include "formats/QtInfo.h"
#include "formats/QtItems.h"
#include "formats/QtTagWriter.h"
#include "formats/QtXMLTagWriter.h"
#include "library/songs/ColumnVocabulary.h"
#include "library/songs/SongOverview.h"
#include "tests/formats/Mp4TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <locale>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

namespace {

std::string Tool(const char* name)
{
    return (testsupport::BinaryDir() / "tools" / name).string();
}

struct Song {
    CQtInfo* song;
    explicit Song(const std::string& path) : song(new CQtInfo(0, Utf8ToWide(path).c_str(), false))
    {
        song->AddRef();
        song->ReadSongInfo();
    }
    ~Song() { song->Release(); }
    CQtInfo* operator->() const { return song; }
};

// A file whose program atom was written by a full write (it ends the file).
std::string FileWithProgramAtom(const testsupport::TempDir& dir, const std::string& name)
{
    const std::string path = mp4test::MakeAac(dir, name, {44100, 2, "2", true});
    if (path.empty() ||
        testsupport::RunCommand({Tool("tagdump"), "--write", path, "cue=0:1000", "title=Placed"}).status != 0)
        return {};
    return path;
}

} // namespace

TEST(QtInPlace, TheProgramsAtomIsRewrittenAtItsPlace)
{
    REQUIRE_MP4_TOOLS();
    REQUIRE_TOOL("AtomicParsley");
    testsupport::TempDir dir;
    const std::string path = FileWithProgramAtom(dir, "inplace");
    ASSERT_FALSE(path.empty());
    const auto before = testsupport::ReadFileBytes(path);
    int64_t start = 0;
    {
        Song song(path);
        QTVNX::CQtAtom* atom = song->GetManager().FindTarvexAtom();
        ASSERT_NE(atom, nullptr);
        start = atom->GetStart();
        song->SetVideoPathText(u"videos/a long path to a clip that will get shorter.mp4");
        CQtTagWriter writer(song.song);
        ASSERT_TRUE(writer.WriteVideoAssocInPlace()) << writer.GetLastError();
        ASSERT_TRUE(writer.WriteMarkersInPlace()) << writer.GetLastError();
    }
    auto after = testsupport::ReadFileBytes(path);
    // Nothing before the atom changed.
    ASSERT_GE(after.size(), size_t(start));
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + start, after.begin()));
    // A shorter video path: the atom shrinks and "free" fills its old place.
    const size_t grown = after.size();
    {
        Song song(path);
        EXPECT_EQ(std::u16string(song->GetText(kColumnVideoRelativePath)),
                  u"videos/a long path to a clip that will get shorter.mp4");
        song->SetVideoPathText(u"v.mp4");
        CQtTagWriter writer(song.song);
        ASSERT_TRUE(writer.WriteVideoAssocInPlace()) << writer.GetLastError();
    }
    after = testsupport::ReadFileBytes(path);
    EXPECT_EQ(after.size(), grown);
    const auto tree = testsupport::RunCommand({Tool("mp4tree"), path});
    EXPECT_EQ(tree.status, 0);
    EXPECT_NE(tree.output.find("\nfree "), std::string::npos) << tree.output;
    const std::string peer = testsupport::RunCommand({"AtomicParsley", path, "-T"}).output;
    EXPECT_NE(peer.find("Total size: " + std::to_string(after.size()) + " bytes"), std::string::npos) << peer;
    Song song(path);
    EXPECT_EQ(std::u16string(song->GetText(kColumnVideoRelativePath)), u"v.mp4");
    EXPECT_EQ(song->GetCuePoint(0)->start, 1000);
    EXPECT_FALSE(song->IsCorrupt());
}

// With another atom after the program's, nothing is written in place.
TEST(QtInPlace, NotInPlaceWhenAnotherAtomFollows)
{
    REQUIRE_MP4_TOOLS();
    testsupport::TempDir dir;
    const std::string path = FileWithProgramAtom(dir, "follow");
    ASSERT_FALSE(path.empty());
    auto bytes = testsupport::ReadFileBytes(path);
    bytes.insert(bytes.end(), {0, 0, 0, 16, 's', 'k', 'i', 'p', 1, 2, 3, 4, 5, 6, 7, 8});
    testsupport::WriteFileBytes(path, bytes);
    Song song(path);
    song->GetCuePoint(1)->start = 5000;
    song->GetCuePoint(1)->kind = CSongMarker::kCue;
    CQtTagWriter writer(song.song);
    EXPECT_FALSE(writer.WriteMarkersInPlace());
    EXPECT_TRUE(testsupport::ReadFileBytes(path) == bytes);
}

// The gain slot writes "rvad" only after "gain" was written.
TEST(QtInPlace, AFailedGainWriteLeavesTheGainAdjustmentUnwritten)
{
    REQUIRE_MP4_TOOLS();
    testsupport::TempDir dir;
    const std::string path = FileWithProgramAtom(dir, "gain");
    ASSERT_FALSE(path.empty());
    const auto before = testsupport::ReadFileBytes(path);
    Song song(path);
    const auto rvad = song->GetManager().ReadTarvexItem("rvad");
    song->SetStoredGain(0.5);
    song->SetHasAutoGain(false); // no auto tags: "gain" cannot be built
    CQtTagWriter writer(song.song);
    EXPECT_FALSE(writer.WriteGainInPlace());
    EXPECT_TRUE(testsupport::ReadFileBytes(path) == before);
    EXPECT_EQ(song->GetManager().ReadTarvexItem("rvad"), rvad);
}

// A song without a tempo takes its gain in place: "gain" (BPM 0.00) and
// "rvad" are written, and a fresh record reads the gain back.
TEST(QtInPlace, ASongWithoutATempoTakesItsGainInPlace)
{
    REQUIRE_MP4_TOOLS();
    testsupport::TempDir dir;
    const std::string path = FileWithProgramAtom(dir, "nobpm");
    ASSERT_FALSE(path.empty());
    const auto before = testsupport::ReadFileBytes(path);
    int64_t start = 0;
    {
        Song song(path);
        ASSERT_EQ(song->GetBpm(), 0.0);
        ASSERT_NE(song->GetManager().FindTarvexAtom(), nullptr);
        start = song->GetManager().FindTarvexAtom()->GetStart();
        song->SetAutoGainDb(-3.5);
        song->SetHasAutoGain(true);
        song->SetStoredGain(0.5);
        CQtTagWriter writer(song.song);
        EXPECT_TRUE(writer.WriteGainInPlace()) << writer.GetLastError();
    }
    // Written at the program's atom (the file's last): nothing before it
    // moved.
    const auto after = testsupport::ReadFileBytes(path);
    ASSERT_GE(after.size(), size_t(start));
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + start, after.begin()));
    Song song(path);
    EXPECT_EQ(song->GetBpm(), 0.0);
    EXPECT_NEAR(song->GetAutoGainDb(), -3.5, 1e-3);
    const auto gain = song->GetManager().ReadTarvexItem("gain");
    ASSERT_TRUE(gain.has_value());
    EXPECT_EQ(std::string(gain->begin() + 44, gain->begin() + 48), std::string("0.00", 4));
}

// A full rewrite stopped part-way (the song was taken into use) leaves the
// old file whole, byte for byte, and no temporary file beside it; the
// record can be written afterwards.
TEST(QtInPlace, AnAbandonedRewriteLeavesTheOldFileWhole)
{
    REQUIRE_MP4_TOOLS();
    REQUIRE_TOOL("md5sum");
    testsupport::TempDir dir;
    // 30 s at 128 kbit/s: the copy takes several buffers.
    const std::string path = mp4test::MakeAac(dir, "long", {44100, 2, "30", false});
    ASSERT_FALSE(path.empty());
    std::filesystem::remove(dir / "long.wav");
    auto md5 = [&] { return testsupport::RunCommand({"md5sum", path}).output.substr(0, 32); };
    auto entries = [&] {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::string before = md5();
    const std::vector<std::string> files = entries();
    {
        Song song(path);
        song->SetText(6, u"Never Written", false);
        CQtTagWriter writer(song.song);
        int asked = 0;
        writer.SetAbandonCheck([&] { return ++asked > 2; });
        while (!writer.IsDone())
            writer.WriteAllTagsStep();
        EXPECT_TRUE(writer.HasError());
        EXPECT_TRUE(writer.Abandoned());
        EXPECT_GT(asked, 2) << "abandoned part-way";
        EXPECT_TRUE(song->GetManager().IsValid()) << "the tree is the old file's again";
    }
    EXPECT_EQ(md5(), before);
    EXPECT_EQ(entries(), files) << "no temporary file is left";
    {
        Song song(path);
        CQtTagWriter writer(song.song);
        while (!writer.IsDone())
            writer.WriteAllTagsStep();
        EXPECT_FALSE(writer.HasError()) << writer.GetLastError();
    }
    EXPECT_NE(md5(), before);
    EXPECT_EQ(entries(), files);
}

// The song's chosen picture becomes its "covr" item; mutagen reads it back.
TEST(QtInPlace, TheChosenPictureIsEmbedded)
{
    REQUIRE_MP4_TOOLS();
    testsupport::TempDir dir;
    const std::string path = mp4test::MakeAac(dir, "cover", {44100, 2, "1", true});
    const std::string png = (dir / "cover.png").string();
    ASSERT_EQ(testsupport::RunCommand({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "color=green:s=24x24", "-frames:v",
                                       "1", png})
                  .status,
              0);
    const std::string md5 =
        testsupport::RunCommand({"sh", "-c", "ffmpeg -v error -i \"$0\" -f f32le - | md5sum", path}).output;
    {
        Song song(path);
        song->SetPendingArtPath(Utf8ToWide(png).c_str());
        CQtTagWriter writer(song.song);
        ASSERT_TRUE(writer.WriteAlbumArtInPlace()) << writer.GetLastError();
    }
    const auto cover = testsupport::RunCommand(
        {testsupport::SystemPython(), "-c",
         "import sys\nfrom mutagen.mp4 import MP4\nsys.stdout.buffer.write(bytes(MP4(sys.argv[1])['covr'][0]))", path});
    const auto image = testsupport::ReadFileBytes(png);
    EXPECT_TRUE(std::vector<unsigned char>(cover.output.begin(), cover.output.end()) == image);
    EXPECT_EQ(testsupport::RunCommand({"sh", "-c", "ffmpeg -v error -i \"$0\" -f f32le - | md5sum", path}).output, md5);
    Song song(path);
    EXPECT_EQ(song->GetArtworkOffsets().size(), 1u);
}

// The song's overview goes into the file with the full write and again in
// place; a fresh record reads it back when asked for the overview (not with
// the song's other items), complete when every row has signal.
TEST(QtInPlace, TheOverviewRoundTripsThroughTheFile)
{
    REQUIRE_MP4_TOOLS();
    testsupport::TempDir dir;
    const std::string path = mp4test::MakeAac(dir, "overview", {44100, 2, "1", true});
    ASSERT_FALSE(path.empty());
    auto fill = [](CSongOverview* overview, uint8_t base) {
        for (int r = 0; r < CSongOverview::kRows; ++r) {
            uint8_t row[16];
            for (int k = 0; k < 16; ++k)
                row[k] = uint8_t(base + (r * 7 + k) % 200);
            overview->SetRow(r, row, 16);
        }
    };
    auto readBack = [&](CSongOverview* expected) {
        Song fresh(path);
        CSongOverview* overview = GetOrCreateSongOverview(fresh.song);
        EXPECT_FALSE(overview->IsRowFilled(3)); // ReadSongInfo leaves it alone
        fresh->ReadOverviewFromTags();
        for (int r = 0; r < CSongOverview::kRows; ++r)
            EXPECT_EQ(overview->GetRow(r), expected->GetRow(r)) << "row " << r;
        EXPECT_TRUE(fresh->IsOverviewComplete());
        overview->Release();
    };
    Song song(path);
    CSongOverview* overview = GetOrCreateSongOverview(song.song);
    fill(overview, 2);
    {
        CQtTagWriter writer(song.song);
        while (!writer.IsDone())
            writer.WriteAllTagsStep();
        ASSERT_FALSE(writer.HasError()) << writer.GetLastError();
    }
    readBack(overview);
    // The program's atom ends the file now: a new overview goes in place.
    fill(overview, 40);
    {
        Song again(path);
        CSongOverview* target = GetOrCreateSongOverview(again.song);
        fill(target, 40);
        CQtTagWriter writer(again.song);
        EXPECT_TRUE(writer.WriteOverviewInPlace()) << writer.GetLastError();
        target->Release();
    }
    readBack(overview);
    EXPECT_EQ(testsupport::RunCommand({Tool("mp4tree"), path}).status, 0);
    overview->Release();
}

namespace {

// A process locale whose decimal separator is a comma: de_DE.UTF-8 built
// with localedef into the test's folder (LOCPATH) for the C library and the
// C++ streams; where that cannot be built, only the C++ global locale with a
// comma numpunct. Both are restored on exit.
class CommaLocale {
public:
    explicit CommaLocale(const testsupport::TempDir& dir) : m_previousCpp(std::locale())
    {
        const char* current = std::setlocale(LC_ALL, nullptr);
        m_previousC = current != nullptr ? current : "C";
        const std::string folder = (dir / "locales").string();
        std::filesystem::create_directories(folder);
        testsupport::RunCommand({"localedef", "-i", "de_DE", "-f", "UTF-8", folder + "/de_DE.UTF-8"});
        if (std::filesystem::exists(folder + "/de_DE.UTF-8/LC_NUMERIC")) {
            ::setenv("LOCPATH", folder.c_str(), 1);
            if (std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr) {
                std::locale::global(std::locale("de_DE.UTF-8"));
                m_name = "de_DE.UTF-8";
                return;
            }
        }
        struct Comma : std::numpunct<char> {
            char do_decimal_point() const override { return ','; }
        };
        std::locale::global(std::locale(std::locale::classic(), new Comma));
        m_name = "comma numpunct";
    }
    ~CommaLocale()
    {
        std::setlocale(LC_ALL, m_previousC.c_str());
        std::locale::global(m_previousCpp);
        ::unsetenv("LOCPATH");
    }
    const std::string& Name() const { return m_name; }
    bool IsCLibraryToo() const { return m_name == "de_DE.UTF-8"; }

private:
    std::string m_previousC;
    std::locale m_previousCpp;
    std::string m_name;
};

} // namespace

// Under a comma-decimal locale the "gain" item still holds "123.45" and
// "-3.500", and a fresh record reads them back as numbers.
TEST(QtInPlace, DecimalsAreWrittenAndReadInTheCForm)
{
    REQUIRE_MP4_TOOLS();
    testsupport::TempDir dir;
    const std::string path = mp4test::MakeAac(dir, "comma", {44100, 2, "1", true});
    ASSERT_FALSE(path.empty());
    CommaLocale comma(dir);
    SCOPED_TRACE(comma.Name());
    std::ostringstream shown;
    shown << 1.5;
    EXPECT_EQ(shown.str(), "1,5");
    if (comma.IsCLibraryToo()) {
        char printed[16];
        std::snprintf(printed, sizeof printed, "%.1f", 1.5);
        EXPECT_STREQ(printed, "1,5");
    }
    {
        Song song(path);
        song->SetBpm(123.45);
        song->SetAutoGainDb(-3.5);
        song->SetHasAutoGain(true);
        CQtTagWriter writer(song.song);
        while (!writer.IsDone())
            writer.WriteAllTagsStep();
        ASSERT_FALSE(writer.HasError()) << writer.GetLastError();
    }
    Song fresh(path);
    const auto item = fresh->GetManager().ReadTarvexItem("gain");
    ASSERT_TRUE(item.has_value());
    ASSERT_GT(item->size(), qtitems::kEnvelopeBytes);
    const std::string numbers(item->begin() + long(qtitems::kEnvelopeBytes), item->end());
    EXPECT_EQ(numbers.substr(0, 14), std::string("123.45\0-3.500\0", 14));
    EXPECT_DOUBLE_EQ(fresh->GetBpm(), 123.45);
    EXPECT_DOUBLE_EQ(fresh->GetAutoGainDb(), -3.5);
}

namespace {

class SidecarReceiver : public CMessageReceiver {
public:
    explicit SidecarReceiver(bool handle) : m_handle(handle)
    {
        RegisterMessageReceiver(kWriteXMLMetadata, this);
        RegisterMessageReceiver(kWriteXMLOverview, this);
    }
    ~SidecarReceiver() override
    {
        UnregisterMessageReceiver(kWriteXMLMetadata, this);
        UnregisterMessageReceiver(kWriteXMLOverview, this);
    }
    bool OnMessage(int32_t id, void* data, void* sender) override
    {
        received.push_back({id, data, sender});
        return m_handle;
    }
    struct Message {
        int32_t id;
        void* data;
        void* sender;
    };
    std::vector<Message> received;

private:
    bool m_handle;
};

// A raw AAC stream (no atoms: the sidecar writer's kind of file).
std::string RawAac(const testsupport::TempDir& dir)
{
    mp4test::Encoding adts;
    adts.adts = true;
    return mp4test::MakeAac(dir, "raw", adts);
}

} // namespace

// A raw AAC stream has no atoms: its tags go to the sidecars, and the media
// file is never opened for writing (its bytes and time stay).
TEST(QtInPlace, TheSidecarWriterSendsItsMessagesAndLeavesTheFile)
{
    REQUIRE_MP4_TOOLS();
    InitMessageBus();
    testsupport::TempDir dir;
    const std::string path = RawAac(dir);
    ASSERT_FALSE(path.empty());
    const auto bytes = testsupport::ReadFileBytes(path);
    const auto time = std::filesystem::last_write_time(path);
    for (const bool handled : {true, false}) {
        SCOPED_TRACE(handled ? "handled" : "not handled");
        SidecarReceiver receiver(handled);
        Song song(path);
        song->SetTitle(u"Sidecar title");
        std::unique_ptr<CTagWriter> writer(song->CreateTagWriter());
        ASSERT_NE(dynamic_cast<CQtXMLTagWriter*>(writer.get()), nullptr);
        writer->WriteAllTagsStep();
        EXPECT_TRUE(writer->IsDone());
        EXPECT_EQ(writer->HasError(), !handled);
        ASSERT_EQ(receiver.received.size(), 2u);
        EXPECT_EQ(receiver.received[0].id, int32_t(kWriteXMLMetadata));
        EXPECT_EQ(receiver.received[1].id, int32_t(kWriteXMLOverview));
        for (const auto& m : receiver.received) {
            EXPECT_EQ(m.data, song.song);
            EXPECT_EQ(m.sender, writer.get());
        }
    }
    EXPECT_TRUE(testsupport::ReadFileBytes(path) == bytes);
    EXPECT_EQ(std::filesystem::last_write_time(path), time);
}

// The chosen art beside the sidecar (through a fake sidecar path source): a
// PNG as "<sidecar name>.png" with an older ".jpg" deleted; a JFIF as ".jpg"
// with the ".png" deleted; anything else under the bare name after both
// were deleted; the sidecars are written again after each copy; the media
// file is never touched; without a sidecar nothing is copied.
TEST(QtInPlace, TheSidecarWriterKeepsTheArtBesideTheSidecar)
{
    REQUIRE_MP4_TOOLS();
    InitMessageBus();
    testsupport::TempDir dir;
    const std::string path = RawAac(dir);
    ASSERT_FALSE(path.empty());
    const auto bytes = testsupport::ReadFileBytes(path);
    const auto time = std::filesystem::last_write_time(path);
    const std::string png = (dir / "cover.png").string();
    const std::string jpg = (dir / "cover.jpg").string();
    for (const std::string& image : {png, jpg})
        ASSERT_EQ(testsupport::RunCommand({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "color=red:s=16x16",
                                           "-frames:v", "1", image})
                      .status,
                  0);
    const std::string other = (dir / "cover.gif").string();
    {
        std::FILE* f = std::fopen(other.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("GIF89a not a picture we name", f);
        std::fclose(f);
    }
    const std::filesystem::path sidecars = dir / "sidecars";
    std::filesystem::create_directory(sidecars);
    const std::string base = (sidecars / "raw.aac").string();
    const std::string sidecar = base + ".xml";
    bool hasSidecar = true;
    CQtXMLTagWriter::SetSidecarPathSource([&](CSongInfo*) -> std::optional<std::u16string> {
        return hasSidecar ? std::optional<std::u16string>(Utf8ToWide(sidecar)) : std::nullopt;
    });
    auto touch = [](const std::string& p) { std::fclose(std::fopen(p.c_str(), "wb")); };
    struct Case {
        std::string image, expected;
        std::vector<std::string> gone;
    };
    for (const Case& c : {Case{png, base + ".png", {base + ".jpg"}}, Case{jpg, base + ".jpg", {base + ".png"}},
                          Case{other, base, {base + ".jpg", base + ".png"}}}) {
        SCOPED_TRACE(c.image);
        touch(base + ".jpg");
        touch(base + ".png");
        SidecarReceiver receiver(true);
        Song song(path);
        song->SetPendingArtPath(Utf8ToWide(c.image).c_str());
        std::unique_ptr<CTagWriter> writer(song->CreateTagWriter());
        auto* sidecarWriter = dynamic_cast<CQtXMLTagWriter*>(writer.get());
        ASSERT_NE(sidecarWriter, nullptr);
        EXPECT_EQ(sidecarWriter->WriteAlbumArt(), std::optional<std::u16string>(Utf8ToWide(c.expected)));
        EXPECT_TRUE(testsupport::ReadFileBytes(c.expected) == testsupport::ReadFileBytes(c.image));
        for (const std::string& gone : c.gone)
            EXPECT_FALSE(std::filesystem::exists(gone)) << gone;
        ASSERT_EQ(receiver.received.size(), 2u);
        EXPECT_EQ(receiver.received[0].id, int32_t(kWriteXMLMetadata));
        EXPECT_TRUE(writer->WriteAlbumArtInPlace());
        std::filesystem::remove(c.expected);
    }
    // A song without a sidecar: nothing copied, still answered true.
    hasSidecar = false;
    {
        SidecarReceiver receiver(true);
        Song song(path);
        song->SetPendingArtPath(Utf8ToWide(png).c_str());
        CQtXMLTagWriter writer(song.song);
        EXPECT_FALSE(writer.WriteAlbumArt().has_value());
        EXPECT_TRUE(writer.WriteAlbumArtInPlace());
        EXPECT_TRUE(receiver.received.empty());
    }
    CQtXMLTagWriter::SetSidecarPathSource(nullptr);
    EXPECT_TRUE(testsupport::ReadFileBytes(path) == bytes);
    EXPECT_EQ(std::filesystem::last_write_time(path), time);
}
