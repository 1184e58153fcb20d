#pragma once

#include "gui/toolkit/GUIFlowContainers.h"

// CGUIPopupFlowContainer: a vertical flow that shows itself centred on the
// popup layer when its popup message arrives with data, and closes on the
// same message without data. While popped up it is the drag element of
// the input router and takes every press.
//
// Threads: GUI thread only.
class CGUIPopupFlowContainer : public CGUIVerticalFlowContainer {
public:
    CGUIPopupFlowContainer();
    ~CGUIPopupFlowContainer() override;
    void SetAttributes(int count, const char16_t* const* names, const char16_t* const* values) override;
    bool OnMessage(int32_t id, void* data, void* sender) override;
    bool MouseDown(const SGUIPoint* point, uint32_t modifiers) override;
    bool MouseMove(const SGUIPoint* point) override;
    bool MouseUp(const SGUIPoint* point, uint32_t modifiers) override;
    bool DoubleClick(const SGUIPoint* point, uint32_t modifiers) override { return MouseDown(point, modifiers); }
    bool KeyDown(uint32_t, uint32_t, const std::u16string*) override { return true; }
    bool KeyUp(uint32_t, uint32_t, const std::u16string*) override { return true; }
    bool Char(char16_t, uint32_t, const std::u16string*) override { return true; }
    void Draw() override;

    void PopUp();
    void Close();
    bool IsPoppedUp() const { return m_poppedUp; }

private:
    void SetMessageId(int32_t& slot, const char16_t* name);
    void Redraw();

    int32_t m_popupMessage = 0;
    int32_t m_isPoppedUpMessage = 0;
    bool m_poppedUp = false;
};
