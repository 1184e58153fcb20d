#include "tests/control/MIDITestSupport.h"

#include <fstream>

namespace miditest {

std::atomic<uint32_t> gNow{1000};

namespace {
std::mutex gSentLock;
std::vector<SSent> gSent;
std::mutex gLayoutLock;
std::map<std::u16string, CMIDIDrivableControl*> gLayout;

void Trace(int32_t id, const UserIO_MessageData& message)
{
    std::lock_guard<std::mutex> hold(gSentLock);
    gSent.push_back({id, message.deck, message.deckSet, message.GetInt(), message.GetRange(),
                     (message.flags & CMIDIInputManager::kForceFlag) != 0, message.isAbsolute});
}

CMIDIDrivableControl* FindInLayout(const std::u16string& name)
{
    std::lock_guard<std::mutex> hold(gLayoutLock);
    auto it = gLayout.find(name);
    return it == gLayout.end() ? nullptr : it->second;
}
} // namespace

void StartRecordingUserIO()
{
    TakeUserIO();
    SetUserIOTraceHook(Trace);
}

void StopRecordingUserIO()
{
    SetUserIOTraceHook(nullptr);
}

std::vector<SSent> TakeUserIO()
{
    std::lock_guard<std::mutex> hold(gSentLock);
    std::vector<SSent> out;
    out.swap(gSent);
    return out;
}

void SetLayoutControls(std::map<std::u16string, CMIDIDrivableControl*> controls)
{
    {
        std::lock_guard<std::mutex> hold(gLayoutLock);
        gLayout = std::move(controls);
    }
    SetMIDIControlFinder(FindInLayout);
}

void ExpectWholeMIDIMessages(const std::filesystem::path& folder, const std::vector<std::vector<uint8_t>>& packets)
{
    if (packets.empty())
        return;
    const auto listing = folder / "packets.txt";
    {
        std::ofstream out(listing);
        for (const auto& packet : packets) {
            for (uint8_t b : packet)
                out << int(b) << ' ';
            out << '\n';
        }
    }
    const char* script = R"(
import sys, mido
bad = 0
for line in open(sys.argv[1]):
    data = [int(x) for x in line.split()]
    messages = mido.parse_all(data)
    if sum(len(m.bytes()) for m in messages) != len(data):
        bad += 1
print(bad)
)";
    const auto result = testsupport::RunCommand({testsupport::SystemPython(), "-c", script, listing.string()});
    if (result.status != 0 && !testsupport::MissingToolsAllowed())
        ADD_FAILURE() << "python3-mido could not check the packets (scripts/install-deps.sh test installs it)";
    if (result.status == 0) {
        EXPECT_EQ(result.output, "0\n") << "packets that are not whole MIDI messages";
    }
}

void MIDITest::SetUp()
{
    ResetUserIOHubForTesting();
    gNow = 1000;
    platform::SetMillisecondSourceForTesting(FakeMilliseconds);
    env.Set("TARVEX_LIBRARY_ROOT", (dir.Path() / "main").string());
    ResetLibraryRootNameForTesting();
    SetLayoutControls({});
    StartRecordingUserIO();
}

void MIDITest::TearDown()
{
    StopRecordingUserIO();
    SetMIDIControlFinder(nullptr);
    platform::SetMillisecondSourceForTesting(nullptr);
    ResetLibraryRootNameForTesting();
}

} // namespace miditest
