#pragma once

#include <atomic>
#include <cstdint>
#include <string>

// What the controller-specific managers do to the screen: the layout's
// velocity sliders, message boxes, buttons and progress bar by name, the
// on-screen platters' motor state and the dropout indicator. The screen
// layer installs its implementation; without one every call does nothing
// and every query answers "no such element".
//
// Threads: GUI thread, except IsPlatterMotorRunning (device thread; the
// implementation reads an atomic) and CountDropout (MIDI thread).
class CControllerScreen {
public:
    virtual ~CControllerScreen() = default;

    struct SSlider {
        double value = 1.0;
        double low = 0.92;
        double high = 1.08;
    };
    // False when the slider is missing.
    virtual bool GetSlider(const char16_t* name, SSlider& slider) = 0;
    // The slider takes its range and value, kVelocitySliderRangeChange is
    // posted with it, and it sends its own message with the new value.
    virtual void SetSlider(const char16_t* name, const SSlider& slider) = 0;
    virtual bool HasElement(const char16_t* name) = 0;
    virtual void SetText(const char16_t* name, const std::u16string& text) = 0;
    virtual bool IsButtonOn(const char16_t* name) = 0;
    virtual void SetButton(const char16_t* name, bool on, bool blinking) = 0;
    virtual void SetVisible(const char16_t* name, bool visible) = 0;
    virtual void SetProgress(const char16_t* name, double fraction) = 0;
    // The firmware-update screen is the one shown.
    virtual bool IsFirmwareUpdateScreenShown() = 0;
    // The on-screen platter of the deck (0 left, 1 right) reports its motor
    // running.
    virtual bool IsPlatterMotorRunning(int32_t deck) = 0;
    // One dropout on "MIDI Dropout Indicator".
    virtual void CountDropout() = 0;
};

// The installed screen, or null.
CControllerScreen* GetControllerScreen();
void SetControllerScreen(CControllerScreen* screen);

// The velocity slider of the deck (0 "Velocity Slider A", 1 "... B") moves
// to the next of the three ranges (any other range to the first), keeping
// its pitch: value (v - 1) / old x new + 1 within 1 - new .. 1 + new.
// Nothing without the screen or the slider. GUI thread.
void CycleControllerVelocitySlider(int32_t deck, std::atomic<double>& range, const double (&ranges)[3]);
// Both sliders to 0.92 .. 1.08 (the refresh of the platter controllers).
void ResetControllerVelocitySliders();
