/*
 * Fills a shared table of function pointers through which the effect units read and change screen
 * elements by name. The functions keep no state: each looks up its element or manager on every
 * call and falls back to a fixed answer or to doing nothing when it is absent.
 */
#include "gui/screens/EffectUnitScreenLinks.h"

#include "audio/EffectUnitLinks.h"
#include "control/UserIOConnectionControl.h"
#include "deck/DeckManager.h"
#include "gui/screens/GUILayoutManager.h"
#include "gui/toolkit/GUIButton.h"
#include "gui/toolkit/GUIKnob.h"

#include <string>

namespace {

bool IsButtonOn(const char16_t* name)
{
    const CGUIButton* button = LayoutElement<CGUIButton>(name);
    return button && button->IsOn();
}

void SetButtonOn(const char16_t* name, bool on)
{
    // SetOn is called only when the state really changes.
    if (CGUIButton* button = LayoutElement<CGUIButton>(name); button && button->IsOn() != on)
        button->SetOn(on);
}

void SetKnobValue(const char16_t* name, float value)
{
    if (CGUIKnob* knob = LayoutElement<CGUIKnob>(name))
        knob->SetValue(value);
}

// When this returns false the element is missing and *on has not been written, so the caller must
// check the result first.
bool SetButtonDisabled(const char16_t* name, bool disabled, const char16_t* message, bool* on)
{
    CGUIButton* button = LayoutElement<CGUIButton>(name);
    if (!button)
        return false;
    // A null message stays null for the button and is not turned into an empty text.
    const std::u16string text = message ? message : u"";
    button->SetDisabledWithMessage(disabled, message ? &text : nullptr);
    *on = button->IsOn();
    return true;
}

int32_t HardwareId() { return gGUILayoutManager ? gGUILayoutManager->GetHardwareId() : -1; }

bool IsDeckActive(int32_t deck)
{
    // With no deck manager or no connection control, every deck counts as active.
    const CUserIOConnectionControl* connection = gDeckManager ? gDeckManager->GetConnectionControl() : nullptr;
    return connection == nullptr || connection->IsDeckActive(deck);
}

} // namespace

void InstallEffectUnitScreenLinks()
{
    EffectUnitLinks& links = GetEffectUnitLinks();
    links.isButtonOn = &IsButtonOn;
    links.setButtonOn = &SetButtonOn;
    links.setKnobValue = &SetKnobValue;
    links.setButtonDisabled = &SetButtonDisabled;
    links.hardwareId = &HardwareId;
    links.isDeckActive = &IsDeckActive;
}
