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
};

// The installed source, else the one over the UserIO players.
CControllerDeckSource& ControllerDeckSource();
// Tests: replaces the source (null restores the default).
void SetControllerDeckSource(CControllerDeckSource* source);

// The texts of a song a display shows, copied on the GUI thread (under the
// song data lock). An absent text is one the song does not have.
struct SControllerSongTexts {
    bool hasSong = false;
    std::optional<std::u16string> fileName;
    std::optional<std::u16string> title;
    std::optional<std::u16string> artist;
    std::optional<std::u16string> album;
};
SControllerSongTexts CopyControllerSongTexts(CSongInfo* song);
