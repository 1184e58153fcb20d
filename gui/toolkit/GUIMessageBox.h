#pragma once

#include "core/MessageBus.h"
#include "core/UserIOHub.h"
#include "gui/toolkit/GUIDrawing.h"
#include "gui/toolkit/GUITaskElement.h"

#include <cstdint>
#include <mutex>
#include <string>

// CGUIMessageBox: a one-line text box (status texts, the version, the
// clock, error lines). Any thread may change its text; the GUI task draws
// it. Colours named by slot follow the colour profile.
//
// With "message_io" the box shows the text of that UserIO output. A box
// that is not fixed-width widens (or narrows) with its text on the next
// tick and its layout containers lay out again; the text is measured only
// when it or the font changed.
//
// Threads: SetMessage and GetMessage from any thread (own lock); the rest
// on the GUI thread.
class CGUIMessageBox : public CGUITaskElement, public CMessageReceiver, public CUserOutputMessageReceiver {
public:
    static constexpr uint32_t kDefaultFormat = 0x824; // single line, vertically centred, no prefix

    CGUIMessageBox();
    CGUIMessageBox(int count, const char16_t* const* names, const char16_t* const* values, int32_t value = 0);
    ~CGUIMessageBox() override;

    void Draw() override;
    bool HitTest(const SGUIPoint* point) override { return HitTestRect(point); }
    bool MouseDown(const SGUIPoint*, uint32_t) override { return m_defaultEvent != kUnknown; }
    void SetSize(int32_t width, int32_t height) override;
    int32_t GetWidth() override;
    void SetAttributes(int count, const char16_t* const* names, const char16_t* const* values) override;
    bool OnMessage(int32_t id, void* data, void* sender) override;
    void OnUserOutput(const UserIO_MessageData& message) override;
    // Follows the text's width unless the width is fixed.
    void Update() override;
    int32_t GetMessageIo() const { return m_messageIo; }

    // Null clears the text. An unchanged text changes nothing.
    void SetMessage(const std::u16string* text);
    void SetText(const std::u16string& text) { SetMessage(&text); }
    std::u16string GetMessage() const;
    // A text colour of the caller's choice (the status bar's fade); it
    // stops following the profile's slot. Any thread.
    void SetTextColor(uint32_t color);
    uint32_t GetTextColor() const;
    uint32_t GetFormat() const { return m_format; }
    int32_t GetPadding() const { return m_padding; }
    int32_t GetFontIndex() const { return m_font; }
    bool HasOwnBackground() const { return !m_noOwnBackground; }

private:
    uint32_t ParseColorAttribute(const char16_t* value, int32_t& index);
    void RegisterColorUpdates();

    mutable std::mutex m_lock;
    std::u16string m_text;
    bool m_hasText = false;
    uint32_t m_background = 0x000000;
    int32_t m_backgroundIndex = -1;
    uint32_t m_textColor = 0xCCCCCC;
    int32_t m_textColorIndex = -1;
    uint32_t m_borderColor = 0x000000;
    int32_t m_borderColorIndex = -1;
    int32_t m_font = 1;
    int32_t m_padding = 0;
    uint32_t m_format = kDefaultFormat;
    bool m_noOwnBackground = false;
    bool m_border = false;
    uint32_t m_borderSides = 0xF; // 1 left, 2 right, 4 top, 8 bottom
    bool m_fixedWidth = false;
    bool m_colorUpdates = false;
    int32_t m_messageIo = -1;
    int32_t m_measuredWidth = -1; // of the text in the font; -1: measure again (under the lock)
    int32_t m_appliedWidth = -1;  // the width Update last followed (GUI thread)
};
