#pragma once

#include "core/BigRect.h"
#include "core/MessageBus.h"
#include "gui/toolkit/GUIDrawing.h"
#include "gui/toolkit/GUITaskElement.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class CGUIButton;
class CGUIPopupMenu;
class CGUISurface;

// Where an edit box puts and takes clipboard text. The default goes to the
// program's clipboard (core/Clipboard.h); tests install their own.
struct SEditBoxClipboard {
    std::function<bool(const std::u16string&)> copy;
    std::function<std::u16string()> paste;
};
// Installs a clipboard for every edit box (empty functions: the default).
void SetEditBoxClipboard(SEditBoxClipboard clipboard);

// CGUIEditBox: the single-line text field. It keeps a text with a caret and
// an optional selection (the anchor is the other end; -1 or equal to the
// caret means none), takes characters and editing keys while it holds the
// keyboard focus, copies, cuts and pastes through the clipboard, filters
// what may be typed or pasted (invalid characters, maximum length, number
// mode), scrolls its text horizontally and reports Enter, Escape and focus
// changes as kEditBoxReturn, kEditBoxEscape and kChangedFocus with the box
// as data and sender. It composes itself in two surfaces of its own (the
// box and its text area) and copies the box to the current layer.
//
// Keys (KeyDown): 1 Escape sends kEditBoxEscape and returns the send's
// result; 28 Enter sends kEditBoxReturn and returns false; 15 Tab returns
// false; every other key returns true. Char always returns true.
//
// Threads: GUI thread only.
class CGUIEditBox : public CGUITaskElement, public CMessageReceiver {
public:
    enum class EInputType : int32_t { kText = 0, kNumber = 2 };

    CGUIEditBox();
    CGUIEditBox(int count, const char16_t* const* names, const char16_t* const* values);
    ~CGUIEditBox() override;

    // Element.
    void Draw() override;
    bool MouseDown(const SGUIPoint* point, uint32_t modifiers) override;
    bool MouseMove(const SGUIPoint* point) override;
    bool MouseUp(const SGUIPoint* point, uint32_t modifiers) override;
    bool DoubleClick(const SGUIPoint* point, uint32_t modifiers) override;
    bool HitTest(const SGUIPoint* point) override;
    void Hide() override;
    void Show() override;
    bool KeyDown(uint32_t key, uint32_t modifiers, const std::u16string* typed) override;
    bool Char(char16_t character, uint32_t modifiers, const std::u16string* typed) override;
    void SetFocused(bool on) override;
    bool IsFocused() const override { return m_hasFocus; }
    bool HasInputFocus() const override { return m_hasFocus; }
    void ReleaseInputFocus() override;
    void MoveTo(int32_t x, int32_t y) override;
    void SetBounds(int32_t x, int32_t y, int32_t width, int32_t height) override;
    void SetAttributes(int count, const char16_t* const* names, const char16_t* const* values) override;

    // The characters drawn for a piece of the text (the text itself here).
    virtual std::u16string DisplayText(const std::u16string& piece) const { return piece; }

    // kUpdateColors: the background images are made again.
    bool OnMessage(int32_t id, void* data, void* sender) override;

    // The text becomes a copy, all of it selected, the caret at its end.
    void SetText(const std::u16string& text);
    // A copy of the text, valid until the next call or the box's deletion.
    const char16_t* GetText();
    const std::u16string& Text() const { return m_text; }
    // The number mode's tempo factor: 1 when the box opens, doubled by Up
    // and halved by Down.
    float GetBpmFactor() const { return m_factor; }
    void SetBpmFactor(float factor) { m_factor = factor; }
    // Text, selected text, border, background, focused background and
    // selection background (RGB); the colour-name indexes are cleared.
    void SetColors(uint32_t text, uint32_t selectedText, uint32_t border, uint32_t background,
                   uint32_t focusedBackground, uint32_t selectionBackground);
    int32_t SetTextOffset(int32_t x, int32_t y);
    void SetTextAreaSize(int32_t height, int32_t width);
    void SetInvalidCharacters(const std::u16string& characters) { m_invalid = characters; }
    void SetInputType(EInputType type) { m_inputType = type; }
    void SetMaxLength(int32_t length)
    {
        m_maxLength = length;
        m_hasMaxLength = true;
    }
    void SetSaveOnExit(bool on) { m_saveOnExit = on; }
    void SetSelectAllOnFocus(bool on) { m_selectAllOnFocus = on; }
    void SetDrawOffset(int32_t x, int32_t y)
    {
        m_drawOffsetX = x;
        m_drawOffsetY = y;
    }
    // A popup menu lying inside the box (not owned).
    void SetAttachedMenu(CGUIPopupMenu* menu) { m_attachedMenu = menu; }
    void SetFont(int32_t index) { m_font = index; }

    int32_t GetCaret() const { return m_caret; }
    int32_t GetAnchor() const { return m_anchor; }
    bool HasSelection() const { return m_anchor >= 0 && m_anchor != m_caret; }
    int32_t GetScroll() const { return m_scroll; }
    const CBigRect& GetTextArea() const { return m_textArea; }
    // The caret index nearest to the point (window coordinates).
    int32_t CharIndexAt(const SGUIPoint& point);
    // Width in the box's font of the first `count` characters.
    int32_t TextWidth(int32_t count);

protected:
    void ScrollToCaret();
    void DeleteSelection();
    void CopySelection();
    void Paste();
    void StepNumber(bool up);
    void SendBoxMessage(int32_t id, bool* result = nullptr);
    void MakeSurfaces();
    void MakeBackgrounds();
    void DrawText();
    SRGB SlotColor(int entry) const;
    bool InClearButton(const SGUIPoint* point) const;
    bool InAttachedMenu(const SGUIPoint* point) const;
    void SendAttachedEvent(CGUIElement* element, uint32_t modifiers);
    // Copies and cuts reach the clipboard only when this is true.
    virtual bool MayCopyText() const { return true; }

    EInputType m_inputType = EInputType::kText;
    bool m_hasFocus = true;
    bool m_saveOnExit = true;
    bool m_selectAllOnFocus = false;
    std::u16string m_handedOut;
    std::unique_ptr<CGUISurface> m_elementSurface;
    int32_t m_caret = 0;
    int32_t m_anchor = -1;
    int32_t m_scroll = 0;
    int32_t m_textOffsetX = 0;
    int32_t m_textOffsetY = 0;
    bool m_textAreaSized = false;
    int32_t m_drawOffsetX = 0;
    int32_t m_drawOffsetY = 0;
    uint32_t m_cursorColorValue = 0xFFFFFF;
    bool m_border = true;
    std::unique_ptr<CGUISurface> m_activeBackground;
    std::unique_ptr<CGUISurface> m_inactiveBackground;
    std::unique_ptr<CGUISurface> m_textSurface;
    CBigRect m_textArea{0, 15, 0, 50};
    std::unique_ptr<CGUIButton> m_clearButton;
    int32_t m_buttonGap = 0;
    int32_t m_buttonOffset = 0;
    SRGB m_caretColor{0xFF, 0xFF, 0xFF};
    int32_t m_font = 1;
    std::u16string m_text;
    bool m_dragging = false;
    CGUIPopupMenu* m_attachedMenu = nullptr;
    std::u16string m_invalid;
    int32_t m_maxLength = 0;
    bool m_hasMaxLength = false;
    float m_value = 0.0f;
    float m_factor = 1.0f;
    bool m_inFocusList = false;
    std::array<int32_t, 12> m_colorIndexes{};
    std::array<uint32_t, 12> m_colors{};
    std::u16string m_activeBackgroundName;
    std::u16string m_inactiveBackgroundName;
    bool m_hasActiveBackgroundName = false;
    bool m_hasInactiveBackgroundName = false;
};

// CGUIPasswordBox: an edit box that draws every character as U+25CF and
// never hands its text to the clipboard (Copy and Cut leave the clipboard
// as it was; Cut still deletes the selection).
class CGUIPasswordBox : public CGUIEditBox {
public:
    static constexpr char16_t kBullet = u'\u25CF';

    CGUIPasswordBox(int count, const char16_t* const* names, const char16_t* const* values)
        : CGUIEditBox(count, names, values)
    {
    }
    std::u16string DisplayText(const std::u16string& piece) const override
    {
        return std::u16string(piece.size(), kBullet);
    }

protected:
    bool MayCopyText() const override { return false; }
};
