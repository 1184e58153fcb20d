// The controller's start state: the setup controls, menus and panels it
// wires to the stored settings and the messages that put the screen in its
// first state, in the order the program has always built them.
#include "app/RIdavezu.h"

#include "core/MessageBus.h"
#include "core/MessageNames.h"
#include "core/SettingsStore.h"
#include "gui/screens/GUILayoutManager.h"
#include "gui/toolkit/GUIButton.h"
#include "gui/toolkit/GUIKnob.h"
#include "gui/toolkit/GUIPopupMenu.h"
#include "gui/toolkit/GUISlider.h"

namespace {

void* AsData(intptr_t value) { return reinterpret_cast<void*>(value); }

constexpr float kDefaultUSBBufferSamples = 512.0f;

// A single-choice menu drawn in the menu style, with its items all added
// selected and item 0 chosen, then its message sent.
void SetUpChoiceMenu(CGUILayoutManager& layout, const char16_t* id, std::initializer_list<const char16_t*> items,
                     int32_t message, RIdavezu* sender)
{
    auto* menu = layout.FindElementAs<CGUIPopupMenu>(id);
    if (!menu)
        return;
    menu->SetOneOnly(true);
    menu->SetRenderMode(0);
    menu->RemoveAllItems();
    for (const char16_t* item : items)
        menu->AddItem(item, true);
    menu->SelectIndex(0);
    SendInternalMessage(message, nullptr, sender);
}

} // namespace

void RIdavezu::ApplyStartState(const CBigRect& guiRect)
{
    CGUILayoutManager* layout = gGUILayoutManager;
    if (!layout)
        return;

    ShowFirmwareVersion(0);

    // The sound interface's buffer: 512 samples unless another size was
    // stored (the slider's range bounds what it shows).
    if (auto* slider = layout->FindElementAs<CGUISlider>(u"USB Buffer Slider")) {
        slider->SetValue(kDefaultUSBBufferSamples);
        uint32_t stored = 0;
        if (ReadSettingDword(u"Audio_Buffer_Size_Samples", stored))
            slider->SetValue(static_cast<float>(stored));
        SendInternalMessage(kApplyLatency, AsData(1), this);
    }
    ResetSetupPanel();

    layout->InitSetupControls();

    for (int32_t message : {kAutoLoopPanelA, kAutoLoopPanelB, kAutoLoopPanelC, kAutoLoopPanelD})
        SendInternalMessage(message, nullptr, this);

    SendInternalMessage(kDisplayOSButtons, AsData(m_fullScreen ? 1 : 0), layout);

    // The balance knobs are centred only when the layout has all four.
    CGUIKnob* balance[4] = {layout->FindElementAs<CGUIKnob>(u"KnobLRBalanceA"),
                            layout->FindElementAs<CGUIKnob>(u"KnobLRBalanceB"),
                            layout->FindElementAs<CGUIKnob>(u"KnobMSBalanceA"),
                            layout->FindElementAs<CGUIKnob>(u"KnobMSBalanceB")};
    if (balance[0] && balance[1] && balance[2] && balance[3]) {
        for (CGUIKnob* knob : balance)
            knob->SetPosition(0.0f);
        for (int32_t message : {kLRBalanceA, kLRBalanceB, kMSBalanceA, kMSBalanceB})
            SendInternalMessage(message, nullptr, this);
    }

    if (auto* button = layout->FindElementAs<CGUIButton>(u"Use Auto Gain Button")) {
        uint32_t autoGain = 1;
        ReadSettingDword(u"Audio_Autogain_On", autoGain);
        button->SetOn(autoGain != 0);
        SendInternalMessage(kUseAutoGainButton, AsData(static_cast<intptr_t>(autoGain)), this);
    }
    if (auto* menu = layout->FindElementAs<CGUIPopupMenu>(u"Auto Gain Target")) {
        uint32_t target = 3;
        ReadSettingDword(u"Audio_Autogain_Value", target);
        menu->SelectIndex(static_cast<int32_t>(target));
        SendInternalMessage(menu->GetEvent(0), nullptr, this);
    }

    SetUpChoiceMenu(*layout, u"Record Format", {u"AIFF", u"WAVE"}, kRecordFormatMenu, this);
    SetUpChoiceMenu(*layout, u"Record Bit Depth", {u"16 Bit", u"24 Bit"}, kRecordBitDepthMenu, this);

    if (layout->FindElement(u"Display Album Art Button"))
        SendInternalMessage(kToggleAlbumArt, nullptr, this);
    if (auto* button = layout->FindElementAs<CGUIButton>(u"Display Deck Album Art Button"))
        SendInternalMessage(kShowAlbumArt, AsData(button->IsOn() ? 1 : 0), this);

    SendInternalMessage(kShowMIDIPanel, nullptr, this);
    SendInternalMessage(kSearchMenu, nullptr, this);
    ResetSetupPanel();

    layout->SetWindowRect(guiRect);
    SendInternalMessage(kMainScreen, AsData(1), this);
    layout->SetWindowRect(guiRect);

    SendInternalMessage(kInternalModeA, AsData(1), nullptr);
    SendInternalMessage(kInternalModeB, AsData(1), nullptr);
    SendInternalMessage(kPlaylistsMode, AsData(1), nullptr);
}
