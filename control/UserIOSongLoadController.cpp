/*
 * Carries out the load, eject, previous, next, double and continuous-play buttons, and reports
 * their lights. One object serves four decks: the deck comes with the message or output request
 * and, once checked by ValidDeck, indexes the per-deck atomics that OnUserIOMessage writes and
 * MakeOutputMessage reads. Songs come from the application link, while playback changes go through
 * CUserIOPlayers. The previous and next buttons share BeginTrackStep, which has to run first
 * because it fills the player state on which they base their choice.
 */
#include "control/UserIOSongLoadController.h"

#include "control/ControllerState.h"
#include "control/UserIOPlayers.h"
#include "core/MessageNames.h"
#include "core/UserIOMessageData.h"
#include "library/songs/SongInfo.h"

namespace {

constexpr int32_t kSongLoadInputs[] = {kLoadTrack, kEjectTrack, kPrevTrack, kNextTrack, kContinuousMode, kInstantDouble};
constexpr int32_t kSongLoadOutputs[] = {kPrevTrack, kNextTrack,  kEjectTrack,    kLoadTrack,
                                        kLoadTrackAlwaysOn, kSongLoaded, kContinuousMode};

// The limit of 4 matches the length of the per-deck arrays; both entry points test it before they
// index them.
bool ValidDeck(int32_t deck)
{
    return deck >= 0 && deck < 4;
}

} // namespace

CUserIOSongLoadController::CUserIOSongLoadController(int32_t set, int32_t deck, CVirtualPlayerManager* manager)
    : CUserIODeckController(set, deck, manager)
{
    CUserOutputController::deckSet = kDefaultDecks;
    CUserOutputController::pureOutputs = true;
    // Registered with -1 in place of a deck number, since OnUserIOMessage takes its target from
    // the message. The destructor has to pass the same -1 and kDefaultDecks.
    RegisterUserIOController(kSongLoadInputs, kSongLoadOutputs, this, this, -1, kDefaultDecks);
}

CUserIOSongLoadController::~CUserIOSongLoadController()
{
    UnregisterUserIOController(kSongLoadInputs, kSongLoadOutputs, this, this, -1, kDefaultDecks);
}

bool CUserIOSongLoadController::OnUserIOMessage(int32_t id, const UserIO_MessageData& message)
{
    const int32_t target = message.deck;
    if (!ValidDeck(target))
        return false;
    const size_t d = static_cast<size_t>(target);
    const bool press = IsUserIOPress(message);
    switch (id) {
    case kLoadTrack:
        // Stored on press and release alike, so that the light follows the finger; the load itself
        // runs on the press.
        m_loadHeld[d].store(press);
        return press ? LoadSelected(target) : false;
    case kEjectTrack: {
        m_ejectHeld[d].store(press);
        CUserIOPlayers* players = GetUserIOPlayers();
        if (players == nullptr)
            return true;
        players->LoadSongToDeck(target, nullptr, nullptr);
        players->PauseForEject(manager, target);
        return true;
    }
    case kPrevTrack:
        m_prevHeld[d].store(press);
        return press ? PreviousTrack(target) : false;
    case kNextTrack:
        m_nextHeld[d].store(press);
        return press ? NextTrack(target) : false;
    case kInstantDouble:
        m_doubleHeld[d].store(press);
        return press ? InstantDouble(target) : false;
    case kContinuousMode:
        if (press) {
            if (CUserIOPlayers* players = GetUserIOPlayers())
                players->SetContinuousPlay(target, !players->IsContinuousPlay(target));
        }
        return false;
    default:
        return false;
    }
}

bool CUserIOSongLoadController::LoadSelected(int32_t deck)
{
    // The time is written before the flag, so an output that sees m_loaded set for the first time
    // does not measure from the initial 0. Both are set before the load is tried, so the light
    // also runs when nothing could be loaded.
    m_loadTime[size_t(deck)].store(UserIONow());
    m_loaded[size_t(deck)].store(true);
    CUserIOApplicationLink* app = GetUserIOApplicationLink();
    CUserIOPlayers* players = GetUserIOPlayers();
    if (app == nullptr || players == nullptr)
        return false;
    // The sources are tried in order: a file selected in the import panel, the selected library
    // song, then the history list. A file that fails to load falls through to the next source.
    if (app->IsFocusOnImportPanel() && app->LoadSelectedFinderFileToDeck(deck))
        return true;
    CSongListSource* source = nullptr;
    if (CSongInfo* song = app->TakeSelectedSong(source)) {
        players->LoadSongToDeck(deck, song, source);
        // Gives back the reference that came with the taken song; song must not be used after
        // this.
        song->Release();
        return true;
    }
    if (app->HistoryListHasFocus()) {
        if (CSongInfo* song = app->TakeSelectedHistorySong()) {
            players->LoadSongToDeck(deck, song, nullptr);
            song->Release();
            return true;
        }
    }
    return false;
}

bool CUserIOSongLoadController::BeginTrackStep(int32_t deck, int32_t rollId, SUserIOPlayerState& state,
                                               bool& handled)
{
    handled = true;
    CUserIOPlayers* players = GetUserIOPlayers();
    if (players == nullptr || !players->ReadPlayer(manager, deck, state))
        return false; // no engine: handled, nothing changes
    if (GetControllerMode() == kVCI300Mode && state.rollActive) {
        // The VCI-300's buttons halve or double a running loop roll instead.
        SendUserIOMessage(rollId, NewUserIOIntMessage(rollId, kDefaultDecks, deck, 1, 0));
        handled = false;
        return false;
    }
    // A locked, playing deck swallows the press, because handled is still true. In
    // kDisconnectedMode the lock does not count and the step goes on.
    return !(players->IsPlayingDeckLocked(deck) && GetControllerMode() != kDisconnectedMode);
}

bool CUserIOSongLoadController::PreviousTrack(int32_t deck)
{
    SUserIOPlayerState state;
    bool handled = true;
    if (!BeginTrackStep(deck, kAutoLoopHalf, state, handled))
        return handled;
    CUserIOPlayers* players = GetUserIOPlayers();
    // These flags describe the deck before the load, and the choice of start point below relies on
    // them.
    const bool reverse = state.reversed && state.playRequested;
    const bool free = !state.hasSong || !state.playRequested;
    bool loaded = false;
    // The restart window matters just for a song playing forward: at 0.6 s (600 ms) the previous
    // song is loaded, at 5 s the current one restarts. A stopped, empty or reversing deck goes
    // straight to the load.
    if (reverse || free || state.positionSeconds * 1000.0 < kRestartWindowMs) {
        CUserIOApplicationLink* app = GetUserIOApplicationLink();
        loaded = app != nullptr && app->LoadPreviousSongToDeck(deck);
    }
    if (!loaded) {
        // Reached when the window has passed or no previous song was loaded. A reversing deck
        // keeps its position, as a jump to the start would leave it nothing to play.
        if (!reverse)
            players->ResetPlayPosition(manager, deck);
    } else if ((state.internalMode && reverse) || (state.relativeMode && state.meanSpeed < 0.0)) {
        players->SetStartFromEnd(manager, deck);
    }
    return true;
}

bool CUserIOSongLoadController::NextTrack(int32_t deck)
{
    SUserIOPlayerState state;
    bool handled = true;
    if (!BeginTrackStep(deck, kAutoLoopDouble, state, handled))
        return handled;
    CUserIOPlayers* players = GetUserIOPlayers();
    const bool reverse = state.reversed && state.playRequested;
    const bool free = !state.hasSong || !state.playRequested;
    const bool beforeEnd = state.songLengthMs - state.positionSeconds * 1000.0 > kRestartWindowMs;
    // A deck playing backwards moves on only in the last second of its song: at 150 s of 200 s
    // there are 50000 ms left and the press does nothing, at 199.5 s there are 500 ms left and the
    // next song is loaded.
    if (reverse && state.hasSong && !free && beforeEnd)
        return true; // reversing through the track: stays
    CUserIOApplicationLink* app = GetUserIOApplicationLink();
    if (app != nullptr)
        app->LoadNextSongToDeck(deck);
    if (reverse) {
        // A reversing deck starts at the end so that it has a track to run back through. Otherwise
        // the position is reset in internal or relative mode, unless the first-marker button is
        // on; in other modes it is left alone.
        players->SetStartFromEnd(manager, deck);
    } else if ((state.internalMode || state.relativeMode) &&
               !(app != nullptr && app->IsElementOn(u"Play from First Marker Button"))) {
        players->ResetPlayPosition(manager, deck);
    }
    return true;
}

bool CUserIOSongLoadController::InstantDouble(int32_t deck)
{
    CUserIOPlayers* players = GetUserIOPlayers();
    if (players == nullptr)
        return true;
    // Prefers deck 0 or 2, by layout flag 0, and turns to 1 or 3, by flag 1, when that is the
    // target itself. With both flags set, doubling to deck 1 copies deck 0 and doubling to deck 0
    // copies deck 1. The second choice is odd and replaces an even one, so a deck is not copied
    // onto itself.
    int32_t source = players->GetDeckLayoutFlag(0) ? 0 : 2;
    if (source == deck)
        source = players->GetDeckLayoutFlag(1) ? 1 : 3;
    players->DuplicateDeck(source, deck);
    m_loadTime[size_t(deck)].store(UserIONow());
    m_loaded[size_t(deck)].store(true);
    return true;
}

UserIO_MessageData* CUserIOSongLoadController::MakeOutputMessage(UserIO_MessageData* spare, int32_t id, int32_t deck,
                                                                 int32_t property)
{
    // An invalid deck keeps this 0 and still gets a message, whereas an unlisted id on a valid
    // deck gets none.
    int32_t value = 0;
    if (ValidDeck(deck)) {
        const size_t d = static_cast<size_t>(deck);
        CUserIOPlayers* players = GetUserIOPlayers();
        switch (id) {
        case kLoadTrack:
            value = m_loadHeld[d].load() || m_doubleHeld[d].load() ? 1 : 0;
            break;
        case kLoadTrackAlwaysOn:
            // Rests at 1 and shows 2 while the last load is less than kLoadLightMs old. Without
            // the m_loaded test, a clock still below 1000 would show 2 before any load, as
            // m_loadTime starts at 0.
            value = m_loaded[d].load() && UserIONow() - m_loadTime[d].load() < kLoadLightMs ? 2 : 1;
            break;
        case kSongLoaded:
            value = players != nullptr && players->GetSong(manager, deck) != nullptr ? 1 : 0;
            break;
        case kContinuousMode:
            value = players != nullptr && players->IsContinuousPlay(deck) ? 1 : 0;
            break;
        case kPrevTrack:
            value = m_prevHeld[d].load() ? 1 : 0;
            break;
        case kNextTrack:
            value = m_nextHeld[d].load() ? 1 : 0;
            break;
        case kEjectTrack:
            value = m_ejectHeld[d].load() ? 1 : 0;
            break;
        default:
            return nullptr;
        }
    }
    return MakeUserIOIntOutput(spare, id, kDefaultDecks, deck, value, property);
}
