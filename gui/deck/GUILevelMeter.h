#pragma once

#include "control/MIDIOutCapableControl.h"
#include "core/DeckComponent.h"
#include "core/MessageBus.h"
#include "gui/toolkit/GUITaskElement.h"

#include <array>
#include <cstdint>
#include <memory>

class CAudioProcessingComponent;
class CGUISurface;

// CGUILevelMeter: a level meter of LED bars, vertical or horizontal, mono
// or stereo ("draw_bars"), or a single green bar. In bar mode it reads the
// peak holds of mixer blocks (one block: its two channels; a left and a
// right block: each block's larger channel) set by the mixer, or, without
// blocks, its deck player's held peaks. A peak of P dB lights
// trunc(bars x clamp((30 + P) / 30, 0, 1)) bars; a reading of "nothing
// held" (-10000) keeps the last count; a paused player reads -9999 and goes
// dark. It can also drive a row of LEDs on a controller ("size" of them).
//
// Threads: GUI thread. The peak holds it reads and resets are atomics the
// audio thread writes; a reading lost to a race costs one update.
class CGUILevelMeter : public CGUITaskElement,
                       public CDeckComponent,
                       public CMessageReceiver,
                       public CMIDIOutCapableControl {
public:
    static constexpr float kNothingHeld = -10000.0f;
    static constexpr float kPausedLevel = -9999.0f;
    static constexpr float kScaleDb = 30.0f;
    static constexpr uint32_t kSingleBarColour = 0x00CC00;

    CGUILevelMeter();
    // A vertical meter made by code, its LED images tinted with `tint`.
    explicit CGUILevelMeter(uint32_t tint);
    ~CGUILevelMeter() override;
    CGUILevelMeter(const CGUILevelMeter&) = delete;
    CGUILevelMeter& operator=(const CGUILevelMeter&) = delete;

    // The pitch of one bar in pixels: a third of the long side of
    // "gLevel_LED_OFF.png" (vertical) or "gLevel_LED_Horizontal_OFF.png";
    // 0 when the skin lacks the image.
    static int32_t BarPitch(bool horizontal);
    // Bars lit by a peak in dB (no "nothing held" test).
    static int32_t LitBars(int32_t barCount, float peakDb);

    void SetAttributes(int count, const char16_t* const* names, const char16_t* const* values) override;
    void SetSize(int32_t width, int32_t height) override;
    int32_t GetWidth() override;
    int32_t GetHeight() override;
    void AttachToParent(CGUILayoutContainer* parent) override;
    bool OnMessage(int32_t id, void* data, void* sender) override;
    float GetPriority(uint32_t now) override;
    // Reads the peaks (bar mode) or the level (single bar) each tick.
    void Update() override;
    void Draw() override;

    // The controller's LED row: value of LED `step` of `steps`.
    int32_t GetMIDIValue(int32_t step, int32_t steps) override;

    // Mixer side: the blocks whose peak holds the meter reads (all null:
    // its deck player). Both counts are reset to be read afresh.
    void SetSources(CAudioProcessingComponent* main, CAudioProcessingComponent* left,
                    CAudioProcessingComponent* right);
    // No source and nothing lit.
    void Empty();
    // The dB range of the single-bar mode.
    void SetRange(float floor, float span);
    // The level shown in single-bar mode (dB).
    void SetLevel(float db) { m_level = db; }
    // Driven by its owner: from the first call on the meter reads no source
    // of its own and shows the peaks given (dB per channel, as a block's
    // peak hold reads); a change of lit bars marks it dirty. True when the
    // lit bars changed.
    bool ShowOwnerLevels(float leftDb, float rightDb);
    bool IsOwnerDriven() const { return m_ownerDriven; }
    // External fraction mode: the meter shows bars x `fraction` (0..1).
    void SetExternalFraction(bool on, float fraction);
    bool IsExternalFraction() const { return m_externalFraction; }
    float GetExternalFraction() const { return m_fraction; }

    int32_t GetBarCount() const { return m_barCount; }
    int32_t GetLedCount() const { return m_ledCount; }
    int32_t GetLit(int channel) const { return m_lit[channel & 1]; }
    void SetLit(int channel, int32_t lit) { m_lit[channel & 1] = lit; }
    bool IsHorizontal() const { return m_horizontal; }
    bool IsStereo() const { return m_stereo; }
    bool DrawsBars() const { return m_drawBars; }
    bool HasSources() const { return m_main != nullptr || m_left != nullptr; }

private:
    void MakeSurfaces();
    void ReadPeaks(float& left, float& right);
    void ResetHolds();
    // Frame of bar i (0 at the bottom or left) of `bars`.
    static int32_t FrameOfBar(int32_t bar, int32_t bars);

    int32_t m_barCount = 0;
    int32_t m_ledCount = 0;
    bool m_drawBars = false;
    float m_level = -70.0f;
    bool m_externalFraction = false;
    bool m_ownerDriven = false;
    float m_fraction = 0.0f;
    std::array<int32_t, 2> m_lit{{0, 0}};
    std::array<int32_t, 2> m_last{{1, 1}};
    bool m_stereo = false;
    bool m_horizontal = false;
    int32_t m_outputId = 0;
    float m_floor = 0.0f;
    float m_span = kScaleDb;
    uint32_t m_background = 0;
    int32_t m_backgroundSlot = -1;
    bool m_colourReceiver = false;
    std::unique_ptr<CGUISurface> m_off;
    std::unique_ptr<CGUISurface> m_on;
    CAudioProcessingComponent* m_main = nullptr;
    CAudioProcessingComponent* m_left = nullptr;
    CAudioProcessingComponent* m_right = nullptr;
};

// Installs the mixer's level meter and limiter lamp binders
// (audio/LevelMeterLink.h): meters and lamp are found by layout name.
void InstallLevelMeterBinder();
void RemoveLevelMeterBinder();
