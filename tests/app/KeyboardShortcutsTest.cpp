// The keyboard shortcuts of the application controller over the built-in
// layout: one row per case of (key, modifiers, repeat, screen, deck modes,
// grid-edit deck, hardware id) against the UserIO and bus messages that
// reach the hubs. The tap-tempo keys are driven in the running program
// (ProgramDeckControls.TapTempoKeysSetDeckATempo), where the tap controls
// name the deck being tapped.
#include "app/RIdavezu.h"
#include "audio/RecordingManager.h"
#include "audio/StandalonePlayer.h"
#include "core/LibraryRootFolder.h"
#include "core/MessageNames.h"
#include "core/TextConversion.h"
#include "core/UserIOMessageData.h"
#include "deck/DeckManager.h"
#include "deck/SamplePlayerComponent.h"
#include "deck/SamplePlayerManager.h"
#include "formats/SongFormats.h"
#include "library/songs/SongInfo.h"
#include "tests/support/TestSupport.h"
#include "tests/app/ControllerLayoutFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Expected lines in the tests spell messages by name. An id without a name is written as its
// number, so a message nobody expected still shows up readably in a failed comparison.
std::string UserIOName(int32_t id)
{
    const char16_t* name = GetUserIOMessageName(id);
    return name ? WideToUtf8(name) : std::to_string(id);
}
std::string BusName(int32_t id)
{
    const char16_t* name = GetMessageName(id);
    return name ? WideToUtf8(name) : std::to_string(id);
}

// The one list both recorders write to, UserIO lines starting with "U" and bus lines with "A", so
// the order between the two kinds is kept. Being static, it outlives a test: clear it right before
// the input whose messages are to be checked.
std::vector<std::string>& Sent()
{
    static std::vector<std::string> sent;
    return sent;
}

// Trace hook that turns a UserIO message into one line of text, so a test compares strings instead
// of message structures. The optional parts appear only when they say something: cue point 1 on
// deck 1 gives "U kCuePoint deck 1 value 1 p1", while property 0 is left out, so cue point 0 reads
// the same as a message without a property.
void RecordUserIO(int32_t id, const UserIO_MessageData& message)
{
    std::ostringstream line;
    line << "U " << UserIOName(id) << " deck " << message.deck << " value " << message.GetInt();
    if (message.property > 0)
        line << " p" << message.property;
    // The id a message is sent under can differ from the id it carries. Ctrl+1 does this: sent as
    // kCuePointSet, carrying kCuePoint, it ends in "own kCuePoint".
    if (message.id != id)
        line << " own " << UserIOName(message.id);
    Sent().push_back(line.str());
}

// Records the bus messages the shortcuts send.
class CBusRecorder : public CMessageReceiver {
public:
    // Registration lasts as long as the object, and both loops run over kIds, so no receiver stays
    // registered after the test's local recorder is gone. A test that expects "A" lines must
    // therefore create the recorder before the key press.
    CBusRecorder()
    {
        for (int32_t id : kIds)
            RegisterMessageReceiver(id, this);
    }
    ~CBusRecorder() override
    {
        for (int32_t id : kIds)
            UnregisterMessageReceiver(id, this);
    }
    bool OnMessage(int32_t id, void* data, void*) override
    {
        // The data pointer is printed as a signed number, because these messages carry small
        // values in the pointer itself: scrolling the selector up arrives as -1. It is never
        // dereferenced here.
        Sent().push_back("A " + BusName(id) + " " +
                         std::to_string(static_cast<long long>(reinterpret_cast<intptr_t>(data))));
        return false;
    }

private:
    // Bus messages outside this list go unrecorded. An empty expectation thus means no UserIO
    // message and none of these; a new row that expects another bus message needs its id added
    // here.
    static constexpr int32_t kIds[] = {kExit, kExitNo, kMainScreen, kScrollLibrarySelector, kToggleAudioRecord,
                                       kFirmwareUpdateNo};
};

// Modifier bits, combined with |: Ctrl+Shift is 0x1000 | 0x0200 = 0x1200. Caps Lock has its own
// bit, which the controller has to treat like Shift for the deck keys.
constexpr uint16_t kShift = 0x0200, kCaps = 0x0400, kAlt = 0x0800, kCtrl = 0x1000;
constexpr uint32_t kKeyEsc = 1, kKey1 = 2, kKey6 = 7, kKeyQ = 16, kKeyW = 17, kKeyE = 18, kKeyI = 23, kKeyS = 31,
                   kKeyX = 45, kKeyEnter = 28, kKeySpace = 57, kKeyF1 = 59, kKeyUp = 72, kKeyLeft = 75,
                   kKeyPad7 = 103, kKeyN = 49;

// Gives each test a controller over the built layout, with UserIO messages recorded into Sent().
// Tests that need a particular screen, focus or deck state install a situation source, which
// answers in place of the program's real state.
class KeyboardShortcutsTest : public ControllerLayoutFixture {
protected:
    void SetUp() override
    {
        ControllerLayoutFixture::SetUp();
        Build();
        // Hooked in only after Build(), so UserIO messages sent while the layout is built do not
        // reach the list.
        SetUserIOTraceHook(&RecordUserIO);
    }
    void TearDown() override
    {
        SetUserIOTraceHook(nullptr);
        // The installed source captures a local variable of the test body by reference, and that
        // variable is gone by now. It has to be removed before the base fixture takes the rest
        // down.
        RIdavezu::SetKeySituationSourceForTesting(nullptr);
        Sent().clear();
        ControllerLayoutFixture::TearDown();
    }
};

using Mode = RIdavezu::SKeySituation::EDeckMode;

// One key press and its expected outcome. The two results are independent: a repeated Shift+W is
// taken but sends nothing, while Ctrl+Shift+Up sends a message and is still reported as not taken.
struct Row {
    const char* name;
    uint32_t key;
    uint16_t modifiers;
    bool repeat;
    // Applied to a freshly defaulted situation, so a row names only what differs from the
    // defaults.
    std::function<void(RIdavezu::SKeySituation&)> situation;
    bool taken;
    // The complete list in sending order; an extra message fails the row just as a missing one
    // does.
    std::vector<std::string> sent;
};

TEST_F(KeyboardShortcutsTest, EachStageSendsItsMessages)
{
    auto none = [](RIdavezu::SKeySituation&) {};
    auto shiftFree = [](RIdavezu::SKeySituation& s) { s.shiftNeeded = false; };
    auto gridEdit1 = [](RIdavezu::SKeySituation& s) { s.gridEditDeck = 1; };
    const std::vector<Row> rows = {
        // Stage 1, prompts.
        {"beta warning", kKeyQ, 0, false, [](auto& s) { s.screen = 7; }, true, {"A kMainScreen 1"}},
        {"firmware prompt, not Enter", kKeyQ, 0, false, [](auto& s) { s.screen = 5; }, true,
         {"A kFirmwareUpdateNo 0"}},
        {"exit prompt, not Enter", kKeyQ, 0, false, [](auto& s) { s.screen = 4; }, false, {}},
        // Stage 2, beat-grid edit swallows other keys, not text typing.
        {"grid edit: X sets", kKeyX, 0, false, gridEdit1, true, {"U kGridSet deck 1 value 1"}},
        {"grid edit: Q swallowed", kKeyQ, kShift, false, gridEdit1, true, {}},
        {"grid edit: search box typing", kKeyQ, kShift, false,
         [](auto& s) {
             // The same key and modifiers as the swallowed row above, with text input added:
             // typing must win over grid editing, so the key is not taken.
             s.gridEditDeck = 1;
             s.textInput = true;
         },
         false, {}},
        {"grid edit: Esc rejects", kKeyEsc, 0, false, gridEdit1, true, {"U kGridEditReject deck 1 value 1"}},
        // Stage 3, Ctrl+Shift.
        {"ctrl+shift+up scrolls the selector", kKeyUp, kCtrl | kShift, false, none, false,
         {"A kScrollLibrarySelector -1"}},
        // Stage 7, shift gating of the deck keys.
        {"W without shift: not a shortcut", kKeyW, 0, false, none, false, {}},
        {"shift+W plays the left deck", kKeyW, kShift, false, none, true, {"U kPlayPause deck 0 value 1"}},
        {"caps lock counts as shift", kKeyS, kCaps, false, none, true, {"U kPlayPause deck 1 value 1"}},
        {"W with the button off", kKeyW, 0, false, shiftFree, true, {"U kPlayPause deck 0 value 1"}},
        {"a repeat is swallowed", kKeyW, kShift, true, none, true, {}},
        {"alt+shift+W next track", kKeyW, kShift | kAlt, false, none, true, {"U kNextTrack deck 0 value 1"}},
        {"Q reverse on an internal deck", kKeyQ, kShift, false, none, true, {"U kReversePlay deck 0 value 1"}},
        {"E nudges, not on a VCI-300", kKeyE, kShift, false, [](auto& s) { s.hardwareId = 2; }, false, {}},
        {"W on an absolute deck", kKeyW, kShift, false, [](auto& s) { s.deckModes[0] = Mode::kAbsolute; }, false, {}},
        // Stage 8, cue keys.
        {"I cues the left deck", kKeyI, kShift, false, none, true, {"U kCue deck 0 value 1"}},
        {"I on HC-X is the Denon cue", kKeyI, kShift, false, [](auto& s) { s.hardwareId = 4; }, true,
         {"U kCueDenon deck 0 value 1"}},
        // Stage 10, cue points.
        {"shift+1 cue point 0 left", kKey1, kShift, false, none, true, {"U kCuePoint deck 0 value 1"}},
        {"shift+6 cue point 0 right", kKey6, kShift, false, none, true, {"U kCuePoint deck 1 value 1"}},
        {"keypad 7 cue point 1 right", kKeyPad7, kShift, false, none, true, {"U kCuePoint deck 1 value 1 p1"}},
        {"a repeated digit on a playable deck", kKey1, kShift, true, none, true, {}},
        {"a digit on an absolute deck", kKey1, kShift, false, [](auto& s) { s.deckModes[0] = Mode::kAbsolute; }, false,
         {}},
        {"ctrl+1 sets the cue point in any mode", kKey1, kCtrl, false,
         [](auto& s) { s.deckModes[0] = Mode::kAbsolute; }, true,
         {"U kCuePointSet deck 0 value 1 own kCuePoint"}},
        {"alt+1 swallowed", kKey1, kAlt, false, none, true, {}},
        // Stage 12, Space.
        {"space without a controller plays deck 0", kKeySpace, 0, false, none, true, {"U kPlayPause deck 0 value 1"}},
        {"space with a controller", kKeySpace, 0, false, [](auto& s) { s.hardwareId = 2; }, false, {}},
        {"alt+space starts grid editing on deck 0", kKeySpace, kAlt, false, none, true,
         {"U kGridEditMode deck 0 value 1", "U kGridEditMode deck 1 value 1"}},
        {"alt+space over four decks with hardware 6", kKeySpace, kAlt, false, [](auto& s) { s.hardwareId = 6; }, true,
         {"U kGridEditMode deck 0 value 1", "U kGridEditMode deck 1 value 1", "U kGridEditMode deck 2 value 1",
          "U kGridEditMode deck 3 value 1"}},
        // Stage 14, navigation.
        {"F1 without a vinyl interface goes to the focus", kKeyF1, 0, false, none, true, {}},
        {"Esc not taken asks to exit", kKeyEsc, 0, false, none, true, {"A kExit 0"}},
        {"Left with shift and alt ejects", kKeyLeft, kShift | kAlt, false, none, true, {"U kEjectTrack deck 0 value 1"}},
    };
    RIdavezu::SKeySituation situation;
    // The lambda reads the variable anew at every call, so changing `situation` between presses is
    // enough and the source need not be installed again.
    RIdavezu::SetKeySituationSourceForTesting([&] { return situation; });
    CBusRecorder bus;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Without this reset a row's changes would carry over: screen 7 of the first row would
        // still hold for the rows after it.
        situation = RIdavezu::SKeySituation{};
        situation.textInput = false;
        row.situation(situation);
        Sent().clear();
        EXPECT_EQ(m_controller->OnKeyDown(row.key, row.modifiers, row.repeat), row.taken);
        std::vector<std::string> sent = Sent();
        // The exit request opens the prompt screen; only the request counts.
        sent.erase(std::remove_if(sent.begin(), sent.end(),
                                  [](const std::string& line) { return line.rfind("A kExit", 0) == 0 && line != "A kExit 0"; }),
                   sent.end());
        EXPECT_EQ(sent, row.sent);
    }
}

// A release needs neither Shift nor an earlier press: E going up sends value 0 for both things the
// key can have started, nudge and rewind. Letting go of Shift first therefore cannot leave either
// one running.
TEST_F(KeyboardShortcutsTest, ReleasesEndWhatPressesStarted)
{
    RIdavezu::SKeySituation situation;
    RIdavezu::SetKeySituationSourceForTesting([&] { return situation; });
    Sent().clear();
    EXPECT_TRUE(m_controller->OnKeyUp(kKeyE, 0));
    EXPECT_EQ(Sent(), (std::vector<std::string>{"U kPitchNudgeDown deck 0 value 0", "U kRewind deck 0 value 0"}));
    Sent().clear();
    situation.textInput = true;
    EXPECT_FALSE(m_controller->OnKeyUp(kKeyE, 0)) << "the search box has the keys";
    EXPECT_TRUE(Sent().empty());
}

// Z X C V are the sample player's slots once its plug-in is on: a held
// slot plays while Shift+Z is down and stops at the release; without
// Shift (while the cue keys need it), or with the plug-in off, Z is no
// shortcut.
TEST_F(KeyboardShortcutsTest, TheSamplePlayerKeysPlayItsSlots)
{
    REQUIRE_TOOL("sox");
    const std::string wav = (m_temp.Path() / "one-shot.wav").string();
    ASSERT_EQ(testsupport::RunCommand({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "2", "sine",
                                       "440"})
                  .status,
              0);
    CSamplePlayerManager player;
    player.StartUp();
    CSamplePlayerManager* const previous = gSamplePlayerManager;
    // The controller reaches the sample player through this global, so the test's own player is
    // put in its place. The old pointer must be back before `player` goes out of scope.
    gSamplePlayerManager = &player;
    CSongInfo* song = CreateSongInfoForPath(0, Utf8ToWide(wav).c_str(), false);
    ASSERT_NE(song, nullptr);
    // The test keeps its own reference, so the song stays valid until the slot has been emptied at
    // the end.
    song->AddRef();
    ASSERT_EQ(player.LoadSongToSlot(song, 0), CSamplePlayerComponent::kLoaded);
    // The check below that the release stops the sound rests on hold mode.
    player.SetSlotHoldMode(0);

    RIdavezu::SKeySituation situation;
    situation.samplePlayerKeys = true;
    RIdavezu::SetKeySituationSourceForTesting([&] { return situation; });
    constexpr uint32_t kKeyZ = 44;
    EXPECT_FALSE(m_controller->OnKeyDown(kKeyZ, 0, false)) << "Shift is needed";
    EXPECT_FALSE(player.GetSlot(0)->IsPlaying());
    EXPECT_TRUE(m_controller->OnKeyDown(kKeyZ, kShift, false));
    EXPECT_TRUE(player.GetSlot(0)->IsPlaying());
    EXPECT_TRUE(m_controller->OnKeyDown(kKeyZ, kShift, true)) << "a repeat is swallowed";
    EXPECT_TRUE(player.GetSlot(0)->IsPlaying());
    EXPECT_TRUE(m_controller->OnKeyUp(kKeyZ, kShift));
    EXPECT_FALSE(player.GetSlot(0)->IsPlaying());

    // With the plug-in off neither the press nor the release is taken, so both pass on as ordinary
    // keys.
    situation.samplePlayerKeys = false;
    EXPECT_FALSE(m_controller->OnKeyDown(kKeyZ, kShift, false));
    EXPECT_FALSE(player.GetSlot(0)->IsPlaying());
    EXPECT_FALSE(m_controller->OnKeyUp(kKeyZ, kShift));

    gSamplePlayerManager = previous;
    // Empties the slot first; only then does the test give up its own reference.
    player.LoadSongToSlot(nullptr, 0);
    song->Release();
}

// On the exit prompt (screen 4) a key press such as Q is not taken, as the table above shows; the
// answer comes with the character instead.
TEST_F(KeyboardShortcutsTest, ThePromptsAreAnsweredByCharacters)
{
    RIdavezu::SKeySituation situation;
    RIdavezu::SetKeySituationSourceForTesting([&] { return situation; });
    CBusRecorder bus;
    situation.screen = 4;
    Sent().clear();
    m_controller->OnChar(u'n');
    EXPECT_EQ(Sent(), (std::vector<std::string>{"A kExitNo 0"})) << "other characters answer No";
    // Ctrl+N, which the window gives as a key, toggles the recording.
    situation.screen = 1;
    Sent().clear();
    EXPECT_TRUE(m_controller->OnKeyDown(kKeyN, kCtrl, false));
    ASSERT_FALSE(Sent().empty());
    // Compares only the start of the first line: the value the message carries is left open, and
    // so is whatever follows once the recording is toggled.
    EXPECT_EQ(Sent().front().rfind("A kToggleAudioRecord", 0), 0u) << Sent().front();
}

// Shift+Left while the recording panel has the focus ends the running
// recording, saves it under its own name and loads it onto the left deck;
// elsewhere the key leaves the recording running.
TEST_F(KeyboardShortcutsTest, ShiftLeftLoadsTheRunningRecordingOntoTheLeftDeck)
{
    REQUIRE_TOOL("soxi");
    // Reset here and again at the end, so the library root is taken from the variable set below
    // and does not stay on for later tests.
    ResetLibraryRootNameForTesting();
    m_env.Set("TARVEX_LIBRARY_ROOT", (m_temp.Path() / "library").string());
    CRecordingManager* recorder = m_controller->RecordingManager();
    ASSERT_NE(recorder, nullptr);
    // The shortcut loads the saved recording onto deck 0, so the decks must exist before the key
    // is pressed.
    ASSERT_TRUE(CreateDeckManager(CBigRect()));
    // A controller's mixer feeds the recorder: its connection stops the
    // preview player (without a controller nothing is recorded).
    ASSERT_NE(g_standalonePlayer, nullptr);
    g_standalonePlayer->Stop();
    m_controller->ToggleRecording();
    ASSERT_TRUE(recorder->IsRecording());
    // 22050 stereo frames, interleaved. The i / 2 gives both channels of a frame the same sample:
    // entries 2 and 3 are both 0.25 * sin(0.1), about 0.025.
    std::vector<float> mix(2 * 22050);
    for (size_t i = 0; i < mix.size(); ++i)
        mix[i] = 0.25f * std::sin(static_cast<float>(i / 2) * 0.1f);
    recorder->PushFloatFrames(mix.data(), 22050, 1.0f);

    // No situation source is installed yet, so this press is judged by the program's own focus.
    m_controller->OnKeyDown(kKeyLeft, kShift, false);
    EXPECT_TRUE(recorder->IsRecording()) << "the search box has the focus";

    RIdavezu::SKeySituation situation;
    situation.recordingFocused = true;
    RIdavezu::SetKeySituationSourceForTesting([&] { return situation; });
    EXPECT_TRUE(m_controller->OnKeyDown(kKeyLeft, kShift, false));
    EXPECT_FALSE(recorder->IsRecording());
    // Read straight after the key press: saving and loading must be finished when OnKeyDown
    // returns. The test takes no reference, so the pointer is not used once the decks are ejected.
    CSongInfo* song = gDeckManager->GetSong(0);
    ASSERT_NE(song, nullptr);
    const std::filesystem::path saved(WideToUtf8(song->GetPath()));
    EXPECT_EQ(saved.parent_path().filename(), "Recording");
    const auto samples = testsupport::RunCommand({"soxi", "-s", saved.string()});
    EXPECT_EQ(samples.status, 0);
    // soxi -s prints the samples per channel, so the 22050 frames pushed must come back as 22050,
    // not 44100: nothing lost and nothing added when the recording ends.
    EXPECT_EQ(samples.output, "22050\n") << "half a second of the mix";
    // Order matters: eject, then deliver what was posted while the deck manager still exists, then
    // destroy it.
    gDeckManager->EjectAllDecks();
    DeliverPostedMessages();
    DestroyDeckManager();
    ResetLibraryRootNameForTesting();
}

} // namespace
