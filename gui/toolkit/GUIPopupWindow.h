#pragma once

#include "core/BigRect.h"
#include "core/MessageBus.h"
#include "gui/toolkit/GUIDrawing.h"
#include "gui/toolkit/GUIElement.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

class CDrawContext;
class CGUIButton;

// CGUIPopupWindow: shows a content element on the popup layer. Open
// registers its rectangle as a popup rectangle (main-layer drawing leaves
// it out) and suspends the application controller's tool tips; Close gives
// the place back to the main layer and allows tool tips again once no popup
// rectangle is left. The content draws between EnterPopupLayer and
// LeavePopupLayer; mouse and key input are passed through to the content.
// Always a member of its owner; making the popup modal is the owner's step.
//
// Threads: GUI thread only.
class CGUIPopupWindow : public CGUIElement {
public:
    CGUIPopupWindow() = default;
    ~CGUIPopupWindow() override;

    void SetContent(CGUIElement* content) { m_content = content; }
    CGUIElement* GetContent() const { return m_content; }
    bool IsOpen() const { return m_open; }

    void Open(const CBigRect& rect);
    // Closes when open; the content updates in any case.
    void Close();
    // Drawing goes to the popup layer, clipped to this popup (and below
    // the popups opened after it), until LeavePopupLayer.
    void EnterPopupLayer();
    void LeavePopupLayer(const CBigRect* dirty = nullptr);
    // The box of a dialog on the current layer: the rectangle in the border
    // colour, 2 pixels inside it the panel colour (RGB).
    static void FillDialogBox(const CBigRect& rect, uint32_t borderColor, uint32_t panelColor);

    void Draw() override;
    void Update() override;
    bool MouseDown(const SGUIPoint* point, uint32_t modifiers) override;
    bool MouseMove(const SGUIPoint* point) override;
    bool MouseUp(const SGUIPoint* point, uint32_t modifiers) override;
    bool KeyDown(uint32_t key, uint32_t modifiers, const std::u16string* typed) override;
    bool Char(char16_t character, uint32_t modifiers, const std::u16string* typed) override;

private:
    void ForwardEvent(bool handled, void* data);

    bool m_open = false;
    CGUIElement* m_content = nullptr;
    CDrawContext* m_savedContext = nullptr;
    CGUISurface* m_savedLayer = nullptr;
};

// CGUIConfirmationPopupWindow: a yes/no question box on the popup layer.
// Message 99 (kPopupLibraryEditConfirmation, data two 255-character text
// buffers or null) opens it centred and modal; a release over "yes", Enter,
// "y" or "Y" answers yes, anything else (a press outside the box included)
// answers no; the answer is the owner's yes or no message on the bus.
// Message 100 stores the open flag at a bool pointer.
//
// Threads: GUI thread only.
class CGUIConfirmationPopupWindow : public CMessageReceiver, public CGUIElement {
public:
    static constexpr size_t kTextBufferLength = 255;
    // Characters read of each buffer: one place is kept for the terminator.
    static constexpr size_t kMaxLineLength = 254;

    CGUIConfirmationPopupWindow();
    ~CGUIConfirmationPopupWindow() override;

    bool OnMessage(int32_t id, void* data, void* sender) override;
    virtual void PlaceAt(const CBigRect& rect);

    void Draw() override;
    bool MouseDown(const SGUIPoint* point, uint32_t modifiers) override;
    bool MouseUp(const SGUIPoint* point, uint32_t modifiers) override;
    void SetVisible(bool visible) override;
    bool KeyDown(uint32_t key, uint32_t modifiers, const std::u16string* typed) override;
    bool Char(char16_t character, uint32_t modifiers, const std::u16string* typed) override;
    bool HasInputFocus() const override { return m_popup.IsOpen(); }

    void Answer(bool yes);
    void SetLine(const char16_t* text, int line);
    const std::u16string& GetLine(int line) const { return m_lines[line & 1]; }
    void SetMessages(int32_t yes, int32_t no)
    {
        m_yesMessage = yes;
        m_noMessage = no;
    }
    bool IsOpen() const { return m_popup.IsOpen(); }
    CGUIButton* GetYesButton() const { return m_yes.get(); }
    CGUIButton* GetNoButton() const { return m_no.get(); }

private:
    void ReadColors();
    void ClosePopup();
    void DrawNow();

    std::unique_ptr<CGUIButton> m_no;
    std::unique_ptr<CGUIButton> m_yes;
    CGUIPopupWindow m_popup;
    uint32_t m_panelColor = 0;
    uint32_t m_borderColor = 0;
    uint32_t m_textColor = 0;
    std::array<std::u16string, 2> m_lines;
    int32_t m_yesMessage = kUnknown;
    int32_t m_noMessage = kUnknown;
};
