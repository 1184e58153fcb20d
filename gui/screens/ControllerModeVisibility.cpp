/*
 * Arranges named screen elements for the connected controller. Each mode function runs a series of
 * small helpers, which look their elements up by layout name at the moment of the call and either
 * change them directly or send a message for receivers elsewhere. A mode that leaves a helper out
 * does not reset what that helper set earlier. The rest fills the two signal-routing popups and
 * hands their creation and reading to the controller through hooks.
 */
#include "gui/screens/ControllerModeVisibility.h"

#include "audio/HardwareControllerTable.h"
#include "audio/RoutingMenuLink.h"
#include "core/ControllerParts.h"
#include "core/MessageBus.h"
#include "core/MessageNames.h"
#include "gui/deck/GUIBeatBuffer.h"
#include "gui/deck/GUIBuffer.h"
#include "gui/deck/GUIScratchPad.h"
#include "gui/library/panels/GUIRecordingManager.h"
#include "gui/screens/GUILayoutManager.h"
#include "gui/toolkit/GUIButton.h"
#include "gui/toolkit/GUIPopupMenu.h"
#include "gui/toolkit/GUISlider.h"
#include "gui/toolkit/GUITabbedPanel.h"

#include <initializer_list>

namespace {

// The latency choices: 64 (or 128) to 1024 samples, doubling, a quarter of
// the slider apart. From 128 a smaller value is raised to 128 and applied.
void LatencySnaps(int32_t smallest)
{
    auto* slider = LayoutElement<CGUISlider>(u"USB Buffer Slider");
    if (!slider)
        return;
    // Read before the snap values are replaced, so the test below judges the value the slider held
    // on entry.
    const float before = slider->GetValue();
    slider->ClearSnapValues();
    // From 64 the loop gives 0.0=64, 0.25=128, 0.5=256, 0.75=512 and 1.0=1024; the next value,
    // 2048, ends it. From 128 it starts at 0.25, so each size keeps the same place on the slider
    // in both cases.
    float position = smallest == 64 ? 0.0f : 0.25f;
    for (int32_t value = smallest; value <= 1025; value *= 2, position += 0.25f)
        slider->AddSnapValue(position, static_cast<float>(value));
    if (smallest == 128 && before < 128.0f) {
        slider->SetValue(128.0f);
        // Sent only when the value was raised here: 64 becomes 128 and is applied, while 256 stays
        // and causes no message.
        SendInternalMessage(kApplyLatency, MessageData(1), nullptr);
    }
    slider->SetDirty(true);
}

// The virtual decks of decks A and B leave the timecode look the layout
// manager gives them in absolute mode (redrawn when they had it).
void Pads()
{
    for (const char16_t* name : {u"Pad A", u"Pad B"})
        if (auto* pad = LayoutElement<CGUIScratchPad>(name))
            pad->SetVinylMode(false);
}

void RecordSources()
{
    if (auto* recording = LayoutElement<CGUIRecordingManager>(u"Recording Manager"))
        recording->FillRecordSourceMenu();
}

// Modes that do not call this leave the setting as it was; off has to be sent explicitly.
void UnifiedCues(bool on) { SendInternalMessage(kUnifiedCuesAndLoopsMode, MessageData(on ? 1 : 0), nullptr); }

// A tab already as wanted is left alone: hiding a tab also turns the panel
// to its first page, which a repeated mode message must not do to the page
// the user is on.
void ShowSetupTab(int32_t tab, const char16_t* button, bool show)
{
    auto* tabs = LayoutElement<CGUITabbedPanel>(u"Tabbed Setup");
    if (!tabs)
        return;
    // The button's visibility stands for the state of its tab. Without the button that state is
    // unknown, so the tab is shown or hidden regardless.
    if (auto* tabButton = LayoutElement<CGUIButton>(button); tabButton && tabButton->IsVisible() == show)
        return;
    if (show)
        tabs->ShowTab(tab);
    else
        tabs->HideTab(tab);
}

void SetupTabs(bool hardware, bool mixer)
{
    ShowSetupTab(kHardwareTab, u"Hardware Setup Button", hardware);
    ShowSetupTab(kMixerTab, u"Mixer Setup Button", mixer);
}

// Leaves the hardware tab alone, unlike SetupTabs, which decides both.
void HideMixerTab() { ShowSetupTab(kMixerTab, u"Mixer Setup Button", false); }

// The low end is the faster speed.
void VelocityRange()
{
    for (const char16_t* name : {u"Velocity Slider A", u"Velocity Slider B"})
        if (auto* slider = LayoutElement<CGUISlider>(name)) {
            // Six percent either side of normal speed, with the larger bound given first. The
            // range is set before the message goes out, so a receiver that reads the slider finds
            // the new one.
            slider->SetRange(1.06f, 0.94f);
            PostInternalMessage(kVelocitySliderRangeChange, slider, slider);
        }
}

// The button only shows the state; the message carries it. Both messages are therefore sent even
// when the layout has no such buttons.
void ScratchButtons()
{
    if (auto* button = LayoutElement<CGUIButton>(u"Vadadur Button A"))
        button->SetOn(true);
    SendInternalMessage(kScratchA, MessageData(1), nullptr);
    if (auto* button = LayoutElement<CGUIButton>(u"Vadadur Button B"))
        button->SetOn(true);
    SendInternalMessage(kScratchB, MessageData(1), nullptr);
}

void NoReverse()
{
    if (auto* menu = LayoutElement<CGUIPopupMenu>(u"Crossfader Options Popup"))
        menu->RemoveItem(u"Reverse");
}

// These are process-wide values, and writing them redraws nothing. The modes set them before they
// mark views for a full redraw, so the redraw finds the new values.
void WaveformSettings(bool darkRed, int32_t policy)
{
    gControllerTintFlag = darkRed;
    gWaveformPolicy = policy;
}

constexpr const char16_t* kTwoViews[] = {u"Buffer A", u"Buffer B"};
constexpr const char16_t* kFourViews[] = {u"Buffer A", u"Buffer B", u"Buffer C", u"Buffer D"};

// The array's length is part of its type, so the same loop serves two or four names without a
// separate count.
template <size_t N>
void WaveformViews(const char16_t* const (&names)[N], bool inset, int32_t divisor)
{
    for (const char16_t* name : names)
        if (auto* view = LayoutElement<CGUIBuffer>(name)) {
            view->SetInset(inset);
            view->SetFullRedraw(true);
            view->SetWaveformHeightMode(divisor);
        }
}

void EnableInstantDoubles()
{
    // A button that is already enabled is not marked for redrawing.
    if (auto* button = LayoutElement<CGUIButton>(u"Instant Doubles Button"); button && button->IsDisabled()) {
        button->SetDisabled(false);
        button->SetDirty(true);
    }
}

// The software mixer controls of the connected controller's table row.
void SoftwareControls()
{
    const int32_t hardwareId = gGUILayoutManager ? gGUILayoutManager->GetHardwareId() : -1;
    // The search does not stop at the first match: if rows shared an id, each would send its
    // values and the last row's would arrive last. Without a matching row nothing is sent.
    for (size_t i = 0; i < kHardwareControllerCount; ++i) {
        const CHardwareControllerInfo& row = HardwareControllerRow(i);
        if (row.hardwareId != hardwareId)
            continue;
        SendInternalMessage(kShowSoftwareMicGain, MessageData(row.softwareMicGain), nullptr);
        SendInternalMessage(kShowSoftwareCueGain, MessageData(row.softwareCueGain), nullptr);
        SendInternalMessage(kShowSoftwareCueMix, MessageData(row.softwareCueMix), nullptr);
        SendInternalMessage(kShowSoftwareCFCurve, MessageData(row.softwareCrossfaderCurve), nullptr);
        // Reduced to 0 or 1, while the four values above are passed as the table holds them.
        SendInternalMessage(kShowLoopInfo, MessageData(row.showLoopInfo != 0 ? 1 : 0), nullptr);
    }
}

} // namespace

void ShowControlsForVCI300Mode()
{
    LatencySnaps(128);
    Pads();
    RecordSources();
    UnifiedCues(true);
    SetupTabs(true, true);
    VelocityRange();
    WaveformSettings(false, 1);
    WaveformViews(kTwoViews, false, 1);
}

void ShowControlsForNS7Mode()
{
    NoReverse();
    LatencySnaps(64);
    RecordSources();
    SetupTabs(true, true);
    ScratchButtons();
    WaveformSettings(false, 1);
    WaveformViews(kTwoViews, false, 1);
}

void ShowControlsForDDJS1Mode()
{
    NoReverse();
    LatencySnaps(128);
    RecordSources();
    SetupTabs(true, true);
    VelocityRange();
    WaveformSettings(false, 1);
    WaveformViews(kTwoViews, false, 1);
    // Comes last, once the controls are arranged.
    PostInternalMessage(kGetHardwareState, nullptr, nullptr);
}

// Does not touch the record sources, the unified cues setting or the velocity range.
void ShowControlsForNK14Mode()
{
    LatencySnaps(64);
    SetupTabs(true, false);
    ScratchButtons();
    WaveformSettings(false, 1);
    WaveformViews(kTwoViews, false, 1);
}

void ShowControlsForDenonHCXMode()
{
    LatencySnaps(128);
    UnifiedCues(true);
    SetupTabs(true, false);
    WaveformSettings(false, 1);
    WaveformViews(kTwoViews, false, 1);
}

// The one mode that uses the tint, policy 2, inset views and a divisor of 2.
void ShowControlsForAHDXMode()
{
    LatencySnaps(64);
    Pads();
    EnableInstantDoubles();
    RecordSources();
    UnifiedCues(false);
    SetupTabs(true, true);
    VelocityRange();
    WaveformSettings(true, 2);
    WaveformViews(kFourViews, true, 2);
}

void ShowControlsForTwitchMode()
{
    LatencySnaps(64);
    UnifiedCues(false);
    SetupTabs(true, true);
    WaveformSettings(false, 1);
    WaveformViews(kTwoViews, false, 1);
    RecordSources();
}

void ShowControlsForOtherControllerMode()
{
    LatencySnaps(128);
    Pads();
    RecordSources();
    SetupTabs(true, true);
    VelocityRange();
    WaveformSettings(false, 1);
    WaveformViews(kFourViews, false, 1);
    SoftwareControls();
}

void ShowControlsForDisconnectedMode()
{
    // Starting at 64 never raises the slider's value, so disconnecting applies no new latency.
    LatencySnaps(64);
    RecordSources();
    if (auto* button = LayoutElement<CGUIButton>(u"Mic/Aux Button"))
        button->SetOn(false);
    WaveformSettings(false, 0);
    // "Buffer A" alone leaves its margin and is redrawn. Its height stays
    // with the layout: full-height views would push the library below the
    // bottom of a 1024 x 700 window.
    if (auto* view = LayoutElement<CGUIBuffer>(u"Buffer A")) {
        view->SetInset(false);
        view->SetFullRedraw(true);
    }
    // The third deck's beat strip runs the other way round, the fourth's not.
    if (auto* strip = LayoutElement<CGUIBeatBuffer>(u"Beat Buffer C"))
        strip->SetReversed(true);
    if (auto* strip = LayoutElement<CGUIBeatBuffer>(u"Beat Buffer D"))
        strip->SetReversed(false);
    HideMixerTab();
}

void SetUpRoutingMenu(const std::u16string& name)
{
    auto* menu = LayoutElement<CGUIPopupMenu>(name.c_str());
    if (!menu)
        return;
    // Emptied first, so that filling the menu a second time does not double its entries.
    menu->RemoveAllItems();
    menu->SetOneOnly(true);
    menu->SetOpensUpward(true);
    menu->AddItem(u"Mix", true);
    for (const char16_t* item : {u"X-F A", u"X-F B", u"Mute"})
        menu->AddItem(item, false);
    // Other names get a filled menu too, but no setting name.
    if (name == u"Aux Routing Menu" || name == u"Mic Routing Menu")
        menu->SetSettingName(name);
    // Sent last, when the entries and the setting name are in place for a receiver that reads the
    // menu.
    SendInternalMessage(menu->GetEvent(0), nullptr, nullptr);
}

namespace {

// The mixer's question after a routing choice: the checked entry; the
// menu closes.
std::u16string ReadRoutingMenu(const char16_t* name)
{
    auto* menu = LayoutElement<CGUIPopupMenu>(name);
    if (!menu)
        return {};
    // Closed before the entries are searched, so it closes even when none is checked.
    if (menu->IsOpen())
        menu->GetPopupWindow().Close();
    std::u16string text;
    bool checked = false;
    // With "X-F B" checked, entries 0 and 1 are passed over and entry 2 returns its text. An entry
    // that cannot be read is skipped.
    for (int32_t i = 0; i < menu->GetItemCount(); ++i)
        if (menu->GetItem(i, text, checked) && checked)
            return text;
    // The same empty text as for a missing menu, so a caller cannot tell the two apart.
    return {};
}

} // namespace

void InstallRoutingMenuPart()
{
    SetRoutingMenuReader(&ReadRoutingMenu);
    ControllerPartHooks hooks;
    // The menus are looked up when the hook runs, not when it is installed, so installing does not
    // need the elements to exist yet.
    hooks.create = [](const SAnalysisBufferParameters&) {
        SetUpRoutingMenu(u"Mic Routing Menu");
        SetUpRoutingMenu(u"Aux Routing Menu");
    };
    SetControllerPartHooks(EControllerPart::RoutingMenus, hooks);
}
