// The MixDeck-family displays: the bytes of their segments and text lines,
// the scrolling of long texts on the injected clock, the resend rules and
// the Express's resend after silence; every packet checked by python3-mido.
#include "control/MIDIInputManagerMixDeckExpress.h"
#include "control/MIDIMixDeckDisplayManager.h"
#include "control/MIDIOutputManager.h"
#include "library/songs/SongInfo.h"
#include "tests/control/MIDITestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>

using namespace miditest;

namespace {

std::mutex gPacketLock;
std::vector<std::vector<uint8_t>> gPackets;
std::vector<std::vector<uint8_t>> gAll;

// Decks 0 and 1 as the display reads them.
class FakeDecks : public CControllerDeckSource {
public:
    struct Deck {
        CSongInfo* song = nullptr;
        double lengthMs = 0.0;
        double seconds = 0.0;
    };
    bool ReadDeck(int32_t deck, SUserIOPlayerState& state) override
    {
        std::lock_guard<std::mutex> hold(lock);
        state = SUserIOPlayerState();
        state.hasEngine = true;
        state.hasSong = decks[deck].song != nullptr;
        state.songLengthMs = decks[deck].lengthMs;
        state.positionSeconds = decks[deck].seconds;
        return true;
    }
    CSongInfo* GetDeckSong(int32_t deck) override
    {
        std::lock_guard<std::mutex> hold(lock);
        return decks[deck].song;
    }
    std::mutex lock;
    std::array<Deck, 2> decks;
};

enum class Kind { kMixDeck, kQuad, kExpress };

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

class MixDeckDisplayTest : public MIDITest {
protected:
    void SetUp() override
    {
        MIDITest::SetUp();
        gNow = 100000;
        SetMIDIOutputSender([](intptr_t, const std::vector<SMIDIMessageRecord>& packets) {
            std::lock_guard<std::mutex> hold(gPacketLock);
            for (const auto& packet : packets) {
                gPackets.emplace_back(packet.bytes, packet.bytes + packet.count);
                gAll.push_back(gPackets.back());
            }
        });
        SetControllerDeckSource(&decks);
        owner = std::make_unique<CMIDIOutputManager>(3, u"Display Test");
    }
    void TearDown() override
    {
        display.reset();
        owner.reset();
        SetControllerDeckSource(nullptr);
        SetMIDIOutputSender(nullptr);
        for (auto& deck : decks.decks)
            if (deck.song)
                deck.song->Release();
        std::vector<std::vector<uint8_t>> all;
        {
            std::lock_guard<std::mutex> hold(gPacketLock);
            all.swap(gAll);
            gPackets.clear();
        }
        testsupport::ExpectWholeMIDIMessages(dir.Path(), all);
        MIDITest::TearDown();
    }
    void Make(Kind kind)
    {
        this->kind = kind;
        if (kind == Kind::kExpress)
            display = std::make_unique<CMIDIMixDeckExpressDisplayManager>(*owner);
        else
            display = std::make_unique<CMIDIMixDeckDisplayManager>(*owner, kind == Kind::kQuad ? 853 : 852);
    }
    int LineSegment() const { return kind == Kind::kExpress ? 43 : 33; }
    int LineLength() const { return kind == Kind::kExpress ? 9 : 12; }
    // A song on the deck, announced as the deck manager and the outputs do.
    void Load(int deck, const char16_t* path, const char16_t* title, double lengthMs = 180000.0)
    {
        auto* song = new CSongInfo(0, path, false);
        if (title)
            song->SetTitle(title);
        {
            std::lock_guard<std::mutex> hold(decks.lock);
            if (decks.decks[deck].song)
                decks.decks[deck].song->Release();
            decks.decks[deck].song = song;
            decks.decks[deck].lengthMs = lengthMs;
        }
        display->OnMessage(kChangedSongDeck, reinterpret_cast<void*>(static_cast<intptr_t>(deck)), nullptr);
        Output(kSongLoaded, deck, 1);
    }
    void Output(int32_t id, int deck, int32_t value)
    {
        UserIO_IntMessageData message;
        message.id = id;
        message.deck = deck;
        message.value = value;
        display->OnUserOutput(message);
    }
    void OutputFloat(int32_t id, int deck, float value)
    {
        UserIO_FloatMessageData message;
        message.id = id;
        message.deck = deck;
        message.value = value;
        display->OnUserOutput(message);
    }
    // One output tick and flush.
    void Tick(uint32_t ms = 0)
    {
        gNow += ms;
        display->RefreshAllLines();
        display->SendChangedLines(CMIDIOutputManager::kDefaultMessagesPerFlush, false);
    }
    static std::vector<std::vector<uint8_t>> Take()
    {
        std::lock_guard<std::mutex> hold(gPacketLock);
        std::vector<std::vector<uint8_t>> out;
        out.swap(gPackets);
        return out;
    }
    std::string Line(int deck)
    {
        const std::vector<uint8_t> bytes = display->SegmentBytes(deck, LineSegment());
        return std::string(bytes.end() - 1 - LineLength(), bytes.end() - 1);
    }
    // The times (ms after the start) at which deck 0's line moved, with the
    // position it moved to, over `ms` of 1 ms ticks; `text` is the whole
    // text the line shows part of.
    std::vector<std::pair<uint32_t, int>> Positions(const std::string& text, uint32_t ms)
    {
        std::vector<std::pair<uint32_t, int>> moves;
        const uint32_t start = gNow;
        std::string last = Line(0);
        for (uint32_t t = 0; t < ms; ++t) {
            Tick(1);
            const std::string line = Line(0);
            if (line != last)
                moves.emplace_back(gNow - start, static_cast<int>(text.find(line)));
            last = line;
        }
        return moves;
    }

    FakeDecks decks;
    std::unique_ptr<CMIDIOutputManager> owner;
    std::unique_ptr<CMIDIMixDeckStyleDisplayManager> display;
    Kind kind = Kind::kMixDeck;
};

// The text lines of both decks on the three displays: header, deck byte,
// the characters padded with spaces, F7.
TEST_F(MixDeckDisplayTest, TextLinesOfBothDecksOnEveryKindOfDisplay)
{
    struct Case {
        Kind kind;
        int deck;
        const char* bytes;
    };
    const Case cases[] = {
        {Kind::kMixDeck, 0, "F0 00 01 3F 00 40 02 00 0C 61 2E 6D 70 33 20 20 20 20 20 20 20 F7"},
        {Kind::kMixDeck, 1, "F0 00 01 3F 00 40 22 00 0C 62 62 2E 6F 67 67 20 20 20 20 20 20 F7"},
        {Kind::kQuad, 0, "F0 00 01 3F 00 42 02 00 0C 61 2E 6D 70 33 20 20 20 20 20 20 20 F7"},
        {Kind::kQuad, 1, "F0 00 01 3F 00 42 22 00 0C 62 62 2E 6F 67 67 20 20 20 20 20 20 F7"},
        {Kind::kExpress, 0, "F0 00 01 3F 42 01 00 09 61 2E 6D 70 33 20 20 20 20 F7"},
        {Kind::kExpress, 1, "F0 00 01 3F 42 20 00 09 62 62 2E 6F 67 67 20 20 20 F7"},
    };
    for (const Case& c : cases) {
        Make(c.kind);
        Load(0, u"/music/a.mp3", u"Title A");
        Load(1, u"/music/bb.ogg", u"Title B");
        Tick();
        bool sent = false;
        for (const auto& packet : Take())
            sent = sent || Hex(packet) == c.bytes;
        EXPECT_TRUE(sent) << "display " << int(c.kind) << " deck " << c.deck << ": " << c.bytes;
        EXPECT_EQ(Hex(display->SegmentBytes(c.deck, LineSegment())), c.bytes);
    }
}

TEST_F(MixDeckDisplayTest, LongTextsScrollAsEachDisplayDoes)
{
    const std::string text = "abcdefghijklmnopqrstuvwxyz.mp3"; // 30 characters
    struct Case {
        Kind kind;
        std::vector<std::pair<uint32_t, int>> moves; // over 13 s from the load
    };
    // "Older than the wait": on a 1 ms tick a wait of W moves at W + 1.
    std::vector<std::pair<uint32_t, int>> mixdeck;
    {
        // The first expiry (the timer is older than any wait) only arms the
        // 18 steps; then 2000 ms at the start, 18 steps of 250, 800 on the
        // last window, back to the start for 2000 and round again.
        uint32_t t = 2001;
        for (int p = 1; p <= 18; ++p, t += 251)
            mixdeck.emplace_back(t, p);
        t += 801 - 251;
        mixdeck.emplace_back(t, 0);
        t += 2001;
        for (int p = 1; t <= 13000; ++p, t += 251)
            mixdeck.emplace_back(t, p);
    }
    std::vector<std::pair<uint32_t, int>> express;
    {
        uint32_t t = 1601;
        for (int p = 1; p <= 21; ++p, t += 201)
            express.emplace_back(t, p);
        express.emplace_back(t - 201 + 801, 0); // and no further movement
    }
    const Case cases[] = {{Kind::kMixDeck, mixdeck}, {Kind::kQuad, {}}, {Kind::kExpress, express}};
    for (const Case& c : cases) {
        Make(c.kind);
        Load(0, u"/music/abcdefghijklmnopqrstuvwxyz.mp3", u"T");
        Tick();
        EXPECT_EQ(Line(0), text.substr(0, static_cast<size_t>(LineLength())));
        EXPECT_EQ(Positions(text, 13000), c.moves) << "display " << int(c.kind);
        Take();
    }
}

// A new text arriving just after a step waits out the running wait, which
// only arms the steps, then a whole 2000 ms more.
TEST_F(MixDeckDisplayTest, ANewTextOnTheMixDeckWaitsOneExtraTwoSeconds)
{
    Make(Kind::kMixDeck);
    Load(0, u"/music/abcdefghijklmnopqrstuvwxyz.mp3", u"T");
    Tick();
    const std::string first = "abcdefghijklmnopqrstuvwxyz.mp3";
    ASSERT_EQ(Positions(first, 2001).back(), std::make_pair(2001u, 1));
    Tick(100);
    Load(0, u"/music/ABCDEFGHIJKLMNOPQRSTUVWXYZ.mp3", u"T");
    const std::string second = "ABCDEFGHIJKLMNOPQRSTUVWXYZ.mp3";
    Tick();
    EXPECT_EQ(Line(0), second.substr(0, 12));
    const auto moves = Positions(second, 5000);
    ASSERT_FALSE(moves.empty());
    EXPECT_EQ(moves.front(), std::make_pair(2001u - 100u + 2001u, 1));
}

TEST_F(MixDeckDisplayTest, PitchBpmAndTimeFields)
{
    struct Case {
        Kind kind;
        int segment;
        const char* bytes;
    };
    const Case cases[] = {
        {Kind::kMixDeck, 22, "B0 2D 08 B0 4D 38"}, // pitch 1080: C45 high, C77 low
        {Kind::kExpress, 35, "B0 4D 54 B0 2D 30"}, // pitch 10800: C77 high, C45 low
        {Kind::kMixDeck, 18, "B0 2C 01 B0 4C 00"}, // BPM 128: C44 high, C76 low
        {Kind::kExpress, 34, "B0 4C 01 B0 2C 00"}, // BPM 128: C76 high, C44 low
        // A position before the start: 0:00:00, bar 1 on the MixDeck.
        {Kind::kMixDeck, 25, "B0 29 00"},
        {Kind::kMixDeck, 26, "B0 2A 00"},
        {Kind::kMixDeck, 27, "B0 2B 00"},
        {Kind::kMixDeck, 29, "B0 25 01"},
        {Kind::kExpress, 27, "B0 25 00"},
    };
    for (const Case& c : cases) {
        Make(c.kind);
        Load(0, u"/music/a.mp3", u"A");
        decks.decks[0].seconds = -0.5;
        Output(kTimeDisplayFormat, 0, 0);
        OutputFloat(kPitch, 0, 1.08f);
        OutputFloat(kPitchedBPM, 0, 128.0f);
        Tick();
        EXPECT_EQ(Hex(display->SegmentBytes(0, c.segment)), c.bytes) << "segment " << c.segment;
    }
    // 61.5 s into a 3-minute song: 1:01, frames 37 (500 ms x 0.075), bar 21.
    Make(Kind::kMixDeck);
    Load(0, u"/music/a.mp3", u"A");
    Output(kTimeDisplayFormat, 0, 0);
    decks.decks[0].seconds = 61.5;
    Tick();
    EXPECT_EQ(Hex(display->SegmentBytes(0, 25)), "B0 29 01");
    EXPECT_EQ(Hex(display->SegmentBytes(0, 26)), "B0 2A 01");
    EXPECT_EQ(Hex(display->SegmentBytes(0, 27)), "B0 2B 25");
    EXPECT_EQ(Hex(display->SegmentBytes(0, 29)), "B0 25 15");
}

// Elapsed to remaining at the song's start: the bar moves to C38 and is
// sent although its value (0) is what the segment held.
TEST_F(MixDeckDisplayTest, SwitchingToRemainingTimeResendsTheBar)
{
    Make(Kind::kMixDeck);
    Load(0, u"/music/a.mp3", u"A");
    Output(kTimeDisplayFormat, 0, 0);
    Tick();
    Tick(50);
    Take();
    Output(kTimeDisplayFormat, 0, 1);
    Tick(50);
    std::vector<std::string> sent;
    for (const auto& packet : Take())
        sent.push_back(Hex(packet));
    EXPECT_NE(std::find(sent.begin(), sent.end(), "B0 26 00"), sent.end());
    EXPECT_NE(std::find(sent.begin(), sent.end(), "90 47 00"), sent.end()) << "elapsed light off";
    EXPECT_NE(std::find(sent.begin(), sent.end(), "90 4A 7F"), sent.end()) << "remaining light on";
}

TEST_F(MixDeckDisplayTest, WithoutASongTheMixDeckSaysNoTrackAndTheExpressIsBlank)
{
    Make(Kind::kMixDeck);
    Tick();
    EXPECT_EQ(Line(0), "No Track    ");
    EXPECT_EQ(Line(1), "No Track    ");
    Make(Kind::kExpress);
    Tick();
    EXPECT_EQ(Line(0), "         ");
    EXPECT_EQ(Line(1), "         ");
}

// The text-mode button: the next caption for 2 s, then the new text; a
// title the song lacks reads "No Title".
TEST_F(MixDeckDisplayTest, TheTextModeButtonShowsTheNextCaptionForTwoSeconds)
{
    Make(Kind::kMixDeck);
    Load(0, u"/music/a.mp3", u"Short Title");
    Load(1, u"/music/b.mp3", nullptr);
    Tick();
    ASSERT_EQ(Line(0), "a.mp3       ");
    for (int deck = 0; deck < 2; ++deck)
        SendUserIOMessage(kNumarkLCDTextMode, NewUserIOIntMessage(kNumarkLCDTextMode, kDefaultDecks, deck, 1, -1), true);
    Tick(1);
    EXPECT_EQ(Line(0), "   Title    ");
    Tick(1998);
    EXPECT_EQ(Line(0), "   Title    ");
    Tick(2);
    EXPECT_EQ(Line(0), "Short Title ");
    EXPECT_EQ(Line(1), "No Title    ");
}

// After 6 s without a message from an Express, the next message makes the
// display send every segment again; 4 s of silence does not.
TEST_F(MixDeckDisplayTest, TheExpressResendsEverySegmentAfterSixSecondsOfSilence)
{
    Make(Kind::kExpress);
    CMIDIInputManagerMixDeckExpress input(5, u"MixDeck Express");
    Tick();
    Take();
    const uint8_t message[] = {0x90, 0x10, 0x7F};
    gNow += 4000;
    input.DispatchBytes(gNow, message, 3);
    DrainUserIOQueue();
    Tick(1);
    EXPECT_LT(Take().size(), 10u);
    gNow += 6000;
    input.DispatchBytes(gNow, message, 3);
    DrainUserIOQueue();
    Tick(1);
    EXPECT_EQ(Take().size(), 2u * CMIDIMixDeckExpressDisplayManager::kSegments);
}

// The Express's segments at construction: all marked, 0 but segment 4;
// the MixDeck's all but 18, 25, 26, 27 and 32.
TEST_F(MixDeckDisplayTest, TheFirstSendHoldsTheMarkedSegments)
{
    Make(Kind::kExpress);
    display->SendChangedLines(1000, false);
    auto sent = Take();
    ASSERT_EQ(sent.size(), 88u);
    EXPECT_EQ(Hex(sent[4]), "90 45 7F");
    EXPECT_EQ(Hex(sent[44 + 24]), "91 7F 00");
    Make(Kind::kMixDeck);
    display->SendChangedLines(1000, false);
    EXPECT_EQ(Take().size(), 2u * (34 - 5));
    // The budget: 10 messages, then the rest on the next flush.
    display->SendChangedLines(1000, true);
    Take();
    display->OnUserIOMessage(kNumarkLCDRefresh, UserIO_IntMessageData());
    display->SendChangedLines(10, false);
    EXPECT_EQ(Take().size(), 10u);
    display->SendChangedLines(100, false);
    EXPECT_EQ(Take().size(), 58u);
}

// A character outside 7 bits cannot travel in a SysEx: it shows as '?'.
TEST_F(MixDeckDisplayTest, CharactersAboveSevenBitsShowAsQuestionMarks)
{
    Make(Kind::kMixDeck);
    Load(0, u"/music/caf\u00e9 \u4e2d.mp3", u"T");
    Tick();
    EXPECT_EQ(Line(0), "caf? ?.mp3  ");
}

} // namespace
