#include "control/ControllerState.h"

#include "core/MessageBus.h"

#include <atomic>

namespace {
std::atomic<int32_t> g_mode{kDisconnectedMode};
std::atomic<int32_t> g_deckCount{0};
std::atomic<bool> g_applicationController{false};
} // namespace

int32_t GetControllerMode() { return g_mode.load(); }
void SetControllerMode(int32_t modeMessage) { g_mode.store(modeMessage); }
int32_t GetConnectedControllerDeckCount() { return g_deckCount.load(); }
void SetConnectedControllerDeckCount(int32_t decks) { g_deckCount.store(decks < 0 ? 0 : decks); }
bool HasApplicationController() { return g_applicationController.load(); }
void SetApplicationControllerPresent(bool present) { g_applicationController.store(present); }

namespace {

class CControllerModeTracker : public CMessageReceiver {
public:
    bool OnMessage(int32_t id, void*, void*) override
    {
        SetControllerMode(id);
        return false;
    }
};

CControllerModeTracker g_tracker;
constexpr int32_t kModeMessages[] = {kConnectedMode, kDisconnectedMode, kVCI300Mode, kNumarkNS7Mode, kDenonHCXMode,
                                     kNumarkNK14Mode, kAHDXMode, kDDJS1Mode, kNS6Mode};

} // namespace

void StartControllerModeTracking()
{
    for (int32_t id : kModeMessages)
        RegisterMessageReceiver(id, &g_tracker);
}

void StopControllerModeTracking()
{
    for (int32_t id : kModeMessages)
        UnregisterMessageReceiver(id, &g_tracker);
}
