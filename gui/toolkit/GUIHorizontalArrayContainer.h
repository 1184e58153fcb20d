#pragma once

#include "core/UserIOHub.h"
#include "gui/toolkit/GUIFlowContainers.h"

// CGUIHorizontalArrayContainer: a horizontal flow whose children are
// selected by a UserIO value: select_event presses the child at
// value x counted children and releases the others; deselect_event
// releases all.
//
// Threads: GUI thread (UserIO messages reach it there or through the
// hub's queue).
class CGUIHorizontalArrayContainer : public CGUIHorizontalFlowContainer, public CUserIOMessageReceiver {
public:
    ~CGUIHorizontalArrayContainer() override;
    void SetAttributes(int count, const char16_t* const* names, const char16_t* const* values) override;
    bool OnUserIOMessage(int32_t id, const UserIO_MessageData& message) override;
    void Select(float value);
    void Deselect();

private:
    int32_t m_selectId = kNumUserIOMessages;
    int32_t m_deselectId = kNumUserIOMessages;
};
