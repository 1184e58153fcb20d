#pragma once

#include "control/MIDIPresetManager.h"
#include "core/MessageBus.h"

#include <cstdint>
#include <string>

class CGUIListBox;

// CMIDIPresetPanel: the setup screen's MIDI presets panel as the preset
// manager sees it: "Midi Presets List Box" shows its rows (user presets
// editable, read-only ones in their own colour), "Midi Presets Current
// Preset Text" and "Midi Presets Confirm Delete Text" its texts, and the
// panel's buttons go off when their message arrives. The setup screen's
// MIDI page, hidden at start, shows once a MIDI controller is connected.
// Every element is found by name through the layout; a missing one skips
// its step.
//
// Threads: GUI thread only.
class CMIDIPresetPanel final : public IMIDIPresetView, public CMessageReceiver {
public:
    static constexpr const char16_t* kListName = u"Midi Presets List Box";
    static constexpr const char16_t* kCurrentPresetText = u"Midi Presets Current Preset Text";
    static constexpr const char16_t* kConfirmDeleteText = u"Midi Presets Confirm Delete Text";

    // Gives the list box its six messages (selection change, rename and its
    // end, load on activation, delete).
    static void BindListMessages();

    // Registers for controller connections; shows the MIDI page at once
    // when a controller is connected already.
    CMIDIPresetPanel();
    ~CMIDIPresetPanel() override;
    bool OnMessage(int32_t id, void* data, void* sender) override;

    void ShowRows(const CMIDIPresetManager& manager, bool editSelected) override;
    int SelectedIndex() const override;
    std::u16string RowText(int index) const override;
    void SetCurrentPresetText(const std::u16string& text) override;
    bool SetConfirmDeleteText(const std::u16string& text) override;
    void SwitchButtonOff(int32_t message) override;
    void FocusList() override;

private:
    static CGUIListBox* List();
};

// The controller's construction step for the presets list: binds the list
// box and hands the panel to the preset manager; its destruction takes the
// panel away again.
void InstallMIDIPresetPanelPart();
