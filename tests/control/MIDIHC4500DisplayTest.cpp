// The HC-series managers and their HC4500 display on the injected clock:
// number fields, BPM and pitch readouts, the title's scroll, the "$" code,
// the platter ring, the start-up and connection texts, and the input's
// channel fold; every packet checked by python3-mido.
#include "control/ControllerDeckSource.h"
#include "control/MIDIHC4500DisplayManager.h"
#include "library/songs/SongInfo.h"
#include "tests/control/MIDITestSupport.h"

#include <gtest/gtest.h>

#include <array>

using namespace miditest;

namespace {

// Guards both packet lists: the sender installed in SetUp appends under it, and Take and TearDown
// read under it. Take empties gPackets, so a test sees what was sent since its last call, while
// gAll keeps the whole test's packets for the check in TearDown.
std::mutex gPacketLock;
std::vector<std::vector<uint8_t>> gPackets;
std::vector<std::vector<uint8_t>> gAll;

// Gives two uppercase digits per byte with single spaces between, so {0xB1, 0x02} becomes "B1 02"
// and no bytes give an empty string. Expected packets in the tests must use this exact form.
std::string Hex(const std::vector<uint8_t>& bytes)
{
    std::string out;
    char text[4];
    for (uint8_t b : bytes) {
        std::snprintf(text, sizeof text, "%02X", b);
        out += (out.empty() ? "" : " ") + std::string(text);
    }
    return out;
}

class FakeDecks : public CControllerDeckSource {
public:
    // hasSong is recomputed from the songs array after the copy, so setting it in states has no
    // effect. deck indexes both arrays directly and must be 0 or 1.
    bool ReadDeck(int32_t deck, SUserIOPlayerState& state) override
    {
        state = states[deck];
        state.hasSong = songs[deck] != nullptr;
        return state.hasEngine;
    }
    CSongInfo* GetDeckSong(int32_t deck) override { return songs[deck]; }
    std::array<SUserIOPlayerState, 2> states;
    // The fixture owns one reference per non-null entry: Load releases the song it replaces and
    // TearDown releases what remains.
    std::array<CSongInfo*, 2> songs{{nullptr, nullptr}};
};

class HC4500Test : public MIDITest {
protected:
    void SetUp() override
    {
        MIDITest::SetUp();
        gNow = 50000;
        // The sender and the deck source are in place before the managers are constructed. One
        // packet can carry several MIDI messages, and it is kept whole as one list entry.
        SetMIDIOutputSender([](intptr_t, const std::vector<SMIDIMessageRecord>& packets) {
            std::lock_guard<std::mutex> hold(gPacketLock);
            for (const auto& packet : packets) {
                gPackets.emplace_back(packet.bytes, packet.bytes + packet.count);
                gAll.push_back(gPackets.back());
            }
        });
        SetControllerDeckSource(&decks);
        for (auto& state : decks.states) {
            state.hasEngine = true;
            state.speed = 1.0;
            // Three minutes; the percentages and remaining times expected in the time test are
            // derived from this length.
            state.songLengthMs = 180000.0;
        }
        owner = std::make_unique<CMIDIOutputManager>(2, u"HC Test");
        display = std::make_unique<CMIDIHC4500DisplayManager>(*owner, 0);
    }
    void TearDown() override
    {
        // The display was built on *owner, so it goes first, and both go before the deck source,
        // the sender and the songs are taken away. A test may already have reset them; resetting
        // an empty pointer does nothing.
        display.reset();
        owner.reset();
        SetControllerDeckSource(nullptr);
        SetMIDIOutputSender(nullptr);
        for (CSongInfo* song : decks.songs)
            if (song)
                song->Release();
        std::vector<std::vector<uint8_t>> all;
        {
            std::lock_guard<std::mutex> hold(gPacketLock);
            // Swapping empties gAll for the next test and lets the check below run without holding
            // the lock.
            all.swap(gAll);
            gPackets.clear();
        }
        testsupport::ExpectWholeMIDIMessages(dir.Path(), all);
        MIDITest::TearDown();
    }
    void Load(int deck, const char16_t* title, const char16_t* artist, double bpm = 0.0)
    {
        auto* song = new CSongInfo(0, u"/music/track.mp3", false);
        song->SetTitle(title);
        song->SetArtist(artist);
        if (bpm > 0.0)
            song->SetBpm(bpm);
        if (decks.songs[deck])
            decks.songs[deck]->Release();
        // The song is stored before the message goes out, so a display that reads the deck in
        // response finds the new one. The deck number travels as an integer cast to the pointer
        // argument.
        decks.songs[deck] = song;
        display->OnMessage(kChangedSongDeck, reinterpret_cast<void*>(static_cast<intptr_t>(deck)), nullptr);
    }
    // Moves the clock first, then redraws, then sends what changed. With 0 it redraws at the
    // current time.
    void Tick(uint32_t ms = 0)
    {
        gNow += ms;
        display->RefreshAllLines();
        display->SendChangedLines(CMIDIOutputManager::kDefaultMessagesPerFlush, false);
    }
    static std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> hold(gPacketLock);
        std::vector<std::string> out;
        for (const auto& packet : gPackets)
            out.push_back(Hex(packet));
        gPackets.clear();
        return out;
    }
    std::vector<int> Fields(int deck, std::initializer_list<int> fields)
    {
        std::vector<int> values;
        for (int f : fields)
            values.push_back(display->FieldValue(deck, f));
        return values;
    }

    FakeDecks decks;
    std::unique_ptr<CMIDIOutputManager> owner;
    std::unique_ptr<CMIDIHC4500DisplayManager> display;
};

TEST_F(HC4500Test, BpmAndPitchReadouts)
{
    struct Case {
        double bpm;
        double speed;
        bool bpmDisplay;
        std::vector<int> fields; // sign, high, low
        uint8_t light10, light11;
    };
    const uint8_t on = CMIDIHC4500DisplayManager::kOn, off = CMIDIHC4500DisplayManager::kOff;
    const Case cases[] = {
        {95.5, 1.0, true, {0, 95, 50}, off, on},    // 9550
        {128.0, 1.0, true, {0, 12, 80}, on, off},   // 12800 shown as 1280
        {120.0, 0.92, false, {2, 8, 0}, off, on},   // pitch 800 below 1
        {120.0, 1.08, false, {1, 8, 0}, off, on},   // pitch 800 above 1
        {120.0, 1.0, false, {0, 0, 0}, off, on},    // no pitch
    };
    for (const Case& c : cases) {
        Load(0, u"T", u"A", c.bpm);
        // The display is shared by the cases, so each sets its own speed after loading and before
        // the tick that redraws. A speed of 0.92 is 8.00% below normal, giving sign 2 and the
        // fields 8 and 0.
        decks.states[0].speed = c.speed;
        if (c.bpmDisplay)
            display->OnMessage(k4500BPMButtonA, nullptr, nullptr);
        Tick(10);
        EXPECT_EQ(Fields(0, {0x45, 0x46, 0x47}), c.fields) << c.bpm << " x " << c.speed;
        EXPECT_EQ(display->IndicatorState(0, 10), c.light10);
        EXPECT_EQ(display->IndicatorState(0, 11), c.light11);
        EXPECT_EQ(display->IndicatorState(0, 6), c.bpmDisplay ? on : off);
        // The button toggles, so a second press returns to the pitch readout that the next case
        // starts from.
        if (c.bpmDisplay)
            display->OnMessage(k4500BPMButtonA, nullptr, nullptr);
    }
}

TEST_F(HC4500Test, TimeAndPositionFields)
{
    Tick();
    EXPECT_EQ(Fields(0, {0x40, 0x41, 0x42, 0x43, 0x44, 0x48}), (std::vector<int>{0x6F, 0x6F, 0x6F, 0x6F, 0x6F, 0}))
        << "no song: blanks";
    Load(0, u"T", u"A");
    decks.states[0].positionSeconds = 61.5;
    Tick(10);
    // 61.5 s is 1 minute, 1 second and 50 hundredths; 61.5 of 180 s is 34.2%, shown as 34.
    EXPECT_EQ(Fields(0, {0x42, 0x43, 0x44, 0x48}), (std::vector<int>{1, 1, 50, 34}));
    EXPECT_EQ(display->IndicatorState(0, 3), CMIDIHC4500DisplayManager::kOn) << "elapsed";
    display->OnMessage(k4500TimeRemainingA, nullptr, nullptr);
    Tick(10);
    // 118.5 s is 65.8% of the song, and 65 shows that the fraction is cut off, not rounded.
    EXPECT_EQ(Fields(0, {0x42, 0x43, 0x44, 0x48}), (std::vector<int>{1, 58, 50, 65})); // 118.5 s left
    EXPECT_EQ(display->IndicatorState(0, 2), CMIDIHC4500DisplayManager::kOn) << "remaining";
}

// 30 characters: a step every 2000 / 19 = 105 ms, the last 12 characters
// after 18 steps, held until 3 s after the song change, then the start.
TEST_F(HC4500Test, ALongTitleStepsAndReturnsToItsStartThreeSecondsAfterTheSongChange)
{
    // No character repeats, so finding the 12 visible characters in the title gives the scroll
    // offset without ambiguity.
    const std::string title = "abcdefghijklmnopqrstuvwxyz0123";
    Load(0, u"abcdefghijklmnopqrstuvwxyz0123", u"An Artist Longer Than Twelve");
    Tick();
    const uint32_t start = gNow;
    std::vector<std::pair<uint32_t, int>> moves;
    std::string last = display->LineText(0, 1);
    // One millisecond per tick makes the recorded times exact, and running 2 s past the return
    // shows that the scroll doesn't start again.
    for (int t = 0; t < 5000; ++t) {
        Tick(1);
        const std::string line = display->LineText(0, 1);
        if (line != last)
            moves.emplace_back(gNow - start, static_cast<int>(title.find(line)));
        last = line;
    }
    std::vector<std::pair<uint32_t, int>> expected;
    // A 12-character window has 19 places in 30 characters, offsets 0 to 18; the last step falls
    // at 105 x 18 = 1890 ms.
    for (int p = 1; p <= 18; ++p)
        expected.emplace_back(105u * p, p);
    expected.emplace_back(3000u, 0);
    EXPECT_EQ(moves, expected);
    EXPECT_EQ(display->LineText(0, 2), "An Artist Lo");
}

TEST_F(HC4500Test, ADollarSignGoesOutAsItsDisplayCode)
{
    Load(1, u"A$B", u"Z");
    Tick();
    const auto sent = Take();
    // Deck B (channel 2), line 1, character 1: control 2 carries the high
    // nibble, control 34 the low one.
    EXPECT_NE(std::find(sent.begin(), sent.end(), "B1 02 0A B1 22 0B"), sent.end());
    // The literal is split because a hex escape would otherwise take the following B as another
    // digit. Spaces pad the line to 12 characters.
    EXPECT_EQ(display->LineText(1, 1), std::string("A\xAB" "B         "));
}

TEST_F(HC4500Test, ThePlatterRingShowsOneDotAtThePositionsPlaceInTheTurn)
{
    Load(0, u"T", u"A");
    struct Case {
        double seconds;
        bool fortyFive;
        int lit;
    };
    // t = p / 60000 x turns per minute - 1/64; the dot is trunc(frac(t) x 32).
    const Case cases[] = {{0.0, false, 34 + 31}, {0.9, false, 34 + 15}, {0.9, true, 34 + 21}};
    // At 0 s, -1/64 wraps to 63/64, and 31.5 is cut to dot 31. At 0.9 s, 33 1/3 turns a minute
    // gives 0.484 x 32 = 15.5, dot 15, and 45 gives 0.659 x 32 = 21.1, dot 21.
    for (const Case& c : cases) {
        display->OnMessage(c.fortyFive ? k45RPM : k33RPM, nullptr, nullptr);
        decks.states[0].positionSeconds = c.seconds;
        Tick(10);
        // Checks all 32 indicators, so a dot left lit by the previous case fails too.
        for (int n = 34; n <= 65; ++n)
            EXPECT_EQ(display->IndicatorState(0, n),
                      n == c.lit ? CMIDIHC4500DisplayManager::kOn : CMIDIHC4500DisplayManager::kOff)
                << c.seconds << " s, indicator " << n;
    }
}

TEST_F(HC4500Test, TemporaryTextsAndTheConnectionTexts)
{
    Load(0, u"Title", u"Artist");
    Tick();
    UserIO_FloatMessageData range;
    range.id = kPitchRange;
    range.deck = 0;
    range.value = 16.0f;
    display->OnUserOutput(range);
    Tick(10);
    EXPECT_EQ(display->LineText(0, 1), "Pitch Range ");
    EXPECT_EQ(display->LineText(0, 2), "  +/- 16%   ");
    // By now the range text has run out and the title is back without a new Load.
    Tick(1000);
    EXPECT_EQ(display->LineText(0, 1), "Title       ");
    display->OnMessage(kRelayMode, reinterpret_cast<void*>(intptr_t(1)), nullptr);
    Tick(10);
    EXPECT_EQ(display->LineText(0, 1), "Relay ON    ");
    EXPECT_EQ(display->LineText(0, 2), "fade - 0s   ");
    display->ShowDisconnected();
    // Read without a Tick, so ShowDisconnected must fill the lines itself.
    EXPECT_EQ(display->LineText(1, 2), "Disconnected");
    EXPECT_EQ(display->FieldValue(1, 0x48), 0);
}

TEST_F(HC4500Test, TheOutputManagerStartsItsDisplayAndTheInputFoldsChannels)
{
    // The fixture's own pair is removed so that hcx is the only output manager left to send.
    display.reset();
    owner.reset();
    CMIDIOutputManagerHCX hcx(6, u"HC Test");
    hcx.RefreshAll();
    auto sent = Take();
    ASSERT_FALSE(sent.empty());
    // Control 0x4A with value 0x3C goes to channels 1 and 2 in a single packet, ahead of
    // everything else.
    EXPECT_EQ(sent.front(), "B0 4A 3C B1 4A 3C");
    auto* hc4500 = dynamic_cast<CMIDIHC4500DisplayManager*>(hcx.GetDisplayManager());
    ASSERT_NE(hc4500, nullptr);
    EXPECT_EQ(hc4500->LineText(0, 1), "WRUX        ");
    EXPECT_EQ(hc4500->LineText(1, 2), "Connected   ");

    CMIDIInputManagerHCX input(7, u"HC Test");
    ASSERT_TRUE(input.LoadMappingText(R"(<midi>
        <Control userio_event="kPlay" deck_id="1" channel="2" event_type="Note On" control="16"/>
    </midi>)"));
    // Empties the queue so the first case counts only its own events.
    TakeUserIO();
    struct Case {
        std::vector<uint8_t> bytes;
        size_t plays;
    };
    const Case cases[] = {
        {{0x93, 0x10, 0x7F}, 1}, // channel 4 folds onto 2
        {{0x91, 0x10, 0x7F}, 1},
        {{0x92, 0x10, 0x7F}, 0}, // channel 3 folds onto 1
        {{0x93, 0x10}, 0},       // cut short
        {{0x93}, 0},
    };
    // The low nibble of the status byte is the channel less one, so 0x93 is channel 4. It must
    // reach the channel 2 mapping for note 0x10, which is control 16, while a message without all
    // three bytes must trigger nothing.
    for (const Case& c : cases) {
        input.DispatchBytes(gNow, c.bytes.data(), c.bytes.size());
        size_t plays = 0;
        for (const SSent& s : TakeUserIO())
            plays += s.id == kPlay && s.deck == 1;
        EXPECT_EQ(plays, c.plays) << Hex(c.bytes);
    }
}

} // namespace
