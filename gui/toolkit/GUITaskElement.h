#pragma once

#include "core/Task.h"
#include "gui/toolkit/GUIElement.h"

#include <atomic>
#include <cstdint>

// CGUITaskElement: an element that is also a task of the GUI task list. A
// dirty, visible element redraws itself at most about every 10 ms; attach
// starts the task, detach stops it.
//
// Threads: GUI thread (the task list's owner); the deleted flag is for code
// that holds the task.
class CGUITaskElement : public CGUIElement, public CTask {
public:
    CGUITaskElement();
    ~CGUITaskElement() override;

    void DetachFromParent(CGUILayoutContainer* parent) override;
    void AttachToParent(CGUILayoutContainer* parent) override;
    float GetPriority(uint32_t now) override;
    void Run() override;

    // Set to true when the element is destroyed.
    void SetDeletedFlag(bool* flag) { m_deletedFlag = flag; }
    uint32_t GetLastRunTime() const { return m_lastRun; }

protected:
    // The drawing step of a run: rectangle dirty, drawn inside a layer draw.
    void RunDrawStep();

    bool* m_deletedFlag = nullptr;
    std::atomic<uint32_t> m_lastRun{0};
};
