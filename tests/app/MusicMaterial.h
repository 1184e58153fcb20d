#pragma once

// Music-like material for the window tests that use a folder of real
// tracks: sox makes a 120 BPM pattern (a falling-sine kick on every beat, a
// noise snare on every second one) over an A minor chord, lame encodes it,
// mutagen tags it; ffmpeg's decoded md5 and mutagen's reading of the
// user's tags tell whether the program left a file's audio and tags alone.
#include "tests/support/TestSupport.h"

#include <filesystem>
#include <string>
#include <vector>

namespace musicmaterial {

// A 16-bit stereo 44.1 kHz WAV of `seconds` (whole, even) of the pattern.
inline bool MakeMusicWav(const std::filesystem::path& wav, int seconds)
{
    using testsupport::RunCommand;
    const std::filesystem::path work = wav.parent_path() / (wav.stem().string() + ".parts");
    std::filesystem::create_directories(work);
    const std::string kick = (work / "kick.wav").string(), snare = (work / "snare.wav").string();
    const std::string both = (work / "both.wav").string(), bar = (work / "bar.wav").string();
    const std::string drums = (work / "drums.wav").string(), chord = (work / "chord.wav").string();
    const std::vector<std::string> format = {"-r", "44100", "-c", "2", "-b", "16"};
    auto sox = [&](std::vector<std::string> arguments) { return RunCommand(arguments).status == 0; };
    auto generated = [&](const std::string& out, std::vector<std::string> effects) {
        std::vector<std::string> arguments = {"sox", "-n"};
        arguments.insert(arguments.end(), format.begin(), format.end());
        arguments.push_back(out);
        arguments.insert(arguments.end(), effects.begin(), effects.end());
        return sox(arguments);
    };
    const bool made =
        generated(kick, {"synth", "0.12", "sine", "90:40", "fade", "q", "0.002", "0.12", "0.11", "pad", "0", "0.38"}) &&
        generated(snare, {"synth", "0.12", "whitenoise", "fade", "q", "0.001", "0.12", "0.11", "gain", "-8", "pad",
                          "0", "0.38"}) &&
        sox({"sox", "-m", kick, snare, both}) && sox({"sox", kick, both, bar}) &&
        sox({"sox", bar, drums, "repeat", std::to_string(seconds - 1)}) &&
        generated(chord, {"synth", std::to_string(seconds), "sine", "220", "synth", "sine", "mix", "261.63", "synth",
                          "sine", "mix", "329.63", "gain", "-16"}) &&
        sox({"sox", "-m", drums, chord, "-b", "16", wav.string()});
    std::filesystem::remove_all(work);
    return made;
}

// lame with these options (e.g. {"-b", "320"} or {"-V2"}).
inline bool EncodeMp3(const std::filesystem::path& wav, const std::filesystem::path& mp3,
                      const std::vector<std::string>& options)
{
    std::vector<std::string> arguments = {"lame", "--quiet"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.push_back(wav.string());
    arguments.push_back(mp3.string());
    return testsupport::RunCommand(arguments).status == 0;
}

// The first part of `from` (about half, and not on a frame boundary) as `to`.
inline bool CutShort(const std::filesystem::path& from, const std::filesystem::path& to)
{
    const auto size = std::filesystem::file_size(from);
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::resize_file(to, size / 2 + 117);
    return true;
}

// Title, artist and album through mutagen (an ID3 tag; a WAV gets its ID3
// chunk).
inline bool Tag(const std::filesystem::path& file, const std::string& title, const std::string& artist,
                const std::string& album)
{
    const char* script = "import sys, mutagen\n"
                         "from mutagen.id3 import TIT2, TPE1, TALB\n"
                         "f = mutagen.File(sys.argv[1])\n"
                         "if f.tags is None:\n    f.add_tags()\n"
                         "f.tags.add(TIT2(encoding=3, text=sys.argv[2]))\n"
                         "f.tags.add(TPE1(encoding=3, text=sys.argv[3]))\n"
                         "f.tags.add(TALB(encoding=3, text=sys.argv[4]))\n"
                         "f.save()\n";
    return testsupport::RunCommand({testsupport::SystemPython(), "-c", script, file.string(), title, artist, album})
               .status == 0;
}

// The same with a front cover picture (a JPEG file) in the tag.
inline bool TagWithPicture(const std::filesystem::path& file, const std::string& title, const std::string& artist,
                           const std::string& album, const std::filesystem::path& jpeg)
{
    const char* script = "import sys, mutagen\n"
                         "from mutagen.id3 import TIT2, TPE1, TALB, APIC\n"
                         "f = mutagen.File(sys.argv[1])\n"
                         "if f.tags is None:\n    f.add_tags()\n"
                         "f.tags.add(TIT2(encoding=3, text=sys.argv[2]))\n"
                         "f.tags.add(TPE1(encoding=3, text=sys.argv[3]))\n"
                         "f.tags.add(TALB(encoding=3, text=sys.argv[4]))\n"
                         "f.tags.add(APIC(encoding=3, mime='image/jpeg', type=3, desc='Cover',\n"
                         "                data=open(sys.argv[5], 'rb').read()))\n"
                         "f.save()\n";
    return testsupport::RunCommand(
               {testsupport::SystemPython(), "-c", script, file.string(), title, artist, album, jpeg.string()})
               .status == 0;
}

// A 500 x 500 JPEG cover (ffmpeg's test pattern).
inline bool MakeCover(const std::filesystem::path& jpeg)
{
    return testsupport::RunCommand({"ffmpeg", "-v", "quiet", "-y", "-f", "lavfi", "-i", "testsrc=size=500x500",
                                    "-frames:v", "1", jpeg.string()})
               .status == 0;
}

// The user's tags as mutagen reads them: every text frame but the ones the
// program itself keeps (the tempo, the key, the gain), one "ID=value" a line.
inline std::string UserTags(const std::filesystem::path& file)
{
    const char* script = "import sys, mutagen\n"
                         "f = mutagen.File(sys.argv[1])\n"
                         "own = {'TBPM', 'TKEY'}\n"
                         "for k in sorted((f.tags or {}).keys()):\n"
                         "    if k.startswith('T') and k[:4] not in own and not k.startswith('TXXX'):\n"
                         "        print(k, '=', f.tags[k])\n";
    const auto read = testsupport::RunCommand({testsupport::SystemPython(), "-c", script, file.string()});
    return read.status == 0 ? read.output : "<mutagen failed: " + read.output + ">";
}

// ffmpeg's md5 of the decoded audio ("" when ffmpeg fails).
inline std::string AudioMd5(const std::filesystem::path& file)
{
    const auto result =
        testsupport::RunCommand({"ffmpeg", "-v", "quiet", "-i", file.string(), "-map", "0:a", "-f", "md5", "-"});
    return result.status == 0 ? result.output : "";
}

} // namespace musicmaterial
