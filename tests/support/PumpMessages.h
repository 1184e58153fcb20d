#pragma once

#include "core/MessageBus.h"

#include <chrono>
#include <functional>
#include <thread>

namespace testsupport {

// Delivers the posted messages every 5 ms until `done` holds (at most 30 s).
inline bool PumpMessagesUntil(const std::function<bool()>& done)
{
    // Generous: a drive's threads on a loaded machine; only a hang waits it out.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < limit) {
        DeliverPostedMessages();
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    DeliverPostedMessages();
    return done();
}

} // namespace testsupport
