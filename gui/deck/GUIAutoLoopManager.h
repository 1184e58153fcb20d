#pragma once

#include "core/DeckComponent.h"
#include "core/MessageBus.h"
#include "gui/toolkit/GUITaskElement.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class CAutoLoopManager;
class CGUIButton;
class CGUIElement;

// CGUIAutoLoopManager: the auto-loop section of one deck on screen. Eleven
// length buttons (1/32 .. 32 beats, message ids 949 + i for deck A and
// 980 + i otherwise, five shown at a time between a left and a right
// button), the select knob, half and double, the auto-loop on/off and the
// save-loop button, and the value readout. It turns the buttons' messages
// into calls on the deck's CAutoLoopManager, keeps their lit and disabled
// states in step with the deck, plays loop rolls while the deck's roll mode
// is on, and frames the current length's button in red while the select
// knob is mapped to a MIDI input. Four are made at start-up (decks 0..3);
// only decks A and B have elements.
//
// Threads: GUI thread only; the held lengths have their own lock.
class CGUIAutoLoopManager : public CDeckComponent, public CMessageReceiver, public CGUITaskElement {
public:
    static constexpr int32_t kLengthCount = 11;
    static constexpr int32_t kFirstPage = 2;
    static constexpr int32_t kLastPage = 6;
    static constexpr int32_t kShownLengths = 5;
    static constexpr uint32_t kFrameColor = 0xCC0502;
    static constexpr uint32_t kPressedBit = 0x2000;

    explicit CGUIAutoLoopManager(int32_t deck);
    ~CGUIAutoLoopManager() override;

    bool OnMessage(int32_t id, void* data, void* sender) override;
    float GetPriority(uint32_t now) override;
    void Run() override;

    int32_t GetPage() const { return m_page; }
    void SetPage(int32_t page);
    void Refresh();
    void DrawFrame();
    bool IsFrameDrawn() const { return m_frameDrawn; }
    // The first length id: 949 for deck 0, 980 for the others.
    int32_t BaseId() const { return m_base; }
    // 1/32 x 2^i beats.
    static double LengthOf(int32_t index);
    // The select knob's length for a knob value: 1/32 doubled up to the
    // smallest whole number not below the value, at most 32 beats.
    static double KnobLength(float value);
    std::vector<int32_t> HeldLengths() const;
    // The element name of length i before the deck's letter ("Auto Loop
    // Four Button" for 4 beats).
    static const char16_t* LengthName(int32_t index);

private:
    CAutoLoopManager* Engine() const;
    std::u16string Name(const char16_t* stem) const;
    CGUIButton* Button(const char16_t* stem) const;
    CGUIButton* LengthButton(int32_t index) const;
    // The index of the button whose event is `id`, else -1.
    int32_t LengthIndexOfId(int32_t id) const;
    // The index of the length's button (within 0.001), else -1.
    static int32_t LengthIndexOf(double beats);
    void Paging(bool descending);
    void ScrollToCurrent();
    void OnLength(int32_t id, uint32_t word);
    void OnSelectKnob();
    void OnAutoLoopSwitch(bool on);
    bool HasControl(int32_t id, int32_t forA, int32_t forB) const;

    int32_t m_base;
    mutable std::mutex m_heldLock;
    std::vector<int32_t> m_held;
    int32_t m_page = kFirstPage;
    bool m_frameDrawn = false;
    bool m_rollLightFollows = false;
    // What the last Refresh saw; the task refreshes again when the deck
    // moves on (a loop the engine starts a block later, a new song).
    struct SSeen {
        bool looping = false;
        double beats = 0.0;
        const void* song = nullptr;
        double bpm = 0.0;
        bool operator==(const SSeen& o) const
        {
            return looping == o.looping && beats == o.beats && song == o.song && bpm == o.bpm;
        }
    } m_seen;
    SSeen Look() const;
    // What the frame was last drawn for.
    struct SFrameKey {
        int32_t current = -1;
        bool shown = false;
        bool assigned = false;
        int32_t left = 0, top = 0, right = 0, bottom = 0;
        int32_t page = 0;
        bool operator==(const SFrameKey& o) const
        {
            return current == o.current && shown == o.shown && assigned == o.assigned && left == o.left &&
                   top == o.top && right == o.right && bottom == o.bottom && page == o.page;
        }
    } m_lastFrame;
    std::vector<int32_t> m_registered;
};

// Plugs the four managers into the application controller's auto-loop
// step (made there, deleted at its teardown).
void InstallAutoLoopManagersPart();
