/*
 * Runs a deck's cue buttons: it plays, stores and deletes cues, builds loops that start at a cue,
 * and lights the buttons. OnUserIOMessage first asks NeedsGuiThread whether the message should be
 * handed to the GUI thread, then sends it to one handler per kind of button. Modes, the held cue
 * and the pending out button are atomics, because handlers and lights share them. Song markers are
 * read under SongDataLock, in short blocks that end before the player is called.
 */
#include "control/UserIOCuePointControl.h"

#include "control/UserIOPlayers.h"
#include "core/ApplicationOptions.h"
#include "core/Lock.h"
#include "core/MessageNames.h"
#include "core/Timer.h"
#include "core/UserIOMessageData.h"
#include "library/songs/SongInfo.h"

#include <cmath>
#include <mutex>

namespace {

constexpr int32_t kCuePointInputs[] = {kCuePoint,          kCuePointIn,           kCuePointOut,       kCuePointSet,
                                       kCuePointNumark,    kCuePointPioneer,      kCuePointDelete,    kCuePointDeleteNumark,
                                       kCuePointInDelete,  kCuePointOutDelete,    kCuePointMode,      kCuePointOffset,
                                       kRecMode,           kRecModeOff,           kCuePointOffline,   kCuePointDeleteOffline};
constexpr int32_t kCuePointOutputs[] = {kCuePoint,     kCuePointIn,     kCuePointOut, kCuePointDelete,  kCuePointNumark,
                                        kCuePointMode, kCuePointOffset, kRecMode,     kCuePointOffline, kCuePointDeleteOffline};
constexpr int32_t kBusIds[] = {kGlobalSetCuePointMode, kGlobalResetCuePointModeOnButtonUp};

constexpr uint32_t kColours[] = {0xCC0000, 0xCC8800, 0x0000CC, 0xCCCC00, 0x00CC00, 0xCC00CC, 0x00CCCC, 0x8800CC};
// Written with eight digits from the start; kept so stored colours compare.
constexpr uint32_t kLaterColour = 0xCCCCCCCC;

// A position (seconds) as a cue position: whole milliseconds, not below 0.
int32_t CueMilliseconds(double seconds)
{
    // Rounds down, so 1.2347 s becomes 1234. Negative and NaN input gives 0, and the cap comes
    // before the cast because converting an out-of-range double to int is undefined.
    const double ms = std::floor(seconds * 1000.0);
    return ms > 0.0 ? static_cast<int32_t>(std::min(ms, 2147483647.0)) : 0;
}

bool ModeAllowsCues(const SUserIOPlayerState& state)
{
    // Trigger, CueIn and CueOut do nothing unless one of these modes is on; storing and deleting
    // do not ask.
    return state.internalMode || state.relativeMode;
}

} // namespace

uint32_t CUserIOCuePointControl::DefaultColour(int32_t index)
{
    // Indexes 0 to 7 take the palette in order. A negative index or one from 8 up gets
    // kLaterColour.
    if (index >= 0 && index < int32_t(sizeof kColours / sizeof kColours[0]))
        return kColours[index];
    return kLaterColour;
}

CUserIOCuePointControl::CUserIOCuePointControl(int32_t set, int32_t deck, CVirtualPlayerManager* manager)
    : CUserIODeckController(set, deck, manager)
{
    // Minus one means that no press is recorded; 0 could not serve, since it is a valid position
    // at the start of the song.
    for (auto& position : m_pressPositionMs)
        position.store(-1.0);
    CUserOutputController::deckSet = kDefaultDecks;
    // MakeOutputMessage only reads state. An output that consumed a flag while being built would
    // break this promise.
    CUserOutputController::pureOutputs = true;
    CUserOutputController::propertyCount = kHotCues;
    RegisterUserIOController(kCuePointInputs, kCuePointOutputs, this, this, deck, kDefaultDecks);
    for (int32_t id : kBusIds)
        RegisterMessageReceiver(id, this);
}

CUserIOCuePointControl::~CUserIOCuePointControl()
{
    for (int32_t id : kBusIds)
        UnregisterMessageReceiver(id, this);
    UnregisterUserIOController(kCuePointInputs, kCuePointOutputs, this, this, Deck(), kDefaultDecks);
}

bool CUserIOCuePointControl::ReadPlayer(SUserIOPlayerState& state)
{
    CUserIOPlayers* players = GetUserIOPlayers();
    return players != nullptr && players->ReadPlayer(manager, Deck(), state);
}

CSongInfo* CUserIOCuePointControl::Song()
{
    CUserIOPlayers* players = GetUserIOPlayers();
    return players != nullptr ? players->GetSong(manager, Deck()) : nullptr;
}

bool CUserIOCuePointControl::ReadCue(CSongInfo* song, int32_t index, int32_t& start, int32_t& end)
{
    // On failure start and end are left untouched, so callers set both to -1 beforehand and can
    // then treat a failed read like an unset cue.
    if (song == nullptr)
        return false;
    std::lock_guard<CLock> guard(CSongInfo::SongDataLock());
    const CSongMarker* cue = song->GetCuePoint(index);
    if (cue == nullptr)
        return false;
    start = cue->start;
    end = cue->end;
    return true;
}

// A cue counts as set once it has a position. (Stored cues carry an
// enabled byte, but a cue set here has none to raise, so the position
// decides.)
bool CUserIOCuePointControl::IsCueSet(CSongInfo* song, int32_t index)
{
    int32_t start = -1, end = -1;
    return ReadCue(song, index, start, end) && start != -1;
}

int32_t CUserIOCuePointControl::LinkedSlot(CSongInfo* song, int32_t index)
{
    if (song == nullptr)
        return -1;
    std::lock_guard<CLock> guard(CSongInfo::SongDataLock());
    const int32_t link = song->GetLoopLink(index);
    // Folds every link outside the loop table into -1, so callers may pass any result of 0 or more
    // straight to GetLoop.
    return link >= 0 && link < CSongInfo::kLoopCount ? link : -1;
}

void CUserIOCuePointControl::AnnounceMarkers(CSongInfo* song)
{
    PostInternalMessage(kSongMarkerChanged, song, this);
}

bool CUserIOCuePointControl::NeedsGuiThread(int32_t id, const UserIO_MessageData& message)
{
    // Mode changes and playing a set cue stay on the calling thread. Work that changes the song's
    // markers asks for the GUI thread, and ids not named below do so by default.
    const int32_t index = message.property;
    switch (id) {
    case kCuePointMode:
    case kCuePointOffset:
    case kRecMode:
    case kRecModeOff:
    case kCuePointOffline: // a set cue only plays
        return false;
    case kCuePointNumark:
        // In this mode the button deletes its cue instead of playing it, so the song changes.
        if (m_mode.load())
            return true;
        break;
    case kCuePointPioneer:
        // In record mode the button stores a cue even over one already set, so the check for a set
        // cue below must not be reached.
        if (m_recordMode.load())
            return true;
        break;
    case kCuePoint:
        break;
    default:
        return true;
    }
    // A trigger: a set cue plays at once; an unset one is stored where the
    // deck is now, by the GUI tick.
    if (index < 0 || index >= kHotCues || !IsUserIOPress(message))
        return false;
    if (IsCueSet(Song(), index))
        return false;
    SUserIOPlayerState state;
    // If the player cannot be read the entry keeps its value; when that is -1, Store uses the
    // position it reads itself.
    if (ReadPlayer(state))
        m_pressPositionMs[size_t(index)].store(CueMilliseconds(state.positionSeconds));
    return true;
}

bool CUserIOCuePointControl::OnUserIOMessage(int32_t id, const UserIO_MessageData& message)
{
    // A message that is not taken over by the deferral is handled right here, on the current
    // thread.
    if (NeedsGuiThread(id, message) && DeferUserIOToGuiThread(id, message))
        return true;
    const int32_t index = message.property;
    const bool hotCue = index >= 0 && index < kHotCues;
    switch (id) {
    case kCuePoint:
        return hotCue && Trigger(message, index);
    case kCuePointNumark:
        if (m_mode.load())
            return hotCue && Delete(kCuePointDeleteNumark, message, index);
        return hotCue && Trigger(message, index);
    case kCuePointPioneer:
        // Store checks the index itself, against kCueCount instead of kHotCues, so hotCue is not
        // tested on this path.
        if (m_recordMode.load())
            return IsUserIOPress(message) && Store(index, false);
        return hotCue && Trigger(message, index);
    case kCuePointSet:
        return IsUserIOPress(message) && Store(index, false);
    case kCuePointDelete:
    case kCuePointDeleteNumark:
        return hotCue && Delete(id, message, index);
    case kCuePointOffline:
        // The set check keeps Trigger from storing a new cue, as it would on the press of an unset
        // one.
        return hotCue && IsCueSet(Song(), index) && Trigger(message, index);
    case kCuePointDeleteOffline:
        if (!hotCue)
            return false;
        // One button does both jobs: an unset cue is stored on the press, a set one is deleted.
        if (!IsCueSet(Song(), index))
            return Trigger(message, index);
        return Delete(kCuePointDelete, message, index);
    case kCuePointIn:
        return hotCue && CueIn(message, index);
    case kCuePointOut:
        return hotCue && CueOut(message, index);
    case kCuePointInDelete:
    case kCuePointOutDelete:
        return hotCue && DeleteCueLoop(id, message, index);
    case kCuePointMode:
        return Mode(message);
    case kCuePointOffset:
        if (message.GetInt() != 0) {
            // Property 1 steps up and any other property steps down; the result is held between 0
            // and kMaxOffset.
            const int32_t step = index == 1 ? 1 : -1;
            m_offset.store(std::max(0, std::min(kMaxOffset, m_offset.load() + step)));
        }
        return true;
    case kRecMode:
        if (Song() == nullptr)
            return true;
        if (IsUserIOPress(message)) {
            const bool on = !m_recordMode.load();
            // The start time is stored before the flag, so a light that sees record mode on
            // already blinks from this press.
            m_recordBlinkStart.store(UserIONow());
            m_recordMode.store(on);
        }
        return true;
    case kRecModeOff:
        m_recordMode.store(false);
        return true;
    default:
        return false;
    }
}

bool CUserIOCuePointControl::Trigger(const UserIO_MessageData& message, int32_t index)
{
    SUserIOPlayerState state;
    CSongInfo* song = Song();
    // Returning false tells the caller that the message was not handled: no readable player, no
    // song or no suitable mode.
    if (!ReadPlayer(state) || song == nullptr || !ModeAllowsCues(state))
        return false;
    CUserIOPlayers* players = GetUserIOPlayers();
    int32_t start = -1, end = -1;
    ReadCue(song, index, start, end);
    const bool press = IsUserIOPress(message);
    if (start != -1 && state.sampleRate > 0.0) {
        if (press) {
            m_heldCue.store(index);
            players->TriggerHotCue(manager, Deck(), true, start);
            return true;
        }
        // A release always reaches the player in slip. Otherwise it does so only while a preview
        // is held and only for the cue pressed last: press 2, then 5, and releasing 2 sends
        // nothing while releasing 5 ends the preview.
        if (state.slipActive) {
            players->TriggerHotCue(manager, Deck(), false, start);
        } else if (!state.hotCuePreviewHeld) {
            m_heldCue.store(kNoCue);
            return true;
        } else if (m_heldCue.load() == index) {
            players->TriggerHotCue(manager, Deck(), false, start);
        }
        // Read again because the call above may have ended the preview. If one is still held,
        // m_heldCue stays so that its own button can end it.
        SUserIOPlayerState after;
        if (!ReadPlayer(after) || !after.hotCuePreviewHeld)
            m_heldCue.store(kNoCue);
        return true;
    }
    if (press)
        Store(index, true);
    return true;
}

bool CUserIOCuePointControl::Store(int32_t index, bool fromTrigger)
{
    if (index < 0 || index >= CSongInfo::kCueCount)
        return false;
    SUserIOPlayerState state;
    CSongInfo* song = Song();
    if (!ReadPlayer(state) || song == nullptr)
        return false;
    int32_t position = 0;
    // The exchange uses up the recorded press, so it cannot serve a later store, and it is cleared
    // even when this store does not use it.
    const double pressed = index < kHotCues ? m_pressPositionMs[size_t(index)].exchange(-1.0) : -1.0;
    // A recorded press of 12345 becomes the cue at 12345 ms for a trigger. Without one the
    // player's position is used, and a store that is not from a trigger falls back to 0 when the
    // sample rate is 0.
    if (fromTrigger && pressed >= 0.0)
        position = static_cast<int32_t>(pressed);
    else if (fromTrigger || state.sampleRate > 0.0)
        position = CueMilliseconds(state.positionSeconds);
    song->SetCuePoint(position, DefaultColour(index), index);
    // GetUserIOPlayers is not tested here because ReadPlayer above already fails without it.
    if (state.faderStart)
        GetUserIOPlayers()->RequestCueStore(manager, Deck());
    return true;
}

bool CUserIOCuePointControl::Delete(int32_t id, const UserIO_MessageData& message, int32_t index)
{
    if (message.GetInt() == 0)
        return false;
    CSongInfo* song = Song();
    int32_t start = -1, end = -1;
    if (!ReadCue(song, index, start, end))
        return false;
    {
        // The loop link goes in both cases below, whether the cue itself is deleted or only loses
        // its end.
        std::lock_guard<CLock> guard(CSongInfo::SongDataLock());
        song->SetLoopLink(index, -1);
    }
    // A cue at 1000 with its end at 5000 loses only the end; a cue whose end is -1 is deleted
    // whole.
    if (end == -1) {
        song->DeleteCuePoint(index);
        if (id == kCuePointDeleteNumark) {
            // Without the mode button held, delete mode ends after one deletion. With it held the
            // mode stays on for more, and m_usedWhileHeld makes the release of the button end it.
            const bool held = m_modeHeld.load();
            m_mode.store(held);
            if (held)
                m_usedWhileHeld.store(true);
        }
    } else {
        song->ClearCueEnd(index);
    }
    if (appoptions::IsSortCuesChronologically()) {
        std::lock_guard<CLock> guard(CSongInfo::SongDataLock());
        song->SortCuesChronologically();
    }
    return true;
}

bool CUserIOCuePointControl::CueIn(const UserIO_MessageData& message, int32_t index)
{
    SUserIOPlayerState state;
    CSongInfo* song = Song();
    int32_t start = -1, end = -1;
    if (!ReadPlayer(state) || !ModeAllowsCues(state) || !ReadCue(song, index, start, end))
        return false;
    // Normally this button acts as the cue trigger. Only while the out button of the same cue is
    // held does it take the other role below: jump to the loop's end and switch the loop off.
    if (index != m_pendingCueOut.load()) {
        if (start == -1) {
            Trigger(message, index);
            AnnounceMarkers(song);
        } else {
            PostInternalMessage(kSongSimpleLoopMarkerChanged, song, this);
            Trigger(message, index);
        }
        return true;
    }
    if (!IsUserIOPress(message))
        return true;
    // The out button is still down; without this flag its release would toggle the loop that is
    // switched off here.
    m_skipToggle.store(true);
    const int32_t slot = LinkedSlot(song, index);
    // The end of a linked loop takes precedence over the cue's own end. If the chosen one is -1
    // there is no jump, but the loop is still switched off.
    int32_t loopEnd = end;
    if (slot >= 0) {
        std::lock_guard<CLock> guard(CSongInfo::SongDataLock());
        loopEnd = song->GetLoop(slot)->end;
    }
    CUserIOPlayers* players = GetUserIOPlayers();
    if (loopEnd != -1)
        players->SeekToMs(manager, Deck(), loopEnd);
    players->SetLoopEnabled(manager, Deck(), false, false);
    return true;
}

bool CUserIOCuePointControl::CueOut(const UserIO_MessageData& message, int32_t index)
{
    SUserIOPlayerState state;
    CSongInfo* song = Song();
    int32_t start = -1, end = -1;
    if (!ReadPlayer(state) || !ModeAllowsCues(state) || !ReadCue(song, index, start, end) || start == -1)
        return false;
    CUserIOPlayers* players = GetUserIOPlayers();
    const bool press = IsUserIOPress(message);
    const int32_t linked = LinkedSlot(song, index);
    // The end may be in the cue itself or in its linked loop; either one makes the button control
    // an existing loop instead of creating one.
    bool hasEnd = end != -1;
    if (!hasEnd && linked >= 0) {
        std::lock_guard<CLock> guard(CSongInfo::SongDataLock());
        hasEnd = song->GetLoop(linked)->end != -1;
    }
    if (hasEnd) {
        // The press only arms the button and the action waits for the release, which gives the
        // cue's in button time to claim the pair.
        if (press) {
            m_pendingCueOut.store(index);
            m_skipToggle.store(false);
            return true;
        }
        const int32_t slot = linked >= 0 ? linked : index + kCueLoopSlotBase;
        // A loop that is not the current one is loaded and started. The skip flag then stops the
        // same release from switching it off again a few lines below.
        if (slot != state.loopSlot) {
            players->SetLoopSlot(manager, Deck(), slot);
            players->EngageLoadedLoop(manager, Deck(), EUserIOLoopStart::kFromHere);
            m_skipToggle.store(true);
        }
        // Read again since the slot may just have changed. An adjustment in progress is ended
        // first, and only without one does the release toggle the loop.
        SUserIOPlayerState now;
        ReadPlayer(now);
        if (now.loopInAdjust)
            players->SetLoopInAdjust(manager, Deck(), false);
        else if (now.loopOutAdjust)
            players->SetLoopOutAdjust(manager, Deck(), false);
        else if (!m_skipToggle.load())
            players->SetLoopEnabled(manager, Deck(), !now.looping, false);
        // Cleared only if it still names this cue: when out 1 and then out 2 are pressed,
        // releasing 1 leaves 2 pending.
        int32_t expected = index;
        m_pendingCueOut.compare_exchange_strong(expected, kNoCue);
        m_skipToggle.store(false);
        AnnounceMarkers(song);
        return true;
    }
    // No end yet: the cue's loop starts at the cue and ends where the out
    // button marks it.
    if (!press || !(state.positionSeconds * 1000.0 > start))
        return false;
    // A saved slot counts as free while its end is -1, and the first one wins: with 0 and 1 taken,
    // 2 is used. Search and claim share one lock so that no other holder of it can take the slot
    // in between.
    int32_t free = -1;
    {
        std::lock_guard<CLock> guard(CSongInfo::SongDataLock());
        for (int32_t n = 0; n < kSavedLoopSlots && free < 0; ++n)
            if (song->GetLoop(n)->end == -1)
                free = n;
        if (free >= 0) {
            song->SetLoopLink(index, free);
            CSongMarker* loop = song->GetLoop(free);
            loop->start = start;
            loop->kind = CSongMarker::kLoop;
        }
    }
    // The running loop is switched off before the slot changes. With every saved slot taken, the
    // slot derived from the cue's own index is used and no link is made.
    if (free >= 0) {
        players->SetLoopEnabled(manager, Deck(), false, false);
        players->SetLoopSlot(manager, Deck(), free);
    } else {
        players->SetLoopSlot(manager, Deck(), index + kCueLoopSlotBase);
    }
    SendInternalMessage(Deck() == 0 ? kOutAdjustButtonA : kOutAdjustButtonB, reinterpret_cast<void*>(intptr_t(1)),
                        this);
    // The release of this same press may already find an end, and without the flag it would switch
    // the new loop off.
    m_skipToggle.store(true);
    return true;
}

bool CUserIOCuePointControl::DeleteCueLoop(int32_t id, const UserIO_MessageData& message, int32_t index)
{
    CSongInfo* song = Song();
    if (song == nullptr)
        return false;
    {
        std::lock_guard<CLock> guard(CSongInfo::SongDataLock());
        const CSongMarker* cue = song->GetCuePoint(index);
        // A locked cue refuses both delete buttons before press and release are told apart.
        if (cue == nullptr || cue->locked != 0)
            return false;
    }
    if (!IsUserIOPress(message))
        return true;
    {
        std::lock_guard<CLock> guard(CSongInfo::SongDataLock());
        CSongMarker* cue = song->GetCuePoint(index);
        const int32_t link = song->GetLoopLink(index);
        CSongMarker* loop = link >= 0 && link < CSongInfo::kLoopCount ? song->GetLoop(link) : nullptr;
        const bool loopLocked = loop != nullptr && loop->locked != 0;
        // Deleting the in point clears the cue, its linked loop and the link. Deleting the out
        // point clears the loop and the cue's end but keeps the cue's start. A locked loop blocks
        // both.
        if (id == kCuePointInDelete && !loopLocked) {
            if (loop != nullptr) {
                loop->start = -1;
                loop->end = -1;
                loop->flag = 0;
            }
            cue->start = -1;
            cue->end = -1;
            song->SetLoopLink(index, -1);
        } else if (id == kCuePointOutDelete && loop != nullptr && !loopLocked) {
            loop->start = -1;
            loop->end = -1;
            loop->flag = 0;
            cue->end = -1;
            song->SetLoopLink(index, -1);
        }
    }
    song->ScheduleTagWrite();
    AnnounceMarkers(song);
    return true;
}

bool CUserIOCuePointControl::Mode(const UserIO_MessageData& message)
{
    // An absolute message sets the mode outright and drops the held state, so a later bus message
    // is not taken for use during a hold.
    if (message.isAbsolute) {
        m_mode.store(message.GetBool());
        m_modeHeld.store(false);
        return false;
    }
    if (IsUserIOPress(message)) {
        m_modeHeld.store(true);
        // A tap switches the mode and leaves it so. Holding the button, deleting a cue and letting
        // go ends the mode instead, because the release finds m_usedWhileHeld set.
        m_mode.store(!m_mode.load());
        return false;
    }
    m_modeHeld.store(false);
    // The exchange also resets the flag, so the next tap starts fresh.
    if (m_usedWhileHeld.exchange(false))
        m_mode.store(false);
    return true;
}

bool CUserIOCuePointControl::OnMessage(int32_t id, void* data, void*)
{
    if (id != kGlobalSetCuePointMode)
        return false;
    // While the button is held the message only counts as use and the mode ends on release.
    // Otherwise a non-null data turns the mode on and null turns it off.
    if (m_modeHeld.load())
        m_usedWhileHeld.store(true);
    else
        m_mode.store(data != nullptr);
    return true;
}

UserIO_MessageData* CUserIOCuePointControl::MakeOutputMessage(UserIO_MessageData* spare, int32_t id, int32_t deck,
                                                              int32_t property)
{
    const int32_t index = property;
    auto out = [&](int32_t value) {
        return MakeUserIOIntOutput(spare, id, CUserOutputController::deckSet, deck, value, property);
    };
    // These three outputs need no song and are answered first; the rest look the cue up below.
    switch (id) {
    case kCuePointMode:
        return out(m_mode.load() || m_modeHeld.load() ? 1 : 0);
    case kCuePointOffset:
        return out(m_offset.load());
    case kRecMode: {
        // Only property 0 carries the record light. It is lit for half of each period, counted
        // from the press that switched the mode.
        if (index != 0 || !m_recordMode.load())
            return out(0);
        CBlinkTimer blink;
        blink.duty = 0.5f;
        blink.periodMs = kRecordBlinkMs;
        blink.enabled = true;
        blink.startTime = m_recordBlinkStart.load();
        return out(blink.IsOnAt(UserIONow()) ? 1 : 0);
    }
    default:
        break;
    }
    CSongInfo* song = Song();
    int32_t start = -1, end = -1;
    // The index is tested before the song is asked, and a cue without a start counts as unset.
    const bool set = index >= 0 && index < kHotCues && ReadCue(song, index, start, end) && start != -1;
    switch (id) {
    case kCuePoint:
    case kCuePointDelete:
    case kCuePointDeleteOffline:
        return out(set ? 1 : 0);
    case kCuePointNumark:
        // 0 for an unset cue, 1 for a set one, and 2 for a set one while pressing the button would
        // delete it.
        return out(set ? (m_mode.load() ? 2 : 1) : 0);
    case kCuePointOffline: {
        // 3 stands for an unset cue. A set one gives 1 while it is the held cue and the player can
        // be read, otherwise 0.
        if (!set)
            return out(3);
        SUserIOPlayerState state;
        return out(m_heldCue.load() == index && ReadPlayer(state) ? 1 : 0);
    }
    case kCuePointIn:
    case kCuePointOut: {
        // An index at or beyond kLoopLinkCount has no link, so it is never looked up.
        const int32_t linked = index < CSongInfo::kLoopLinkCount ? LinkedSlot(song, index) : -1;
        SUserIOPlayerState state;
        // The loop counts as this cue's when it runs in the linked slot or in the slot derived
        // from the cue's index, the same two slots CueOut chooses between.
        const bool active = ReadPlayer(state) && state.looping &&
                            ((linked >= 0 && state.loopSlot == linked) || state.loopSlot == index + kCueLoopSlotBase);
        if (id == kCuePointIn) {
            if (!set)
                return out(0);
            // The in and out lights swap their codes: an active loop gives 3 here and 1 on the out
            // button, an idle one 1 here and 3 there. The out light also needs a link, and shows 0
            // without one.
            return out(index < CSongInfo::kLoopLinkCount && active ? 3 : 1);
        }
        if (index >= CSongInfo::kLoopLinkCount || linked < 0)
            return out(0);
        return out(active ? 1 : 3);
    }
    default:
        return out(0);
    }
}
