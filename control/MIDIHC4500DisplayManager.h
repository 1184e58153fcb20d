#pragma once

#include "control/ControllerDeckSource.h"
#include "control/MIDIDisplayManager.h"
#include "control/MIDIInputManager.h"
#include "control/MIDIMessageRecord.h"
#include "control/MIDIOutputManager.h"
#include "core/Lock.h"
#include "core/MessageBus.h"
#include "core/UserIOHub.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The segment display of the HC-series two-deck controller: per deck 66
// indicator lights, the number fields (track, time, pitch or BPM,
// position) and two 12-character text lines, all control changes on the
// deck's channel, each a pre-built three-byte message of which only the
// value byte is rewritten. Temporary texts show pitch-range and relay
// changes; a dot on the platter ring follows the play position.
//
// Threads: application messages and UserIO outputs arrive on the GUI
// thread and store atomics (the song's facts are copied there and handed
// over under the display lock); RefreshAllLines and SendChangedLines run on
// the device thread under the display lock.
class CMIDIHC4500DisplayManager : public CMIDIDisplayManager,
                                  public CMessageReceiver,
                                  public CUserOutputMessageReceiver {
public:
    static constexpr int kDecks = 2;
    static constexpr int kIndicators = 66;
    static constexpr int kLineLength = 12;
    static constexpr uint8_t kBlank = 0x6F;
    static constexpr uint8_t kOn = 0x4D, kOff = 0x4E, kBlinking = 0x4F;

    CMIDIHC4500DisplayManager(CMIDIOutputManager& owner, int32_t channelOffset);
    ~CMIDIHC4500DisplayManager() override;

    void RefreshAllLines() override;
    void SendChangedLines(int32_t budget, bool force) override;
    void ShowConnected() override;
    void ShowDisconnected() override;

    bool OnMessage(int32_t id, void* data, void* sender) override;
    void OnUserOutput(const UserIO_MessageData& message) override;

    // Tests: what the deck's display holds now.
    uint8_t IndicatorState(int deck, int indicator);
    uint8_t FieldValue(int deck, int field); // field 0x40..0x48
    std::string LineText(int deck, int line); // line 1 or 2, as bytes

private:
    struct SMirror {
        std::atomic<bool> remainingTime{false};
        std::atomic<bool> bpmDisplay{false};
        std::atomic<bool> songChanged{true};
        std::atomic<int32_t> pitchRange{8};
        std::atomic<uint32_t> pitchRangeTime{0};
        std::atomic<bool> pitchRangeShown{false};
    };
    struct SLine {
        std::string text; // ISO-8859-1
        int32_t position = 0;
    };
    // Under the display lock.
    struct SDeck {
        std::array<SMIDIMessageRecord, kIndicators> indicators;
        std::array<uint8_t, kIndicators> indicatorChanged{};
        std::array<SMIDIMessageRecord, 9> fields;
        std::array<uint8_t, 9> fieldChanged{};
        std::array<std::array<SMIDIMessageRecord, kLineLength>, 2> lines; // high and low nibble messages
        std::array<std::array<uint8_t, kLineLength>, 2> lineChanged{};
        SControllerSongTexts song;
        SLine title, artist;
        uint32_t stepInterval = 2000;
        uint32_t lastStep = 0;
        uint32_t holdStart = 0;
    };

    void SetIndicator(int deck, int n, uint8_t state);
    void SetField(int deck, int field, uint8_t value);
    void SetLine(int deck, int line, const std::string& text, int32_t position);
    void RefreshDeck(int deck, uint32_t now);
    void CopySong(int deck);

    CMIDIOutputManager& m_owner;
    const int32_t m_channelOffset;
    std::array<SMirror, kDecks> m_mirror;
    std::atomic<bool> m_relayMode{false};
    std::atomic<uint32_t> m_relayTime{0};
    std::atomic<bool> m_relayShown{false};
    std::atomic<double> m_platterTurnsPerMinute{100.0 / 3.0};
    CLock m_lock;
    std::array<SDeck, kDecks> m_decks;
};

// The HC-series output manager: velocity slider ranges 0.08, 0.16, 0.25,
// the start-up control changes, and its HC4500 display.
//
// Threads: as CMIDIOutputManager; the range messages on the GUI thread.
class CMIDIOutputManagerHCX : public CMIDIOutputManager {
public:
    static constexpr int32_t kDenonHCXMode = 840;

    CMIDIOutputManagerHCX(intptr_t deviceIndex, std::u16string deviceName);
    ~CMIDIOutputManagerHCX() override;
    bool OnMessage(int32_t id, void* data, void* sender) override;
    void RefreshAll() override;
    double VelocitySliderRange(int deck) const { return m_sliderRange[deck & 1].load(); }

private:
    const int32_t m_channelOffset = 0;
    std::array<std::atomic<double>, 2> m_sliderRange;
};

// The HC-series input: every three-byte group's status folds onto channel
// 1 or 2 by its lowest channel bit before the mapping's dispatch.
class CMIDIInputManagerHCX : public CMIDIInputManager {
public:
    using CMIDIInputManager::CMIDIInputManager;
    void DispatchBytes(uint32_t time, const uint8_t* bytes, size_t count) override;
};
