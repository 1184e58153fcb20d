#pragma once

#include "core/Task.h"

#include <cstdint>

// CTimer: a one-shot countdown task. While it runs it writes the elapsed
// milliseconds to `elapsedOut`; once more than the duration has passed it
// toggles `flagToToggle`, writes the duration to `elapsedOut`, calls
// `callback(callbackArg)` (each when set) and leaves the task list.
//
// Threads: GUI thread only (the pointed-to flag and counter are read there
// too).
class CTimer : public CTask {
public:
    CTimer() = default;
    ~CTimer() override;

    using CTask::Start;
    // Durations of minimumMs (1 ms) or less are ignored.
    void Start(uint32_t durationMs);

    float GetPriority(uint32_t now) override; // 1 when the clock moved since the last run
    void Run() override;

    uint32_t countdownStart = 0;
    uint32_t durationMs = 0;
    bool* flagToToggle = nullptr;
    uint32_t* elapsedOut = nullptr;
    void (*callback)(void* argument) = nullptr;
    void* callbackArg = nullptr;
    uint32_t lastRun = 0;
    uint32_t minimumMs = 1;
};

// CBlinkTimer: the phase of a blinking light: on for `duty` of every
// `periodMs` after `startTime`.
//
// Threads: a plain record; each user keeps its own.
struct CBlinkTimer {
    float duty = 0.5f;
    uint32_t periodMs = 500; // must not be 0 (a 0 period reads as off)
    bool enabled = false;
    uint32_t startTime = 0;

    bool IsOn() const;
    bool IsOnAt(uint32_t now) const;
};
