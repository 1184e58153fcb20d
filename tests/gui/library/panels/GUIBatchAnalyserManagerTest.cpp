// The batch analysis panel: its options and their settings, the tempo range
// it folds detected tempi into, tracks and crates dropped on its run button,
// Run and Run All, the completion repeat and the automatic gain reset; and a
// sox click track at 200 BPM analysed from the panel with " 58 - 115",
// whose tag mutagen reads back as 100.
// Test label: threads (the analysers' builders, the song writer)
#include "gui/library/panels/GUIBatchAnalyserManager.h"

#include "core/MessageBus.h"
#include "core/SettingsStore.h"
#include "core/TextConversion.h"
#include "gui/library/tracks/GUISongContainer.h"
#include "gui/toolkit/GUIDragonDrop.h"
#include "gui/toolkit/GUIMessageBox.h"
#include "gui/toolkit/GUIPopupMenu.h"
#include "gui/toolkit/GUIProgressBar.h"
#include "gui/toolkit/GUITextButton.h"
#include "deck/beatgrid/BeatGridHolder.h"
#include "library/Crate.h"
#include "library/EntryDataTable.h"
#include "library/SongDatabase.h"
#include "library/SongWriterManager.h"
#include "library/TempoAnalyser.h"
#include "library/songs/SongInfo.h"
#include "library/songs/SongRecordServices.h"
#include "formats/SongFormats.h"
#include "tests/gui/toolkit/GUITestFixture.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using testsupport::RunCommand;

namespace {

TEST(FoldBpmIntoRangeTest, DetectedTempiFoldIntoTheMenusRanges)
{
    struct Case {
        double tempo;
        int range;
        double folded;
    };
    const Case cases[] = {
        {200, 0, 100}, {200, 1, 100}, {200, 5, 100}, {45, 4, 90},       {115.4, 1, 115.4},
        {115.5, 1, 57.75}, {0, 2, 0}, {-1, 2, 0},    {100001, 0, 0},    {120, 9, 120},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(FoldBpmIntoRange(c.tempo, c.range), c.folded) << c.tempo << " in " << c.range;
}

// Records one message id's data.
class Log : public CMessageReceiver {
public:
    // Registration happens here, so a log holds just the messages sent after it was made. A test
    // that wants to see what a panel announces while it is being set up makes the log before
    // MakePanel.
    explicit Log(int32_t id) : m_id(id) { RegisterMessageReceiver(id, this); }
    // The bus was handed a bare pointer to this object, which has to come off under the same id
    // before the object is gone.
    ~Log() override { UnregisterMessageReceiver(m_id, this); }
    bool OnMessage(int32_t, void* data, void*) override
    {
        // The data pointer is not an address here: the senders put a small number such as 0 or 1
        // into the pointer itself.
        values.push_back(reinterpret_cast<intptr_t>(data));
        return false;
    }
    std::vector<intptr_t> values;

private:
    int32_t m_id;
};

// Counts the gain writes asked of the song writer.
class GainWriteCounter : public ISongWriterLink {
public:
    void QueueMarkerWrite(CSongInfo*) override {}
    void QueueFullWrite(CSongInfo*) override {}
    bool IsSongNotInUse(CSongInfo*) override { return true; }
    // Counting by song lets a test tell one write for each of two songs from two writes for the
    // same song.
    void QueueGainWrite(CSongInfo* song) override { ++writes[song]; }
    std::map<CSongInfo*, int> writes;
};

// On is the pointer value 1 and off is the null pointer, so a plain nullptr sent as data means the
// same as Flag(false).
void* Flag(bool on) { return reinterpret_cast<void*>(intptr_t(on ? 1 : 0)); }

class BatchPanelTest : public GUIToolkitFixture {
protected:
    void SetUp() override
    {
        GUIToolkitFixture::SetUp();
        // Both variables lead into the temporary directory, so that a test works on settings and a
        // library of its own instead of those of the user running it.
        environment.Set("XDG_CONFIG_HOME", (dir / "config").string());
        environment.Set("TARVEX_LIBRARY_ROOT", (dir / "_Tarvex_").string());
        InstallSongBeatGridHolders();
        // The 2 is the number of analysis lanes, which the panel shows as two rows.
        manager = std::make_unique<CBatchAnalyserManager>(SAnalysisBufferParameters{}, 2);
        manager->SetLowestPriority(false);
        manager->SetDatabase(&database);
    }
    void TearDown() override
    {
        views.clear();
        // The panel holds a bare pointer to the analyser, so it goes first. In the same way the
        // writer is destroyed only after the link and the global that point to it are cleared.
        m_root.reset();
        manager.reset();
        songrecord::SetWriterLink(nullptr);
        gSongWriterManager = nullptr;
        writer.reset();
        // Gives back the reference that Song took, after the analyser and the writer that worked
        // with these records are gone.
        for (CSongInfo* song : songs)
            song->Release();
        GUIToolkitFixture::TearDown();
    }

    // A new panel (the old one goes first) with a run button inside, its
    // settings loaded and bound to the analyser, as the controller does.
    CGUIBatchAnalyserManager* MakePanel()
    {
        m_root.reset();
        auto* made = new CGUIBatchAnalyserManager();
        m_root.reset(made);
        runButton = new CGUITextButton();
        SGUIAttributes look;
        look.Add(u"button_text", u"ANALYZE");
        look.Add(u"can_drop", u"true");
        runButton->ApplyAttributes(look);
        runButton->SetEvent(kBatchAnalyserRunButton);
        made->AddChild(runButton);
        made->AttachToParent(nullptr);
        made->LoadSettings();
        // The panel gets a plain pointer and the fixture keeps the ownership, so a second panel
        // can be bound to the same analyser.
        made->SetManager(manager.get());
        panel = made;
        return made;
    }

    // The record is made from the path alone and no audio file is written, which is enough where
    // nothing gets decoded. With inDatabase false the song stays out of what Run and Run All
    // gather, so a test can see that a drop or a direct call queued it.
    CSongInfo* Song(const std::string& name, bool inDatabase = true)
    {
        CSongInfo* song = CreateSongInfoForPath(0, Utf8ToWide((dir / name).string()).c_str(), false);
        EXPECT_NE(song, nullptr);
        song->AddRef();
        songs.push_back(song);
        if (inDatabase)
            database.AddSong(song, false, false);
        return song;
    }

    void Drop(CGUIDragonDrop* payload, CGUIButton* button)
    {
        // The run button and the reset button share this one message: the payload is the first
        // argument, and the button in the second tells which of them was hit.
        SendInternalMessage(kCGUIButtonDrop, payload, button);
    }

    std::unique_ptr<CGUIDragonDrop, void (*)(CGUIDragonDrop*)> TrackPayload(const std::vector<CSongInfo*>& tracks)
    {
        std::unique_ptr<CGUIDragonDrop, void (*)(CGUIDragonDrop*)> payload(new CGUIDragonDrop(),
                                                                          [](CGUIDragonDrop* p) { p->Release(); });
        // This reference belongs to the returned pointer, whose deleter gives it back with Release
        // instead of delete.
        payload->AddRef();
        payload->SetKind(CGUIDragonDrop::kLibraryItems);
        for (CSongInfo* song : tracks)
            payload->AddItem(std::make_unique<CFinderItem>(CFinderItem::kFile, song->GetPath(), song));
        return payload;
    }

    static std::u16string Chosen(CGUIPopupMenu* menu)
    {
        std::u16string text;
        bool checked = false;
        menu->GetItem(menu->GetSelectedIndex(), text, checked);
        return text;
    }
    static uint32_t Setting(const char16_t* name)
    {
        // No test expects 77, so a read that leaves the value alone shows up as a mismatch.
        uint32_t value = 77;
        ReadSettingDword(name, value);
        return value;
    }

    // Members are destroyed in reverse order, so the directory outlives the environment that
    // points into it, and the database outlives the analyser that was given its address.
    testsupport::TempDir dir;
    testsupport::ScopedEnvironment environment;
    CSongDatabase database;
    std::unique_ptr<CBatchAnalyserManager> manager;
    std::unique_ptr<CSongWriterManager> writer;
    std::vector<std::unique_ptr<CGUISongContainer>> views;
    std::vector<CSongInfo*> songs;
    // Owned by m_root. MakePanel replaces the panel, so a pointer kept from an earlier call is no
    // longer valid.
    CGUIBatchAnalyserManager* panel = nullptr;
    CGUITextButton* runButton = nullptr;
};

TEST_F(BatchPanelTest, WithoutSettingsAutoBpmIsOnTheRangeNoneAndTheBeatGridOn)
{
    Log autoBpm(kSetAutoBpmButton);
    Log beatGrid(kSetBeatGridButton);
    MakePanel();
    EXPECT_EQ(autoBpm.values, std::vector<intptr_t>{1});
    EXPECT_EQ(beatGrid.values, std::vector<intptr_t>{1});
    EXPECT_TRUE(panel->IsAutoBpmOn());
    EXPECT_TRUE(panel->IsBeatGridOn());
    EXPECT_EQ(Chosen(panel->GetRangeMenu()), u" none");
    EXPECT_EQ(panel->GetRangeMenu()->GetItemCount(), 6);
    EXPECT_TRUE(panel->GetRangeMenu()->IsVisible());
    EXPECT_TRUE(panel->GetRangeImage()->TakesUpSpace());
    // The builders' questions.
    int32_t range = 7;
    // The starting values 7, 0 and 0 differ from the expected 0, 1 and 1, so a match proves that
    // the panel wrote its answer through the pointer.
    uint8_t grid = 0, tempo = 0;
    EXPECT_TRUE(SendInternalMessage(kOverviewFillersSetAutoBPMRange, &range, nullptr));
    EXPECT_TRUE(SendInternalMessage(kOverviewFillersWriteBeatGrid, &grid, nullptr));
    EXPECT_TRUE(SendInternalMessage(kOverviewFillersWriteAutoBPM, &tempo, nullptr));
    EXPECT_EQ(range, 0);
    EXPECT_EQ(grid, 1);
    EXPECT_EQ(tempo, 1);
    EXPECT_FALSE(SendInternalMessage(kOverviewFillersSetAutoBPMRange, nullptr, nullptr));
    // One row per analysis lane, each with its three bars.
    ASSERT_EQ(panel->GetRowCount(), 2);
    EXPECT_EQ(panel->GetRow(0)->GetSongBar()->GetProgress(), 0.0f);
}

TEST_F(BatchPanelTest, AutoBpmOffIsStoredAsZeroAndHidesTheRangeAfterARestart)
{
    MakePanel();
    SendInternalMessage(kSetAutoBpmButton, Flag(false), nullptr);
    EXPECT_EQ(Setting(u"Offline_AutoBPM_On"), 0u);
    EXPECT_FALSE(panel->GetRangeMenu()->IsVisible());
    EXPECT_FALSE(panel->GetRangeMenu()->TakesUpSpace());
    EXPECT_FALSE(panel->GetRangeImage()->TakesUpSpace());
    // A range chosen while the menu is hidden is still stored, and the next panel has to come up
    // with it.
    panel->GetRangeMenu()->SelectIndex(3);
    SendInternalMessage(kBpmRangeMenu, nullptr, nullptr);
    EXPECT_EQ(Setting(u"Offline_AutoBPM_Range"), 3u);

    // Made after the switch-off above was sent, so it holds just what the second panel announces.
    Log autoBpm(kSetAutoBpmButton);
    MakePanel(); // the next start
    EXPECT_EQ(autoBpm.values, std::vector<intptr_t>{0});
    EXPECT_FALSE(panel->IsAutoBpmOn());
    EXPECT_FALSE(panel->GetRangeMenu()->TakesUpSpace());
    EXPECT_EQ(Chosen(panel->GetRangeMenu()), u" 78 - 155");
    int32_t range = 0;
    SendInternalMessage(kOverviewFillersSetAutoBPMRange, &range, nullptr);
    EXPECT_EQ(range, 3);
}

TEST_F(BatchPanelTest, ACrateDroppedWhileOffEmptiesTheQueueThenQueuesItsTreeOnceAndTracksDroppedWhileOnAreAppended)
{
    CSongInfo* earlier = Song("earlier.wav", false);
    CSongInfo* a = Song("a.wav", false);
    CSongInfo* b = Song("b.wav", false);
    CSongInfo* c = Song("c.wav", false);
    CSongInfo* later = Song("later.wav", false);
    CCrate parent(u"Parent");
    CCrate child(u"Parent%%Child");
    ASSERT_TRUE(child.SetParent(&parent));
    // Song b goes into both crates. That makes four entries for three songs, which is why the
    // queue is expected to hold 3.
    parent.AppendSongIfAllowed(a);
    parent.AppendSongIfAllowed(b);
    child.AppendSongIfAllowed(b);
    child.AppendSongIfAllowed(c);
    MakePanel();
    manager->QueueSong(earlier);

    auto* model = new CSongEntryDataTable(true);
    model->AddDefaultColumnSet();
    views.push_back(std::make_unique<CGUISongContainer>(model, CGUISongContainer::kCrateList));
    views.back()->SetSongList(&parent);
    CGUIDragonDrop* crates = new CGUIDragonDrop();
    crates->AddRef();
    crates->SetKind(CGUIDragonDrop::kLibraryListEntry);
    crates->AddList(views.back().get());
    Drop(crates, runButton);
    crates->Release();
    EXPECT_FALSE(manager->IsQueued(earlier));
    EXPECT_EQ(manager->GetQueueLength(), 3);
    for (CSongInfo* song : {a, b, c})
        EXPECT_TRUE(manager->IsQueued(song));
    EXPECT_TRUE(manager->IsAnalysing());
    EXPECT_TRUE(runButton->IsOn());

    // The run is on now, so the queue is kept. Song a is already in it, and the two tracks raise
    // the length from 3 to 4, not to 5.
    auto tracks = TrackPayload({later, a});
    Drop(tracks.get(), runButton);
    EXPECT_EQ(manager->GetQueueLength(), 4);
    EXPECT_TRUE(manager->IsQueued(later));
    SendInternalMessage(kBatchAnalyserRunButton, nullptr, nullptr);
    EXPECT_FALSE(manager->IsAnalysing());
}

TEST_F(BatchPanelTest, RunQueuesOnlyUnanalysedSongsAndRunAllEverySong)
{
    CSongInfo* analysed = Song("analysed.wav");
    Song("fresh.wav");
    // Run goes by this mark: it passes over the song and queues one, while Run All takes both.
    analysed->SetOverviewComplete(true);
    MakePanel();
    Log building(kBuildingOverviews);
    SendInternalMessage(kBatchAnalyserRunButton, Flag(true), nullptr);
    EXPECT_EQ(manager->GetQueueLength(), 1);
    EXPECT_TRUE(manager->IsAnalysing());
    SendInternalMessage(kBatchAnalyserRunButton, Flag(false), nullptr);
    EXPECT_FALSE(manager->IsAnalysing());
    EXPECT_EQ(building.values.back(), 0);
    SendInternalMessage(kBatchAnalyserRunAllButton, Flag(true), nullptr);
    // The length is 2 and not 3, because the fresh song queued by the earlier run is not counted a
    // second time.
    EXPECT_EQ(manager->GetQueueLength(), 2);
    EXPECT_TRUE(manager->IsQueued(analysed));
    SendInternalMessage(kBatchAnalyserRunAllButton, Flag(false), nullptr);
}

TEST_F(BatchPanelTest, CompletionSendsBuildingOverviewsZeroAtOnceAndAgainThreeSecondsLaterUnlessARunStarted)
{
    uint32_t now = 1000;
    MakePanel();
    // The panel takes its time from the test's own variable, so adding to now moves its clock
    // without any waiting.
    panel->SetClock([&] { return now; });
    Log building(kBuildingOverviews);
    SendInternalMessage(kBuildingOverviewsComplete, Flag(true), nullptr);
    EXPECT_EQ(building.values, std::vector<intptr_t>{0});
    // Completion came at 1000. At 4000 exactly 3000 have passed and nothing is repeated yet, at
    // 4001 the second zero goes out, and at 9001 no third one follows.
    now += 3000;
    panel->Update();
    EXPECT_EQ(building.values.size(), 1u);
    now += 1;
    panel->Update();
    EXPECT_EQ(building.values, (std::vector<intptr_t>{0, 0}));
    now += 5000;
    panel->Update();
    EXPECT_EQ(building.values.size(), 2u);

    // A new run in between: no repeat.
    SendInternalMessage(kBuildingOverviewsComplete, Flag(true), nullptr);
    Song("x.wav");
    SendInternalMessage(kBatchAnalyserRunButton, Flag(true), nullptr);
    panel->Update();
    now += 4000;
    panel->Update();
    DeliverPostedMessages();
    // The third 0 comes from the second completion and the 1 from the run. A repeat would show as
    // one more 0, also if it had been posted, since posted messages were delivered first.
    EXPECT_EQ(building.values, (std::vector<intptr_t>{0, 0, 0, 1}));
    SendInternalMessage(kBatchAnalyserRunButton, Flag(false), nullptr);
}

TEST_F(BatchPanelTest, TracksDroppedOnTheResetButtonGetZeroDecibelsAndOneGainWriteEach)
{
    GainWriteCounter counter;
    songrecord::SetWriterLink(&counter);
    CSongInfo* a = Song("a.wav");
    CSongInfo* b = Song("b.wav");
    for (CSongInfo* song : {a, b}) {
        song->SetStoredGain(2.0);
        song->SetPlaybackGain(2.0);
    }
    MakePanel();
    // Song a is listed twice to show that a repeated track still gets a single write.
    auto payload = TrackPayload({a, b, a});
    Drop(payload.get(), panel->GetResetButton());
    for (CSongInfo* song : {a, b}) {
        // The gain is a factor, not a decibel value: 1.0 is 0 dB, and the 2.0 set before is about
        // +6 dB.
        EXPECT_DOUBLE_EQ(song->GetStoredGain(), 1.0);
        EXPECT_DOUBLE_EQ(song->GetPlaybackGain(), 1.0);
        EXPECT_EQ(counter.writes[song], 1);
    }
    EXPECT_EQ(counter.writes.size(), 2u);
    // A click only turns the button off.
    panel->GetResetButton()->SetOn(true);
    SendInternalMessage(kResetAutoGainButton, Flag(true), panel->GetResetButton());
    EXPECT_FALSE(panel->GetResetButton()->IsOn());
    EXPECT_EQ(counter.writes[a], 1);
}

TEST_F(BatchPanelTest, AClickTrackAt200BpmAnalysedInTheRange58To115Stores100InItsTag)
{
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL("lame");
    REQUIRE_TOOL(testsupport::SystemPython());
    writer = std::make_unique<CSongWriterManager>();
    gSongWriterManager = writer.get();
    songrecord::SetWriterLink(writer.get());
    const std::string beat = (dir / "beat.wav").string();
    const std::string wav = (dir / "clicks.wav").string();
    // One beat at 200 BPM lasts 60 / 200 = 0.3 s: a click of 0.010 s followed by 0.290 s of
    // silence. Repeating it 79 times gives 80 beats, or 24 s, after a lead-in of 0.5 s.
    ASSERT_EQ(RunCommand({"sox", "-D", "-n", "-r", "44100", "-c", "2", "-b", "16", beat, "synth", "0.010", "square",
                          "2000", "vol", "0.7", "pad", "0", std::to_string(60.0 / 200.0 - 0.010)})
                  .status,
              0);
    ASSERT_EQ(RunCommand({"sox", "-D", beat, wav, "repeat", "79", "pad", "0.5", "0"}).status, 0);
    ASSERT_EQ(RunCommand({"lame", "--quiet", "-b", "192", wav, (dir / "clicks.mp3").string()}).status, 0);
    CSongInfo* song = Song("clicks.mp3");

    MakePanel();
    // The other tests leave out Start and look at the queue without it; here the song really has
    // to be analysed.
    manager->Start();
    panel->GetRangeMenu()->SelectIndex(1);
    SendInternalMessage(kBpmRangeMenu, nullptr, nullptr);
    ASSERT_EQ(panel->GetRangeIndex(), 1);
    runButton->SetOn(true);
    SendInternalMessage(kBatchAnalyserRunButton, Flag(true), runButton);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(240);
    // The end of the analysis is not the end of the tag write, so the loop waits for both. The
    // time limit makes a stalled run fail at the asserts below instead of hanging.
    while ((manager->IsAnalysing() || writer->IsTagWritePending(song)) && std::chrono::steady_clock::now() < end) {
        Tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_FALSE(manager->IsAnalysing());
    ASSERT_FALSE(writer->IsTagWritePending(song));
    EXPECT_NEAR(song->GetBpm(), 100.0, 0.3);
    EXPECT_EQ(panel->GetOverallBar()->GetMessage(), u"finished analyzing 1 files");
    EXPECT_FALSE(runButton->IsOn());

    const std::string script = (dir / "bpm.py").string();
    // The stream is a temporary, so the script is flushed and closed at the end of this statement,
    // before Python opens it.
    std::ofstream(script) << "import sys\nfrom mutagen.id3 import ID3\nprint(ID3(sys.argv[1])['TBPM'].text[0])\n";
    const auto read = RunCommand({testsupport::SystemPython(), script, (dir / "clicks.mp3").string()});
    ASSERT_EQ(read.status, 0) << read.output;
    EXPECT_NEAR(std::stod(read.output), 100.0, 0.5) << read.output;
}

} // namespace
