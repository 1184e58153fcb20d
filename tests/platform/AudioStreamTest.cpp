// Test label: threads (streams call back on their own threads)
#include "platform/AudioStream.h"
#include "platform/RealtimeThread.h"
#include "platform/ThreadPriority.h"
#include "tests/audio/SoundOutFixture.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

// The card is the number after "hw:", with or without brackets round it: "(hw:1,0)" gives 1 and
// the bare "hw:12" gives 12, so more than one digit must be read. Card 0 is a real card, which is
// why a name without a number, or with a letter in its place as in "(hw:x,0)", answers -1 and not
// 0.
TEST(AudioStreamTest, AlsaCardNumberFromDeviceNames)
{
    struct Case {
        const char* name;
        int card;
    };
    for (const Case& c : {Case{"USB Audio: - (hw:1,0)", 1}, Case{"HDA Intel PCH: ALC892 Analog (hw:0,0)", 0},
                          Case{"hw:12", 12}, Case{"ctrl_sim2", -1}, Case{"default", -1}, Case{"(hw:x,0)", -1}})
        EXPECT_EQ(platform::AlsaCardFromDeviceName(c.name), c.card) << c.name;
}

// The ids are read from a made-up folder tree, one "card" folder per number with a "usbid" file in
// it, so the test needs no USB hardware.
TEST(AudioStreamTest, UsbIdsOfAnAlsaCard)
{
    testsupport::TempDir proc;
    struct Case {
        int card;
        const char* text; // null: no file
        bool ok;
        uint32_t vid, pid;
    };
    // The text is two hexadecimal numbers round a colon, in either letter case and with or without
    // the final newline. Plain words, a dash in place of the colon and a missing file must all be
    // reported as failure.
    const Case cases[] = {{0, "1aa1:0121\n", true, 0x1AA1, 0x0121}, {1, "08e4:0161", true, 0x08E4, 0x0161},
                          {2, "garbage\n", false, 0, 0},           {3, nullptr, false, 0, 0},
                          {4, "15E4:004C\n", true, 0x15E4, 0x004C}, {5, "15e4-004c\n", false, 0, 0}};
    for (const Case& c : cases) {
        if (c.text) {
            std::filesystem::create_directories(proc.Path() / ("card" + std::to_string(c.card)));
            std::ofstream(proc.Path() / ("card" + std::to_string(c.card)) / "usbid") << c.text;
        }
        // The ids are compared only after a success, so what a failed read leaves in them is not
        // laid down here.
        uint32_t vid = 0, pid = 0;
        EXPECT_EQ(platform::ReadAlsaCardUsbId(proc.Path().string(), c.card, vid, pid), c.ok) << c.card;
        if (c.ok) {
            EXPECT_EQ(vid, c.vid);
            EXPECT_EQ(pid, c.pid);
        }
    }
}

// The test PCMs of the shared ALSA home are listed with their channels.
class AudioDeviceListTest : public soundtest::SoundOutTest {
protected:
    // Stereo output in blocks of 256 frames on the listed device `index`.
    static platform::AudioStreamParameters StereoOutput(int index)
    {
        // The callbacks below write 2 * frames samples per block, so the channel count here and
        // that factor must change together.
        platform::AudioStreamParameters parameters;
        parameters.outputDevice = index;
        parameters.outputChannels = 2;
        parameters.framesPerBuffer = 256;
        return parameters;
    }
};

TEST_F(AudioDeviceListTest, TestPcmsAreListedAndAStreamRunsOnOne)
{
    ASSERT_TRUE(platform::InitializeAudio());
    bool two = false, four = false;
    // Stays -1 when the device is not listed, and the assertion after the loop then ends the test
    // before a stream is opened on a bad index.
    int index = -1;
    for (const platform::AudioDeviceInfo& device : platform::ListAudioDevices()) {
        if (device.name == "ctrl_sim2") {
            two = true;
            index = device.index;
            EXPECT_GE(device.maxOutputChannels, 2);
        }
        four = four || device.name == "ctrl_sim4";
    }
    EXPECT_TRUE(two);
    EXPECT_TRUE(four);
    ASSERT_GE(index, 0);
    // Written by the callback and polled by the test thread, hence the atomics. It is declared
    // before the stream, so on an early return the stream is destroyed first and the counters
    // outlive it.
    struct Count {
        std::atomic<unsigned long> frames{0};
        std::atomic<bool> realtime{false};
    } count;
    platform::CAudioStream stream;
    auto callback = [](const float*, float* out, unsigned long frames, unsigned long, void* user) {
        auto* c = static_cast<Count*>(user);
        std::fill(out, out + 2 * frames, 0.0f);
        c->frames += frames;
        c->realtime = platform::IsRealtimeThread();
        return true;
    };
    ASSERT_TRUE(stream.Open(StereoOutput(index), callback, &count));
    ASSERT_TRUE(stream.Start());
    // The wait is for 44100 frames, which is 173 blocks of 256. The time limit only keeps a
    // stalled stream from hanging the test; the frame count checked after Close then reports the
    // failure.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (count.frames < 44100 && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // Must be asked before Close: the callback has returned true for each block, so the stream has
    // to be still running.
    EXPECT_EQ(stream.IsActive(), 1);
    stream.Close();
    EXPECT_FALSE(stream.IsOpen());
    EXPECT_GE(count.frames.load(), 44100u);
    EXPECT_TRUE(count.realtime.load());
    platform::TerminateAudio();
}

// The file device never blocks, so its callback runs as fast as the mixer
// fills it: the callback thread must not keep a real-time policy that would
// starve the rest of the machine (the decoders feeding it among them).
TEST_F(AudioDeviceListTest, ACallbackRunningAheadOfTheClockLeavesRealtimePriority)
{
    ASSERT_TRUE(platform::InitializeAudio());
    int index = -1;
    for (const platform::AudioDeviceInfo& device : platform::ListAudioDevices())
        if (device.name == "ctrl_sim2")
            index = device.index;
    ASSERT_GE(index, 0);
    // realtimeAtLast starts as true, so the final check can pass only if a block has really stored
    // false.
    struct Seen {
        std::atomic<unsigned long> frames{0};
        std::atomic<int> blocks{0};
        std::atomic<bool> grantedAtFirst{false};
        std::atomic<bool> realtimeAtLast{true};
    } seen;
    platform::CAudioStream stream;
    auto callback = [](const float*, float* out, unsigned long frames, unsigned long, void* user) {
        auto* s = static_cast<Seen*>(user);
        std::fill(out, out + 2 * frames, 0.0f);
        // The priority is asked for before the first block is rendered.
        if (s->blocks++ == 0)
            s->grantedAtFirst = platform::CurrentThreadIsRealtimeScheduled();
        // Overwritten by each block, so the value left at the end is that of the last block
        // rendered.
        s->realtimeAtLast = platform::CurrentThreadIsRealtimeScheduled();
        // Added after both flags are stored: once the waiting loop sees the full total, the flags
        // of that block are visible too.
        s->frames += frames;
        // Ends the stream from inside the callback at 441000 frames, which is reached in block
        // 1723 of 256 frames.
        return s->frames < 10u * 44100u;
    };
    ASSERT_TRUE(stream.Open(StereoOutput(index), callback, &seen));
    ASSERT_TRUE(stream.Start());
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (seen.frames < 10u * 44100u && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    stream.Close();
    ASSERT_GE(seen.frames.load(), 10u * 44100u);
    // Without a real-time policy at the start there is nothing to give up, so the last check would
    // pass without proving anything.
    if (!seen.grantedAtFirst)
        GTEST_SKIP() << "no real-time rights here";
    EXPECT_FALSE(seen.realtimeAtLast.load());
    platform::TerminateAudio();
}

} // namespace
