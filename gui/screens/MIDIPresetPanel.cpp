/*
 * Connects the layout's MIDI presets panel to the preset manager. The install function stores two
 * hooks: creating the part binds the list box's messages, makes the panel and hands it to the
 * manager as its view, and destroying the part takes the view away and deletes the panel. In
 * between, the panel looks up each element by name at the moment of a call and keeps no element
 * pointers of its own.
 */
#include "gui/screens/MIDIPresetPanel.h"

#include "control/MIDIManager.h"
#include "core/ControllerParts.h"
#include "core/MessageNames.h"
#include "gui/toolkit/GUIButton.h"
#include "gui/toolkit/GUIListBox.h"
#include "gui/toolkit/GUIMessageBox.h"
#include "gui/toolkit/GUITabbedPanel.h"
#include "gui/toolkit/KeyboardFocusManager.h"
#include "gui/toolkit/LayoutElementLookup.h"

#include <memory>

namespace {

// The buttons of the panel by the message they send.
const struct {
    int32_t message;
    const char16_t* name;
} kButtons[] = {
    {kMidi_Presets_New, u"Midi Presets New Button"},
    {kMidi_Presets_Load, u"Midi Presets Load Button"},
    {kMidi_Presets_Save, u"Midi Presets Save Button"},
    {kMidi_Presets_SaveAs, u"Midi Presets SaveAs Button"},
    {kMidi_Presets_Delete, u"Midi Presets Delete Button"},
    {kMidi_Presets_Confirm_Delete, u"Midi Presets Confirm Delete Button"},
    {kMidi_Presets_Cancel_Delete, u"Midi Presets Cancel Delete Button"},
    {kMidi_Presets_Load_Confirm_Save, u"Midi Presets Load Confirm Save Button"},
    {kMidi_Presets_Load_Cancel_Save, u"Midi Presets Load Cancel Save Button"},
};

// A dynamic_cast of null gives null, so a name that finds nothing and an element of another type
// look the same to the callers.
template <class T>
T* Find(const char16_t* name)
{
    return dynamic_cast<T*>(FindLayoutElement(name));
}

std::unique_ptr<CMIDIPresetPanel> gPanel;

void ShowMIDIPage()
{
    if (auto* tabs = Find<CGUITabbedPanel>(u"Tabbed Setup"))
        tabs->ShowTab(kMidiTab);
}

} // namespace

CMIDIPresetPanel::CMIDIPresetPanel()
{
    // Registered before the count below, so a device announced after the count is still heard.
    RegisterMessageReceiver(kMIDIInputDeviceConnected, this);
    if (CMIDIManager* midi = gMIDIManager.load())
        if (midi->CountInputs() > 0)
            ShowMIDIPage();
}

CMIDIPresetPanel::~CMIDIPresetPanel() { UnregisterMessageReceiver(kMIDIInputDeviceConnected, this); }

bool CMIDIPresetPanel::OnMessage(int32_t id, void*, void*)
{
    if (id == kMIDIInputDeviceConnected)
        ShowMIDIPage();
    return false;
}

// The name may belong to a scrollable wrapper or to a bare list box, so the wrapper is tried first
// and its inner box returned.
CGUIListBox* CMIDIPresetPanel::List()
{
    if (auto* scrollable = Find<CGUIListBoxScrollable>(kListName))
        return scrollable->GetListBox();
    return Find<CGUIListBox>(kListName);
}

void CMIDIPresetPanel::BindListMessages()
{
    CGUIListBox* list = List();
    if (!list)
        return;
    SListBoxMessages messages;
    messages.selectionChanged = kMidi_Presets_Selection_Changed;
    messages.renameRequest = kMidi_Presets_Rename;
    messages.renameComplete = kMidi_Presets_Rename_Complete;
    messages.renameCancelled = kMidi_Presets_Rename_Canceled;
    messages.activate = kMidi_Presets_Load;
    messages.remove = kMidi_Presets_Delete;
    list->SetMessages(messages);
    list->SetRenameOnDoubleClick(true);
}

void CMIDIPresetPanel::ShowRows(const CMIDIPresetManager& manager, bool editSelected)
{
    CGUIListBox* list = List();
    if (!list)
        return;
    // An open edit belongs to an item that is about to be removed, so it is ended first.
    if (list->IsEditing())
        list->EndEdit(false);
    list->RemoveAllItems();
    // Items are added in row order, so manager.Selected() can serve as the list index below.
    for (const CMIDIPresetManager::SRow& row : manager.Rows())
        list->AddItem(std::make_unique<CGUIListBoxItem>(row.text, row.colour, row.colour,
                                                        std::make_unique<CMIDIPresetInfo>(row.preset), row.editable));
    list->FitToItems();
    // The manager's own selection: not reported back to it.
    list->SetSelectionMessage(0);
    list->SelectIndex(manager.Selected(), true);
    // Must be the id that BindListMessages gave, or later selections by the user would be reported
    // under another message.
    list->SetSelectionMessage(kMidi_Presets_Selection_Changed);
    if (editSelected && manager.Selected() >= 0)
        list->BeginEditSelected();
}

int CMIDIPresetPanel::SelectedIndex() const
{
    const CGUIListBox* list = List();
    return list ? list->GetSelectedIndex() : -1;
}

std::u16string CMIDIPresetPanel::RowText(int index) const
{
    const CGUIListBox* list = List();
    // A missing list and a null item both end in an empty text, which the caller cannot tell from
    // a row without text.
    const CGUIListBoxItem* item = list ? list->GetItem(index) : nullptr;
    return item ? item->GetText() : std::u16string();
}

void CMIDIPresetPanel::SetCurrentPresetText(const std::u16string& text)
{
    if (CGUIMessageBox* box = Find<CGUIMessageBox>(kCurrentPresetText))
        box->SetText(text);
}

bool CMIDIPresetPanel::SetConfirmDeleteText(const std::u16string& text)
{
    CGUIMessageBox* box = Find<CGUIMessageBox>(kConfirmDeleteText);
    if (!box)
        return false;
    box->SetText(text);
    return true;
}

// A message outside the table, or a button absent from the layout, changes nothing.
void CMIDIPresetPanel::SwitchButtonOff(int32_t message)
{
    for (const auto& button : kButtons)
        if (button.message == message)
            if (CGUIButton* element = Find<CGUIButton>(button.name))
                element->SetOn(false);
}

void CMIDIPresetPanel::FocusList()
{
    if (CGUIListBox* list = List())
        if (gKeyboardFocusManager)
            gKeyboardFocusManager->SetFocusTo(list);
}

void InstallMIDIPresetPanelPart()
{
    ControllerPartHooks hooks;
    hooks.create = [](const SAnalysisBufferParameters&) {
        CMIDIPresetPanel::BindListMessages();
        gPanel = std::make_unique<CMIDIPresetPanel>();
        if (CMIDIPresetManager* manager = gMIDIPresetManager.load()) {
            // The view is set before the rebuild, so that the manager has a panel to show the rows
            // in.
            manager->SetView(gPanel.get());
            manager->RebuildList(); // the list is filled afresh
        }
    };
    hooks.destroy = [] {
        // The manager holds a bare pointer, so it must let go of the panel before the reset
        // deletes it. The panel's destructor then ends the message registration.
        if (CMIDIPresetManager* manager = gMIDIPresetManager.load())
            manager->SetView(nullptr);
        gPanel.reset();
    };
    SetControllerPartHooks(EControllerPart::MIDIPresetsList, hooks);
}
