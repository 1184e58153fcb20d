/*
 * Keeps the pointer to the installed screen and adjusts its two velocity sliders by name. Both
 * slider functions read a slider, change the copy and write it back, and do nothing when the
 * screen or slider is missing.
 */
#include "control/ControllerScreen.h"

namespace {

std::atomic<CControllerScreen*> gScreen{nullptr};
const char16_t* const kSliderNames[] = {u"Velocity Slider A", u"Velocity Slider B"};

} // namespace

CControllerScreen* GetControllerScreen()
{
    return gScreen.load(std::memory_order_acquire);
}

void SetControllerScreen(CControllerScreen* screen)
{
    gScreen.store(screen, std::memory_order_release);
}

void CycleControllerVelocitySlider(int32_t deck, std::atomic<double>& range, const double (&ranges)[3])
{
    CControllerScreen* screen = GetControllerScreen();
    CControllerScreen::SSlider slider;
    if (!screen || deck < 0 || deck > 1 || !screen->GetSlider(kSliderNames[deck], slider))
        return;
    const double old = range.load();
    double next = ranges[0];
    // The match is exact, and the last range wraps to the first.
    for (int i = 0; i < 3; ++i)
        if (old == ranges[i])
            next = ranges[(i + 1) % 3];
    range.store(next);
    // Scales the offset from 1.0: at 1.04 in a range of 0.08, moving to 0.16 gives 1.08, still
    // halfway up.
    slider.value = (slider.value - 1.0) / old * next + 1.0;
    slider.low = 1.0 - next;
    slider.high = 1.0 + next;
    screen->SetSlider(kSliderNames[deck], slider);
}

void ResetControllerVelocitySliders()
{
    CControllerScreen* screen = GetControllerScreen();
    if (!screen)
        return;
    for (const char16_t* name : kSliderNames) {
        CControllerScreen::SSlider slider;
        if (screen->GetSlider(name, slider)) {
            slider.low = 0.92;
            slider.high = 1.08;
            screen->SetSlider(name, slider);
        }
    }
}
