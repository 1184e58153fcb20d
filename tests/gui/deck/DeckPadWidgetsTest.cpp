// The cue rows and the tap readout of a real deck: the deck manager's deck 0
// with a generated song and its own hot cue and tap tempo controllers, the
// widgets on the toolkit fixture. A controller's bank buttons page the cue
// rows; clicks on the tap readout measure 120 BPM, which the readout shows
// and, five beats after the last tap, the song takes (queued for its tags).
#include "control/UserIOPlayers.h"
#include "core/MessageNames.h"
#include "core/UserIOMessageData.h"
#include "deck/Deck.h"
#include "deck/DeckManager.h"
#include "deck/beatgrid/BeatGrid.h"
#include "deck/beatgrid/BeatGridHolder.h"
#include "gui/deck/GUIMarker.h"
#include "gui/deck/GUITapTempoControls.h"
#include "gui/toolkit/BuiltInSkin.h"
#include "gui/toolkit/GUIFlowContainers.h"
#include "library/songs/SongRecordServices.h"
#include "tests/gui/toolkit/GUITestFixture.h"
#include "tests/support/GeneratorFormat.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

struct CountingWriter : ISongWriterLink {
    void QueueMarkerWrite(CSongInfo*) override { ++markerWrites; }
    void QueueFullWrite(CSongInfo*) override { ++fullWrites; }
    bool IsSongNotInUse(CSongInfo*) override { return true; }
    int markerWrites = 0;
    int fullWrites = 0;
};

class DeckPadWidgetsTest : public GUIToolkitFixture {
protected:
    void SetUp() override
    {
        GUIToolkitFixture::SetUp();
        InstallBuiltInSkin();
        InstallSongBeatGridHolders();
        m_gridsWere = IsBeatGridEnabled();
        SetBeatGridEnabled(false); // the readout's taps measure a tempo
        songrecord::SetWriterLink(&m_writer);
        m_decks = std::make_unique<CDeckManager>(1);
        gDeckManager = m_decks.get();
        m_song = new testsupport::CGeneratorSong(44100.0, 44100 * 60);
        ASSERT_TRUE(m_decks->GetDeck(0)->LoadSongIntoBuffer(m_song, nullptr));
    }
    void TearDown() override
    {
        m_router.SetRoot(nullptr);
        m_root.reset();
        m_decks->EjectAllDecks();
        DeliverPostedMessages();
        gDeckManager = nullptr;
        m_decks.reset();
        m_song->Drop();
        songrecord::SetWriterLink(nullptr);
        SetBeatGridEnabled(m_gridsWere);
        GUIToolkitFixture::TearDown();
    }
    static void Send(int32_t id, int32_t value, int32_t property)
    {
        SendUserIOMessage(id, NewUserIOIntMessage(id, kDefaultDecks, 0, value, property));
    }

    CountingWriter m_writer;
    std::unique_ptr<CDeckManager> m_decks;
    testsupport::CGeneratorSong* m_song = nullptr;
    bool m_gridsWere = true;
};

TEST_F(DeckPadWidgetsTest, TheBankButtonsPageTheCueRows)
{
    auto* column = new CGUIVerticalFlowContainer();
    std::vector<CGUIMarker*> rows;
    for (const char16_t* number : {u"0", u"3", u"5"}) {
        auto* row = new CGUIMarker();
        SGUIAttributes attributes;
        attributes.Add(u"deck_id", u"0");
        attributes.Add(u"number", number);
        row->ApplyAttributes(attributes);
        column->AddChild(row);
        rows.push_back(row);
    }
    m_root.reset(column);
    m_router.SetRoot(column);
    column->AttachToParent(nullptr);
    column->SetBounds(10, 10, column->GetWidth(), column->GetHeight());
    Tick();
    // The bank offset as the controller publishes it: 0 shows rows 0..4.
    struct Step {
        int32_t property; // 1 up, 0 down
        bool row0, row3, row5;
    };
    // Up to 1 (rows 1..5), 2, 3, 3 (the top), then down to 2, 1 and 0.
    const Step steps[] = {{1, false, true, true}, {1, false, true, true}, {1, false, true, true},
                          {1, false, true, true}, {0, false, true, true}, {0, false, true, true},
                          {0, true, true, false}};
    int index = 0;
    for (const Step& step : steps) {
        Send(kCuePointOffset, 1, step.property);
        Send(kCuePointOffset, 0, step.property);
        Tick();
        EXPECT_EQ(rows[0]->IsVisible(), step.row0) << "step " << index;
        EXPECT_EQ(rows[1]->IsVisible(), step.row3) << "step " << index;
        EXPECT_EQ(rows[2]->IsVisible(), step.row5) << "step " << index;
        ++index;
    }
}

TEST_F(DeckPadWidgetsTest, TapsOnTheReadoutMeasureTheTempoAndTheSongTakesIt)
{
    auto* tap = new CGUITapTempoControl();
    SGUIAttributes attributes;
    attributes.Add(u"deck_id", u"0");
    attributes.Add(u"min_width", u"99");
    attributes.Add(u"min_height", u"20");
    tap->ApplyAttributes(attributes);
    m_root.reset(tap);
    tap->AttachToParent(nullptr);
    tap->SetBounds(20, 20, 99, 20);
    Tick();
    const int32_t states[] = {1, 2, 3, 3, 4};
    for (int i = 0; i < 5; ++i) {
        if (i > 0)
            Advance(500 - 16);
        tap->MouseDown(nullptr, 0);
        tap->MouseUp(nullptr, 0);
        Tick();
        EXPECT_EQ(tap->GetState(), states[i]) << "tap " << i + 1;
    }
    EXPECT_EQ(tap->ValueText(), u"120.00");
    EXPECT_EQ(m_song->GetBpm(), 0.0);
    // More than five beats of 120 BPM after the last tap.
    Advance(2500 - 16);
    Tick();
    Tick();
    EXPECT_NEAR(m_song->GetBpm(), 120.0, 1e-9);
    EXPECT_EQ(m_writer.fullWrites, 1);
    Tick(); // the readout hears of it at the next tick
    EXPECT_EQ(tap->GetState(), 0);
}

} // namespace
