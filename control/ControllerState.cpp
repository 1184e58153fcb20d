#include "control/ControllerState.h"

#include "audio/HardwareControllerTable.h"
#include "control/CurrentHardwareController.h"
#include "core/MessageNames.h"
#include "core/RIdavezu.h"
#include "gui/toolkit/GUILayoutManager.h"

#include <atomic>

namespace {
std::atomic<int32_t> g_mode{kDisconnectedMode};
} // namespace

int32_t GetControllerMode()
{
    if (gGUILayoutManager != nullptr && gGUILayoutManager->GetHardwareId() >= 0)
        return kConnectedMode + gGUILayoutManager->GetHardwareId();
    return g_mode.load();
}

void SetControllerMode(int32_t modeMessage) { g_mode.store(modeMessage); }

int32_t GetConnectedControllerDeckCount()
{
    const CHardwareControllerInfo* row = gCurrentHardwareController;
    return row != nullptr && row->deckCount > 0 ? row->deckCount : 0;
}

bool HasApplicationController() { return RIdavezu::Instance() != nullptr; }
