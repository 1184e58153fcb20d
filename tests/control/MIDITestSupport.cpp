/*
 * Backs the MIDI tests with a message recorder, a name-to-control layout and a settable clock.
 * While recording, a trace hook appends each UserIO message to a shared vector under a lock;
 * taking swaps the vector out, so the next take starts empty. Set-up resets the hub before
 * installing these hooks, and tear-down removes them so that nothing reaches the next test.
 */
#include "tests/control/MIDITestSupport.h"

namespace miditest {

std::atomic<uint32_t> gNow{1000};

namespace {
std::mutex gSentLock;
std::vector<SSent> gSent;
std::mutex gLayoutLock;
// The pointers are borrowed: a control must live as long as lookups can return it.
std::map<std::u16string, CMIDIDrivableControl*> gLayout;

void Trace(int32_t id, const UserIO_MessageData& message)
{
    std::lock_guard<std::mutex> hold(gSentLock);
    gSent.push_back({id, message.deck, message.deckSet, message.GetInt(), message.GetRange(),
                     (message.flags & CMIDIInputManager::kForceFlag) != 0, message.isAbsolute, message.GetFloat(),
                     message.property});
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
    // Discards messages left from an earlier recording before the hook goes in.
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
