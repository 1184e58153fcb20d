#pragma once

// What the deck render tests share: their beat track, made by sox and
// oggenc, and the numpy measurement of the renders.
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// "beats.ogg" in `dir`: a 10 ms 1 kHz click every 0.5 s (120 BPM) over a
// sine sweep, `seconds` long (a whole number of beats). False when a tool
// failed.
inline bool MakeClicksOverSweep(const std::filesystem::path& dir, int seconds)
{
    const auto path = [&dir](const char* name) { return (dir / name).string(); };
    using testsupport::RunCommand;
    return RunCommand({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", path("click.wav"), "synth", "0.01", "sine",
                       "1000", "gain", "-3", "pad", "0", "0.49", "repeat", std::to_string(2 * seconds - 1)})
                   .status == 0 &&
           RunCommand({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", path("sweep.wav"), "synth",
                       std::to_string(seconds), "sine", "200-3000", "gain", "-12"})
                   .status == 0 &&
           RunCommand({"sox", "-m", path("click.wav"), path("sweep.wav"), "-b", "16", path("beats.wav")}).status == 0 &&
           RunCommand({"oggenc", "-Q", "-q", "6", path("beats.wav"), "-o", path("beats.ogg")}).status == 0;
}

// Measures rendered WAV files with numpy: each file is converted by sox to
// raw floats and loaded as x0, x1, ... (its left channel, float64); the
// program has R = 44100, load() and ncorr() (normalised correlation), then
// the caller's helpers and body, and what it prints comes back as numbers.
inline std::vector<double> MeasureRendersWithNumpy(const std::filesystem::path& dir,
                                                   const std::vector<std::string>& wavs,
                                                   const std::string& helpers, const std::string& body)
{
    std::ostringstream script;
    script << "import sys, numpy as np\nR = 44100\n"
              "def load(p): return np.fromfile(p, dtype='<f4').reshape(-1, 2)[:, 0].astype(np.float64)\n"
              "def ncorr(a, b): return float(np.dot(a, b) / np.sqrt(np.dot(a, a) * np.dot(b, b) + 1e-30))\n"
           << helpers;
    const std::string program = (dir / "measure.py").string();
    std::vector<std::string> argv{testsupport::SystemPython(), program};
    for (size_t i = 0; i < wavs.size(); ++i) {
        const std::string raw = (dir / ("x" + std::to_string(i) + ".f32")).string();
        const auto converted =
            testsupport::RunCommand({"sox", wavs[i], "-t", "f32", "-e", "floating-point", "-b", "32", raw});
        EXPECT_EQ(converted.status, 0) << converted.output;
        script << "x" << i << " = load(sys.argv[" << i + 1 << "])\n";
        argv.push_back(raw);
    }
    script << body << "\n";
    std::ofstream(program) << script.str();
    return testsupport::RunForNumbers(argv);
}
