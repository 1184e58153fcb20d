#pragma once

#include <cstdint>

// CBaseManager: a manager built before start-up (during process-wide
// construction) that plugs into start-up and shutdown through the
// base-manager table: 8 slots indexed by the manager's kind. A later manager
// of the same kind replaces the earlier one in its slot.
//
// Threads: GUI thread only.
class CBaseManager {
public:
    static constexpr int kSlotCount = 8;

    explicit CBaseManager(int32_t kind);
    virtual ~CBaseManager();
    CBaseManager(const CBaseManager&) = delete;
    CBaseManager& operator=(const CBaseManager&) = delete;

    // Before the application controller is created.
    virtual void Initialise() {}
    // Right after the application controller is created.
    virtual void AfterControllerCreated() {}
    // At shutdown: managers that want it are released instead of deleted.
    virtual bool WantsRelease() { return false; }
    virtual void Release() {}

    int32_t Kind() const { return m_kind; }

    // The table.
    static bool TableInUse();
    static CBaseManager* Slot(int index);
    static void ForEach(void (*call)(CBaseManager&));

private:
    int32_t m_kind;
};

// At shutdown: for each slot that holds a manager, release it when it wants
// release, else delete it; then clear the slot. An exception raised for one
// slot leaves that slot's pointer and goes on with the next.
void UnloadBaseManagers();
