#pragma once

#include "core/MessageBus.h"
#include "gui/toolkit/GUIMIDIAssignableControl.h"
#include "gui/toolkit/GUISurface.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// CGUIDisplayDigits: a framed box showing one number (a loop slot, a cue
// number) as text in font 1, in a frame colour and a fill colour its owner
// sets. As "Current Loop Button A"/"B" it also turns MIDI input into loop
// slot messages.
//
// Threads: GUI thread, except HandleMIDI and HandleMIDIStep (MIDI input
// thread), which only send messages.
class CGUIDisplayDigits : public CGUIMIDIAssignableControl, public CMessageReceiver {
public:
    static constexpr int32_t kFrameWidth = 2;
    // Centred across and down in a single line.
    static constexpr uint32_t kTextFormat = 0x25;

    CGUIDisplayDigits();
    ~CGUIDisplayDigits() override;

    void SetAttributes(int count, const char16_t* const* names, const char16_t* const* values) override;
    void Draw() override;
    bool OnMessage(int32_t id, void* data, void* sender) override;
    void HandleMIDI(float value, uint32_t modifiers, uint32_t status) override;
    void HandleMIDIStep(int32_t direction, int32_t steps, uint32_t status) override;

    void SetValue(int32_t value);
    float GetValue() const { return m_value; }
    void SetFillColor(uint32_t rgb);
    uint32_t GetFillColor() const { return m_fillColor; }
    bool IsIntegerMode() const { return m_integer; }
    // The text drawn for the value: the formatter's, else the number.
    std::u16string Text() const;
    // The number as the display writes it without a formatter.
    static std::u16string FormatValue(float value, bool integer);

    // Written directly by the owner.
    uint32_t frameColor = 0;
    int32_t fillColorIndex = -1;
    int32_t frameColorIndex = -1;
    int32_t textColorIndex = 46; // kRGBDeckText
    std::function<std::u16string(float value)> formatter;

private:
    float m_value = 0.0f;
    bool m_integer = false;
    uint32_t m_fillColor = 0;
};

// CGUIDisplayTime: a time in minutes and seconds drawn with the cells of a
// digit strip (0-9, "-", "+") and of "colon_dot.png" (":" and "."), laid
// out from the right. Owners set the time (milliseconds), the format (0
// "mm:ss.s", 1 "mm:ss.ss") and whether it is shown.
//
// Threads: GUI thread only.
class CGUIDisplayTime : public CGUITaskElement, public CMessageReceiver {
public:
    explicit CGUIDisplayTime(const char16_t* stripName = u"DigitsSml.png");
    ~CGUIDisplayTime() override;

    void SetAttributes(int count, const char16_t* const* names, const char16_t* const* values) override;
    void Draw() override;
    bool OnMessage(int32_t id, void* data, void* sender) override;

    // A change marks the display dirty.
    void SetTime(float milliseconds);
    void SetFormat(int32_t format);
    void SetShown(bool shown);
    float GetTime() const { return m_time; }
    int32_t GetFormat() const { return m_format; }
    bool IsTimeShown() const { return m_timeShown; }
    uint32_t GetBackground() const { return m_background; }

    // The text of a time in a format ("" for formats other than 0 and 1).
    static std::string FormatTime(float milliseconds, int32_t format);
    // Where each character of the text goes, right to left from `right`:
    // the strip (0 digits, 1 colon, -1 none), the cell and the left edge.
    struct SCell {
        int32_t strip;
        int32_t cell;
        int32_t left;
    };
    std::vector<SCell> LayOut(const std::string& text, int32_t right) const;
    int32_t TextWidth(const std::string& text) const;
    const CGUISurface& DigitStrip() const { return m_digits; }
    const CGUISurface& ColonStrip() const { return m_colon; }

private:
    void MakeStrips();

    float m_time = 0.0f;
    CGUISurface m_digits;
    CGUISurface m_colon;
    int32_t m_format = 1;
    bool m_timeShown = true;
    uint32_t m_background = 0;
    int32_t m_backgroundIndex = -1;
    std::u16string m_imageName;
};

// Plugs "Current Loop Button A"/"B" into the application controller: their
// loop-slot formatter at its loop-slot step, and the loop panel's slot and
// colours.
void InstallLoopSlotDigitsPart();
