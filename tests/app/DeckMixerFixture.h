#pragma once

// The sound output tests' HOME and file PCMs (SoundOutTest) with the
// program's deck manager and the mixer over its decks, as the application
// controller makes them; the test thread ticks the GUI.
#include "audio/NativeMixer.h"
#include "core/BigRect.h"
#include "core/MessageBus.h"
#include "core/Task.h"
#include "deck/DeckManager.h"
#include "tests/audio/SoundOutFixture.h"

#include <chrono>
#include <thread>

class DeckMixerSoundTest : public soundtest::SoundOutTest {
protected:
    void SetUp() override
    {
        SoundOutTest::SetUp();
        DestroyNativeMixer();
        ASSERT_TRUE(CreateDeckManager(CBigRect()));
        CreateNativeMixer(gDeckManager, nullptr);
    }
    void TearDown() override
    {
        if (gDeckManager)
            gDeckManager->EjectAllDecks();
        DeliverPostedMessages();
        DestroyNativeMixer();
        DestroyDeckManager();
        SoundOutTest::TearDown();
    }

    // Ticks (posted messages, due tasks) until the condition holds; false
    // after a generous bound that only guards a hang.
    template <typename Condition>
    static bool TickUntil(Condition condition, std::chrono::seconds bound = std::chrono::seconds(60))
    {
        const auto limit = std::chrono::steady_clock::now() + bound;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > limit)
                return false;
            DeliverPostedMessages();
            RunDueTasks();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
};
