#pragma once

#include "core/MessageBus.h"
#include "gui/toolkit/GUITaskElement.h"

#include <cstdint>
#include <memory>
#include <string>

class CGUISurface;

// CGUIWarning: a warning icon that blinks once a second beside a line of
// text (the top bar's battery warning, "Power Warning"). Its task draws it
// once a second while it is visible and shown; the icon shows on every
// other drawing.
//
// Threads: GUI thread only.
class CGUIWarning : public CGUITaskElement, public CMessageReceiver {
public:
    static constexpr uint32_t kBlinkPeriodMs = 1000;

    CGUIWarning();
    ~CGUIWarning() override;

    // Replaces the text; the element's width becomes text, icon and 8 pixels.
    void SetMessage(const std::u16string& text);
    void SetText(const std::u16string& text) { SetMessage(text); }
    const std::u16string& GetMessage() const { return m_message; }

    void Draw() override;
    bool MouseDown(const SGUIPoint*, uint32_t) override { return false; }
    // The measured text and icon width.
    int32_t GetWidth() override { return m_measuredWidth; }
    void SetAttributes(int count, const char16_t* const* names, const char16_t* const* values) override;
    bool OnMessage(int32_t id, void* data, void* sender) override;
    // 1 once a second has passed since the last drawing, else 0.
    float GetPriority(uint32_t now) override;

private:
    std::unique_ptr<CGUISurface> m_icon;
    std::u16string m_message;
    uint32_t m_messageColor = 0xCCCCCC;
    int32_t m_messageColorIndex = -1;
    bool m_colorUpdates = false;
    bool m_blink = false;
    int32_t m_measuredWidth = 0;
};
