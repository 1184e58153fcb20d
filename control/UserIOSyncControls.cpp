/*
 * Handles the beat-sync and sync-off buttons of one deck, and the buttons that switch sync for all
 * players together. Both classes reach the players through the one CSyncControlPlayers pointer set
 * by SetSyncControlPlayers, and while it is null their presses change no player. A beat-sync press
 * chooses a source and a follower, asks for the sync, then settles the cue point mode, which
 * shares a held-button state with it. The sync-all control derives its light and a background
 * colour from the modes in use, and sends the colour again only when the combined state changes.
 */
#include "control/UserIOSyncControls.h"

#include "control/ControllerState.h"
#include "control/UserIOPlayers.h"
#include "core/AnalyticsEvents.h"
#include "core/MessageBus.h"
#include "core/MessageNames.h"
#include "core/UserIOMessageData.h"
#include "platform/Clock.h"

#include <array>
#include <atomic>

namespace {

std::atomic<CSyncControlPlayers*> gSyncPlayers{nullptr};
// Set once a SyncPlayers call succeeds and not cleared here; the usage event and WasSyncUsed read
// it.
std::atomic<bool> gSyncUsed{false};
std::atomic<bool> gUsageSent{false};
std::atomic<CUserIOSyncControl::Clock> gSyncClock{nullptr};
std::atomic<CUserIOSyncAllControl::ColorLookup> gColorLookup{nullptr};

// Sync modes of a player.
constexpr int32_t kModeOffNoTempo = 0;
constexpr int32_t kModeOff = 1;
constexpr int32_t kModeTempoArmed = 2;
constexpr int32_t kModeTempo = 3;
constexpr int32_t kModeBeatArmed = 4;
// The modes are compared by their order: above kModeOff counts as on, and kModeTempoArmed to
// kModeBeat count as synced. This is also the highest index of the six-element array in
// ModesInUse, so a further mode needs a larger array.
constexpr int32_t kModeBeat = 5;
// The beat-sync light: on for the first 250 ms of every 500.
constexpr uint32_t kSyncLightPeriodMs = 500;
constexpr uint32_t kSyncLightOnMs = 250;

// The two lists differ: kCuePointMode is received but not reported, and kHardwareBeatSync is
// reported but not received.
constexpr std::array<int32_t, 3> kSyncControlIds = {kBeatSync, kCuePointMode, kSyncOff};
constexpr std::array<int32_t, 3> kSyncControlOutputs = {kSyncOff, kBeatSync, kHardwareBeatSync};

// The explicit kCuePointMode 0 that turns the mode off in the hot cue
// controls.
UserIO_MessageData* CuePointModeOff(int32_t deck)
{
    UserIO_IntMessageData* message = NewUserIOIntMessage(kCuePointMode, kDefaultDecks, deck, 0, 0);
    // Marks this as a set value rather than a button release. OnUserIOMessage skips absolute
    // kCuePointMode messages, so the control does not take its own message for the button being
    // let go.
    message->isAbsolute = true;
    return message;
}

uint32_t Now()
{
    CUserIOSyncControl::Clock clock = gSyncClock.load();
    return clock != nullptr ? clock() : platform::GetMilliseconds();
}

} // namespace

void SetSyncControlPlayers(CSyncControlPlayers* players)
{
    gSyncPlayers.store(players);
}

CSyncControlPlayers* GetSyncControlPlayers()
{
    return gSyncPlayers.load();
}

// Returns the value with the lowest level from 0 to 3, and the earlier pair on a tie: for (2, 3),
// (1, 0), (3, 0) it returns 1. A level of 4 or more is passed over, so a list with nothing usable
// gives the fallback.
int32_t PickFirstByLevel(int32_t fallback, const std::vector<std::pair<int32_t, int32_t>>& pairs)
{
    for (int32_t level = 0; level <= 3; ++level)
        for (const auto& [value, pairLevel] : pairs)
            if (pairLevel == level)
                return value;
    return fallback;
}

// ---- CUserIOSyncControl

CUserIOSyncControl::CUserIOSyncControl(int32_t set, int32_t deck, CVirtualPlayerManager* manager)
    : CUserIODeckController(set, deck, manager)
{
    CUserOutputController::deckSet = set;
    CUserOutputController::pureOutputs = true;
    for (int32_t id : kSyncControlIds)
        RegisterUserIOReceiver(id, this, deck, PlayerSet());
    for (int32_t id : kSyncControlOutputs)
        RegisterUserOutputController(id, this, deck, PlayerSet());
}

CUserIOSyncControl::~CUserIOSyncControl()
{
    for (int32_t id : kSyncControlIds)
        UnregisterUserIOReceiver(id, this, deck, PlayerSet());
    for (int32_t id : kSyncControlOutputs)
        UnregisterUserOutputController(id, this, deck, PlayerSet());
    // The exchange lets just the first control destroyed send the event, however many decks there
    // are. It reports whether sync had been used by that moment.
    if (!gUsageSent.exchange(true))
        SendAnalyticsEvent("Sync", "Sync used in session", gSyncUsed.load() ? "true" : "false", -1);
}

bool CUserIOSyncControl::WasSyncUsed()
{
    return gSyncUsed.load();
}

void CUserIOSyncControl::SetClockForTesting(Clock clock)
{
    gSyncClock.store(clock);
}

bool CUserIOSyncControl::OnUserIOMessage(int32_t id, const UserIO_MessageData& message)
{
    if (id == kBeatSync) {
        if (IsUserIOPress(message))
            PressBeatSync();
        return false;
    }
    if (id == kSyncOff) {
        // Kept for the kSyncOff light, which shows the button itself and not the player's mode.
        m_syncOffHeld.store(IsUserIOPress(message));
        if (IsUserIOPress(message))
            PressSyncOff();
        return false;
    }
    if (id == kCuePointMode && !message.isAbsolute) {
        if (IsUserIOPress(message)) {
            m_cueModeHeld.store(true);
            return false;
        }
        m_cueModeHeld.store(false);
        // A release sends the mode-off message if a sync button was pressed during the hold, and
        // clears the mark for the next hold. Either way it returns true, unlike the press.
        if (m_cueModeUsed.exchange(false))
            SendUserIOMessage(kCuePointMode, CuePointModeOff(deck));
        return true;
    }
    return false;
}

bool CUserIOSyncControl::ChoosePair(int32_t& source, int32_t& follower)
{
    CSyncControlPlayers* players = gSyncPlayers.load();
    if (players == nullptr)
        return false;
    if (GetConnectedControllerDeckCount() == 2) {
        // With two controller decks the pressed deck is the source and the other one follows: deck
        // 0 gives source 0 and follower 1. In the other layouts below, the pressed deck is the
        // follower.
        source = deck;
        follower = deck == 0 ? 1 : (deck == 1 ? 0 : deck);
        return true;
    }
    follower = deck;
    // Candidates: the deck shown on the opposite side, the deck mapped to
    // that side and, on a four-deck controller, this deck's partner.
    const int32_t oppositeSide = deck % 2 == 0 ? 1 : 0;
    // The order matters, because PickFirstByLevel settles equal levels in favour of the earlier
    // candidate. The same deck may appear twice without changing the result.
    std::vector<int32_t> candidates = {players->MapDeckToScreenSide(oppositeSide),
                                       players->MapScreenSideToDeck(oppositeSide)};
    if (GetConnectedControllerDeckCount() == 4)
        candidates.push_back(players->GetControllerDeckOrder(deck));
    std::vector<std::pair<int32_t, int32_t>> levels;
    for (int32_t candidate : candidates) {
        if (candidate < 0 || candidate == deck)
            continue;
        SSyncPlayerState state;
        // Levels from best to worst: 0 synced and playing, 1 synced but stopped, 2 unsynced with a
        // tempo and playing, 3 the same but stopped, 4 unusable. A synced deck that is stopped
        // therefore beats an unsynced one that is playing.
        int32_t level = 4;
        if (players->ReadPlayer(manager, candidate, state) && state.hasSong) {
            const bool synced = state.syncMode >= kModeTempoArmed && state.syncMode <= kModeBeat;
            if (synced)
                level = state.playRequested ? 0 : 1;
            else if (state.tempo > 0.0)
                level = state.playRequested ? 2 : 3;
        }
        levels.emplace_back(candidate, level);
    }
    // With no usable candidate the source falls back to this deck, so source and follower are
    // equal and the function still returns true.
    source = PickFirstByLevel(deck, levels);
    return true;
}

void CUserIOSyncControl::PressBeatSync()
{
    int32_t source = deck;
    int32_t follower = deck;
    CSyncControlPlayers* players = gSyncPlayers.load();
    // ChoosePair has to run before SyncPlayers, as it fills both deck numbers; the && keeps that
    // order. The cue point mode is handed off below even when no sync came about.
    if (players != nullptr && ChoosePair(source, follower) && players->SyncPlayers(manager, source, follower))
        gSyncUsed.store(true);
    HandOffCuePointMode();
}

void CUserIOSyncControl::PressSyncOff()
{
    if (CSyncControlPlayers* players = gSyncPlayers.load()) {
        players->SetSyncMode(manager, deck, kModeOff, false);
        // The deck number itself travels in the pointer argument, so a receiver must convert it
        // back and not dereference it.
        SendInternalMessage(kResetPitch, reinterpret_cast<void*>(static_cast<intptr_t>(deck)), this);
        players->ClearChosenMaster(manager, deck);
    }
    HandOffCuePointMode();
}

// Both sync buttons end here. While the cue-mode button is held, the press is just noted, and the
// mode-off message waits for the release in OnUserIOMessage; otherwise it is sent at once. Sending
// it during the hold would turn the mode off under the user's finger.
void CUserIOSyncControl::HandOffCuePointMode()
{
    if (m_cueModeHeld.load()) {
        m_cueModeUsed.store(true);
        return;
    }
    m_cueModeUsed.store(false);
    SendUserIOMessage(kCuePointMode, CuePointModeOff(deck));
}

UserIO_MessageData* CUserIOSyncControl::MakeOutputMessage(UserIO_MessageData* spare, int32_t id, int32_t outputDeck,
                                                          int32_t property)
{
    if (id == kSyncOff)
        return MakeUserIOIntOutput(spare, id, PlayerSet(), outputDeck, m_syncOffHeld.load() ? 1 : 0, property);
    SSyncPlayerState state;
    CSyncControlPlayers* players = gSyncPlayers.load();
    // Without players or a readable deck, the lights are worked out from a default state, whatever
    // the failed read left behind.
    if (players == nullptr || !players->ReadPlayer(manager, outputDeck, state))
        state = SSyncPlayerState{};
    int32_t value = 0;
    if (id == kBeatSync) {
        value = state.syncMode > kModeOff ? 1 : 0;
    } else if (id == kHardwareBeatSync) {
        // Tempo sync gives a steady light and beat sync a blinking one, armed or not. At 1200 ms
        // the remainder is 200 and the light is on; at 1300 ms it is 300 and off. The value is
        // worked out at the call, so the blink shows only if outputs are requested often enough.
        if (state.syncMode == kModeTempoArmed || state.syncMode == kModeTempo)
            value = 1;
        else if (state.syncMode == kModeBeatArmed || state.syncMode == kModeBeat)
            value = Now() % kSyncLightPeriodMs < kSyncLightOnMs ? 1 : 0;
    } else {
        return nullptr;
    }
    return MakeUserIOIntOutput(spare, id, PlayerSet(), outputDeck, value, property);
}

// ---- CUserIOSyncAllControl

CUserIOSyncAllControl::CUserIOSyncAllControl(int32_t set, int32_t deck, CVirtualPlayerManager* manager)
    : CUserIODeckController(set, deck, manager)
{
    CUserOutputController::deckSet = set;
    RegisterUserIOReceiver(kBeatSyncAll, this, deck, PlayerSet());
    RegisterUserIOReceiver(kBeatSyncAllOff, this, deck, PlayerSet());
    // Only kBeatSyncAll has an output; kBeatSyncAllOff is purely an input.
    RegisterUserOutputController(kBeatSyncAll, this, deck, PlayerSet());
}

CUserIOSyncAllControl::~CUserIOSyncAllControl()
{
    UnregisterUserIOReceiver(kBeatSyncAll, this, deck, PlayerSet());
    UnregisterUserIOReceiver(kBeatSyncAllOff, this, deck, PlayerSet());
    UnregisterUserOutputController(kBeatSyncAll, this, deck, PlayerSet());
}

void CUserIOSyncAllControl::SetColorLookup(ColorLookup lookup)
{
    gColorLookup.store(lookup);
}

bool CUserIOSyncAllControl::OnUserIOMessage(int32_t id, const UserIO_MessageData& message)
{
    CSyncControlPlayers* players = gSyncPlayers.load();
    if (players == nullptr || !IsUserIOPress(message) || (id != kBeatSyncAll && id != kBeatSyncAllOff))
        return false;
    const int32_t count = players->CountPlayers(manager);
    for (int32_t slot = 0; slot < count; ++slot) {
        SSyncPlayerState state;
        // Slots that cannot be read or are in kModeOffNoTempo keep their mode, for sync-all as
        // well as all-off.
        if (!players->ReadPlayer(manager, slot, state) || state.syncMode == kModeOffNoTempo)
            continue;
        if (id == kBeatSyncAll) {
            players->RequestSyncReevaluation(manager, slot);
            // A paused player is armed rather than synced outright, so one press can leave a mix
            // of kModeBeatArmed and kModeBeat.
            players->SetSyncMode(manager, slot, state.paused ? kModeBeatArmed : kModeBeat, false);
        } else {
            players->SetSyncMode(manager, slot, kModeOff, false);
        }
    }
    // Refreshes the colour right after the modes change, without waiting for the next output
    // request.
    UpdateBackground();
    return false;
}

std::array<bool, 6> CUserIOSyncAllControl::ModesInUse() const
{
    std::array<bool, 6> used{};
    CSyncControlPlayers* players = gSyncPlayers.load();
    const int32_t count = players != nullptr ? players->CountPlayers(manager) : 0;
    for (int32_t slot = 0; slot < count; ++slot) {
        SSyncPlayerState state;
        // The range test keeps an unexpected mode from indexing outside the array.
        if (players->ReadPlayer(manager, slot, state) && state.syncMode >= 0 && state.syncMode <= kModeBeat)
            used[static_cast<size_t>(state.syncMode)] = true;
    }
    return used;
}

void CUserIOSyncAllControl::UpdateBackground()
{
    const std::array<bool, 6> used = ModesInUse();
    const bool anyOff = used[kModeOff];
    const bool anyBeat = used[kModeBeat];
    // One player in kModeOff outweighs the rest, then one in kModeBeat decides: modes 1 and 5 give
    // off, 4 and 5 give full, 2 and 4 give armed. Players in kModeOffNoTempo have no say.
    const int32_t now = anyOff ? kBackgroundOff : (anyBeat ? kBackgroundFull : kBackgroundArmed);
    // Stops repeats, since this runs for each kBeatSyncAll output as well as after presses. A
    // colour lookup set later therefore takes effect at the next change of state.
    if (m_lastState.exchange(now) == now)
        return;
    const char16_t* name = now == kBackgroundArmed ? u"kRGBArmedSyncButton"
                           : now == kBackgroundFull ? u"kRGBFullSyncButton"
                                                    : u"kRGBInfoDisplay";
    ColorLookup lookup = gColorLookup.load();
    // The mask keeps 24 bits, which a float holds exactly, so the colour survives the cast below.
    // Without a lookup the colour is 0.
    const uint32_t rgb = lookup != nullptr ? lookup(name) & 0xFFFFFFu : 0u;
    // Queued: this may run inside the output flush.
    QueueUserIOMessage(kBeatSyncAllBackground,
                       NewUserIOFloatMessage(kBeatSyncAllBackground, PlayerSet(), 0, static_cast<float>(rgb), 0));
    PostInternalMessage(kShowQX4AllOffButton, reinterpret_cast<void*>(static_cast<intptr_t>(now != kBackgroundOff)),
                        this);
}

UserIO_MessageData* CUserIOSyncAllControl::MakeOutputMessage(UserIO_MessageData* spare, int32_t id, int32_t outputDeck,
                                                             int32_t property)
{
    if (id != kBeatSyncAll)
        return nullptr;
    UpdateBackground();
    const std::array<bool, 6> used = ModesInUse();
    const bool anyOff = used[kModeOff];
    // An armed tempo sync alone does not light the button, but an armed beat sync does. Modes 3
    // and 5 together give 1, while 1 and 5 give 0 because one player is still off.
    const bool anyOn = used[kModeTempo] || used[kModeBeatArmed] || used[kModeBeat];
    return MakeUserIOIntOutput(spare, id, PlayerSet(), outputDeck, !anyOff && anyOn ? 1 : 0, property);
}
