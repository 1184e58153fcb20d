// An audio thread for thread tests: renders decks 0 and 1 of a deck manager
// in 32-frame blocks, as the sound callback does, until `done`.
#pragma once

#include "deck/DeckManager.h"
#include "deck/TurntableDecoder.h"
#include "platform/RealtimeThread.h"

#include <atomic>
#include <thread>
#include <vector>

namespace testsupport {

inline std::thread RenderTwoDecksUntil(CDeckManager* decks, const std::atomic<bool>& done)
{
    return std::thread([decks, &done] {
        platform::RealtimeScope realtime;
        std::vector<float> block(64);
        while (!done.load()) {
            for (int32_t deck : {0, 1})
                decks->GetEngine(deck)->RenderBlock(block.data(), 32);
            std::this_thread::yield();
        }
    });
}

} // namespace testsupport
