#pragma once

#include "control/ControllerDeckSource.h"
#include "control/MIDIDisplayManager.h"
#include "control/MIDIMessageRecord.h"
#include "core/Lock.h"
#include "core/MessageBus.h"
#include "core/UserIOHub.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class CMIDIOutputManager;

// The two-deck displays of the MixDeck family, driven entirely by MIDI.
// Per deck the display keeps a fixed table of segments: one pre-built
// message per indicator, number field or text line, of which only the value
// bytes are rewritten (and the segment marked changed when they differ).
// Every output tick recomputes the segments from the mirrored deck state;
// every flush sends the changed ones within the flush's budget.
//
// Threads: the UserIO outputs, UserIO messages and application messages
// arrive on the GUI thread and only store atomics (the song texts are copied
// there and handed over under the display lock). RefreshAllLines and
// SendChangedLines run on the device thread inside the output manager's
// tick and flush; the segments, texts and scroll state are touched only
// under the display lock.
class CMIDIMixDeckStyleDisplayManager : public CMIDIDisplayManager,
                                        public CUserOutputMessageReceiver,
                                        public CMessageReceiver,
                                        public CUserIOMessageReceiver {
public:
    static constexpr int kDecks = 2;

    ~CMIDIMixDeckStyleDisplayManager() override;

    void RefreshAllLines() override;
    void SendChangedLines(int32_t budget, bool force) override;

    void OnUserOutput(const UserIO_MessageData& message) override;
    bool OnMessage(int32_t id, void* data, void* sender) override;
    bool OnUserIOMessage(int32_t id, const UserIO_MessageData& message) override;

    // Tests: the segment's current bytes.
    std::vector<uint8_t> SegmentBytes(int deck, int segment);

    // One segment: its message and where its value lives.
    enum class ESegmentKind { kNote, kControl, kDoubleControl, kTextLine };
    struct SSegmentForm {
        ESegmentKind kind;
        uint8_t first;      // note or control number
        uint8_t second = 0; // the low half's control of a double control
    };

protected:
    struct SDeckMirror {
        std::atomic<float> pitch{0.0f};
        std::atomic<int32_t> pitchedBPM{0};
        std::atomic<bool> remainingTime{true};
        std::atomic<bool> songLoaded{false};
        std::atomic<bool> playing{false};
        std::atomic<bool> cueDenon{false};
        std::atomic<bool> exitReloop{false};
        std::atomic<bool> loopOn{true};
        std::atomic<bool> continuousMode{false};
        std::atomic<bool> keyLock{false};
        std::atomic<bool> textDirty{true};
        std::atomic<int32_t> textMode{0};
        std::atomic<bool> textModeChanged{false}; // a mode change was ever made
        std::atomic<uint32_t> textModeTime{0};
        std::atomic<bool> resendAll{false};
    };

    // Under the display lock.
    struct SDeckDisplay {
        std::vector<SMIDIMessageRecord> segments;
        std::vector<uint8_t> changed;
        SControllerSongTexts texts;               // copied on the GUI thread
        std::optional<std::string> text;          // the line's text (ISO-8859-1)
        int32_t scrollPosition = 0;
        int32_t scrollRemaining = 0;
        uint32_t scrollTimer = 0;
        bool lastRemainingTime = true;
        bool scrollFinished = false;
        bool textChanged = false;
    };

    CMIDIMixDeckStyleDisplayManager(CMIDIOutputManager& owner, const std::vector<SSegmentForm>& forms,
                                    int lineLength, const uint8_t* lineHeader, size_t headerLength,
                                    const std::array<uint8_t, kDecks>& lineDeckBytes, size_t lineDeckOffset);

    virtual void RefreshDeck(int deck) = 0;
    virtual void NextTextMode(int deck) = 0;

    // Under the display lock: value rewrites through a compare.
    void SetValue(int deck, int segment, int32_t value);
    void SetLine(int deck, int segment, const std::optional<std::string>& text, int32_t position);
    void MarkChanged(int deck, int segment) { m_decks[deck].changed[segment] = 1; }
    int32_t ValueOf(int deck, int segment) const;
    // The song's time on the deck: with a song, true and the fields.
    struct STime {
        double lengthMs = 0.0;
        double positionMs = 0.0;
    };
    bool ReadTime(int deck, STime& time);

    CMIDIOutputManager& m_owner;
    const int m_segmentCount;
    const int m_lineLength;
    std::array<SDeckMirror, kDecks> m_mirror;
    CLock m_lock;
    std::array<SDeckDisplay, kDecks> m_decks;

private:
    void CopyTexts(int deck);
    std::vector<SSegmentForm> m_forms;
};

// "Numark MIXDECK" and "MIXDECK QUAD": 34 segments a deck, a 12-character
// line that scrolls (not on the QUAD), captions after a text-mode change.
class CMIDIMixDeckDisplayManager final : public CMIDIMixDeckStyleDisplayManager {
public:
    static constexpr int32_t kMixDeckQuadMode = 853;
    static constexpr int kSegments = 34;

    CMIDIMixDeckDisplayManager(CMIDIOutputManager& owner, int32_t modeId);

protected:
    void RefreshDeck(int deck) override;
    void NextTextMode(int deck) override;

private:
    void RefreshTime(int deck);
    void RefreshText(int deck, uint32_t now);
    std::optional<std::string> TextOfMode(int deck, int32_t mode);
    const bool m_scrollingAllowed;
};

// "MixDeck Express": 44 segments a deck, a 9-character line that scrolls
// once after each new text and then stays at its start.
class CMIDIMixDeckExpressDisplayManager final : public CMIDIMixDeckStyleDisplayManager {
public:
    static constexpr int kSegments = 44;

    explicit CMIDIMixDeckExpressDisplayManager(CMIDIOutputManager& owner);
    void ShowConnected() override;

protected:
    void RefreshDeck(int deck) override;
    void NextTextMode(int deck) override;

private:
    void RefreshText(int deck, uint32_t now);
    std::optional<std::string> TextOfMode(int deck, int32_t mode);
};
