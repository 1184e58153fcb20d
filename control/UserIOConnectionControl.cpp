/*
 * Keeps the active decks, screen layout and waveform view as atomics, changes them on controller
 * and bus messages, and builds the controller's lights from them. Layout changes from either kind
 * of message go through SetLayoutOption, which corrects the value, then adjusts pads, fonts and
 * waveform views and saves the setting. Deck changes go through SetActive, which keeps the two
 * layer flags in step. The stored layout is read at construction but applied only when the
 * connected message arrives.
 */
#include "control/UserIOConnectionControl.h"

#include "control/ControllerState.h"
#include "control/UserIOPlayers.h"
#include "core/AnalyticsEvents.h"
#include "core/MessageNames.h"
#include "core/SettingsStore.h"
#include "core/StatusBarManager.h"
#include "core/UserIOMessageData.h"

#include <string>

namespace {

constexpr int32_t kConnectionInputs[] = {kDeckActive, kViewWaveforms, kToggleLayoutOptions, kToggleLibraryMode, kLayoutOptions,
                                         kColorProfile};
constexpr int32_t kConnectionOutputs[] = {kViewWaveforms,       kViewBeatgrid,  kDeckConnected, kDeckActive, kDeckSlot,
                                          kToggleLayoutOptions, kLayoutOptions, kColorProfile,  kDeckCount};
constexpr int32_t kConnectionBusMessages[] = {kConnectedMode, kDisconnectedMode, kWidgetsOpen};

const char16_t kDeckViewSetting[] = u"Deck_View";
constexpr int32_t kPadSize = 110;
constexpr int32_t kVerticalPadSize = 130;
constexpr int32_t kDeckFont = 5;
constexpr uint32_t kNoticeMs = 3000;

CUserIOApplicationLink* App()
{
    return GetUserIOApplicationLink();
}

} // namespace

CUserIOConnectionControl::CUserIOConnectionControl(int32_t set, int32_t deck, CVirtualPlayerManager* manager)
    : CUserIODeckController(set, deck, manager)
{
    CUserOutputController::deckSet = kDefaultDecks;
    CUserOutputController::propertyCount = 4;
    m_active[0].store(true);
    m_active[1].store(true);
    uint32_t stored = 0;
    // A missing setting or a value above 2 leaves m_storedLayout at 0, the horizontal layout, so
    // library mode (3) cannot be restored from here.
    if (ReadSettingDword(kDeckViewSetting, stored) && stored <= 2)
        m_storedLayout.store(static_cast<int32_t>(stored));
    RegisterUserIOController(kConnectionInputs, kConnectionOutputs, this, this, -1, kDefaultDecks);
    for (int32_t id : kConnectionBusMessages)
        RegisterMessageReceiver(id, this);
}

CUserIOConnectionControl::~CUserIOConnectionControl()
{
    UnregisterUserIOController(kConnectionInputs, kConnectionOutputs, this, this, -1, kDefaultDecks);
    for (int32_t id : kConnectionBusMessages)
        UnregisterMessageReceiver(id, this);
    SendAnalyticsEvent("4 Decks", "Deck 3 or 4 Used in Session", m_decks3Or4Used.load() ? "True" : "False", -1);
}

int32_t CUserIOConnectionControl::DeckCount() const
{
    // A count of zero or less is reported as one deck, so the comparisons with 2 and 4 elsewhere
    // treat it as a small controller.
    const int32_t decks = GetConnectedControllerDeckCount();
    return decks > 0 ? decks : 1;
}

int32_t CUserIOConnectionControl::GetLayoutOption(int32_t index) const
{
    // Any other index reads as 0. A layout toggle with such an index then has no effect, because
    // SetLayoutOption rejects the index as well.
    return index == 0 || index == 1 ? m_options[size_t(index)].load() : 0;
}

bool CUserIOConnectionControl::IsDeckActive(int32_t deck) const
{
    return deck >= 0 && deck < 4 && m_active[size_t(deck)].load();
}

void CUserIOConnectionControl::SetActive(int32_t deck, bool active)
{
    // The deck is not range-checked here, so callers must pass 0 to 3. Both layer flags are
    // derived again on each call and cannot drift from decks 2 and 3.
    m_active[size_t(deck)].store(active);
    leftLayer.store(m_active[2].load());
    rightLayer.store(m_active[3].load());
}

void CUserIOConnectionControl::SendScreenName()
{
    static const char* const kNames[] = {"Horizontal", "2 Deck Vertical", "4 Deck Vertical"};
    const int32_t layout = m_options[0].load();
    // Library mode (3) has no entry in the three-name table, so the last deck layout names the
    // screen: with 2 remembered, library mode is sent as "4 Deck Vertical".
    std::string name = kNames[layout >= 0 && layout <= 2 ? layout : m_lastDeckLayout.load()];
    if (CUserIOApplicationLink* app = App()) {
        const char* panel = app->OpenPanelName();
        if (panel != nullptr && panel[0] != '\0')
            name += std::string(": ") + panel;
    }
    SendAnalyticsView(name);
}

void CUserIOConnectionControl::SetLayoutOption(int32_t index, int32_t value)
{
    CUserIOApplicationLink* app = App();
    // The refusal comes before anything is stored, so the current layout, its fonts and the saved
    // setting all stay as they were.
    if (index == 0 && value == kHorizontal && m_widgetsOpen.load()) {
        SetStatusBarMessage(u"You need to close some widgets to change to this performance mode", false, kNoticeMs,
                            0);
        return;
    }
    if (index == 0) {
        // With two decks a request for layout 2 becomes 0. The toggle therefore runs 0, 1, 0 on
        // such a controller: from 1 it asks for (1 + 1) % 4 = 2, which is corrected here.
        if (value == kFourDeckVertical && DeckCount() < 4)
            value = kHorizontal;
        else if (value < kHorizontal || value > kLibraryMode)
            value = kHorizontal;
    } else if (index == 1) {
        if (value < 0 || value > 1)
            value = 0;
    } else {
        return;
    }
    // The old layout is needed below to tell entering the four-deck layout from staying in it.
    // Option 1 is only stored and has no further effect here.
    const int32_t previous = m_options[size_t(index)].exchange(value);
    if (index != 0)
        return;
    // Must come before the setting is written and the screen name is sent, as both read
    // m_lastDeckLayout.
    if (value != kLibraryMode)
        m_lastDeckLayout.store(value);
    const bool twoDecks = DeckCount() <= 2;
    const bool vertical = value == kTwoDeckVertical || value == kFourDeckVertical;
    CUserIOPlayers* players = GetUserIOPlayers();
    if (app != nullptr) {
        // Only a vertical layout on at most two decks gets the large pads and the size 28 font.
        // Library mode uses the normal pad size but leaves the font as the previous layout set it.
        app->SetPadSize(vertical && twoDecks ? kVerticalPadSize : kPadSize);
        if (vertical)
            app->ResizeGlobalFont(twoDecks ? 28 : 24, kDeckFont);
        else if (value == kHorizontal)
            app->ResizeGlobalFont(24, kDeckFont);
    }
    if (vertical)
        SendInternalMessage(kVerticalWaveformsCenter, reinterpret_cast<void*>(intptr_t(1)), this);
    if (players != nullptr) {
        // Four-deck views are set up only on entry, while the two other deck layouts apply theirs
        // each time. Library mode touches neither, and returning from it to layout 2 counts as an
        // entry because the previous value is 3.
        if (value == kFourDeckVertical && previous != kFourDeckVertical)
            players->ConfigureDeckWaveformViews(true, 2);
        else if (value == kHorizontal || value == kTwoDeckVertical)
            players->ConfigureDeckWaveformViews(false, 1);
    }
    // Library mode keeps the last deck layout as the one to start in.
    WriteSettingDword(kDeckViewSetting, static_cast<uint32_t>(m_lastDeckLayout.load()));
    SendScreenName();
}

bool CUserIOConnectionControl::OnUserIOMessage(int32_t id, const UserIO_MessageData& message)
{
    const bool press = IsUserIOPress(message);
    switch (id) {
    case kDeckActive: {
        const int32_t target = message.deck;
        // A false value or a deck outside 0 to 3 is consumed without any change, which also
        // protects the array accesses below.
        if (!message.GetBool() || target < 0 || target > 3)
            return true;
        // An absolute message always activates its deck; a relative one flips it. If deck 0 is
        // active and its partner is 2, a relative message turns 0 off and 2 on, and leftLayer
        // becomes true.
        const bool active = message.isAbsolute ? true : !m_active[size_t(target)].load();
        SetActive(target, active);
        CUserIOPlayers* players = GetUserIOPlayers();
        const int32_t partner = players != nullptr ? players->GetControllerDeckOrder(target) : -1;
        if (partner >= 0 && partner < 4)
            SetActive(partner, !active);
        // The tempo graph (when the screen has one) shows the active pair.
        if (CUserIOApplicationLink* app = App()) {
            if (DeckCount() == 2)
                app->SetBpmGraphDecks(0, 1);
            else
                app->SetBpmGraphDecks(m_active[0].load() ? 0 : 2, m_active[1].load() ? 1 : 3);
        }
        // Set once and never cleared, so the destructor reports use over the object's whole life.
        if (m_active[2].load() || m_active[3].load())
            m_decks3Or4Used.store(true);
        return true;
    }
    case kViewWaveforms:
        if (press) {
            CUserIOPlayers* players = GetUserIOPlayers();
            // The view runs 0, 1, 2, 0. With beat grids disabled state 2 is skipped, so state 1
            // goes straight to 0.
            int32_t state = (m_waveformView.load() + 1) % 3;
            if (state == 2 && players != nullptr && players->AreBeatGridsDisabled())
                state = 0;
            m_waveformView.store(state);
        }
        return true;
    case kLayoutOptions:
        SetLayoutOption(message.property, message.GetInt());
        return true;
    case kToggleLayoutOptions:
        // Stored for press and release alike so that the toggle's light follows the button; only
        // the press moves the layout on.
        m_toggleHeld.store(press);
        if (press)
            SetLayoutOption(message.property, (GetLayoutOption(message.property) + 1) % 4);
        return false;
    case kToggleLibraryMode:
        if (m_options[0].load() != kLibraryMode)
            SetLayoutOption(0, kLibraryMode);
        else
            SetLayoutOption(0, m_lastDeckLayout.load());
        return false;
    case kColorProfile:
        if (CUserIOApplicationLink* app = App())
            app->SelectColorProfile(message.GetInt());
        return true;
    default:
        return false;
    }
}

bool CUserIOConnectionControl::OnMessage(int32_t id, void* data, void*)
{
    switch (id) {
    case kConnectedMode:
        SetLayoutOption(0, m_storedLayout.load());
        // Makes the next layout output carry isAbsolute; MakeOutputMessage clears the flag as it
        // reads it.
        m_connected.store(true);
        return false;
    case kDisconnectedMode:
        if (CUserIOApplicationLink* app = App())
            app->ResizeGlobalFont(22, kDeckFont);
        // Back to decks 0 and 1, which also clears both layer flags through SetActive.
        SetActive(0, true);
        SetActive(1, true);
        SetActive(2, false);
        SetActive(3, false);
        return false;
    case kWidgetsOpen: {
        // The number travels in the pointer value itself, and 2 or more counts as open. Below four
        // decks the flag keeps its earlier value.
        if (DeckCount() >= 4)
            m_widgetsOpen.store(static_cast<int32_t>(reinterpret_cast<intptr_t>(data)) >= 2);
        const int32_t layout = m_options[0].load();
        // Two-deck vertical stays as it is when widgets open. Clearing the flag later does not
        // bring the old layout back by itself.
        if (m_widgetsOpen.load() && (layout == kHorizontal || layout == kFourDeckVertical))
            SetLayoutOption(0, kLibraryMode);
        SendScreenName();
        return false;
    }
    default:
        return false;
    }
}

bool CUserIOConnectionControl::IsOutputPure(int32_t id)
{
    return id != kLayoutOptions;
}

UserIO_MessageData* CUserIOConnectionControl::MakeOutputMessage(UserIO_MessageData* spare, int32_t id, int32_t deck,
                                                                int32_t property)
{
    int32_t value = 0;
    bool explicitState = false;
    switch (id) {
    case kDeckActive:
        value = IsDeckActive(deck) ? 1 : 0;
        break;
    case kDeckConnected:
        value = deck < DeckCount() ? 1 : 0;
        break;
    case kDeckSlot: {
        // The deck a slot stands for depends on the controller mode: property 1 means deck 3 in
        // both tables, while property 2 means deck 1 in kAHDXMode and deck 2 in kNS6Mode. Other
        // modes and properties outside 0 to 3 map to themselves.
        int32_t slotDeck = property;
        const int32_t mode = GetControllerMode();
        static const int32_t kAHDXSlots[] = {0, 3, 1, 2};
        static const int32_t kNS6Slots[] = {0, 3, 2, 1};
        if (property >= 0 && property < 4 && mode == kAHDXMode)
            slotDeck = kAHDXSlots[property];
        else if (property >= 0 && property < 4 && mode == kNS6Mode)
            slotDeck = kNS6Slots[property];
        value = deck == slotDeck ? 1 : 0;
        break;
    }
    case kViewWaveforms:
        // State 1 lights both this and the beat grid output, state 2 only this one, and state 0
        // neither.
        value = m_waveformView.load() != 0 ? 1 : 0;
        break;
    case kViewBeatgrid:
        value = m_waveformView.load() == 1 ? 1 : 0;
        break;
    case kDeckCount:
        value = DeckCount();
        break;
    case kLayoutOptions:
        value = GetLayoutOption(property);
        // The exchange lets only one layout message per connection carry the flag, whichever
        // property is built first.
        explicitState = m_connected.exchange(false);
        break;
    case kToggleLayoutOptions:
        value = m_toggleHeld.load() ? 1 : 0;
        break;
    case kColorProfile:
        if (CUserIOApplicationLink* app = App())
            value = app->GetColorProfile();
        break;
    default:
        return nullptr;
    }
    UserIO_MessageData* message = MakeUserIOIntOutput(spare, id, kDefaultDecks, deck, value, property);
    message->isAbsolute = explicitState;
    return message;
}
