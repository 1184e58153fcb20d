// Every name the file system holds is a name the library can hold: a file
// or folder whose name is not UTF-8 (Latin-1 bytes) and a file whose name
// holds a backslash are imported by libinspect (which returns), listed with
// paths that name the real files (read back by Python's own JSON reader and
// file system calls), and decoded whole by audiodump.
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testsupport::RunCommand;

std::string ToolPath(const std::string& name) { return (testsupport::BinaryDir() / "tools" / name).string(); }

std::string Hex(const std::string& bytes)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

// An MP3 of a 2-second tone made by sox and lame under the name's bytes.
bool MakeTrack(const testsupport::TempDir& dir, const fs::path& target, int hertz)
{
    const fs::path wave = dir / "tone.wav";
    return testsupport::WriteSine(wave, 2.0, hertz) &&
           RunCommand({"lame", "--quiet", "-b", "128", wave.string(), target.string()}).status == 0;
}

TEST(FileNameBytes, NamesThatAreNoTextOrHoldABackslashImportListAndDecode)
{
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL("lame");
    REQUIRE_TOOL("soxi");
    REQUIRE_TOOL("timeout");
    testsupport::TempDir dir;
    const fs::path music = dir / "Music";
    const fs::path library = dir / "Library";
    // The attacks: a Latin-1 file name beside others, a folder whose own
    // name is Latin-1, and a name with a backslash (on Linux a byte of the
    // name, not a separator) beside a folder that the backslash would name.
    const std::vector<std::string> names = {
        "Caf\xe9 del Mar Edit.mp3",
        "Plain.mp3",
        "D\xfcsseldorf/Nacht.mp3",
        "AC\\DC Live.mp3",
        "AC/DC Live.mp3",
    };
    fs::create_directories(music / "D\xfcsseldorf");
    fs::create_directories(music / "AC");
    int hertz = 330;
    for (const std::string& name : names) {
        ASSERT_TRUE(MakeTrack(dir, music / name, hertz)) << name;
        hertz += 110;
    }
    fs::remove(dir / "tone.wav");

    // The walk ends (bounded: the old walk queued the folder as its own
    // subfolder for ever) and counts every track.
    const testsupport::CommandResult import =
        RunCommand({"timeout", "-s", "KILL", "300", ToolPath("libinspect"), "import", library.string(), music.string()});
    ASSERT_EQ(import.status, 0) << "the import did not end by itself: " << import.output;
    EXPECT_EQ(import.output, std::to_string(names.size()) + "\n");

    // Each listed path, as Python reads the JSON and turns it into the
    // file system's bytes, names a real file; together they are the files.
    const testsupport::CommandResult tracks = RunCommand({ToolPath("libinspect"), "tracks", library.string()});
    ASSERT_EQ(tracks.status, 0);
    std::ofstream(dir / "tracks.json") << tracks.output;
    const testsupport::CommandResult listed = RunCommand(
        {"env", "PYTHONUTF8=1", testsupport::SystemPython(), "-c",
         "import json, os, sys\n"
         "for track in json.load(open(sys.argv[1], encoding='utf-8'))['tracks']:\n"
         "    path = os.fsencode(track['path'])\n"
         "    print(path.hex(), os.path.isfile(path))\n",
         (dir / "tracks.json").string()});
    ASSERT_EQ(listed.status, 0) << tracks.output;
    std::vector<std::string> expected;
    for (const std::string& name : names)
        expected.push_back(Hex((music / name).string()) + " True");
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> lines;
    std::istringstream in(listed.output);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, expected) << tracks.output;

    // Each track decodes whole through its format's reader.
    for (const std::string& name : names) {
        const fs::path out = dir / "out.wav";
        const testsupport::CommandResult dump = RunCommand({ToolPath("audiodump"), (music / name).string(), out.string()});
        ASSERT_EQ(dump.status, 0) << name;
        const testsupport::CommandResult seconds = RunCommand({"soxi", "-D", out.string()});
        ASSERT_EQ(seconds.status, 0) << name;
        EXPECT_NEAR(std::stod(seconds.output), 2.0, 0.1) << name;
        fs::remove(out);
    }
}

} // namespace
