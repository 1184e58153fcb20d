#pragma once

#include "audio/DeckAudioSource.h"
#include "audio/NativeMixer.h"
#include "audio/SoundDevice.h"
#include "core/MessageBus.h"
#include "core/MessageNames.h"
#include "core/Task.h"
#include "core/UserIOHub.h"
#include "platform/AudioStream.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <string>
#include <thread>

// Test decks and a test-only ALSA configuration for the sound output tests.
namespace soundtest {

constexpr double kRate = 44100.0;
constexpr float kAmplitude = 0.5f;

// A deck playing a cosine of a given frequency from phase 0 (so its first
// frame is at full amplitude), counting the frames it rendered.
class ToneDeck : public CDeckAudioSource {
public:
    explicit ToneDeck(double frequency = 1000.0) : m_frequency(frequency) {}
    void RenderBlock(float* out, int frames) override
    {
        const uint64_t start = m_rendered.load(std::memory_order_relaxed);
        for (int i = 0; i < frames; ++i) {
            const double t = static_cast<double>(start + static_cast<uint64_t>(i)) / kRate;
            const float v = kAmplitude * static_cast<float>(std::cos(2.0 * M_PI * m_frequency * t));
            out[2 * i] = v;
            out[2 * i + 1] = v;
        }
        m_rendered.fetch_add(static_cast<uint64_t>(frames), std::memory_order_relaxed);
    }
    bool HasDecodedAudioCache() const override { return true; }
    float GetCacheFillRatio() const override { return 0.5f; }
    bool WakeBufferReader(int) override { return true; }
    uint64_t Rendered() const { return m_rendered.load(std::memory_order_relaxed); }

private:
    double m_frequency;
    std::atomic<uint64_t> m_rendered{0};
};

class ToneDecks : public CDeckSourceProvider {
public:
    ToneDecks() : m_decks{ToneDeck(1000.0), ToneDeck(2000.0), ToneDeck(3000.0), ToneDeck(4000.0)} {}
    // Decks at or above the active count have nothing loaded.
    CDeckAudioSource* GetDeckSource(int deck) override
    {
        return deck >= 0 && deck < m_active.load() ? &m_decks[deck] : nullptr;
    }
    ToneDeck& Deck(int deck) { return m_decks[deck]; }
    void SetActive(int count) { m_active.store(count); }

private:
    ToneDeck m_decks[4];
    std::atomic<int> m_active{1};
};

// ALSA PCMs that write raw 32-bit (or 16-bit for the default) samples to
// files: "ctrl_sim2" (2 channels), "ctrl_sim4" (4 channels) and the
// default output (2 channels, 16-bit).
inline void WriteAsoundrc(const std::filesystem::path& home)
{
    // Playback writes the file. Capture reads silence from /dev/zero: the
    // null device alone leaves the capture buffer unwritten, so the inputs
    // (the aux channel of a software mixer row) would carry whatever the
    // buffer's memory held.
    auto pcm = [&](const std::string& name, int channels, const std::string& format, const std::string& file) {
        std::string text = "pcm." + name + " {\n  type asym\n" +
                           "  capture.pcm { type file slave.pcm \"null\" file \"/dev/null\" infile \"/dev/zero\" }\n" +
                           "  playback.pcm {\n" +
                           "    type route\n    slave {\n      pcm { type file slave.pcm \"null\" file \"" +
                           (home / file).string() + "\" format \"raw\" }\n      channels " +
                           std::to_string(channels) + "\n      format " + format + "\n    }\n";
        for (int c = 0; c < channels; ++c)
            text += "    ttable." + std::to_string(c) + "." + std::to_string(c) + " 1\n";
        return text + "  }\n}\n";
    };
    // "ctrl_sim2_in": as "ctrl_sim2", its capture reading raw S32_LE pairs
    // from "in2.raw" (a test writes the file before opening the device).
    std::string input = pcm("ctrl_sim2_in", 2, "S32_LE", "out2.raw");
    const std::string zeroCapture =
        "  capture.pcm { type file slave.pcm \"null\" file \"/dev/null\" infile \"/dev/zero\" }\n";
    input.replace(input.find(zeroCapture), zeroCapture.size(),
                  "  capture.pcm {\n    type route\n    slave {\n      pcm { type file slave.pcm \"null\" file "
                  "\"/dev/null\" infile \"" +
                      (home / "in2.raw").string() +
                      "\" format \"raw\" }\n      channels 2\n      format S32_LE\n    }\n"
                      "    ttable.0.0 1\n    ttable.1.1 1\n  }\n");
    // PortAudio lists the device's input once, at its first start: the file
    // must be there by then.
    std::ofstream(home / "in2.raw", std::ios::binary) << std::string(4096 * 8, '\0');
    std::ofstream rc(home / ".asoundrc");
    rc << pcm("ctrl_sim2", 2, "S32_LE", "out2.raw") << pcm("ctrl_sim4", 4, "S32_LE", "out4.raw")
       << pcm("!default", 2, "S16_LE", "default.raw") << input;
}

// A temporary HOME with the ALSA configuration, the settings folder and the
// device override; the bus and hub reset; the mixer created through its
// creation function.
//
// The home and its ALSA configuration are shared by every test of the
// program, and PortAudio stays loaded from the first test on: ALSA reads
// its configuration once per load, and unloading it would drop the plugin
// libraries whose process-lifetime caches the leak check must see by name.
// The longest a test waits for a real stream to play what it needs. The
// device plays no faster than the mixer fills it, and under
// ThreadSanitizer on a busy machine that is a fraction of real time.
constexpr std::chrono::seconds kStreamWait{240};

inline const std::filesystem::path& SharedHome()
{
    static testsupport::TempDir home;
    static bool written = false;
    if (!written) {
        WriteAsoundrc(home.Path());
        written = true;
    }
    return home.Path();
}

class SoundOutTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* file : {"out2.raw", "out4.raw", "default.raw"})
            std::filesystem::remove(SharedHome() / file);
        std::filesystem::remove_all(SharedHome() / ".config");
        m_environment.Set("HOME", SharedHome().string());
        m_environment.Set("XDG_CONFIG_HOME", (SharedHome() / ".config").string());
        if (!platform::AudioLoadDeferred()) {
            static const bool kKeepAudioLoaded = platform::InitializeAudio();
            (void)kKeepAudioLoaded;
        }
        m_environment.Set(platform::kAudioDeviceVariable, "ctrl_sim2");
        m_environment.Unset(platform::kPreviewDeviceVariable);
        m_environment.Unset("ALSA_CONFIG_PATH");
        ResetUserIOHubForTesting();
        FreeMessageBus();
        InitMessageBus();
        GetTaskList().SetOwnerToCurrentThread();
        SoundDevice().SetDeviceOverride("");
        CreateNativeMixer(&m_decks, nullptr);
    }
    void TearDown() override
    {
        DestroyNativeMixer();
        SetAudioSleepForTesting(nullptr);
        platform::SetAudioStreamPacingForTesting(false);
        FreeMessageBus();
        ResetUserIOHubForTesting();
    }

    // Streams opened from now on keep a sound card's pace. The file PCMs
    // take frames as fast as the mixer makes them, so a test whose steps
    // on this thread must land at some moment of the music (a trigger
    // between beats, a recording started while the track still plays)
    // would otherwise race a mixer running many times faster than the
    // music on an idle machine and slower on a loaded one.
    static void PaceLikeASoundCard() { platform::SetAudioStreamPacingForTesting(true); }

    // Posts a mode message and delivers it as the GUI tick does.
    void Connect(int32_t modeMessage)
    {
        PostInternalMessage(modeMessage, nullptr, nullptr);
        DeliverPostedMessages();
    }
    void Disconnect() { SendInternalMessage(kDisconnectedMode, nullptr, nullptr); }

    // Waits until deck 0 rendered `frames` frames (the null device runs as
    // fast as the CPU allows; the time limit only guards a hang).
    bool WaitForFrames(int deck, uint64_t frames)
    {
        const auto limit = std::chrono::steady_clock::now() + kStreamWait;
        while (m_decks.Deck(deck).Rendered() < frames) {
            if (std::chrono::steady_clock::now() > limit)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    static void SendFloat(int32_t id, int32_t deck, float value)
    {
        SendUserIOMessage(id, NewUserIOFloatMessage(id, kDefaultDecks, deck, value, 0));
    }
    static void SendInt(int32_t id, int32_t deck, int32_t value, bool absolute = true)
    {
        UserIO_IntMessageData* message = NewUserIOIntMessage(id, kDefaultDecks, deck, value, 0);
        message->isAbsolute = absolute;
        SendUserIOMessage(id, message);
    }

    // Runs a numpy check script with the arguments; returns its output,
    // failing the test on a non-zero status.
    std::string Numpy(const std::string& script, const std::vector<std::string>& arguments)
    {
        const auto path = m_scratch.Path() / "check.py";
        std::ofstream(path) << script;
        std::vector<std::string> argv{testsupport::SystemPython(), path.string()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        const testsupport::CommandResult result = testsupport::RunCommand(argv);
        EXPECT_EQ(result.status, 0) << result.output;
        return result.output;
    }

    const std::filesystem::path& Home() const { return SharedHome(); }

    testsupport::TempDir m_scratch;
    testsupport::ScopedEnvironment m_environment;
    ToneDecks m_decks;
};

} // namespace soundtest
