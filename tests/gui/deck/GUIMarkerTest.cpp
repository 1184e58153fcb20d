// The cue marker row on the toolkit fixture with the built-in skin and a
// stand-in player manager holding one song: paging by kCuePointOffset, a
// cue at 0 ms, the palette on set and unset cues (colour, tag write,
// kSongMarkerChanged), the empty swatch after a profile change, and the
// UserIO bindings of its buttons.
#include "core/MessageNames.h"
#include "core/UserIOMessageData.h"
#include "deck/VirtualPlayerManager.h"
#include "gui/deck/GUIDigitDisplays.h"
#include "gui/deck/GUIMarker.h"
#include "gui/toolkit/BuiltInSkin.h"
#include "gui/toolkit/ColorManager.h"
#include "gui/toolkit/GUIButton.h"
#include "gui/toolkit/GUIColorPicker.h"
#include "gui/toolkit/GUIDrawing.h"
#include "gui/toolkit/GUIFlowContainers.h"
#include "library/songs/SongMarker.h"
#include "library/songs/SongRecordServices.h"
#include "tests/gui/toolkit/GUITestFixture.h"
#include "tests/support/GeneratorFormat.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace {

// Exercises rows of cue markers through real clicks, messages and redraws, and checks the cue
// data, the bus traffic and the drawn pixels. The rows read their song from CSongPlayers, which
// has one for index 0 only, while tag writes end up as pointers in CCountingWriter. MakeRows
// builds the widget tree and has to run before any click, since it also gives the router its root.
// SetCue changes the song without announcing it, so tests redraw or tick before they look at a
// row.
class CSongPlayers : public CVirtualPlayerManager {
public:
    CSongPlayers() : CVirtualPlayerManager(4) {}
    CTurntableDecoder* GetDecoder(int32_t) override { return nullptr; }
    int32_t GetLoopSlot(int32_t) override { return 9; }
    void ResetLoopSlot(int32_t, int32_t) override {}
    void NextLoopSlot(int32_t, bool) override {}
    void PreviousLoopSlot(int32_t, bool) override {}
    CSongInfo* GetSong(int32_t index) override { return index == 0 ? song : nullptr; }
    CSongInfo* song = nullptr;
};

// Stores the pointers without taking a reference, in the order queued, so a test can check both
// which song was written and how often.
class CCountingWriter : public ISongWriterLink {
public:
    void QueueMarkerWrite(CSongInfo* song) override { markerWrites.push_back(song); }
    void QueueFullWrite(CSongInfo*) override {}
    bool IsSongNotInUse(CSongInfo*) override { return true; }
    std::vector<CSongInfo*> markerWrites;
};

class MarkerTest : public GUIToolkitFixture {
protected:
    void SetUp() override
    {
        GUIToolkitFixture::SetUp();
        InstallBuiltInSkin();
        m_song = new testsupport::CGeneratorSong(44100.0, 44100 * 60);
        m_players.song = m_song;
        songrecord::SetWriterLink(&m_writer);
    }
    void TearDown() override
    {
        // The router and the writer link hold plain pointers, so the router lets go of the tree
        // before it is destroyed, and the link is cleared before m_writer goes away with the
        // fixture.
        m_router.SetRoot(nullptr);
        m_root.reset();
        songrecord::SetWriterLink(nullptr);
        m_song->Drop();
        GUIToolkitFixture::TearDown();
    }

    // Rows 0..count-1 of deck 0 in a vertical container.
    std::vector<CGUIMarker*> MakeRows(int count)
    {
        auto* column = new CGUIVerticalFlowContainer();
        std::vector<CGUIMarker*> rows;
        for (int i = 0; i < count; ++i) {
            auto* row = new CGUIMarker();
            row->playerManager = &m_players;
            // One character per number, so this works for rows 0 to 9 and count must not exceed
            // 10.
            const std::u16string number = std::u16string(1, char16_t(u'0' + i));
            SGUIAttributes attributes;
            attributes.Add(u"deck_id", u"0");
            attributes.Add(u"number", number);
            attributes.Add(u"hgap", u"2");
            row->ApplyAttributes(attributes);
            // Assigned again so that the row ends up with this manager whatever ApplyAttributes
            // did to the field.
            row->playerManager = &m_players;
            column->AddChild(row);
            rows.push_back(row);
        }
        m_root.reset(column);
        m_router.SetRoot(column);
        column->AttachToParent(nullptr);
        // The top edge of 10 is what the paging test later expects of the first visible row.
        column->SetBounds(10, 10, column->GetWidth(), column->GetHeight());
        column->RelayoutAndRedraw(true);
        Tick();
        return rows;
    }
    // The value goes into start unscaled, whatever the parameter is called: 10000 comes back from
    // the time display as 10000.0f.
    void SetCue(int n, int32_t samples, uint32_t colour)
    {
        std::lock_guard<CLock> guard(CSongInfo::SongDataLock());
        CSongMarker* cue = m_song->GetCuePoint(n);
        cue->start = samples;
        cue->colour = colour;
        cue->kind = CSongMarker::kCue;
    }
    uint32_t CueColour(int n)
    {
        std::lock_guard<CLock> guard(CSongInfo::SongDataLock());
        return m_song->GetCuePoint(n)->colour;
    }
    void Redraw(CGUIElement* element)
    {
        BeginLayerDraw();
        element->Draw();
        EndLayerDraw();
    }
    SGUIPoint SwatchCentre(CGUIMarker* row)
    {
        // Read afresh on each call, because paging and relayout can move the row.
        const CBigRect r = row->GetSwatchRect();
        return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    }
    // Opens the palette on the row's swatch and picks the swatch in
    // `row` x `column` of the 6 x 3 grid; false when no palette opened.
    bool Pick(CGUIMarker* row, int32_t paletteRow, int32_t paletteColumn)
    {
        // The first click, on the row's swatch, has to open the palette; the second lands on a
        // colour. A true result means only that the second click was made, so callers check the
        // colour themselves.
        const SGUIPoint at = SwatchCentre(row);
        Press(at.x, at.y);
        Release(at.x, at.y);
        if (!row->GetPalette()->IsOpen())
            return false;
        const CBigRect p = row->GetPalette()->GetRect();
        // Skips whole cells, then the gap, then goes 5 pixels into the swatch. For column 2 that
        // is two cell widths plus kGap plus 5 from the palette's left edge.
        const int32_t x = p.left + paletteColumn * CGUIColorPicker::kCellWidth + CGUIColorPicker::kGap + 5;
        const int32_t y = p.top + paletteRow * CGUIColorPicker::kCellHeight + CGUIColorPicker::kGap + 5;
        Press(x, y);
        Release(x, y);
        return true;
    }

    CSongPlayers m_players;
    CCountingWriter m_writer;
    testsupport::CGeneratorSong* m_song = nullptr;
};

TEST_F(MarkerTest, TheCueOffsetShowsItsPageOfFiveAndTakesTheOthersOutOfTheLayout)
{
    std::vector<CGUIMarker*> rows = MakeRows(10);
    CValueController offset;
    RegisterUserOutputController(kCuePointOffset, &offset, 0, kDefaultDecks);
    offset.value = 5;
    Ticks(3);
    for (int i = 0; i < 10; ++i) {
        // With an offset of 5, rows 5 to 9 stay and rows 0 to 4 go. Hidden rows must also give up
        // their space, or the page would start below a blank area.
        EXPECT_EQ(rows[i]->IsVisible(), i >= 5) << i;
        EXPECT_EQ(rows[i]->TakesUpSpace(), i >= 5) << i;
    }
    // The parent lays out again: row 5 now stands where row 0 stood.
    Ticks(3);
    EXPECT_EQ(rows[5]->GetRect().top, 10);
    offset.value = 0;
    // Six ticks cover both the change of visibility and the relayout, which were given three each
    // above.
    Ticks(6);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(rows[i]->IsVisible(), i < 5) << i;
    EXPECT_EQ(rows[0]->GetRect().top, 10);
    // offset is a local variable, so it must be unregistered before the test returns. The checks
    // above are EXPECT, not ASSERT, so a failure still reaches this call.
    UnregisterUserOutputController(kCuePointOffset, &offset, 0, kDefaultDecks);
}

TEST_F(MarkerTest, ACueAtZeroCountsAsSetAndShowsItsTimeAndColour)
{
    std::vector<CGUIMarker*> rows = MakeRows(2);
    // Position 0 is the edge case: a test for non-zero instead of for the unset value -1 would
    // treat this cue as missing.
    SetCue(0, 0, 0x00CC44);
    Redraw(rows[0]);
    Redraw(rows[1]);
    EXPECT_TRUE(rows[0]->GetTimeDisplay()->IsTimeShown());
    EXPECT_EQ(rows[0]->GetTimeDisplay()->GetTime(), 0.0f);
    EXPECT_EQ(rows[0]->GetSwatchColor(), 0x00CC44u);
    const SGUIPoint swatch = SwatchCentre(rows[0]);
    EXPECT_EQ(LayerPixel(swatch.x, swatch.y), 0x00CC44u);
    // Cue 1 unset (-1): no time, the empty colour.
    EXPECT_FALSE(rows[1]->GetTimeDisplay()->IsTimeShown());
    EXPECT_EQ(rows[1]->GetSwatchColor(), rows[1]->GetEmptyColor());
    // Cue positions are milliseconds.
    SetCue(1, 10000, 0xCC0000);
    Redraw(rows[1]);
    EXPECT_FLOAT_EQ(rows[1]->GetTimeDisplay()->GetTime(), 10000.0f);
    // The digits count from one while the number attribute counts from zero, so row 0 reads "1".
    EXPECT_EQ(rows[0]->GetDigits()->Text(), u"1");
    EXPECT_EQ(rows[1]->GetDigits()->Text(), u"2");
}

TEST_F(MarkerTest, APaletteColourPickedForASetCueColoursItWritesTheTagsAndTellsTheBus)
{
    std::vector<CGUIMarker*> rows = MakeRows(1);
    SetCue(0, 44100, 0x0000CC);
    Tick();
    // Created after the row and the cue are ready, so it records only what the pick causes.
    CRecordingReceiver bus({kSongMarkerChanged});
    ASSERT_TRUE(Pick(rows[0], 0, 0)); // 0xCC0000
    Tick();
    EXPECT_FALSE(rows[0]->GetPalette()->IsOpen());
    EXPECT_EQ(CueColour(0), 0xCC0000u);
    // Comparing the whole list also proves that one pick queues exactly one write.
    EXPECT_EQ(m_writer.markerWrites, std::vector<CSongInfo*>{m_song});
    const CRecordingReceiver::Record* changed = nullptr;
    // Filtered by sender because the palette can send the same message; only the one from the row
    // carries the song that is checked below.
    for (const auto& r : bus.records)
        if (r.sender == rows[0])
            changed = &r;
    ASSERT_NE(changed, nullptr);
    EXPECT_EQ(changed->data, static_cast<void*>(m_song));
    Redraw(rows[0]);
    const SGUIPoint swatch = SwatchCentre(rows[0]);
    EXPECT_EQ(LayerPixel(swatch.x, swatch.y), 0xCC0000u);

    // Row 5, column 2 of the palette.
    ASSERT_TRUE(Pick(rows[0], 5, 2));
    EXPECT_EQ(CueColour(0), 0xCC0044u);
}

TEST_F(MarkerTest, APaletteOnAnUnsetCueChangesNothing)
{
    std::vector<CGUIMarker*> rows = MakeRows(1);
    CRecordingReceiver bus({kSongMarkerChanged});
    // The swatch of an unset cue opens nothing.
    EXPECT_FALSE(Pick(rows[0], 0, 0));
    // A pick arriving anyway (a palette opened before the cue went) changes nothing.
    rows[0]->GetPalette()->chosenColor = 0xCC0000;
    // Imitates the palette's own notice, with the palette as sender, so the row has to check the
    // cue again when the pick arrives.
    SendInternalMessage(kSongMarkerChanged, nullptr, rows[0]->GetPalette());
    EXPECT_EQ(CueColour(0), 0u);
    EXPECT_FALSE(m_song->GetCuePoint(0)->IsSet());
    EXPECT_TRUE(m_writer.markerWrites.empty());
    // The message sent by hand above is on the bus too, so the test rules out the row as sender
    // and does not expect an empty list.
    for (const auto& r : bus.records)
        EXPECT_NE(r.sender, rows[0]);
}

TEST_F(MarkerTest, AProfileChangeRecoloursTheEmptySwatch)
{
    CColorManager& colours = GetColorManager();
    // The colour manager is shared, so the profile number is saved here and put back at the end.
    const uint32_t before = colours.GetCurrentProfile();
    colours.SetCurrentProfile(0);
    colours.SetColorFromText(u"kRGBButton", u"112233");
    // SetColorFromText writes to the current profile, so each colour needs its profile selected
    // first. Profile 1 stays current, which is why the first drawing shows 445566.
    colours.SetCurrentProfile(1);
    colours.SetColorFromText(u"kRGBButton", u"445566");
    std::vector<CGUIMarker*> rows = MakeRows(1);
    Redraw(rows[0]);
    const SGUIPoint swatch = SwatchCentre(rows[0]);
    EXPECT_EQ(LayerPixel(swatch.x, swatch.y), 0x445566u);
    colours.SetCurrentProfile(0);
    SendInternalMessage(kUpdateColors, nullptr, nullptr);
    Redraw(rows[0]);
    EXPECT_EQ(LayerPixel(swatch.x, swatch.y), 0x112233u);
    colours.SetCurrentProfile(before);
}

TEST_F(MarkerTest, PlayAndAddDeleteSendTheirUserIOEventsWithTheRowsNumber)
{
    std::vector<CGUIMarker*> rows = MakeRows(4);
    // A redraw brings the buttons' enabled state in line with the song, as the end of this test
    // shows, so it comes before the clicks.
    Redraw(rows[3]);
    CRecordingUserIOReceiver io({kCuePointOffline, kCuePointDeleteOffline}, 0);
    const CBigRect play = rows[3]->GetPlayButton()->GetRect();
    Click((play.left + play.right) / 2, (play.top + play.bottom) / 2);
    const CBigRect add = rows[3]->GetAddDeleteButton()->GetRect();
    Click((add.left + add.right) / 2, (add.top + add.bottom) / 2);
    Tick();
    ASSERT_GE(io.records.size(), 2u);
    // Play was clicked first, so its event must lead. The delete event is searched for by id,
    // since a click may leave more than one record.
    EXPECT_EQ(io.records.front().id, kCuePointOffline);
    bool deleteSeen = false;
    for (const auto& r : io.records)
        deleteSeen = deleteSeen || r.id == kCuePointDeleteOffline;
    EXPECT_TRUE(deleteSeen);
    const UserIO_MessageData* message = rows[3]->GetPlayButton()->GetUserIOMessage();
    ASSERT_NE(message, nullptr);
    // The message carries the row's zero-based number, 3, and not the 4 that its digits would
    // show.
    EXPECT_EQ(message->property, 3);
    // Without a song the add/delete button is disabled.
    m_players.song = nullptr;
    Redraw(rows[3]);
    EXPECT_TRUE(rows[3]->GetAddDeleteButton()->IsDisabled());
    m_players.song = m_song;
    // With the song back, a redraw alone must enable the button again, so the disabled state does
    // not stick.
    Redraw(rows[3]);
    EXPECT_FALSE(rows[3]->GetAddDeleteButton()->IsDisabled());
}

} // namespace
