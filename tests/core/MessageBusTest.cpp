/*
 * Checks the two ways a message travels: a send calls the receivers at once and combines their
 * answers, while a post waits in a queue until DeliverPostedMessages runs. Receivers append their
 * name and the id to a shared log, so comparing it shows who was called and in what order. The bus
 * is global and the receivers are locals of each test, so the fixture empties the bus around every
 * test.
 */
#include "core/MessageBus.h"
#include "core/Task.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

std::vector<std::string> g_log;

// Returns a fixed answer and logs each call before running its action, so anything the action
// triggers is logged after it.
class LoggingReceiver : public CMessageReceiver {
public:
    LoggingReceiver(std::string name, bool answer = false) : m_name(std::move(name)), m_answer(answer) {}
    bool OnMessage(int32_t id, void* data, void*) override
    {
        g_log.push_back(m_name + ":" + std::to_string(id));
        lastData = data;
        if (action)
            action(id);
        return m_answer;
    }
    // Optional, and run inside OnMessage. Tests use it to register, unregister or post while the
    // bus is in the middle of a call.
    std::function<void(int32_t)> action;
    void* lastData = nullptr;

private:
    std::string m_name;
    bool m_answer;
};

class MessageBusTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FreeMessageBus();
        InitTaskList();
        g_log.clear();
    }
    void TearDown() override
    {
        // The test's receivers are already destroyed here, so their registrations must be dropped
        // without calling them.
        FreeMessageBus();
        InitTaskList();
    }
};

using Log = std::vector<std::string>;

TEST_F(MessageBusTest, SendPastTheLastIdReturnsFalseAndCallsNobody)
{
    LoggingReceiver controller("controller", true);
    LoggingReceiver last("last", true);
    RegisterMessageReceiver(kAllMessages, &controller);
    RegisterMessageReceiver(kUnknown, &last);
    // Ids outside 0 to 1309 are refused before even the kAllMessages receiver is called, so the
    // log stays empty. kUnknown, 1309, is the last id that can be sent.
    EXPECT_FALSE(SendInternalMessage(kNumMessages, nullptr, nullptr));
    EXPECT_FALSE(SendInternalMessage(-1, nullptr, nullptr));
    EXPECT_EQ(g_log, Log{});
    EXPECT_TRUE(SendInternalMessage(kUnknown, nullptr, nullptr));
    EXPECT_EQ(g_log, (Log{"controller:1309", "last:1309"}));
    // Registering past the last id is ignored.
    RegisterMessageReceiver(kNumMessages, &last);
    UnregisterMessageReceiver(kNumMessages, &last);
}

TEST_F(MessageBusTest, ControllerIsCalledFirstAndAnswersAreOred)
{
    LoggingReceiver later("later", false);
    LoggingReceiver controller("controller", false);
    LoggingReceiver second("second", true);
    RegisterMessageReceiver(kLoadSong, &later); // registered before the controller
    RegisterMessageReceiver(kAllMessages, &controller);
    RegisterMessageReceiver(kLoadSong, &second);
    // The kAllMessages receiver comes first although it was registered second; the others follow
    // in order of registration. One true among the three answers makes the result true.
    EXPECT_TRUE(SendInternalMessage(kLoadSong, nullptr, nullptr));
    EXPECT_EQ(g_log, (Log{"controller:65", "later:65", "second:65"}));
}

TEST_F(MessageBusTest, WithNoReceiversTheControllersAnswerStands)
{
    LoggingReceiver controller("controller", true);
    // Nobody is registered yet, so the answer is false. Below, the kAllMessages receiver alone
    // decides it.
    EXPECT_FALSE(SendInternalMessage(kRedrawGUI, nullptr, nullptr));
    RegisterMessageReceiver(kAllMessages, &controller);
    EXPECT_TRUE(SendInternalMessage(kRedrawGUI, nullptr, nullptr));
    EXPECT_EQ(g_log, Log{"controller:1091"});
}

TEST_F(MessageBusTest, DoubleRegistrationDeliversOnce)
{
    LoggingReceiver receiver("r");
    RegisterMessageReceiver(kPlaySong, &receiver);
    RegisterMessageReceiver(kPlaySong, &receiver);
    SendInternalMessage(kPlaySong, nullptr, nullptr);
    EXPECT_EQ(g_log, Log{"r:66"});
    // The second registration was ignored, not counted, so a single unregister removes the
    // receiver completely.
    UnregisterMessageReceiver(kPlaySong, &receiver);
    UnregisterMessageReceiver(kPlaySong, &receiver); // not registered: nothing
    SendInternalMessage(kPlaySong, nullptr, nullptr);
    EXPECT_EQ(g_log, Log{"r:66"});
}

TEST_F(MessageBusTest, ReceiverUnregisteredByAnEarlierReceiverOfTheSameSendIsStillCalled)
{
    LoggingReceiver first("first");
    LoggingReceiver second("second");
    LoggingReceiver added("added");
    // Changes made during a send take effect from the next one: second is still called though just
    // unregistered, and added is not. An unregistered receiver must therefore stay alive until the
    // running send has finished.
    first.action = [&](int32_t id) {
        UnregisterMessageReceiver(id, &second);
        RegisterMessageReceiver(id, &added); // not called in this send
    };
    RegisterMessageReceiver(kMoveUp, &first);
    RegisterMessageReceiver(kMoveUp, &second);
    SendInternalMessage(kMoveUp, nullptr, nullptr);
    EXPECT_EQ(g_log, (Log{"first:67", "second:67"}));
    g_log.clear();
    // Without its action, first changes nothing in the next send, which shows the registrations
    // the earlier one left behind.
    first.action = nullptr;
    SendInternalMessage(kMoveUp, nullptr, nullptr);
    EXPECT_EQ(g_log, (Log{"first:67", "added:67"}));
}

TEST_F(MessageBusTest, PostsAreDeliveredInOrderOnTheNextTick)
{
    LoggingReceiver a("a");
    LoggingReceiver b("b");
    RegisterMessageReceiver(kCloseMenu, &a);
    RegisterMessageReceiver(kAddDrive, &b);
    int data = 7;
    // A post returns false even though the message is queued, since no receiver has answered yet.
    EXPECT_FALSE(PostInternalMessage(kCloseMenu, &data, nullptr));
    EXPECT_FALSE(PostInternalMessage(kAddDrive, nullptr, nullptr));
    EXPECT_EQ(g_log, Log{});
    EXPECT_EQ(PendingPostedMessageCount(), 2u);
    EXPECT_EQ(DeliverPostedMessages(), 2u);
    EXPECT_EQ(g_log, (Log{"a:70", "b:72"}));
    // The data pointer is handed on unchanged, so what it points to must live until delivery.
    EXPECT_EQ(a.lastData, &data);
    EXPECT_EQ(DeliverPostedMessages(), 0u);
}

TEST_F(MessageBusTest, PostMadeDuringDeliveryWaitsForTheFollowingTick)
{
    LoggingReceiver receiver("r");
    receiver.action = [](int32_t id) {
        if (id == kCloseMenu)
            PostInternalMessage(kAddDrive, nullptr, nullptr);
    };
    RegisterMessageReceiver(kCloseMenu, &receiver);
    RegisterMessageReceiver(kAddDrive, &receiver);
    PostInternalMessage(kCloseMenu, nullptr, nullptr);
    // Only the messages waiting when delivery starts are handled. The kAddDrive posted by the
    // action stays queued, so a receiver that posts on every call cannot keep one delivery running
    // forever.
    EXPECT_EQ(DeliverPostedMessages(), 1u);
    EXPECT_EQ(g_log, Log{"r:70"});
    EXPECT_EQ(DeliverPostedMessages(), 1u);
    EXPECT_EQ(g_log, (Log{"r:70", "r:72"}));
}

TEST_F(MessageBusTest, PostedInvalidIdIsRefusedAtDelivery)
{
    LoggingReceiver controller("controller", true);
    RegisterMessageReceiver(kAllMessages, &controller);
    // The id is not checked when posted. Delivery takes the message off the queue and counts it,
    // but no receiver is called.
    PostInternalMessage(5000, nullptr, nullptr);
    EXPECT_EQ(DeliverPostedMessages(), 1u);
    EXPECT_EQ(g_log, Log{});
}

TEST_F(MessageBusTest, UndeliveredPostsAreFreedAtTeardown)
{
    LoggingReceiver receiver("r");
    RegisterMessageReceiver(kCloseMenu, &receiver);
    // More than the preallocated records, so heap records are freed too.
    for (int i = 0; i < 5000; ++i)
        PostInternalMessage(kCloseMenu, nullptr, nullptr);
    EXPECT_EQ(PendingPostedMessageCount(), 5000u);
    FreeMessageBus();
    EXPECT_EQ(PendingPostedMessageCount(), 0u);
    // FreeMessageBus dropped the registration as well. Without a new one, the empty log would not
    // prove that the posts are gone.
    RegisterMessageReceiver(kCloseMenu, &receiver);
    EXPECT_EQ(DeliverPostedMessages(), 0u);
    EXPECT_EQ(g_log, Log{});
}

TEST_F(MessageBusTest, ReceiverMayUnregisterItselfWhileBeingCalled)
{
    LoggingReceiver receiver("r");
    // The first send logs the call and then removes the receiver, so the second send finds nobody.
    receiver.action = [&](int32_t id) { UnregisterMessageReceiver(id, &receiver); };
    RegisterMessageReceiver(kLoadSong, &receiver);
    SendInternalMessage(kLoadSong, nullptr, nullptr);
    SendInternalMessage(kLoadSong, nullptr, nullptr);
    EXPECT_EQ(g_log, Log{"r:65"});
}

} // namespace
