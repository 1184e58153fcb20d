// Sends from the audio thread allocate nothing and never wait on a lock.
#include "core/MessageBus.h"
#include "core/Task.h"
#include "core/UserIOHub.h"
#include "platform/RealtimeThread.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

class QuietReceiver : public CUserIOMessageReceiver, public CMessageReceiver {
public:
    bool OnUserIOMessage(int32_t, const UserIO_MessageData& m) override
    {
        total += m.GetFloat();
        return true;
    }
    bool OnMessage(int32_t, void*, void*) override { return true; }
    float total = 0.0f;
};

TEST(MessagingRealtimeTest, AudioThreadSendsAndPostsDoNotAllocateOrBlock)
{
    ResetUserIOHubForTesting();
    FreeMessageBus();
    InitTaskList();
    QuietReceiver receiver;
    RegisterUserIOReceiver(kCrossfader, &receiver, -1, kDefaultDecks);
    RegisterUserIOReceiver(kLoadTrack, &receiver, -1, kDefaultDecks);
    RegisterMessageReceiver(kAllMessages, &receiver);
    RegisterMessageReceiver(kSongHasCrossedFinishLine, &receiver);

    auto audioBlock = [](int sends) {
        platform::RealtimeScope realtime;
        for (int i = 0; i < sends; ++i) {
            const int32_t deck = i % 4;
            // An any-thread id delivered here, with its last value replaced.
            SendUserIOMessage(kCrossfader, NewUserIOFloatMessage(kCrossfader, kDefaultDecks, 0.5f, deck));
            SendUserIOMessage(kEffectTime, [&] {
                const UserIOFraction quarter{1, 4};
                return SetUserIOFractionMessage(nullptr, kDefaultDecks, deck, &quarter, 0);
            }());
            // A GUI-thread-only id: queued for the tick.
            if (i % 4 == 0)
                SendUserIOMessage(kLoadTrack, NewUserIOIntMessage(kLoadTrack, kDefaultDecks, deck, 1, 0));
            // The deck engine posts on the bus; a send works too.
            PostInternalMessage(kSongHasCrossedFinishLine, nullptr, nullptr);
            SendInternalMessage(kSongHasCrossedFinishLine, nullptr, nullptr);
            (void)GetLastUserIOValue(kCrossfader, deck, kDefaultDecks, 0);
        }
    };

    // Warm-up: first touches of every slot and thread-local.
    std::thread(audioBlock, 64).join();
    DrainUserIOQueue();
    DeliverPostedMessages();

    testsupport::ResetRealtimeAllocations();
    platform::ResetRealtimeBlockingCalls();
    for (int block = 0; block < 20; ++block) {
        std::thread(audioBlock, 500).join();
        // The GUI tick frees what the audio thread retired.
        DrainUserIOQueue();
        DeliverPostedMessages();
    }
    EXPECT_EQ(testsupport::RealtimeAllocations(), 0u);
    EXPECT_EQ(platform::RealtimeBlockingCalls(), 0u);
    EXPECT_GT(receiver.total, 0.0f);

    UnregisterMessageReceiver(kAllMessages, &receiver);
    UnregisterMessageReceiver(kSongHasCrossedFinishLine, &receiver);
    ResetUserIOHubForTesting();
    FreeMessageBus();
    InitTaskList();
}

} // namespace
