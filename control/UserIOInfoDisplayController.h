#pragma once

#include "control/UserIODeckControllers.h"
#include "core/UserIOHub.h"

#include <atomic>
#include <cstdint>
#include <string>

// CUserIOInfoDisplayController: three display switches of one default deck
// that controller buttons toggle and the deck views follow: the time
// display format (0 or 1) and whether the deck panel and the offline video
// panel are expanded.
//
// Threads: made and deleted with its deck on the GUI thread; messages on
// the delivering thread, outputs on the GUI thread (the switches are
// atomics).
class CUserIOInfoDisplayController : public CUserIODeckController,
                                     public CUserOutputController,
                                     public CUserIOMessageReceiver {
public:
    CUserIOInfoDisplayController(int32_t deckSet, int32_t deck, CVirtualPlayerManager* manager);
    ~CUserIOInfoDisplayController() override;

    // Never reported as handled.
    bool OnUserIOMessage(int32_t id, const UserIO_MessageData& message) override;
    UserIO_MessageData* MakeOutputMessage(UserIO_MessageData* spare, int32_t id, int32_t deck,
                                          int32_t property) override;
    // "time_display_", "expand_deck_panel_" or "expand_offline_video_panel_"
    // followed by the deck letter ("A" for deck 0); empty for other ids.
    virtual std::u16string GetSwitchName(int32_t id, int32_t deck);

    int32_t GetTimeDisplayFormat() const { return m_timeFormat.load(); }
    bool IsDeckPanelExpanded() const { return m_deckPanel.load(); }
    bool IsVideoPanelExpanded() const { return m_videoPanel.load(); }

private:
    std::atomic<int32_t> m_timeFormat{0};
    std::atomic<bool> m_deckPanel{false};
    std::atomic<bool> m_videoPanel{false};
};
