#pragma once

#include "core/Task.h"

#include <atomic>
#include <cstdint>

// CPollingTask: sends one application message after a first interval and
// then at every repeat interval, on the first GUI tick after each interval
// has passed; with triggerEnabled, setting `triggered` makes it send on the
// next tick.
//
// Threads: runs on the GUI thread. The owner may rewrite the intervals and
// set `triggered` from any thread (atomics); a new current interval counts
// at once.
class CPollingTask : public CTask {
public:
    CPollingTask() = default;
    explicit CPollingTask(std::u16string name) : CTask(std::move(name)) {}

    float GetPriority(uint32_t now) override;
    void Run() override;
    bool Start() override;

    std::atomic<bool> enabled{false};
    std::atomic<uint32_t> firstIntervalMs{0};
    std::atomic<uint32_t> repeatIntervalMs{0};
    std::atomic<uint32_t> currentIntervalMs{0};
    std::atomic<int32_t> messageId{0};
    std::atomic<void*> messageData{nullptr};
    std::atomic<bool> triggerEnabled{false};
    std::atomic<bool> triggered{false};
};
