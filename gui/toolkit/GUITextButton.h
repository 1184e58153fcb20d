#pragma once

#include "gui/toolkit/GUIButton.h"

// CGUITextButton: a button drawn as a centred label on a filled rectangle,
// sized from the label; it can send a UserIO text message when it turns
// on.
//
// Threads: as CGUIButton.
class CGUITextButton : public CGUIButton {
public:
    CGUITextButton();
    ~CGUITextButton() override;

    void Draw() override;
    void SimulatePress(bool on) override;
    int32_t GetWidth() override { return m_textWidth; }
    int32_t GetHeight() override { return m_textHeight + 2 * m_textPadding; }
    void SetAttributes(int count, const char16_t* const* names, const char16_t* const* values) override;
    bool OnMessage(int32_t id, void* data, void* sender) override;

    const std::u16string& GetLabel() const { return m_label; }

private:
    void Measure();

    std::u16string m_label;
    int32_t m_labelFont = 16;
    int32_t m_textWidth = 0;
    int32_t m_textPadding = 0;
    uint32_t m_textColorOn = 0, m_textColorOff = 0;
    uint32_t m_backgroundOn = 0, m_backgroundOff = 0;
    int32_t m_textHeight = 0;
    std::u16string m_stringMessage;
    bool m_hasStringMessage = false;
    int32_t m_stringEvent = kNumUserIOMessages;
    int32_t m_colorSlots[4] = {-1, -1, -1, -1};
    bool m_fontSizeRegistered = false;
};
