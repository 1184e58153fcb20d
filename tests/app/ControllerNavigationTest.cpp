// The controller's library navigation, load and temporary cue messages over
// the built-in layout: the keys they give the focused element, the cue
// presses that reach the UserIO hub and the deck a double lands on.
#include "app/RIdavezu.h"
#include "control/UserIOConnectionControl.h"
#include "core/MessageBus.h"
#include "core/MessageNames.h"
#include "core/TextConversion.h"
#include "core/UserIOMessageData.h"
#include "deck/DeckManager.h"
#include "deck/TurntableDecoder.h"
#include "formats/SongFormats.h"
#include "gui/toolkit/GUIElement.h"
#include "gui/toolkit/GUIInputRouter.h"
#include "gui/toolkit/GUILayoutContainer.h"
#include "gui/toolkit/KeyboardFocusManager.h"
#include "library/songs/SongInfo.h"
#include "tests/app/ControllerLayoutFixture.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

Lines& Cues()
{
    static Lines cues;
    return cues;
}

void RecordCue(int32_t id, const UserIO_MessageData& message)
{
    const char16_t* name = GetUserIOMessageName(id);
    Cues().push_back((name ? WideToUtf8(name) : std::to_string(id)) + " " + std::to_string(message.deck) + " " +
                     std::to_string(message.GetInt()));
}

class ControllerNavigationTest : public ControllerLayoutFixture {
protected:
    void SetUp() override
    {
        ControllerLayoutFixture::SetUp();
        Build();
        SetUserIOTraceHook(&RecordCue);
    }
    void TearDown() override
    {
        SetUserIOTraceHook(nullptr);
        Cues().clear();
        if (gDeckManager) {
            gDeckManager->EjectAllDecks();
            DeliverPostedMessages();
            DestroyDeckManager();
        }
        ControllerLayoutFixture::TearDown();
    }
    static void Send(int32_t id, intptr_t data) { SendInternalMessage(id, reinterpret_cast<void*>(data), nullptr); }
};

// Each library key message gives one press at data 1 and one release at
// data 0 of its arrow key to the focused element; every one of them
// reports the message as not handled.
TEST_F(ControllerNavigationTest, LibraryKeysArePressesAndReleasesOfTheFocus)
{
    ASSERT_EQ(gKeyboardFocusManager, nullptr);
    struct FocusChain {
        CKeyboardFocusManager manager;
        FocusChain() { gKeyboardFocusManager = &manager; }
        ~FocusChain() { gKeyboardFocusManager = nullptr; }
    } focus;
    CGUILayoutContainer* root = m_controller->Router().GetRoot();
    ASSERT_NE(root, nullptr);
    auto* probe = new CKeyProbe();
    root->InsertChild(probe, nullptr);
    probe->SetRect(CBigRect(0, 10, 0, 10));
    probe->AttachToParent(root);
    probe->Show();
    gKeyboardFocusManager->AddKeyboardFocusElement(probe, true);
    gKeyboardFocusManager->SetFocusTo(probe);

    const struct {
        int32_t id;
        int key;
    } rows[] = {{kMidi_Library_Up, 0x48}, {kMidi_Library_Down, 0x50}, {kMidi_Library_Left, 0x4B},
                {kMidi_Library_Right, 0x4D}};
    for (const auto& row : rows) {
        SCOPED_TRACE(GetMessageName(row.id) ? WideToUtf8(GetMessageName(row.id)) : "");
        probe->seen.clear();
        EXPECT_FALSE(SendInternalMessage(row.id, reinterpret_cast<void*>(1), nullptr));
        EXPECT_FALSE(SendInternalMessage(row.id, nullptr, nullptr));
        EXPECT_EQ(probe->seen, (Lines{"down " + std::to_string(row.key), "up " + std::to_string(row.key)}));
    }

    // The load messages are Ctrl with Left or Right through the whole
    // keyboard path, only at a press.
    probe->seen.clear();
    Send(kMidi_Load_Song_Left, 0);
    EXPECT_TRUE(probe->seen.empty());
    Send(kMidi_Load_Song_Left, 1);
    Send(kMidi_Load_Song_Right, 1);
    ASSERT_EQ(probe->seen.size(), 2u);
    EXPECT_NE(probe->seen[0].find(" ctrl"), std::string::npos) << probe->seen[0];
    EXPECT_NE(probe->seen[0], probe->seen[1]);
    gKeyboardFocusManager->RemoveKeyboardFocusElement(probe);
}

// Temporary cues become cue presses of the UserIO hub; the jump follows
// the deck's mode.
TEST_F(ControllerNavigationTest, TemporaryCuesPressAndReleaseTheDeckCue)
{
    ASSERT_TRUE(CreateDeckManager(CBigRect()));
    CTurntableDecoder* left = gDeckManager->GetDecoder(0);
    ASSERT_NE(left, nullptr);
    const struct {
        const char* name;
        int32_t id;
        intptr_t data;
        bool internal; // deck 0 in internal mode, else relative
        Lines cues;
    } rows[] = {
        {"set left", kMidi_Set_Temp_Cue_Left, 1, true, {"kCue 0 1"}},
        {"set right at a release", kMidi_Set_Temp_Cue_Right, 0, true, {}},
        {"jump, relative, release", kMidi_Jump_Temp_Cue_Left, 0, false, {}},
        {"jump, relative, press", kMidi_Jump_Temp_Cue_Left, 1, false, {"kCue 0 1"}},
        {"jump, internal, release", kMidi_Jump_Temp_Cue_Left, 0, true, {"kCue 0 0"}},
        {"pause right", kMidi_Pause_Temp_Cue_Right, 1, true, {"kCue 1 1", "kCue 1 0"}},
        {"play left", kMidi_Play_Temp_Cue_Left, 1, true, {"kCue 0 1"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        left->SetInternalMode(row.internal);
        left->SetRelativeMode(!row.internal);
        Cues().clear();
        EXPECT_FALSE(SendInternalMessage(row.id, reinterpret_cast<void*>(row.data), nullptr));
        Lines cues;
        for (const std::string& line : Cues())
            if (line.rfind("kCue ", 0) == 0)
                cues.push_back(line);
        EXPECT_EQ(cues, row.cues);
    }
}

// With decks 3 and 4 shown, the left double copies deck index 3 onto 2.
TEST_F(ControllerNavigationTest, InstantDoublesFollowTheScreenSides)
{
    REQUIRE_TOOL("sox");
    const std::string wav = (m_temp.Path() / "double.wav").string();
    ASSERT_EQ(testsupport::RunCommand({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "1", "sine",
                                       "330"})
                  .status,
              0);
    ASSERT_TRUE(CreateDeckManager(CBigRect()));
    CSongInfo* song = CreateSongInfoForPath(0, Utf8ToWide(wav).c_str(), false);
    ASSERT_NE(song, nullptr);
    song->AddRef();
    gDeckManager->GetConnectionControl()->leftLayer = false;
    gDeckManager->GetConnectionControl()->rightLayer = false;
    ASSERT_EQ(gDeckManager->MapDeckToScreenSide(0), 2);
    ASSERT_TRUE(gDeckManager->LoadSongToDeck(3, song));

    Send(kMidi_Instant_Double_Left, 0);
    EXPECT_EQ(gDeckManager->GetSong(2), nullptr) << "only at a press";
    Send(kMidi_Instant_Double_Left, 1);
    EXPECT_EQ(gDeckManager->GetSong(2), song);
    EXPECT_EQ(gDeckManager->GetSong(0), nullptr);
    EXPECT_EQ(gDeckManager->GetSong(1), nullptr);

    gDeckManager->EjectAllDecks();
    DeliverPostedMessages();
    song->Release();
}

} // namespace
