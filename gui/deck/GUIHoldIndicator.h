#pragma once

#include "gui/toolkit/GUITaskElement.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

class CLimiter;

// CGUIHoldIndicator: a lamp with an optional text that lights when its
// counter reports an event (the controller's dropouts on "MIDI Dropout
// Indicator", the limiter) and fades back one level per whole second: green
// or red at the top level, green or orange below it, fading toward the base
// colour at level 1, dark at 0. When destroyed it appends its id and its
// two totals to "DropoutCount.log" in the library root.
//
// Threads: the counting side (Hit, CountUnmasked, CountMasked, SetLevel)
// may run on any thread, the MIDI input thread among them: the level, the
// totals and the trigger flags are atomics. Decay and drawing run on the
// GUI thread.
class CGUIHoldIndicator : public CGUITaskElement {
public:
    static constexpr int32_t kMaxLevel = 5;
    static constexpr uint32_t kStepMs = 1000;
    static constexpr const char16_t* kLogFile = u"DropoutCount.log";

    enum class ETrigger { kRed, kGreen };

    CGUIHoldIndicator();
    ~CGUIHoldIndicator() override;
    CGUIHoldIndicator(const CGUIHoldIndicator&) = delete;
    CGUIHoldIndicator& operator=(const CGUIHoldIndicator&) = delete;

    void SetAttributes(int count, const char16_t* const* names, const char16_t* const* values) override;
    // Decay, then the task-element rule (with the dirty test of the lamp).
    float GetPriority(uint32_t now) override;
    void Draw() override;

    // Counting side: the lamp at its top level with the trigger's colour.
    void Hit(ETrigger trigger);
    void CountUnmasked() { m_unmasked.fetch_add(1, std::memory_order_relaxed); }
    void CountMasked() { m_masked.fetch_add(1, std::memory_order_relaxed); }
    void SetLevel(int32_t level);

    int32_t GetLevel() const { return m_level.load(std::memory_order_relaxed); }
    int32_t GetUnmaskedTotal() const { return m_unmasked.load(std::memory_order_relaxed); }
    int32_t GetMaskedTotal() const { return m_masked.load(std::memory_order_relaxed); }
    uint32_t GetLampColour() const { return m_lampColour; }
    const std::u16string& GetMessage() const { return m_message; }
    // The decay step alone (GetPriority runs it).
    void Decay(uint32_t now);
    // GUI thread: the lamp lights (red, counting each block) whenever the
    // limiter's count of blocks it reduced grows; null stops watching.
    void WatchLimiter(const CLimiter* limiter);
    // GUI thread: the lamp lights (red, counting each event) whenever the
    // count read at each task run grows (the sound device's dropout
    // counts); an empty function stops watching.
    void WatchCount(std::function<uint32_t()> count);

private:
    std::atomic<int32_t> m_level{0};
    std::atomic<int32_t> m_unmasked{0};
    std::atomic<int32_t> m_masked{0};
    std::atomic<bool> m_redTrigger{false};
    std::atomic<bool> m_greenTrigger{false};
    uint32_t m_lastStep = 0;
    bool m_stepClockRunning = false;
    int32_t m_lastDrawnLevel = 0;
    uint32_t m_baseColour = 0;
    uint32_t m_lampColour = 0;
    int32_t m_textSlot = -1;
    std::u16string m_message;
    const CLimiter* m_limiter = nullptr;
    uint32_t m_limiterHits = 0;
    std::function<uint32_t()> m_count;
    uint32_t m_countSeen = 0;
};

// Plugs the controller's dropout-indicator step in: "USB Dropout
// Indicator" lights on the sound device's USB dropouts (a callback whose
// status reports an input or output underflow), "Callback Dropout Indicator" on
// callbacks that took more than half their period.
void InstallDropoutIndicatorPart();

// Installs the mixer's limiter lamp binder (audio/LevelMeterLink.h): the
// lamp is found by layout name.
void InstallLimiterLampBinder();
