/*
 * Shows numbers and times on the deck as small boxes that repaint when their state changes.
 * Setters store a value and mark the element dirty, and Draw turns the stored value into text and
 * clears the mark. The number box draws that text with a font, while the time display places it
 * cell by cell from two image strips. A kUpdateColors message refreshes the colours taken from the
 * profile. The last part connects the two loop slot boxes to the application controller, which
 * supplies their formatter, slot and colours.
 */
#include "gui/deck/GUIDigitDisplays.h"

#include "core/AppUtilities.h"
#include "core/ControllerParts.h"
#include "core/MessageNames.h"
#include "core/TextConversion.h"
#include "gui/toolkit/ColorManager.h"
#include "gui/toolkit/GUIDrawing.h"
#include "gui/toolkit/LayoutElementLookup.h"
#include "gui/toolkit/SkinImages.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// LayOut's cell numbers rely on this order: a digit is its own cell, "-" is cell 10 and "+" is
// cell 11.
constexpr int32_t kDigitCells = 12; // 0-9, "-", "+"
constexpr int32_t kColonCells = 2;  // ":", "."
// ProfileColor clears the top byte, so no profile colour can equal this value.
constexpr uint32_t kNoTint = 0xFF000000u;

uint32_t ProfileColor(int32_t slot) { return GetColorManager().GetColor(slot) & 0xFFFFFF; }

} // namespace

// ---- CGUIDisplayDigits

CGUIDisplayDigits::CGUIDisplayDigits()
{
    m_rect = CBigRect(0, 16, 0, 16);
    RegisterMessageReceiver(kUpdateColors, this);
}

CGUIDisplayDigits::~CGUIDisplayDigits() { UnregisterMessageReceiver(kUpdateColors, this); }

void CGUIDisplayDigits::SetAttributes(int count, const char16_t* const* names, const char16_t* const* values)
{
    // The base class reads its own attributes first; the two names below are this class's
    // additions.
    CGUIMIDIAssignableControl::SetAttributes(count, names, values);
    ForEachAttribute(count, names, values, [&](std::u16string_view name, const std::u16string& value) {
        if (name == u"integer")
            m_integer = AttributeFlag(value.c_str());
        else if (name == u"value")
            SetValue(AttributeInt(value.c_str()));
    });
}

void CGUIDisplayDigits::SetValue(int32_t value)
{
    const float v = static_cast<float>(value);
    if (v != m_value) {
        m_value = v;
        SetDirty(true);
    }
}

void CGUIDisplayDigits::SetFillColor(uint32_t rgb)
{
    m_fillColor = rgb & 0xFFFFFF;
    SetDirty(true);
}

// The sign is written apart from the magnitude so that zero padding applies to the digits alone:
// -3.5 becomes "-03.50", where "%05.2f" on the negative number would give "-3.50". In integer mode
// 7 becomes "7", without padding.
std::u16string CGUIDisplayDigits::FormatValue(float value, bool integer)
{
    char text[32];
    if (value >= 0.0f) {
        if (integer)
            std::snprintf(text, sizeof text, "%01d", static_cast<int>(value));
        else
            std::snprintf(text, sizeof text, "%05.2f", static_cast<double>(value));
    } else if (integer) {
        std::snprintf(text, sizeof text, "-%01d", std::abs(static_cast<int>(value)));
    } else {
        std::snprintf(text, sizeof text, "-%05.2f", std::fabs(static_cast<double>(value)));
    }
    return Latin1ToWide(text);
}

std::u16string CGUIDisplayDigits::Text() const
{
    // A formatter replaces the number entirely, so m_integer has no effect while one is set.
    return formatter ? formatter(m_value) : FormatValue(m_value, m_integer);
}

void CGUIDisplayDigits::Draw()
{
    // The whole rectangle is filled in the frame colour and the inner one painted over it, which
    // leaves a border kFrameWidth pixels wide. The order matters, as the reverse would hide the
    // fill.
    SetDrawColor(ToRGB(frameColor));
    FillRectCurrentColor(m_rect);
    const CBigRect inner(m_rect.top + kFrameWidth, m_rect.bottom - kFrameWidth, m_rect.left + kFrameWidth,
                         m_rect.right - kFrameWidth);
    SetDrawColor(ToRGB(m_fillColor));
    FillRectCurrentColor(inner);
    SelectFontByIndex(1);
    SetTextBackgroundTransparent(true);
    SetTextColors(ToRGB(ProfileColor(textColorIndex)), nullptr);
    DrawTextInRect(Text(), inner, kTextFormat);
    AddDirtyRect(&m_rect);
    m_dirty = false;
}

bool CGUIDisplayDigits::OnMessage(int32_t id, void*, void*)
{
    if (id != kUpdateColors)
        return false;
    // A negative index means the owner sets that colour directly, so a profile change leaves it
    // alone. The text colour needs no step here because Draw looks it up each time.
    if (fillColorIndex >= 0)
        SetFillColor(ProfileColor(fillColorIndex));
    if (frameColorIndex >= 0) {
        frameColor = ProfileColor(frameColorIndex);
        SetDirty(true);
    }
    return false;
}

void CGUIDisplayDigits::HandleMIDI(float value, uint32_t, uint32_t status)
{
    if (MIDIKindOf(status) != 11)
        return;
    // The slot number travels inside the pointer value itself and must not be dereferenced. A
    // controller value of 0.5 gives 0.5 * 8 = slot 4; fractions are cut off.
    const auto slot = reinterpret_cast<void*>(static_cast<intptr_t>(static_cast<int32_t>(value * 8.0f)));
    // The box learns its deck by checking which named layout element it is, so a box under another
    // name sends nothing.
    if (FindLayoutElement(u"Current Loop Button A") == this)
        SendInternalMessage(kSetCurrentLoopDeckA, slot, this);
    else if (FindLayoutElement(u"Current Loop Button B") == this)
        SendInternalMessage(kSetCurrentLoopDeckB, slot, this);
}

void CGUIDisplayDigits::HandleMIDIStep(int32_t direction, int32_t, uint32_t)
{
    // Direction 1 asks for the previous loop and other directions for the next. The step count is
    // not used, so one call moves by one loop.
    if (FindLayoutElement(u"Current Loop Button A") == this)
        SendInternalMessage(direction == 1 ? kPreviousLoopA : kNextLoopA, nullptr, this);
    else if (FindLayoutElement(u"Current Loop Button B") == this)
        SendInternalMessage(direction == 1 ? kPreviousLoopB : kNextLoopB, nullptr, this);
}

// ---- CGUIDisplayTime

CGUIDisplayTime::CGUIDisplayTime(const char16_t* stripName) : m_imageName(stripName ? stripName : u"")
{
    // The strips must exist before the size is worked out from them. Half the digit strip is six
    // of its twelve cells and a twelfth is one more, so a strip 120 wide gives 60 + 10 = 70, seven
    // digit cells. With both colon cells that holds the longest usual text, such as "-01:23.46",
    // plus 4 pixels to spare.
    MakeStrips();
    const CSkinImage* strip = m_digits.GetImage();
    const int32_t w = strip ? strip->width : 0;
    const int32_t h = strip ? strip->height : 0;
    const CSkinImage* colon = m_colon.GetImage();
    m_rect = CBigRect(0, h + 5, 0, w / 2 + w / 12 + (colon ? colon->width : 0) + 4);
    RegisterMessageReceiver(kUpdateColors, this);
}

CGUIDisplayTime::~CGUIDisplayTime() { UnregisterMessageReceiver(kUpdateColors, this); }

void CGUIDisplayTime::MakeStrips()
{
    // The tint is applied when the strips are made, so a new background colour needs them made
    // again. An image that is not found leaves its strip as it was.
    const uint32_t tint = m_backgroundIndex >= 0 ? m_background : kNoTint;
    if (const CSkinImage* image = FindSkinImage(m_imageName))
        m_digits.CreateFromImage(image, kDigitCells, 0, tint, true, 1.0f);
    if (const CSkinImage* image = FindSkinImage(u"colon_dot.png"))
        m_colon.CreateFromImage(image, kColonCells, 0, tint, true, 1.0f);
}

void CGUIDisplayTime::SetAttributes(int count, const char16_t* const* names, const char16_t* const* values)
{
    CGUITaskElement::SetAttributes(count, names, values);
    ForEachAttribute(count, names, values, [&](std::u16string_view name, const std::u16string& value) {
        // Just the index is stored here; m_background takes the colour itself when kUpdateColors
        // arrives.
        if (name == u"text_bkcolor")
            m_backgroundIndex = CColorManager::GetColorIndex(value);
    });
}

bool CGUIDisplayTime::OnMessage(int32_t id, void*, void*)
{
    if (id != kUpdateColors)
        return false;
    if (m_backgroundIndex >= 0)
        m_background = ProfileColor(m_backgroundIndex);
    // Must follow the colour update above, since the strips are tinted with m_background.
    MakeStrips();
    SetDirty(true);
    return false;
}

void CGUIDisplayTime::SetTime(float milliseconds)
{
    if (milliseconds != m_time) {
        m_time = milliseconds;
        SetDirty(true);
    }
}

void CGUIDisplayTime::SetFormat(int32_t format)
{
    if (format != m_format) {
        m_format = format;
        SetDirty(true);
    }
}

void CGUIDisplayTime::SetShown(bool shown)
{
    if (shown != m_timeShown) {
        m_timeShown = shown;
        SetDirty(true);
    }
}

std::string CGUIDisplayTime::FormatTime(float milliseconds, int32_t format)
{
    // Minutes and seconds come from the magnitude, and the sign is put in front once. For -83456
    // ms, a is 83.456, m is 1 and s is 23.456, which gives "-01:23.5" in format 0 and "-01:23.46"
    // in format 1.
    const float t = milliseconds * 0.001f;
    const float a = std::fabs(t);
    const int m = static_cast<int>(a / 60.0f);
    const double s = std::fmod(static_cast<double>(a), 60.0);
    const char* sign = t < 0.0f ? "-" : "";
    char text[40];
    if (format == 0)
        std::snprintf(text, sizeof text, "%s%02d:%04.1f", sign, m, s);
    else if (format == 1)
        std::snprintf(text, sizeof text, "%s%02d:%05.2f", sign, m, s);
    else
        text[0] = '\0';
    return text;
}

// Walks the text backwards, moving x left by the width of each character before storing it. With
// digits 10 wide and colons 4 wide, "1:23" laid out from 0 puts "3" at -10, "2" at -20, ":" at -24
// and "1" at -34. A character without a cell keeps strip -1 and takes a colon's width as a gap.
std::vector<CGUIDisplayTime::SCell> CGUIDisplayTime::LayOut(const std::string& text, int32_t right) const
{
    std::vector<SCell> cells;
    const int32_t digitWidth = m_digits.GetFrameWidth();
    const int32_t colonWidth = m_colon.GetFrameWidth();
    int32_t x = right;
    for (auto c = text.rbegin(); c != text.rend(); ++c) {
        SCell cell{-1, 0, 0};
        int32_t width = colonWidth;
        if (*c >= '0' && *c <= '9')
            cell = {0, *c - '0', 0}, width = digitWidth;
        else if (*c == '-')
            cell = {0, 10, 0}, width = digitWidth;
        else if (*c == '+')
            cell = {0, 11, 0}, width = digitWidth;
        else if (*c == ':')
            cell = {1, 0, 0};
        else if (*c == '.')
            cell = {1, 1, 0};
        x -= width;
        cell.left = x;
        cells.push_back(cell);
    }
    return cells;
}

int32_t CGUIDisplayTime::TextWidth(const std::string& text) const
{
    // Laid out from 0, the last cell stored is the leftmost character, so its negated left edge is
    // the text's width.
    const std::vector<SCell> cells = LayOut(text, 0);
    return cells.empty() ? 0 : -cells.back().left;
}

void CGUIDisplayTime::Draw()
{
    m_dirty = false;
    SetDrawColor(ToRGB(m_background));
    FillRectCurrentColor(m_rect);
    if (m_timeShown) {
        const std::string text = FormatTime(m_time, m_format);
        const int32_t v = TextWidth(text);
        const int32_t width = m_rect.right - m_rect.left;
        int32_t right = m_rect.right - 1;
        int32_t top = m_rect.top + 1;
        // With at least 2 pixels to spare the text is centred both ways: 20 spare pixels put its
        // right end 11 in from the rectangle's edge. Otherwise it stays one pixel from the right
        // and top edges, and anything too wide runs out to the left.
        if (width - v >= 2) {
            right = m_rect.right - 1 - (width - v) / 2;
            top = m_rect.top + (m_rect.bottom - m_rect.top - m_digits.GetFrameHeight()) / 2;
        }
        for (const SCell& cell : LayOut(text, right)) {
            if (cell.strip == 0)
                m_digits.DrawFrame(cell.left, top, cell.cell, false);
            else if (cell.strip == 1)
                m_colon.DrawFrame(cell.left, top, cell.cell, false);
        }
    }
    AddDirtyRect(&m_rect);
}

// ---- the controller's loop-slot digits

namespace {

// Null when the layout has no such element or it is not a digits box; both callers check for that.
CGUIDisplayDigits* LoopSlotDigits(bool deckB)
{
    return dynamic_cast<CGUIDisplayDigits*>(
        FindLayoutElement(deckB ? u"Current Loop Button B" : u"Current Loop Button A"));
}

} // namespace

void InstallLoopSlotDigitsPart()
{
    ControllerPartHooks hooks;
    hooks.create = [](const SAnalysisBufferParameters&) {
        for (bool deckB : {false, true})
            if (CGUIDisplayDigits* digits = LoopSlotDigits(deckB))
                digits->formatter = [](float value) { return FormatLoopSlotDigit(value); };
    };
    SetControllerPartHooks(EControllerPart::LoopSlotDigits, hooks);
    GetControllerPartCalls().showLoopSlot = [](bool deckB, float slot, uint32_t highlight, uint32_t digitColour) {
        CGUIDisplayDigits* digits = LoopSlotDigits(deckB);
        if (digits == nullptr)
            return;
        // The fraction of the slot is dropped, because SetValue takes a whole number.
        digits->SetValue(static_cast<int32_t>(slot));
        digits->SetFillColor(highlight);
        // frameColor is a plain field that marks nothing by itself, hence the explicit SetDirty
        // after it.
        digits->frameColor = digitColour & 0xFFFFFF;
        digits->SetDirty(true);
    };
}
