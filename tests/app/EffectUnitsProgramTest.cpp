// The effect units in the running program: with a controller the mixer
// builds its graph and every unit takes the Zarno list; each unit's choice and the deck's beats are stored when
// the program ends and taken again on the next start; the effects panel's
// tempo readout taps a unit's tempo.

#include "tests/app/ProgramScreen.h"
#include "tests/audio/SoundOutFixture.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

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
