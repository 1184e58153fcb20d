// Cost of the messaging core's hot paths: one UserIO send from the audio
// thread (any-thread id, one receiver, the slot's last value replaced) and
// one application bus send (controller plus one receiver); posts for
// comparison.
#include "core/MessageBus.h"
#include "core/UserIOHub.h"
#include "platform/RealtimeThread.h"

#include <benchmark/benchmark.h>

namespace {

// Implements both receiver interfaces, so one stub serves the hub and the bus benchmarks. Its
// handlers only pass a value to DoNotOptimize, which keeps the compiler from dropping the read.
class NullReceiver : public CUserIOMessageReceiver, public CMessageReceiver {
public:
    bool OnUserIOMessage(int32_t, const UserIO_MessageData& m) override
    {
        benchmark::DoNotOptimize(m.GetFloat());
        return true;
    }
    bool OnMessage(int32_t id, void*, void*) override
    {
        benchmark::DoNotOptimize(id);
        return false;
    }
};

void BM_UserIOSendFromAudioThread(benchmark::State& state)
{
    ResetUserIOHubForTesting();
    NullReceiver receiver;
    RegisterUserIOReceiver(kCrossfader, &receiver, -1, kDefaultDecks);
    // Declared after the reset and registration, so those run before the thread is marked
    // real-time. The mark then lasts to the end of the function.
    platform::RealtimeScope realtime;
    int i = 0;
    for (auto _ : state) {
        SendUserIOMessage(kCrossfader, NewUserIOFloatMessage(kCrossfader, kDefaultDecks, 0.5f, i & 3));
        // True after every 2048th send (i = 2048, 4096 and so on), so the drain's cost stays out
        // of the timing while retired messages cannot pile up for the whole run.
        if ((++i & 2047) == 0) {
            // The GUI tick's share: free what the audio thread retired.
            state.PauseTiming();
            DrainUserIOQueue();
            state.ResumeTiming();
        }
    }
    // Takes what is left since the last drain in the loop: after 5000 sends, the final 904.
    DrainUserIOQueue();
    // The receiver is on the stack, so it has to be unregistered, with the arguments it was
    // registered with, before the function returns.
    UnregisterUserIOReceiver(kCrossfader, &receiver, -1, kDefaultDecks);
}
BENCHMARK(BM_UserIOSendFromAudioThread);

void BM_UserIOSendFromGuiThread(benchmark::State& state)
{
    ResetUserIOHubForTesting();
    NullReceiver receiver;
    RegisterUserIOReceiver(kCrossfader, &receiver, -1, kDefaultDecks);
    int i = 0;
    // No real-time scope and no periodic drain here, unlike the audio thread case.
    for (auto _ : state)
        SendUserIOMessage(kCrossfader, NewUserIOFloatMessage(kCrossfader, kDefaultDecks, 0.5f, i++ & 3));
    UnregisterUserIOReceiver(kCrossfader, &receiver, -1, kDefaultDecks);
}
BENCHMARK(BM_UserIOSendFromGuiThread);

void BM_BusSend(benchmark::State& state)
{
    FreeMessageBus();
    NullReceiver controller, receiver;
    RegisterMessageReceiver(kAllMessages, &controller);
    RegisterMessageReceiver(kLoadSong, &receiver);
    for (auto _ : state)
        benchmark::DoNotOptimize(SendInternalMessage(kLoadSong, nullptr, nullptr));
    // Stands in for unregistering each receiver, and must run while both stack objects still
    // exist.
    FreeMessageBus();
}
BENCHMARK(BM_BusSend);

void BM_BusPostFromAudioThreadAndDeliver(benchmark::State& state)
{
    FreeMessageBus();
    NullReceiver receiver;
    RegisterMessageReceiver(kLoadSong, &receiver);
    for (auto _ : state) {
        {
            // The inner block ends the real-time mark before delivery, so only the post runs under
            // it. Both halves are timed, with one message posted per delivery.
            platform::RealtimeScope realtime;
            PostInternalMessage(kLoadSong, nullptr, nullptr);
        }
        DeliverPostedMessages();
    }
    FreeMessageBus();
}
BENCHMARK(BM_BusPostFromAudioThreadAndDeliver);

} // namespace
