#pragma once

#include "core/MessageBus.h"

#include <chrono>
#include <functional>
#include <thread>

namespace testsupport {

// Delivers the posted messages every 5 ms until `done` holds (at most 5 s).
inline bool PumpMessagesUntil(const std::function<bool()>& done)
{
    for (int i = 0; i < 1000; ++i) {
        DeliverPostedMessages();
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

} // namespace testsupport
