// MP4/AAC files through the tools: mp4tree's atoms against AtomicParsley's
// tree, audiodump against ffmpeg's frame count and in shuffled block order,
// a cut file that still plays, tagdump showing what mutagen wrote.
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

using testsupport::RunCommand;

// Checks mp4tree, audiodump and tagdump on short AAC files that sox and ffmpeg make afresh for
// each test, mostly by asking an independent program about the same file. Make builds the input;
// Mp4Tree and AtomicParsleyTree turn two different listings into the same tuples, so that they
// compare directly. Audio is compared decoded, as frame counts or an md5 of the samples, because
// tag writes change the file's bytes. The kill tests take one undisturbed write as their reference
// and hold the file after every interrupted write against it. The last test builds its damaged
// file by hand, byte by byte.
std::string ToolPath(const char* name)
{
    return (testsupport::BinaryDir() / "tools" / name).string();
}

// (type, start, size, depth) of each atom a tree lists.
using Atom = std::tuple<std::string, long long, long long, int>;

// Reads four fields at a time and stops at the first record that does not fit, keeping the tool's
// order. A bad exit status is only an EXPECT, so the caller still gets the atoms read so far.
std::vector<Atom> Mp4Tree(const std::string& path)
{
    const auto run = RunCommand({ToolPath("mp4tree"), path});
    EXPECT_EQ(run.status, 0);
    std::vector<Atom> atoms;
    std::istringstream in(run.output);
    std::string type;
    long long start = 0, size = 0;
    int depth = 0;
    while (in >> type >> start >> size >> depth)
        atoms.emplace_back(type, start, size, depth);
    return atoms;
}

// "     Atom mvhd @ 36 of size: 108, ends @ 144": the depth from the indent.
std::vector<Atom> AtomicParsleyTree(const std::string& path)
{
    // The status is not looked at here; a failed run shows as an empty list, which the caller
    // asserts against.
    const auto run = RunCommand({"AtomicParsley", path, "-T"});
    std::vector<Atom> atoms;
    std::istringstream in(run.output);
    for (std::string line; std::getline(in, line);) {
        const size_t at = line.find("Atom ");
        if (at == std::string::npos || line.find(" @ ") == std::string::npos)
            continue;
        size_t indent = 0;
        while (indent < at && line[indent] == ' ')
            ++indent;
        // The top level has no indent and each deeper level adds four spaces to a first one: 5
        // spaces give (5-1)/4 = 1, and 9 give 2.
        const int depth = indent == 0 ? 0 : int((indent - 1) / 4);
        // Skips "Atom ", five characters. In the sample line above "Atom" is at 5, the type runs
        // from 10 to 14, and sscanf starts at the " @ " there to read 36 and 108.
        const size_t typeAt = at + 5;
        const size_t typeEnd = line.find(" @ ", typeAt);
        const std::string type = line.substr(typeAt, typeEnd - typeAt);
        long long start = 0, size = 0;
        if (std::sscanf(line.c_str() + typeEnd, " @ %lld of size: %lld", &start, &size) == 2)
            atoms.emplace_back(type, start, size, depth);
    }
    return atoms;
}

// Makes two seconds of stereo sound and encodes it as AAC; the extension of `name`, or a "-f" in
// `extra`, decides the container. Returns the path, or an empty string if sox or ffmpeg fails, so
// callers must check it. The source stays beside the result as `name` + ".wav", a name that
// callers must not reuse for their output.
std::string Make(const testsupport::TempDir& dir, const std::string& name, const std::vector<std::string>& extra)
{
    const std::string wav = (dir / (name + ".wav")).string();
    const std::string out = (dir / name).string();
    if (RunCommand({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "2", "sine", "440", "sine", "660",
                    "fade", "0.2", "2", "0.2", "vol", "0.5"})
            .status != 0)
        return {};
    std::vector<std::string> ffmpeg{"ffmpeg", "-v", "error", "-y", "-i", wav, "-c:a", "aac"};
    // ffmpeg applies options to the output file that follows them, so the extra ones must come
    // before `out`.
    ffmpeg.insert(ffmpeg.end(), extra.begin(), extra.end());
    ffmpeg.push_back(out);
    return RunCommand(ffmpeg).status == 0 ? out : std::string();
}

} // namespace

TEST(Mp4Tools, TreeMatchesAtomicParsley)
{
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL("ffmpeg");
    REQUIRE_TOOL("AtomicParsley");
    testsupport::TempDir dir;
    const std::string art = (dir / "art.png").string();
    ASSERT_EQ(RunCommand({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "color=red:s=16x16", "-frames:v", "1", art}).status, 0);
    // The cases vary where "moov" lies (ffmpeg writes it last, "+faststart" moves it to the front)
    // and what metadata it holds.
    struct Case {
        const char* name;
        std::vector<std::string> ffmpeg;
        bool artwork;
    } cases[] = {
        {"last.m4a", {}, false},
        {"first.m4a", {"-movflags", "+faststart"}, false},
        {"tagged.m4a", {"-metadata", "title=A Title", "-metadata", "artist=Someone"}, false},
        {"art.m4a", {"-movflags", "+faststart", "-metadata", "title=Art"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Make(dir, c.name, c.ffmpeg);
        ASSERT_FALSE(path.empty());
        if (c.artwork) {
            // The artwork is added to the file itself, so both listings below are of the changed
            // file.
            ASSERT_EQ(RunCommand({"AtomicParsley", path, "--artwork", art, "--overWrite"}).status, 0);
        }
        const std::vector<Atom> ours = Mp4Tree(path);
        const std::vector<Atom> peer = AtomicParsleyTree(path);
        // With an empty list of ours the loop below would check nothing, and two empty lists would
        // compare equal.
        ASSERT_FALSE(ours.empty());
        ASSERT_FALSE(peer.empty());
        // Every atom we list is one the peer lists, at the same offset, size
        // and depth (the peer also descends into sample descriptions).
        const std::set<Atom> peerSet(peer.begin(), peer.end());
        for (const Atom& atom : ours)
            EXPECT_TRUE(peerSet.count(atom)) << std::get<0>(atom) << " @ " << std::get<1>(atom) << " size "
                                             << std::get<2>(atom) << " depth " << std::get<3>(atom);
        // The top level and the children of "moov" are the peer's, all of them.
        auto shallow = [](const std::vector<Atom>& atoms) {
            // Keeps file order, so comparing the vectors also catches a missing or reordered atom,
            // which the subset check above cannot see.
            std::vector<Atom> out;
            for (const Atom& a : atoms)
                if (std::get<3>(a) <= 1)
                    out.push_back(a);
            return out;
        };
        EXPECT_EQ(shallow(ours), shallow(peer));
        if (c.artwork) {
            // "covr" lies at depth 4 (moov, udta, meta, ilst, covr), below what the shallow
            // comparison covers, so its presence needs a check of its own.
            bool found = false;
            for (const Atom& a : ours)
                found = found || std::get<0>(a) == "covr";
            EXPECT_TRUE(found);
        }
    }
}

TEST(Mp4Tools, AudiodumpGivesFfmpegsFrameCountInAnyBlockOrder)
{
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL("ffmpeg");
    testsupport::TempDir dir;
    // The same sound once in an MP4 container and once as a bare ADTS stream, which has no atoms
    // to find frames by.
    for (const auto& [name, extra] : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {"plain.m4a", {}}, {"raw.aac", {"-f", "adts"}}}) {
        SCOPED_TRACE(name);
        const std::string path = Make(dir, name, extra);
        ASSERT_FALSE(path.empty());
        // Make has already used `name` + ".wav" for its source, hence the longer names.
        const std::string inOrder = (dir / (name + ".wav")).string() + ".out.wav";
        const std::string shuffled = (dir / (name + ".wav")).string() + ".shuffled.wav";
        ASSERT_EQ(RunCommand({ToolPath("audiodump"), path, inOrder}).status, 0);
        ASSERT_EQ(RunCommand({ToolPath("audiodump"), path, shuffled, "--shuffle"}).status, 0);
        // Whole files are compared, so reading the blocks in another order may not change a single
        // byte.
        EXPECT_EQ(testsupport::ReadFileBytes(inOrder), testsupport::ReadFileBytes(shuffled));
        const auto ffmpeg = RunCommand({"ffmpeg", "-v", "error", "-i", path, "-f", "f32le", "-"});
        const auto ours = RunCommand({"sox", "--i", "-s", inOrder});
        // A frame of ffmpeg's output is two channels of 4-byte floats, 8 bytes, so 705,600 bytes
        // would be 88,200 frames, the count that sox gives per channel.
        EXPECT_EQ(std::stoll(ours.output), (long long)(ffmpeg.output.size() / 8));
    }
}

// A file cut inside its media data still plays, and says its audio may be
// corrupt.
TEST(Mp4Tools, ACutFileStillPlaysWithItsCorruptText)
{
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL("ffmpeg");
    testsupport::TempDir dir;
    // "+faststart" puts "moov" ahead of the media data, so the cut at three quarters takes away
    // audio and leaves the index whole.
    const std::string path = Make(dir, "cut.m4a", {"-movflags", "+faststart"});
    ASSERT_FALSE(path.empty());
    auto bytes = testsupport::ReadFileBytes(path);
    bytes.resize(bytes.size() * 3 / 4);
    testsupport::WriteFileBytes(path, bytes);
    const std::string out = (dir / "cut.out.wav").string();
    // The shell joins standard error to the captured output, and exec puts the tool in its place,
    // so the status is the tool's own.
    const auto run = RunCommand({"sh", "-c", "exec \"$0\" \"$@\" 2>&1", ToolPath("audiodump"), path, out});
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.output.find("Corrupt file: File structure is incorrect. Audio data may be corrupt."), std::string::npos)
        << run.output;
    // The whole sound is about 88,200 frames; more than one second of it must survive the cut.
    EXPECT_GT(std::stoll(RunCommand({"sox", "--i", "-s", out}).output), 44100);
    const auto tags = RunCommand({ToolPath("tagdump"), path}).output;
    EXPECT_NE(tags.find("\"corrupt_text\":\"Corrupt file: File structure is incorrect. Audio data may be corrupt.\""),
              std::string::npos)
        << tags;
}

TEST(Mp4Tools, TagdumpShowsTheItemsMutagenWrote)
{
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL("ffmpeg");
    testsupport::TempDir dir;
    const std::string path = Make(dir, "tags.m4a", {});
    ASSERT_FALSE(path.empty());
    const std::string script = "import sys\nfrom mutagen.mp4 import MP4\nf = MP4(sys.argv[1])\n"
                               "f['\\xa9nam'] = ['Night \\u00e9']\nf['\\xa9ART'] = ['Band']\nf['\\xa9alb'] = ['Record']\n"
                               "f['\\xa9gen'] = ['Dub']\nf['\\xa9day'] = ['2001']\nf['tmpo'] = [174]\n"
                               "f['trkn'] = [(4, 9)]\nf.save()\n";
    ASSERT_EQ(RunCommand({testsupport::SystemPython(), "-c", script, path}).status, 0);
    const std::string json = RunCommand({ToolPath("tagdump"), path}).output;
    // The fragments fix the JSON types too: year is quoted text, while bpm and track are bare
    // numbers. Of the pair (4, 9) the 4 is the track.
    for (const char* expected : {"\"title\":\"Night \xC3\xA9\"", "\"artist\":\"Band\"", "\"album\":\"Record\"",
                                 "\"genre\":\"Dub\"", "\"year\":\"2001\"", "\"bpm\":174", "\"track\":4",
                                 "\"rate_text\":\"44.1k\"", "\"corrupt_text\":null"})
        EXPECT_NE(json.find(expected), std::string::npos) << expected << " in " << json;
}

// tagdump --write changes an MP4 file's texts as the program does: a fresh
// tagdump, ffprobe and mutagen read them back, and the audio is unchanged.
TEST(Mp4Tools, TagdumpWritesTextsThatPeersReadBack)
{
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL("ffmpeg");
    REQUIRE_TOOL("ffprobe");
    testsupport::TempDir dir;
    const std::string path = Make(dir, "write.m4a", {"-movflags", "+faststart"});
    ASSERT_FALSE(path.empty());
    // Hashes the decoded samples and not the file, since a new title must change the one but not
    // the other.
    const auto md5 = [&] { return RunCommand({"sh", "-c", "ffmpeg -v error -i \"$0\" -f f32le - | md5sum", path}).output; };
    const std::string before = md5();
    // The second title is written over the result of the first and is longer, so the stored text
    // has to grow in a file that the tool has already changed.
    for (const char* title : {"First title", "A second, rather longer title than the first one"}) {
        SCOPED_TRACE(title);
        const auto run = RunCommand({ToolPath("tagdump"), "--write", path, std::string("title=") + title, "artist=Writer",
                                     "genre=Dance Hall", "year=2026"});
        ASSERT_EQ(run.status, 0);
        const std::string json = RunCommand({ToolPath("tagdump"), path}).output;
        EXPECT_NE(json.find(std::string("\"title\":\"") + title + "\""), std::string::npos) << json;
        EXPECT_NE(json.find("\"genre\":\"Dance Hall\""), std::string::npos) << json;
        EXPECT_NE(json.find("\"year\":\"2026\""), std::string::npos) << json;
        // The output is compared whole, so both tags must be there, once each and with nothing
        // added.
        EXPECT_EQ(RunCommand({"ffprobe", "-v", "error", "-show_entries", "format_tags=title,artist", "-of",
                              "default=nw=1", path})
                      .output,
                  std::string("TAG:title=") + title + "\nTAG:artist=Writer\n");
        // Stored as "gnre" 126, which mutagen names from the genre list.
        const auto genre = RunCommand({testsupport::SystemPython(), "-c",
                                       "import sys\nfrom mutagen.mp4 import MP4\nprint(MP4(sys.argv[1])['\\xa9gen'][0])",
                                       path});
        EXPECT_EQ(genre.output, "Dance Hall\n");
        EXPECT_EQ(md5(), before);
        const auto tree = RunCommand({ToolPath("mp4tree"), path});
        EXPECT_EQ(tree.status, 0);
        // The newline and the space tie the match to the type column at the start of a line.
        EXPECT_NE(tree.output.find("\ngnre "), std::string::npos);
    }
}

namespace {

// Runs `tagdump --write` on a copy of `original` with `keys`, stopped with
// SIGKILL (strace's fault injection) at system calls of the write: a few
// chosen ones and, for each call the write makes, one at a random count
// (the seed is in the trace). Every run leaves the old file or the new one,
// never neither, with the original's decoded audio; the next write finishes
// and no temporary file stays behind (nor reaches the output).
void KillWritesAtRandomMoments(const std::string& original, const std::vector<std::string>& keys)
{
    // The song has a folder to itself so that a leftover file can be found by counting entries;
    // the log goes to the parent folder for the same reason. The folder is emptied first because
    // the function is called more than once with the same original.
    const std::filesystem::path folder = std::filesystem::path(original).parent_path() / "run";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directory(folder);
    const std::string path = (folder / "song.m4a").string();
    const auto decoded = [](const std::string& p) {
        return RunCommand({"sh", "-c", "ffmpeg -v error -i \"$0\" -f f32le - | md5sum", p}).output;
    };
    std::vector<std::string> write{ToolPath("tagdump"), "--write", path};
    write.insert(write.end(), keys.begin(), keys.end());
    const std::string audio = decoded(original);
    const auto oldBytes = testsupport::ReadFileBytes(original);
    // One clean run gives the new file and how often each call is made.
    const std::string calls = "openat,write,pwrite64,copy_file_range,fsync,fdatasync,rename,renameat,renameat2,unlink,close";
    const std::string log = (std::filesystem::path(original).parent_path() / "calls.log").string();
    std::filesystem::copy_file(original, path);
    // The leak check of the address sanitizer cannot run under a tracer, so it is turned off. -f
    // follows threads and child processes, and -o keeps the trace out of the tool's output.
    std::vector<std::string> traced{"env", "ASAN_OPTIONS=detect_leaks=0", "strace", "-f", "-qq", "-o", log,
                                    "-e", "trace=" + calls};
    traced.insert(traced.end(), write.begin(), write.end());
    ASSERT_EQ(RunCommand(traced).status, 0);
    const auto newBytes = testsupport::ReadFileBytes(path);
    // If the two were equal, the outcomes counted below could not be told apart.
    ASSERT_NE(newBytes, oldBytes);
    std::map<std::string, int> counts;
    {
        std::istringstream in(RunCommand({"cat", log}).output);
        for (std::string line; std::getline(in, line);) {
            // With -f a log line starts with the process number, so the name lies between the last
            // space before the first parenthesis and that parenthesis: in "4321 openat(" they are
            // at 4 and 11, giving six characters from 5. Lines without a parenthesis are passed
            // over.
            const size_t paren = line.find('(');
            const size_t space = line.rfind(' ', paren);
            if (paren != std::string::npos)
                counts[line.substr(space == std::string::npos ? 0 : space + 1, paren - (space == std::string::npos ? 0 : space + 1))]++;
        }
    }
    // Each pair is a call and which occurrence of it to stop at. If the write makes fewer such
    // calls, nothing is injected and the run counts as changed.
    std::vector<std::pair<std::string, int>> moments{{"write", 1}, {"write", 3}, {"fsync", 1}, {"rename", 1}, {"fsync", 2}};
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    // The clean run's count is the upper bound, so the random occurrence is one that the write is
    // known to reach.
    for (const auto& [call, count] : counts)
        if (count > 0 && calls.find(call) != std::string::npos)
            moments.emplace_back(call, std::uniform_int_distribution<int>(1, count)(random));
    int old = 0, changed = 0;
    for (const auto& [call, when] : moments) {
        SCOPED_TRACE(call + " #" + std::to_string(when));
        // The round before ended with the new file in place, so each one starts again from the
        // original.
        std::filesystem::remove(path);
        std::filesystem::copy_file(original, path);
        std::vector<std::string> killed{"env", "ASAN_OPTIONS=detect_leaks=0", "strace", "-f", "-o", "/dev/null", "-e",
                                        "trace=" + call, "-e",
                                        "inject=" + call + ":signal=KILL:when=" + std::to_string(when)};
        killed.insert(killed.end(), write.begin(), write.end());
        // The status is ignored: a killed run is meant to fail. What counts is the file it leaves.
        RunCommand(killed);
        ASSERT_TRUE(std::filesystem::exists(path)) << "the song file is missing";
        const auto bytes = testsupport::ReadFileBytes(path);
        ASSERT_TRUE(bytes == oldBytes || bytes == newBytes) << "neither the old nor the new file";
        (bytes == oldBytes ? old : changed) += 1;
        EXPECT_EQ(decoded(path), audio);
        // This write runs over whatever the killed one left, a temporary file included. It must
        // give the same bytes whether it starts from the old or the new file.
        ASSERT_EQ(RunCommand(write).status, 0);
        EXPECT_EQ(testsupport::ReadFileBytes(path), newBytes);
        // The song itself is the one entry allowed.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1);
    }
    // Both outcomes must occur, or the kills all fell on one side of the replacement and showed
    // little.
    EXPECT_GT(old, 0);
    EXPECT_GT(changed, 0);
}

} // namespace

// The full copy (a new title with the program's items), the rewrite around
// a grown "moov" and the cover art (both through the art route) each
// survive a kill at any moment.
TEST(Mp4Tools, AKilledRewriteLeavesTheOldOrTheNewFile)
{
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL("ffmpeg");
    REQUIRE_TOOL("strace");
    testsupport::TempDir dir;
    // Both calls below work on copies, so they share one original.
    const std::string original = Make(dir, "original.m4a", {"-movflags", "+faststart"});
    ASSERT_FALSE(original.empty());
    const std::string png = (dir / "cover.png").string();
    ASSERT_EQ(RunCommand({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "color=green:s=24x24", "-frames:v", "1", png})
                  .status,
              0);
    {
        SCOPED_TRACE("full copy");
        // A failed ASSERT leaves only the helper, so the cover art is still tried after a failure
        // here.
        KillWritesAtRandomMoments(original, {"title=New"});
    }
    {
        SCOPED_TRACE("cover art through the rewrite");
        KillWritesAtRandomMoments(original, {"art=" + png});
    }
}

// An atom that does not parse is said on standard error: standard output
// keeps only mp4tree's "TYPE START SIZE DEPTH" lines.
TEST(Mp4Tools, ABadAtomIsLoggedOffTheTreeLines)
{
    testsupport::TempDir dir;
    // An atom is a 4-byte big-endian size that counts its own 8-byte header, then the type, then
    // the payload: 12 bytes of payload give 00 00 00 14.
    auto atom = [](const std::string& type, const std::string& payload) {
        const uint32_t size = uint32_t(8 + payload.size());
        std::string bytes{char(size >> 24), char(size >> 16), char(size >> 8), char(size)};
        return bytes + type + payload;
    };
    // "moov" holds a "mvhd" stand-in, then a child whose type is no text.
    const std::string file = atom("ftyp", std::string("M4A \0\0\0\0M4A ", 12)) +
                             atom("moov", atom("free", std::string(4, '\0')) + atom(std::string("\x01\x02\x03\x04", 4), std::string(8, '\0')));
    const std::string path = (dir / "bad.m4a").string();
    testsupport::WriteFileBytes(path, std::vector<uint8_t>(file.begin(), file.end()));
    const std::string errors = (dir / "stderr.txt").string();
    // Standard error goes to a file of its own so that each stream can be checked alone.
    const auto run = RunCommand({"sh", "-c", "exec \"$0\" \"$1\" 2>\"$2\"", ToolPath("mp4tree"), path, errors});
    EXPECT_EQ(run.status, 1);
    std::istringstream lines(run.output);
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
        std::istringstream fields(line);
        std::string type, rest;
        long long start = 0, size = 0;
        int depth = 0;
        // The fifth read must fail: a line has four fields and no more.
        EXPECT_TRUE(fields >> type >> start >> size >> depth && !(fields >> rest)) << line;
    }
    // With no lines at all the loop would have checked nothing; the good atoms must still be
    // listed although the status is 1.
    EXPECT_GE(count, 1) << run.output;
    const auto logged = testsupport::ReadFileBytes(errors);
    const std::string log(logged.begin(), logged.end());
    EXPECT_NE(log.find("\"????\" at 40"), std::string::npos) << log;
}
