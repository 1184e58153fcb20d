// What the tools report, run as a user runs them: tagdump prints whole
// numbers exactly, an MP4 file's cover as the program finds it and an Ogg
// file's comment fields;
// libinspect refuses a file that is no library file and reads an iTunes
// library through the program's importer (a cut and a hostile file
// refused); audiodump names a file it cannot read at once.
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testsupport::RunCommand;

// Runs the tool from the build tree, so a copy of the same name on the PATH is not picked up.
std::string ToolPath(const std::string& name) { return (testsupport::BinaryDir() / "tools" / name).string(); }

// The tool's standard output and error together, and its exit status.
testsupport::CommandResult RunTool(const std::string& tool, const std::vector<std::string>& arguments)
{
    // The second "sh" fills $0, so "$@" starts with the tool's path. The quotes keep an argument
    // with spaces whole, such as the path of "iTunes Music Library.xml", and exec puts the tool in
    // the shell's place, so the status that comes back is the tool's own.
    std::vector<std::string> argv{"sh", "-c", "exec \"$@\" 2>&1", "sh", ToolPath(tool)};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return RunCommand(argv);
}

// The text of "KEY": up to the next ',' or '}' in the JSON.
std::string Field(const std::string& json, const std::string& key)
{
    // The first match in the whole text counts, whatever object it sits in. The quotes and the
    // colon keep a longer key that merely contains this one from matching.
    const std::string marker = "\"" + key + "\":";
    const size_t at = json.find(marker);
    // A missing key gives a text that equals no expected value, so the failed comparison itself
    // says which key was absent.
    if (at == std::string::npos)
        return "(no " + key + ")";
    const size_t from = at + marker.size();
    // The value comes back raw. A string keeps its quotes, so the tests expect "\"Ann\"", and a
    // value with a comma is cut there: [[0.5,4],[2.5,120]] would give "[[0.5", which is why grids
    // are looked for in the whole output instead. With no ',' or '}' left, substr stops at the end
    // of the text.
    return json.substr(from, json.find_first_of(",}", from) - from);
}

// Where the bytes of `part` start in `whole`, -1 when they are not there.
long long Offset(const fs::path& whole, const fs::path& part)
{
    const std::vector<unsigned char> a = testsupport::ReadFileBytes(whole);
    const std::vector<unsigned char> b = testsupport::ReadFileBytes(part);
    // Finds the first place where the whole of `part` lies in one piece; a copy that was split or
    // re-encoded is not found.
    const auto it = std::search(a.begin(), a.end(), b.begin(), b.end());
    // An empty `part` is tested for by itself, because std::search reports an empty pattern as
    // found at the beginning, which would give 0 and not -1.
    return b.empty() || it == a.end() ? -1 : static_cast<long long>(it - a.begin());
}

// A short chord with a beat, written by sox as the path's extension says.
bool MakeMusic(const fs::path& path, double seconds)
{
    // std::to_string writes six decimals, so 30.5 reaches sox as "30.500000". A sox that fails
    // gives false, so callers assert the result before they use the file.
    return RunCommand({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", path.string(), "synth",
                       std::to_string(seconds), "sine", "220", "sine", "277", "sine", "330", "tremolo", "2", "60",
                       "vol", "0.4"})
               .status == 0;
}

} // namespace

// The length is chosen for its digits: 30.5 s at 44100 Hz is 1345050 samples. A stream's default
// six significant digits would print that as 1.34505e+06, so the comparison as text catches any
// rounding.
TEST(ToolReports, TagdumpPrintsWholeNumbersExactly)
{
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL("soxi");
    testsupport::TempDir dir;
    const fs::path wav = dir / "long.wav";
    ASSERT_TRUE(MakeMusic(wav, 30.5));
    std::string samples = RunCommand({"soxi", "-s", wav.string()}).output;
    // Drops the newline soxi ends with. If the output is blank, find_last_not_of gives npos, npos
    // + 1 wraps to 0 and everything is erased, so the next assertion fails cleanly.
    samples.erase(samples.find_last_not_of(" \n") + 1);
    // Fixes the expected count before tagdump runs, so a sox that made another length is not
    // mistaken for a fault in the tool.
    ASSERT_EQ(samples, "1345050");
    const auto run = RunTool("tagdump", {wav.string()});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(Field(run.output, "samples"), samples) << run.output;
    EXPECT_EQ(Field(run.output, "rate"), "44100") << run.output;
}

// The cover is embedded by mutagen and then located by a plain byte search, so the position and
// length tagdump prints are checked against something other than its own parser.
TEST(ToolReports, TagdumpShowsAnMp4CoverAsTheProgramFindsIt)
{
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL("ffmpeg");
    testsupport::TempDir dir;
    const fs::path wav = dir / "music.wav";
    ASSERT_TRUE(MakeMusic(wav, 2));
    // The mime texts carry their JSON quotes because Field leaves them on.
    const struct {
        const char* picture;
        const char* format; // mutagen's
        const char* mime;
    } cases[] = {{"cover.jpg", "FORMAT_JPEG", "\"image/jpeg\""}, {"cover.png", "FORMAT_PNG", "\"image/png\""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.picture);
        const fs::path picture = dir / c.picture;
        // Gives cover.jpg.m4a and cover.png.m4a, so the second round does not reuse the first
        // one's song.
        const fs::path song = dir / (std::string(c.picture) + ".m4a");
        ASSERT_EQ(RunCommand({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=s=48x48", "-frames:v",
                              "1", picture.string()})
                      .status,
                  0);
        ASSERT_EQ(RunCommand({"ffmpeg", "-v", "error", "-y", "-i", wav.string(), "-c:a", "aac", song.string()}).status,
                  0);
        // The doubled backslash leaves \xa9 for Python to interpret, which makes the key of the
        // MP4 title atom. The format name is spliced in as code, so it must be a member of
        // MP4Cover.
        const std::string script = std::string("import sys\nfrom mutagen.mp4 import MP4, MP4Cover\n"
                                               "f = MP4(sys.argv[1])\nf['\\xa9nam'] = ['Covered']\n"
                                               "f['covr'] = [MP4Cover(open(sys.argv[2], 'rb').read(), "
                                               "imageformat=MP4Cover.") +
                                   c.format + ")]\nf.save()\n";
        ASSERT_EQ(RunCommand({testsupport::SystemPython(), "-c", script, song.string(), picture.string()}).status, 0);
        const auto run = RunTool("tagdump", {song.string()});
        ASSERT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(Field(run.output, "type"), "3") << run.output;
        EXPECT_EQ(Field(run.output, "mime"), c.mime) << run.output;
        // The picture file's bytes must lie unchanged in the song: the position is counted from
        // the start of the song file and the length is the picture file's own size.
        EXPECT_EQ(Field(run.output, "data_position"), std::to_string(Offset(song, picture))) << run.output;
        EXPECT_EQ(Field(run.output, "data_length"), std::to_string(fs::file_size(picture))) << run.output;
    }
}

// An Ogg Vorbis file's fields come from its comment header: the title
// vorbiscomment wrote and the grid and cue tagdump wrote read back.
TEST(ToolReports, TagdumpReadsAnOggFilesComments)
{
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL("oggenc");
    REQUIRE_TOOL("vorbiscomment");
    testsupport::TempDir dir;
    const fs::path wav = dir / "music.wav", ogg = dir / "music.ogg";
    ASSERT_TRUE(MakeMusic(wav, 3));
    ASSERT_EQ(RunCommand({"oggenc", "-Q", wav.string(), "-o", ogg.string()}).status, 0);
    // -a adds to the comments that oggenc wrote instead of replacing them.
    ASSERT_EQ(RunCommand({"vorbiscomment", "-a", "-t", "TITLE=Night Drive", "-t", "ARTIST=Ann", ogg.string()}).status,
              0);
    // Title and artist are not among these settings, so finding them below shows that tagdump's
    // write keeps fields it was not asked to change. The cue is number 1 at sample 44100, one
    // second into the three, with the label Drop.
    const auto written = RunTool("tagdump", {"--write", ogg.string(), "bpm=120", "beatgrid=0.5:4,2.5:120", "cue=1:44100:Drop"});
    ASSERT_EQ(written.status, 0) << written.output;
    const auto run = RunTool("tagdump", {ogg.string()});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(Field(run.output, "title"), "\"Night Drive\"") << run.output;
    EXPECT_EQ(Field(run.output, "artist"), "\"Ann\"") << run.output;
    EXPECT_EQ(Field(run.output, "bpm"), "120") << run.output;
    // Searched in the whole output, since Field would stop at the grid's first comma.
    EXPECT_NE(run.output.find("\"beatgrid\":[[0.5,4],[2.5,120]]"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("\"start\":44100"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("\"label\":\"Drop\""), std::string::npos) << run.output;
    // vorbiscomment still reads the user's own fields.
    const auto listed = RunCommand({"vorbiscomment", "-l", ogg.string()});
    EXPECT_NE(listed.output.find("TITLE=Night Drive"), std::string::npos) << listed.output;
}

// A picture, a sound file and a text must each be refused by name with status 1. A crate that
// libinspect wrote itself must be listed with status 0, which shows that dump does not simply
// refuse everything.
TEST(ToolReports, LibinspectDumpRefusesAFileThatIsNoLibraryFile)
{
    REQUIRE_TOOL("ffmpeg");
    REQUIRE_TOOL("sox");
    testsupport::TempDir dir;
    const fs::path jpeg = dir / "cover.jpg";
    ASSERT_EQ(RunCommand({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=s=64x64", "-frames:v", "1",
                          jpeg.string()})
                  .status,
              0);
    ASSERT_TRUE(MakeMusic(dir / "song.wav", 1));
    std::ofstream(dir / "notes.txt") << "Set list: one, two, three\n";
    const fs::path crate = dir / "Set.scrate";
    // The accepted case needs a real library file, so this has to succeed before the table is run.
    ASSERT_EQ(RunTool("libinspect", {"smartcrate-write", crate.string(), "7:cond_con_str:Lunar"}).status, 0);
    const struct {
        fs::path file;
        int status;
    } cases[] = {{jpeg, 1}, {dir / "song.wav", 1}, {dir / "notes.txt", 1}, {crate, 0}};
    for (const auto& c : cases) {
        const auto run = RunTool("libinspect", {"dump", c.file.string()});
        EXPECT_EQ(run.status, c.status) << c.file << ": " << run.output;
        if (c.status != 0) {
            EXPECT_NE(run.output.find(c.file.string() + " is not a library file"), std::string::npos) << run.output;
            // A refusal must come before any listing starts; part of a listing followed by an
            // error would fail here.
            EXPECT_EQ(run.output.find("records"), std::string::npos) << "no listing: " << run.output;
        } else {
            EXPECT_NE(run.output.find("vrsn text"), std::string::npos) << run.output;
        }
    }
}

// Each path fails for a different reason of the system's, and the message must carry that reason
// after the file's name. No output file may be left behind.
TEST(ToolReports, AudiodumpNamesAFileItCannotReadAtOnce)
{
    testsupport::TempDir dir;
    fs::create_directory(dir / "folder.mp3");
    std::ofstream(dir / "locked.mp3") << "ID3";
    ASSERT_EQ(::chmod((dir / "locked.mp3").c_str(), 0), 0);
    // Permission bits do not stop root, so under root the open succeeds in spite of mode 0 and
    // "Permission denied" cannot be provoked. The case then gets an empty reason.
    const bool root = std::ifstream(dir / "locked.mp3").good(); // root reads it anyway
    const struct {
        fs::path file;
        const char* why;
    } cases[] = {{"/nonexistent.mp3", "No such file or directory"},
                 {dir / "missing.ogg", "No such file or directory"},
                 {dir / "folder.mp3", "Is a directory"},
                 {dir / "locked.mp3", root ? "" : "Permission denied"}};
    for (const auto& c : cases) {
        // An empty reason marks the case that cannot be tested under this user.
        if (*c.why == '\0')
            continue;
        // The same path serves every round, which works only because no round may create it.
        const fs::path out = dir / "out.wav";
        const auto run = RunTool("audiodump", {c.file.string(), out.string()});
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_NE(run.output.find("audiodump: " + c.file.string() + ": cannot be read: " + c.why), std::string::npos)
            << run.output;
        EXPECT_FALSE(fs::exists(out));
    }
}

// An iTunes library written by Python's plistlib naming files made here,
// read by the program's importer through libinspect; the same file cut
// short, and hostile ones, refused or read safely.
class ToolReportsITunes : public ::testing::Test {
protected:
    // Runs before each test, so each one has its own music folder and library and may add files
    // beside them. The music must exist before the library is read, since the importer's result
    // depends on which files are there.
    void SetUp() override
    {
        REQUIRE_TOOL("sox");
        REQUIRE_TOOL("lame");
        fs::create_directories(Music());
        ASSERT_TRUE(MakeMusic(Music() / "one.wav", 1));
        // The name holds a space, an ampersand and a letter outside ASCII, so it must survive both
        // percent-encoding in the URL and escaping in the XML. The space after \xA9 also ends the
        // hex escape.
        ASSERT_EQ(RunCommand({"lame", "--quiet", (Music() / "one.wav").string(), (Music() / "Caf\xC3\xA9 & Bar.mp3").string()})
                      .status,
                  0);
        ASSERT_TRUE(MakeMusic(Music() / "two.aiff", 1));
        // Tracks 11 and 12 name files that exist, 13 a file that does not, and 14 a file on
        // another host. The playlist Warm Up lists 12, 11 and 13, so it also refers to a track
        // that should drop out.
        const std::string script = R"PY(
import plistlib, sys, urllib.parse
music, out = sys.argv[1], sys.argv[2]
def url(name):
    return "file://" + urllib.parse.quote(music + "/" + name)
tracks = {
  "11": {"Track ID": 11, "Name": "First <One>", "Artist": "A & B", "Album": "Night", "Kind": "MPEG audio file",
         "Location": url("Café & Bar.mp3")},
  "12": {"Track ID": 12, "Name": "Second", "Artist": "C", "Album": "Day", "Kind": "AIFF audio file",
         "Location": url("two.aiff")},
  "13": {"Track ID": 13, "Name": "Not there", "Kind": "MPEG audio file", "Location": url("missing.mp3")},
  "14": {"Track ID": 14, "Name": "Far", "Kind": "MPEG audio file", "Location": "file://server/x.mp3"},
}
playlists = [
  {"Name": "Warm Up", "Playlist ID": 2, "Playlist Persistent ID": "A1",
   "Playlist Items": [{"Track ID": 12}, {"Track ID": 11}, {"Track ID": 13}]},
  {"Name": "Empty", "Playlist ID": 3, "Playlist Persistent ID": "A2", "Playlist Items": []},
]
with open(out, "wb") as f:
    plistlib.dump({"Major Version": 1, "Tracks": tracks, "Playlists": playlists}, f)
)PY";
        ASSERT_EQ(RunCommand({testsupport::SystemPython(), "-c", script, Music().string(), Library().string()}).status,
                  0);
    }
    fs::path Music() const { return m_dir / "Music"; }
    fs::path Library() const { return m_dir / "iTunes Music Library.xml"; }
    // GoogleTest constructs a new fixture object for each test, so this folder is not shared
    // between the two tests.
    testsupport::TempDir m_dir;
};

TEST_F(ToolReportsITunes, ListsTheTracksAndPlaylistsTheImporterTakes)
{
    // Kept for the comparison at the end: listing a library must not change a byte of it.
    const auto before = testsupport::ReadFileBytes(Library());
    const auto run = RunTool("libinspect", {"itunes", Library().string()});
    ASSERT_EQ(run.status, 0) << run.output;
    // Python's json reads it; the two files that are there, in file order.
    const std::string check = R"PY(
import json, sys
d = json.loads(sys.stdin.read())
print(d["track_count"])
for t in d["tracks"]:
    print("|".join([t["id"], t["path"], t["title"], t["artist"], t["album"]]))
for p in d["playlists"]:
    print("%s=%d" % (p["name"], p["track_count"]))
)PY";
    const std::string input = (m_dir / "out.json").string();
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // Python opens the file.
    std::ofstream(input) << run.output;
    // RunCommand is given arguments only, so a shell feeds the JSON in through a redirect: $1 is
    // Python, $2 the script and $3 the saved output.
    const auto parsed = RunCommand({"sh", "-c", "exec \"$1\" -c \"$2\" < \"$3\"", "sh", testsupport::SystemPython(),
                                    check, input});
    ASSERT_EQ(parsed.status, 0) << run.output;
    const std::string music = Music().string();
    // Tracks 13 and 14 are gone, which leaves 2. Warm Up counts 2 of its 3 items because 13 was
    // not taken, and the playlist without items is still listed, with 0.
    EXPECT_EQ(parsed.output, "2\n11|" + music + "/Caf\xC3\xA9 & Bar.mp3|First <One>|A & B|Night\n12|" + music +
                                 "/two.aiff|Second|C|Day\nWarm Up=2\nEmpty=0\n")
        << run.output;
    EXPECT_EQ(testsupport::ReadFileBytes(Library()), before);
}

// Three outcomes are told apart: input that cannot be read is refused with status 1, well-formed
// but odd input is read with status 0 and yields no tracks, and for the external entity only the
// printed text matters.
TEST_F(ToolReportsITunes, ACutOrHostileFileIsRefusedOrReadSafely)
{
    const auto whole = testsupport::ReadFileBytes(Library());
    // Makes sure a real library was written, so that half of it is still a substantial piece of
    // XML with its outer elements left open.
    ASSERT_GT(whole.size(), 400u);
    const fs::path cut = m_dir / "cut.xml";
    testsupport::WriteFileBytes(cut, std::vector<unsigned char>(whole.begin(), whole.begin() + whole.size() / 2));
    // Entities that grow a billion times.
    std::string laughs = "<?xml version=\"1.0\"?>\n<!DOCTYPE plist [\n<!ENTITY a \"lollollollollollollollollol\">\n";
    // Each entity is ten references to the one before: b is 10 times a, c is 100 times, and j,
    // nine levels up, is 10^9 times. The file itself stays small.
    for (char c = 'b'; c <= 'j'; ++c) {
        laughs += "<!ENTITY " + std::string(1, c) + " \"";
        for (int i = 0; i < 10; ++i)
            laughs += "&" + std::string(1, char(c - 1)) + ";";
        laughs += "\">\n";
    }
    // The track's name refers to j, the top of the chain, so reading that one string would require
    // the full expansion.
    laughs += "]>\n<plist version=\"1.0\"><dict><key>Tracks</key><dict><key>1</key><dict><key>Name</key>"
              "<string>&j;</string></dict></dict></dict></plist>\n";
    std::ofstream(m_dir / "laughs.xml") << laughs;
    // An external entity naming a local file: never fetched.
    std::ofstream(m_dir / "external.xml")
        << "<?xml version=\"1.0\"?>\n<!DOCTYPE plist [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>\n"
           "<plist version=\"1.0\"><dict><key>Tracks</key><dict><key>1</key><dict><key>Name</key><string>&x;"
           "</string></dict></dict></dict></plist>\n";
    // The header of a binary property list and three more bytes: 8 + 3 gives the length of 11.
    std::ofstream(m_dir / "binary.xml") << std::string("bplist00\xd1\x01\x02", 11);
    // missing.xml is never created and Music() is a folder, so failures to open or read must end
    // in the same message as bad contents.
    const struct {
        fs::path file;
        const char* why;
    } refused[] = {{cut, "cannot be read as an iTunes library"},
                   {m_dir / "laughs.xml", "cannot be read as an iTunes library"},
                   {m_dir / "binary.xml", "cannot be read as an iTunes library"},
                   {m_dir / "missing.xml", "cannot be read as an iTunes library"},
                   {Music(), "cannot be read as an iTunes library"}};
    for (const auto& c : refused) {
        const auto run = RunTool("libinspect", {"itunes", c.file.string()});
        EXPECT_EQ(run.status, 1) << c.file << ": " << run.output;
        EXPECT_NE(run.output.find(c.file.string() + " " + c.why), std::string::npos) << run.output;
    }
    // Deep nesting and odd locations: read whole, nothing taken from them.
    std::string deep = "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict><key>Tracks</key><dict>"
                       "<key>1</key><dict><key>Track ID</key><integer>1</integer><key>Kind</key>"
                       "<string>MPEG audio file</string><key>Location</key>"
                       "<string>file:///../../etc/passwd</string></dict>";
    // The arrays stand inside the Tracks dictionary without a key and are closed in equal number,
    // so the XML is well formed. A reader that calls itself once per level would go 5000 calls
    // deep.
    for (int i = 0; i < 5000; ++i)
        deep += "<array>";
    for (int i = 0; i < 5000; ++i)
        deep += "</array>";
    deep += "</dict></dict></plist>\n";
    std::ofstream(m_dir / "deep.xml") << deep;
    const auto run = RunTool("libinspect", {"itunes", (m_dir / "deep.xml").string()});
    EXPECT_EQ(run.status, 0) << run.output;
    // rfind with position 0 can match only at the very start, so this is a test of the output's
    // beginning. The single track, whose location climbs above the root, must not be counted.
    EXPECT_EQ(run.output.rfind("{\"track_count\":0,\"tracks\":[]", 0), 0u) << run.output;
    // The status is left unchecked, so refusing the file and reading it without the entity both
    // pass. "root:" is how the root account's line begins in that system file, so finding it would
    // mean the entity had been fetched.
    const auto external = RunTool("libinspect", {"itunes", (m_dir / "external.xml").string()});
    EXPECT_EQ(external.output.find("root:"), std::string::npos) << external.output;
}
