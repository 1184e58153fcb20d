#pragma once

#include "control/UserIODeckControllers.h"
#include "core/MessageBus.h"
#include "core/UserIOHub.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

struct SUserIOPlayerState;

// CUserIOPitchControl: the pitch fader of one player (a default deck or a
// sample slot). Absolute and relative fader moves, bend, semitone shift,
// key lock, quartz lock, pitch reset and range presses become velocity
// changes of the player's engine. Two slider ranges map the fader: the free
// range while the player is not synced, the sync range (re-centred so the
// fader does not jump) while it is. A fader moved while its deck is not the
// selected one arms a pickup: the deck keeps its pitch until the fader
// comes back within 0.0025 of it (soft takeover).
//
// Threads: made and deleted with its player on the GUI thread. UserIO
// messages arrive on the delivering thread (a controller's MIDI thread for
// the fader), bus messages and output polling on the GUI thread; the
// ranges are guarded by one short lock that is never held across an engine
// call. The published fields below are atomics the deck's tempo-match
// arrows read.
class CUserIOPitchControl : public CUserIODeckController,
                            public CUserOutputController,
                            public CUserIOMessageReceiver,
                            public CMessageReceiver {
public:
    // The fader within this of the pickup target takes the deck over.
    static constexpr double kPickupWindow = 0.0025;
    static constexpr double kDefaultHalfWidth = 0.08;
    static constexpr uint32_t kResetAfterRelativeMs = 499;

    CUserIOPitchControl(int32_t deckSet, int32_t deck, CVirtualPlayerManager* manager);
    ~CUserIOPitchControl() override;

    bool OnUserIOMessage(int32_t id, const UserIO_MessageData& message) override;
    bool OnMessage(int32_t id, void* data, void* sender) override;
    UserIO_MessageData* MakeOutputMessage(UserIO_MessageData* spare, int32_t id, int32_t deck,
                                          int32_t property) override;
    std::u16string GetSettingName(int32_t id, int32_t deck, int32_t property, int32_t& persist) override;
    int32_t GetValueKind(int32_t id) override;

    // The slot operations of the fader.
    virtual void SetSyncTempoFromSlider(double factor);
    virtual void FollowMasterTempo(double masterTempo);
    virtual void CyclePitchRange();
    virtual double GetSliderFactor();
    virtual double GetSliderValue();
    virtual double GetPickupFactor();

    // Readings (tests and displays).
    double GetFreeHalfWidth();
    int32_t GetSemitones();
    static bool WasKeyLockUsed();

    // The free range as the deck's tempo-match arrows read it: its ends,
    // the fader position, the pickup target and whether a pickup waits.
    std::atomic<double> rangeMinimum{-kDefaultHalfWidth};
    std::atomic<double> rangeMaximum{kDefaultHalfWidth};
    std::atomic<double> sliderFraction{0.5};
    std::atomic<double> currentValue{0.0};
    std::atomic<bool> targetPending{false};

private:
    struct Range {
        double low = -kDefaultHalfWidth;
        double high = kDefaultHalfWidth;
        double centre = 0.0;
        double halfWidth = kDefaultHalfWidth;
        double position = 0.5;
        double target = 0.0;
        bool pickup = false;

        double Value() const;
        double Factor() const;
        void Recentre(double value);
        void Reset(double width);
    };

    int32_t PlayerSet() const { return CUserIODeckController::deckSet; }
    int32_t Player() const { return CUserIODeckController::deck; }
    bool ReadPlayer(SUserIOPlayerState& state);
    // The range in use (lock held).
    Range& Active(bool syncActive) { return syncActive ? m_sync : m_free; }
    bool IsSyncActive();
    void Publish();
    void LeaveQuartz(const SUserIOPlayerState& state);
    void ApplySlider();
    void AbsoluteMove(int32_t id, float value);
    bool Relocate(float value);
    bool InactiveSlider(float value);
    void RelativeMove(int32_t id, const UserIO_MessageData& message);
    void SemitoneShift(int32_t id, bool pressed);
    void ResetPitch();
    double PickupFactorLocked(bool syncActive);

    std::mutex m_lock; // the ranges and the semitone state
    Range m_free;
    Range m_sync;
    int32_t m_semitones = 0;
    double m_lastSemitoneOffset = 0.0;
    bool m_shiftUpHeld = false;
    bool m_shiftDownHeld = false;
    bool m_inactiveSeen = false;
    std::atomic<int32_t> m_modifiers{0};
    std::atomic<uint32_t> m_lastRelativeMove;
};
