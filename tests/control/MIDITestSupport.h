#pragma once

#include "control/MIDIDrivableControl.h"
#include "control/MIDIInputManager.h"
#include "core/LibraryRootFolder.h"
#include "core/UserIOHub.h"
#include "platform/Clock.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// Helpers of the MIDI mapping tests: a screen control that records what
// MIDI does to it, a recorder of the UserIO messages the hub delivers, and
// the injected millisecond clock.
namespace miditest {

struct SCall {
    bool relative = false;
    float fraction = 0.0f;
    bool negative = false;
    int32_t steps = 0;
    uint32_t keyFlags = 0;
    SMIDIDispatchedMessage message;
};

class CFakeControl : public CMIDIDrivableControl {
public:
    explicit CFakeControl(std::u16string name = u"") : m_name(std::move(name)) {}
    void OnMIDIAbsolute(float fraction, uint32_t keyFlags, const SMIDIDispatchedMessage& message) override
    {
        std::lock_guard<std::mutex> hold(lock);
        SCall call;
        call.fraction = fraction;
        call.keyFlags = keyFlags;
        call.message = message;
        calls.push_back(call);
    }
    void OnMIDIRelative(bool negative, int32_t steps, const SMIDIDispatchedMessage& message) override
    {
        std::lock_guard<std::mutex> hold(lock);
        SCall call;
        call.relative = true;
        call.negative = negative;
        call.steps = steps;
        call.message = message;
        calls.push_back(call);
    }
    bool AcceptsMIDILearn(int32_t kind, uint32_t) override { return kind == 9 || kind == 11 || kind == 14; }
    const std::u16string& GetMIDILayoutName() const override { return m_name; }
    void SetMIDIAssigned(bool assigned, uint32_t keyFlags) override { this->assigned[keyFlags] = assigned; }
    bool IsMIDIAssignedFor(uint32_t keyFlags) const override
    {
        auto it = assigned.find(keyFlags);
        return it != assigned.end() && it->second;
    }
    void ClearMIDIAssigned() override { assigned.clear(); }

    std::vector<SCall> Take()
    {
        std::lock_guard<std::mutex> hold(lock);
        std::vector<SCall> out;
        out.swap(calls);
        return out;
    }

    std::mutex lock;
    std::vector<SCall> calls;
    std::map<uint32_t, bool> assigned;

private:
    std::u16string m_name;
};

struct SSent {
    int32_t id;
    int32_t deck;
    int32_t deckSet;
    int32_t value;
    int32_t range;
    bool force;
    bool isExplicit;
    float fraction = 0.0f; // the value read as a float
    int32_t property = -1;
};

// The UserIO messages delivered since the last Take (any thread).
void StartRecordingUserIO();
void StopRecordingUserIO();
std::vector<SSent> TakeUserIO();

// The injected clock.
extern std::atomic<uint32_t> gNow;
inline uint32_t FakeMilliseconds() { return gNow.load(); }

// The layout a test gives the mapping reader: name -> control.
void SetLayoutControls(std::map<std::u16string, CMIDIDrivableControl*> controls);

// A record of three-byte messages as the device layer hands them.
inline SMIDIMessageRecord Record(std::initializer_list<uint8_t> bytes, uint32_t time = 0)
{
    SMIDIMessageRecord record;
    record.Assign(bytes.begin(), bytes.size());
    record.time = time;
    return record;
}

// Fixture: hub, clock and library folder of each test.
class MIDITest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::filesystem::path MIDIFolder() const { return dir.Path() / "main" / "MIDI"; }

    testsupport::TempDir dir;
    testsupport::ScopedEnvironment env;
};

} // namespace miditest
