#pragma once

#include "core/MessageBus.h"

#include <cstdint>
#include <functional>
#include <string>

class CGUIButton;
class CGUIListBox;

// CGUIPluginsManager: the controller behind the setup screen's plug-ins
// page. It fills "Avaliable Plugins List Box" (spelt so in the layout) with
// the plug-ins a DJ can choose, shows the page of the selected one, and
// turns the plug-in buttons into the plug-ins' enable messages. Every
// element is found by name through the layout; a missing one skips its step.
//
// Threads: GUI thread only (bus delivery).
class CGUIPluginsManager : public CMessageReceiver {
public:
    static constexpr const char16_t* kListName = u"Avaliable Plugins List Box";
    static constexpr const char16_t* kSamplePlayerEntry = u"QX-4 Sample Player";
    static constexpr const char16_t* kPlaylistsEntry = u"Tarvex Playlists";
    static constexpr const char16_t* kEffectsEntry = u"Effects";
    static constexpr const char16_t* kAuxDeckEntry = u"Aux Deck";

    static constexpr const char16_t* kSamplePlayerButton = u"Enable Sample Player Plugin Button";
    static constexpr const char16_t* kEffectsButton = u"Enable Effects Plugin Button";
    static constexpr const char16_t* kBrandedEffectsButton = u"Enable Branded Effects Plugin Button";
    static constexpr const char16_t* kPlaylistsButton = u"Enable Playlists Plugin Button";
    static constexpr const char16_t* kLivePlaylistButton = u"Enable Live Playlist Plugin Button";
    static constexpr const char16_t* kAuxDeckButton = u"Enable Aux Deck Plugin Button";

    // The deck that the aux deck plug-in plays on.
    static constexpr int32_t kAuxDeck = 2;

    // Registers for its messages. When the layout is loaded already (the
    // program makes this manager after the layout manager), the list is
    // filled at once.
    CGUIPluginsManager();
    ~CGUIPluginsManager() override;
    CGUIPluginsManager(const CGUIPluginsManager&) = delete;
    CGUIPluginsManager& operator=(const CGUIPluginsManager&) = delete;

    bool OnMessage(int32_t id, void* data, void* sender) override;

    void FillPluginList();
    void SetPluginButtons();
    void ShowSelectedPluginTab();

    // How the aux deck is emptied (tests record it; by default the deck
    // manager loads no song onto the deck).
    static void SetDeckEmptier(std::function<void(int32_t deck)> emptier);

private:
    CGUIListBox* List() const;
    CGUIButton* Button(const char16_t* name) const;
    void SetButton(const char16_t* name, bool on);
};

// The manager while it exists (start-up to shutdown), else null.
extern CGUIPluginsManager* gGUIPluginsManager;
// Plugs it into the start-up step after the application controller and
// into the shutdown order.
void InstallGUIPluginsManagerHooks();
