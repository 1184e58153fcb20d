#pragma once

#include "gui/toolkit/GUIFlowContainers.h"

#include <cstdint>

// CGUIBufferDrawTask ("Buffer Draw Task"): the vertical flow container that
// holds the decks' waveform views and beat strips and drives them as one
// GUI task. Every tick the layout's Update reaches it and it updates each
// child (each decides from its deck's position whether it must draw); then
// the task list runs it and, while it is shown, all children draw in one
// pass between one BeginLayerDraw and EndLayerDraw. Each child adds the
// rectangle it blits to the dirty list.
//
// Threads: GUI thread only.
class CGUIBufferDrawTask : public CGUIVerticalFlowContainer {
public:
    CGUIBufferDrawTask();

    void Draw() override;
    void Show() override;
    void Update() override;
    void DetachFromParent(CGUILayoutContainer* parent) override;
    void AttachToParent(CGUILayoutContainer* parent) override;
    float GetPriority(uint32_t now) override;
    void Run() override;
    // The width it was given: a view's relayout (a new song, a height
    // change) measures the views again without narrowing the strip to the
    // views' own minimum width.
    int32_t MeasureWidth() override;

    // Layer draws made by Run (tests and the benchmark).
    int64_t GetPassCount() const { return m_passes; }

private:
    int64_t m_passes = 0;
};
