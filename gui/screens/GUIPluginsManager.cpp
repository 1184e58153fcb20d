/*
 * Runs the plug-ins setup page entirely from bus messages and two static tables, one mapping
 * button messages to enable messages and one mapping list entries to pages. The page is filled
 * either from the constructor, when the list can already be found, or when
 * kFinishedLoadingLayoutXML arrives. Filling sets the buttons' start state and then shows the
 * selected row's page. Elements are looked up again at each use, so no element pointer is kept
 * between messages. The global pointer is set and cleared by the start-up hooks at the end.
 */
#include "gui/screens/GUIPluginsManager.h"

#include "core/GlobalManagers.h"
#include "core/MessageBus.h"
#include "deck/DeckManager.h"
#include "gui/toolkit/GUIButton.h"
#include "gui/toolkit/GUIListBox.h"
#include "gui/toolkit/LayoutElementLookup.h"

#include <cstdint>

CGUIPluginsManager* gGUIPluginsManager = nullptr;

namespace {

// A plug-in button's message, the enable message it becomes, and the
// button's name.
struct SButtonMessage {
    int32_t button;
    int32_t enable;
    const char16_t* name;
};
constexpr int32_t kLivePlaylistButtonMessage = 633;
constexpr int32_t kEnableLivePlaylist = 636;
// OnMessage searches this by the button field. A row works only if its button id is also in
// kRegistrations, otherwise the message never reaches this manager.
const SButtonMessage kButtonMessages[] = {
    {kEnableEffectsPluginButton, kEnableEffects, CGUIPluginsManager::kEffectsButton},
    {kLivePlaylistButtonMessage, kEnableLivePlaylist, CGUIPluginsManager::kLivePlaylistButton},
    {kEnablePlaylistsPluginButton, kEnablePlaylists, CGUIPluginsManager::kPlaylistsButton},
    {kEnableZQ3AuxDeckPluginButton, kEnableZQ3AuxDeckPlugin, CGUIPluginsManager::kAuxDeckButton},
    {kEnableSamplePlayerPluginButton, kEnableSamplePlayer, CGUIPluginsManager::kSamplePlayerButton},
};

// The page each entry of the list shows.
struct SEntryPage {
    const char16_t* text;
    int32_t page;
};
// Matched by exact text against the selected row, so the list must be filled from these same
// constants.
const SEntryPage kEntryPages[] = {
    {CGUIPluginsManager::kSamplePlayerEntry, kShowSamplePlayerPluginTab},
    {CGUIPluginsManager::kEffectsEntry, kShowEffectsPluginTab},
    {CGUIPluginsManager::kAuxDeckEntry, kShowZQ3AuxDeckPluginTab},
    {CGUIPluginsManager::kPlaylistsEntry, kShowPlaylistsPluginTab},
};

// The constructor and destructor both walk this array, which keeps registering and unregistering
// in step. kEnableZQ3AuxDeckPlugin is both sent and received here: the aux deck button produces
// it, and its arrival is what can empty the deck.
const int32_t kRegistrations[] = {kFinishedLoadingLayoutXML,       kPluginMenuChangedSelection,
                                  kEnableEffectsPluginButton,      kEnableSamplePlayerPluginButton,
                                  kEnableZQ3AuxDeckPluginButton,   kEnableZQ3AuxDeckPlugin,
                                  kEnablePlaylistsPluginButton,    kLivePlaylistButtonMessage,
                                  kDisconnectedMode};

// A function-local static is built on first use, so SetDeckEmptier works however early it is
// called.
std::function<void(int32_t)>& DeckEmptier()
{
    static std::function<void(int32_t)> emptier;
    return emptier;
}

// An installed emptier replaces the deck manager call completely. Setting an empty std::function
// brings the default back, and without a deck manager the default does nothing.
void EmptyDeck(int32_t deck)
{
    if (DeckEmptier()) {
        DeckEmptier()(deck);
        return;
    }
    if (gDeckManager)
        gDeckManager->LoadSongToDeck(deck, nullptr);
}

} // namespace

void CGUIPluginsManager::SetDeckEmptier(std::function<void(int32_t)> emptier) { DeckEmptier() = std::move(emptier); }

CGUIPluginsManager::CGUIPluginsManager()
{
    for (int32_t id : kRegistrations)
        RegisterMessageReceiver(id, this);
    // If the list is not there yet, kFinishedLoadingLayoutXML does the filling later.
    if (List())
        FillPluginList();
}

CGUIPluginsManager::~CGUIPluginsManager()
{
    for (int32_t id : kRegistrations)
        UnregisterMessageReceiver(id, this);
}

// The name may belong to a scrollable wrapper or to a plain list box. The wrapper is tried first
// and its inner list returned, so callers handle one type; null means neither was found.
CGUIListBox* CGUIPluginsManager::List() const
{
    if (auto* scrollable = dynamic_cast<CGUIListBoxScrollable*>(FindLayoutElement(kListName)))
        return scrollable->GetListBox();
    return dynamic_cast<CGUIListBox*>(FindLayoutElement(kListName));
}

CGUIButton* CGUIPluginsManager::Button(const char16_t* name) const
{
    return dynamic_cast<CGUIButton*>(FindLayoutElement(name));
}

void CGUIPluginsManager::SetButton(const char16_t* name, bool on)
{
    if (CGUIButton* button = Button(name))
        button->SetOn(on);
}

// Can run more than once, since each layout load calls it: the old rows are removed before the two
// entries are added, so none are duplicated. The buttons are reset even when the list is missing.
void CGUIPluginsManager::FillPluginList()
{
    if (CGUIListBox* list = List()) {
        list->SetSelectionMessage(kPluginMenuChangedSelection);
        list->RemoveAllItems();
        list->AddItem(std::make_unique<CGUIListBoxItem>(kSamplePlayerEntry));
        list->AddItem(std::make_unique<CGUIListBoxItem>(kPlaylistsEntry));
        list->SelectIndex(0, false);
    }
    SetPluginButtons();
    // Comes last because it reads the selection made above.
    ShowSelectedPluginTab();
}

// Sample player and playlists start on, and their enable messages go out only if their buttons
// exist. The other buttons are just switched off; no enable message is sent for them here.
void CGUIPluginsManager::SetPluginButtons()
{
    if (CGUIButton* button = Button(kSamplePlayerButton)) {
        button->SetOn(true);
        SendInternalMessage(kEnableSamplePlayer, MessageData(true), this);
    }
    SetButton(kEffectsButton, false);
    SetButton(kBrandedEffectsButton, false);
    if (CGUIButton* button = Button(kPlaylistsButton)) {
        button->SetOn(true);
        SendInternalMessage(kEnablePlaylists, MessageData(true), this);
    }
    SetButton(kLivePlaylistButton, false);
    SetButton(kAuxDeckButton, false);
}

void CGUIPluginsManager::ShowSelectedPluginTab()
{
    CGUIListBox* list = List();
    const CGUIListBoxItem* row = list ? list->GetSelectedItem() : nullptr;
    // With no list, no selection or an empty text, no message is sent and the page stays as it
    // was.
    if (!row || row->GetText().empty())
        return;
    for (const SEntryPage& entry : kEntryPages)
        if (row->GetText() == entry.text) {
            SendInternalMessage(entry.page, MessageData(true), this);
            return;
        }
}

bool CGUIPluginsManager::OnMessage(int32_t id, void* data, void* sender)
{
    switch (id) {
    case kFinishedLoadingLayoutXML:
        FillPluginList();
        return true;
    case kPluginMenuChangedSelection:
        ShowSelectedPluginTab();
        return true;
    case kEnableZQ3AuxDeckPlugin:
        // Null data is the only case that empties the deck; a non-null value leaves the loaded
        // song alone.
        if (data == nullptr)
            EmptyDeck(kAuxDeck);
        // Returns false although the message was acted on, unlike the other cases of this switch.
        return false;
    case kDisconnectedMode:
        if (CGUIButton* button = Button(kAuxDeckButton); button && button->IsOn())
            SendInternalMessage(kShowZQ3AuxDeckControls, nullptr, this);
        return true;
    default:
        break;
    }
    // For example, kEnableEffectsPluginButton with the effects button on sends kEnableEffects
    // carrying true.
    for (const SButtonMessage& entry : kButtonMessages) {
        if (entry.button != id)
            continue;
        // The button that changed is the sender; its state is read from the
        // layout's button of that name, never through the sender pointer.
        CGUIButton* button = Button(entry.name);
        // Without a sender, or without the named button, nothing is forwarded, but the message
        // still counts as handled.
        if (sender && button)
            SendInternalMessage(entry.enable, MessageData(button->IsOn()), this);
        return true;
    }
    return false;
}

namespace {

bool CreatePluginsManager(const CBigRect&)
{
    // The constructor may already send messages while filling the page, and during those
    // gGUIPluginsManager is still null.
    gGUIPluginsManager = new CGUIPluginsManager();
    return true;
}

void DestroyPluginsManager()
{
    delete gGUIPluginsManager;
    gGUIPluginsManager = nullptr;
}

} // namespace

void InstallGUIPluginsManagerHooks()
{
    SetGlobalStepHooks(EGlobalStep::GUIPluginsManager, GlobalStepHooks{CreatePluginsManager, DestroyPluginsManager});
}
