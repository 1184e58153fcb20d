#pragma once

#include "core/MessageBus.h"
#include "core/Task.h"
#include "gui/deck/SamplePlayerPanelEngine.h"
#include "gui/toolkit/GUIElement.h"

#include <cstdint>
#include <memory>
#include <string>

class CGUIButton;
class CGUIImage;
class CGUIKnob;

// CGUISamplePlayerManager: the sample player panel ("GUI Sample Player
// Manager"). The panel's widgets are ordinary widgets of the layout
// document ("SamplePlayer Window" and its children, the slot widgets named
// with the slot number and carrying the slot index as deck_id); this object
// finds them by name, answers the messages they send by driving the sample
// player engine, and on every Update copies the engine's state back into
// them: lights, gain and pan knobs, level sliders, title displays with their
// eject mark, level and buffer meters, progress bars and play-from readouts.
// It also picks the master strip's page by the slot strips' height, splits
// the pitch and play-from rows when a slot strip grows too narrow for them,
// and draws the separator lines between the strips.
//
// The first task run binds the slot widgets to the engine (overviews, level
// meters and title displays read the sample player's slots). Nothing is
// handled until the engine runs. A widget that is missing, or of another
// class, is skipped.
//
// Threads: GUI thread only.
class CGUISamplePlayerManager : public CMessageReceiver, public CGUIElement, public CTask {
public:
    static constexpr uint32_t kPlayingBackground = 0x662200;
    static constexpr uint32_t kSeparatorColour = 0x555555;
    static constexpr int32_t kPlayFromSplitMargin = 5;
    static constexpr int32_t kPitchSplitMargin = 10;
    static constexpr int32_t kHorizontalStripMaxHeight = 75;
    static constexpr int32_t kSecondVerticalStripMaxHeight = 130;

    explicit CGUISamplePlayerManager(std::unique_ptr<CSamplePlayerPanelEngine> engine = MakeProgramSamplePlayerEngine());
    ~CGUISamplePlayerManager() override;
    CGUISamplePlayerManager(const CGUISamplePlayerManager&) = delete;
    CGUISamplePlayerManager& operator=(const CGUISamplePlayerManager&) = delete;

    bool OnMessage(int32_t id, void* data, void* sender) override;
    // Draws "SamplePlayer Window", then the separator lines.
    virtual void DrawWindow();

    void Update() override;
    // True for a drop left of the right edge of a slot strip (the slot
    // strips' own targets load it).
    bool Drop(CGUIDragonDrop* payload, const SGUIPoint* point) override;
    bool IsShown() const override;

    float GetPriority(uint32_t now) override;
    void Run() override;

    bool IsBindingPending() const { return m_bindingPending; }
    bool IsPitchRowSplit() const { return m_pitchRowSplit; }
    bool IsPlayFromRowSplit() const { return m_playFromRowSplit; }
    // The next task run draws the window.
    void RequestRedraw() { m_redrawRequest = true; }

    // The readout of a slot's play-from point: "cue 1".."cue 5", "loop
    // 1".."loop 5" (loop slots 5..8 read as 2..5 again), else "start".
    static std::u16string PlayFromName(int32_t cue, int32_t loop);
    // The master gain of a knob value v with the knob's upper limit H
    // (truncated): (H + v) / H below 0 (0 when H is not above 0), else
    // 10^(v / 20).
    static float MasterGainOfKnob(float value, float upperLimit);
    // The knob value that shows a master gain: its dB, or g x H - H for a
    // gain below 0 dB.
    static float KnobValueOfMasterGain(float gain, float upperLimit);
    // Play progress (p - s) / (d - s); 0 when the end is not after the start.
    static float ProgressOf(double positionMs, double startMs, double lengthMs);
    // A level meter's fill for a peak in dB: (dB + 30) / 30 within 0..1.
    static float MeterFillOf(float peakDb);

private:
    void Bind();
    void ChooseStripLayout();
    void CheckRowSplit(const char16_t* rowName, int32_t margin, bool& split, int32_t message);
    void RefreshModeLights();
    void Light(CGUIButton* button, bool on);
    CSamplePlayerPanelEngine& Engine() { return *m_engine; }
    // Slot index of the widget that sent a message (-1: none).
    static int32_t SlotOf(void* sender);
    bool HandleSlotMessage(int32_t id, void* data, CGUIElement* sender, int32_t slot);
    void DrawConnector(const char16_t* output, const char16_t* gain, const char16_t* banks);

    std::unique_ptr<CSamplePlayerPanelEngine> m_engine;
    std::unique_ptr<CGUIImage> m_ejectImages[2];
    bool m_bindingPending = true;
    bool m_pitchRowSplit = false;
    bool m_playFromRowSplit = true;
    int32_t m_slotCount = 4;
    bool m_redrawRequest = false;
    bool m_wasShown = false;
    int32_t m_redrawRuns = 0;
};
