/*
 * Runs the pads, mode buttons and touch strip of one deck of a controller. The mode buttons set
 * m_padMode, which decides what Pad sends and, through DefaultStripMode, which strip mode goes
 * with it; ApplyStripMode turns a strip mode into the ids and scales under which touches,
 * positions and pinches are sent. Some of those messages come back to CUserIOTwitchControl, which
 * makes loop offsets, loop length steps and the return to an earlier strip mode of them. Both
 * classes share the owner's recursive lock, which message handlers wait for and output builders
 * merely try. The loop length arrives apart from that, through OnUserOutput into an atomic.
 */
#include "control/UserIOTwitchControl.h"

#include "control/ControllerState.h"
#include "control/UserIOPlayers.h"
#include "core/MessageBus.h"
#include "core/UserIOMessageData.h"
#include "deck/beatgrid/BeatGrid.h"
#include "deck/beatgrid/BeatGridHolder.h"
#include "library/songs/SongInfo.h"
#include "library/songs/SongMarker.h"
#include "platform/Clock.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int32_t kStripInputs[] = {kNovationTouchstrip_Touch,          kNovationTouchstrip_NeedleDrop_PosHi,
                                    kNovationTouchstrip_NeedleDrop_PosLo, kNovationTouchstrip_NeedleDrop_Pinch,
                                    kNovationTouchstrip_Jog,            kNovationTouchstrip_Shuttle_PosHi,
                                    kNovationTouchstrip_Shuttle_PosLo};
constexpr int32_t kStripOutputs[] = {kNovationTouchstrip_Mode, kNovationTouchstrip_LEDMode, kNovationTouchstrip_LED};

constexpr int32_t kTwitchInputs[] = {kShift,
                                     kPlayPause,
                                     kCue,
                                     kGridAdjustMode,
                                     kGridSlipMode,
                                     kTwitchSwipe,
                                     kTwitchDrop,
                                     kTwitchMode1,
                                     kTwitchMode2,
                                     kTwitchMode2Shift,
                                     kTwitchMode3,
                                     kTwitchMode3Shift,
                                     kTwitchMode4,
                                     kTwitchGrid,
                                     kTwitchGridShift,
                                     kTwitchAdjustLoopOffset,
                                     kTwitchAdjustLoopLengthReset,
                                     kTwitchAdjustLoopLength,
                                     kUpdateTwitchTouchStrip,
                                     kUpdateTwitchSlicer};
constexpr int32_t kTwitchOutputs[] = {kTwitchSwipe, kTwitchDrop,         kTwitchMode1,         kTwitchMode2,
                                      kTwitchMode3, kTwitchMode4,        kTwitchGrid,          kTwitchLoopRangeLow,
                                      kTwitchLoopRangeHigh, kTwitchDisplayMode};

constexpr int32_t kTwitchPadCount = 8;
// Pad lights: a stored hot cue, a pad that can be played, the playing one.
constexpr float kCueLit = 79.0f / 127.0f;
constexpr float kSliceLit = 15.0f / 127.0f;
constexpr float kPadReady = 115.0f / 127.0f;

// The saved loop of a song slot, when it holds one (milliseconds).
bool ReadLoopSlot(CSongInfo* song, int32_t slot, int32_t& start, int32_t& end)
{
    if (song == nullptr || slot < 0 || slot >= CSongInfo::kLoopCount)
        return false;
    // Both ends are copied out under the song data lock, so callers hold no pointer to a marker
    // that may change after the lock is gone.
    std::lock_guard<CLock> guard(CSongInfo::SongDataLock());
    const CSongMarker* loop = song->GetLoop(slot);
    // A slot counts as filled when its start lies before its end and the end is not negative. The
    // start alone may be negative: -50 to 2000 is accepted.
    if (loop == nullptr || !(loop->start < loop->end && loop->end >= 0))
        return false;
    start = loop->start;
    end = loop->end;
    return true;
}

bool HasCuePoint(CSongInfo* song, int32_t index)
{
    if (song == nullptr)
        return false;
    // A marker may exist without being set; a start of -1 means that there is no cue.
    std::lock_guard<CLock> guard(CSongInfo::SongDataLock());
    const CSongMarker* cue = song->GetCuePoint(index);
    return cue != nullptr && cue->start != -1;
}

} // namespace

// ---- touch strip ----

CUserIONovationTouchStrip::CUserIONovationTouchStrip(CUserIOTwitchControl* owner, int32_t deckSet, int32_t deck)
    : CTask(u"Twitch needle drop"), m_owner(owner), m_deck(deck), m_deckSet(deckSet)
{
    // The strip registers itself as a controller of its own but keeps its state under the owner's
    // lock, so the owner has to outlive it.
    CUserOutputController::deckSet = deckSet;
    CUserOutputController::pureOutputs = true;
    RegisterUserIOController(kStripInputs, kStripOutputs, this, this, deck, deckSet);
}

CUserIONovationTouchStrip::~CUserIONovationTouchStrip()
{
    Stop();
    UnregisterUserIOController(kStripInputs, kStripOutputs, this, this, m_deck, m_deckSet);
}

CUserIONovationTouchStrip::SConfig CUserIONovationTouchStrip::Config() const
{
    std::lock_guard<std::recursive_mutex> hold(m_owner->Lock());
    return m_config;
}

bool CUserIONovationTouchStrip::IsTouched() const
{
    std::lock_guard<std::recursive_mutex> hold(m_owner->Lock());
    return m_touched;
}

// Fills the configuration the message handler works from. The value in configuration selects which
// input moves the position: 0 and 1 the needle drop pair, 16 the jog, 33 the shuttle pair. An id
// of -1 means that nothing is sent for that event. An unknown mode leaves the configuration as it
// was.
void CUserIONovationTouchStrip::ApplyStripMode(int32_t mode)
{
    std::lock_guard<std::recursive_mutex> hold(m_owner->Lock());
    SConfig& c = m_config;
    switch (mode) {
    case 0:
    case 6:
        c.configuration = 1;
        c.positionId = mode == 0 ? kSliceQuantization : kTwitchAdjustLoopOffset;
        c.positionScale = mode == 0 ? 1.0f / 512.0f : 1.0f / 128.0f;
        c.touchId = -1;
        c.pinchId = mode == 0 ? kSliceDomainSize : kTwitchAdjustLoopLength;
        c.pinchScale = 1.0f;
        c.releaseId = mode == 0 ? -1 : kTwitchAdjustLoopLengthReset;
        // In modes 0 and 6 a position is held back until the touch has lasted a while, so that a
        // second finger can turn it into a pinch first. The lift sends the position as well, which
        // covers a tap shorter than the delay.
        c.touchDelay = true;
        c.sendOnRelease = true;
        return;
    case 1:
        c.configuration = 16;
        c.positionId = kStripNudge;
        c.positionScale = 1.0f / 512.0f;
        c.touchId = -1;
        break;
    case 2:
        c.configuration = 16;
        c.positionId = kStripScratch;
        c.positionScale = 1.0f / 512.0f;
        c.touchId = kStripTouchScratch;
        c.touchScale = 1.0f;
        break;
    case 3:
        c.configuration = 0;
        c.positionId = kStripDrop;
        c.positionScale = 1.0f / 512.0f;
        c.touchId = -1;
        break;
    case 4:
        c.configuration = 33;
        c.positionId = kStripSeek;
        c.positionScale = 1.0f / 64.0f;
        c.touchId = kStripTouch;
        c.touchScale = 1.0f;
        break;
    case 5:
        c.configuration = 16;
        c.positionId = kStripScratch;
        c.positionScale = 0.003f;
        c.touchId = -1;
        break;
    default:
        return;
    }
    // Modes 1 to 5.
    c.touchDelay = false;
    c.sendOnRelease = false;
    // Makes the next Run end a needle drop that is still waiting from the former mode; its
    // position would otherwise go out under the new id.
    m_cancel = true;
}

void CUserIONovationTouchStrip::Send(int32_t id, float value)
{
    if (id < 0)
        return;
    SendUserIOMessage(id, NewUserIOFloatMessage(id, m_deckSet, m_deck, value, -1));
}

// Sends the last position, or holds it back while the touch is younger than kTouchDelayMs. The
// first early position starts the task, whose runs come back here with fromTask set until the
// delay is over. By then m_lastPosition has followed the finger, so the newest position is sent
// and not the one that started the wait.
void CUserIONovationTouchStrip::NeedleDrop(bool fromTask)
{
    const bool early = m_config.touchDelay && platform::GetMilliseconds() - m_touchTime < kTouchDelayMs;
    if (early) {
        if (!fromTask) {
            // Clears a cancel left by a mode change, since this wait belongs to the new
            // configuration.
            m_cancel = false;
            if (!m_taskRunning) {
                m_taskRunning = true;
                Start();
            }
        }
        return;
    }
    Send(m_config.positionId, m_lastPosition * m_config.positionScale);
}

float CUserIONovationTouchStrip::GetPriority(uint32_t)
{
    std::lock_guard<std::recursive_mutex> hold(m_owner->Lock());
    // Follows m_taskRunning, which NeedleDrop sets before Start and Run clears before Stop.
    return m_taskRunning ? 1.0f : -1.0f;
}

void CUserIONovationTouchStrip::Run()
{
    std::lock_guard<std::recursive_mutex> hold(m_owner->Lock());
    // The task goes on while one finger rests on the strip, also after the delay. A lift, a pinch
    // or a mode change ends it, and both flags are cleared for the next touch.
    if (m_touched && !m_pinched && !m_cancel) {
        NeedleDrop(true);
        return;
    }
    m_cancel = false;
    m_taskRunning = false;
    Stop();
}

bool CUserIONovationTouchStrip::OnUserIOMessage(int32_t id, const UserIO_MessageData& message)
{
    std::lock_guard<std::recursive_mutex> hold(m_owner->Lock());
    const int32_t value = message.GetInt();
    switch (id) {
    case kNovationTouchstrip_Touch: {
        const bool touched = value != 0;
        // A repeated touch or lift is ignored, so the delay is not restarted and the release is
        // not sent twice.
        if (touched == m_touched)
            return true;
        m_touched = touched;
        if (touched && m_config.touchDelay)
            m_touchTime = platform::GetMilliseconds();
        if (!touched) {
            // A pinch stays noted until the finger lifts, even after its value has gone back to 0.
            // The lift then uses it up in place of sending a position, so ending a pinch does not
            // also move the slices or the loop offset.
            if (m_pinched)
                m_pinched = false;
            else if (m_config.sendOnRelease)
                Send(m_config.positionId, m_lastPosition * m_config.positionScale);
        }
        // Sent before the owner is told of the lift, because the owner may answer by switching the
        // strip mode, and with it touchId.
        if (m_config.touchId >= 0)
            Send(m_config.touchId, touched ? m_config.touchScale : 0.0f);
        SendUserIOMessage(kUpdateTwitchTouchStrip,
                          NewUserIOIntMessage(kUpdateTwitchTouchStrip, m_deckSet, m_deck, touched ? 1 : 0, -1));
        return true;
    }
    case kNovationTouchstrip_NeedleDrop_PosHi:
        // The high bits come first and are kept until the low seven arrive; the position is put
        // together at the low part.
        m_needleHigh = value & 3;
        return true;
    case kNovationTouchstrip_NeedleDrop_PosLo:
        if (m_config.configuration == 0 || m_config.configuration == 1) {
            // Gives 0 to 511: high 3 and low 127 make 384 + 127 = 511, which the scale of 1/512
            // turns into just under 1.
            m_lastPosition = static_cast<float>((m_needleHigh << 7) + (value & 0x7F));
            NeedleDrop(false);
        }
        return true;
    case kNovationTouchstrip_NeedleDrop_Pinch:
        if (value != 0) {
            m_pinched = true;
            // Values up to 20 count as 0 and 127 as 1. A value of 63 gives 43 / 107, about 0.40.
            if (m_config.pinchId >= 0)
                Send(m_config.pinchId, std::max(0.0f, (value - 20) / 107.0f) * m_config.pinchScale);
        } else if (m_config.releaseId >= 0) {
            Send(m_config.releaseId, 0.0f);
        }
        return true;
    case kNovationTouchstrip_Jog:
        if (m_config.configuration == 16)
            Send(m_config.positionId, static_cast<float>(value) * m_config.positionScale);
        return true;
    case kNovationTouchstrip_Shuttle_PosHi:
        m_shuttleHigh = value & 7;
        return true;
    case kNovationTouchstrip_Shuttle_PosLo:
        if (m_config.configuration == 33) {
            int32_t position = ((m_shuttleHigh & 7) << 7) + (value & 0x7F);
            // Of the ten bits received nine are kept. High 2 with low 0 is 256 and becomes -256,
            // which is -4.0 at the scale of 1/64; high 3 with low 127 is 511 and becomes -1.
            position &= 0x1FF;
            if (position & 0x100)
                position -= 0x200; // signed nine bits
            m_lastPosition = static_cast<float>(position);
            Send(m_config.positionId, m_lastPosition * m_config.positionScale);
        }
        return true;
    default:
        return false;
    }
}

int32_t CUserIONovationTouchStrip::GetValueKind(int32_t id)
{
    // Has to agree with MakeOutputMessage, which builds an int for the mode and floats for the
    // other two outputs.
    return id == kNovationTouchstrip_Mode ? kUserIOIntKind : kUserIOFloatKind;
}

UserIO_MessageData* CUserIONovationTouchStrip::MakeOutputMessage(UserIO_MessageData* spare, int32_t id,
                                                                  int32_t deck, int32_t property)
{
    // The hub's lock is held here: a busy control is not waited for (its
    // handlers may be sending through the hub); the value follows next tick.
    std::unique_lock<std::recursive_mutex> hold(m_owner->Lock(), std::try_to_lock);
    if (!hold.owns_lock())
        return nullptr;
    if (id == kNovationTouchstrip_Mode)
        return MakeUserIOIntOutput(spare, id, m_deckSet, deck, m_config.configuration, property);
    if (id == kNovationTouchstrip_LEDMode)
        return MakeUserIOFloatOutput(spare, id, m_deckSet, deck, 0.0f, property);
    if (id != kNovationTouchstrip_LED)
        return nullptr;
    CUserIOPlayers* players = GetUserIOPlayers();
    CVirtualPlayerManager* manager = m_owner->manager;
    float led = 0.0f;
    const int32_t c = m_config.configuration;
    if (c == 0 || c == 1) {
        if (m_config.positionId == kSliceQuantization) {
            SUserIOSlicerState slicer;
            if (players && players->ReadSlicer(manager, m_deck, slicer))
                led = slicer.quantization == 3    ? 0.03515625f
                      : slicer.quantization == 6  ? 0.24414063f
                      : slicer.quantization == 12 ? 0.5332031f
                      : slicer.quantization == 24 ? 0.96875f
                                                  : 0.0f;
        } else if (m_config.positionId == kTwitchAdjustLoopOffset) {
            const int32_t offset = m_owner->m_padMode == 7 ? m_owner->m_rollOffset : m_owner->m_autoLoopOffset;
            // The offsets -1, 0, 1 and 2 give 0, 1/3, 2/3 and 1; the lower limit lifts the first
            // of these to 0.008.
            led = std::clamp((offset + 1) / 3.0f, 0.008f, 1.0f);
        } else {
            SUserIOPlayerState state;
            if (players && players->ReadPlayer(manager, m_deck, state) && state.songLengthMs > 0.0) {
                // The length was checked to be above 0 before this division. A position before the
                // start or past the end leaves the light at 0.
                const double f = state.positionSeconds * 1000.0 / state.songLengthMs;
                if (f >= 0.0 && f <= 1.0)
                    led = static_cast<float>((f * 127.0 + 1.5) / 128.0);
            }
        }
    } else if (c == 16) {
        SUserIOSlicerState slicer;
        SUserIOPlayerState state;
        if (players && players->ReadSlicer(manager, m_deck, slicer) && slicer.running) {
            led = (slicer.currentSlice * 18 + 1) / 126.0f;
        } else if (players && players->ReadPlayer(manager, m_deck, state)) {
            // A platter turning at 33 1/3 per minute, at rest on the grid's
            // marker for the play position (the song's start without one).
            const double e = (MarkerSeconds(state.positionSeconds) - state.positionSeconds) / 60.0 * 33.333332;
            // The fraction of a turn since the marker. A turn takes 1.8 seconds, so 0.9 seconds
            // past the marker e is -0.5 and the light stands at 0.5.
            led = static_cast<float>(std::ceil(e) - e);
        }
    } else if (c == 33 && m_config.positionId == kStripSeek) {
        // Centred at 0.5 while untouched. Under a finger, position 0 also gives 0.5, and -256 is
        // held at 8 / 512 so that the light does not reach 0.
        led = m_touched ? std::max(8.0f, m_lastPosition + 256.0f) / 512.0f : 0.5f;
    }
    return MakeUserIOFloatOutput(spare, id, m_deckSet, deck, led, property);
}

double CUserIONovationTouchStrip::MarkerSeconds(double positionSeconds)
{
    // The grid is only tried: the lights never wait for an edit or the
    // audio thread; a busy grid keeps the marker last found.
    CUserIOPlayers* players = GetUserIOPlayers();
    CBeatGridHolder* holder = players ? players->GetGridHolder(m_owner->manager, m_deck) : nullptr;
    // Without grids the remembered marker is reset too, so a grid that is busy later cannot bring
    // back the marker of an earlier one.
    if (holder == nullptr || !holder->HasGrids())
        return m_markerSeconds = 0.0;
    bool gotLock = false;
    CBeatGrid* grid = holder->TryLock(gotLock);
    if (!gotLock)
        return m_markerSeconds;
    const CBeatGridMarker* marker = grid ? grid->FindMarkerAtSeconds(positionSeconds) : nullptr;
    // The time is copied while the grid is still locked, since the marker belongs to the grid.
    // Unlock is due even when TryLock gave no grid, because gotLock says that the lock was taken.
    m_markerSeconds = marker ? marker->time : 0.0;
    holder->Unlock();
    return m_markerSeconds;
}

// ---- pads and modes ----

int32_t CUserIOTwitchControl::DefaultStripMode(int32_t padMode)
{
    // The strip mode a pad mode starts with: 2 for the cue pads, 0 for both slicer modes, 6 for
    // the loop and roll modes, whose offset the strip then sets.
    switch (padMode) {
    case 0:
        return 2;
    case 1:
    case 2:
        return 0;
    case 4:
    case 5:
    case 7:
        return 6;
    default:
        return 1;
    }
}

CUserIOTwitchControl::CUserIOTwitchControl(int32_t set, int32_t deck, CVirtualPlayerManager* manager)
    : CUserIODeckController(set, deck, manager)
{
    CUserOutputController::deckSet = set;
    CUserOutputController::pureOutputs = true;
    propertyCount = kTwitchPadCount;
    // The strip is made and configured before this control registers, because the handlers reach
    // it through m_strip as soon as messages arrive.
    m_strip = std::make_unique<CUserIONovationTouchStrip>(this, set, deck);
    ApplyStrip();
    RegisterUserIOController(kTwitchInputs, kTwitchOutputs, this, this, deck, set);
    // Feeds OnUserOutput, which keeps the loop length as an exponent for the slicer size and the
    // roll lights.
    RegisterUserOutputReceiver(kAutoLoopLength, this, deck, set);
    RegisterMessageReceiver(kConnectedMode, this);
}

CUserIOTwitchControl::~CUserIOTwitchControl()
{
    UnregisterMessageReceiver(kConnectedMode, this);
    UnregisterUserOutputReceiver(kAutoLoopLength, this, CUserIODeckController::deck, CUserIODeckController::deckSet);
    UnregisterUserIOController(kTwitchInputs, kTwitchOutputs, this, this, CUserIODeckController::deck,
                               CUserIODeckController::deckSet);
    // Deleted after the registrations are gone, as the handlers use the strip, and here in the
    // body, while the lock that the strip borrows still exists.
    m_strip.reset();
}

int32_t CUserIOTwitchControl::PadMode() const
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    return m_padMode;
}

int32_t CUserIOTwitchControl::StripMode() const
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    return m_stripMode;
}

int32_t CUserIOTwitchControl::AutoLoopOffset() const
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    return m_autoLoopOffset;
}

int32_t CUserIOTwitchControl::RollOffset() const
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    return m_rollOffset;
}

void CUserIOTwitchControl::Send(int32_t id, int32_t value, int32_t property)
{
    SendUserIOMessage(id, NewUserIOIntMessage(id, CUserIODeckController::deckSet, CUserIODeckController::deck, value,
                                              property));
}

void CUserIOTwitchControl::ClearStrip()
{
    SendInternalMessage(kTwitchClearTouchStrip, MessageData(CUserIODeckController::deck), this);
}

void CUserIOTwitchControl::ApplyStrip()
{
    // Grid adjusting lays mode 5 over the strip without touching m_stripMode, so the chosen mode
    // returns by itself when it ends.
    m_strip->ApplyStripMode(m_gridAdjust ? 5 : m_stripMode);
}

void CUserIOTwitchControl::SetStripMode(int32_t mode)
{
    // The previous mode is kept only on a real change. Setting mode 3 twice would otherwise make 3
    // its own predecessor and lose the mode to go back to.
    if (mode != m_stripMode) {
        m_previousStripMode = m_stripMode;
        m_stripMode = mode;
    }
    ApplyStrip();
}

bool CUserIOTwitchControl::LoopPlaying() const
{
    CUserIOPlayers* players = GetUserIOPlayers();
    SUserIOPlayerState state;
    return players && players->ReadPlayer(manager, CUserIODeckController::deck, state) && state.looping;
}

void CUserIOTwitchControl::ApplySlicer()
{
    // The deck's slicer follows the pad mode (the second slicer mode keeps
    // the deck inside the sliced loop); outside the slicer modes it is off
    // and the loop panel is told to redraw.
    const bool slicing = m_padMode == 1 || m_padMode == 2;
    if (CUserIOPlayers* players = GetUserIOPlayers())
        players->SetSlicerEngaged(manager, CUserIODeckController::deck, slicing, m_padMode == 2 ? 1 : 0);
    if (!slicing)
        PostInternalMessage(kUpdateLoopPanel, MessageData(CUserIODeckController::deck), this);
}

// A pad with a saved loop switches that loop off when it is the one playing, and selects it
// otherwise. An empty pad takes over the loop now set on the deck. The decisions rest on the state
// read at the start, so selecting a slot does not change the answer to whether a loop was playing.
void CUserIOTwitchControl::SavedLoopPad(int32_t slot)
{
    CUserIOPlayers* players = GetUserIOPlayers();
    SUserIOPlayerState state;
    const int32_t player = CUserIODeckController::deck;
    if (!players || !players->ReadPlayer(manager, player, state))
        return;
    CSongInfo* song = players->GetSong(manager, player);
    int32_t start = 0, end = 0;
    if (ReadLoopSlot(song, slot, start, end)) {
        if (state.looping && slot == state.loopSlot) {
            players->SetLoopEnabled(manager, player, false, false);
        } else {
            // Selected and recalled; it plays at once when a loop played.
            players->SetLoopSlot(manager, player, slot);
            if (state.looping)
                players->EngageLoadedLoop(manager, player, EUserIOLoopStart::kFromStart);
        }
        return;
    }
    // With no loop set there is nothing to keep. Otherwise the slots are searched for the same
    // loop, with both ends less than 1 ms apart, and a match leaves everything as it is.
    // kAutoLoopSlot is skipped, so a loop found just there can still be given to a pad.
    if (!state.LoopSet())
        return;
    // An empty slot keeps the deck's loop unless a slot holds it already.
    for (int32_t n = 0; n < CSongInfo::kLoopCount; ++n)
        if (n != CSongInfo::kAutoLoopSlot && ReadLoopSlot(song, n, start, end) &&
            std::abs(start - state.loopInMs) < 1.0 && std::abs(end - state.loopOutMs) < 1.0)
            return;
    players->RefreshLoopSlotState(manager, player, slot);
    players->SetLoopSlot(manager, player, slot);
}

void CUserIOTwitchControl::SetPadMode(int32_t mode)
{
    const bool changed = mode != m_padMode;
    m_padMode = mode;
    // The strip goes to the default of the new pad mode. Choosing the current pad mode again keeps
    // the strip mode picked with the swipe or drop button, while the slicer is set in either case.
    if (changed)
        SetStripMode(DefaultStripMode(mode));
    ApplySlicer();
}

// Keeps the held slice pads in the order of their presses. A press sends its slice at once.
// Releasing the oldest pad passes on to the next oldest: with pads 0 and 2 held, letting go of 0
// sends a press of slice id kSlice1 + 2, and letting go of 2 then sends its release. A release of
// a later pad just takes it off the list.
void CUserIOTwitchControl::SlicerPad(int32_t pad, bool pressed)
{
    // Relies on the slice ids following one another from kSlice1 on.
    const int32_t id = kSlice1 + pad;
    const bool heldBefore = !m_heldSlices.empty();
    if (pressed) {
        m_heldSlices.push_back(id);
        m_lastSlicerPad = pad;
        Send(id, 1);
    } else if (!m_heldSlices.empty()) {
        if (m_heldSlices.front() != id) {
            m_heldSlices.erase(std::remove(m_heldSlices.begin(), m_heldSlices.end(), id), m_heldSlices.end());
        } else {
            m_heldSlices.erase(m_heldSlices.begin());
            if (!m_heldSlices.empty()) {
                Send(m_heldSlices.front(), 1);
                m_lastSlicerPad = pad;
            } else {
                Send(id, 0);
                m_lastSlicerPad = -1;
            }
        }
    }
    // Acts when the list goes from empty to filled or back, and not under a finger, where a new
    // configuration would cut into the gesture.
    if (heldBefore != !m_heldSlices.empty() && !m_strip->IsTouched())
        ApplyStrip();
}

void CUserIOTwitchControl::Pad(const UserIO_MessageData& message, bool shifted)
{
    const int32_t pad = message.property;
    // The property comes from the message and indexes the per-pad arrays below, so it is checked
    // first.
    if (pad < 0 || pad >= kTwitchPadCount)
        return;
    const bool pressed = IsUserIOPress(message);
    if (pressed)
        m_padPressedMode[pad] = m_padMode;
    // A release is handled in the mode its press was made in. With pad 2 pressed in mode 0 and the
    // mode changed to 7 meanwhile, the release still sends kCuePoint with 0; by the current mode
    // the cue would stay held.
    const int32_t mode = pressed ? m_padMode : m_padPressedMode[pad];
    if (shifted) {
        if (mode == 0) {
            Send(kCuePointDelete, pressed ? 1 : 0, pad);
        } else if (mode == 5 && pressed) {
            CUserIOPlayers* players = GetUserIOPlayers();
            SUserIOPlayerState state;
            if (players && players->ReadPlayer(manager, CUserIODeckController::deck, state)) {
                // The slot is selected before the clear is sent, and both name the same pad.
                players->SetLoopSlot(manager, CUserIODeckController::deck, pad);
                Send(kLoopClear, 1, pad);
            }
        }
        return;
    }
    switch (mode) {
    case 0:
        ClearStrip();
        Send(kCuePoint, pressed ? 1 : 0, pad);
        break;
    case 1:
    case 2:
        SlicerPad(pad, pressed);
        break;
    case 4:
        // The step sent is a power of two in sixteenths of a beat: offset 1 and pad 3 give step 4,
        // and 2^4 / 16 is one beat. The lights in MakeOutputMessage count the same way.
        if (pressed)
            Send(kAutoLoopSpecific, 1, m_autoLoopOffset + pad);
        break;
    case 5:
        if (pressed)
            SavedLoopPad(pad);
        break;
    case 7:
        if (pressed) {
            // The strip can move m_rollOffset while the pad is held, so the release uses the
            // offset of the press. Pad 2 pressed at offset 0 sends step 2 and releases step 2,
            // even if the offset is 1 by then.
            m_padRollOffset[pad] = m_rollOffset;
            Send(kAutoLoopRollSpecific, 1, pad + m_rollOffset);
        } else {
            Send(kAutoLoopRollSpecific, 0, pad + m_padRollOffset[pad]);
        }
        break;
    default:
        break;
    }
}

bool CUserIOTwitchControl::OnUserIOMessage(int32_t id, const UserIO_MessageData& message)
{
    // The lock is recursive because handlers come back to it: ApplyStripMode and IsTouched take it
    // again on the same thread.
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    const bool press = IsUserIOPress(message);
    CUserIOPlayers* players = GetUserIOPlayers();
    const int32_t player = CUserIODeckController::deck;
    switch (id) {
    case kShift:
        // Shift, the grid modes, play and cue are merely observed here. They return false, as an
        // unknown id does, while the control's own buttons return true.
        m_shift = press;
        ApplyStrip();
        return false;
    case kGridAdjustMode:
    case kGridSlipMode:
        // Both grid ids write the same flag, so the last message of either decides.
        m_gridAdjust = message.GetInt() == 1;
        ApplyStrip();
        return false;
    case kPlayPause:
    case kCue:
        if (press && GetControllerMode() == kNovationTwitchMode)
            ClearStrip();
        return false;
    case kTwitchSwipe:
        if (press) {
            ClearStrip();
            const int32_t fallback = DefaultStripMode(m_padMode);
            // Steps through 1, 2 and the default of the pad mode. In slicer mode, where the
            // default is 0, the order is 0, 1, 2, 0; with cue pads the default is 2 itself, which
            // leaves a toggle between 2 and 1.
            SetStripMode(m_stripMode == 1 ? 2 : m_stripMode == fallback ? 1 : fallback);
        }
        return true;
    case kTwitchDrop:
        if (press) {
            ClearStrip();
            // Goes to 3, then 4, then the default of the pad mode. With cue pads, 4 goes back to 3
            // instead.
            if (m_stripMode == 3)
                SetStripMode(4);
            else if (m_stripMode == 4 && m_padMode != 0)
                SetStripMode(DefaultStripMode(m_padMode));
            else
                SetStripMode(3);
        } else if (m_stripMode == 3 && m_needleHold) {
            // m_needleHold is set when the finger left the strip while this button was down; the
            // return to the former mode was put off until now, so several drops can be made while
            // holding it.
            m_needleHold = false;
            SetStripMode(m_previousStripMode);
        }
        return true;
    case kTwitchMode1:
        if (press && m_padMode != 0) {
            m_padMode = 0;
            // Does not go through SetPadMode, because strip modes 1, 2 and 4 are kept when
            // changing to the cue pads. Coming from the loop pads with strip mode 6, the strip
            // changes to 2.
            if (m_stripMode != 1 && m_stripMode != 2 && m_stripMode != 4)
                SetStripMode(DefaultStripMode(0));
            ApplySlicer();
        }
        return true;
    case kTwitchMode2:
    case kTwitchMode2Shift:
        if (press) {
            if (LoopPlaying() && players) {
                players->SetLoopEnabled(manager, player, false, false);
                // The playing loop becomes the range to slice. An exponent of 6 is 64 / 16 = 4
                // beats and is used as it is; a one beat loop has exponent 4, falls below 2 beats
                // and is taken eight times, as 8. The loop itself is switched off first.
                double beats = std::ldexp(1.0, m_loopExponent.load()) / 16.0;
                if (beats < 2.0)
                    beats *= 8.0;
                SetPadMode(2);
                players->SetSlicerDomainSize(manager, player, static_cast<int32_t>(beats));
            } else if (id == kTwitchMode2Shift) {
                SetPadMode(2);
            } else {
                // Toggles between the two slicer modes and enters from any other mode at 1.
                SetPadMode(m_padMode != 1 ? 1 : 2);
            }
        }
        return true;
    case kTwitchMode3:
        if (press)
            SetPadMode(m_padMode == 4 ? 5 : 4);
        return true;
    case kTwitchMode3Shift:
        if (press)
            SetPadMode(5);
        return true;
    case kTwitchMode4:
        if (press)
            SetPadMode(7);
        return true;
    case kUpdateTwitchSlicer:
        ApplySlicer();
        return true;
    case kTwitchGrid:
    case kTwitchGridShift:
        // Saved loops change the song's loop slots: on the GUI thread.
        if (press && m_padMode == 5) {
            // Checked here as well, since Pad tests the property later than this write.
            if (message.property >= 0 && message.property < kTwitchPadCount)
                m_padPressedMode[message.property] = 5; // a release meanwhile finds the mode
            if (DeferUserIOToGuiThread(id, message))
                return true;
        }
        Pad(message, id == kTwitchGridShift);
        return true;
    case kTwitchAdjustLoopOffset: {
        const float v = message.GetFloat();
        // With the strip's scale of 1/128, positions 0 to 511 arrive as 0 to 3.99 and become -1,
        // 0, 1 or 2. Converting a NaN or an infinity to an integer is undefined, so those count as
        // 0 first.
        const int32_t u = std::min(static_cast<int32_t>(std::isfinite(v) ? std::trunc(v) : 0.0f) - 1, 2);
        if (m_padMode == 4 || m_padMode == 5)
            m_autoLoopOffset = u;
        else if (m_padMode == 7)
            m_rollOffset = u;
        return true;
    }
    case kTwitchAdjustLoopLengthReset:
        m_lastLoopLength = -1;
        return true;
    case kTwitchAdjustLoopLength: {
        const float v = message.GetFloat();
        // Cuts the pinch into five steps, 0 to 4; a full pinch of 1.0 would give 5 and is limited
        // to 4. With -1 stored, the first value just sets the starting point. Going from 0.40 to
        // 0.65 then moves from step 2 to 3 and sends one doubling; a jump over several steps also
        // sends one.
        const int32_t t = std::min(static_cast<int32_t>(std::isfinite(v) ? std::trunc(v * 5.0f) : 0.0f), 4);
        if (LoopPlaying() && m_lastLoopLength >= 0 && m_lastLoopLength != t)
            Send(t < m_lastLoopLength ? kAutoLoopHalf : kAutoLoopDouble, 1);
        m_lastLoopLength = t;
        return true;
    }
    // Sent by the strip at each change of touch. A lift ends the length gesture and, in strip mode
    // 3, the needle drop: the former mode returns at once, or on the release of the drop button if
    // that is still held.
    case kUpdateTwitchTouchStrip:
        if (press) {
            m_needleHold = false;
        } else {
            m_lastLoopLength = -1;
            if (m_stripMode == 3) {
                const CUserIOMessageRef drop =
                    GetLastUserIOValue(kTwitchDrop, player, CUserIODeckController::deckSet, -1);
                if (drop && drop->GetInt() != 0)
                    m_needleHold = true;
                else
                    SetStripMode(m_previousStripMode);
            }
        }
        return true;
    default:
        return false;
    }
}

void CUserIOTwitchControl::OnUserOutput(const UserIO_MessageData& message)
{
    if (message.id != kAutoLoopLength)
        return;
    const double beats = message.GetFloat();
    // Keeps zero, negative and NaN lengths, and infinity, away from the logarithm and the
    // conversion.
    if (!(beats > 0.0) || !std::isfinite(beats))
        return;
    // Counts in sixteenths of a beat and rounds towards zero: half a beat is 8 sixteenths,
    // exponent 3, and 6 beats are 96 sixteenths, which gives 6. The value is atomic because this
    // method does not take m_lock.
    m_loopExponent.store(static_cast<int32_t>(std::trunc(std::log2(beats * 16.0))));
}

bool CUserIOTwitchControl::OnMessage(int32_t id, void*, void*)
{
    if (id != kConnectedMode || GetControllerMode() != kNovationTwitchMode)
        return false;
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    // Sets the modes directly; SetPadMode would choose strip mode 2 for the cue pads where 1 is
    // wanted on connecting. The previous mode is set too, so a needle drop cannot return to a mode
    // from before.
    m_stripMode = 1;
    m_previousStripMode = 1;
    m_padMode = 0;
    ApplyStrip();
    ApplySlicer();
    return false;
}

int32_t CUserIOTwitchControl::GetValueKind(int32_t id)
{
    // These three ids are built as floats in MakeOutputMessage, the rest as ints; a new output has
    // to be entered in both places.
    if (id == kTwitchGrid || id == kTwitchLoopRangeLow || id == kTwitchLoopRangeHigh)
        return kUserIOFloatKind;
    return kUserIOIntKind;
}

UserIO_MessageData* CUserIOTwitchControl::MakeOutputMessage(UserIO_MessageData* spare, int32_t id, int32_t deck,
                                                             int32_t property)
{
    // As the strip's: never wait for a handler while the hub's lock is held.
    std::unique_lock<std::recursive_mutex> hold(m_lock, std::try_to_lock);
    if (!hold.owns_lock())
        return nullptr;
    const int32_t set = CUserOutputController::deckSet;
    const int32_t pad = m_padMode;
    const int32_t offset = pad == 7 ? m_rollOffset : m_autoLoopOffset;
    switch (id) {
    case kTwitchSwipe:
        return MakeUserIOIntOutput(spare, id, set, deck, m_stripMode == 1 ? 1 : m_stripMode == 2 ? 2 : 0, property);
    case kTwitchDrop:
        return MakeUserIOIntOutput(spare, id, set, deck, m_stripMode == 3 ? 1 : m_stripMode == 4 ? 2 : 0, property);
    case kTwitchMode1:
        return MakeUserIOIntOutput(spare, id, set, deck, pad == 0, property);
    case kTwitchMode2:
        return MakeUserIOIntOutput(spare, id, set, deck, pad == 1 ? 1 : pad == 2 ? 2 : 0, property);
    case kTwitchMode3:
        return MakeUserIOIntOutput(spare, id, set, deck, pad == 4 ? 1 : pad == 5 ? 2 : 0, property);
    case kTwitchMode4:
        return MakeUserIOIntOutput(spare, id, set, deck, pad == 7, property);
    case kTwitchDisplayMode:
        return MakeUserIOIntOutput(spare, id, set, deck,
                                   (pad == 1 || pad == 2) ? 1 : (pad == 4 || pad == 5) ? 2 : pad == 7 ? 3 : 0,
                                   property);
    case kTwitchLoopRangeLow:
        // The beats of pad 0, and in the next case of pad 7, at the current offset: offset -1
        // spans 1/32 to 4 beats, offset 2 spans 1/4 to 32.
        return MakeUserIOFloatOutput(spare, id, set, deck, static_cast<float>(std::ldexp(1.0, offset) / 16.0),
                                     property);
    case kTwitchLoopRangeHigh:
        return MakeUserIOFloatOutput(spare, id, set, deck, static_cast<float>(std::ldexp(1.0, offset + 7) / 16.0),
                                     property);
    case kTwitchGrid: {
        CUserIOPlayers* players = GetUserIOPlayers();
        SUserIOPlayerState state;
        const bool known = players && players->ReadPlayer(manager, deck, state);
        float value = 0.0f;
        if (pad == 0) {
            value = players && HasCuePoint(players->GetSong(manager, deck), property) ? kCueLit : 0.0f;
        } else if (pad == 1 || pad == 2) {
            SUserIOSlicerState slicer;
            if (players && players->ReadSlicer(manager, deck, slicer) && slicer.currentSlice == property)
                value = kSliceLit;
        } else if (pad == 4) {
            // Lights the pad that would start the loop now playing: one beat is step 4, so at
            // offset 1 it is pad 3. The length is tested before the logarithm. A step outside the
            // eight pads lights none of them fully.
            const bool lit = known && state.looping && state.autoLoopBeats > 0.0 &&
                             static_cast<int32_t>(std::trunc(std::log2(state.autoLoopBeats * 16.0))) - offset ==
                                 property;
            value = lit ? 1.0f : kPadReady;
        } else if (pad == 5) {
            int32_t start = 0, end = 0;
            if (players && ReadLoopSlot(players->GetSong(manager, deck), property, start, end))
                value = known && state.looping && state.loopSlot == property ? 1.0f : kPadReady;
        } else if (pad == 7) {
            // The roll's length comes from m_loopExponent, not from the player state, and is
            // compared with the current offset, so the full light moves to another pad when the
            // strip shifts the range.
            value = known && state.rollActive && m_loopExponent.load() - offset == property ? 1.0f : kPadReady;
        }
        return MakeUserIOFloatOutput(spare, id, set, deck, value, property);
    }
    default:
        return nullptr;
    }
}
