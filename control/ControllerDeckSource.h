#pragma once

#include "control/UserIOPlayers.h"

#include <cstdint>
#include <optional>
#include <string>

class CSongInfo;

// What the controller-specific display and output managers read of the
// default decks: each deck's engine state (the device thread reads it on
// every output tick) and the texts of its song (read on the GUI thread,
// when the deck's song or its information changes, and handed over).
//
// The default source reads the players installed with SetUserIOPlayers
// through their default decks; tests install their own.
class CControllerDeckSource {
public:
    virtual ~CControllerDeckSource() = default;
    // Device thread: false (state cleared) when the deck has no engine.
    virtual bool ReadDeck(int32_t deck, SUserIOPlayerState& state) = 0;
    // GUI thread: the deck's song, valid for the call; null for none.
    virtual CSongInfo* GetDeckSong(int32_t deck) = 0;
    // Any thread: the relay's crossfade length in seconds.
    virtual int32_t RelayCrossfadeSeconds() { return 0; }
};

// The installed source, else the one over the UserIO players.
CControllerDeckSource& ControllerDeckSource();
// Tests: replaces the source (null restores the default).
void SetControllerDeckSource(CControllerDeckSource* source);

// What a display shows of a song, copied on the GUI thread (under the song
// data lock): its texts (an absent text is one the song does not have), its
// tempo, its first two cue points and its three loop assignments.
struct SControllerSongTexts {
    bool hasSong = false;
    std::optional<std::u16string> fileName;
    std::optional<std::u16string> title;
    std::optional<std::u16string> artist;
    std::optional<std::u16string> album;
    double bpm = 0.0;
    bool cueSet[2] = {false, false};
    int32_t loopLinks[3] = {-1, -1, -1}; // the joint index each assignment holds
    bool loopLinkSet[3] = {false, false, false};
};
SControllerSongTexts CopyControllerSongTexts(CSongInfo* song);
