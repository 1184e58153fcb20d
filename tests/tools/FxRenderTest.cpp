// The fxrender tool: inputs made by sox, outputs read back by sox and
// measured with numpy.
#include "tests/audio/NumpyCheck.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using testsupport::RunCommand;

std::string FxRender() { return (testsupport::BinaryDir() / "tools" / "fxrender").string(); }

// The shell joins stderr to stdout, so the returned output also holds the tool's error messages.
// The tool's path arrives as $0 and the arguments as a quoted "$@", which keeps each argument
// whole even with spaces or semicolons in it. exec replaces the shell, so the status is the tool's
// own.
testsupport::CommandResult Render(const std::vector<std::string>& arguments)
{
    std::vector<std::string> argv{"sh", "-c", "exec \"$0\" \"$@\" 2>&1", FxRender()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return RunCommand(argv);
}

// The left channel of a WAV file as read by sox.
std::vector<double> LeftChannel(const std::filesystem::path& wav, const testsupport::TempDir& dir)
{
    // Each call overwrites this one file, so the samples have to be taken out of it before the
    // next call with the same folder.
    const auto text = dir / "left.dat";
    // remix 1 keeps only the first channel. A failure here or in numpy gives an empty vector,
    // which callers meet in their size and onset checks.
    if (RunCommand({"sox", wav.string(), "-t", "dat", text.string(), "remix", "1"}).status != 0)
        return {};
    std::vector<double> input, out;
    // sox's dat text starts with header lines marked by a semicolon, then has the time in column 0
    // and the sample in column 1. ndmin=2 keeps the column index valid for a file of a single row.
    if (!audiotest::RunNumpy("print(*np.loadtxt('" + text.string() + "', comments=';', ndmin=2)[:, 1])", input, out))
        return {};
    return out;
}

// A short click 0.1 s into one second of silence.
std::filesystem::path Click(const testsupport::TempDir& dir, const char* rate)
{
    // The rate is part of the name, so clicks at two rates can lie in one folder.
    const auto path = dir / (std::string("click") + rate + ".wav");
    RunCommand({"sox", "-n", "-r", rate, "-c", "2", "-b", "16", path.string(), "synth", "0.0001", "square", "pad", "0.1",
                "1"});
    return path;
}

} // namespace

TEST(FxRender, DelayPutsAQuarterBeatAtOneHundredTwentyBpmOnTheSample)
{
    REQUIRE_TOOL("sox");
    testsupport::TempDir dir;
    struct Case {
        const char* rate;
        int start, delay;
    };
    // At 120 bpm a beat lasts 0.5 s and a quarter of it 0.125 s: 5512.5 frames at 44100 Hz,
    // expected as 5512, and exactly 6000 at 48000 Hz. The start is 0.1 s in frames.
    for (const Case& c : {Case{"44100", 4410, 5512}, Case{"48000", 4800, 6000}}) {
        SCOPED_TRACE(c.rate);
        const auto in = Click(dir, c.rate);
        const auto out = dir / "out.wav";
        // With no dry signal and no feedback the output holds just one delayed copy, so its first
        // loud sample is the repeat and not the click itself.
        const auto result = Render({in.string(), out.string(), "--effect", "delay", "--set", "dry_level=0", "--set",
                                    "wet_level=1", "--set", "feedback=0", "--tempo", "120", "--note", "1/4"});
        ASSERT_EQ(result.status, 0) << result.output;
        // The same click, the whole delay later (sox's click starts near
        // 0.1 s; its exact first sample depends on sox's synthesis).
        const auto onset = [](const std::vector<double>& x) {
            // The threshold of 0.01 is hundreds of 16-bit steps, so rounding noise is not taken
            // for the click. A signal that stays below it gives its own length.
            size_t first = 0;
            while (first < x.size() && std::abs(x[first]) < 0.01)
                ++first;
            return first;
        };
        const auto dry = LeftChannel(in, dir);
        const auto wet = LeftChannel(out, dir);
        // The render has to keep the input's length: the delayed click is looked up in it by the
        // input's index plus the delay.
        ASSERT_EQ(dry.size(), wet.size());
        const size_t start = onset(dry);
        // Only the place of sox's click gets a tolerance. The delay is then counted from the
        // measured start, so it must be right to the sample.
        EXPECT_NEAR(static_cast<double>(start), c.start, 20.0);
        EXPECT_EQ(onset(wet), start + static_cast<size_t>(c.delay));
        // Twenty frames cover the click, about 4 frames at 44100 Hz, and some of the silence
        // behind it, so its shape and its end are both compared.
        for (size_t i = start; i < start + 20; ++i)
            ASSERT_NEAR(wet[i + static_cast<size_t>(c.delay)], dry[i], 1e-4) << i; // within the 16-bit decoding scale
    }
}

// The reverb's impulse response, rendered by fxrender and read back by sox,
// decays (Schroeder integration in numpy, slope fitted from -5 to -35 dB) as
// fast as its loop gain at low frequencies says: per pass through line i the
// gain is (1 - d) (a_i + sqrt(32) b_i), the one-zero damping filter acting on
// the unscaled matrix output. The line lengths here come from a sieve of their
// own. At size 1 that decay is the set time T within 25 %; at smaller sizes
// the damping d (0.5 at size 0) takes over and the tail is shorter than T.
TEST(FxRender, ReverbDecaysAsItsLoopGainSays)
{
    REQUIRE_TOOL("sox");
    testsupport::TempDir dir;
    const auto in = dir / "click.wav";
    // Six seconds of silence leave room for the longest tail: with T = 5 s the -35 dB point comes
    // after about 35 / 60 * 5 = 2.9 s.
    ASSERT_EQ(RunCommand({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", in.string(), "synth", "0.0001", "square",
                          "pad", "0.1", "6"})
                  .status,
              0);
    struct Case {
        const char* size;
        double decay; // T = 4 size + 1
    };
    for (const Case& c : {Case{"0", 1.0}, Case{"0.5", 3.0}, Case{"1", 5.0}}) {
        SCOPED_TRACE(c.size);
        const auto out = dir / "out.wav";
        const auto result = Render({in.string(), out.string(), "--effect", "reverb", "--set", std::string("size=") + c.size,
                                    "--set", "dry_level=0", "--set", "wet_level=1"});
        ASSERT_EQ(result.status, 0) << result.output;
        const auto text = dir / "out.dat";
        ASSERT_EQ(RunCommand({"sox", out.string(), "-t", "dat", text.string(), "remix", "1"}).status, 0);
        std::vector<double> none, measured;
        // e is the energy still to come at each sample, so db only falls and argmax finds the
        // first sample at or below each level; 1e-30 keeps the logarithm finite once nothing is
        // left. The fitted slope is in dB per second, so -60 / slope is the 60 dB decay time. The
        // slice takes every fifth prime from 577 to 1663 as line lengths. Each line's loss per
        // pass becomes dB per second by its length, and the mean over the lines gives the
        // predicted time.
        ASSERT_TRUE(audiotest::RunNumpy(std::string("size = ") + c.size + R"(
x = np.loadtxt(')" + text.string() + R"(', comments=';', ndmin=2)[:, 1]
x = x[np.argmax(np.abs(x) > 0):]
e = np.cumsum(x[::-1] ** 2)[::-1]
db = 10 * np.log10(e / e[0] + 1e-30)
i5, i35 = np.argmax(db <= -5), np.argmax(db <= -35)
t = np.arange(i5, i35) / 44100.0
schroeder = -60.0 / np.polyfit(t, db[i5:i35], 1)[0]
primes = [n for n in range(2, 1700) if all(n % p for p in range(2, int(n ** 0.5) + 1))]
L = np.array(primes[105:261:5], dtype=float)
T = 4 * size + 1
d = 0.5 - 0.47 * (1 - (1 - size) ** 3)
tl = L / 44100.0
g = 10 ** (-3 * tl / T)
b = (1 - (T / (0.75 * T)) ** 2) * np.log(10) / 4 * (-3 * tl / T)
gain = (1 - d) * ((1 - b) * g + np.sqrt(32) * b)
rate = np.mean(-20 * np.log10(gain) * 44100.0 / L)
print(schroeder, 60.0 / rate, len(L))
)",
                                        none, measured));
        ASSERT_EQ(measured.size(), 3u);
        // The third number is the count of line lengths. It must be 32 to agree with the sqrt(32)
        // in the gain; a sieve bound set too low would shorten the slice.
        ASSERT_EQ(measured[2], 32.0);
        // Prints the figures on a passing run too, so a drift inside the 25 % tolerance can be
        // seen.
        std::printf("size %s: Schroeder decay %.3f s, loop gain says %.3f s, T %.0f s\n", c.size, measured[0], measured[1], c.decay);
        EXPECT_NEAR(measured[0] / measured[1], 1.0, 0.25) << measured[0] << " s against " << measured[1] << " s";
        // The exact comparison works because 5.0 is copied from the table, not computed. The other
        // sizes must stay clearly below T: under 0.75 s at size 0 and under 2.25 s at size 0.5.
        if (c.decay == 5.0)
            EXPECT_NEAR(measured[0] / c.decay, 1.0, 0.25) << measured[0];
        else
            EXPECT_LT(measured[0], 0.75 * c.decay);
    }
}

TEST(FxRender, CrusherDefaultsGiveTwoLevels)
{
    REQUIRE_TOOL("sox");
    testsupport::TempDir dir;
    const auto in = dir / "sine.wav";
    ASSERT_EQ(RunCommand({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", in.string(), "synth", "0.5", "sine", "440"})
                  .status,
              0);
    const auto out = dir / "out.wav";
    const auto result = Render({in.string(), out.string(), "--effect", "crusher"});
    ASSERT_EQ(result.status, 0) << result.output;
    const auto left = LeftChannel(out, dir);
    // Half a second at 44100 Hz is 22050 frames.
    ASSERT_EQ(left.size(), 22050u);
    bool sawHigh = false;
    for (double v : left) {
        // Exact equality is possible because 0.25 is 8192 / 32768, a whole 16-bit step that
        // survives the WAV file and sox's text. The negative half of the sine must come out as 0
        // as well.
        ASSERT_TRUE(v == 0.0 || v == 0.25) << v;
        sawHigh = sawHigh || v == 0.25;
    }
    // Without this, an output of pure silence would pass the loop.
    EXPECT_TRUE(sawHigh);
}

TEST(FxRender, SameSeedGivesTheSameBytes)
{
    REQUIRE_TOOL("sox");
    testsupport::TempDir dir;
    // The noise is made once and read by both renders, so a difference between them can only come
    // from the tool.
    const auto in = dir / "noise.wav";
    ASSERT_EQ(RunCommand({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", in.string(), "synth", "1", "whitenoise"}).status,
              0);
    // Each effect is given a parameter of its own; echo, flanger and phaser share the feedback
    // setting.
    for (const char* effect : {"echo", "tremolo", "flanger", "phaser", "reverb", "repeater", "braker"}) {
        const auto a = dir / "a.wav", b = dir / "b.wav";
        ASSERT_EQ(Render({in.string(), a.string(), "--effect", effect, "--seed", "7", "--set",
                          std::string(effect) == "tremolo" ? "depth=1" : std::string(effect) == "reverb" ? "size=0.8" : std::string(effect) == "repeater" ? "probability=0.5" : std::string(effect) == "braker" ? "cycle_rate=4" : "feedback=0.8"})
                      .status,
                  0);
        // The arguments must stay the same as in the first render, apart from the output path. As
        // this is a new process, the seed alone has to bring back the same random choices.
        ASSERT_EQ(Render({in.string(), b.string(), "--effect", effect, "--seed", "7", "--set",
                          std::string(effect) == "tremolo" ? "depth=1" : std::string(effect) == "reverb" ? "size=0.8" : std::string(effect) == "repeater" ? "probability=0.5" : std::string(effect) == "braker" ? "cycle_rate=4" : "feedback=0.8"})
                      .status,
                  0);
        EXPECT_EQ(testsupport::ReadFileBytes(a), testsupport::ReadFileBytes(b)) << effect;
    }
}

// Status 2 stands for a command line that is refused, status 1 for a file that cannot be used. In
// both cases the tool must say something and write no output file.
TEST(FxRender, BadCommandLinesAndUnusableFilesLeaveNoOutput)
{
    REQUIRE_TOOL("sox");
    testsupport::TempDir dir;
    const std::string in = Click(dir, "44100").string();
    const std::string out = (dir / "out.wav").string();
    struct Case {
        std::vector<std::string> arguments;
        int status;
    };
    // The first row names neither an effect nor a unit, and a later one names both. The 48000 Hz
    // click is refused with status 1 because a unit is asked for; the delay effect alone takes
    // that rate.
    const std::vector<Case> cases = {
        {{in, out}, 2},
        {{in, out, "--effect", "nosuch"}, 2},
        {{in, out, "--effect", "delay", "--set", "nosuch=1"}, 2},
        {{in, out, "--effect", "delay", "--set", "feedback=abc"}, 2},
        {{in, out, "--effect", "delay", "--set", "feedback=nan"}, 2},
        {{in, out, "--effect", "delay", "--tempo", "0"}, 2},
        {{in, out, "--effect", "delay", "--note", "1/0"}, 2},
        {{in, out, "--effect", "delay", "--seed", "-1"}, 2},
        {{in, out, "--effect", "delay", "--bogus"}, 2},
        {{in, out, "--unit", "pnfx"}, 2},
        {{in, out, "--unit", "zarno", "--select", "NOPE"}, 2},
        {{in, out, "--unit", "zarno", "--script", "on; select NOPE"}, 2},
        {{in, out, "--unit", "zarno", "--script", "on; wait soon"}, 2},
        {{in, out, "--unit", "zarno", "--script", "dance"}, 2},
        {{in, out, "--unit", "zarno", "--main", "2"}, 2},
        {{in, out, "--unit", "zarno", "--effect", "delay"}, 2},
        {{in, out, "--effect", "delay", "--select", "ECHO"}, 2},
        {{Click(dir, "48000").string(), out, "--unit", "zarno"}, 1},
        {{in, "--effect", "delay"}, 2},
        {{(dir / "missing.wav").string(), out, "--effect", "delay"}, 1},
        {{in, (dir / "no" / "such" / "out.wav").string(), "--effect", "delay"}, 1},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const auto& a : c.arguments)
            line += a + " ";
        const auto result = Render(c.arguments);
        EXPECT_EQ(result.status, c.status) << line << result.output;
        // The message may be on stderr, which is seen here because Render joins the two streams.
        EXPECT_FALSE(result.output.empty()) << line;
        // The output is not removed between cases, so a file left by one case also fails those
        // after it; the first line reported is the one to look at.
        EXPECT_FALSE(std::filesystem::exists(out)) << line;
    }
}

// One effect unit with the Zarno list: ECHO at main 1 and 120 bpm repeats
// a click every 750 ms (the default 3/2 beats), as numpy's autocorrelation
// of the output's envelope finds.
TEST(FxRender, AZarnoUnitsEchoRepeatsAClickEvery750MsAt120Bpm)
{
    REQUIRE_TOOL("sox");
    testsupport::TempDir dir;
    const auto in = dir / "click.wav";
    // The click sits at 0.5 s, and the file of about 4 s has room for repeats at 1.25, 2.0, 2.75
    // and 3.5 s.
    ASSERT_EQ(RunCommand({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", in.string(), "synth", "0.005", "sine",
                          "1000", "pad", "0.5", "3.5"})
                  .status,
              0);
    const auto out = dir / "out.wav";
    const auto result =
        Render({in.string(), out.string(), "--unit", "zarno", "--select", "ECHO", "--main", "1", "--tempo", "120"});
    ASSERT_EQ(result.status, 0) << result.output;
    const std::vector<double> wet = LeftChannel(out, dir);
    ASSERT_GT(wet.size(), 4u * 44100u);
    std::vector<double> lag;
    // Each block of 441 samples, 10 ms, is reduced to its peak, and the mean is taken off so that
    // the constant level does not hide the spacing. The search skips the first 20 lags, 200 ms,
    // where the click matches itself. A best lag of 75 blocks prints 750.
    ASSERT_TRUE(audiotest::RunNumpy(R"PY(
e = np.abs(data)[:len(data) // 441 * 441].reshape(-1, 441).max(axis=1)
e = e - e.mean()
ac = np.correlate(e, e, 'full')[len(e) - 1:]
print((np.argmax(ac[20:]) + 20) * 10)
)PY",
                                    wet, lag));
    ASSERT_EQ(lag.size(), 1u);
    // Exact equality is fair because the result is a whole multiple of 10 ms.
    EXPECT_EQ(lag[0], 750.0);
}

// The VFX list's ECHO at the default beats index (3/2 beats once shifted
// into the delay table) repeats a click every 750 ms at 120 bpm.
TEST(FxRender, AVfxUnitsEchoRepeatsAtTheDefaultNoteSpacing)
{
    REQUIRE_TOOL("sox");
    testsupport::TempDir dir;
    const auto in = dir / "click.wav";
    ASSERT_EQ(RunCommand({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", in.string(), "synth", "0.005", "sine",
                          "1000", "pad", "0.5", "3.5"})
                  .status,
              0);
    const auto out = dir / "out.wav";
    // Unlike the zarno run, no --main is given, so the unit's own default has to make the echo
    // audible.
    const auto result = Render({in.string(), out.string(), "--unit", "vfx", "--select", "ECHO", "--tempo", "120"});
    ASSERT_EQ(result.status, 0) << result.output;
    const std::vector<double> wet = LeftChannel(out, dir);
    ASSERT_GT(wet.size(), 4u * 44100u);
    std::vector<double> lag;
    // At 120 bpm 3/2 beats are 750 ms, so the autocorrelation must peak at lag 75 of the 10 ms
    // blocks.
    ASSERT_TRUE(audiotest::RunNumpy(R"PY(
e = np.abs(data)[:len(data) // 441 * 441].reshape(-1, 441).max(axis=1)
e = e - e.mean()
ac = np.correlate(e, e, 'full')[len(e) - 1:]
print((np.argmax(ac[20:]) + 20) * 10)
)PY",
                                    wet, lag));
    ASSERT_EQ(lag.size(), 1u);
    EXPECT_EQ(lag[0], 750.0);
}

// A script turns the unit on after 500 ms and off after 1 s more: silence
// stays silence before, the effect shapes the signal while on, and after
// the 2,205-frame fade the output is the input again, sample for sample.
TEST(FxRender, AUnitScriptTurnsTheEffectOnAndOffAtItsTimes)
{
    REQUIRE_TOOL("sox");
    testsupport::TempDir dir;
    const auto in = dir / "noise.wav";
    ASSERT_EQ(RunCommand({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", in.string(), "synth", "3", "whitenoise",
                          "vol", "0.5"})
                  .status,
              0);
    const auto out = dir / "out.wav";
    // The waits add up: on at 500 ms is frame 22050, and off at 1500 ms is frame 66150.
    const auto result = Render({in.string(), out.string(), "--unit", "zarno", "--select", "HPF", "--main", "1",
                                "--script", "wait 500; on; wait 1000; off"});
    ASSERT_EQ(result.status, 0) << result.output;
    const std::vector<double> dry = LeftChannel(in, dir);
    const std::vector<double> wet = LeftChannel(out, dir);
    ASSERT_EQ(dry.size(), wet.size());
    ASSERT_EQ(dry.size(), 3u * 44100u);
    // Compares the range from (included) to to (excluded); one sample more than 1e-4 apart, about
    // three 16-bit steps, makes it false. It indexes both signals alike, so the equal sizes must
    // be asserted first.
    const auto same = [&](size_t from, size_t to) {
        for (size_t i = from; i < to; ++i)
            if (std::abs(wet[i] - dry[i]) > 1e-4)
                return false;
        return true;
    };
    EXPECT_TRUE(same(0, 22050)) << "off before the script turns it on";
    // Starts 2205 frames, 50 ms, after the switch to leave the fade in out of the comparison.
    EXPECT_FALSE(same(22050 + 2205, 66150)) << "the high-pass shapes the noise while on";
    // The 32 frames on top of the fade are a margin for where it ends.
    EXPECT_TRUE(same(66150 + 2205 + 32, dry.size())) << "dry again after the fade out";
}
