// Hot cues set from a controller's pads on a real deck reach the file's own
// tags once the track is ejected: vorbiscomment reads them from an Ogg file
// made by oggenc, mutagen from an MP3 made by lame; ffmpeg finds the audio
// unchanged.
#include "core/UserIOHub.h"
#include "core/UserIOMessageData.h"
#include "deck/TurntableDecoder.h"
#include "library/songs/SongInfo.h"
#include "tests/library/WriterDeckRig.h"
#include "tests/support/Markers2Entries.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>

namespace {

using testsupport::RunCommand;

class PadCueTagsTest : public decktest::WriterDeckRigTest {
protected:
    static void Pad(int32_t id, int32_t property)
    {
        SendUserIOMessage(id, NewUserIOIntMessage(id, kDefaultDecks, 0, 1, property));
        SendUserIOMessage(id, NewUserIOIntMessage(id, kDefaultDecks, 0, 0, property));
    }
    std::string AudioMd5(const std::string& path)
    {
        const auto result = RunCommand({"ffmpeg", "-v", "error", "-i", path, "-map", "0:a", "-f", "md5", "-"});
        EXPECT_EQ(result.status, 0);
        return result.output;
    }
    std::string Cues(const std::string& block) { return Markers2Entries(block, "CUE", m_dir.Path()); }
    // The marker block of the file as its own format's reader sees it.
    std::string MarkerBlock(const std::string& path, bool mp3)
    {
        if (!mp3) {
            const auto listed = RunCommand({"vorbiscomment", "-l", path});
            EXPECT_EQ(listed.status, 0) << listed.output;
            const std::string key = "TARVEX_MARKERS2=";
            const size_t at = listed.output.find(key);
            if (at == std::string::npos)
                return {};
            // The value runs on over the lines that hold only base64.
            std::string block;
            size_t line = at + key.size();
            while (line < listed.output.size()) {
                const size_t end = std::min(listed.output.find('\n', line), listed.output.size());
                const std::string text = listed.output.substr(line, end - line);
                if (line != at + key.size() &&
                    text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=") !=
                        std::string::npos)
                    break;
                block += text;
                line = end + 1;
            }
            return block;
        }
        const std::string script = (m_dir / "geob.py").string();
        std::ofstream(script) << "import sys\nfrom mutagen.id3 import ID3\n"
                                 "for f in ID3(sys.argv[1]).getall('GEOB'):\n"
                                 "    if f.desc == 'Tarvex Markers2':\n"
                                 "        print(f.data[2:].split(b'\\0')[0].decode())\n";
        const auto read = RunCommand({testsupport::SystemPython(), script, path});
        EXPECT_EQ(read.status, 0) << read.output;
        return read.output;
    }

    testsupport::TempDir m_dir;
};

TEST_F(PadCueTagsTest, CuesSetFromThePadsAreInTheTagsAfterTheEject)
{
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL("ffmpeg");
    REQUIRE_TOOL(testsupport::SystemPython());
    for (const bool mp3 : {false, true}) {
        if (mp3 ? !testsupport::HaveTool("lame") : !testsupport::HaveTool("oggenc") || !testsupport::HaveTool("vorbiscomment")) {
            ADD_FAILURE() << "missing lame, oggenc or vorbiscomment";
            continue;
        }
        const std::string wav = (m_dir / "t.wav").string();
        const std::string file = (m_dir / (mp3 ? "t.mp3" : "t.ogg")).string();
        ASSERT_EQ(RunCommand({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "8", "sine", "440"})
                      .status,
                  0);
        ASSERT_EQ((mp3 ? RunCommand({"lame", "--quiet", "-b", "192", wav, file})
                       : RunCommand({"oggenc", "-Q", wav, "-o", file}))
                      .status,
                  0);
        const std::string md5 = AudioMd5(file);
        CSongInfo* song = LoadOnDeck0(file);
        ASSERT_NE(song, nullptr);
        ASSERT_TRUE(decktest::PumpUntil([&] { return song->IsInformationReady(); }));
        // Hot cue 2 where the deck stands (its pad on an unset cue), cue 4
        // by its set button, cue 1 set and deleted again.
        manager->GetEngine(0)->SeekToMs(2500.0, ESeekRamps::kClear);
        Pad(kCuePoint, 1);
        manager->GetEngine(0)->SeekToMs(4000.0, ESeekRamps::kClear);
        Pad(kCuePointSet, 3);
        Pad(kCuePoint, 0);
        Pad(kCuePointDelete, 0);
        EjectAndWrite(song);

        const std::string cues = "\n" + Cues(MarkerBlock(file, mp3));
        EXPECT_NE(cues.find("\n1 2500 CC8800\n"), std::string::npos) << (mp3 ? "MP3: " : "Ogg: ") << cues;
        EXPECT_NE(cues.find("\n3 4000 CCCC00\n"), std::string::npos) << cues;
        EXPECT_EQ(cues.find("\n0 "), std::string::npos) << "cue 1 was deleted: " << cues;
        EXPECT_EQ(AudioMd5(file), md5);
        song->Release();
    }
}

} // namespace
