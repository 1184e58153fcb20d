#pragma once

// The deck rig with the program's song writer in place of the counting one:
// real tag writes of songs that real decks load and eject.
#include "core/TextConversion.h"
#include "formats/SongFormats.h"
#include "library/SongWriterManager.h"
#include "tests/deck/DeckTestRig.h"

#include <memory>
#include <string>

namespace decktest {

class WriterDeckRigTest : public DeckRigTest {
protected:
    void SetUp() override
    {
        DeckRigTest::SetUp();
        songWriter = std::make_unique<CSongWriterManager>();
        songrecord::SetWriterLink(songWriter.get());
    }
    void TearDown() override
    {
        songrecord::SetWriterLink(nullptr);
        songWriter.reset();
        DeckRigTest::TearDown();
    }
    // A record of the file (one reference for the test) loaded on deck 0.
    CSongInfo* LoadOnDeck0(const std::string& path)
    {
        CSongInfo* song = CreateSongInfoForPath(0, Utf8ToWide(path).c_str(), false);
        EXPECT_NE(song, nullptr);
        if (song == nullptr)
            return nullptr;
        song->AddRef();
        EXPECT_TRUE(manager->LoadSongToDeck(0, song));
        return song;
    }
    // Ejects deck 0 and waits for the song's tag writes.
    void EjectAndWrite(CSongInfo* song)
    {
        manager->LoadSongToDeck(0, nullptr, nullptr, true);
        EXPECT_TRUE(PumpUntil([&] { return !songWriter->IsTagWritePending(song); }));
    }

    std::unique_ptr<CSongWriterManager> songWriter;
};

} // namespace decktest
