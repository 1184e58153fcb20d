/*
 * Turns presses of a deck's tap button into a tempo and stores it in the song. OnUserIOMessage
 * either diverts a press to grid editing or hands it to Tap, which walks m_state from kIdle over
 * kArmed and kFirstTap to kMeasuring and leaves the result in m_tapped. StoreTempo writes that
 * result to the song; it is reached from the set key, from the internal message named by
 * HardwareSetId, or from Run once the taps have stopped. Storing, cancelling or a new song on the
 * deck puts m_state back to kIdle and clears gTapDeck, which the controls of all decks share.
 */
#include "control/UserIOTapTempoControl.h"

#include "control/ControllerState.h"
#include "control/UserIOPlayers.h"
#include "core/MessageBus.h"
#include "core/MessageNames.h"
#include "core/StatusBarManager.h"
#include "core/UserIOMessageData.h"
#include "library/songs/SongInfo.h"
#include "library/songs/SongRecordServices.h"

#include <algorithm>

namespace {

constexpr int32_t kTapTempoInputs[] = {kTapTempo,       kTapTempoSet,    kTapTempoReset,     kTapTempoCancel,
                                       kTapTempoHalf,   kTapTempoDouble, kHardwareTapTempo, kTapTempoDeckChange};
constexpr int32_t kTapTempoOutputs[] = {kTapTempo, kTapTempoBPM, kTapTempoState};

// The deck being tapped, one for the whole program (-1 none).
std::atomic<int32_t> gTapDeck{-1};

constexpr double kHalfAbove = 30.0;
constexpr double kDoubleBelow = 300.0;

} // namespace

CUserIOTapTempoControl::CUserIOTapTempoControl(int32_t set, int32_t deck, CVirtualPlayerManager* manager)
    : CUserIODeckController(set, deck, manager), CTask(u"CUserIOTapTempoControl")
{
    // Inputs and outputs go under kDefaultDecks whatever set the caller passes, so the destructor
    // has to unregister with kDefaultDecks as well.
    CUserOutputController::deckSet = kDefaultDecks;
    CUserOutputController::pureOutputs = true;
    RegisterUserIOController(kTapTempoInputs, kTapTempoOutputs, this, this, deck, kDefaultDecks);
    RegisterMessageReceiver(kChangedSongDeck, this);
    RegisterMessageReceiver(HardwareSetId(), this);
}

CUserIOTapTempoControl::~CUserIOTapTempoControl()
{
    Stop();
    UnregisterMessageReceiver(HardwareSetId(), this);
    UnregisterMessageReceiver(kChangedSongDeck, this);
    UnregisterUserIOController(kTapTempoInputs, kTapTempoOutputs, this, this, Deck(), kDefaultDecks);
    // The shared deck is cleared only when it still names this deck, so deleting one control does
    // not end the tapping on another. A failed exchange writes the current value into its first
    // argument, hence the local copy.
    int32_t mine = Deck();
    gTapDeck.compare_exchange_strong(mine, -1);
}

bool CUserIOTapTempoControl::IsTapTempoDeckSelected()
{
    return gTapDeck.load() != -1;
}

int32_t CUserIOTapTempoControl::GetTapDeck()
{
    return gTapDeck.load();
}

void CUserIOTapTempoControl::GetFoldWindow(int32_t& upper, int32_t& lower)
{
    std::lock_guard<std::mutex> guard(m_lock);
    upper = m_upper;
    lower = m_lower;
}

// Drops the measurement and enters the given state. m_tapped is left as it is, so the kTapTempoBPM
// output keeps the last tempo; what marks it as stale is m_intervals at 0 with m_halfDoubled
// false. A window of 0 makes the next interval choose a new one.
void CUserIOTapTempoControl::Reset(int32_t state)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_ringWrite = 0;
        m_ringFill = 0;
        m_intervals = 0;
        m_halfDoubled = false;
        m_upper = 0;
        m_lower = 0;
    }
    m_state.store(state);
}

bool CUserIOTapTempoControl::OnUserIOMessage(int32_t id, const UserIO_MessageData& message)
{
    CUserIOPlayers* players = GetUserIOPlayers();
    const bool press = IsUserIOPress(message);
    switch (id) {
    case kTapTempo:
    case kHardwareTapTempo: {
        CSongInfo* song = players != nullptr ? players->GetSong(manager, Deck()) : nullptr;
        if (song != nullptr && song->IsBeatGridLocked()) {
            SetStatusBarMessage(u"Error: Cannot edit the bpm, bpm is locked.", false, kNoticeMs, 0);
            return true;
        }
        // Stored before the press test, because a release has to clear the held flag too.
        m_tapHeld.store(message.GetInt() != 0);
        if (!press)
            return true;
        if (players != nullptr && !players->AreBeatGridsDisabled()) {
            // With beat grids a tap places the grid: the deck goes into grid
            // edit and the press becomes a grid tap.
            if (GetGridEditDeck() != Deck())
                SendUserIOMessage(kGridEditMode, NewUserIOIntMessage(kGridEditMode, kDefaultDecks, Deck(), 1, 0));
            SendUserIOMessage(kGridTap, NewUserIOIntMessage(kGridTap, kDefaultDecks, Deck(), 1, 0));
            return true;
        }
        Tap();
        return true;
    }
    case kTapTempoSet:
        if (!press)
            return true;
        // A grid edit on this deck takes the set key first. Otherwise the store changes the song
        // record, so a message on another thread is queued for the GUI thread and handled again
        // there.
        if (AcceptGridEdit())
            return true;
        if (DeferUserIOToGuiThread(id, message))
            return true;
        StoreTempo();
        return true;
    case kTapTempoReset:
        if (!press)
            return true;
        // Works in two steps: the first press drops the measurement but keeps the deck armed, a
        // second one from kArmed leaves tap tempo altogether.
        if (m_state.load() > kArmed) {
            Reset(kArmed);
        } else if (m_state.load() == kArmed) {
            Reset(kIdle);
            gTapDeck.store(-1);
        }
        return true;
    case kTapTempoCancel:
        if (press) {
            Reset(kIdle);
            gTapDeck.store(-1);
        }
        return true;
    case kTapTempoHalf:
    case kTapTempoDouble:
        if (press)
            HalfOrDouble(id == kTapTempoDouble);
        return true;
    case kTapTempoDeckChange: {
        if (!press)
            return true;
        Reset(kIdle);
        // Moves the tapping to the next deck and wraps around: with 4 decks, deck 3 is followed by
        // 0. The lower bound of 1 keeps the remainder from dividing by zero. The press sent to the
        // next deck arms that deck's own control when beat grids are disabled.
        const int32_t count = std::max(1, players != nullptr ? players->GetControllerDeckCount() : 1);
        const int32_t from = gTapDeck.load() >= 0 ? gTapDeck.load() : Deck();
        const int32_t next = (from + 1) % count;
        gTapDeck.store(next);
        SendUserIOMessage(kTapTempo, NewUserIOIntMessage(kTapTempo, kDefaultDecks, next, 1, 0));
        return true;
    }
    default:
        return false;
    }
}

void CUserIOTapTempoControl::Tap()
{
    const uint32_t now = UserIONow();
    const int32_t state = m_state.load();
    // The arming press is not timed. Timing starts with the second press, so the first interval
    // comes from the third.
    if (state == kIdle) {
        m_state.store(kArmed);
        gTapDeck.store(Deck());
        return;
    }
    if (state == kArmed) {
        m_lastTap.store(now);
        Reset(kFirstTap);
        return;
    }
    SUserIOPlayerState player;
    CUserIOPlayers* players = GetUserIOPlayers();
    // Returns before m_lastTap moves, so the next press that finds the player measures from the
    // last press that was timed.
    if (players == nullptr || !players->ReadPlayer(manager, Deck(), player))
        return;
    // The unsigned difference stays right when the millisecond clock wraps around. Two presses in
    // the same millisecond give 0 and are dropped, which also keeps the folding loop below from
    // doubling 0 for ever.
    const int32_t interval = static_cast<int32_t>(now - m_lastTap.exchange(now));
    if (interval <= 0)
        return;
    bool startTask = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // The first interval of a run chooses the window (a run that half
        // or double began has none yet).
        if (state == kFirstTap || m_upper <= 0) {
            // The upper bound is twice the lower, so folding ends on exactly one value. A first
            // interval of 500 ms picks 375 to 750 ms, which is 80 to 160 bpm.
            if (interval <= 400) {
                m_upper = 500;
                m_lower = 250;
            } else if (interval < 600) {
                m_upper = 750;
                m_lower = 375;
            } else if (interval < 800) {
                m_upper = 1000;
                m_lower = 500;
            } else {
                m_upper = 1500;
                m_lower = 750;
            }
        }
        double folded = interval;
        // Makes up for missed or extra taps. In the window from 375 to 750, a skipped beat of 1000
        // ms becomes 500 and counts as 120 bpm; a double tap of 250 ms becomes 500 as well.
        while (folded > m_upper)
            folded /= 2.0;
        while (folded <= m_lower)
            folded *= 2.0;
        m_lastInterval = static_cast<int32_t>(folded);
        m_ring[size_t(m_ringWrite)] = static_cast<float>(60000.0 / folded);
        m_ringWrite = (m_ringWrite + 1) % kRingSize;
        m_ringFill = std::min(kRingSize, m_ringFill + 1);
        ++m_intervals;
        // Summing the first m_ringFill entries is enough: a run writes from index 0, and once the
        // ring is full all ten entries count, in whatever order.
        double sum = 0.0;
        for (int32_t i = 0; i < m_ringFill; ++i)
            sum += m_ring[size_t(i)];
        // The tempo of the track as it is, not as it plays.
        const double speed = player.meanSpeed > 0.0 ? player.meanSpeed : 1.0;
        // Taps at 126 bpm on a deck running at speed 1.05 give 120 for the song.
        m_tapped.store(sum / m_ringFill / speed);
        startTask = m_intervals >= kStoreAfterIntervals && m_autoStore.load();
    }
    // The state has to be set before Start, since Run stops the task when it finds another state
    // than kStorePending.
    m_state.store(startTask ? kStorePending : kMeasuring);
    if (startTask)
        Start();
}

// Leaves a tempo that counts as measured, so the set key can store it without a single tap. Going
// to kMeasuring also withdraws a pending automatic store: Run sees the change and stops.
void CUserIOTapTempoControl::HalfOrDouble(bool doubled)
{
    // The tapped tempo of this run, else the song's.
    bool measured = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        measured = m_intervals > 0 || m_halfDoubled;
    }
    double base = m_tapped.load();
    if (!measured) {
        CUserIOPlayers* players = GetUserIOPlayers();
        CSongInfo* song = players != nullptr ? players->GetSong(manager, Deck()) : nullptr;
        base = song != nullptr ? song->GetBpm() : 0.0;
    }
    double result = base;
    // Outside the limits the tempo stays unchanged: 300 is not doubled and 30 not halved, while
    // 290 still becomes 580.
    if (doubled ? base < kDoubleBelow : base > kHalfAbove)
        result = doubled ? base * 2.0 : base / 2.0;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_halfDoubled = true;
    }
    m_tapped.store(result);
    m_state.store(kMeasuring);
}

void CUserIOTapTempoControl::StoreTempo()
{
    bool measured = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        measured = m_intervals > 0 || m_halfDoubled;
    }
    CUserIOPlayers* players = GetUserIOPlayers();
    CSongInfo* song = players != nullptr ? players->GetSong(manager, Deck()) : nullptr;
    // Without a new measurement m_tapped may hold the tempo of an earlier run, which must not
    // reach this song.
    if (!measured || song == nullptr)
        return;
    song->SetBpm(m_tapped.load());
    if (ISongWriterLink* writer = songrecord::WriterLink())
        writer->QueueFullWrite(song);
    SendInternalMessage(kChangedSongInfo, song, this);
    SendInternalMessage(kUpdateLoopPanel, MessageData(Deck()), this);
    SendInternalMessage(kUpdateVisiblePlaylists, nullptr, this);
    Reset(kIdle);
    gTapDeck.store(-1);
}

float CUserIOTapTempoControl::GetPriority(uint32_t)
{
    return 1.0f;
}

void CUserIOTapTempoControl::Run()
{
    if (m_state.load() != kStorePending) {
        Stop();
        return;
    }
    const double tempo = m_tapped.load();
    // Written as a negated comparison so that a NaN stops the task too; the division below needs a
    // positive tempo.
    if (!(tempo > 0.0)) {
        Stop();
        return;
    }
    // At 120 bpm the wait is 5 * 60000 / 120 = 2500 ms. Each timed tap moves m_lastTap and so
    // starts the wait again.
    const uint32_t wait = static_cast<uint32_t>(kStoreAfterBeats * 60000.0 / tempo);
    if (UserIONow() - m_lastTap.load() <= wait)
        return;
    StoreTempo();
    Stop();
}

int32_t CUserIOTapTempoControl::HardwareSetId() const
{
    return CUserIODeckController::deck == 0 ? kTapTempoSetA : kTapTempoSetB;
}

bool CUserIOTapTempoControl::AcceptGridEdit()
{
    CUserIOPlayers* players = GetUserIOPlayers();
    if (players == nullptr || players->AreBeatGridsDisabled() || GetGridEditDeck() != Deck())
        return false;
    SendUserIOMessage(kGridEditAccept, NewUserIOIntMessage(kGridEditAccept, kDefaultDecks, Deck(), 1, 0));
    return true;
}

bool CUserIOTapTempoControl::OnMessage(int32_t id, void* data, void*)
{
    // A controller's tap button applies the tempo tapped on its deck (deck A,
    // or any other deck for B), as the set key does; the GUI thread sends it.
    if (id == HardwareSetId()) {
        // Follows the order of the set key, but returns false when nothing was measured.
        if (AcceptGridEdit())
            return true;
        bool measured = false;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            measured = m_intervals > 0 || m_halfDoubled;
        }
        if (!measured)
            return false;
        StoreTempo();
        return true;
    }
    if (id != kChangedSongDeck || static_cast<int32_t>(reinterpret_cast<intptr_t>(data)) != Deck())
        return false;
    Reset(kIdle);
    gTapDeck.store(-1);
    return true;
}

int32_t CUserIOTapTempoControl::GetValueKind(int32_t id)
{
    return id == kTapTempoBPM ? kUserIOFloatKind : kUserIOIntKind;
}

UserIO_MessageData* CUserIOTapTempoControl::MakeOutputMessage(UserIO_MessageData* spare, int32_t id, int32_t deck,
                                                              int32_t property)
{
    switch (id) {
    case kTapTempo: {
        // One controller mode gets the real state of the button; in the other modes the output is
        // a constant 1.
        const int32_t value = GetControllerMode() == kDenonHCXMode ? (m_tapHeld.load() ? 1 : 0) : 1;
        return MakeUserIOIntOutput(spare, id, CUserOutputController::deckSet, deck, value, property);
    }
    case kTapTempoBPM:
        return MakeUserIOFloatOutput(spare, id, CUserOutputController::deckSet, deck,
                                     static_cast<float>(m_tapped.load()), property);
    case kTapTempoState:
        return MakeUserIOIntOutput(spare, id, CUserOutputController::deckSet, deck, m_state.load(), property);
    default:
        return MakeUserIOIntOutput(spare, id, CUserOutputController::deckSet, deck, 0, property);
    }
}
