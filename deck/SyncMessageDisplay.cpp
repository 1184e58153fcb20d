/*
 * Counts the players in running sync on kDeckSyncState outputs and puts a hint on the status bar
 * when the count reaches one after having been seen at zero. The constructor registers the display
 * for that output and for kChangeModeRequest; OnUserOutput then stores the reported mode, recounts
 * both deck sets and steps m_hintState. The start-up hooks make and delete the one instance.
 */
#include "deck/SyncMessageDisplay.h"

#include "core/GlobalManagers.h"
#include "core/StatusBarManager.h"
#include "core/UserIOMessageData.h"
#include "deck/SamplePlayerManager.h"
#include "deck/SyncableObject.h"

namespace {

CSyncMessageDisplay* gSyncMessageDisplay = nullptr;

} // namespace

CSyncMessageDisplay::CSyncMessageDisplay(int32_t samplePlayerSlots)
{
    m_modes[0].assign(kDeckCount, CSyncableObject::kSyncOff);
    // A negative slot count would turn into a huge size_t, so it gives an empty set instead.
    m_modes[1].assign(size_t(samplePlayerSlots > 0 ? samplePlayerSlots : 0), CSyncableObject::kSyncOff);
    RegisterUserOutputReceiver(kDeckSyncState, this, -1, kDefaultDecks);
    RegisterUserOutputReceiver(kDeckSyncState, this, -1, kSamplePlayerDecks);
    RegisterMessageReceiver(kChangeModeRequest, this);
}

CSyncMessageDisplay::~CSyncMessageDisplay()
{
    UnregisterMessageReceiver(kChangeModeRequest, this);
    UnregisterUserOutputReceiver(kDeckSyncState, this, -1, kSamplePlayerDecks);
    UnregisterUserOutputReceiver(kDeckSyncState, this, -1, kDefaultDecks);
}

void CSyncMessageDisplay::OnUserOutput(const UserIO_MessageData& message)
{
    if (message.id != kDeckSyncState || message.deckSet < 0 || message.deckSet > 1)
        return;
    std::vector<int32_t>& modes = m_modes[size_t(message.deckSet)];
    if (message.deck >= 0 && message.deck < static_cast<int32_t>(modes.size()))
        modes[size_t(message.deck)] = message.GetInt();
    int synced = 0;
    for (const auto& set : m_modes)
        for (int32_t mode : set)
            synced += CSyncableObject::IsRunningSync(mode) ? 1 : 0;
    // One output either arms the hint or shows it. With all players off the state becomes 1; deck
    // 0 going to kTempoSync makes the count 1, shows the hint and returns to 0; a second synced
    // deck then changes nothing until the count has been back at 0.
    if (m_hintState == 0) {
        if (synced == 0)
            m_hintState = 1;
    } else if (synced == 1) {
        SetStatusBarMessage(u"Sync mode activated and tempo set. Press sync on other decks to match", false,
                            kHintMs, 0);
        m_hintState = 0;
    }
}

bool CSyncMessageDisplay::OnMessage(int32_t id, void*, void*)
{
    // An armed hint is dropped; another output with no synced player is needed to arm it again.
    if (id == kChangeModeRequest)
        m_hintState = 0;
    return false;
}

// ---- Start-up step.

namespace {

bool CreateSyncMessageDisplay(const CBigRect&)
{
    // The decks and, when it was made, the sample player's slots.
    if (gSyncMessageDisplay == nullptr)
        gSyncMessageDisplay =
            new CSyncMessageDisplay(gSamplePlayerManager != nullptr ? gSamplePlayerManager->GetSlotCount() : 0);
    return true;
}

void DestroySyncMessageDisplay()
{
    delete gSyncMessageDisplay;
    gSyncMessageDisplay = nullptr;
}

} // namespace

void InstallSyncMessageDisplayHooks()
{
    GlobalStepHooks hooks;
    hooks.create = &CreateSyncMessageDisplay;
    hooks.destroy = &DestroySyncMessageDisplay;
    SetGlobalStepHooks(EGlobalStep::SyncMessageDisplay, hooks);
}
