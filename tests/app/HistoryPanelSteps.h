// Steps of the screen tests that drive the history panel in the running
// program: open it with a new session, and open the submission warning.
#pragma once

#include "tests/app/ProgramScreen.h"

#include <chrono>
#include <cstddef>
#include <string>

namespace historysteps {

// HISTORY opens the panel; START adds a session (seen in the message trace).
inline bool OpenWithNewSession(ProgramScreen& screen)
{
    if (!screen.WaitShown("Recently Played Button"))
        return false;
    screen.Click(screen.Get("Recently Played Button"));
    if (!screen.WaitShown("Review Panel") || !screen.WaitShown("Start Review Session Button"))
        return false;
    screen.Click(screen.Get("Start Review Session Button"));
    return XvfbSession::WaitFor(
        [&] { return screen.Trace().find("bus kSongReviewSessionAdded data ") != std::string::npos; },
        std::chrono::seconds(20));
}

// How often the submission warning was asked for so far.
inline size_t WarningOpenings(const ProgramScreen& screen)
{
    const std::string trace = screen.Trace();
    const std::string line = "bus kSubmitVoDorizPopup data";
    size_t count = 0;
    for (size_t at = trace.find(line); at != std::string::npos; at = trace.find(line, at + 1))
        ++count;
    return count;
}

// Chooses the session's row (under today's period row) until Export shows,
// then presses Export until the warning is asked for once more.
inline bool OpenSubmitWarning(ProgramScreen& screen)
{
    const size_t before = WarningOpenings(screen);
    return XvfbSession::WaitFor(
        [&] {
            if (!screen.Refresh())
                return false;
            const Rect panel = screen.Get("Review Panel");
            if (!screen.Get("Export Review Container").visible) {
                screen.Click(panel.left + 30, panel.top + 15 + 17 + 8);
                return false;
            }
            screen.Click(screen.Get("Export Review"));
            return XvfbSession::WaitFor([&] { return WarningOpenings(screen) > before; }, std::chrono::seconds(3));
        },
        std::chrono::seconds(30));
}

} // namespace historysteps
