// Real Ogg Vorbis files on the deck manager's decks: a file that holds no
// playable stream is refused and announced as unsupported; a good one is
// decoded with nothing but GUI ticks (task-list passes) waking its reader.
#include "deck/DeckManager.h"

#include "deck/cache/VAdariroDodAzadoz.h"
#include "formats/OggVorbisInfo.h"
#include "tests/deck/DeckTestRig.h"
#include "tests/formats/OggVorbisTestSupport.h"

using namespace decktest;

namespace {

struct OggSong {
    COggVorbisInfo* song;
    explicit OggSong(const std::string& path) : song(new COggVorbisInfo(0, oggtest::Wide(path).c_str())) { song->AddRef(); }
    ~OggSong() { song->Release(); }
    OggSong(const OggSong&) = delete;
    OggSong& operator=(const OggSong&) = delete;
};

class DeckOggLoadTest : public DeckRigTest {};

TEST_F(DeckOggLoadTest, UnplayableFilesAreRefusedAndAGoodOneDecodesOnGuiTicksAlone)
{
    REQUIRE_OGG_TOOLS();
    testsupport::TempDir dir;
    const std::string good = oggtest::MakeOgg(dir, "good", 44100, 2, "3");
    ASSERT_FALSE(good.empty());
    const auto bytes = testsupport::ReadFileBytes(good);
    const std::string garbage = (dir / "garbage.ogg").string();
    testsupport::WriteFileBytes(garbage, std::vector<unsigned char>(4096, 0x5a));
    const std::string cut = (dir / "cut.ogg").string();
    testsupport::WriteFileBytes(cut, std::vector<unsigned char>(bytes.begin(), bytes.begin() + 1000));

    MessageLog unsupportedLog(kUnsupportedSongDeck);
    for (const std::string& path : {garbage, cut}) {
        SCOPED_TRACE(path);
        OggSong bad(path);
        const size_t before = unsupportedLog.entries.size();
        ASSERT_TRUE(manager->LoadSongToDeck(1, bad.song));
        EXPECT_EQ(manager->GetSong(1), nullptr);
        ASSERT_EQ(unsupportedLog.entries.size(), before + 1);
        EXPECT_EQ(unsupportedLog.entries.back().data, bad.song);
        EXPECT_EQ(bad.song->GetCorruptMessage().value_or(u""), COggVorbisInfo::kNotPlayableText);
    }

    OggSong song(good);
    ASSERT_TRUE(manager->LoadSongToDeck(1, song.song));
    ASSERT_EQ(manager->GetSong(1), song.song);
    EXPECT_EQ(unsupportedLog.entries.size(), 2u);
    VAdariroDodAzadoz* cache = manager->GetBuffer(1);
    ASSERT_NE(cache, nullptr);
    ASSERT_NE(manager->GetReader(1), nullptr);
    EXPECT_TRUE(manager->GetReader(1)->IsTicked());
    // No engine renders and nothing calls WakeBufferReader: only the ticks.
    EXPECT_TRUE(PumpUntil([&] { return cache->FindBlock(0) != nullptr && cache->FindBlock(1) != nullptr; }));
    EXPECT_FALSE(song.song->IsCorrupt());
    manager->LoadSongToDeck(1, nullptr, nullptr, true);
}

} // namespace
