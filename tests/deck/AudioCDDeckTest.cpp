// A CD track of a disc image loads on a deck through the deck manager, the
// same road as a file, and its engine plays the disc's samples.
// Test label: threads (the deck's reader thread)
#include "deck/DeckManager.h"
#include "formats/AudioCDInfo.h"
#include "tests/deck/DeckTestRig.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TestSupport.h"

#include <cmath>
#include <fstream>

using namespace decktest;

namespace {

class AudioCDDeckTest : public DeckRigTest {};

TEST_F(AudioCDDeckTest, ACDTrackLoadsAndPlaysOnADeck)
{
    REQUIRE_TOOL("sox");
    testsupport::TempDir dir;
    const std::string wav = (dir / "a.wav").string(), raw = (dir / "disc.bin").string();
    // 3 s of a 1 kHz sine at half scale: 225 sectors.
    ASSERT_EQ(testsupport::RunCommand({"sox", "-r", "44100", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth",
                                       "132300s", "sine", "1000", "vol", "0.5"})
                  .status,
              0);
    ASSERT_EQ(testsupport::RunCommand({"sox", wav, "-t", "raw", raw}).status, 0);
    std::ofstream(dir / "disc.cue") << "FILE \"disc.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n";
    testsupport::ScopedEnvironment env;
    env.Set("TARVEX_CD_IMAGE", (dir / "disc.cue").string());

    CSongInfo* song = CreateAudioCDTrackForPath(u"cdrom:image/Track 1");
    ASSERT_NE(song, nullptr);
    song->AddRef();
    ASSERT_TRUE(manager->LoadSongToDeck(0, song));
    EXPECT_EQ(manager->GetSong(0), song);

    Engine(0).TogglePlay(EPlay::kPlay, ERamp::kFlagOnly);
    ASSERT_TRUE(PumpUntil([&] {
        Render(0, 1);
        return Engine(0).IsPlayheadMoving();
    }));
    // Half a second of output from the first sound on (the reader fills
    // the cache meanwhile).
    double sum = 0.0;
    int count = 0;
    ASSERT_TRUE(PumpUntil([&] {
        float out[64];
        Engine(0).RenderBlock(out, 32);
        for (int i = 0; i < 64; i += 2) {
            if (count == 0 && out[i] == 0.0f)
                continue;
            sum += double(out[i]) * out[i];
            ++count;
        }
        return count >= 22050;
    }));
    const double rms = std::sqrt(sum / count);
    EXPECT_NEAR(rms, 0.5 / std::sqrt(2.0), 0.05) << "the deck played silence or something else";
    manager->UnloadSongEverywhere(song);
    song->Release();
}

} // namespace
