#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// What the window asks of the application controller: input forwarding,
// tool-tip permission, power warnings and the direct call of its message
// handler. The controller implements it and registers itself when it is
// created; while none is registered the window forwards nothing.
//
// Threads: GUI thread only.
// What the view gives the controller at first show: stop the input (the
// exit sequence's first step), shut the program down (its last step; the
// view does it once the running message returns), restore and minimise the
// window, set the GUI frame rate.
struct ControllerViewCallbacks {
    std::function<void()> stopInput;
    std::function<void()> shutdown;
    std::function<void()> restore;
    std::function<void()> minimise;
    std::function<void(uint32_t rate)> setFrameRate;
};

class CControllerInput {
public:
    virtual ~CControllerInput() = default;

    // True when the press was taken (the window then captures the mouse).
    virtual bool OnMouseDown(int32_t x, int32_t y, uint16_t modifiers) = 0;
    virtual bool OnDoubleClick(int32_t x, int32_t y, uint16_t modifiers) = 0;
    virtual void OnMouseUp(int32_t x, int32_t y) = 0;
    virtual void OnMouseMove(int32_t x, int32_t y) = 0;
    // The wheel: +32 / -32 for the element under the point.
    virtual void OnWheel(int32_t x, int32_t y, int32_t step) = 0;
    // Line steps of a scroll (+8 / -8) for the element under the point.
    virtual bool OnVerticalScroll(int32_t, int32_t, int32_t) { return false; }
    virtual bool OnHorizontalScroll(int32_t, int32_t, int32_t) { return false; }
    // True when the key was handled.
    virtual bool OnKeyDown(uint32_t keyCode, uint16_t modifiers, bool repeat) = 0;
    virtual bool OnKeyUp(uint32_t keyCode, uint16_t modifiers) = 0;
    virtual void OnChar(char16_t character) = 0;
    virtual void OnFilesDropped(const std::vector<std::u16string>& paths) = 0;
    // The same drop where the pointer was released over the window.
    virtual void OnFilesDroppedAt(const std::vector<std::u16string>& paths, int32_t, int32_t) { OnFilesDropped(paths); }
    // A drag from another program over the window at the point, and its
    // leaving without a drop.
    virtual void OnForeignDragOver(int32_t, int32_t) {}
    virtual void OnForeignDragLeave() {}
    virtual void SetTooltipsAllowed(bool allowed) = 0;
    virtual void ShowPowerWarning(bool onBattery, int batteryPercent) = 0;
    // Set at the very end of the controller's exit sequence.
    virtual bool ExitDone() const = 0;
    // The controller's message handler, called directly (not through the bus).
    virtual bool HandleMessage(int32_t id, void* data, void* sender) = 0;
    virtual void SetViewCallbacks(ControllerViewCallbacks) {}
    // The window entered full screen (no caption) or left it: the
    // controller keeps the flag and shows or hides its own window buttons.
    virtual void SetFullScreen(bool) {}
};

CControllerInput* GetControllerInput();
void SetControllerInput(CControllerInput* controller);
