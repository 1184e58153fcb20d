// Audio CDs through the disc-image drive: the table of contents and its
// clamps, the track records, the reader's sector window, failures, and a
// CD's life in the manager (arrival, removal, shutdown).
// Test label: threads (each CD's table thread)
#include "core/MessageBus.h"
#include "formats/AudioCD.h"
#include "formats/AudioCDBufferReader.h"
#include "formats/AudioCDInfo.h"
#include "formats/AudioCDManager.h"
#include "formats/AudioCDToc.h"
#include "formats/SongFormats.h"
#include "library/songs/ColumnVocabulary.h"
#include "platform/CdDrive.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

namespace {

using platform::CdImageDrive;
using testsupport::RunCommand;

// Turns a null text into an empty string, so a missing column fails a comparison instead of
// crashing the test.
std::u16string Text(CSongInfo* song, ColumnId column)
{
    const char16_t* t = song->GetText(column);
    return t ? std::u16string(t) : std::u16string();
}

// A mixed-mode disc: a 300-sector data track, then two audio tracks of 225
// and 10 sectors (exact sector multiples, made by sox).
class AudioCDDisc {
public:
    // A sector holds 588 stereo frames of 4 bytes, 2352 in all, so 132300 frames make 225 sectors
    // and 5880 make 10. The && chain stops at the first sox run that fails, but the image and cue
    // sheet are written regardless, so callers must check Made() before using the disc.
    AudioCDDisc()
    {
        m_ok = RunCommand({"sox", "-r", "44100", "-n", "-r", "44100", "-c", "2", "-b", "16", Path("a.wav"), "synth", "132300s",
                           "sine", "1000", "sine", "1500", "vol", "0.5"}).status == 0 &&
               RunCommand({"sox", "-r", "44100", "-n", "-r", "44100", "-c", "2", "-b", "16", Path("b.wav"), "synth", "5880s",
                           "whitenoise", "vol", "0.5"}).status == 0 &&
               RunCommand({"sox", Path("a.wav"), "-t", "raw", "-e", "signed", "-b", "16", "-L", Path("a.raw")})
                       .status == 0 &&
               RunCommand({"sox", Path("b.wav"), "-t", "raw", "-e", "signed", "-b", "16", "-L", Path("b.raw")})
                       .status == 0;
        // The data track gets a non-zero filler, so a read that strays into it does not look like
        // silence.
        std::vector<unsigned char> image(300 * 2352, 0x5A);
        for (const char* raw : {"a.raw", "b.raw"}) {
            const std::vector<unsigned char> bytes = testsupport::ReadFileBytes(Path(raw));
            image.insert(image.end(), bytes.begin(), bytes.end());
        }
        testsupport::WriteFileBytes(Path("disc.bin"), image);
        // Index times are minutes:seconds:frames at 75 frames a second, counted from the start of
        // the file: 00:04:00 is sector 300 and 00:07:00 is 525. The table of contents adds 150 to
        // these, which gives the 450 and 675 seen in the tests.
        std::ofstream(Path("disc.cue")) << "FILE \"disc.bin\" BINARY\n"
                                           "  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
                                           "  TRACK 02 AUDIO\n    INDEX 01 00:04:00\n"
                                           "  TRACK 03 AUDIO\n    INDEX 01 00:07:00\n";
    }
    bool Made() const { return m_ok; }
    std::string Path(const std::string& name) const { return (m_dir / name).string(); }
    // Decodes the little-endian bytes into interleaved samples, left at 2 * i and right at 2 * i +
    // 1, as the reference for what the reader delivers.
    std::vector<int16_t> Samples(const std::string& raw) const
    {
        const std::vector<unsigned char> bytes = testsupport::ReadFileBytes(Path(raw));
        std::vector<int16_t> samples(bytes.size() / 2);
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = int16_t(uint16_t(bytes[2 * i] | bytes[2 * i + 1] << 8));
        return samples;
    }

private:
    testsupport::TempDir m_dir;
    bool m_ok = false;
};

class AudioCDTest : public ::testing::Test {
protected:
    // The disc member is built before this runs, so the tool check comes first: a missing sox is
    // then reported as such and not as a failed disc. The read log and the failure switches are
    // static and shared by all tests, hence the reset.
    void SetUp() override
    {
        REQUIRE_TOOL("sox");
        ASSERT_TRUE(m_disc.Made());
        m_env.Set("TARVEX_CD_IMAGE", m_disc.Path("disc.cue"));
        CdImageDrive::ClearReadLog();
        CdImageDrive::FailNextReads(0);
        CdImageDrive::SetTocFails(false);
    }
    // Runs even when a test stops at a failed ASSERT, so a pending failure cannot leak into the
    // next test.
    void TearDown() override
    {
        CdImageDrive::FailNextReads(0);
        CdImageDrive::SetTocFails(false);
    }
    // Uses EXPECT because ASSERT cannot be used in a function that returns a value. If no drive
    // opens, the table stays empty and the parser returns no tracks.
    std::vector<AudioCDTrack> Tracks()
    {
        std::vector<uint8_t> toc;
        auto drive = platform::OpenCdDrive("image");
        EXPECT_TRUE(drive && drive->ReadToc(toc));
        return ParseAudioCDToc(toc.data(), toc.size());
    }

    AudioCDDisc m_disc;
    testsupport::ScopedEnvironment m_env;
};

// Builds table bytes: header then entries {control, track, minutes, seconds, frames}.
struct Entry {
    uint8_t control;
    uint8_t track;
    // Absolute sector including the 150 before the first track. Toc splits it into minutes,
    // seconds and frames: 685 becomes 0, 9, 10.
    int32_t address;
};
// Each entry takes 8 bytes after a 4-byte header. The big-endian length does not count its own two
// bytes, so four entries make 36 bytes and a length of 34. A non-zero lengthAdjust makes that
// length disagree with the real size.
std::vector<uint8_t> Toc(int first, int last, const std::vector<Entry>& entries, int lengthAdjust = 0)
{
    std::vector<uint8_t> toc = {0, 0, uint8_t(first), uint8_t(last)};
    for (const Entry& e : entries) {
        toc.insert(toc.end(), {0, uint8_t(e.control << 4 | 1), e.track, 0, 0, uint8_t(e.address / 4500),
                               uint8_t(e.address / 75 % 60), uint8_t(e.address % 75)});
    }
    const int length = int(toc.size()) - 2 + lengthAdjust;
    toc[0] = uint8_t(length >> 8);
    toc[1] = uint8_t(length);
    return toc;
}

TEST(AudioCDToc, ClampsHostileTables)
{
    // A track's length is the next entry's start minus its own: 675 - 450 = 225 and 685 - 675 =
    // 10. Control 4 marks the data track, which is skipped, and the audio tracks are renumbered
    // from 1. 0xAA is the lead-out, which only ends the last track.
    const std::vector<Entry> three = {{4, 1, 150}, {0, 2, 450}, {0, 3, 675}, {0, 0xAA, 685}};
    struct Case {
        const char* what;
        std::vector<uint8_t> toc;
        std::vector<int32_t> expected; // number, start, length triples
    };
    std::vector<Entry> many;
    for (int t = 1; t <= 120; ++t)
        many.push_back({0, uint8_t(t), 150 + 10 * t});
    // A track without a usable end is dropped. An adjustment of -8 hides the lead-out entry, so
    // the track at 675 goes and only the one at 450 is left. With the lead-out at 600, the track
    // at 900 would have a negative length and goes too, while the one before it keeps 900 - 450 =
    // 450.
    const std::vector<Case> cases = {
        {"mixed mode: the first audio track is 1", Toc(1, 3, three), {1, 450, 225, 2, 675, 10}},
        {"last before first", Toc(3, 1, three), {}},
        {"first track 0", Toc(0, 2, three), {}},
        {"first track above 99", Toc(100, 102, three), {}},
        {"empty", {}, {}},
        {"header only", {0, 2, 1, 1}, {}},
        {"length bytes shorter than the answer", Toc(1, 3, three, -8), {1, 450, 225}},
        {"length bytes longer than the answer", Toc(1, 3, three, 400), {1, 450, 225, 2, 675, 10}},
        {"no lead-out", Toc(1, 3, {{4, 1, 150}, {0, 2, 450}, {0, 3, 675}}), {1, 450, 225}},
        {"lead-out before a start", Toc(1, 2, {{0, 1, 450}, {0, 2, 900}, {0, 0xAA, 600}}), {1, 450, 450}},
    };
    for (const Case& c : cases) {
        std::vector<int32_t> got;
        for (const AudioCDTrack& t : ParseAudioCDToc(c.toc.data(), c.toc.size()))
            got.insert(got.end(), {t.number, t.startSector, t.lengthSectors});
        EXPECT_EQ(got, c.expected) << c.what;
    }
    // More than 99 tracks: at most 99, never past the 804 bytes of the answer
    // (the answer is cut there, so reading past it would show under ASan).
    std::vector<uint8_t> big = Toc(1, 120, many);
    // The cut leaves the header and 100 entries, 4 + 100 * 8 = 804. Track 99 therefore still has a
    // following entry to take its length of 10 from.
    big.resize(platform::CdDrive::kTocBytes);
    // The shrunk vector keeps its larger allocation, where an overread could pass unnoticed. The
    // copy is allocated for just these bytes.
    std::vector<uint8_t> exact(big.begin(), big.end());
    const auto tracks = ParseAudioCDToc(exact.data(), exact.size());
    ASSERT_EQ(tracks.size(), 99u);
    EXPECT_EQ(tracks.back().number, 99);
    EXPECT_EQ(tracks.back().lengthSectors, 10);
}

TEST(AudioCDInfoTest, LengthsAndFixedValues)
{
    struct Case {
        int32_t sectors;
        double frames;
        const char16_t* text;
    };
    // Frames are sectors * 588 and a second has 75 sectors: 13500 is exactly three minutes, and
    // one sector more adds 1/75 s, shown as .01.
    for (const Case& c : {Case{13500, 7938000.0, u"03:00.00"}, Case{13501, 7938588.0, u"03:00.01"},
                          Case{1, 588.0, u"00:00.01"}}) {
        CAudioCDInfo* song = new CAudioCDInfo("sr0", 150, c.sectors, 4);
        // The test holds this reference through all checks and gives it back last; the song must
        // not be touched after Release.
        song->AddRef();
        EXPECT_EQ(song->GetLengthSamples(), c.frames) << c.sectors;
        EXPECT_EQ(Text(song, kColumnLengthText), std::u16string(c.text)) << c.sectors;
        EXPECT_EQ(song->GetPath(), u"cdrom:sr0/Track 4");
        EXPECT_EQ(Text(song, kColumnTitle), u"Track 4");
        EXPECT_EQ(song->GetSampleRate(), 44100.0);
        EXPECT_EQ(Text(song, kColumnSampleRateText), u"44.1k");
        EXPECT_TRUE(song->IsStereo());
        EXPECT_TRUE(song->IsInformationReady());
        EXPECT_EQ(song->CreateTagWriter(), nullptr);
        EXPECT_FALSE(song->IsTaggedFormat());
        EXPECT_FALSE(song->HasOverview());
        EXPECT_FALSE(song->CheckFileExists()); // not missing: it is no file
        song->Release();
    }
}

TEST(AudioCDInfoTest, TrackPathsAreNeverFiles)
{
    struct Case {
        const char16_t* path;
        bool track;
    };
    // A valid path has a drive name without spaces and a number from 1 to 99 with nothing after
    // it. The parsed drive and number are not compared here, only whether the path is accepted.
    for (const Case& c : {Case{u"cdrom:sr0/Track 1", true}, Case{u"cdrom:image/Track 99", true},
                          Case{u"cdrom:sr0/Track 100", false}, Case{u"cdrom:sr0/Track 0", false},
                          Case{u"cdrom:/Track 1", false}, Case{u"cdrom:s r/Track 1", false},
                          Case{u"cdrom:sr0/Track 1.wav", false}, Case{u"cdrom:sr0/Track ", false},
                          Case{u"cdrom:sr0", false}, Case{u"/music/Track 1", false}}) {
        std::string drive;
        int32_t number = 0;
        EXPECT_EQ(CAudioCDInfo::ParseTrackPath(c.path, drive, number), c.track);
    }
    // The general factory for song files has to turn a track path away; the reader tests get their
    // songs from CreateAudioCDTrackForPath.
    EXPECT_EQ(SongFileKindForPath(u"cdrom:sr0/Track 1"), CSongInfo::kFileKindNone);
    EXPECT_EQ(CreateSongInfoForPath(0, u"cdrom:sr0/Track 1", false), nullptr);
}

TEST_F(AudioCDTest, ReaderDeliversTheSectorsSamples)
{
    const auto tracks = Tracks();
    ASSERT_EQ(tracks.size(), 2u);
    CAudioCDInfo* song = CreateAudioCDTrackForPath(u"cdrom:image/Track 2");
    ASSERT_NE(song, nullptr);
    song->AddRef();
    EXPECT_EQ(song->GetLengthSamples(), 5880.0);
    const std::vector<int16_t> source = m_disc.Samples("b.raw");
    {
        // The inner scope destroys the reader before the test drops its reference to the song.
        CAudioCDBufferReader reader(song, nullptr, false);
        // 9.0 lies outside the sample range, so any element the reader fails to write stands out.
        std::vector<float> left(6000, 9.0f), right(6000, 9.0f);
        // Past the end of the track: zeros, and the count asked for.
        EXPECT_EQ(reader.ReadFrames(left.data(), right.data(), 0, 6000), 6000);
        // Dividing a 16-bit sample by 32768 is exact in float, so the values can be compared
        // without a tolerance.
        for (size_t i = 0; i < 5880; ++i) {
            ASSERT_EQ(left[i], float(source[2 * i]) / 32768.0f) << i;
            ASSERT_EQ(right[i], float(source[2 * i + 1]) / 32768.0f) << i;
        }
        for (size_t i = 5880; i < 6000; ++i)
            ASSERT_EQ(left[i] + right[i], 0.0f);
    }
    song->Release();
}

TEST_F(AudioCDTest, FrameOfSectorKReadsFromLbaStartPlusKMinus150)
{
    CAudioCDInfo* song = CreateAudioCDTrackForPath(u"cdrom:image/Track 1");
    ASSERT_NE(song, nullptr);
    song->AddRef();
    ASSERT_EQ(song->GetStartSector(), 450);
    {
        CAudioCDBufferReader reader(song, nullptr, false);
        float l[4], r[4];
        // The order makes each request miss the window left by the one before: sectors 7 to 61,
        // then 100 to 154, 0 to 54 and 200 to 224. Each therefore costs exactly one read.
        for (int32_t k : {7, 100, 0, 200}) {
            CdImageDrive::ClearReadLog();
            reader.ReadFrames(l, r, 588 * k, 4);
            const auto log = CdImageDrive::ReadLog();
            ASSERT_EQ(log.size(), 1u) << k;
            // Table addresses count the 150 sectors before LBA 0, so sector 7 of a track starting
            // at 450 is read from LBA 307.
            EXPECT_EQ(log[0].lba, 450 + k - 150) << k;
            // A window holds at most 55 sectors and stops at the end of the track: from sector 200
            // only 25 of the 225 remain.
            EXPECT_EQ(log[0].sectors, std::min(55, 225 - k)) << k;
        }
        // Inside the window nothing more is read.
        CdImageDrive::ClearReadLog();
        reader.ReadFrames(l, r, 588 * 200 + 100, 4);
        EXPECT_TRUE(CdImageDrive::ReadLog().empty());
    }
    song->Release();
}

TEST_F(AudioCDTest, AFailedReadGivesSilenceAndTheNextRequestReadsAgain)
{
    CAudioCDInfo* song = CreateAudioCDTrackForPath(u"cdrom:image/Track 1");
    ASSERT_NE(song, nullptr);
    song->AddRef();
    const std::vector<int16_t> source = m_disc.Samples("a.raw");
    {
        CAudioCDBufferReader reader(song, nullptr, false);
        std::vector<float> left(1000, 9.0f), right(1000, 9.0f);
        // Frames 1000 to 1999 lie in sectors 1 to 3, which fit in one window, so one failure
        // spoils the whole request.
        CdImageDrive::FailNextReads(1);
        EXPECT_EQ(reader.ReadFrames(left.data(), right.data(), 1000, 1000), 1000);
        for (size_t i = 0; i < 1000; ++i)
            ASSERT_EQ(left[i] + right[i], 0.0f) << i;
        EXPECT_EQ(CdImageDrive::ReadLog().size(), 1u); // no second try within the request
        EXPECT_EQ(reader.ReadFrames(left.data(), right.data(), 1000, 1000), 1000);
        for (size_t i = 0; i < 1000; ++i)
            ASSERT_EQ(left[i], float(source[2 * (1000 + i)]) / 32768.0f) << i;
        // The log also counts the failed attempt. A second entry shows that the failed window was
        // not kept as if it were loaded.
        EXPECT_EQ(CdImageDrive::ReadLog().size(), 2u);
    }
    song->Release();
}

TEST(AudioCDReaderWithoutDrive, AnswersZeros)
{
    // No image set and no such drive: the reader has no window and gives
    // zeros (never stale samples).
    testsupport::ScopedEnvironment env;
    // A value set in the surrounding environment would give the reader a real image and defeat the
    // test.
    env.Unset("TARVEX_CD_IMAGE");
    CAudioCDInfo* song = new CAudioCDInfo("image", 450, 10, 1);
    song->AddRef();
    {
        CAudioCDBufferReader reader(song, nullptr, false);
        std::vector<float> left(100, 9.0f), right(100, 9.0f);
        EXPECT_EQ(reader.ReadFrames(left.data(), right.data(), 0, 100), 100);
        for (size_t i = 0; i < 100; ++i)
            ASSERT_EQ(left[i] + right[i], 0.0f);
    }
    song->Release();
}

// Polls every 10 ms up to 500 times, about five seconds, then reports the final state, so a stuck
// table thread fails the test instead of hanging it.
bool WaitForToc(CAudioCD& cd)
{
    for (int i = 0; i < 500 && !cd.IsTocRead(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return cd.IsTocRead();
}

TEST_F(AudioCDTest, AFailedTableLeavesNoTracks)
{
    // Has to be set before the thread starts, since that thread reads the table. A failed table
    // still counts as read, so waiting ends and the CD simply has no tracks.
    CdImageDrive::SetTocFails(true);
    CAudioCD cd("image");
    cd.StartThread();
    ASSERT_TRUE(WaitForToc(cd));
    EXPECT_EQ(cd.GetTrackCount(), 0);
}

// Records the CD messages it receives.
class MessageLog : public CMessageReceiver {
public:
    MessageLog()
    {
        for (int32_t id : {int32_t(kAddAudioCD), int32_t(kRemoveAudioCD), int32_t(kRemoveSongs)})
            RegisterMessageReceiver(id, this);
    }
    // Mirrors the constructor's list; an id left registered would keep pointing at a destroyed
    // receiver.
    ~MessageLog() override
    {
        for (int32_t id : {int32_t(kAddAudioCD), int32_t(kRemoveAudioCD), int32_t(kRemoveSongs)})
            UnregisterMessageReceiver(id, this);
    }
    bool OnMessage(int32_t id, void* data, void* sender) override
    {
        // Data and sender are kept as bare addresses for comparison only, because the CD may be
        // gone when the test looks at them. Song paths are copied during the call for the same
        // reason.
        Record record{id, data, sender, {}};
        if (id == kRemoveSongs)
            for (CSongInfo* song : *static_cast<std::vector<CSongInfo*>*>(data))
                record.paths.push_back(song->GetPath());
        records.push_back(record);
        return false;
    }
    struct Record {
        int32_t id;
        void* data;
        void* sender;
        std::vector<std::u16string> paths;
    };
    std::vector<Record> records;
};

TEST_F(AudioCDTest, ArrivalRemovalAndShutdown)
{
    InitMessageBus();
    // The bus must be initialised before the log registers with it. Being declared before the
    // manager, the log also outlives it and can record the shutdown messages.
    MessageLog log;
    auto manager = std::make_unique<CAudioCDManager>();
    manager->PollDrives();
    ASSERT_EQ(manager->GetCount(), 1u);
    CAudioCD* cd = manager->FindAudioCD("image");
    ASSERT_NE(cd, nullptr);
    ASSERT_EQ(log.records.size(), 1u);
    EXPECT_EQ(log.records[0].id, kAddAudioCD);
    EXPECT_EQ(log.records[0].data, cd);
    EXPECT_EQ(log.records[0].sender, manager.get());
    ASSERT_TRUE(WaitForToc(*cd));
    std::vector<CSongInfo*> tracks = cd->GetTracks();
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_EQ(tracks[0]->GetPath(), u"cdrom:image/Track 1");
    EXPECT_EQ(tracks[1]->GetPath(), u"cdrom:image/Track 2");
    // GetTracks hands out references that the caller has to return this way.
    CAudioCD::ReleaseTracks(tracks);

    // A second look changes nothing.
    manager->PollDrives();
    EXPECT_EQ(log.records.size(), 1u);

    // The disc goes: the CD is removed with its tracks.
    std::filesystem::rename(m_disc.Path("disc.cue"), m_disc.Path("gone.cue"));
    manager->PollDrives();
    EXPECT_EQ(manager->GetCount(), 0u);
    // Removal sends two messages in a fixed order: first the CD with the manager as sender, then
    // its songs with the CD as sender.
    ASSERT_EQ(log.records.size(), 3u);
    EXPECT_EQ(log.records[1].id, kRemoveAudioCD);
    EXPECT_EQ(log.records[1].data, cd);
    EXPECT_EQ(log.records[1].sender, manager.get());
    EXPECT_EQ(log.records[2].id, kRemoveSongs);
    EXPECT_EQ(log.records[2].sender, cd);
    EXPECT_EQ(log.records[2].paths, (std::vector<std::u16string>{u"cdrom:image/Track 1", u"cdrom:image/Track 2"}));

    // It comes back; shutdown removes it with no sender.
    std::filesystem::rename(m_disc.Path("gone.cue"), m_disc.Path("disc.cue"));
    manager->PollDrives();
    ASSERT_EQ(manager->GetCount(), 1u);
    ASSERT_EQ(log.records.size(), 4u);
    EXPECT_EQ(log.records[3].id, kAddAudioCD);
    CAudioCD* again = manager->FindAudioCD("image");
    // Shutdown must not start before the table is read, or the song removal checked below might
    // not carry both tracks.
    ASSERT_TRUE(WaitForToc(*again));
    manager.reset();
    ASSERT_EQ(log.records.size(), 6u);
    EXPECT_EQ(log.records[4].id, kRemoveAudioCD);
    EXPECT_EQ(log.records[4].data, again);
    // The null sender is what tells a shutdown from a disc that was taken out, where the manager
    // is the sender.
    EXPECT_EQ(log.records[4].sender, nullptr);
    EXPECT_EQ(log.records[5].id, kRemoveSongs);
    EXPECT_EQ(log.records[5].paths.size(), 2u);
}

TEST(LinuxCdDrive, MissingDeviceOrRegularFileAnswersNoDisc)
{
    testsupport::TempDir dir;
    std::ofstream(dir / "sr0") << "not a drive";
    // Covers a device that does not exist, a regular file and a directory. Opening still gives an
    // object in each case, and it is the later calls that report failure.
    for (const std::string& path : {std::string("/dev/sr97"), (dir / "sr0").string(), dir.Path().string()}) {
        auto drive = platform::OpenLinuxCdDrive(path);
        ASSERT_NE(drive, nullptr);
        EXPECT_FALSE(drive->IsDiscPresent()) << path;
        std::vector<uint8_t> toc;
        EXPECT_FALSE(drive->ReadToc(toc)) << path;
        EXPECT_TRUE(toc.empty());
        uint8_t sector[2352];
        EXPECT_EQ(drive->ReadAudio(0, 1, sector), -1) << path;
    }
    // Opening by name is stricter: a name that is no CD drive, or one with path parts, gives no
    // object at all.
    EXPECT_EQ(platform::OpenCdDrive("sda"), nullptr);
    EXPECT_EQ(platform::OpenCdDrive("../sr0"), nullptr);
}

TEST(CdCueSheet, RefusesDamagedSheets)
{
    struct Case {
        const char* what;
        std::string text;
        size_t tracks;
    };
    const std::string good = "FILE \"x.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 00:02:10\n";
    const std::vector<Case> cases = {
        {"good", good, 2},
        {"no file", "TRACK 01 AUDIO\nINDEX 01 00:00:00\n", 0},
        {"two files", "FILE a BINARY\nFILE b BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n", 0},
        {"track 0", "FILE a BINARY\nTRACK 00 AUDIO\nINDEX 01 00:00:00\n", 0},
        {"track 100", "FILE a BINARY\nTRACK 100 AUDIO\nINDEX 01 00:00:00\n", 0},
        {"out of order", "FILE a BINARY\nTRACK 02 AUDIO\nINDEX 01 00:00:00\nTRACK 01 AUDIO\nINDEX 01 00:01:00\n", 0},
        {"bad index", "FILE a BINARY\nTRACK 01 AUDIO\nINDEX 01 00:61:00\n", 0},
        {"no index 01", "FILE a BINARY\nTRACK 01 AUDIO\nINDEX 00 00:00:00\n", 0},
        {"backwards", "FILE a BINARY\nTRACK 01 AUDIO\nINDEX 01 00:05:00\nTRACK 02 AUDIO\nINDEX 01 00:01:00\n", 0},
        {"unterminated quote", "FILE \"a BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n", 0},
        {"empty", "", 0},
    };
    for (const Case& c : cases) {
        std::string file;
        std::vector<platform::CdCueTrack> tracks;
        const bool ok = platform::ParseCdCueSheet(c.text, file, tracks);
        // A refused sheet counts as 0 tracks, whatever the parser may have left in the list.
        EXPECT_EQ(ok ? tracks.size() : 0u, c.tracks) << c.what;
    }
}

} // namespace
