#pragma once

#include "core/ControllerInput.h"
#include "gui/screens/GUILayoutManager.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CGUIInputRouter;
class CMessageReceiver;
class CTask;

// RIdavezu: the application controller. It is created after the layout
// manager, puts the setup controls into their start state, and from then
// on carries the window's pointer and key input into the element tree
// (through the toolkit's input router), tells the layout manager which
// element each press hit, keeps the layout in step with the window's size
// and lets the toolkit copy its drawing to the window.
//
// This is the controller's input and window core with the way to the exit
// screen (EXIT and the window's close button show it, "No" returns to the
// screen before it, "Yes" closes the window in order); the exit sequence
// itself, drag and drop, typed-text buffer and the rest of its message
// handling come with the rest of the application core.
//
// Diagnostics: with TARVEX_TRACE=1 the first full frame prints
// "first full frame: ..." on the standard error log; with
// TARVEX_DUMP_LAYOUT=path the element rectangles are written to the path
// at the first full frame and again after each SIGUSR1.
//
// Threads: GUI thread only.
class RIdavezu final : public CControllerInput, public CLayoutControllerLink {
public:
    RIdavezu();
    ~RIdavezu() override;
    RIdavezu(const RIdavezu&) = delete;
    RIdavezu& operator=(const RIdavezu&) = delete;

    // The controller's instance, null before it is made and after.
    static RIdavezu* Instance();

    // The repeat of the fine-slider steps, per screen (none runs yet).
    void StopFineSliderRepeat(int32_t screen) override;
    void SetFineSliderRepeatActive(int32_t screen, bool on) override;
    // The value last sent with kDisplayOSButtons.
    bool SystemButtonsShown() const override { return m_systemButtons; }

    CGUIInputRouter& Router() { return *m_router; }

    // CControllerInput
    bool OnMouseDown(int32_t x, int32_t y, uint16_t modifiers) override;
    bool OnDoubleClick(int32_t x, int32_t y, uint16_t modifiers) override;
    void OnMouseUp(int32_t x, int32_t y) override;
    void OnMouseMove(int32_t x, int32_t y) override;
    void OnWheel(int32_t x, int32_t y, int32_t step) override;
    bool OnKeyDown(uint32_t keyCode, uint16_t modifiers, bool repeat) override;
    bool OnKeyUp(uint32_t keyCode, uint16_t modifiers) override;
    void OnChar(char16_t character) override;
    void OnFilesDropped(const std::vector<std::u16string>&) override {}
    void SetTooltipsAllowed(bool allowed) override { m_tooltipsAllowed = allowed; }
    void ShowPowerWarning(bool, int) override {}
    bool ExitDone() const override { return false; }
    bool HandleMessage(int32_t id, void* data, void* sender) override;

private:
    void ListenOnTheBus();
    bool HandleExitMessage(int32_t id, void* data);
    bool Press(int32_t x, int32_t y, uint16_t modifiers, bool doubleClick);

    std::unique_ptr<CGUIInputRouter> m_router;
    std::unique_ptr<CTask> m_firstFrameWatch;
    std::unique_ptr<CMessageReceiver> m_busMessages; // the bus ids HandleMessage answers
    uint16_t m_modifiers = 0;
    bool m_systemButtons = false;
    bool m_tooltipsAllowed = true;
};

// Plugs the controller's creation and deletion into the start-up and
// shutdown order (EGlobalStep::ApplicationController).
void InstallApplicationControllerHooks();
