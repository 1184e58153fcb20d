// The recording panel over a real recorder writing into a temporary
// library: the record source menu and what each checked item records in
// every controller mode, the saves (the next free name, names refused
// with a notice and the old file unchanged), the changes that end a
// recording, the recording meters beside empty decks and the level and
// time they show.
#include "audio/RecordingManager.h"
#include "core/LibraryRootFolder.h"
#include "core/MessageBus.h"
#include "core/MessageNames.h"
#include "core/StatusBarManager.h"
#include "core/TextConversion.h"
#include "control/ControllerState.h"
#include "deck/DeckManager.h"
#include "formats/SongFormats.h"
#include "gui/deck/GUIDigitDisplays.h"
#include "gui/deck/GUILevelMeter.h"
#include "gui/library/panels/GUIRecordingManager.h"
#include "gui/toolkit/GUIEditBox.h"
#include "gui/toolkit/GUIImage.h"
#include "gui/toolkit/GUIMessageBox.h"
#include "gui/toolkit/GUIPopupMenu.h"
#include "gui/toolkit/GUITextButton.h"
#include "gui/toolkit/LayoutElementLookup.h"
#include "library/songs/SongInfo.h"
#include "tests/gui/library/panels/RecordMenus.h"
#include "tests/gui/toolkit/GUITestFixture.h"
#include "tests/support/RecordingStatusBar.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TestSupport.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The paths of the songs located in the recordings, read when sent.
class CLocatedSongs : public CMessageReceiver {
public:
    CLocatedSongs() { RegisterMessageReceiver(kLocateTrackInRecordings, this); }
    ~CLocatedSongs() override { UnregisterMessageReceiver(kLocateTrackInRecordings, this); }
    bool OnMessage(int32_t, void* data, void*) override
    {
        paths.push_back(data ? WideToUtf8(static_cast<CSongInfo*>(data)->GetPath()) : std::string());
        return false;
    }
    std::vector<std::string> paths;
};

class RecordingPanelTest : public GUIToolkitFixture {
protected:
    void SetUp() override
    {
        GUIToolkitFixture::SetUp();
        // Meter bars 8 px apart (a third of the image's width).
        AddSkinImage(u"gLevel_LED_Horizontal_OFF.png", 24, 9, 0xFF202020);
        AddSkinImage(u"gLevel_LED_Horizontal_ON.png", 24, 9, 0xFF20C020);
        InstallSkinImages();
        ResetLibraryRootNameForTesting();
        m_env.Set("TARVEX_LIBRARY_ROOT", Library().string());
        SetApplicationControllerPresent(true);
        SetControllerMode(kDisconnectedMode);
        m_menus = std::make_unique<RecordMenus>();
        gStatusBarManager = new CStatusBarManager(std::make_unique<testsupport::RecordingStatusBar>(m_status));
        m_panel = std::make_unique<CGUIRecordingManager>();
        m_panel->SetRecorder(&m_recorder);
        m_panel->SetBounds(10, 10, 600, 30);
        m_events = std::make_unique<CRecordingReceiver>(std::vector<int32_t>{
            kRecordMixSelected, kRecordMicSelected, kRecordAuxSelected, kRecordAux1Selected, kRecordAux2Selected,
            kRecordAux3Selected, kRecordAux4Selected, kRecordSourceChanged, kLocateTrackInRecordings,
            kDisplayRecordingMeterA, kDisplayRecordingMeterB});
    }
    void TearDown() override
    {
        m_recorder.StopRecording();
        m_events.reset();
        m_panel.reset();
        delete gStatusBarManager;
        gStatusBarManager = nullptr;
        m_menus.reset();
        SetApplicationControllerPresent(false);
        SetControllerMode(kDisconnectedMode);
        ResetLibraryRootNameForTesting();
        GUIToolkitFixture::TearDown();
    }

    fs::path Library() const { return m_temp.Path() / "library"; }
    CGUIPopupMenu* Menu(const std::u16string& id) { return m_menus->Menu(id); }
    // The status line made anew, so that the next notice shows at once.
    void FreshStatusLine()
    {
        delete gStatusBarManager;
        gStatusBarManager = new CStatusBarManager(std::make_unique<testsupport::RecordingStatusBar>(m_status));
    }
    std::u16string Notice()
    {
        gStatusBarManager->Run();
        return gStatusBarManager->DisplayedText();
    }

    // A click of the record button as the button reports it.
    void PressRecord()
    {
        CGUITextButton* button = m_panel->GetRecordButton();
        button->SetOn(!button->IsOn());
        SendInternalMessage(kToggleAudioRecord, nullptr, button);
    }
    // Records a second of a quiet tone through the record button.
    void RecordASecond()
    {
        PressRecord();
        ASSERT_TRUE(m_recorder.IsRecording());
        std::vector<float> mix(2 * 44100);
        for (size_t i = 0; i < mix.size(); ++i)
            mix[i] = 0.25f * std::sin(static_cast<float>(i / 2) * 0.1f);
        m_recorder.PushFloatFrames(mix.data(), 44100, 1.0f);
        m_recorder.Wake();
    }
    // Enter in the save box with `name` typed.
    void SaveAs(const std::u16string& name)
    {
        m_panel->GetSaveBox()->SetText(name);
        SendInternalMessage(kEditBoxReturn, m_panel->GetSaveBox(), m_panel->GetSaveBox());
    }
    std::vector<std::u16string> Items() const
    {
        std::vector<std::u16string> items;
        CGUIPopupMenu* menu = m_panel->GetSourceMenu();
        for (int32_t i = 0; i < menu->GetItemCount(); ++i) {
            std::u16string text;
            bool checked = false;
            menu->GetItem(i, text, checked);
            items.push_back(text);
        }
        return items;
    }

    testsupport::TempDir m_temp;
    testsupport::ScopedEnvironment m_env;
    CRecordingManager m_recorder;
    std::unique_ptr<RecordMenus> m_menus;
    std::unique_ptr<CGUIRecordingManager> m_panel;
    std::unique_ptr<CRecordingReceiver> m_events;
    std::vector<std::u16string> m_status;
};

// Each mode message: the menu's items, and for each item checked the
// message sent and the source the recorder records; a mode change checks
// "mix" again; a mode without items only marks the panel dirty.
TEST_F(RecordingPanelTest, EachControllerModeHasItsSourcesAndEachCheckedItemItsMessageAndSource)
{
    struct SChoice {
        const char16_t* item;
        int32_t message; // 0: none sent
        int32_t source;  // -1: the recorder is not called
    };
    struct SMode {
        int32_t modeMessage;
        std::vector<SChoice> choices;
    };
    const std::vector<SMode> table = {
        {kVCI300Mode, {{u"mix", 1099, 0}, {u"aux", 1101, 1}, {u"mic", 1100, 2}}},
        {kNumarkNS7Mode, {{u"mix", 1099, 0}, {u"aux", 1101, 1}}},
        {kAHDXMode,
         {{u"mix", 1099, 0},
          {u"aux", 1101, 1},
          {u"channel 1", 1102, 3},
          {u"channel 2", 1103, 4},
          {u"channel 3", 1104, 5},
          {u"channel 4", 1105, 6}}},
        {kDDJS1Mode, {{u"mix", 1099, 0}, {u"aux", 1101, 1}}},
        {kNS6Mode, {{u"mix", 1099, 1}}},
        {kNovationTwitchMode, {{u"mix", 1099, 0}, {u"aux", 1101, 1}}},
        {kDisconnectedMode, {}},
        {kConnectedMode + 4, {}},
        {kConnectedMode + 10, {}},
        {kReloopBeatMix4Mode, {}},
    };
    ASSERT_EQ(kVCI300Mode - kConnectedMode, 2);
    ASSERT_EQ(kNS6Mode - kConnectedMode, 8);
    CGUIPopupMenu* menu = m_panel->GetSourceMenu();
    for (const SMode& mode : table) {
        SCOPED_TRACE(mode.modeMessage);
        SetControllerMode(mode.modeMessage);
        m_recorder.SetRecordSource(1, 5); // a source no mode's first item gives
        m_panel->GetSourceBox()->SetText(u"before");
        m_events->records.clear();
        m_panel->SetDirty(false);
        m_panel->FillRecordSourceMenu();
        std::vector<std::u16string> expectedItems;
        for (const SChoice& choice : mode.choices)
            expectedItems.push_back(choice.item);
        EXPECT_EQ(Items(), expectedItems);
        EXPECT_TRUE(m_panel->IsDirty());
        if (mode.choices.empty()) {
            EXPECT_TRUE(m_events->records.empty()) << "nothing sent, the recorder not called";
            EXPECT_EQ(m_recorder.GetRecordSource(), 5);
            EXPECT_EQ(m_panel->GetSourceBox()->GetMessage(), u"before");
            continue;
        }
        EXPECT_TRUE(menu->IsItemChecked(mode.choices.front().item)) << "a mode change checks the first item";
        EXPECT_EQ(m_panel->GetSourceBox()->GetMessage(), u"mix");
        EXPECT_EQ(m_recorder.GetRecordSource(), mode.choices.front().source);
        // In menu order, so that the next mode starts from a checked item
        // other than "mix" where there is one.
        for (int32_t i = 0; i < static_cast<int32_t>(mode.choices.size()); ++i) {
            const SChoice& choice = mode.choices[static_cast<size_t>(i)];
            SCOPED_TRACE(WideToUtf8(choice.item));
            m_events->records.clear();
            menu->SelectIndex(i);
            ASSERT_TRUE(menu->IsItemChecked(choice.item));
            SendInternalMessage(kRecordInputSelectMenu, nullptr, menu);
            ASSERT_NE(m_events->Last(choice.message), nullptr);
            EXPECT_EQ(m_events->Last(choice.message)->data, reinterpret_cast<void*>(1));
            EXPECT_EQ(m_events->Last(choice.message)->sender, m_panel.get());
            EXPECT_EQ(m_recorder.GetRecordSource(), choice.source);
            EXPECT_EQ(m_panel->GetSourceBox()->GetMessage(), u"mix") << "the box reads mix whatever is checked";
        }
    }
    // Nothing checked: mode 6 records the mix, mode 8 source 1, mode 2
    // leaves the recorder alone.
    for (const auto& [modeMessage, expected] :
         {std::pair<int32_t, int32_t>{kAHDXMode, 0}, {kNS6Mode, 1}, {kVCI300Mode, 5}}) {
        SetControllerMode(modeMessage);
        m_panel->FillRecordSourceMenu();
        m_recorder.SetRecordSource(1, 5);
        m_events->records.clear();
        for (int32_t i = 0; i < menu->GetItemCount(); ++i) {
            std::u16string text;
            bool checked = false;
            menu->GetItem(i, text, checked);
            menu->SetItemChecked(text, false);
        }
        SendInternalMessage(kRecordInputSelectMenu, nullptr, menu);
        EXPECT_EQ(m_recorder.GetRecordSource(), expected) << modeMessage;
        EXPECT_EQ(m_events->Count(kRecordMixSelected), 0u) << modeMessage;
    }
}

// The bit-depth menu's item 1 is 24-bit and the format menu's items are
// AIFF and WAV; each reaches the recorder, in a mode with sources and in
// one without.
TEST_F(RecordingPanelTest, BitDepthAndFormatMenusReachTheRecorderInEveryMode)
{
    for (int32_t modeMessage : {kVCI300Mode, kDisconnectedMode}) {
        SetControllerMode(modeMessage);
        m_panel->FillRecordSourceMenu();
        for (const auto& [depthIndex, bits] : {std::pair<int32_t, int>{1, 24}, {0, 16}}) {
            Menu(u"Record Bit Depth")->SelectIndex(depthIndex);
            SendInternalMessage(kRecordBitDepthMenu, nullptr, Menu(u"Record Bit Depth"));
            EXPECT_EQ(m_recorder.GetBitsPerSample(), bits) << modeMessage;
            EXPECT_EQ(m_panel->GetBitDepthCode(), bits == 24 ? 2 : 1);
        }
        for (const auto& [formatIndex, code] : {std::pair<int32_t, int>{1, 2}, {0, 1}}) {
            Menu(u"Record Format")->SelectIndex(formatIndex);
            SendInternalMessage(kRecordFormatMenu, nullptr, Menu(u"Record Format"));
            EXPECT_EQ(m_recorder.GetFileFormat(), code) << modeMessage;
            EXPECT_EQ(m_panel->GetFormatCode(), code);
        }
    }
}

// A change of source, bit depth or format ends the recording in progress
// (the record button goes off); so does a save.
TEST_F(RecordingPanelTest, ChangingSourceBitDepthOrFormatWhileRecordingStopsIt)
{
    SetControllerMode(kVCI300Mode);
    m_panel->FillRecordSourceMenu();
    const std::vector<std::pair<const char*, std::function<void()>>> changes = {
        {"source",
         [&] {
             m_panel->GetSourceMenu()->SelectIndex(1);
             SendInternalMessage(kRecordInputSelectMenu, nullptr, m_panel->GetSourceMenu());
         }},
        {"bit depth",
         [&] {
             Menu(u"Record Bit Depth")->SelectIndex(1);
             SendInternalMessage(kRecordBitDepthMenu, nullptr, Menu(u"Record Bit Depth"));
         }},
        {"format",
         [&] {
             Menu(u"Record Format")->SelectIndex(1);
             SendInternalMessage(kRecordFormatMenu, nullptr, Menu(u"Record Format"));
         }},
        {"format without sources",
         [&] {
             SetControllerMode(kDisconnectedMode);
             Menu(u"Record Format")->SelectIndex(0);
             SendInternalMessage(kRecordFormatMenu, nullptr, Menu(u"Record Format"));
         }}};
    for (const auto& [what, change] : changes) {
        PressRecord();
        ASSERT_TRUE(m_recorder.IsRecording()) << what;
        EXPECT_TRUE(m_panel->GetRecordButton()->IsOn());
        EXPECT_TRUE(m_panel->GetRecordButton()->IsBlinking());
        change();
        EXPECT_FALSE(m_recorder.IsRecording()) << what;
        EXPECT_FALSE(m_panel->GetRecordButton()->IsOn()) << what;
        EXPECT_FALSE(m_panel->GetRecordButton()->IsBlinking()) << what;
    }
}

// Enter in an empty box saves under the next free "Tarvex Recording %d"
// (stopping the recording first) and locates it in the recordings; a name
// given is used; a name taken or one with a leading dot is refused with a
// notice, the old file unchanged and the text left in the box.
TEST_F(RecordingPanelTest, SavesTakeTheNextFreeNameAndNeverReplaceARecording)
{
    Menu(u"Record Format")->SelectIndex(1);
    SendInternalMessage(kRecordFormatMenu, nullptr, nullptr);
    const fs::path folder = Library() / "Recording";
    fs::create_directories(folder);
    std::ofstream(folder / "Tarvex Recording 1.wav") << "an older recording";

    struct SCase {
        std::u16string typed;
        const char* file;   // expected new file, or null when refused
        const char* notice; // expected start of the notice
    };
    const std::vector<SCase> cases = {
        {u"", "Tarvex Recording 2.wav", ""},
        {u"set one", "set one.wav", ""},
        {u"set one", nullptr, "A recording named \"set one\" exists already"},
        {u"Tarvex Recording 1", nullptr, "A recording named \"Tarvex Recording 1\" exists already"},
        {u".hidden", nullptr, "A recording cannot be named \".hidden\""},
        {u"", "Tarvex Recording 6.wav", ""}, // 3, 4 and 5 keep the three refused ones
    };
    CLocatedSongs located;
    for (const SCase& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.typed));
        FreshStatusLine();
        const auto before = testsupport::ReadFileBytes(folder / "set one.wav");
        // A recording whose save was refused is kept under the next free
        // number when the next one starts.
        RecordASecond();
        const size_t filesBefore = std::distance(fs::directory_iterator(folder), fs::directory_iterator());
        m_events->records.clear();
        m_panel->GetSaveButton()->SetOn(true);
        SaveAs(c.typed);
        EXPECT_FALSE(m_recorder.IsRecording()) << "saving stops the recording first";
        EXPECT_FALSE(m_panel->GetSaveButton()->IsOn());
        const size_t filesAfter = std::distance(fs::directory_iterator(folder), fs::directory_iterator());
        if (c.file) {
            EXPECT_TRUE(fs::exists(folder / c.file));
            EXPECT_EQ(filesAfter, filesBefore + 1);
            EXPECT_EQ(m_panel->GetSaveBox()->Text(), u"");
            ASSERT_FALSE(located.paths.empty());
            EXPECT_EQ(located.paths.back(), (folder / c.file).string());
            const auto soxi = testsupport::RunCommand({"soxi", "-s", (folder / c.file).string()});
            if (soxi.status == 0) {
                EXPECT_EQ(soxi.output, "44100\n");
            }
        } else {
            EXPECT_EQ(filesAfter, filesBefore);
            EXPECT_EQ(m_events->Count(kLocateTrackInRecordings), 0u);
            EXPECT_EQ(m_panel->GetSaveBox()->Text(), c.typed);
            EXPECT_EQ(testsupport::ReadFileBytes(folder / "set one.wav"), before);
            EXPECT_TRUE(fs::exists(fs::path(WideToUtf8(m_recorder.GetRecordingName()))))
                << "the refused recording waits in its temporary file";
            EXPECT_EQ(WideToUtf8(Notice()).rfind(c.notice, 0), 0u) << WideToUtf8(Notice());
        }
        m_panel->GetSaveBox()->SetText(u"");
    }
    std::ifstream older(folder / "Tarvex Recording 1.wav");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(older), {}), "an older recording");
    for (const char* kept : {"Tarvex Recording 3.wav", "Tarvex Recording 4.wav", "Tarvex Recording 5.wav"})
        EXPECT_GT(fs::file_size(folder / kept), 44u) << kept;
}

// The keyboard's shortcut presses the record button: the first starts, the
// second stops and saves as the save button would.
TEST_F(RecordingPanelTest, TheShortcutStartsAndThenStopsAndSaves)
{
    SendInternalMessage(kToggleAudioRecord, reinterpret_cast<void*>(0x1000), nullptr);
    ASSERT_TRUE(m_recorder.IsRecording());
    EXPECT_TRUE(m_panel->GetRecordButton()->IsOn());
    std::vector<float> mix(2 * 4410, 0.1f);
    m_recorder.PushFloatFrames(mix.data(), 4410, 1.0f);
    m_panel->GetSaveBox()->SetText(u"quick");
    SendInternalMessage(kToggleAudioRecord, reinterpret_cast<void*>(0x1000), nullptr);
    EXPECT_FALSE(m_recorder.IsRecording());
    EXPECT_TRUE(fs::exists(Library() / "Recording" / "quick.wav") || fs::exists(Library() / "Recording" / "quick.aif"));
}

// The meters show the level the recorder read (a bar count from the dB
// of each channel's peak, as a block's peak hold lights them) and the
// readout the time recorded; an empty deck 0 shows meter A (912), deck 2
// meter B (913); a loaded deck hides its meter again.
TEST_F(RecordingPanelTest, MetersShowTheLevelTheyAreGivenAndStandInForEmptyDecks)
{
    RecordASecond(); // peaks about 0.25 in both channels, read at once
    m_panel->Update();
    std::vector<float> loud(2 * 22050);
    for (size_t i = 0; i < loud.size(); i += 2) {
        loud[i] = 0.5f;       // -6.02 dB
        loud[i + 1] = 0.125f; // -18.06 dB
    }
    m_recorder.PushFloatFrames(loud.data(), 22050, 1.0f);
    m_panel->Update();
    EXPECT_EQ(m_panel->GetTimeDisplay()->GetTime(), 1500.0f);
    for (int index : {0, 1}) {
        CGUILevelMeter* meter = m_panel->GetMeter(index);
        const int32_t bars = meter->GetBarCount();
        ASSERT_GT(bars, 2);
        EXPECT_EQ(meter->GetLit(0), static_cast<int32_t>(std::trunc(bars * (30.0 - 6.0206) / 30.0)));
        EXPECT_EQ(meter->GetLit(1), static_cast<int32_t>(std::trunc(bars * (30.0 - 18.0618) / 30.0)));
        EXPECT_GT(meter->GetLit(0), meter->GetLit(1));
    }
    // No new reading: the meters keep what they show.
    const int32_t lit = m_panel->GetMeter(0)->GetLit(0);
    m_panel->Update();
    EXPECT_EQ(m_panel->GetMeter(0)->GetLit(0), lit);

    ASSERT_TRUE(CreateDeckManager(CBigRect()));
    EXPECT_FALSE(m_panel->GetMeter(0)->IsVisible());
    SendInternalMessage(kChangedSongDeck, reinterpret_cast<void*>(0), nullptr);
    EXPECT_TRUE(m_panel->GetMeter(0)->IsVisible());
    ASSERT_NE(m_events->Last(kDisplayRecordingMeterA), nullptr);
    EXPECT_EQ(m_events->Last(kDisplayRecordingMeterA)->data, reinterpret_cast<void*>(1));
    SendInternalMessage(kChangedSongDeck, reinterpret_cast<void*>(2), nullptr);
    EXPECT_TRUE(m_panel->GetMeter(1)->IsVisible());
    ASSERT_NE(m_events->Last(kDisplayRecordingMeterB), nullptr);
    EXPECT_EQ(m_events->Last(kDisplayRecordingMeterB)->data, reinterpret_cast<void*>(1));

    const fs::path track = m_temp.Path() / "track.wav";
    const auto made = testsupport::RunCommand(
        {"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", track.string(), "synth", "1", "sine", "440"});
    if (made.status == 0) {
        CSongInfo* song = CreateSongInfoForPath(0, Utf8ToWide(track.string()).c_str(), false);
        ASSERT_NE(song, nullptr);
        song->AddRef();
        m_events->records.clear();
        EXPECT_TRUE(gDeckManager->LoadSongToDeck(0, song));
        EXPECT_FALSE(m_panel->GetMeter(0)->IsVisible()) << "a loaded deck hides its meter";
        ASSERT_NE(m_events->Last(kDisplayRecordingMeterA), nullptr);
        EXPECT_EQ(m_events->Last(kDisplayRecordingMeterA)->data, nullptr);
        gDeckManager->EjectAllDecks();
        song->Release();
    }
    DeliverPostedMessages();
    DestroyDeckManager();
}

// With a "Video Button" in the way the save box gives up the overlap and
// the panel ends 4 px before the button; once the button moves away the
// box has its full width again.
TEST_F(RecordingPanelTest, ThePanelEndsFourPixelsBeforeTheVideoButton)
{
    CGUIImage video;
    m_menus->Name(u"Video Button", &video);
    m_panel->SetBounds(10, 10, 600, 30);
    m_panel->Relayout();
    const int32_t full = m_panel->GetSaveBoxFullWidth();
    ASSERT_GT(full, 100);
    CGUIEditBox* box = m_panel->GetSaveBox();
    ASSERT_EQ(box->GetRect().right - box->GetRect().left, full);

    video.SetBounds(610 - 50, 10, 40, 20); // 54 px inside the panel's reach
    m_panel->FitBesideVideoButton();
    EXPECT_EQ(box->GetRect().right - box->GetRect().left, full - 54);
    EXPECT_EQ(m_panel->GetRect().right, video.GetRect().left - 4);

    video.SetBounds(900, 10, 40, 20);
    m_panel->FitBesideVideoButton();
    EXPECT_EQ(box->GetRect().right - box->GetRect().left, full);

    // An overlap wider than the box changes nothing.
    const CBigRect before = m_panel->GetRect();
    video.SetBounds(before.right - full - 10, 10, 40, 20);
    m_panel->FitBesideVideoButton();
    EXPECT_EQ(m_panel->GetRect().right, before.right);
    m_menus->Name(u"Video Button", nullptr);
}

} // namespace
