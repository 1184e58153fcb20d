#pragma once

#include "control/UserIODeckControllers.h"
#include "core/UserIOHub.h"

#include <array>
#include <atomic>
#include <cstdint>

// CUserIOLibraryControl: browsing the library from a controller: the
// browse knob and scroll (accelerated), focus moves, the side panel and
// layout mode, sorting by a column or rotating the sort column, adding to
// the prepare list and jumping to an initial; it lights the panel tabs and
// the layout-mode buttons. Every library action goes to the library area
// ("Main Library") through the application link; without it they do
// nothing.
//
// Threads: made and deleted by the deck manager on the GUI thread;
// messages on the delivering thread (what touches the screen is posted to
// the GUI thread or arrives there), outputs on the GUI thread.
class CUserIOLibraryControl : public CUserIODeckController,
                              public CUserIOMessageReceiver,
                              public CUserOutputController {
public:
    // The column ids of the sort buttons.
    static constexpr int32_t kTitleColumn = 6;
    static constexpr int32_t kArtistColumn = 7;
    static constexpr int32_t kAlbumColumn = 8;
    static constexpr int32_t kBpmColumn = 15;
    static constexpr int32_t kCrateOrderColumn = 34;
    static constexpr int32_t kNoColumn = 70;

    CUserIOLibraryControl(int32_t deckSet, int32_t deck, CVirtualPlayerManager* manager);
    ~CUserIOLibraryControl() override;

    bool OnUserIOMessage(int32_t id, const UserIO_MessageData& message) override;
    UserIO_MessageData* MakeOutputMessage(UserIO_MessageData* spare, int32_t id, int32_t deck,
                                          int32_t property) override;

    // The scroll step of n ticks `sinceLastMs` after the previous one.
    static int32_t AcceleratedScroll(int32_t steps, int64_t sinceLastMs);
    // The column the rotation goes to from `current` in `order` (forward or
    // back, wrapping), skipping columns the rotation does not offer; the
    // current column when none is offered.
    static int32_t RotateSortColumn(const int32_t* order, int32_t count, int32_t current, bool forward);
    static bool IsRotationColumn(int32_t column);

private:
    void Sort(int32_t column, bool keepAscending);

    std::atomic<uint32_t> m_lastScroll{0};
    std::atomic<int32_t> m_sortColumn{kNoColumn};
    std::atomic<bool> m_areaHeld{false};
    std::array<std::atomic<bool>, 4> m_tabOn{};
};
