#pragma once

#include "core/MessageBus.h"
#include "gui/toolkit/GUIMessageBox.h"
#include "gui/toolkit/GUITaskElement.h"

#include <cstdint>
#include <memory>
#include <mutex>

// CGUIProgressBar: a horizontal bar showing a fraction 0..1 in the bar
// colour over the background colour. Values arrive from worker threads
// (tag writing, analysis, firmware updates, the exit work); the GUI task
// draws. In task mode ("task") a new value marks the bar for drawing only
// when the filled length in pixels changes, so a worker reporting often
// costs the screen nothing between pixels.
//
// CGUIProgressBarWithText: the bar with a message box's text drawn over it
// (the text colour follows kRGBProgressBarText unless the layout names
// another); its width stays what the layout gives it.
//
// Threads: SetProgress, SetMessage, SetBarColor and SetBackgroundColor from
// any thread (the widget's own lock); the rest on the GUI thread.
class CGUIProgressBar : public CGUITaskElement, public CMessageReceiver {
public:
    CGUIProgressBar();
    ~CGUIProgressBar() override;

    // Clamped to 0..100 when stored; drawn as a fraction, full above 1.
    void SetProgress(float value);
    float GetProgress() const;
    // 0x00BBGGRR colours (the system's colour references).
    virtual void SetBackgroundColor(uint32_t colorReference);
    virtual void SetBarColor(uint32_t colorReference);
    virtual void SetBarColorIndex(int32_t index);
    // The colours as 0xRRGGBB.
    uint32_t GetBarColor() const;
    uint32_t GetBackgroundColor() const;
    void SetTaskMode(bool on) { m_taskMode = on; }

    void Draw() override;
    bool HitTest(const SGUIPoint* point) override { return HitTestRect(point); }
    void SetSize(int32_t width, int32_t height) override;
    // The layout's size ("min_width", "min_height"), whatever the rectangle.
    int32_t GetWidth() override { return m_layoutWidth; }
    int32_t GetHeight() override { return m_layoutHeight; }
    void SetAttributes(int count, const char16_t* const* names, const char16_t* const* values) override;
    bool OnMessage(int32_t id, void* data, void* sender) override;

protected:
    // Fills the bar; the caller holds the lock.
    void DrawBar();

    mutable std::mutex m_lock;

private:
    float m_value = 0.0f;
    int32_t m_filled = 0;
    bool m_taskMode = false;
    int32_t m_layoutWidth = 32;
    int32_t m_layoutHeight = 16;
    uint32_t m_barColor = 0x666666;
    int32_t m_barColorIndex = -1;
    uint32_t m_backgroundColor = 0x000000;
    int32_t m_backgroundColorIndex = -1;
};

class CGUIProgressBarWithText : public CGUIProgressBar {
public:
    CGUIProgressBarWithText();
    CGUIProgressBarWithText(int count, const char16_t* const* names, const char16_t* const* values);

    void SetMessage(const std::u16string* text);
    std::u16string GetMessage() const { return m_label->GetMessage(); }
    // 0xRRGGBB, as the message box's.
    void SetTextColor(uint32_t color);
    uint32_t GetTextColor() const { return m_label->GetTextColor(); }

    void Draw() override;
    bool MouseDown(const SGUIPoint* point, uint32_t modifiers) override { return m_label->MouseDown(point, modifiers); }
    void SetAttributes(int count, const char16_t* const* names, const char16_t* const* values) override;

private:
    // Keeps the text, its colour, font, padding and alignment (the message
    // box's attributes); never drawn itself.
    std::unique_ptr<CGUIMessageBox> m_label;
};
