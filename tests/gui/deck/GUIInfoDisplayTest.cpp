// The deck info display on the toolkit fixture: each readout's text, drawn
// as the text layer draws the same string in the same box; the error
// notices with the warning icon and their blink; the stealth fade on the
// fixture's clock; clicks by kind; and the UserIO outputs it binds.
#include "core/MessageNames.h"
#include "core/UserIOMessageData.h"
#include "deck/VirtualPlayerManager.h"
#include "gui/deck/GUIInfoDisplay.h"
#include "gui/toolkit/ColorManager.h"
#include "gui/toolkit/GUIButton.h"
#include "gui/toolkit/GUIDrawing.h"
#include "gui/toolkit/GUIFlowContainers.h"
#include "gui/toolkit/GUISurface.h"
#include "gui/toolkit/LayoutElementLookup.h"
#include "library/songs/ColumnVocabulary.h"
#include "tests/gui/toolkit/GUITestFixture.h"
#include "tests/support/GeneratorFormat.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>

namespace {

constexpr int32_t kLeft = 20, kTop = 20, kW = 120, kH = 40;
constexpr uint32_t kBackground = 0x102030;
constexpr uint32_t kText = 0xE0C040;
constexpr int32_t kSongFont = 5; // font_songinfo_resizable, the display's own

// Publishes one float value per id (set `values[id]`, then tick).
class CFloatController : public CUserOutputController {
public:
    // An id without an entry is created with 0.0 by operator[], so a registered output that no
    // test has set reads as zero.
    UserIO_MessageData* MakeOutputMessage(UserIO_MessageData*, int32_t id, int32_t deck, int32_t property) override
    {
        return NewUserIOFloatMessage(id, deckSet, deck, values[id], property);
    }
    std::map<int32_t, float> values;
};

std::map<std::u16string, CGUIElement*>& NamedElements()
{
    // The finder is a plain function with no fixture to reach, so the map is static. It outlives
    // each test, which is why TearDown empties it.
    static std::map<std::u16string, CGUIElement*> elements;
    return elements;
}
CGUIElement* FindNamed(const std::u16string& name)
{
    auto found = NamedElements().find(name);
    return found == NamedElements().end() ? nullptr : found->second;
}

class InfoDisplayTest : public GUIToolkitFixture {
protected:
    void SetUp() override
    {
        GUIToolkitFixture::SetUp();
        // Half-transparent orange: the icon must be blended, not copied.
        AddSkinImage(u"warning.png", 18, 16, 0x80FF8000);
        m_song = new testsupport::CGeneratorSong(44100.0, 44100);
        {
            // The titles are written under the song data lock, and the inner block releases it
            // before the rest of the setup runs.
            std::lock_guard<CLock> guard(CSongInfo::SongDataLock());
            m_song->SetTextWithSortKey(kColumnTitle, u"First Light");
            m_song->SetTextWithSortKey(kColumnArtist, u"The Early Birds");
        }
        SetLayoutElementFinder(&FindNamed);
    }
    void TearDown() override
    {
        // The display goes first, while the song, the finder and the named elements it may use are
        // still there; the fixture gives up its own reference to the song only afterwards.
        m_root.reset();
        NamedElements().clear();
        SetLayoutElementFinder(nullptr);
        // Tests install a lambda that refers to one of their local variables, so it must be
        // removed before a later test's display can call it.
        CGUIInfoDisplay::SetDeckReadingSourceForTesting(nullptr);
        m_song->Drop();
        GUIToolkitFixture::TearDown();
    }

    // Builds a display for deck 0 inside a row and makes it the root. The extra pairs are added
    // after the defaults. Each call replaces the tree in m_root, so displays from earlier calls
    // must not be used any more. No song is set; tests do that themselves or let a message bring
    // it.
    CGUIInfoDisplay* Make(const char16_t* kind, std::vector<std::pair<const char16_t*, const char16_t*>> extra = {})
    {
        auto* display = new CGUIInfoDisplay();
        SGUIAttributes attributes;
        attributes.Add(u"display_type", kind);
        attributes.Add(u"deck_id", u"0");
        attributes.Add(u"min_width", u"120");
        attributes.Add(u"min_height", u"40");
        attributes.Add(u"text_color", u"E0C040");
        attributes.Add(u"background", u"102030");
        for (const auto& attribute : extra)
            attributes.Add(attribute.first, attribute.second);
        display->ApplyAttributes(attributes);
        auto* row = new CGUIHorizontalFlowContainer();
        row->AddChild(display);
        m_root.reset(row);
        row->AttachToParent(nullptr);
        row->SetBounds(0, 0, kWidth, kHeight);
        // Comes after the row's SetBounds, so that the display has exactly the rectangle the pixel
        // checks read.
        display->SetBounds(kLeft, kTop, kW, kH);
        m_router.SetRoot(row);
        return display;
    }

    void DrawNow(CGUIElement* element)
    {
        // Update runs first, so that the drawing shows the current outputs, readings and clock.
        // Tests that check IsDirty call Update themselves before coming here, as the flag is
        // cleared once the change is drawn.
        element->Update();
        BeginLayerDraw();
        element->Draw();
        EndLayerDraw();
    }

    // The display's rectangle as the text layer draws the expected picture:
    // the background, then each text in its box, font, colour and flags.
    struct TextBox {
        std::u16string text;
        CBigRect box; // relative to the display
        int32_t font;
        uint32_t colour;
        uint32_t format;
    };
    // Compares the layer with a reference picture made by the same text functions, so the result
    // does not depend on how a font looks. DrawNow must have run before, because the layer is read
    // as it stands.
    void ExpectPixels(const std::vector<TextBox>& texts, uint32_t background = kBackground)
    {
        CGUISurface reference(CBigRect(0, kH, 0, kW));
        ASSERT_TRUE(reference.BeginDraw());
        SetDrawColor(ToRGB(background));
        FillRectCurrentColor(CBigRect(0, kH, 0, kW));
        SetTextBackgroundTransparent(true);
        for (const TextBox& t : texts) {
            SelectFontByIndex(t.font);
            SetTextColors(ToRGB(t.colour), nullptr);
            DrawTextInRect(t.text, t.box, t.format);
        }
        reference.EndDraw();
        int differing = 0, lit = 0;
        for (int32_t y = 0; y < kH; ++y)
            for (int32_t x = 0; x < kW; ++x) {
                const uint32_t expected = reference.GetPixels()[y * reference.GetStride() + x] & 0xFFFFFF;
                differing += LayerPixel(kLeft + x, kTop + y) != expected;
                // Counts reference pixels that differ from the background. If the text functions
                // drew nothing, both pictures would be blank and equal; the check for more than 10
                // lit pixels catches that.
                lit += expected != background;
            }
        EXPECT_EQ(differing, 0);
        EXPECT_GT(lit, 10) << "the text is there";
    }

    // The notice text as the text layer draws it after the 18-pixel icon
    // (the columns right of the icon).
    void ExpectNoticeText(const std::u16string& text)
    {
        CGUISurface reference(CBigRect(0, kH, 0, kW));
        ASSERT_TRUE(reference.BeginDraw());
        SetDrawColor(ToRGB(kBackground));
        FillRectCurrentColor(CBigRect(0, kH, 0, kW));
        SetTextBackgroundTransparent(true);
        SelectFontByIndex(kSongFont);
        SetTextColors(ToRGB(kText), nullptr);
        // The left edge is 2 pixels of margin, 18 of icon and 2 of gap, so 22, the column where
        // the comparison starts. The box begins at row 1, not at row 8 as the value box does, so a
        // notice uses the header's height too.
        DrawTextInRect(text, CBigRect(1, kH - 1, 2 + 18 + 2, kW - 1), 0x824);
        reference.EndDraw();
        for (int32_t y = 0; y < kH; ++y)
            for (int32_t x = 22; x < kW; ++x)
                ASSERT_EQ(LayerPixel(kLeft + x, kTop + y),
                          reference.GetPixels()[y * reference.GetStride() + x] & 0xFFFFFF)
                    << x << "," << y;
    }

    // The controller must already be registered for the id. Values stored in the map beforehand
    // for other registered ids go out in the same ticks.
    void Output(CFloatController& controller, int32_t id, float value)
    {
        controller.values[id] = value;
        Ticks(2);
    }

    testsupport::CGeneratorSong* m_song = nullptr;
};

const int32_t kBig = GetFontIndexByName(u"font_1_big");
// The value area lies under the 7-pixel header strip while the header is
// visible (the default), whatever the kind.
const CBigRect kHeaderValueBox(8, kH - 1, 2, kW - 1);
// Rows 1 to 8, ending where the value box begins, so caption and value do not overlap.
const CBigRect kHeaderStrip(1, 8, 2, kW - 1);

// The readouts of a UserIO output value: the fractions, percentages and
// ranges of the value (times the multiplier), drawn in their boxes.
TEST_F(InfoDisplayTest, OutputValueReadoutsReadAsTheTextLayerDrawsThem)
{
    CFloatController controller;
    RegisterUserOutputController(kPitchRange, &controller, 0, kDefaultDecks);
    RegisterUserOutputController(kPitch, &controller, 0, kDefaultDecks);
    struct Case {
        const char16_t* kind;
        float value;
        float second;
        const char16_t* text;
        std::vector<TextBox> pixels;
    };
    // Fractions below one read as one over a whole number: 0.25 gives 1/4, and 0.7, whose
    // reciprocal is about 1.43, gives 1/1, written as 1. The denominator stops at 9999, so 1e-30
    // still has a text. Values above one lose their decimals, 3.9 giving 3. In percent, 0.125
    // becomes +12.50, while 0.00001 rounds to zero and carries no plus sign. Cases without pixels
    // check the text only.
    const std::vector<Case> cases = {
        {u"kUserIODisplayFraction", 0.25f, 0, u"1/4", {{u"1/4", kHeaderValueBox, kSongFont, kText, 0x825}}},
        {u"kUserIODisplayFraction", 0.7f, 0, u"1", {}},
        {u"kUserIODisplayFraction", 3.9f, 0, u"3", {}},
        {u"kUserIODisplayFraction", 0.0f, 0, u"0", {}},
        {u"kUserIODisplayFraction", 1e-30f, 0, u"1/9999", {}},
        {u"kUserIODisplayPercent", 0.00001f, 0, u"0.00", {{u"0.00", kHeaderValueBox, kSongFont, kText, 0x824}}},
        {u"kUserIODisplayPercent", 0.125f, 0, u"+12.50", {{u"+12.50", kHeaderValueBox, kSongFont, kText, 0x824}}},
        {u"kUserIODisplayRange", 7.9f, 0, u"\u00B17", {{u"\u00B17", kHeaderValueBox, kSongFont, kText, 0x824}}},
        {u"kUserIODisplay", 5.0f, 0, u" 5", {}},
        {u"kUserIODisplayHiLoRange", 0.5f, 4.0f, u"1/2 - 4", {{u"1/2 - 4", kHeaderValueBox, kSongFont, kText, 0x825}}},
        {u"kUserIODisplayTextSwitch", 1.0f, 0, u"ON", {}},
        {u"kUserIODisplayTextSwitch", 0.0f, 0, u"OFF", {}},
    };
    for (const Case& c : cases) {
        // Only a label for failure messages: each UTF-16 unit is narrowed to a char, so the
        // plus-minus sign does not survive as such.
        SCOPED_TRACE(std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)));
        // Both outputs are bound for each kind, but among these cases only the HiLoRange text
        // shows the second one.
        CGUIInfoDisplay* display =
            Make(c.kind, {{u"userio_output", u"kPitchRange"}, {u"second_userio_output", u"kPitch"}});
        display->SetSong(m_song);
        // Stored without ticking; it goes out with the first value in the Output call below, so
        // both are current when the text is read.
        controller.values[kPitch] = c.second;
        Output(controller, kPitchRange, c.value);
        EXPECT_EQ(display->ValueText(), c.text);
        if (!c.pixels.empty()) {
            DrawNow(display);
            ExpectPixels(c.pixels);
        }
        // Drops the display before the next case, and after the last case before the local
        // controller is unregistered.
        m_root.reset();
    }
    UnregisterUserOutputController(kPitchRange, &controller, 0, kDefaultDecks);
    UnregisterUserOutputController(kPitch, &controller, 0, kDefaultDecks);
}

TEST_F(InfoDisplayTest, MultiplierActiveHeaderAndSecondColoursFollowTheirOutputs)
{
    CFloatController controller;
    for (int32_t id : {kPitchRange, kPitchSlider, kKeylock, kQuartz})
        RegisterUserOutputController(id, &controller, 0, kDefaultDecks);
    // Four outputs with separate roles: kPitchRange is the value, kPitchSlider multiplies it,
    // kKeylock selects the active header text, and kQuartz selects the second pair of colours.
    CGUIInfoDisplay* display = Make(u"kUserIODisplayPercent", {{u"userio_output", u"kPitchRange"},
                                                               {u"multiplier_io", u"kPitchSlider"},
                                                               {u"active_io", u"kKeylock"},
                                                               {u"use_background2_on_userio_output", u"kQuartz"},
                                                               {u"header_text", u"PITCH"},
                                                               {u"active_header_text", u"KEY"},
                                                               {u"background2", u"FFFFFF"},
                                                               {u"text2", u"000000"}});
    display->SetSong(m_song);
    // Published together with the value in the next line: 2.0 x 0.0625 is 0.125, which reads
    // +12.50.
    controller.values[kPitchSlider] = 2.0f;
    Output(controller, kPitchRange, 0.0625f);
    EXPECT_EQ(display->ValueText(), u"+12.50") << "multiplier x value";
    EXPECT_EQ(display->HeaderText(), u"PITCH");
    Output(controller, kKeylock, 1.0f);
    EXPECT_EQ(display->HeaderText(), u"KEY");
    // The active header changes the caption only; the colours stay until kQuartz is on.
    EXPECT_EQ(display->GetCurrentBackground(), kBackground);
    Output(controller, kQuartz, 1.0f);
    EXPECT_EQ(display->GetCurrentBackground(), 0xFFFFFFu);
    EXPECT_EQ(display->GetCurrentTextColour(), 0x000000u);
    DrawNow(display);
    // With the second colours on, text2 applies to the caption as well as the value, so both are
    // expected in black on white.
    ExpectPixels({{u"KEY", kHeaderStrip, kBig, 0x000000, 0x820}, {u"+12.50", kHeaderValueBox, kSongFont, 0, 0x824}},
                 0xFFFFFF);
    Output(controller, kQuartz, 0.0f);
    EXPECT_EQ(display->GetCurrentBackground(), kBackground);
    // The display is removed before its outputs are unregistered, and both happen before the local
    // controller goes out of scope.
    m_root.reset();
    for (int32_t id : {kPitchRange, kPitchSlider, kKeylock, kQuartz})
        UnregisterUserOutputController(id, &controller, 0, kDefaultDecks);
}

TEST_F(InfoDisplayTest, DeckReadoutsLoopSlotAutoLoopAndTempo)
{
    SInfoDisplayDeckReading reading;
    // The lambda refers to the local reading, so each assignment below is seen at the next
    // ValueText or DrawNow without any message being sent.
    CGUIInfoDisplay::SetDeckReadingSourceForTesting([&](int32_t) { return reading; });

    CGUIInfoDisplay* slot = Make(u"kLoopSlotIndicator");
    slot->SetSong(m_song);
    // Slots count from zero and are shown from one in a single character: 2 reads 3, and 9, the
    // tenth, reads A.
    reading.loopSlot = 9;
    EXPECT_EQ(slot->ValueText(), u"A");
    DrawNow(slot);
    // No header_text was passed, so LOOP is the caption this kind brings itself, in CCCCCC and not
    // in the text colour.
    ExpectPixels({{u"LOOP", kHeaderStrip, kBig, 0xCCCCCC, 0x820}, {u"A", kHeaderValueBox, kSongFont, kText, 0x824}});
    reading.loopSlot = 2;
    EXPECT_EQ(slot->ValueText(), u"3");
    // loopSlot is still 2, which would read 3; the assignment 4 takes precedence and reads 5.
    reading.loopAssignment = 4;
    EXPECT_EQ(slot->ValueText(), u"5") << "the assigned slot while assigning";

    CGUIInfoDisplay* loop = Make(u"kAutoLoopValue");
    loop->SetSong(m_song);
    // The length follows the fraction rule of the output readouts. The reciprocal of 1e-300 is far
    // beyond any integer type, so the limit of 9999 has to apply before a conversion, and zero
    // must not be divided by.
    for (auto [beats, text] : std::vector<std::pair<double, const char16_t*>>{
             {8.0, u"8"}, {1.0, u"1"}, {0.25, u"1/4"}, {1e-300, u"1/9999"}, {0.0, u"0"}}) {
        loop->SetAutoLoopLength(beats);
        EXPECT_EQ(loop->ValueText(), text) << beats;
    }

    CGUIInfoDisplay* tempo = Make(u"kBpm");
    m_song->SetBpm(120.0);
    tempo->SetSong(m_song);
    // 120 x 1.08 is 129.6, shown as 129: the sign of the speed is dropped and the decimals are
    // cut, not rounded.
    reading.smoothedSpeed = -1.08; // backwards plays as fast
    EXPECT_EQ(tempo->ValueText(), u"129");
    DrawNow(tempo);
    ExpectPixels({{u"129", kHeaderValueBox, kSongFont, kText, 0x824}});
}

TEST_F(InfoDisplayTest, TheTempoMatchArrowPointsUpOrDownAndRedrawsOnAChange)
{
    SInfoDisplayDeckReading reading;
    CGUIInfoDisplay::SetDeckReadingSourceForTesting([&](int32_t) { return reading; });
    CGUIInfoDisplay* arrow = Make(u"kPitchNavigator");
    arrow->SetSong(m_song);
    // Both arrows share this base row, at y 36, centred on x 80; the up arrow's tip is at y 25 and
    // the down arrow's at y 47.
    const int32_t centre = kLeft + kW / 2, base = kTop + 16;
    reading.tempoMatchDirection = -1;
    arrow->Update();
    EXPECT_TRUE(arrow->IsDirty());
    DrawNow(arrow);
    // Up: full width at the base, the tip 11 rows above it.
    EXPECT_EQ(LayerPixel(centre - 5, base), kText);
    EXPECT_EQ(LayerPixel(centre, base - 11), kText);
    // Five pixels beside the tip is background, which tells a triangle from a filled box; the next
    // check, below the base, rules out the down arrow.
    EXPECT_EQ(LayerPixel(centre - 5, base - 11), kBackground);
    EXPECT_EQ(LayerPixel(centre, base + 2), kBackground);
    reading.tempoMatchDirection = +1;
    arrow->Update();
    EXPECT_TRUE(arrow->IsDirty());
    DrawNow(arrow);
    EXPECT_EQ(LayerPixel(centre, base + 11), kText);
    EXPECT_EQ(LayerPixel(centre, base - 2), kBackground);
    // The reading is the same as at the last drawing, so Update must leave the display clean.
    arrow->Update();
    EXPECT_FALSE(arrow->IsDirty()) << "no change, no redraw";
}

// A missing file: "File Not Found" after the blended warning icon; the
// notice blinks every 1001 ms and stays until the song changes.
TEST_F(InfoDisplayTest, AMissingFileShowsItsNoticeAfterTheBlendedWarningIcon)
{
    CGUIInfoDisplay* title = Make(u"kSongTitle");
    title->SetSong(m_song);
    // The data is the deck index cast to a pointer. The sender is null, so the index alone
    // decides, and the display belongs to deck 0.
    SendInternalMessage(kMissingSongDeck, reinterpret_cast<void*>(intptr_t(1)), nullptr);
    EXPECT_EQ(title->GetErrorState(), CGUIInfoDisplay::kNoError) << "another deck's notice";
    SendInternalMessage(kMissingSongDeck, reinterpret_cast<void*>(intptr_t(0)), nullptr);
    ASSERT_EQ(title->GetErrorState(), CGUIInfoDisplay::kFileNotFound);
    EXPECT_EQ(title->ValueText(), u"File Not Found");
    DrawNow(title);
    // Icon: 18 x 16, at left + 2, centred in the inner rectangle, blended
    // half over the background.
    const int32_t iconTop = kTop + 1 + (kH - 2 - 16) / 2;
    // The middle of the icon, 9 of 18 columns and 8 of 16 rows in, with the icon's top at y 32.
    const uint32_t pixel = LayerPixel(kLeft + 2 + 9, iconTop + 8);
    const uint32_t r = pixel >> 16, g = (pixel >> 8) & 0xFF, b = pixel & 0xFF;
    // Red is expected near (255 + 16) / 2 = 135. A plain copy would give 255, far outside the
    // tolerance of 3, which only allows for 0x80 being slightly more than half of 255.
    EXPECT_NEAR(r, (0xFF + 0x10) / 2, 3);
    EXPECT_NEAR(g, (0x80 + 0x20) / 2, 3);
    EXPECT_NEAR(b, (0x00 + 0x30) / 2, 3);
    // Column 1 lies left of the icon's 2-pixel margin and must be untouched.
    EXPECT_EQ(LayerPixel(kLeft + 1, iconTop + 8), kBackground);
    // The text starts after the icon.
    ExpectNoticeText(u"File Not Found");

    // The blink: the flag flips once 1001 ms have passed, not before.
    title->Update(); // starts the count
    // The starting value is read, not assumed, so only the flip matters.
    const bool blink = title->GetBlinkFlag();
    Advance(900);
    title->Update();
    EXPECT_EQ(title->GetBlinkFlag(), blink);
    // 900 + 101 reaches exactly 1001 ms since the Update that started the count.
    Advance(101);
    title->Update();
    EXPECT_NE(title->GetBlinkFlag(), blink);
    EXPECT_TRUE(title->IsDirty());

    // A new song that checks out clears the notice.
    SendInternalMessage(kChangedSongInfo, m_song, nullptr);
    // The message carried the same song object, so it is the check of the song that clears the
    // notice, not a different song.
    EXPECT_EQ(title->GetErrorState(), CGUIInfoDisplay::kNoError);
    EXPECT_EQ(title->ValueText(), u"First Light");
}

// A player manager of one deck holding one song; its engine is a stand-in
// address, compared only.
class CFakePlayers : public CVirtualPlayerManager {
public:
    CFakePlayers() : CVirtualPlayerManager(1) {}
    // The address of a member serves as the engine, so each manager has a different one and a
    // display can tell them apart. It must not be dereferenced as a decoder.
    CTurntableDecoder* GetDecoder(int32_t) override { return reinterpret_cast<CTurntableDecoder*>(&engine); }
    int32_t GetLoopSlot(int32_t) override { return 9; }
    void ResetLoopSlot(int32_t, int32_t) override {}
    void NextLoopSlot(int32_t, bool) override {}
    void PreviousLoopSlot(int32_t, bool) override {}
    CSongInfo* GetSong(int32_t) override { return song; }
    CSongInfo* song = nullptr;
    char engine = 0;
};

// Deck 2 and sample slot 3 share the index 2: a display takes a song change
// or a missing-file notice only from its own player manager (or from no
// sender at all).
TEST_F(InfoDisplayTest, NoticesOfAnotherPlayerManagerWithTheSameIndexAreIgnored)
{
    CFakePlayers own, other;
    own.song = m_song;
    CGUIInfoDisplay* title = Make(u"kSongTitle");
    title->playerManager = &own;
    void* const deck0 = reinterpret_cast<void*>(intptr_t(0));
    // Same index 0, but from the other manager: only the sender can tell the two apart.
    SendInternalMessage(kMissingSongDeck, deck0, &other);
    EXPECT_EQ(title->GetErrorState(), CGUIInfoDisplay::kNoError);
    SendInternalMessage(kChangedSongOnSamplePlayer, deck0, &other);
    EXPECT_EQ(title->GetSong(), nullptr);
    // The message carries only the index, so the display has to get the song from its own manager,
    // where own.song was set above.
    SendInternalMessage(kChangedSongOnSamplePlayer, deck0, &own);
    EXPECT_EQ(title->GetSong(), m_song);
    SendInternalMessage(kMissingSongDeck, deck0, &own);
    EXPECT_EQ(title->GetErrorState(), CGUIInfoDisplay::kFileNotFound);
}

TEST_F(InfoDisplayTest, AnUnsupportedFileShowsItsTwoNoticeLines)
{
    CFakePlayers players;
    players.song = m_song;
    CGUIInfoDisplay* title = Make(u"kSongTitle");
    title->playerManager = &players;
    // This display is in no tree and is not drawn; it only receives messages and is asked for its
    // text. It is declared after players, so it is destroyed before the manager it points to.
    auto artist = std::make_unique<CGUIInfoDisplay>();
    SGUIAttributes attributes;
    attributes.Add(u"display_type", u"kArtist");
    attributes.Add(u"deck_id", u"0");
    artist->ApplyAttributes(attributes);
    artist->playerManager = &players;
    // Null data means deck 0 here; the manager is the sender, and both displays fetch the song
    // from it.
    SendInternalMessage(kChangedSongDeck, nullptr, &players);
    ASSERT_EQ(title->GetSong(), m_song);
    EXPECT_EQ(title->ValueText(), u"First Light");
    EXPECT_EQ(artist->ValueText(), u"The Early Birds");

    // Only the deck's engine reports its deck's unsupported songs.
    SendInternalMessage(kUnsupportedSongDeck, m_song, this);
    // The fixture was the sender, and it is not the deck's engine, so the report is ignored
    // although the song matches.
    EXPECT_EQ(title->GetErrorState(), CGUIInfoDisplay::kNoError);
    // Without a song in the data there is no text of its own to show, so the general notice
    // appears, its first line in the title and its second in the artist.
    SendInternalMessage(kUnsupportedSongDeck, nullptr, players.GetDecoder(0));
    EXPECT_EQ(title->GetErrorState(), CGUIInfoDisplay::kNeedsNewerVersion);
    EXPECT_EQ(title->ValueText(), u"File Requires A Newer");
    EXPECT_EQ(artist->ValueText(), u"Version of Spinorastix");

    // Mind the order: the second argument appears in the artist display and the third in the title
    // display.
    m_song->SetUnsupported(true, u"Needs the AAC decoder", u"File Requires AAC");
    SendInternalMessage(kUnsupportedSongDeck, m_song, players.GetDecoder(0));
    EXPECT_EQ(title->ValueText(), u"File Requires AAC");
    EXPECT_EQ(artist->ValueText(), u"Needs the AAC decoder");
    DrawNow(title);
    ExpectNoticeText(u"File Requires AAC");

    // A song change checks the song itself: still unsupported.
    SendInternalMessage(kChangedSongDeck, nullptr, &players);
    // The song change alone does not clear the notice while the song is marked unsupported; once
    // the mark is removed, the same message does.
    EXPECT_EQ(title->GetErrorState(), CGUIInfoDisplay::kNeedsNewerVersion);
    m_song->SetUnsupported(false, nullptr, nullptr);
    SendInternalMessage(kChangedSongDeck, nullptr, &players);
    EXPECT_EQ(title->GetErrorState(), CGUIInfoDisplay::kNoError);
}

// Stealth: the titles fade to the background within a second of the fake
// clock and stay hidden until the message comes again.
TEST_F(InfoDisplayTest, StealthFadesTitlesOutWithinOneSecond)
{
    CGUIInfoDisplay* title = Make(u"kSongTitle");
    title->SetSong(m_song);
    DrawNow(title);
    ExpectPixels({{u"First Light", kHeaderValueBox, kSongFont, kText, 0x824}});

    SendInternalMessage(kToggleStealthMode, nullptr, nullptr);
    ASSERT_TRUE(title->IsStealthOn());
    // Halfway through the 1000 ms fade E0, C0 and 40 become 70, 60 and 20.
    Advance(500);
    DrawNow(title);
    EXPECT_EQ(title->FadedTextColour(), 0x706020u) << "half way: each channel halved";
    ExpectPixels({{u"First Light", kHeaderValueBox, kSongFont, 0x706020, 0x824}});
    Advance(500);
    title->Update();
    // At exactly 1000 ms one more redraw is needed, or the last faint text would stay on the
    // layer.
    EXPECT_TRUE(title->IsDirty()) << "the fade redraws until it ends";
    DrawNow(title);
    // The colour fades to black, not to the background 102030. Black text would still be visible,
    // so the loop below checks that no text is drawn at all.
    EXPECT_EQ(title->FadedTextColour(), 0u);
    for (int32_t y = 0; y < kH; ++y)
        for (int32_t x = 0; x < kW; ++x)
            ASSERT_EQ(LayerPixel(kLeft + x, kTop + y), kBackground) << "hidden at " << x << "," << y;
    Advance(5000);
    title->Update();
    EXPECT_FALSE(title->IsDirty()) << "hidden, nothing more to draw";

    SendInternalMessage(kToggleStealthMode, nullptr, nullptr);
    EXPECT_FALSE(title->IsStealthOn());
    // The clock has not moved since the second message, so the title returns at full colour at
    // once, without a fade in.
    DrawNow(title);
    ExpectPixels({{u"First Light", kHeaderValueBox, kSongFont, kText, 0x824}});
}

TEST_F(InfoDisplayTest, ClicksActByKindAndAreReported)
{
    // Both receivers must exist before the first click, since they record messages as they are
    // sent.
    CRecordingReceiver bus({kClickedOnInfoDisplay, kLoopA});
    CRecordingUserIOReceiver userio({kRepeat}, 0);

    // Repeat without a click message: kLoopA with the new state.
    CGUIInfoDisplay* repeat = Make(u"kLoopingModeIndicator");
    Click(kLeft + 5, kTop + 5);
    Click(kLeft + 5, kTop + 5);
    ASSERT_EQ(bus.Count(kLoopA), 2u);
    // The first record is kLoopA, so the action is sent before the click is reported.
    EXPECT_EQ(bus.records[0].id, kLoopA);
    // The data is the new state as a number: 1 after the first click, then 0, which is a null
    // pointer, after the second.
    EXPECT_EQ(bus.records[0].data, reinterpret_cast<void*>(1));
    EXPECT_EQ(bus.Last(kLoopA)->data, nullptr);
    EXPECT_EQ(bus.Count(kClickedOnInfoDisplay), 2u);
    EXPECT_EQ(bus.Last(kClickedOnInfoDisplay)->sender, static_cast<CGUIElement*>(repeat));

    // With a click message: a copy carrying the new state.
    Make(u"kLoopingModeIndicator", {{u"userio_event", u"kRepeat"}});
    // This is a new display that starts with repeat off, so the two clicks give 1 and then 0
    // again.
    Click(kLeft + 5, kTop + 5);
    Click(kLeft + 5, kTop + 5);
    ASSERT_EQ(userio.records.size(), 2u);
    EXPECT_EQ(userio.records[0].intValue, 1);
    EXPECT_EQ(userio.records[1].intValue, 0);

    // Playback with relay on switches the relay button off.
    CGUIButton relay;
    relay.SetOn(true);
    // The display reaches the button by this name through FindNamed. The map holds only a plain
    // pointer to the local button.
    NamedElements()[u"Relay Button"] = &relay;
    Make(u"kPlaybackModeIndicator");
    // Sent after Make, so that the display is there to learn that relay is on before the click.
    SendInternalMessage(kRelayMode, reinterpret_cast<void*>(1), nullptr);
    Click(kLeft + 5, kTop + 5);
    EXPECT_FALSE(relay.IsOn());
    // The display is removed here, while the local button still exists.
    m_root.reset();
}

} // namespace
