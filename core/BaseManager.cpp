/*
 * Keeps one pointer per manager kind in a fixed table. A constructor enters its object there,
 * start-up walks the slots with ForEach, and UnloadBaseManagers empties them at shutdown.
 */
#include "core/BaseManager.h"

namespace {
bool g_tableInUse = false;
CBaseManager* g_slots[CBaseManager::kSlotCount] = {};
} // namespace

CBaseManager::CBaseManager(int32_t kind) : m_kind(kind)
{
    if (!g_tableInUse) {
        g_tableInUse = true;
        for (CBaseManager*& slot : g_slots)
            slot = nullptr;
    }
    // A kind outside 0..7 gets no slot, so neither ForEach nor UnloadBaseManagers reaches that
    // manager.
    if (kind >= 0 && kind < kSlotCount)
        g_slots[kind] = this;
}

CBaseManager::~CBaseManager()
{
    // A manager deleted outside UnloadBaseManagers must not stay reachable.
    for (CBaseManager*& slot : g_slots)
        if (slot == this)
            slot = nullptr;
}

bool CBaseManager::TableInUse() { return g_tableInUse; }

CBaseManager* CBaseManager::Slot(int index)
{
    return index >= 0 && index < kSlotCount ? g_slots[index] : nullptr;
}

void CBaseManager::ForEach(void (*call)(CBaseManager&))
{
    if (!g_tableInUse)
        return;
    for (CBaseManager* slot : g_slots)
        if (slot)
            call(*slot);
}

void UnloadBaseManagers()
{
    for (CBaseManager*& slot : g_slots) {
        // Copied first because deleting the manager runs its destructor, which nulls this same
        // slot.
        CBaseManager* manager = slot;
        if (!manager)
            continue;
        try {
            if (manager->WantsRelease())
                manager->Release();
            else
                delete manager;
            // Needed after Release, which need not run the destructor.
            slot = nullptr;
        } catch (...) {
            // That slot keeps its pointer; the next slot follows.
        }
    }
}
