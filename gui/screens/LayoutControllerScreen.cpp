/*
 * Lets controller code read and change on-screen elements by name through the CControllerScreen
 * interface. Each call looks the element up in the global layout manager as the type it needs, and
 * a missing manager, name or element makes it do nothing or return false. The single instance
 * holds no state of its own, and InstallLayoutControllerScreen puts it in place or takes it out.
 */
#include "gui/screens/LayoutControllerScreen.h"

#include "control/ControllerScreen.h"
#include "core/MessageBus.h"
#include "core/MessageNames.h"
#include "gui/deck/GUIHoldIndicator.h"
#include "gui/screens/GUILayoutManager.h"
#include "gui/toolkit/GUIButton.h"
#include "gui/toolkit/GUIMessageBox.h"
#include "gui/toolkit/GUIProgressBar.h"
#include "gui/toolkit/GUISlider.h"

#include <algorithm>

namespace {

class CLayoutControllerScreen final : public CControllerScreen {
public:
    bool GetSlider(const char16_t* name, SSlider& slider) override
    {
        auto* element = Find<CGUISlider>(name);
        // On false the caller's slider is left untouched.
        if (!element)
            return false;
        slider.value = element->GetValue();
        slider.low = element->GetLow();
        slider.high = element->GetHigh();
        return true;
    }
    void SetSlider(const char16_t* name, const SSlider& slider) override
    {
        auto* element = Find<CGUISlider>(name);
        if (!element)
            return;
        // The range goes first so that the value, and the position read back afterwards, are set
        // against the new limits.
        element->SetRange(static_cast<float>(slider.low), static_cast<float>(slider.high));
        PostInternalMessage(kVelocitySliderRangeChange, element, element);
        element->SetValue(static_cast<float>(slider.value));
        float position = element->GetPosition();
        // The data points to a local variable, so it is valid only during this call; posting this
        // message instead would leave a dangling pointer. The range change above can be posted
        // because it carries the element itself.
        SendInternalMessage(element->GetEvent(0), &position, element);
    }
    bool HasElement(const char16_t* name) override { return Find<CGUIElement>(name) != nullptr; }
    void SetText(const char16_t* name, const std::u16string& text) override
    {
        if (auto* box = Find<CGUIMessageBox>(name)) {
            box->SetText(text);
            box->SetDirty(true);
        }
    }
    bool IsButtonOn(const char16_t* name) override
    {
        auto* button = Find<CGUIButton>(name);
        return button && button->IsOn();
    }
    void SetButton(const char16_t* name, bool on, bool blinking) override
    {
        auto* button = Find<CGUIButton>(name);
        if (!button)
            return;
        // Set before SetButtonState, which draws a visible and shown button at once, so that
        // drawing already has the new blinking state. Finding the button also proves that
        // gGUILayoutManager is not null.
        button->SetBlinking(blinking);
        gGUILayoutManager->SetButtonState(name, on);
    }
    // Visible and shown are separate states, and both are changed together here. Only the visible
    // flag is compared, so an element that is visible but hidden is not shown again by a call with
    // true.
    void SetVisible(const char16_t* name, bool visible) override
    {
        CGUIElement* element = Find<CGUIElement>(name);
        if (!element || element->IsVisible() == visible)
            return;
        if (visible) {
            element->SetVisible(true);
            element->Show();
            element->SetDirty(true);
        } else if (auto* button = dynamic_cast<CGUIButton*>(element)) {
            // Buttons go through their own hide call, which also redraws what lay behind them, and
            // it runs while the button is still flagged visible.
            button->HideAndRedrawBackground();
            button->SetVisible(false);
        } else {
            element->Hide();
            element->SetVisible(false);
        }
    }
    void SetProgress(const char16_t* name, double fraction) override
    {
        // Values outside 0 to 1 are limited before narrowing to float: 1.2 becomes 1.0 and -0.1
        // becomes 0.0.
        if (auto* bar = Find<CGUIProgressBar>(name))
            bar->SetProgress(static_cast<float>(std::clamp(fraction, 0.0, 1.0)));
    }
    bool IsFirmwareUpdateScreenShown() override
    {
        // GetCurrentScreen returns an index, not a message id, so the id is reduced by its base
        // first.
        return gGUILayoutManager && gGUILayoutManager->GetCurrentScreen() == kFirmwareUpdateScreen - kAllScreens;
    }
    // The motor of "Platter Control Left" / "Right": the layout places no
    // such motorised platters (the jog wheels' platter controls keep no
    // motor), so none runs.
    bool IsPlatterMotorRunning(int32_t) override { return false; }
    void CountDropout() override
    {
        if (auto* lamp = Find<CGUIHoldIndicator>(u"MIDI Dropout Indicator"))
            lamp->CountMasked();
    }

private:
    template <class T>
    static T* Find(const char16_t* name)
    {
        // A null result covers an element of another class too, because FindElementAs uses
        // dynamic_cast.
        return gGUILayoutManager && name ? gGUILayoutManager->FindElementAs<T>(name) : nullptr;
    }
};

CLayoutControllerScreen gScreen;

} // namespace

void InstallLayoutControllerScreen(bool install)
{
    // Removal happens only if this instance is the current one, so a different screen installed
    // since then stays in place.
    if (install)
        SetControllerScreen(&gScreen);
    else if (GetControllerScreen() == &gScreen)
        SetControllerScreen(nullptr);
}
