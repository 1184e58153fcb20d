// The recorder: WAV and AIFF files of pushed PCM read back by sox, ffprobe
// and numpy; the names in "Recording"; saving under a name; a recording
// that goes on in the next file; a stalled writer that makes the producer
// drop whole frames; the log lines; and recordings cut by SIGKILL.
// Test label: threads (the recorder's writer thread against the producer)
#include "audio/RecordingManager.h"
#include "core/LibraryRootFolder.h"
#include "core/MessageBus.h"
#include "platform/RealtimeThread.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

// A 1 kHz sine at -6 dBFS on both channels, as little-endian PCM.
std::vector<uint8_t> Sine(uint32_t rate, double seconds, int bits, size_t firstFrame = 0)
{
    const size_t frames = static_cast<size_t>(rate * seconds);
    const int bytes = bits / 8;
    const double full = bits == 24 ? 8388607.0 : 32767.0;
    std::vector<uint8_t> pcm;
    pcm.reserve(frames * 2 * static_cast<size_t>(bytes));
    for (size_t i = firstFrame; i < firstFrame + frames; ++i) {
        const auto value = static_cast<int32_t>(std::lround(0.5 * full * std::sin(2.0 * M_PI * 1000.0 * i / rate)));
        for (int channel = 0; channel < 2; ++channel)
            for (int b = 0; b < bytes; ++b)
                pcm.push_back(static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * b)));
    }
    return pcm;
}

std::string Tool(const std::vector<std::string>& argv)
{
    const auto result = testsupport::RunCommand(argv);
    EXPECT_EQ(result.status, 0) << argv[0];
    return result.output;
}

std::string ReadText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class RecordingManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetLibraryRootNameForTesting();
        m_env.Set("TARVEX_LIBRARY_ROOT", Root().string());
        fs::create_directories(Root());
    }
    void TearDown() override
    {
        m_recorder.reset();
        CRecordingManager::SetSplitBytesForTesting(CRecordingManager::kSplitBytes);
        CRecordingManager::SetWriterStallForTesting(0);
        ResetLibraryRootNameForTesting();
        FreePostedMessages();
    }
    fs::path Root() const { return m_dir.Path() / "library"; }
    fs::path Recordings() const { return Root() / "Recording"; }
    fs::path Temp() const { return Root() / "Recording temp"; }

    // Pushes the PCM as the mixer would: blocks of 512 frames, the writer
    // woken every tenth block.
    void Feed(const std::vector<uint8_t>& pcm, size_t frameBytes, bool pace = true)
    {
        const size_t block = 512 * frameBytes;
        int blocks = 0;
        for (size_t at = 0; at < pcm.size(); at += block) {
            m_recorder->Push(pcm.data() + at, std::min(block, pcm.size() - at));
            if (++blocks % 10 == 0) {
                m_recorder->Wake();
                if (pace)
                    std::this_thread::sleep_for(std::chrono::milliseconds(3));
            }
        }
    }
    // The sound data of a file, after its header.
    static std::vector<uint8_t> Data(const fs::path& file, size_t header)
    {
        const std::vector<unsigned char> bytes = testsupport::ReadFileBytes(file);
        return std::vector<uint8_t>(bytes.begin() + static_cast<long>(header), bytes.end());
    }

    testsupport::TempDir m_dir;
    testsupport::ScopedEnvironment m_env;
    std::unique_ptr<CRecordingManager> m_recorder = std::make_unique<CRecordingManager>();
};

TEST_F(RecordingManagerTest, ASixteenBitWaveHoldsExactlyWhatWasRecorded)
{
    REQUIRE_TOOL("soxi");
    REQUIRE_TOOL("ffprobe");
    const std::vector<uint8_t> pcm = Sine(44100, 5.0, 16);
    ASSERT_TRUE(m_recorder->StartRecording(44100));
    EXPECT_TRUE(m_recorder->IsRecording());
    EXPECT_EQ(fs::path(m_recorder->GetRecordingName()).filename(), "Tarvex Recording 1.wav");
    Feed(pcm, 4);
    m_recorder->StopRecording();
    EXPECT_EQ(m_recorder->DroppedFrames(), 0u);
    ASSERT_TRUE(m_recorder->SaveRecordingAs(u"set"));
    const fs::path file = Recordings() / "set.wav";
    ASSERT_TRUE(fs::exists(file));
    EXPECT_FALSE(fs::exists(Temp() / "Tarvex Recording 1.wav"));

    EXPECT_EQ(Tool({"soxi", "-r", file.string()}), "44100\n");
    EXPECT_EQ(Tool({"soxi", "-c", file.string()}), "2\n");
    EXPECT_EQ(Tool({"soxi", "-b", file.string()}), "16\n");
    EXPECT_NEAR(std::stod(Tool({"soxi", "-D", file.string()})), 5.0, 0.05);
    EXPECT_NE(Tool({"ffprobe", "-v", "error", "-show_streams", file.string()}).find("codec_name=pcm_s16le"),
              std::string::npos);
    EXPECT_EQ(Data(file, 44), pcm);
}

TEST_F(RecordingManagerTest, ATwentyFourBitAiffIsBigEndianWithItsRateAsAnExtendedNumber)
{
    REQUIRE_TOOL("ffprobe");
    m_recorder->SetFileFormat(3);
    m_recorder->SetRecordSource(2, 0);
    EXPECT_EQ(m_recorder->GetBitsPerSample(), 24);
    const std::vector<uint8_t> pcm = Sine(44100, 2.0, 24);
    ASSERT_TRUE(m_recorder->StartRecording(44100));
    Feed(pcm, 6);
    m_recorder->StopRecording();
    ASSERT_TRUE(m_recorder->SaveRecordingAs(u"set"));
    const fs::path file = Recordings() / "set.aif";
    ASSERT_TRUE(fs::exists(file));
    EXPECT_NE(Tool({"ffprobe", "-v", "error", "-show_streams", file.string()}).find("codec_name=pcm_s24be"),
              std::string::npos);
    const std::vector<unsigned char> bytes = testsupport::ReadFileBytes(file);
    const std::vector<unsigned char> rate(bytes.begin() + 28, bytes.begin() + 38);
    EXPECT_EQ(rate, (std::vector<unsigned char>{0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}));
    const uint32_t form = (uint32_t{bytes[4]} << 24) | (uint32_t{bytes[5]} << 16) | (uint32_t{bytes[6]} << 8) | bytes[7];
    EXPECT_EQ(form, bytes.size() - 8);
    // Every sample, byte-reversed.
    std::vector<uint8_t> expected = pcm;
    for (size_t i = 0; i + 3 <= expected.size(); i += 3)
        std::swap(expected[i], expected[i + 2]);
    EXPECT_EQ(Data(file, 54), expected);
}

TEST_F(RecordingManagerTest, AFortyEightKilohertzAiffRate)
{
    m_recorder->SetFileFormat(3);
    ASSERT_TRUE(m_recorder->StartRecording(48000));
    m_recorder->StopRecording();
    const std::vector<unsigned char> bytes = testsupport::ReadFileBytes(m_recorder->GetRecordingName());
    ASSERT_GE(bytes.size(), 54u);
    const std::vector<unsigned char> rate(bytes.begin() + 28, bytes.begin() + 38);
    EXPECT_EQ(rate, (std::vector<unsigned char>{0x40, 0x0E, 0xBB, 0x80, 0, 0, 0, 0, 0, 0}));
}

TEST_F(RecordingManagerTest, NamesAreTheFirstFreeNumberAndNoFiveHundredth)
{
    fs::create_directories(Recordings());
    for (int i : {1, 2})
        std::ofstream(Recordings() / ("Tarvex Recording " + std::to_string(i) + ".wav")) << "x";
    ASSERT_TRUE(m_recorder->MakeRecordingFileName().has_value());
    EXPECT_EQ(*m_recorder->MakeRecordingFileName(), u"Tarvex Recording 3");
    for (int i = 3; i <= 499; ++i)
        std::ofstream(Recordings() / ("Tarvex Recording " + std::to_string(i) + ".wav")) << "x";
    EXPECT_FALSE(m_recorder->MakeRecordingFileName().has_value());
    EXPECT_FALSE(m_recorder->StartRecording(44100));
    EXPECT_FALSE(m_recorder->IsRecording());
    EXPECT_TRUE(!fs::exists(Temp()) || fs::is_empty(Temp()));
}

TEST_F(RecordingManagerTest, ARecordingIsSavedOnlyUnderAPlainNameAndNeverOverAnother)
{
    ASSERT_TRUE(m_recorder->StartRecording(44100));
    Feed(Sine(44100, 0.5, 16), 4);
    m_recorder->StopRecording();
    const fs::path temp = m_recorder->GetRecordingName();
    for (const char16_t* bad : {u"", u"../set", u"a/b", u"a\\b", u".hidden", u"x..y"})
        EXPECT_FALSE(m_recorder->SaveRecordingAs(bad)) << fs::path(std::u16string(bad));
    fs::create_directories(Recordings());
    std::ofstream(Recordings() / "taken.wav") << "mine";
    EXPECT_FALSE(m_recorder->SaveRecordingAs(u"taken"));
    EXPECT_EQ(ReadText(Recordings() / "taken.wav"), "mine");
    EXPECT_TRUE(fs::exists(temp));
    // An extension in any case is not doubled.
    ASSERT_TRUE(m_recorder->SaveRecordingAs(u"set.WAV"));
    EXPECT_TRUE(fs::exists(Recordings() / "set.WAV"));
    EXPECT_FALSE(fs::exists(Recordings() / "set.WAV.wav"));
    // Saved once: nothing is left to save.
    EXPECT_FALSE(m_recorder->SaveRecordingAs(u"again"));
}

// A recording left in "Recording temp" (its process killed mid-set, or
// never saved) is moved into "Recording" before the next recording picks
// a name, instead of being written over by it.
TEST_F(RecordingManagerTest, ARecordingKeepsWhatWasLeftUnsavedInTheTemporaryFolder)
{
    fs::create_directories(Temp());
    fs::create_directories(Recordings());
    const std::vector<uint8_t> cut = Sine(44100, 0.25, 16);
    const auto leave = [&](const std::string& name) {
        std::vector<uint8_t> file(44, 0);
        std::memcpy(file.data(), "RIFF", 4);
        file.insert(file.end(), cut.begin(), cut.end());
        std::ofstream(Temp() / name, std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                                             static_cast<std::streamsize>(file.size()));
    };
    leave("Tarvex Recording 1.wav"); // its name is free in "Recording"
    leave("Tarvex Recording 2.wav"); // its name is taken there: the next free number
    std::ofstream(Recordings() / "Tarvex Recording 2.wav") << "saved";
    std::ofstream(Temp() / "Tarvex Recording 4.aif", std::ios::binary) << std::string(54, '\0'); // header only

    ASSERT_TRUE(m_recorder->StartRecording(44100));
    Feed(Sine(44100, 0.5, 16), 4);
    m_recorder->StopRecording();
    EXPECT_EQ(Data(Recordings() / "Tarvex Recording 1.wav", 44), cut);
    EXPECT_EQ(ReadText(Recordings() / "Tarvex Recording 2.wav"), "saved");
    EXPECT_EQ(Data(Recordings() / "Tarvex Recording 3.wav", 44), cut);
    EXPECT_EQ(fs::path(m_recorder->GetRecordingName()).filename(), "Tarvex Recording 4.wav");
    EXPECT_NE(ReadText(Root() / "MicManager.log").find("Recording kept from an earlier run as "),
              std::string::npos);

    // A recording of this run left unsaved (its save refused, or never
    // asked for) is kept the same way when the next one starts.
    const std::vector<uint8_t> unsaved = Data(m_recorder->GetRecordingName(), 44);
    EXPECT_FALSE(m_recorder->SaveRecordingAs(u"Tarvex Recording 1"));
    ASSERT_TRUE(m_recorder->StartRecording(44100));
    EXPECT_EQ(Data(Recordings() / "Tarvex Recording 4.wav", 44), unsaved);
    EXPECT_EQ(fs::path(m_recorder->GetRecordingName()).filename(), "Tarvex Recording 5.wav");
    m_recorder->StopRecording();
}

TEST_F(RecordingManagerTest, ALongRecordingGoesOnInTheNextFreeFileWithoutAGap)
{
    CRecordingManager::SetSplitBytesForTesting(100000);
    const std::vector<uint8_t> pcm = Sine(44100, 1.0, 16);
    ASSERT_TRUE(m_recorder->StartRecording(44100));
    Feed(pcm, 4);
    m_recorder->StopRecording();
    // Each file ends at the first writer step past the size; the next one
    // takes the next number.
    std::vector<uint8_t> joined;
    std::vector<std::string> join = {"sox"};
    int files = 0;
    for (int i = 1; i <= 20; ++i) {
        const fs::path name = "Tarvex Recording " + std::to_string(i) + ".wav";
        const fs::path saved = Recordings() / name;
        const fs::path open = Temp() / name;
        const fs::path file = fs::exists(saved) ? saved : open;
        if (!fs::exists(file))
            break;
        ++files;
        const std::vector<uint8_t> data = Data(file, 44);
        joined.insert(joined.end(), data.begin(), data.end());
        join.push_back(file.string());
    }
    EXPECT_GT(files, 1);
    EXPECT_EQ(joined, pcm) << "no gap, no repeat";
    // sox reads every part by its own header and joins them into the sine.
    if (testsupport::HaveTool("sox")) {
        const fs::path raw = m_dir.Path() / "joined.raw";
        join.insert(join.end(), {"-t", "raw", "-e", "signed-integer", "-b", "16", "-L", raw.string()});
        ASSERT_EQ(testsupport::RunCommand(join).status, 0);
        EXPECT_EQ(testsupport::ReadFileBytes(raw), pcm);
    }
}

TEST_F(RecordingManagerTest, AStalledWriterMakesTheProducerDropWholeFramesAndLogIt)
{
    CRecordingManager::SetWriterStallForTesting(1500);
    const std::vector<uint8_t> pcm = Sine(44100, 6.0, 16);
    ASSERT_TRUE(m_recorder->StartRecording(44100));
    // The writer is in its stalled step while the producer goes on.
    m_recorder->Wake();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto start = std::chrono::steady_clock::now();
    Feed(pcm, 4, false);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000)) << "the producer never waits";
    const uint64_t dropped = m_recorder->DroppedFrames();
    EXPECT_GT(dropped, 0u);
    CRecordingManager::SetWriterStallForTesting(0);
    m_recorder->StopRecording();
    const fs::path file = m_recorder->GetRecordingName();
    const uintmax_t data = fs::file_size(file) - 44;
    EXPECT_EQ(data % 4, 0u) << "whole frames";
    EXPECT_EQ(data / 4 + dropped, pcm.size() / 4);

    const std::string log = ReadText(Root() / "MicManager.log");
    EXPECT_NE(log.find("Recording started at "), std::string::npos) << log;
    EXPECT_NE(log.find(" frames: the writer fell behind"), std::string::npos) << log;
    const size_t ended = log.find("Recording ended at ");
    ASSERT_NE(ended, std::string::npos) << log;
    EXPECT_EQ(log.substr(log.size() - 2), "\r\n");
}

// The producer as the audio thread runs it: floats to 24-bit PCM into the
// ring and the writer woken every tenth block, with no allocation and no
// blocking lock; the file holds every frame not counted as dropped.
TEST_F(RecordingManagerTest, TheAudioThreadsSideAllocatesNothingAndNeverBlocks)
{
    m_recorder->SetRecordSource(2, 0);
    ASSERT_TRUE(m_recorder->StartRecording(44100));
    std::vector<float> block(2 * 512);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * 1000.0 * static_cast<double>(i / 2) / 44100));
    testsupport::ResetRealtimeAllocations();
    platform::ResetRealtimeBlockingCalls();
    const int blocks = 2000;
    for (int i = 0; i < blocks; ++i) {
        {
            platform::RealtimeScope realtime;
            m_recorder->PushFloatFrames(block.data(), 512, 1.0f);
            if (i % 10 == 9)
                m_recorder->Wake();
        }
        if (i % 10 == 9)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(testsupport::RealtimeAllocations(), 0u);
    EXPECT_EQ(platform::RealtimeBlockingCalls(), 0u);
    m_recorder->StopRecording();
    // A writer held up on a busy machine makes whole frames drop, counted.
    EXPECT_EQ(fs::file_size(m_recorder->GetRecordingName()),
              44u + (uintmax_t{blocks} * 512 - m_recorder->DroppedFrames()) * 6);
}

// The child of the crash test: records the known sine into the library
// root it inherits, paced at a few times real time, until it is killed.
// Without its variable it does nothing.
TEST(RecordingManagerCrashChild, RecordsUntilKilled)
{
    const char* format = std::getenv("TARVEX_RECORDING_CRASH_CHILD");
    if (!format)
        GTEST_SKIP() << "only run by the crash test";
    const bool aiff = std::string(format) == "aiff";
    CRecordingManager recorder;
    recorder.SetFileFormat(aiff ? 3 : CRecordingManager::kWaveFormat);
    recorder.SetRecordSource(aiff ? 2 : 0, 0);
    const size_t frameBytes = aiff ? 6 : 4;
    const std::vector<uint8_t> pcm = Sine(44100, 20.0, aiff ? 24 : 16);
    testsupport::SayChildIsReady();
    ASSERT_TRUE(recorder.StartRecording(44100));
    const size_t block = 512 * frameBytes;
    int blocks = 0;
    for (size_t at = 0; at < pcm.size(); at += block) {
        recorder.Push(pcm.data() + at, std::min(block, pcm.size() - at));
        if (++blocks % 10 == 0)
            recorder.Wake();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    for (;;)
        std::this_thread::sleep_for(std::chrono::seconds(1));
}

uint32_t Little32(const std::vector<unsigned char>& b, size_t at)
{
    return uint32_t{b[at]} | (uint32_t{b[at + 1]} << 8) | (uint32_t{b[at + 2]} << 16) | (uint32_t{b[at + 3]} << 24);
}

uint32_t Big32(const std::vector<unsigned char>& b, size_t at)
{
    return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) | uint32_t{b[at + 3]};
}

// A recording killed at random moments: each time the file left in
// "Recording temp" is read by sox and ffprobe, its header counts whole
// frames of the data present (less than one writer step behind, far less
// than a second), and that data is the start of the sine.
TEST_F(RecordingManagerTest, ARecordingCutBySigkillIsAReadableFileOfTheSoundUpToItsLastPatch)
{
    REQUIRE_TOOL("soxi");
    REQUIRE_TOOL("ffprobe");
    struct Outcome {
        testsupport::KillRuns runs;
        int files = 0, withSound = 0;
    };
    std::map<std::string, Outcome> outcomes;
    for (const std::string format : {"wav", "aiff"}) {
        const bool aiff = format == "aiff";
        const size_t header = aiff ? 54 : 44;
        const size_t frameBytes = aiff ? 6 : 4;
        std::vector<uint8_t> sine = Sine(44100, 20.0, aiff ? 24 : 16);
        if (aiff)
            for (size_t i = 0; i + 3 <= sine.size(); i += 3)
                std::swap(sine[i], sine[i + 2]);
        const fs::path file = Temp() / ("Tarvex Recording 1" + std::string(aiff ? ".aif" : ".wav"));
        int& files = outcomes[format].files;
        int& withSound = outcomes[format].withSound;
        outcomes[format].runs = testsupport::KillRunsOfThisProgram(
            {"--gtest_filter=RecordingManagerCrashChild.*"}, {"TARVEX_RECORDING_CRASH_CHILD=" + format}, 15, 500,
            2500, 48u + static_cast<unsigned>(aiff), [&](int round) {
                SCOPED_TRACE(format + " round " + std::to_string(round));
                // Killed before it started (a slow start on a busy machine):
                // no file yet, or one created and killed before its header
                // was written, when nothing had been recorded.
                if (!fs::exists(file) || fs::file_size(file) == 0) {
                    fs::remove(file);
                    return true;
                }
                const int failuresBefore = ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
                ++files;
                const std::vector<unsigned char> bytes = testsupport::ReadFileBytes(file);
                fs::remove(file);
                EXPECT_GE(bytes.size(), header);
                if (bytes.size() < header)
                    return false;
                const std::string copy = (m_dir.Path() / ("cut." + format)).string();
                testsupport::WriteFileBytes(copy, bytes);
                EXPECT_EQ(testsupport::RunCommand({"soxi", copy}).status, 0);
                const std::string streams = Tool({"ffprobe", "-v", "error", "-show_streams", copy});
                EXPECT_NE(streams.find(aiff ? "codec_name=pcm_s24be" : "codec_name=pcm_s16le"), std::string::npos);
                const size_t present = bytes.size() - header;
                size_t counted = 0;
                if (aiff) {
                    counted = Big32(bytes, 42) - 8;
                    EXPECT_EQ(Big32(bytes, 4), counted + 46);
                    EXPECT_EQ(Big32(bytes, 22) * frameBytes, counted);
                } else {
                    counted = Little32(bytes, 40);
                    EXPECT_EQ(Little32(bytes, 4), counted + 36);
                }
                withSound += counted > 0 ? 1 : 0;
                EXPECT_EQ(counted % frameBytes, 0u);
                EXPECT_LE(counted, present);
                EXPECT_LT(present - std::min(counted, present), CRecordingManager::kRingBytes);
                EXPECT_LT(present - std::min(counted, present), 44100 * frameBytes) << "less than a second lost";
                const size_t whole = present / frameBytes * frameBytes;
                EXPECT_LE(whole, sine.size());
                EXPECT_TRUE(std::equal(bytes.begin() + static_cast<long>(header),
                                       bytes.begin() + static_cast<long>(header + std::min(whole, sine.size())),
                                       sine.begin()))
                    << "the data is the sine's start";
                // sox reads the counted frames as the length.
                const std::string samples = Tool({"soxi", "-s", copy});
                EXPECT_EQ(std::stoull(samples.empty() ? "0" : samples), counted / frameBytes);
                // A round with a failed check ends the runs.
                return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count() ==
                       failuresBefore;
            });
    }
    for (const auto& [format, outcome] : outcomes) {
        // A busy machine ends the runs at their time budget after the
        // fewest rounds; every round that ran ended by its kill.
        EXPECT_GE(outcome.runs.rounds, 10) << format;
        EXPECT_EQ(outcome.runs.kills, outcome.runs.rounds) << format;
        EXPECT_GE(outcome.files, 5) << format << ": kills land during the recording";
        EXPECT_GE(outcome.withSound, 4) << format << ": cut files hold sound";
    }
}

} // namespace
