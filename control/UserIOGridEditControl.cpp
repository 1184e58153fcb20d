#include "control/UserIOGridEditControl.h"

#include "control/ControllerState.h"
#include "control/UserIOPlayers.h"
#include "core/MessageBus.h"
#include "core/MessageNames.h"
#include "core/StatusBarManager.h"
#include "core/UserIOMessageData.h"
#include "deck/beatgrid/BeatGrid.h"
#include "deck/beatgrid/BeatGridHolder.h"
#include "library/songs/SongInfo.h"

#include <cmath>
#include <memory>

namespace {

constexpr int32_t kGridInputs[] = {kGridEditMode, kGridEditFreezeMode, kGridEditAccept,   kGridEditReject,
                                   kGridSet,      kHardwareGridSet,    kGridClear,        kHardwareGridClear,
                                   kGridClearAll, kGridAdjust,         kGridAdjustLive,   kGridSlip,
                                   kGridSlipRelative, kGridAdjustAnchor, kGridTap,        kGridLockToggle};
constexpr int32_t kGridOutputs[] = {kGridEditMode, kGridSet, kGridClear};

// Slip steps of a relative knob (seconds per tick).
constexpr double kSlipPerTick = 0.01;
// Taps closer than this count as this far apart (no division by zero).
constexpr double kSmallestTapInterval = 0.00000001;
// A tapped tempo below this doubles until it is not.
constexpr double kSlowestTappedBpm = 50.0;
// From this many off-beat taps the tempo is taken from the taps.
constexpr int32_t kOffBeatTapsForTempo = 5;
// More taps than this off the new grid move its marker onto the first tap.
constexpr int32_t kOffTapsToMove = 3;

// Grid editing while this is set uses the position it froze at.
std::atomic<bool> gFreeze{false};
std::atomic<double> gFrozenPosition{0.0};

// The locked-grid refusal. (An earlier text read "beat gird".)
const char16_t kLockedGridText[] = u"Error: Cannot edit beat grid, beat grid is locked.";

void SendIntToDeck(int32_t id, int32_t deck, int32_t value)
{
    SendUserIOMessage(id, NewUserIOIntMessage(id, kDefaultDecks, deck, value, 0));
}

// Distance of x from the nearest whole number.
double OffWhole(double x)
{
    return std::fabs(x - std::round(x));
}

} // namespace

int32_t CUserIOGridEditControl::GetGridEditDeck()
{
    return ::GetGridEditDeck();
}

const char16_t* CUserIOGridEditControl::LockedGridText()
{
    return kLockedGridText;
}

bool CUserIOGridEditControl::IsFrozen()
{
    return gFreeze.load();
}

double CUserIOGridEditControl::GetFrozenPosition()
{
    return gFrozenPosition.load();
}

void CUserIOGridEditControl::MoveFrozenPosition(double seconds)
{
    if (!std::isfinite(seconds))
        return;
    double position = gFrozenPosition.load();
    while (!gFrozenPosition.compare_exchange_weak(position, position + seconds)) {
    }
}

CUserIOGridEditControl::CUserIOGridEditControl(int32_t set, int32_t deck, CVirtualPlayerManager* manager)
    : CUserIODeckController(set, deck, manager)
{
    CUserOutputController::deckSet = set;
    CUserOutputController::pureOutputs = true;
    RegisterUserIOController(kGridInputs, kGridOutputs, this, this, deck, set);
}

CUserIOGridEditControl::~CUserIOGridEditControl()
{
    UnregisterUserIOController(kGridInputs, kGridOutputs, this, this, Player(), CUserIODeckController::deckSet);
    ClearGridEditDeck(Player());
}

double CUserIOGridEditControl::EditPosition(const SUserIOPlayerState& state) const
{
    if (gFreeze.load() && ::GetGridEditDeck() == Player())
        return gFrozenPosition.load();
    return state.positionSeconds;
}

void CUserIOGridEditControl::ResetTaps()
{
    m_tapCount = 0;
    m_offBeatTaps = 0;
    m_firstRawTap = 0.0;
    m_tapOffset = 0.0;
}

bool CUserIOGridEditControl::OnUserIOMessage(int32_t id, const UserIO_MessageData& message)
{
    CUserIOPlayers* players = GetUserIOPlayers();
    SUserIOPlayerState state;
    if (players == nullptr || !players->ReadPlayer(manager, Player(), state))
        return false;
    const bool press = IsUserIOPress(message);
    const bool gridsOn = !players->AreBeatGridsDisabled();

    CSongInfo* song = players->GetSong(manager, Player());
    if (id != kGridLockToggle && song != nullptr && song->IsBeatGridLocked()) {
        if (id != kGridAdjustAnchor)
            SetStatusBarMessage(kLockedGridText, false, kLockedMessageMs, 0);
        return true;
    }
    if (!gridsOn && id == kGridAdjustAnchor)
        m_anchorHeld.store(false);
    if (!gridsOn && (id == kGridEditMode || id == kGridEditFreezeMode)) {
        SetGridEditDeck(-1);
        return true;
    }
    if (!gridsOn && id != kGridAdjustLive && id != kGridLockToggle)
        return true;

    switch (id) {
    case kGridEditMode:
    case kGridEditFreezeMode:
        if (press && state.hasSong)
            EnterGridEdit(id, *players, state);
        return true;
    case kGridEditAccept:
        if (press)
            Accept(*players);
        return true;
    case kGridEditReject:
        if (press)
            Reject(*players);
        return true;
    case kGridSet:
    case kHardwareGridSet:
    case kGridClear:
    case kHardwareGridClear: {
        const bool set = id == kGridSet || id == kHardwareGridSet;
        (set ? m_setHeld : m_clearHeld).store(press);
        if (press) {
            if (set)
                players->SetGridMarker(manager, Player(), EditPosition(state));
            else
                players->RemoveGridMarker(manager, Player(), EditPosition(state));
        } else {
            players->CommitGrid(manager, Player());
            SendInternalMessage(kGlobalSetCuePointMode, nullptr, this);
        }
        return true;
    }
    case kGridClearAll:
        if (press)
            players->ClearGridMarkers(manager, Player());
        else
            players->CommitGrid(manager, Player());
        return true;
    case kGridAdjust:
        Adjust(*players, state, message.GetFloat());
        return true;
    case kGridAdjustLive: {
        const double scale = state.platterScale > 0.0 ? state.platterScale : 1.0;
        players->JogNudge(manager, Player(), CUserIOPlayers::kSecondsPerTurn / scale * message.GetFloat());
        return true;
    }
    case kGridAdjustAnchor:
        if (press && !m_anchorHeld.load()) {
            if (CBeatGridHolder* holder = players->GetGridHolder(manager, Player())) {
                if (CBeatGrid* grid = holder->Lock()) {
                    m_anchorBeat.store(grid->TimeToBeat(EditPosition(state)));
                    holder->Unlock();
                }
            }
        }
        m_anchorHeld.store(press);
        return true;
    case kGridSlip:
        Slip(*players, message.GetFloat());
        return true;
    case kGridSlipRelative:
        Slip(*players, GetSignedRelativeValue(message) * kSlipPerTick);
        return true;
    case kGridTap:
        if (press)
            TapGrid(*players, state);
        return true;
    case kGridLockToggle:
        if (press)
            ToggleLock(*players);
        return true;
    default:
        return false;
    }
}

void CUserIOGridEditControl::EnterGridEdit(int32_t id, CUserIOPlayers& players, const SUserIOPlayerState& state)
{
    const int32_t editing = ::GetGridEditDeck();
    // The deck in grid edit keeps its edit: it is accepted before another
    // deck (or a second press of its own) ends it.
    if (editing >= 0)
        SendIntToDeck(kGridEditAccept, editing, 1);
    if (editing == Player())
        return;
    {
        std::lock_guard<std::mutex> hold(m_tapLock);
        ResetTaps();
    }
    gFreeze.store(id == kGridEditFreezeMode);
    gFrozenPosition.store(state.positionSeconds);
    if (CBeatGridHolder* holder = players.GetGridHolder(manager, Player()))
        holder->SetEditGrid(holder->CopyGrid());
    SetGridEditDeck(Player());
}

void CUserIOGridEditControl::Accept(CUserIOPlayers& players)
{
    ClearGridEditDeck(Player());
    if (CBeatGridHolder* holder = players.GetGridHolder(manager, Player()))
        holder->SetEditGrid(nullptr);
    players.CommitGrid(manager, Player());
    players.RequestSyncReevaluation(manager, Player());
}

void CUserIOGridEditControl::Reject(CUserIOPlayers& players)
{
    ClearGridEditDeck(Player());
    CBeatGridHolder* holder = players.GetGridHolder(manager, Player());
    if (holder == nullptr)
        return;
    bool restored = false;
    {
        std::lock_guard<CLock> hold(holder->EditLock());
        if (const CBeatGrid* backup = holder->GetEditGrid()) {
            holder->SetGrid(backup->Clone());
            restored = true;
        }
    }
    if (restored) {
        if (CSongInfo* song = players.GetSong(manager, Player()))
            song->UpdateBpmFromBeatGrid();
        SendInternalMessage(kUpdateVisiblePlaylists, nullptr, this);
        players.RequestSyncReevaluation(manager, Player());
    }
    holder->SetEditGrid(nullptr);
}

void CUserIOGridEditControl::Adjust(CUserIOPlayers& players, const SUserIOPlayerState& state, double offset)
{
    CBeatGridHolder* holder = players.GetGridHolder(manager, Player());
    CBeatGrid* grid = holder != nullptr ? holder->LockIfEnabled() : nullptr;
    if (grid == nullptr)
        return;
    const double position =
        m_anchorHeld.load() ? grid->BeatToTime(m_anchorBeat.load()) : EditPosition(state);
    if (CBeatGridMarker* marker = grid->FindMarkerAtSeconds(position)) {
        grid->SetTempoAtMarker(marker, position, offset);
        holder->BumpVersion();
        holder->MarkLiveChanged();
    }
    holder->Unlock();
    players.RequestSyncReevaluation(manager, Player());
}

void CUserIOGridEditControl::Slip(CUserIOPlayers& players, double offset)
{
    CBeatGridHolder* holder = players.GetGridHolder(manager, Player());
    CBeatGrid* grid = holder != nullptr ? holder->LockIfEnabled() : nullptr;
    if (grid == nullptr)
        return;
    grid->ShiftAllMarkers(offset);
    holder->BumpVersion();
    holder->MarkLiveChanged();
    holder->Unlock();
    players.RequestSyncReevaluation(manager, Player());
}

void CUserIOGridEditControl::ToggleLock(CUserIOPlayers& players)
{
    if (::GetGridEditDeck() == Player())
        SendIntToDeck(kGridEditAccept, Player(), 1);
    CSongInfo* song = players.GetSong(manager, Player());
    if (song == nullptr)
        return;
    const bool locking = !song->IsBeatGridLocked();
    if (locking)
        SendIntToDeck(kTapTempoCancel, Player(), 1);
    song->SetBeatGridLocked(locking, true);
    SendInternalMessage(kUpdateVisiblePlaylists, nullptr, this);
    SendInternalMessage(kChangedSongInfo, song, this);
}

void CUserIOGridEditControl::TapGrid(CUserIOPlayers& players, const SUserIOPlayerState& state)
{
    if (state.paused)
        return;
    Tap tap;
    tap.raw = state.positionSeconds;
    tap.snapped = tap.raw;
    double onset = 0.0;
    if (players.FindNearbyOnset(manager, Player(), tap.raw, kOnsetWindow, onset))
        tap.snapped = onset;

    std::lock_guard<std::mutex> hold(m_tapLock);
    if (m_tapCount == 0) {
        m_taps[0] = tap;
        m_tapCount = 1;
        m_offBeatTaps = 0;
        m_firstRawTap = tap.raw;
        m_tapOffset = 0.0;
        return;
    }
    if (m_tapCount >= kMaxTaps)
        return;
    CBeatGridHolder* holder = players.GetGridHolder(manager, Player());
    CBeatGrid* grid = holder != nullptr ? holder->LockIfEnabled() : nullptr;
    if (grid == nullptr)
        return;
    if (grid->IsEmpty()) {
        double interval = tap.snapped - m_taps[0].snapped;
        if (interval == 0.0)
            interval = kSmallestTapInterval;
        double bpm = 60.0 / interval;
        if (!(bpm > 0.0))
            bpm = kSlowestTappedBpm;
        while (bpm < kSlowestTappedBpm)
            bpm *= 2.0;
        grid->InsertMarker(m_taps[0].snapped / grid->GetSecondsPerUnit(), bpm);
        holder->BumpVersion();
        m_taps[size_t(m_tapCount++)] = tap;
        m_tapOffset = tap.raw - m_firstRawTap;
    } else {
        TapOnGrid(*grid, *holder, tap);
    }
    holder->MarkLiveChanged();
    holder->Unlock();
    players.RequestSyncReevaluation(manager, Player());
}

void CUserIOGridEditControl::TapOnGrid(CBeatGrid& grid, CBeatGridHolder& holder, const Tap& tap)
{
    m_taps[size_t(m_tapCount++)] = tap;
    m_tapOffset = tap.raw - m_firstRawTap;
    const double beat = grid.TimeToBeat(tap.snapped);
    const double bar = std::round(beat / 4.0);
    if (OffWhole(beat / 4.0) <= kBarWindow) {
        // Near a bar line: the line moves onto the tap.
        const double barBeat = 4.0 * bar;
        const double barTime = grid.BeatToTime(barBeat);
        if (CBeatGridMarker* marker = grid.FindMarkerAtBeat(barBeat)) {
            grid.SetTempoAtMarker(marker, barTime, tap.snapped - barTime);
            holder.BumpVersion();
        }
        m_offBeatTaps = 0;
        return;
    }
    if (OffWhole(beat) < kOffBeat)
        return;
    if (++m_offBeatTaps < kOffBeatTapsForTempo)
        return;
    // The taps keep missing the grid: their own tempo, from a running mean
    // of their intervals.
    double mean = m_taps[1].snapped - m_taps[0].snapped;
    for (int32_t i = 2; i < m_tapCount; ++i)
        mean = (mean + (m_taps[size_t(i)].snapped - m_taps[size_t(i - 1)].snapped)) / 2.0;
    CBeatGridMarker* marker = grid.FindMarkerAtSeconds(m_taps[0].snapped);
    if (marker != nullptr && mean > 0.0) {
        grid.SetMarkerBPM(marker, 60.0 / mean);
        int32_t off = 0;
        for (int32_t i = 0; i < m_tapCount; ++i)
            if (OffWhole(grid.TimeToBeat(m_taps[size_t(i)].snapped)) >= kOffBeat)
                ++off;
        if (off > kOffTapsToMove)
            grid.MoveMarker(marker, m_taps[0].snapped / grid.GetSecondsPerUnit());
        holder.BumpVersion();
    }
    ResetTaps();
}

UserIO_MessageData* CUserIOGridEditControl::MakeOutputMessage(UserIO_MessageData* spare, int32_t id,
                                                               int32_t outputDeck, int32_t property)
{
    int32_t value = 0;
    if (id == kGridEditMode)
        value = ::GetGridEditDeck() == outputDeck ? 1 : 0;
    else if (id == kGridSet)
        value = m_setHeld.load() ? 1 : 0;
    else if (id == kGridClear)
        value = m_clearHeld.load() ? 1 : 0;
    else
        return nullptr;
    return MakeUserIOIntOutput(spare, id, CUserOutputController::deckSet, outputDeck, value, property);
}
