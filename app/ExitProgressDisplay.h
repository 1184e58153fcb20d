#pragma once

#include "core/BigRect.h"
#include "core/Task.h"

#include <cstdint>
#include <string>

// The exit sequence's progress display: a bar (x 200, y 200, window width
// - 400 wide, 20 high) and a status text (x 240, y 140, window width - 480
// wide, 40 high) drawn straight into the main drawing layer over the exit
// screen box. Not part of the layout. As a task of the exit loop's own
// list it redraws whatever changed.
//
// Threads: GUI thread only.
class CExitProgressDisplay final : public CTask, public CTaskProgressBar, public CTaskProgressText {
public:
    explicit CExitProgressDisplay(int32_t windowWidth);

    // CTaskProgressBar, CTaskProgressText: remembered, drawn by Run.
    void SetProgress(float fraction) override;
    void SetMessage(const std::u16string& text) override;

    float GetPriority(uint32_t) override { return m_changed ? 1.0f : 0.0f; }
    void Run() override;

    float Progress() const { return m_progress; }
    const std::u16string& Message() const { return m_message; }
    const CBigRect& BarRect() const { return m_barRect; }
    const CBigRect& TextRect() const { return m_textRect; }

private:
    CBigRect m_barRect;
    CBigRect m_textRect;
    float m_progress = 0.0f;
    std::u16string m_message;
    bool m_changed = false;
};

// Draws the box behind the progress display into the main layer (right
// edge window width - 100) and marks rows 100..500 dirty.
void DrawExitScreenBoxOnMainLayer(int32_t windowWidth);
