#pragma once

#include "core/MessageBus.h"
#include "core/UserIOHub.h"
#include "gui/toolkit/ColorManager.h"
#include "gui/toolkit/GUITaskElement.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class CGUIImage;
class CSongInfo;
struct UserIO_MessageData;

// What the info display reads of a deck besides its song and play
// position. The program's come from the deck manager; tests install their
// own (SetDeckReadingSourceForTesting).
struct SInfoDisplayDeckReading {
    int32_t tempoMatchDirection = 0; // -1 up, +1 down, 0 none
    double smoothedSpeed = 1.0;      // the engine's speed (1 = the song's tempo)
    int32_t loopSlot = 9;            // the deck's current loop slot, from 0 (9: none)
    int32_t loopAssignment = -1;     // the slot the loop-assignment mode names, -1 none
    int32_t gridEditDeck = -1;       // the deck whose beat grid is being edited, -1 none
    bool songRepeats = false;        // the song's repeat flag
};

// CGUIInfoDisplay: the text readout of a deck, one of 23 kinds chosen by
// "display_type": the song's title (with the notices of a missing or
// unsupported file, a warning icon beside them) and artist, its length, the
// play time, tempo, tempo-match arrow, playback, grid-lock and repeat
// indicators, auto-loop and loop-slot values, pitch range, a sync caption
// and seven readouts of a UserIO output value ("userio_output", with
// "multiplier_io", "second_userio_output", "use_background2_on_userio_output",
// "active_io" and "background_io" beside it). Titles fade out in stealth
// mode. A press acts by kind and reports kClickedOnInfoDisplay; a press and
// move on a display whose deck holds a song drags that song (with the deck's
// player); a drop on it loads onto its deck.
//
// Threads: GUI thread only (the hub delivers output values and the
// background input there).
class CGUIInfoDisplay : public CGUITaskElement,
                        public CMessageReceiver,
                        public CUserOutputMessageReceiver,
                        public CUserIOMessageReceiver {
public:
    enum Kind : int32_t {
        kSongTitle = 0,
        kArtist = 1,
        kTime = 2,
        kPlayTime = 3,
        kElapsedTime = 4,
        kRemainingTime = 5,
        kBpm = 6,
        kPitchNavigator = 7,
        kMasterDeck = 8,
        kPlaybackModeIndicator = 9,
        kGridEditModeIndicator = 10,
        kLoopingModeIndicator = 11,
        kAutoLoopValue = 12,
        kLoopSlotIndicator = 13,
        kPitchRangeIndicator = 14,
        kSyncIndicator = 15,
        kUserIODisplay = 16,
        kUserIODisplayTitle = 17,
        kUserIODisplayFraction = 18,
        kUserIODisplayPercent = 19,
        kUserIODisplayRange = 20,
        kUserIODisplayHiLoRange = 21,
        kUserIODisplayTextSwitch = 22,
        kKindCount = 23,
    };
    static constexpr int32_t kNoError = 0;
    static constexpr int32_t kFileNotFound = 1;
    static constexpr int32_t kNeedsNewerVersion = 4;
    static constexpr uint32_t kBlinkMs = 1001;
    static constexpr uint32_t kStealthFadeMs = 1000;
    static constexpr int32_t kHeaderHeight = 7;
    // Width of the eject area at the right edge (sample slot titles).
    static constexpr int32_t kEjectWidth = 16;

    CGUIInfoDisplay();
    ~CGUIInfoDisplay() override;
    CGUIInfoDisplay(const CGUIInfoDisplay&) = delete;
    CGUIInfoDisplay& operator=(const CGUIInfoDisplay&) = delete;

    void SetAttributes(int count, const char16_t* const* names, const char16_t* const* values) override;
    bool OnMessage(int32_t id, void* data, void* sender) override;
    void OnUserOutput(const UserIO_MessageData& message) override;
    bool OnUserIOMessage(int32_t id, const UserIO_MessageData& message) override;
    void Update() override;
    void Draw() override;
    bool MouseDown(const SGUIPoint* point, uint32_t modifiers) override;
    bool MouseMove(const SGUIPoint* point) override;
    bool MouseUp(const SGUIPoint* point, uint32_t modifiers) override;
    bool Drop(CGUIDragonDrop* payload, const SGUIPoint* point) override;
    bool HitTest(const SGUIPoint* point) override { return HitTestRect(point); }
    bool CanAcceptDrop(CGUIDragonDrop* payload, const SGUIPoint*) override { return payload != nullptr; }
    int32_t GetWidth() override;
    int32_t GetHeight() override;
    // The DrawText flags of the main text.
    void SetTextFormat(uint32_t format) { m_textFormat = format; }

    int32_t GetKind() const { return m_kind; }
    int32_t GetErrorState() const { return m_error; }
    CSongInfo* GetSong() const { return m_song; }
    bool IsStealthOn() const { return m_stealth; }
    bool GetBlinkFlag() const { return m_blink; }
    int32_t GetStateWord() const { return m_state; }
    uint32_t GetCurrentBackground() const { return m_currentBackground; }
    uint32_t GetCurrentTextColour() const { return m_currentText; }
    // The text the value area shows now ("" for none; the lit word of the
    // two-word kinds).
    std::u16string ValueText() const;
    // The caption drawn over the value ("" for none).
    std::u16string HeaderText() const;
    // The song shown (a counted reference); the deck's song on each
    // kChangedSongDeck of the deck.
    void SetSong(CSongInfo* song);
    // Takes a song as a load does: its error state is checked, the display
    // redrawn.
    void TakeSong(CSongInfo* song);
    // The image drawn in the eject area while a song is shown (not owned;
    // null: none).
    void SetEjectImage(CGUIImage* image);
    CGUIImage* GetEjectImage() const { return m_ejectImage; }
    // The background now (0xRRGGBB), until the next colour change.
    void SetBackgroundColour(uint32_t colour);
    // Whether "active_io" bound an output.
    bool HasActiveOutput() const { return m_activeId >= 0; }
    // The auto-loop length in beats shown by kAutoLoopValue.
    void SetAutoLoopLength(double beats);
    // The text colour after the stealth fade at this moment.
    uint32_t FadedTextColour() const;

    using DeckReadingSource = std::function<SInfoDisplayDeckReading(int32_t deck)>;
    // Tests: the deck readings to use instead of the deck manager's (null:
    // the program's again).
    static void SetDeckReadingSourceForTesting(DeckReadingSource source);

private:
    SInfoDisplayDeckReading ReadDeck() const;
    bool FromOwnPlayers(void* sender) const;
    double PlaySeconds() const;
    void CheckSong();
    void ToggleStealth();
    void ReReadColours();
    int32_t HeaderStrip() const { return m_headerVisible ? kHeaderHeight : 0; }
    void DrawErrorNotice(const CBigRect& inner);
    void DrawHeader();
    void DrawWordPair(const char16_t* first, const char16_t* second, bool secondLit, int32_t top);
    void DrawArrow(int32_t direction);
    void DrawGridLock();
    void DrawAutoLoop(const CBigRect& value);
    int32_t MeasureText(const char16_t* text, int32_t font);
    bool HasSongOrIsCaption() const { return m_song != nullptr || m_kind == kSyncIndicator; }

    CSongInfo* m_song = nullptr; // counted reference
    uint32_t m_borderColour = 0;
    uint32_t m_textColour = 0xCCCCCC;
    uint32_t m_backgroundColour = 0;
    int32_t m_textColourIndex = -1;
    int32_t m_kind = kSongTitle;
    bool m_followsSelection = false;
    uint32_t m_textFormat = 0x820;
    bool m_bottomLine = false;
    int32_t m_backgroundIndex = -1;
    bool m_hasGradient = false;
    SGradientRecord m_gradient;
    std::u16string m_gradientName;
    int32_t m_error = kNoError;
    int32_t m_state = 0;
    double m_autoLoopLength = 1.0;
    bool m_relayOn = false;
    std::unique_ptr<CGUIImage> m_warningIcon;
    CGUIImage* m_ejectImage = nullptr;
    std::u16string m_noticeText1;
    std::u16string m_noticeText2;
    bool m_hasNotice1 = false;
    bool m_hasNotice2 = false;
    bool m_blink = true;
    uint32_t m_lastBlink = 0;
    bool m_stealth = false;
    bool m_stealthRegistered = false;
    uint32_t m_lastChange = 0;
    int32_t m_font = 5;
    double m_cachedPosition = 0.0;
    int32_t m_lastDirection = 0;
    float m_value = 0.0f;
    float m_secondValue = 0.0f;
    float m_multiplier = 1.0f;
    std::u16string m_headerText;
    std::u16string m_activeHeaderText;
    bool m_headerVisible = true;
    int32_t m_multiplierId = -1;
    int32_t m_secondId = -1;
    int32_t m_backgroundInputId = -1;
    std::unique_ptr<UserIO_MessageData> m_clickMessage;
    uint32_t m_background2 = 0;
    int32_t m_background2Index = -1;
    uint32_t m_text2 = 0xFFFFFF;
    int32_t m_text2Index = -1;
    int32_t m_swapId = -1;
    int32_t m_activeId = -1;
    bool m_active = false;
    uint32_t m_currentBackground = 0;
    uint32_t m_currentText = 0xCCCCCC;
    int32_t m_currentBackgroundIndex = -1;
    int32_t m_currentTextIndex = -1;
    std::vector<int32_t> m_boundOutputs; // every output id bound besides userio_output

    bool m_pressed = false;
    int32_t m_pressX = 0;
};
