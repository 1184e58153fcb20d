#pragma once

#include "core/MessageBus.h"

#include <cstdint>

// CGUIViewControllerZarno: when the library area reports that it has too
// little space (kTooLittleSpaceToDrawLibrary), closes the panel opened
// earlier: after a top panel (effects or sample player) was opened last,
// the side panel (prepare or files) goes; after a side panel, the top panel
// goes. The layout manager makes it before the library area.
//
// Threads: GUI thread only.
class CGUIViewControllerZarno : public CMessageReceiver {
public:
    // Mode: what was opened last.
    static constexpr int32_t kTopPanelLast = 0;
    static constexpr int32_t kSidePanelLast = 1;
    static constexpr int32_t kNothingOpened = 2;
    // No panel remembered.
    static constexpr int32_t kNoPanel = 1310;

    CGUIViewControllerZarno();
    ~CGUIViewControllerZarno() override;

    // Always false: the others hear every message too.
    bool OnMessage(int32_t id, void* data, void* sender) override;
    // Closes the panel opened before the last one.
    void CloseEarlierPanel();

    int32_t GetMode() const { return m_mode; }
    int32_t GetLastTopPanel() const { return m_lastTopPanel; }
    int32_t GetLastSidePanel() const { return m_lastSidePanel; }

private:
    int32_t m_mode = kNothingOpened;
    int32_t m_lastTopPanel = kNoPanel;
    int32_t m_lastSidePanel = kNoPanel;
};
