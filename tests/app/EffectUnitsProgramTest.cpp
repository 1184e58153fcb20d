// The effect units in the running program: with a controller the mixer
// builds its graph and every unit takes the Zarno list; each unit's choice and the deck's beats are stored when
// the program ends and taken again on the next start; the effects panel's
// tempo readout taps a unit's tempo.

#include "tests/app/ProgramScreen.h"
#include "tests/audio/SoundOutFixture.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

using namespace std::chrono_literals;

namespace {

std::filesystem::path SettingsPath(const XvfbSession& session)
{
    return session.Home() / ".config/Tarvex/DJzarno/settings.txt";
}

// A "text" value of the settings file, read by Python's csv module; "-"
// when absent.
std::string SettingsFileText(const XvfbSession& session, const std::string& name)
{
    const std::string script = "import csv,sys\n"
                               "for row in csv.reader(open(sys.argv[1]), delimiter='\\t'):\n"
                               "    if len(row) == 3 and row[0] == 'text' and row[1] == sys.argv[2]:\n"
                               "        print(row[2])\n";
    const auto result =
        testsupport::RunCommand({testsupport::SystemPython(), "-c", script, SettingsPath(session).string(), name});
    if (result.status != 0 || result.output.empty())
        return "-";
    return result.output.substr(0, result.output.find('\n'));
}

} // namespace

TEST(EffectUnitsProgram, UnitsTakeTheZarnoListTapFromThePanelAndKeepTheirChoiceAcrossRuns)
{
    REQUIRE_SCREEN_TOOLS();
    ProgramScreen screen(1280, 800);
    const std::filesystem::path library = screen.Session().Home() / "library";
    std::filesystem::create_directories(library);
    soundtest::WriteAsoundrc(screen.Session().Home());
    const std::filesystem::path script = screen.Session().Home() / "controller.txt";
    std::ofstream(script) << "wait 500\nplug MixTrack Pro\nwait 600000\n";
    const std::map<std::string, std::string> env = {{"TARVEX_LIBRARY_ROOT", library.string()},
                                                    {"TARVEX_MIDI_SCRIPT", script.string()},
                                                    {"TARVEX_AUDIO_DEVICE", "ctrl_sim2"},
                                                    {"TARVEX_TRACE_MESSAGES", screen.TracePath().string()}};
    ASSERT_TRUE(screen.Start(env)) << screen.Log();
    ASSERT_TRUE(screen.WaitForTrace("bus kZarnoFXConnected data 0")) << screen.Log();
    ASSERT_TRUE(screen.WaitShown("Effects Panel Button")) << screen.Log();
    // A press on deck A's tempo readout in the effects panel taps the first
    // unit's tempo: the unit's insert starts its tap task. (The panel is
    // opened again when the units' installation closed it meanwhile; after a
    // press on the panel button the readout is waited for, since a second
    // press while the panel still opens would close it again.)
    ASSERT_TRUE(XvfbSession::WaitFor(
        [&] {
            if (!screen.Refresh())
                return false;
            const Rect readout = screen.Get("Effect Tempo Source A");
            if (!readout.shown) {
                screen.Click(screen.Get("Effects Panel Button"));
                screen.WaitShown("Effect Tempo Source A");
                return false;
            }
            screen.Click(readout);
            return XvfbSession::WaitFor(
                [&] {
                    return screen.Trace().find("userio kInsertTask deck 0 property 0 value 1\n") != std::string::npos;
                },
                2s);
        },
        40s))
        << screen.Trace();
    EXPECT_EQ(screen.Stop(), 0) << screen.Log();
    // The unit at position p of deck d took entry 3 d + p of the list.
    struct Stored {
        const char* name;
        const char* value;
    } first[] = {{"DJFX_Selected_Effect_1_1", "HPF"},    {"DJFX_Selected_Effect_1_2", "LPF"},
                 {"DJFX_Selected_Effect_1_3", "FLANGER"}, {"DJFX_Selected_Effect_2_1", "PHASER"},
                 {"DJFX_Selected_Effect_2_2", "ECHO"},    {"DJFX_Selected_Effect_2_3", "REVERB"}};
    for (const Stored& s : first)
        EXPECT_EQ(SettingsFileText(screen.Session(), s.name), s.value) << s.name;
    EXPECT_EQ(SettingsFileDword(screen.Session(), "DJFX_Beats_1"), 6);

    // Another choice in the file is taken on the next start and kept.
    std::ifstream in(SettingsPath(screen.Session()));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    const auto replace = [&](const std::string& from, const std::string& to) {
        const size_t at = text.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        text.replace(at, from.size(), to);
    };
    replace("text\tDJFX_Selected_Effect_1_1\tHPF\n", "text\tDJFX_Selected_Effect_1_1\tREVERB\n");
    replace("dword\tDJFX_Beats_1\t6\n", "dword\tDJFX_Beats_1\t9\n");
    std::ofstream(SettingsPath(screen.Session()), std::ios::trunc) << text;
    std::filesystem::remove(screen.TracePath());
    std::filesystem::remove(screen.Session().Home() / "layout.txt");
    ASSERT_TRUE(screen.Start(env)) << screen.Log();
    ASSERT_TRUE(screen.WaitForTrace("bus kZarnoFXConnected data 0")) << screen.Log();
    EXPECT_EQ(screen.Stop(), 0) << screen.Log();
    EXPECT_EQ(SettingsFileText(screen.Session(), "DJFX_Selected_Effect_1_1"), "REVERB");
    EXPECT_EQ(SettingsFileText(screen.Session(), "DJFX_Selected_Effect_1_2"), "LPF");
    EXPECT_EQ(SettingsFileDword(screen.Session(), "DJFX_Beats_1"), 9);
}

namespace {

// The level in dB (full scale) of `frequency` in the last 32768 frames of
// the raw 32-bit stereo output file, measured by numpy (a Hann-windowed
// FFT, the peak of the bins around the frequency); -200 for silence.
double BandDbOfTail(const std::filesystem::path& raw, double frequency)
{
    const std::string script = R"PY(
import os, sys, numpy as np
path, f = sys.argv[1], float(sys.argv[2])
n = 32768
size = os.path.getsize(path) // 8 * 8
with open(path, 'rb') as file:
    file.seek(max(0, size - 8 * n))
    y = np.frombuffer(file.read(8 * n), dtype='<i4').astype(np.float64).reshape(-1, 2)[:, 0] / 2**31
w = np.hanning(len(y))
spectrum = np.abs(np.fft.rfft(y * w)) * 2 / w.sum()
k = int(round(f * len(y) / 44100))
peak = spectrum[max(0, k - 3):k + 4].max()
print(20 * np.log10(peak) if peak > 0 else -200)
)PY";
    const std::vector<double> numbers =
        testsupport::RunForNumbers({testsupport::SystemPython(), "-c", script, raw.string(), std::to_string(frequency)});
    return numbers.empty() ? -300.0 : numbers[0];
}

// Waits until the output file has grown by `seconds` of stereo frames.
bool OutputGrows(const std::filesystem::path& raw, double seconds)
{
    std::error_code error;
    const uintmax_t from = std::filesystem::file_size(raw, error);
    const auto wanted = static_cast<uintmax_t>(seconds * 44100.0 * 8.0);
    return XvfbSession::WaitFor(
        [&] {
            const uintmax_t now = std::filesystem::file_size(raw, error);
            return !error && now >= from + wanted;
        },
        120s);
}

} // namespace

// A DJ with a MixTrack Pro and a 100 Hz tone on deck A: the chart's effect
// on/off button of deck 1 (note 0x63) switches deck A's first effect unit,
// the high-pass filter of the list, on (its light lit), and the chart's
// effect knob 1 of deck 1 (CC 0x1B) turned up brings the filter in (the
// list starts each unit's main control at 0, the effect dry): the tone's
// band falls by at least 20 dB in the output. A second press switches it
// off and the tone is back. The effects panel's own on switch of the first
// unit puts the filter on again from the screen, and its parameter knob
// beside it reaches the unit.
TEST(EffectUnitsProgram, TheControllersEffectButtonAndTheScreensOnSwitchFilterDeckA)
{
    REQUIRE_SCREEN_TOOLS();
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL(testsupport::SystemPython());
    ProgramScreen screen(1280, 800);
    const std::filesystem::path home = screen.Session().Home();
    soundtest::WriteAsoundrc(home);
    const std::string track = (home / "tone.wav").string();
    ASSERT_EQ(testsupport::RunCommand({"sox", "-n", "-r", "44100", "-c", "1", "-b", "16", track, "synth", "600",
                                       "sine", "100", "vol", "-12dB"})
                  .status,
              0);
    const std::filesystem::path go = home / "go", on = home / "on", off = home / "off";
    const std::filesystem::path written = home / "written.txt";
    std::ofstream(home / "controller.txt")
        << "wait 500\nplug MixTrack Pro\nwaitfile " << go.string()
        << "\nin MixTrack Pro: b0 08 7f   # channel fader A up\n"
           "in MixTrack Pro: b0 0a 7f   # crossfader at the deck A end\n"
           "in MixTrack Pro: 90 3b 7f   # PLAY A\nin MixTrack Pro: 90 3b 00\nwaitfile "
        << on.string()
        << "\nin MixTrack Pro: 90 63 7f   # effect on/off A\nin MixTrack Pro: 90 63 00\n"
           "in MixTrack Pro: b0 1b 7f   # effect knob 1 of deck A, 63 steps up, three times\n"
           "in MixTrack Pro: b0 1b 7f\nin MixTrack Pro: b0 1b 7f\nwaitfile "
        << off.string() << "\nin MixTrack Pro: 90 63 7f\nin MixTrack Pro: 90 63 00\nwait 600000\n";
    const std::map<std::string, std::string> env = {{"TARVEX_MIDI_SCRIPT", (home / "controller.txt").string()},
                                                    {"TARVEX_MIDI_WRITTEN", written.string()},
                                                    {"TARVEX_AUDIO_DEVICE", "ctrl_sim2"},
                                                    {"TARVEX_LOAD_DECK", "0:" + track},
                                                    {"TARVEX_TRACE_MESSAGES", screen.TracePath().string()}};
    ASSERT_TRUE(screen.Start(env)) << screen.Log();
    ASSERT_TRUE(screen.WaitForTrace("bus kZarnoFXConnected data 0")) << screen.Log();
    ASSERT_TRUE(XvfbSession::WaitFor([&] { return screen.Refresh() && screen.DeckSong(0) == track; }, 60s))
        << screen.Log();
    std::ofstream(go) << "1\n";
    ASSERT_TRUE(XvfbSession::WaitFor([&] { return screen.Refresh() && screen.DeckPlays(0); }, 60s)) << screen.Log();
    const std::filesystem::path raw = home / "out2.raw";
    ASSERT_TRUE(OutputGrows(raw, 2.0));
    const double dry = BandDbOfTail(raw, 100.0);
    EXPECT_GT(dry, -40.0) << "the tone plays";

    const auto lamp = [&](uint8_t value) {
        const auto packets = testsupport::WrittenMIDIPackets(testsupport::ReadText(written));
        return std::find(packets.begin(), packets.end(), std::vector<uint8_t>{0x90, 0x63, value}) != packets.end();
    };
    std::ofstream(on) << "1\n";
    EXPECT_TRUE(XvfbSession::WaitFor([&] { return lamp(0x64); }, 30s)) << testsupport::ReadText(written);
    ASSERT_TRUE(OutputGrows(raw, 2.0));
    const double filtered = BandDbOfTail(raw, 100.0);
    EXPECT_LE(filtered, dry - 20.0) << "dry " << dry << " dB, with the effect " << filtered << " dB";

    std::ofstream(off) << "1\n";
    EXPECT_TRUE(XvfbSession::WaitFor(
        [&] {
            const std::string trace = screen.Trace();
            const std::string press = "userio kEffectOn deck 0 property 0 value 127\n";
            const size_t first = trace.find(press);
            return first != std::string::npos && trace.find(press, first + 1) != std::string::npos;
        },
        30s))
        << screen.Trace();
    ASSERT_TRUE(OutputGrows(raw, 2.0));
    const double again = BandDbOfTail(raw, 100.0);
    EXPECT_GT(again, dry - 3.0) << "dry " << dry << " dB, after the second press " << again << " dB";

    // The screen's switch: the effects panel opened, its first unit's on
    // switch clicked.
    ASSERT_TRUE(screen.WaitShown("Effects Panel Button")) << screen.Log();
    ASSERT_TRUE(XvfbSession::WaitFor(
        [&] {
            if (!screen.Refresh())
                return false;
            const Rect button = screen.Get("Effects Processor 1 On/Off");
            if (!button.shown) {
                screen.Click(screen.Get("Effects Panel Button"));
                screen.WaitShown("Effects Processor 1 On/Off");
                return false;
            }
            screen.Click(button);
            return screen.WaitForTrace("bus kEffectProcessor1Toggle data 1");
        },
        60s))
        << screen.Trace();
    ASSERT_TRUE(OutputGrows(raw, 2.0));
    const double fromScreen = BandDbOfTail(raw, 100.0);
    EXPECT_LE(fromScreen, dry - 20.0) << "dry " << dry << " dB, switched on from the screen " << fromScreen << " dB";
    // The unit's parameter knobs stand beside it: a drag on the second
    // parameter's knob sends the unit its value.
    ASSERT_TRUE(screen.Refresh());
    const Rect knob = screen.Get("Effects Processor 1 Parameter 2");
    ASSERT_TRUE(knob.shown) << "the first unit's parameter knob";
    EXPECT_TRUE(screen.Get("Effects Processor 1 Parameter 3").shown);
    EXPECT_TRUE(screen.Get("Effects Processor 2 On/Off").shown);
    EXPECT_TRUE(XvfbSession::WaitFor(
        [&] {
            screen.Drag(knob.CenterX(), knob.CenterY(), 0, -40);
            return XvfbSession::WaitFor(
                [&] { return screen.Trace().find("bus kEffectsParameterA2 data ") != std::string::npos; }, 3s);
        },
        30s))
        << screen.Trace();
    EXPECT_EQ(screen.Stop(), 0) << screen.Log();
}
