/*
 * Answers the whole players interface without an engine: actions have no effect and queries return
 * fixed values. A fake derives from it and overrides the calls its test watches, leaving the
 * others at these neutral answers. It keeps no state, so a change made through one call is not
 * visible through another unless the fake overrides both.
 */
#pragma once

#include "control/UserIOPlayers.h"

// Players whose every action does nothing and that read no deck: the base of
// the controller tests' fakes, which override what they watch.
class CStubUserIOPlayers : public CUserIOPlayers {
public:
    // Leaves the state untouched, so the caller must check the result before using it.
    bool ReadPlayer(CVirtualPlayerManager*, int32_t, SUserIOPlayerState&) override { return false; }
    CSongInfo* GetSong(CVirtualPlayerManager*, int32_t) override { return nullptr; }
    void Transport(CVirtualPlayerManager*, int32_t, EUserIOTransport) override {}
    void PressCue(CVirtualPlayerManager*, int32_t, EUserIOCue) override {}
    void RequestCueStore(CVirtualPlayerManager*, int32_t) override {}
    void SetCensor(CVirtualPlayerManager*, int32_t, bool) override {}
    void SetReverse(CVirtualPlayerManager*, int32_t, bool) override {}
    void SetScrub(CVirtualPlayerManager*, int32_t, bool, bool) override {}
    void SeekFromStrip(CVirtualPlayerManager*, int32_t, double) override {}
    void ToggleSlipMode(CVirtualPlayerManager*, int32_t) override {}
    void ResetPlayPosition(CVirtualPlayerManager*, int32_t) override {}
    void PauseForEject(CVirtualPlayerManager*, int32_t) override {}
    void SetStartFromEnd(CVirtualPlayerManager*, int32_t) override {}
    void SetVelocity(CVirtualPlayerManager*, int32_t, double) override {}
    void AddVelocity(CVirtualPlayerManager*, int32_t, double) override {}
    void SetPitchTarget(CVirtualPlayerManager*, int32_t, double) override {}
    void SetQuartz(CVirtualPlayerManager*, int32_t, bool) override {}
    void SetKeyLock(CVirtualPlayerManager*, int32_t, bool) override {}
    void SetPitchBend(CVirtualPlayerManager*, int32_t, bool, bool) override {}
    void RequestTempo(CVirtualPlayerManager*, int32_t, double) override {}
    void SetSyncOff(CVirtualPlayerManager*, int32_t) override {}
    void ClearWasSyncMaster(CVirtualPlayerManager*, int32_t) override {}
    // Reports success though nothing is loaded, so a caller carries on as after a real load.
    bool LoadSongToDeck(int32_t, CSongInfo*, CSongListSource*) override { return true; }
    void DuplicateDeck(int32_t, int32_t) override {}
    bool IsPlayingDeckLocked(int32_t) override { return false; }
    bool IsContinuousPlay(int32_t) override { return false; }
    void SetContinuousPlay(int32_t, bool) override {}
    bool GetDeckLayoutFlag(int32_t) override { return false; }
    // -1 lies outside the deck numbers, which start at 0, so it cannot be mistaken for a deck.
    int32_t GetControllerDeckOrder(int32_t) override { return -1; }
    // One rather than zero, so a caller still has a deck to count.
    int32_t GetControllerDeckCount() override { return 1; }
    void ConfigureDeckWaveformViews(bool, int32_t) override {}
    bool AreBeatGridsDisabled() override { return false; }
};
