// The output rules: what each state sends, when, and how much per flush;
// every packet is checked by python3-mido as whole MIDI messages.
#include "control/MIDIOutputManager.h"
#include "core/MessageNames.h"
#include "tests/control/MIDITestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace miditest;

namespace {

// One packet as the sender received it, copied out because the records belong to the caller of the
// callback.
struct SSentPacket {
    uint32_t time;
    std::vector<uint8_t> bytes;
};

std::mutex gPacketLock;
std::vector<SSentPacket> gPackets;
std::vector<std::vector<uint8_t>> gAll; // every packet of the test, for mido

// A control whose state and value the test sets by hand. Setting the state alone tells nobody;
// NotifyOutputChanged makes the announcement that reaches the manager through the message bus.
class CFakeLight : public CMIDIOutCapableControl {
public:
    void NotifyOutputChanged() override { AnnounceMIDIOutputChange(); }
    int32_t GetMIDIValue(int32_t, int32_t) override { return value; }
    int32_t value = 0;
};

class MIDIOutputTest : public MIDITest {
protected:
    void SetUp() override
    {
        MIDITest::SetUp();
        // TearDown empties gAll but not gPackets, so packets an earlier test left unread, such as
        // those sent while its manager was destroyed, are dropped here.
        Take();
        SetMIDIOutputSender([](intptr_t, const std::vector<SMIDIMessageRecord>& packets) {
            std::lock_guard<std::mutex> hold(gPacketLock);
            for (const auto& packet : packets) {
                gPackets.push_back({packet.time, std::vector<uint8_t>(packet.bytes, packet.bytes + packet.count)});
                // Each packet is stored twice because Take removes it from gPackets, while the
                // check at the end of the test needs the full list.
                gAll.push_back(gPackets.back().bytes);
            }
        });
        manager = std::make_unique<CMIDIOutputManager>(7, u"Test Controller");
    }
    void TearDown() override
    {
        // Destroyed while the sender is still installed, so packets sent on the way out are
        // recorded and go through the MIDI check as well.
        manager.reset();
        SetMIDIOutputSender(nullptr);
        CheckWithMido();
        MIDITest::TearDown();
    }
    static std::vector<SSentPacket> Take()
    {
        std::lock_guard<std::mutex> hold(gPacketLock);
        std::vector<SSentPacket> out;
        out.swap(gPackets);
        return out;
    }
    // Every packet of the test parses into whole messages of the same bytes.
    void CheckWithMido()
    {
        std::vector<std::vector<uint8_t>> all;
        {
            // The list is swapped out under the lock and checked after the lock is released, so
            // the check does not hold up the sender callback.
            std::lock_guard<std::mutex> hold(gPacketLock);
            all.swap(gAll);
        }
        testsupport::ExpectWholeMIDIMessages(dir.Path(), all);
    }
    // Wraps the rules in the root element, so a test writes just the Output elements. Bindings are
    // then reached by index, in the order in which their Output elements appear.
    void Load(const std::string& body)
    {
        ASSERT_TRUE(manager->LoadOutputRulesText("<midi>" + body + "</midi>"));
    }
    static UserIO_FloatMessageData Float(int32_t id, float value)
    {
        UserIO_FloatMessageData message;
        message.id = id;
        message.value = value;
        return message;
    }
    static UserIO_IntMessageData Int(int32_t id, int32_t value)
    {
        UserIO_IntMessageData message;
        message.id = id;
        message.value = value;
        return message;
    }

    std::unique_ptr<CMIDIOutputManager> manager;
};

TEST_F(MIDIOutputTest, FlashingIsLitInTheFirstHalfOfEachPeriod)
{
    Load(R"(<Output userio_event="kPlay" deck_id="0">
              <On event_type="Note On" channel="1" control="11" value="127"/>
              <Off event_type="Note On" channel="1" control="11" value="0"/>
            </Output>)");
    CMIDIOutMessageMap* binding = manager->BindingAt(0);
    ASSERT_NE(binding, nullptr);
    // For this event the value 2 selects flashing, which has no rule of its own here: it
    // alternates between the On and the Off rule.
    binding->OnUserOutput(Int(kPlay, 2));
    EXPECT_EQ(binding->GetState(), kMIDIOutputFlashing);
    Take();
    // 10,000 is a multiple of 500: the lit half runs 10,000..10,249.
    const std::pair<uint32_t, uint8_t> steps[] = {{10000, 127}, {10249, 0xFF}, {10250, 0}, {10499, 0xFF},
                                                 {10500, 127}, {10760, 0}, {11010, 127}};
    for (const auto& [now, expected] : steps) {
        // The phase comes from the clock modulo 500, not from the moment flashing began: 10,760
        // leaves 260 and is dark, 11,010 leaves 10 and is lit. A flush sends only when the phase
        // differs from the last one sent, so skipping ahead in time still gives a single packet.
        gNow = now;
        manager->FlushQueue();
        auto sent = Take();
        // 0xFF marks a step where nothing may be sent. It cannot be mistaken for an expected
        // value, since MIDI data bytes end at 0x7F.
        if (expected == 0xFF) {
            EXPECT_TRUE(sent.empty()) << now << ": no phase change";
        } else {
            ASSERT_EQ(sent.size(), 1u) << now;
            EXPECT_EQ(sent[0].bytes, (std::vector<uint8_t>{0x90, 11, expected})) << now;
        }
    }
}

TEST_F(MIDIOutputTest, CCValueScalesTheFloatValue)
{
    Load(R"(<Output userio_event="kRecordGain"><CCValue event_type="Control Change" channel="2" control="7" value="0"/></Output>
            <Output userio_event="kPitchSlider"><CCValue event_type="Control Change" channel="2" control="8" value="0"/></Output>)");
    ASSERT_EQ(manager->BindingCount(), 2u);
    // The value is multiplied by 127 and cut to a whole number, so 0.5 gives 63.5 and sends 63;
    // 2.0 is limited to 127. Channel 2 in the rules is status B1, because the status byte counts
    // channels from 0.
    const std::pair<float, uint8_t> volume[] = {{0.5f, 63}, {1.0f, 127}, {0.0f, 0}, {2.0f, 127}};
    for (const auto& [f, expected] : volume) {
        manager->BindingAt(0)->OnUserOutput(Float(kRecordGain, f));
        manager->FlushQueue();
        auto sent = Take();
        ASSERT_FALSE(sent.empty()) << f;
        EXPECT_EQ(sent.back().bytes, (std::vector<uint8_t>{0xB1, 7, expected})) << f;
    }
    // The pitch slider runs the other way round: the sent value falls as the slider value rises.
    // The two sides are not equal either, 48 steps above the centre value of 63 and 40 below it.
    const std::pair<float, uint8_t> pitch[] = {{0.0f, 63}, {-1.0f, 111}, {1.0f, 23}};
    for (const auto& [f, expected] : pitch) {
        manager->BindingAt(1)->OnUserOutput(Float(kPitchSlider, f));
        manager->FlushQueue();
        auto sent = Take();
        ASSERT_FALSE(sent.empty()) << f;
        EXPECT_EQ(sent.back().bytes, (std::vector<uint8_t>{0xB1, 8, expected})) << f;
    }
}

TEST_F(MIDIOutputTest, MultiValueLightsStepsUpToTheValueAndSendsOnlyChangedOnes)
{
    std::string rules;
    // Eight rules in one Output become eight steps of one binding, on controls 40 to 47.
    for (int i = 0; i < 8; ++i)
        rules += "<MultiValue event_type=\"Note On\" channel=\"1\" control=\"" + std::to_string(40 + i) +
                 "\" value=\"0\"/>";
    Load("<Output userio_event=\"kRecordGain\">" + rules + "</Output>");
    CMIDIOutMessageMap* binding = manager->BindingAt(0);
    EXPECT_EQ(binding->stepCount, 8);
    manager->FlushQueue();
    // The first flush brings the controller to the binding's starting state; dropping it leaves
    // just the differences for the checks below.
    Take();
    binding->OnUserOutput(Float(kRecordGain, 0.5f));
    manager->FlushQueue();
    auto sent = Take();
    ASSERT_EQ(sent.size(), 1u);
    // 0.5 of eight steps lights four, controls 40 to 43, and the changed steps share one packet.
    // At 0.75 six are lit, so only 44 and 45 are sent and the four that were lit already are not
    // repeated.
    EXPECT_EQ(sent[0].bytes, (std::vector<uint8_t>{0x90, 40, 127, 0x90, 41, 127, 0x90, 42, 127, 0x90, 43, 127}));
    binding->OnUserOutput(Float(kRecordGain, 0.75f));
    manager->FlushQueue();
    sent = Take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].bytes, (std::vector<uint8_t>{0x90, 44, 127, 0x90, 45, 127}));
    manager->FlushQueue();
    EXPECT_TRUE(Take().empty()) << "nothing changed";
}

TEST_F(MIDIOutputTest, SmoothingHalvesTheDistancePerFlush)
{
    Load(R"(<Output userio_event="kRecordGain">
              <CCValue event_type="Control Change" channel="1" control="3" value="0" smoothing="1"/></Output>)");
    // Sends 0 first, so the smoothing below has a known starting point.
    manager->BindingAt(0)->OnUserOutput(Float(kRecordGain, 0.0f));
    manager->FlushQueue();
    Take();
    manager->BindingAt(0)->OnUserOutput(Float(kRecordGain, 1.0f));
    std::vector<int> values;
    for (int i = 0; i < 10; ++i) {
        manager->FlushQueue();
        for (const auto& packet : Take())
            values.push_back(packet.bytes[2]);
    }
    // Each flush moves half of the remaining distance, rounded up: from 0 towards 127 the step is
    // 64, then from 64 it is 32, giving 96, and so on to 126, where the last half step rounds up
    // to 1. Without the rounding up the value could stop short of its target. Seven flushes reach
    // 127 and the other three send nothing.
    EXPECT_EQ(values, (std::vector<int>{64, 96, 112, 120, 124, 126, 127}));
}

TEST_F(MIDIOutputTest, SendAllOffZeroesBindingsWithoutAnOffRule)
{
    // The Off rule carries value 1 and not 0, so the result shows whether the rule was used or the
    // control was simply zeroed.
    Load(R"(<Output userio_event="kRecordGain"><CCValue event_type="Control Change" channel="1" control="3" value="0"/></Output>
            <Output userio_event="kPlay"><On event_type="Note On" channel="1" control="4" value="127"/>
                                         <Off event_type="Note On" channel="1" control="4" value="1"/></Output>)");
    manager->BindingAt(0)->OnUserOutput(Float(kRecordGain, 0.8f));
    manager->BindingAt(1)->OnUserOutput(Int(kPlay, 1));
    // Sends what is pending, so the two packets checked below come from SendAllOff itself, which
    // needs no flush from the test.
    manager->FlushAll();
    Take();
    manager->SendAllOff();
    auto sent = Take();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].bytes, (std::vector<uint8_t>{0xB0, 3, 0}));
    EXPECT_EQ(sent[1].bytes, (std::vector<uint8_t>{0x90, 4, 1})) << "the off rule";
}

TEST_F(MIDIOutputTest, NeverMoreThanTheBudgetPerFlush)
{
    std::vector<std::unique_ptr<CFakeLight>> lights;
    for (int i = 0; i < 250; ++i) {
        lights.push_back(std::make_unique<CFakeLight>());
        // The modulo keeps the note a valid data byte. Lights 0 and 128 therefore send the same
        // note, yet they remain separate bindings because the controls differ.
        SMIDIMessageRecord packet = Record({0x90, static_cast<uint8_t>(i % 128), 127});
        manager->AddOutputRule(lights.back().get(), kMIDIOutputOn, packet, 0, 127, 0, 0, false, nullptr);
    }
    ASSERT_EQ(manager->BindingCount(), 250u);
    for (auto& light : lights) {
        light->SetMIDIOutputState(kMIDIOutputOn);
        // Goes straight to the manager and not through the bus. The cast matters because the
        // argument is a void pointer: the receiver can turn it back safely only into the type it
        // was made from, so a CFakeLight pointer must first become a pointer to its base.
        manager->OnMessage(kMIDIOutCapableControlChanged, static_cast<CMIDIOutCapableControl*>(light.get()), nullptr);
    }
    std::vector<size_t> counts;
    for (int i = 0; i < 4; ++i) {
        manager->FlushQueue();
        counts.push_back(Take().size());
    }
    // 250 changed bindings with one packet each drain at the default of 100 per flush. The rest
    // stay queued for the next flushes, and the fourth finds nothing left.
    EXPECT_EQ(counts, (std::vector<size_t>{100, 100, 50, 0}));
    // Has to run before the lights go out of scope, as a change message refers to its control by
    // pointer.
    DeliverPostedMessages(); // the announcements the rules posted
}

TEST_F(MIDIOutputTest, ControlsAnnounceTheirStateThroughTheBus)
{
    CFakeLight light;
    SMIDIMessageRecord on = Record({0x91, 5, 127});
    SMIDIMessageRecord off = Record({0x91, 5, 0});
    manager->AddOutputRule(&light, kMIDIOutputOn, on, 0, 127, 0, 0, false, nullptr);
    // Both rules name the same control and so feed one binding, which is why a single packet with
    // the Off bytes comes out below.
    manager->AddOutputRule(&light, kMIDIOutputOff, off, 0, 127, 0, 0, false, nullptr);
    EXPECT_TRUE(light.HasMIDIOutput());
    DeliverPostedMessages();
    manager->FlushQueue();
    auto sent = Take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].bytes, (std::vector<uint8_t>{0x91, 5, 0})) << "a new binding starts off";
    light.SetMIDIOutputState(kMIDIOutputOn);
    light.NotifyOutputChanged();
    // The three steps depend on each other: the notification only posts, delivery hands the new
    // state to the manager, and the flush sends the bytes.
    DeliverPostedMessages();
    manager->FlushQueue();
    sent = Take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].bytes, (std::vector<uint8_t>{0x91, 5, 127}));
}

TEST_F(MIDIOutputTest, RawMessagesAreSplitIntoWholeMessagesOrRefused)
{
    // 200 messages of three bytes make 600 bytes, more than one packet takes. The cut falls
    // between messages: 170 of them fill 510 bytes and the other 30 make 90.
    std::vector<uint8_t> run;
    for (int i = 0; i < 200; ++i)
        run.insert(run.end(), {0xB0, static_cast<uint8_t>(i % 128), 1});
    EXPECT_TRUE(manager->QueueMessage(run.data(), run.size()));
    // A single well-formed SysEx of 600 bytes. Unlike the run above it has no inner boundary at
    // which it could be split.
    std::vector<uint8_t> sysex(600, 0x10);
    sysex.front() = 0xF0;
    sysex.back() = 0xF7;
    EXPECT_FALSE(manager->QueueMessage(sysex.data(), sysex.size())) << "one message larger than a packet";
    std::vector<uint8_t> cut = run;
    // The last message loses its final byte. The run is refused as a whole, including the 199
    // complete messages before it, as the count of sent packets below confirms.
    cut.pop_back();
    EXPECT_FALSE(manager->QueueMessage(cut.data(), cut.size())) << "a long run must be whole messages";
    // Data bytes alone, with no status byte to say where a message begins.
    std::vector<uint8_t> noStatus(600, 1);
    EXPECT_FALSE(manager->QueueMessage(noStatus.data(), noStatus.size()));
    const uint8_t twoSysEx[] = {0xF0, 1, 2, 0xF7, 0xF0, 3, 0xF7};
    EXPECT_TRUE(manager->QueueMessage(twoSysEx, sizeof twoSysEx));
    manager->SetHoldBack(true);
    manager->FlushQueue();
    auto sent = Take();
    ASSERT_EQ(sent.size(), 3u) << "held back bindings do not hold back raw messages";
    EXPECT_EQ(sent[0].bytes.size(), 510u);
    EXPECT_EQ(sent[1].bytes.size(), 90u);
    EXPECT_EQ(sent[2].bytes.size(), 7u) << "two SysEx back to back in one packet";
}

// The lamps of one id and deck that follow different properties (the four
// hot cues of a deck) are bindings of their own, each fed its own value.
TEST_F(MIDIOutputTest, LightsOfOneIdFollowTheirOwnProperties)
{
    // Answers for four properties of one id, each with its own on or off value, so a mix-up
    // between bindings shows in the bytes.
    class CCueLights : public CUserOutputController {
    public:
        UserIO_MessageData* MakeOutputMessage(UserIO_MessageData* spare, int32_t id, int32_t deck,
                                              int32_t property) override
        {
            // The spare message can be null or of another kind; it is reused only when it is an
            // int message, which makes the downcast valid. Otherwise null is passed on.
            auto* reuse = spare && spare->kind == kUserIOIntKind ? static_cast<UserIO_IntMessageData*>(spare) : nullptr;
            return SetUserIOIntMessage(reuse, id, deckSet, deck, set[size_t(property)] ? 1 : 0, property);
        }
        int32_t GetValueKind(int32_t) override { return kUserIOIntKind; }
        bool set[4] = {};
    } cues;
    // Matches the size of set, which MakeOutputMessage indexes by property without a range check.
    cues.propertyCount = 4;
    cues.set[1] = cues.set[3] = true;
    RegisterUserOutputController(kCuePoint, &cues, 0, kDefaultDecks);
    std::string body;
    for (int p = 0; p < 4; ++p)
        for (int shifted : {0, 8})
            body += "<Output userio_event=\"kCuePoint\" deck_id=\"0\" userio_property=\"" + std::to_string(p) +
                    "\"><On event_type=\"Note On\" channel=\"8\" control=\"" + std::to_string(p + shifted) +
                    "\" value=\"127\"/><Off event_type=\"Note On\" channel=\"8\" control=\"" +
                    std::to_string(p + shifted) + "\" value=\"0\"/></Output>";
    Load(body);
    EXPECT_EQ(manager->BindingCount(), 4u) << "a lamp and its shifted copy share one binding per property";
    // The first call passes the controller's current values to the bindings, the second sends what
    // changed. In the other order the flush would not yet have those values.
    FlushUserOutputUpdates();
    manager->FlushQueue();
    std::vector<std::vector<uint8_t>> sent;
    for (const auto& packet : Take())
        sent.push_back(packet.bytes);
    // One packet for each property, holding the lamp and its copy eight notes higher. Channel 8 is
    // status 97, and properties 1 and 3 are the ones set.
    const std::vector<std::vector<uint8_t>> expected = {{0x97, 0, 0, 0x97, 8, 0},
                                                        {0x97, 1, 127, 0x97, 9, 127},
                                                        {0x97, 2, 0, 0x97, 10, 0},
                                                        {0x97, 3, 127, 0x97, 11, 127}};
    EXPECT_EQ(sent, expected);
    // Done here and not left to TearDown, because cues is local: the manager must be gone before
    // the controller is unregistered and destroyed.
    manager.reset();
    UnregisterUserOutputController(kCuePoint, &cues, 0, kDefaultDecks);
}

TEST_F(MIDIOutputTest, RulesThatBreakARuleAreIgnored)
{
    // The inner rules fail for different reasons: an event type that is not accepted, channel 0
    // where counting starts at 1, no control number, and an unknown rule name. The last Output has
    // no userio_event. Loading still succeeds and the rate settings still apply.
    Load(R"(<OutputRate interval="20" amount="7"/><DisplayOutputRate interval="100"/><Display type="x"/>
            <Output userio_event="kPlay">
              <On event_type="Channel Pressure" channel="1" control="1" value="1"/>
              <On event_type="Note On" channel="0" control="1" value="1"/>
              <On event_type="Note On" channel="1" value="1"/>
              <Blink event_type="Note On" channel="1" control="1" value="1"/>
            </Output>
            <Output name="Nothing"><On event_type="Note On" channel="1" control="1" value="1"/></Output>)");
    EXPECT_EQ(manager->sendInterval, 20);
    EXPECT_EQ(manager->messagesPerFlush, 7);
    EXPECT_EQ(manager->displayInterval, 100);
    // An Output whose rules were all dropped leaves no empty binding behind.
    EXPECT_EQ(manager->BindingCount(), 0u);
    // Bad rules are skipped, but text that is not well-formed XML makes the load itself fail.
    EXPECT_FALSE(manager->LoadOutputRulesText("<midi><Output"));
}

} // namespace
