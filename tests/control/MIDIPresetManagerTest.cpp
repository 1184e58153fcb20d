// MIDI presets: the mapping files of the MIDI folder listed, named, saved,
// renamed, deleted and loaded; names stay inside the folder.
#include "control/MIDIManager.h"
#include "control/MIDIPresetManager.h"
#include "core/TextConversion.h"
#include "tests/control/MIDITestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

using namespace miditest;
namespace fs = std::filesystem;

namespace {

// Fixture that runs the preset manager against a real folder: the two fake controls are what the
// names "Knob" and "Button" in a mapping resolve to, and each test drives the manager by internal
// messages, then checks both its rows and the files.
class MIDIPresetTest : public MIDITest {
protected:
    void SetUp() override
    {
        // The base set-up points the library root at the temporary folder and empties the layout,
        // so it has to run before the controls are registered and the MIDI folder is created.
        MIDITest::SetUp();
        SetLayoutControls({{u"Knob", &knob}, {u"Button", &button}});
        midi = std::make_unique<CMIDIManager>();
        input = midi->CreateInputManager(1, u"MixTrack Pro");
        presets = std::make_unique<CMIDIPresetManager>(midi.get());
        fs::create_directories(MIDIFolder());
    }
    void TearDown() override
    {
        // The preset manager was built on the raw pointer held by midi, so it goes first. Messages
        // still posted are delivered before the base removes the finder and the clock.
        presets.reset();
        midi.reset();
        DeliverPostedMessages();
        MIDITest::TearDown();
    }
    void WriteFile(const std::string& name, const std::string& text)
    {
        std::ofstream(MIDIFolder() / name) << text;
    }
    std::string ReadFile(const std::string& name)
    {
        std::ifstream in(MIDIFolder() / name);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // Compares the preset's name, not the text being edited. It gives -1 when no row matches, so
    // check the result before using it as an index.
    int RowOf(const std::u16string& name)
    {
        for (size_t i = 0; i < presets->Rows().size(); ++i)
            if (presets->Rows()[i].preset.name == name)
                return static_cast<int>(i);
        return -1;
    }
    void Send(int32_t id) { SendInternalMessage(id, nullptr, nullptr); }

    // Declared before midi, so the controls are destroyed after the managers that may point to
    // them.
    CFakeControl knob{u"Knob"};
    CFakeControl button{u"Button"};
    std::unique_ptr<CMIDIManager> midi;
    CMIDIInputManager* input = nullptr;
    std::unique_ptr<CMIDIPresetManager> presets;
};

// A mapping file counts channels from 1 while MainEntry counts from 0: channel="1" with control 20
// is looked up as MainEntry(0, 3, 20), and the button's note as MainEntry(0, 1, 5).
const char kKnobMapping[] = R"(<midi><Control name="Knob" channel="1" event_type="Control Change" control="20"/></midi>)";
const char kButtonMapping[] = R"(<midi><Control name="Button" channel="1" event_type="Note On" control="5"/></midi>)";

TEST_F(MIDIPresetTest, NewProposesTheFirstFreeUserNameAndSavesAnEmptyMapping)
{
    WriteFile("user1.xml", "<midi/>");
    WriteFile("user2.xml", "<midi/>");
    WriteFile("AUTO_SAVE.xml", "<midi/>");
    Send(kSetupScreen);
    EXPECT_EQ(presets->Rows().size(), 2u) << "AUTO_SAVE is never listed";
    // A binding must exist before New is pressed, otherwise an empty user3.xml would prove nothing
    // about the mapping being dropped.
    input->LoadMappingText(kKnobMapping);
    Send(kMidi_Presets_New);
    ASSERT_TRUE(presets->IsNaming());
    EXPECT_EQ(presets->Rows()[presets->Selected()].text, u"user3");
    Send(kMidi_Presets_New);
    EXPECT_EQ(presets->Rows().size(), 3u) << "a second press waits for the first";
    Send(kMidi_Presets_Rename_Complete);
    EXPECT_EQ(presets->PendingOperation(), 0);
    EXPECT_TRUE(fs::exists(MIDIFolder() / "user3.xml"));
    EXPECT_EQ(ReadFile("user3.xml").find("<Control"), std::string::npos) << "New starts empty";
}

TEST_F(MIDIPresetTest, SaveAsKeepsTheCurrentMapping)
{
    input->LoadMappingText(kKnobMapping);
    Send(kSetupScreen);
    Send(kMidi_Presets_SaveAs);
    presets->SetRowText(presets->Selected(), u"My Set");
    Send(kMidi_Presets_Rename_Complete);
    EXPECT_NE(ReadFile("My Set.xml").find("name=\"Knob\""), std::string::npos);
    EXPECT_NE(RowOf(u"My Set"), -1);
}

TEST_F(MIDIPresetTest, ReadOnlyPresetsAreMarkedAndCannotBeDeletedOrRenamed)
{
    WriteFile("factory.xml", kKnobMapping);
    fs::permissions(MIDIFolder() / "factory.xml", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    WriteFile("mine.xml", kKnobMapping);
    Send(kSetupScreen);
    const int factory = RowOf(u"factory");
    ASSERT_NE(factory, -1);
    EXPECT_EQ(presets->Rows()[factory].colour, CMIDIPresetManager::kReadOnlyColour);
    EXPECT_FALSE(presets->Rows()[factory].editable);
    EXPECT_EQ(presets->Rows()[RowOf(u"mine")].colour, CMIDIPresetManager::kUserColour);
    presets->Select(factory);
    Send(kMidi_Presets_Delete);
    EXPECT_FALSE(presets->IsConfirmDeleteShown());
    // Sent although no question is shown: the confirmation itself must refuse too, not just the
    // press that would open it.
    Send(kMidi_Presets_Confirm_Delete);
    EXPECT_TRUE(fs::exists(MIDIFolder() / "factory.xml")) << "judged by its mode bits, also as root";

    presets->Select(RowOf(u"mine"));
    // Pressed twice on purpose: the second press must leave the question open rather than toggle
    // it away.
    Send(kMidi_Presets_Delete);
    Send(kMidi_Presets_Delete);
    EXPECT_TRUE(presets->IsConfirmDeleteShown());
    EXPECT_EQ(presets->ConfirmDeleteText(), u"delete 'mine' ?");
    Send(kMidi_Presets_Confirm_Delete);
    EXPECT_FALSE(fs::exists(MIDIFolder() / "mine.xml"));
    EXPECT_EQ(RowOf(u"mine"), -1);
}

TEST_F(MIDIPresetTest, RenameRefusesTakenAndUnsafeNames)
{
    WriteFile("one.xml", kKnobMapping);
    WriteFile("two.xml", kButtonMapping);
    Send(kSetupScreen);
    // One name is taken, one would reach into a subfolder, two are directory entries, one is
    // reserved for the automatic save and one is empty. After each refusal both files and the row
    // must be as before.
    for (const std::u16string bad : {u"two", u"a/b", u"..", u".", u"AUTO_SAVE", u""}) {
        presets->Select(RowOf(u"one"));
        Send(kMidi_Presets_Rename);
        presets->SetRowText(presets->Selected(), bad);
        Send(kMidi_Presets_Rename_Complete);
        EXPECT_TRUE(fs::exists(MIDIFolder() / "one.xml")) << WideToUtf8(bad);
        // Compared in full because a rename over the taken name would leave the knob mapping of
        // one.xml here.
        EXPECT_EQ(ReadFile("two.xml"), kButtonMapping) << WideToUtf8(bad);
        EXPECT_NE(RowOf(u"one"), -1);
    }
    EXPECT_FALSE(fs::exists(MIDIFolder() / "a"));
    presets->Select(RowOf(u"one"));
    Send(kMidi_Presets_Rename);
    presets->SetRowText(presets->Selected(), u"three");
    Send(kMidi_Presets_Rename_Complete);
    EXPECT_TRUE(fs::exists(MIDIFolder() / "three.xml"));
    EXPECT_FALSE(fs::exists(MIDIFolder() / "one.xml"));
    EXPECT_EQ(presets->Rows()[presets->Selected()].preset.name, u"three");
}

TEST_F(MIDIPresetTest, LoadingClearsThenReadsThenWritesAutoSave)
{
    WriteFile("buttons.xml", kButtonMapping);
    input->LoadMappingText(kKnobMapping);
    Send(kSetupScreen);
    presets->Select(RowOf(u"buttons"));
    Send(kMidi_Presets_Load);
    EXPECT_EQ(input->MainEntry(0, 3, 20).control, nullptr) << "the old binding was cleared";
    EXPECT_EQ(input->MainEntry(0, 1, 5).control, &button);
    // Button without Knob shows that the automatic save was written after the old mapping was
    // cleared and the new one read.
    const std::string autoSave = ReadFile("AUTO_SAVE.xml");
    EXPECT_NE(autoSave.find("name=\"Button\""), std::string::npos) << autoSave;
    EXPECT_EQ(autoSave.find("name=\"Knob\""), std::string::npos) << autoSave;
}

TEST_F(MIDIPresetTest, AKilledSaveLeavesTheOldOrTheNewFile)
{
    // The long text gives each save more work, so a kill has a better chance to land inside one.
    // Channel and control count up together and repeat after 128 entries: i = 127 gives channel 16
    // and control 127, i = 128 gives channel 1 and control 0.
    std::string big = "<midi>";
    for (int i = 0; i < 20000; ++i)
        big += "<Control name=\"Knob\" channel=\"" + std::to_string(i % 16 + 1) +
               "\" event_type=\"Control Change\" control=\"" + std::to_string(i % 128) + "\"/>";
    big += "</midi>";
    input->LoadMappingText(big);
    ASSERT_TRUE(midi->SaveMappingAs(u"big"));
    // The children save this same mapping, so the old and the new file have equal text and any
    // difference is a half-written file.
    const std::string whole = ReadFile("big.xml");
    // The fixed seed repeats the same delays in each run, between 5 and 44 ms.
    std::mt19937 random(45);
    for (int round = 0; round < 6; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child never leaves this loop, so it cannot run on into the rest of the test; only
        // the kill ends it.
        if (child == 0) {
            for (;;)
                midi->SaveMappingAs(u"big");
        }
        ::usleep(1000 * (5 + random() % 40));
        ::kill(child, SIGKILL);
        // Waiting for the child's end ensures that it writes no more when the file is read, and
        // leaves no zombie behind.
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_EQ(ReadFile("big.xml"), whole) << "round " << round;
    }
}

} // namespace
