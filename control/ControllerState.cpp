/*
 * Holds process-wide controller state in separate atomics, so each value can be read from any
 * thread but no two are updated together. The mode is the exception to plain storage: an installed
 * hardware id source takes precedence over the stored mode.
 */
#include "control/ControllerState.h"

#include "audio/HardwareControllerTable.h"
#include "control/CurrentHardwareController.h"
#include "core/MessageNames.h"

#include <atomic>

namespace {
std::atomic<int32_t> g_mode{kDisconnectedMode};
std::atomic<HardwareIdSource> g_hardwareIdSource{nullptr};
std::atomic<bool> g_applicationController{false};
std::atomic<int32_t> g_gridEditDeck{-1};
} // namespace

int32_t GetControllerMode()
{
    // Loaded once, so the pointer tested is the one called. Id 3 gives kConnectedMode + 3; a
    // negative id falls back to g_mode.
    if (const HardwareIdSource source = g_hardwareIdSource.load()) {
        const int32_t hardwareId = source();
        if (hardwareId >= 0)
            return kConnectedMode + hardwareId;
    }
    return g_mode.load();
}

void SetControllerMode(int32_t modeMessage) { g_mode.store(modeMessage); }

int32_t GetConnectedControllerDeckCount()
{
    const CHardwareControllerInfo* row = gCurrentHardwareController;
    return row != nullptr && row->deckCount > 0 ? row->deckCount : 0;
}

void SetLayoutHardwareIdSource(HardwareIdSource source) { g_hardwareIdSource.store(source); }

void SetApplicationControllerPresent(bool present) { g_applicationController.store(present); }

bool HasApplicationController() { return g_applicationController.load(); }

int32_t GetGridEditDeck() { return g_gridEditDeck.load(); }

void SetGridEditDeck(int32_t deck) { g_gridEditDeck.store(deck); }

void ClearGridEditDeck(int32_t deck)
{
    // Clears only if this deck still holds the edit: clearing deck 0 while deck 1 is stored
    // changes nothing.
    int32_t expected = deck;
    g_gridEditDeck.compare_exchange_strong(expected, -1);
}
