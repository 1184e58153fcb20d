#pragma once

#include "core/DeckComponent.h"
#include "core/MessageBus.h"
#include "core/UserIOHub.h"
#include "gui/toolkit/GUIMIDIAssignableControl.h"
#include "gui/toolkit/GUITaskElement.h"

#include <atomic>
#include <cstdint>

class CTurntableDecoder;

// CGUISyncControl ("BPM Graph"): drives a controller's tempo-match meter.
// Its MIDI output value compares the tempi of two decks: 6 when they match
// (or lie whole octaves apart), lower when deck A is faster, higher when it
// is slower, one step per (n / 16)^2 of tempo ratio, 1..11; 0 while either
// deck has no song.
//
// Threads: GUI thread; the output flush reads the last value (atomic).
class CGUISyncControl : public CGUIMIDIAssignableControl {
public:
    CGUISyncControl();

    void SetDecks(CTurntableDecoder* playerA, CTurntableDecoder* playerB);
    int32_t GetMIDIValue(int32_t, int32_t) override { return m_lastValue.load(); }
    float GetPriority(uint32_t now) override;
    void Run() override;

    // The meter value of two tempi (0 when either is 0).
    static int32_t MeterValue(float tempoA, float tempoB);
    // Reads the two decks' tempi; the value of the last reading when they
    // did not change.
    int32_t Refresh();

private:
    static float TempoOf(CTurntableDecoder* player);

    CTurntableDecoder* m_playerA = nullptr;
    CTurntableDecoder* m_playerB = nullptr;
    float m_lastA = -1.0f;
    float m_lastB = -1.0f;
    std::atomic<int32_t> m_lastValue{0};
};

// CGUISyncClock: a plain rectangle per deck that publishes the colour of
// the deck's sync state as the UserIO output kBeatSyncBackground (the
// colour 0xRRGGBB as a float): full beat sync, armed beat sync, tempo sync,
// or its background colour.
//
// Threads: GUI thread (the hub asks for the output during its flush there).
class CGUISyncClock : public CGUITaskElement, public CMessageReceiver, public CUserOutputController,
                      public CDeckComponent {
public:
    CGUISyncClock();
    ~CGUISyncClock() override;

    void SetAttributes(int count, const char16_t* const* names, const char16_t* const* values) override;
    bool HitTest(const SGUIPoint* point) override { return m_takesUpSpace && HitTestRect(point); }
    bool OnMessage(int32_t id, void* data, void* sender) override;
    float GetPriority(uint32_t now) override;
    void Run() override;
    void Draw() override;
    UserIO_MessageData* MakeOutputMessage(UserIO_MessageData* spare, int32_t id, int32_t deck,
                                          int32_t property) override;
    int32_t GetValueKind(int32_t) override { return kUserIOFloatKind; }

    // The colour of a sync mode (5 full, 2 and 3 tempo, 4 armed, else the
    // background).
    uint32_t ColourOf(int32_t syncMode) const;
    uint32_t GetPublishedColour() const { return m_published; }
    uint32_t GetBackground() const { return m_background; }

private:
    void ReadProfileColours();

    uint32_t m_background = 0;
    uint32_t m_fullSync = 0;
    uint32_t m_armedSync = 0;
    uint32_t m_autoTempo = 0;
    bool m_beatSync = false;
    bool m_armedBeat = false;
    bool m_tempo = false;
    bool m_resend = true;
    uint32_t m_published = 0;
    bool m_registered = false;
};

// Plugs "BPM Graph" into the application controller: the meter compares
// the engines of decks 0 and 1.
void InstallBPMGraphPart();
