#pragma once

// Click tracks for the sync tests through the real mixer: sox clicks with
// their grid and tempo written by tagdump, and where the clicks of two
// bands of the captured mix fall against each other.
#include "tests/support/TestSupport.h"

#include <filesystem>
#include <sstream>
#include <string>

namespace clicktest {

// `count` clicks of `frequency` Hz (10 ms each, then `pad` s of silence) as
// Ogg Vorbis with a grid from 0 s and a tempo of `bpm`, in `folder`.
inline std::string MakeClickTrack(const std::filesystem::path& folder, const std::string& name, const char* frequency,
                                  const char* pad, const char* bpm, int count)
{
    const std::string wav = (folder / (name + ".wav")).string();
    const std::string ogg = (folder / (name + ".ogg")).string();
    if (testsupport::RunCommand({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "0.01", "sine",
                                 frequency, "gain", "-6", "pad", "0", pad, "repeat", std::to_string(count - 1)})
                .status != 0 ||
        testsupport::RunCommand({"oggenc", "-Q", "-q", "6", wav, "-o", ogg}).status != 0 ||
        testsupport::RunCommand({(testsupport::BinaryDir() / "tools" / "tagdump").string(), "--write", ogg,
                                 std::string("beatgrid=0:") + bpm, std::string("bpm=") + bpm})
                .status != 0)
        return {};
    return ogg;
}

// For numpy: argv 1 a 2-channel S32_LE capture, argv 2 and 3 the window
// (seconds from the first sound) of the 2.2-4 kHz clicks to judge. Prints
// the counts of 0.7-1.5 kHz clicks (A) and of judged B clicks, the largest
// distance (ms) of a B click from the nearest A click, and B's tempo.
constexpr const char* kClickAlignmentScript = R"PY(
import sys, numpy as np
R = 44100
x = np.fromfile(sys.argv[1], dtype='<i4').reshape(-1, 2)[:, 0].astype(np.float64) / 2 ** 31
first = np.flatnonzero(np.abs(x) > 1e-3)[0]
x = x[first:first + 8 * R]
f = np.fft.rfft(x)
freq = np.fft.rfftfreq(len(x), 1.0 / R)
def clicks(lo, hi):
    e = np.abs(np.fft.irfft(np.where((freq > lo) & (freq < hi), f, 0), len(x)))
    on, last = [], -R
    for i in np.flatnonzero(e > 0.3 * e.max()):
        if i - last > R // 10: on.append(i)
        last = i
    return np.array(on, dtype=float) / R
a, b = clicks(700, 1500), clicks(2200, 4000)
b = b[(b >= float(sys.argv[2])) & (b <= float(sys.argv[3]))]
print(len(a), len(b), max(np.min(np.abs(a - t)) for t in b) * 1000.0, 60.0 / np.polyfit(np.arange(len(b)), b, 1)[0])
)PY";

struct ClickAlignment {
    double countA = 0, countB = 0, farthestMs = 1e9, tempo = 0;
};

inline ClickAlignment ParseClickAlignment(const std::string& printed)
{
    ClickAlignment result;
    std::istringstream in(printed);
    in >> result.countA >> result.countB >> result.farthestMs >> result.tempo;
    return result;
}

} // namespace clicktest
