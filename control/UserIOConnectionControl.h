#pragma once

#include "control/UserIODeckControllers.h"
#include "core/MessageBus.h"
#include "core/UserIOHub.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

// CUserIOConnectionControl: which decks a multi-deck controller has active,
// which deck layout the screen shows (0 horizontal, 1 two-deck vertical,
// 2 four-deck vertical, 3 library mode), the waveform view mode and the
// colour profile; publishes the deck-connection and layout lights. The
// deck layout is kept in the setting "Deck_View".
//
// Library mode: layout 3 is a layout of its own here. kToggleLibraryMode
// and open widgets switch to it and back to the last deck layout; while it
// shows, "Deck_View" keeps that last deck layout, so the program never
// starts in library mode.
//
// Threads: GUI-thread work (layout, elements, settings); the layer flags
// and the active flags are atomics the deck manager and the keyboard read.
class CUserIOConnectionControl : public CUserIODeckController,
                                 public CUserIOMessageReceiver,
                                 public CUserOutputController,
                                 public CMessageReceiver {
public:
    static constexpr int32_t kHorizontal = 0;
    static constexpr int32_t kTwoDeckVertical = 1;
    static constexpr int32_t kFourDeckVertical = 2;
    static constexpr int32_t kLibraryMode = 3;

    CUserIOConnectionControl(int32_t deckSet, int32_t deck, CVirtualPlayerManager* manager);
    ~CUserIOConnectionControl() override;

    bool OnUserIOMessage(int32_t id, const UserIO_MessageData& message) override;
    bool OnMessage(int32_t id, void* data, void* sender) override;
    UserIO_MessageData* MakeOutputMessage(UserIO_MessageData* spare, int32_t id, int32_t deck,
                                          int32_t property) override;
    // Every output but the layout options only reads; theirs takes the
    // connection's explicit-state flag.
    bool IsOutputPure(int32_t id) override;

    // The layout rule: option 0 (the deck layout) or 1 (a two-state
    // option) asked to take a value.
    void SetLayoutOption(int32_t index, int32_t value);
    int32_t GetLayoutOption(int32_t index) const;
    bool IsDeckActive(int32_t deck) const;
    int32_t GetWaveformViewState() const { return m_waveformView.load(); }

    // The controller's two sides: true when the left (right) side drives
    // deck 2 (3) instead of deck 0 (1).
    std::atomic<bool> leftLayer{false};
    std::atomic<bool> rightLayer{false};

private:
    int32_t DeckCount() const;
    void SetActive(int32_t deck, bool active);
    void SendScreenName();

    std::array<std::atomic<bool>, 4> m_active{};
    std::array<std::atomic<int32_t>, 2> m_options{};
    std::atomic<int32_t> m_lastDeckLayout{0};
    std::atomic<int32_t> m_storedLayout{0};
    std::atomic<int32_t> m_waveformView{1};
    std::atomic<bool> m_connected{false};
    std::atomic<bool> m_widgetsOpen{false};
    std::atomic<bool> m_toggleHeld{false};
    std::atomic<bool> m_decks3Or4Used{false};
};
