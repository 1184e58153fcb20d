#pragma once

#include "core/MessageBus.h"
#include "core/UserIOHub.h"

#include <array>
#include <cstdint>
#include <vector>

// CSyncMessageDisplay: watches every player's sync mode (the engines'
// kDeckSyncState output) and shows a one-line hint on the status bar each
// time sync goes from no synced player to exactly one.
//
// Threads: GUI thread only (output values are delivered on the GUI tick).
class CSyncMessageDisplay final : public CUserOutputMessageReceiver, public CMessageReceiver {
public:
    static constexpr int32_t kDeckCount = 4;
    static constexpr uint32_t kHintMs = 3000;

    // Watches the four decks and `samplePlayerSlots` sample slots.
    explicit CSyncMessageDisplay(int32_t samplePlayerSlots = 0);
    ~CSyncMessageDisplay() override;

    void OnUserOutput(const UserIO_MessageData& message) override;
    bool OnMessage(int32_t id, void* data, void* sender) override;

    // 1 once a moment without a synced player was seen (the next single
    // synced player shows the hint), else 0.
    int32_t GetHintState() const { return m_hintState; }

private:
    std::array<std::vector<int32_t>, 2> m_modes; // deck set 0 (decks), 1 (sample slots)
    int32_t m_hintState = 0;
};

// The start-up step that makes the display (late in start-up).
void InstallSyncMessageDisplayHooks();
