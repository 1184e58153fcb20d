#include "deck/TurntableDecoder.h"

#include "deck/beatgrid/BeatGrid.h"
#include "deck/beatgrid/BeatGridHolder.h"
#include "deck/cache/VAdariroDodAzadoz.h"
#include "formats/BufferReader.h"
#include "library/songs/SongInfo.h"
#include "library/songs/SongMarker.h"
#include "platform/Clock.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace {

constexpr double kPi = 3.14159265358979323846;

// Every live engine, for the coordinator-wide questions an engine asks on
// the audio thread (how many are locked, which one is the tempo master).
// Slots are claimed and released on the GUI thread; readers only load.
constexpr int kMaxEngines = 64;
std::array<std::atomic<CTurntableDecoder*>, kMaxEngines> gEngines{};

void RegisterEngine(CTurntableDecoder* engine)
{
    for (auto& slot : gEngines) {
        CTurntableDecoder* expected = nullptr;
        if (slot.compare_exchange_strong(expected, engine))
            return;
    }
}

void UnregisterEngine(CTurntableDecoder* engine)
{
    for (auto& slot : gEngines) {
        CTurntableDecoder* expected = engine;
        if (slot.compare_exchange_strong(expected, nullptr))
            return;
    }
}

int CountLockedEngines()
{
    int count = 0;
    for (auto& slot : gEngines) {
        CTurntableDecoder* engine = slot.load();
        if (engine != nullptr && engine->IsLocked())
            ++count;
    }
    return count;
}

CTurntableDecoder* FindTempoMaster(CSyncCoordinatorLink* coordinator)
{
    if (coordinator == nullptr)
        return nullptr;
    for (auto& slot : gEngines) {
        CTurntableDecoder* engine = slot.load();
        if (engine != nullptr && coordinator->IsTempoMaster(engine))
            return engine;
    }
    return nullptr;
}

// The pending instant-double pair: written on the GUI thread, taken whole by
// the target's next block.
std::mutex gHandoverMutex; // GUI side only: makes the pair's two stores one step
std::atomic<CTurntableDecoder*> gHandoverSource{nullptr};
std::atomic<CTurntableDecoder*> gHandoverTarget{nullptr};

// Cross-fade weights of the old fragment: 1 for the first 3584 entries, then
// half a cosine down to 0.
struct CrossfadeTable {
    std::array<float, CTurntableDecoder::kCrossfadeTableSize> w{};
    CrossfadeTable()
    {
        for (int k = 0; k < CTurntableDecoder::kCrossfadeTableSize; ++k)
            w[size_t(k)] = k < 3584 ? 1.0f : static_cast<float>(std::cos((k - 3584) * kPi / 512.0) * 0.5 + 0.5);
    }
};
const CrossfadeTable& Crossfades()
{
    static const CrossfadeTable table;
    return table;
}

bool IsAllOnes(float v)
{
    uint32_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    return (bits & 0x7f800000u) == 0x7f800000u;
}

float FlushTiny(float v)
{
    return std::fabs(v) < 2e-32f ? 0.0f : v;
}

double Sign(double x)
{
    return x < 0.0 ? -1.0 : 1.0;
}

} // namespace

float CTurntableDecoder::CrossfadeWeight(int k)
{
    return Crossfades().w[size_t(std::min(std::max(k, 0), kCrossfadeTableSize - 1))];
}

CTurntableDecoder::CTurntableDecoder() : m_velocityManager(this)
{
    (void)Crossfades();
    m_resampler.SetKind(CResampler::kTableSinc);
    ComputeFilterCoefficients(44100.0);
    ResetTrackingParameters();
    RegisterEngine(this);
}

CTurntableDecoder::~CTurntableDecoder()
{
    Unregister(); // the sync coordinator keeps no pointer to a gone engine
    UnregisterEngine(this);
    CTurntableDecoder* self = this;
    if (gHandoverSource.load() == self || gHandoverTarget.load() == self) {
        std::lock_guard<std::mutex> guard(gHandoverMutex);
        gHandoverSource.store(nullptr);
        gHandoverTarget.store(nullptr);
    }
}

bool CTurntableDecoder::OnMessage(int32_t, void*, void*)
{
    return false;
}

UserIO_MessageData* CTurntableDecoder::MakeOutputMessage(UserIO_MessageData*, int32_t, int32_t, int32_t)
{
    return nullptr;
}

void CTurntableDecoder::ResetTrackingParameters()
{
    m_platterPosition = 0.0;
    m_previousPlatterPosition = 0.0;
}

// ------------------------------------------------------------------ song

void CTurntableDecoder::SetSong(CSongInfo* song, VAdariroDodAzadoz* cache, CBufferReader* reader)
{
    {
        std::lock_guard<CLock> guard(m_engineLock);
        m_lockHeld.store(true);
        const int32_t mode = GetSyncMode();
        SetLocked(false);
        SetWasLocked(false);
        SetSyncMode(kSyncOff, true);
        SetReevaluateMultiple(true);
        if (mode > kTempoSyncArmed) {
            int32_t next = m_armed.load() ? kTempoSyncArmed : kTempoSync;
            if (song == nullptr || song->GetBpm() <= 0.0)
                next = kSyncOff;
            SetSyncMode(next, true);
        }
        m_song.store(song, std::memory_order_release);
        m_cache.store(cache, std::memory_order_release);
        m_reader.store(reader, std::memory_order_release);
        m_peak[0].store(kSilentPeak);
        m_peak[1].store(kSilentPeak);
        m_positionChanged = true;
        m_haveLastRead = false;
        if (m_paused.load()) {
            m_brakeRamp = 0.0;
            m_startRamp = 0.0;
        }
        m_mainCueMs.store(0.0);
        ClearLoop();
        ResetTrackingParameters();
        m_velocityManager.SetBaseBpm(song != nullptr ? song->GetBpm() : 0.0);
        m_lockHeld.store(false);
    }
    RefreshHotCueCopies();
}

void CTurntableDecoder::RefreshHotCueCopies()
{
    std::lock_guard<CLock> guard(m_markerLock);
    CSongInfo* song = GetSong();
    for (int i = 0; i < 5; ++i) {
        m_hotCues[size_t(i)] = -1;
        if (song == nullptr)
            continue;
        const CSongMarker* marker = song->GetCuePoint(i);
        if (marker != nullptr && marker->start >= 0)
            m_hotCues[size_t(i)] = marker->start;
    }
}

int32_t CTurntableDecoder::GetHotCuePosition(int i)
{
    if (i < 0 || i >= 5)
        return -1;
    std::lock_guard<CLock> guard(m_markerLock);
    return m_hotCues[size_t(i)];
}

void CTurntableDecoder::ClearLoop()
{
    m_loopActive.store(false);
    m_loopInMs.store(-1.0);
    m_loopOutMs.store(-1.0);
    m_autoLoopBeats.store(0.0);
}

void CTurntableDecoder::CopyAutoLoopFrom(CTurntableDecoder* other)
{
    if (other == nullptr || other == this)
        return;
    m_loopInMs.store(other->m_loopInMs.load());
    m_loopOutMs.store(other->m_loopOutMs.load());
    m_autoLoopBeats.store(other->m_autoLoopBeats.load());
    m_loopLocked.store(other->m_loopLocked.load());
    m_loopActive.store(other->m_loopActive.load());
}

void CTurntableDecoder::RestartPlatterRing()
{
    m_platterPosition = m_position;
    m_previousPlatterPosition = m_position;
}

void CTurntableDecoder::SeekToCue(int cue)
{
    CSongInfo* song = GetSong();
    if (song == nullptr || cue < 0 || cue >= 5)
        return;
    const int32_t startMs = GetHotCuePosition(cue);
    if (startMs < 0)
        return;
    SeekToMs(startMs, false);
}

// -------------------------------------------------------------- position

void CTurntableDecoder::ResetPlayPosition()
{
    std::lock_guard<CLock> guard(m_engineLock);
    m_position = 0.0;
    m_blockStartPosition = 0.0;
    m_keyLockHead = 0.0;
    ResetTrackingParameters();
    m_positionChanged = true;
    m_positionJumpCountdown = 2;
    PublishState();
}

void CTurntableDecoder::SetDeckActive(bool active)
{
    std::lock_guard<CLock> guard(m_engineLock);
    m_deckActive.store(active);
}

void CTurntableDecoder::SeekToMs(double ms, bool keepRamps)
{
    if (!std::isfinite(ms))
        return;
    std::lock_guard<CLock> guard(m_engineLock);
    m_lockHeld.store(true);
    if (m_censor.load()) {
        std::lock_guard<CLock> syncGuard(GetLock());
        m_censorStartMs = ms;
    }
    SeekLocked(ms, keepRamps);
    m_lockHeld.store(false);
}

void CTurntableDecoder::SeekLocked(double ms, bool keepRamps)
{
    if (!std::isfinite(ms))
        return;
    m_position = ms / 1000.0;
    m_blockStartPosition = m_position;
    m_censorReturnPosition = m_position;
    m_positionJumpCountdown = 0;
    if (!keepRamps) {
        m_brakeRamp = 0.0;
        m_startRamp = 0.0;
    }
    m_positionChanged = true;
    m_declick = true;
    PublishState();
}

void CTurntableDecoder::SeekToSeconds(double seconds, bool callerHoldsLock, bool /*moveSlip*/)
{
    if (!std::isfinite(seconds))
        return;
    std::unique_lock<CLock> guard(m_engineLock, std::defer_lock);
    if (!callerHoldsLock)
        guard.lock();
    m_position = seconds;
    m_positionJumpCountdown = 0;
    m_brakeRamp = 0.0;
    m_startRamp = 0.0;
    m_positionChanged = true;
    m_declick = true;
    if (!m_moving.load())
        m_silenceUntilSeek = true;
    PublishState();
}

double CTurntableDecoder::GetPlayPosition()
{
    return m_publishedPosition.load(std::memory_order_acquire);
}

void CTurntableDecoder::PublishState()
{
    m_publishedPosition.store(m_position, std::memory_order_release);
    m_publishedHead.store(m_keyLockHead, std::memory_order_relaxed);
    m_publishedBrakeRamp.store(m_brakeRamp, std::memory_order_relaxed);
    m_publishedStartRamp.store(m_startRamp, std::memory_order_relaxed);
}

double CTurntableDecoder::GetKeyLockHead()
{
    return m_publishedHead.load(std::memory_order_relaxed);
}

double CTurntableDecoder::GetBrakeRamp()
{
    return m_publishedBrakeRamp.load(std::memory_order_relaxed);
}

double CTurntableDecoder::GetStartRamp()
{
    return m_publishedStartRamp.load(std::memory_order_relaxed);
}

void CTurntableDecoder::ClearRampsAndMarkMoved()
{
    std::lock_guard<CLock> guard(m_engineLock);
    m_brakeRamp = 0.0;
    m_startRamp = 0.0;
    m_positionChanged = true;
    m_declick = true;
    PublishState();
}

void CTurntableDecoder::RearmEndOfTrackNotifications()
{
    m_endPostsArmed.store(true);
}

void CTurntableDecoder::SetInstantDoubleHandover(CTurntableDecoder* source, CTurntableDecoder* target)
{
    std::lock_guard<std::mutex> guard(gHandoverMutex);
    gHandoverTarget.store(nullptr, std::memory_order_release);
    gHandoverSource.store(source, std::memory_order_release);
    gHandoverTarget.store(target, std::memory_order_release);
}

// ------------------------------------------------------------- transport

void CTurntableDecoder::TogglePlay(bool play, bool ramp, bool immediate)
{
    m_playRequest.store(play);
    SetPaused(!play, ramp, immediate);
}

bool CTurntableDecoder::SetPaused(bool paused, bool ramp, bool immediate)
{
    if (m_hotCuePreviewHeld.load() || m_cuePreviewHeld.load()) {
        if (!paused)
            return m_paused.load();
        m_hotCuePreviewHeld.store(false);
        m_cuePreviewHeld.store(false);
    }
    std::lock_guard<CLock> guard(m_engineLock);
    if (immediate) {
        m_paused.store(paused);
    } else if (paused != m_paused.load()) {
        const bool touched = m_platterTouched.load() || m_touchStop.load();
        if (ramp && !touched) {
            if (!paused) {
                m_runningStartTime = m_startTime.load();
                if (m_runningStartTime != 0.0)
                    m_startRamp = 1.0;
            } else {
                m_brakeRamp = 1.0;
            }
        } else {
            m_brakeRamp = 0.0;
            m_startRamp = 0.0;
        }
        m_paused.store(paused);
    }
    PublishState();
    if (paused)
        m_playRequest.store(false);
    return m_paused.load();
}

void CTurntableDecoder::SetVelocity(double v)
{
    if (IsSyncActive()) {
        if (IsHalfTempo())
            v *= 0.5;
        else if (IsDoubleTempo())
            v *= 2.0;
    }
    if (!(v >= 0.0))
        v = 0.0; // negative or not a number
    if (v != m_velocityManager.GetPitch())
        m_velocityManager.SetPitch(v);
    m_velocity.store(v);
    m_absVelocity.store(std::fabs(v));
    m_lastActionTime.store(platform::GetMilliseconds());
}

void CTurntableDecoder::AddVelocity(double delta)
{
    m_velocityManager.AddPitch(delta);
    const double v = m_velocity.load() + delta;
    m_velocity.store(v);
    m_absVelocity.store(std::fabs(v));
    m_lastActionTime.store(platform::GetMilliseconds());
}

void CTurntableDecoder::RefreshVelocity()
{
    if ((GetSyncMode() == kSyncOff && !IsLocked() && !WasLocked()) || m_velocityManager.IsQuartzLocked()) {
        const double v = m_velocityManager.GetVelocity();
        m_velocity.store(v);
        m_absVelocity.store(std::fabs(v));
    }
}

void CTurntableDecoder::SetOwnerVelocity(double velocity)
{
    m_velocity.store(velocity);
}

void CTurntableDecoder::RefreshAbsoluteVelocity()
{
    m_absVelocity.store(std::fabs(m_velocity.load()));
}

void CTurntableDecoder::SetPitchBend(bool on, bool up)
{
    if (on) {
        if (!m_bendOn.load())
            m_bendAmount.store(0.0);
        m_bendUp.store(up);
        m_bendOn.store(true);
    } else if (up == m_bendUp.load()) {
        m_bendOn.store(false);
        m_bendAmount.store(0.0);
    }
}

void CTurntableDecoder::SetPitchNudge(bool on, bool up)
{
    if (on != m_nudgeOn.load() && m_velocityManager.GetControllerMode() != 1) {
        if (on)
            m_nudgeAmount.store(0.0);
        m_nudgeOn.store(on);
    }
    m_nudgeUp.store(up);
}

void CTurntableDecoder::SetTransportModifier(double value, int kind, bool on)
{
    switch (kind) {
    case 1:
        m_rewind.store(on);
        break;
    case 2:
        m_fastForward.store(on);
        break;
    case 3:
        m_seekSpeed.store(value);
        m_seekSpeedOn.store(on);
        break;
    case 4:
        if (on && !m_censor.load()) {
            {
                std::lock_guard<CLock> guard(m_engineLock);
                m_censorStartMs = m_position * 1000.0;
                m_censorDistanceMs = 0.0;
                m_censor.store(true);
            }
            if (!IsInternalMode() && !IsRelativeMode()) {
                m_censorPostedRelative.store(true);
                PostInternalMessage(kRelativeModeDeck, this, this);
            }
        } else if (!on && m_censor.load()) {
            double target = 0.0;
            {
                std::lock_guard<CLock> guard(m_engineLock);
                m_censor.store(false);
                target = m_censorStartMs + m_censorDistanceMs;
            }
            SeekToMs(target, true);
            if (m_censorPostedRelative.exchange(false) && IsRelativeMode())
                PostInternalMessage(kAbsoluteModeDeck, this, this);
        }
        break;
    default:
        break;
    }
    if (!m_rewind.load() && !m_fastForward.load())
        m_scrubOffset.store(0.0);
}

void CTurntableDecoder::StampActivity()
{
    m_lastActionTime.store(platform::GetMilliseconds());
    m_activity.store(true);
}

double CTurntableDecoder::GetPitchedBPM()
{
    CSongInfo* song = GetSong();
    const double bpm = song != nullptr ? song->GetBpm() : 0.0;
    return bpm * GetStableSpeed();
}

double CTurntableDecoder::KeyLockHeadRate(double r, double keyLockRate)
{
    const double a = std::fabs(r);
    double k;
    if (a < 0.4)
        k = a;
    else if (a < 0.45)
        k = (a - 0.4) * 2.0 + 0.4;
    else if (a < 1.5)
        k = keyLockRate;
    else if (a < 2.0)
        k = (a - 1.5) * 2.0 + 1.0;
    else
        k = a;
    return r < 0.0 ? -k : k;
}

void CTurntableDecoder::SetOutputSampleRate(double rate)
{
    if (rate > 0.0 && std::isfinite(rate))
        m_outputRate.store(rate);
}

float CTurntableDecoder::TakePeakLevel(int channel)
{
    if (channel != 0 && channel != 1)
        return -10001.0f;
    if (m_paused.load()) {
        m_peak[0].store(kSilentPeak);
        m_peak[1].store(kSilentPeak);
        return kSilentPeak;
    }
    return m_peak[channel].exchange(kSilentPeak);
}

// ------------------------------------------------------------ beat grid

CBeatGrid* CTurntableDecoder::LockGrid(bool& gotLock, CBeatGridHolder*& holder)
{
    gotLock = false;
    holder = m_velocityManager.GetBeatGrid();
    if (holder == nullptr)
        return nullptr;
    return holder->TryLock(gotLock);
}

void CTurntableDecoder::UnlockGrid(CBeatGridHolder* holder, bool gotLock)
{
    if (holder != nullptr && gotLock)
        holder->Unlock();
}

double CTurntableDecoder::GetBarPhaseAt(double seconds)
{
    bool gotLock = false;
    CBeatGridHolder* holder = nullptr;
    CBeatGrid* grid = LockGrid(gotLock, holder);
    if (grid == nullptr || grid->IsEmpty()) {
        UnlockGrid(holder, gotLock);
        return 0.0;
    }
    const double b = grid->TimeToBeat(seconds);
    UnlockGrid(holder, gotLock);
    const double g = IsHalfTempo() ? 2.0 : (IsDoubleTempo() ? 8.0 : 4.0);
    const double x = b / g;
    return x - std::floor(x);
}

double CTurntableDecoder::GetNearestBarStart(double seconds)
{
    const double f = GetBarPhaseAt(seconds);
    const double bpm = GetBPMAtPosition();
    if (bpm <= 0.0)
        return seconds;
    const double s = 60.0 / bpm;
    return f <= 0.5 ? seconds - 4.0 * s * f : seconds + 4.0 * s * (1.0 - f);
}

double CTurntableDecoder::EffectivePosition() const
{
    return m_position;
}

double CTurntableDecoder::GetBPMAtPosition()
{
    CSongInfo* song = GetSong();
    bool gotLock = false;
    CBeatGridHolder* holder = nullptr;
    CBeatGrid* grid = LockGrid(gotLock, holder);
    double bpm = -1.0;
    if (grid != nullptr && !grid->IsEmpty()) {
        const CBeatGridMarker* marker = grid->FindMarkerAtSeconds(EffectivePosition());
        if (marker != nullptr)
            bpm = marker->bpm;
    }
    UnlockGrid(holder, gotLock);
    if (bpm > 0.0)
        return bpm;
    if (song != nullptr && song->GetBpm() > 0.0)
        return song->GetBpm();
    return -1.0;
}

double CTurntableDecoder::GetEffectiveBPM()
{
    if (GetSong() == nullptr)
        return 120.0;
    return m_absVelocity.load() * GetBPMAtPosition();
}

bool CTurntableDecoder::HasBeatGrid()
{
    CBeatGridHolder* holder = m_velocityManager.GetBeatGrid();
    return holder != nullptr && holder->HasGrids() && !holder->IsEmpty();
}

double CTurntableDecoder::GetPhasePosition()
{
    return GetBarPhaseAt(EffectivePosition());
}

bool CTurntableDecoder::CanBePhaseMaster()
{
    return !m_platterTouched.load() && !m_velocityManager.IsReversed();
}

bool CTurntableDecoder::CanArmWhileStopped()
{
    return !(IsSlipActive() && GetSyncMode() == kBeatSync);
}

void CTurntableDecoder::ApplySync()
{
    if (GetSong() == nullptr)
        return;
    const double bpm = GetBPMAtPosition();
    if (bpm <= 0.0) {
        SetSyncMode(kSyncOff, false);
        SetLocked(false);
        return;
    }
    const int32_t mode = GetSyncMode();
    const double beat = 60.0 / bpm;
    if (mode == kBeatSync) {
        double d = GetMasterPhase() - GetBarPhaseAt(EffectivePosition());
        d -= std::floor(d + 0.5); // -0.5..0.5
        if (IsLocked() && std::fabs(d) > beat / 64.0) {
            SetSyncMode(kTempoSync, false);
        } else {
            if (std::fabs(d) > 0.001) {
                const double m = ScaleByTempoMultiple(4.0);
                std::unique_lock<CLock> guard(m_engineLock, std::try_to_lock);
                if (!guard.owns_lock())
                    return; // busy: corrected at the next step
                if (m_censor.load())
                    m_censorStartMs = (m_position + m * d * beat) * 1000.0;
                SeekLocked((m_position + m * d * beat) * 1000.0, false);
            }
            SetLocked(true);
        }
        if (IsLocked())
            SetMasterPhase(GetMasterPhase());
    }
    if (GetSyncMode() == kTempoSync || GetSyncMode() == kBeatSync) {
        double master = GetBPM();
        if (CSyncCoordinatorLink* coordinator = GetSyncManager()) {
            const double tempo = coordinator->GetMasterTempo();
            if (tempo > 0.0)
                master = tempo;
        }
        double v = ScaleByTempoMultiple(master / bpm);
        if (m_velocityManager.IsReversed())
            v = -v;
        if (m_velocityManager.IsQuartzLocked())
            v = Sign(v);
        m_velocity.store(v);
        m_absVelocity.store(std::fabs(v));
        SetLocked(true);
    }
}

void CTurntableDecoder::AlignPhase()
{
    if (!IsPhaseSnapRequested())
        return;
    SetPhaseSnapRequest(false);
    CTurntableDecoder* master = FindTempoMaster(GetSyncManager());
    VAdariroDodAzadoz* cache = GetCache();
    if (master == nullptr || master == this || cache == nullptr || master->GetCache() == nullptr)
        return;
    double masterPosition = 0.0;
    {
        std::unique_lock<CLock> guard(master->m_engineLock, std::try_to_lock);
        if (!guard.owns_lock())
            return;
        masterPosition = master->m_position;
    }
    std::unique_lock<CLock> guard(m_engineLock, std::try_to_lock);
    if (!guard.owns_lock())
        return;
    double ownOnset = 0.0;
    double masterOnset = 0.0;
    if (!cache->FindNearbyOnset(4.0, m_position, ownOnset) ||
        !master->GetCache()->FindNearbyOnset(4.0, masterPosition, masterOnset))
        return;
    SeekLocked((masterPosition - masterOnset + ownOnset) * 1000.0, false);
}

// ---------------------------------------------------------- audio thread

bool CTurntableDecoder::HasDecodedAudioCache() const
{
    return GetCache() != nullptr;
}

float CTurntableDecoder::GetCacheFillRatio() const
{
    VAdariroDodAzadoz* cache = GetCache();
    return cache != nullptr ? cache->GetFillRatio() : 0.0f;
}

bool CTurntableDecoder::WakeBufferReader(int /*hint*/)
{
    if (!HasOwningManager())
        return false;
    if (!m_engineLock.TryEnter())
        return false;
    CBufferReader* reader = GetReader();
    if (reader != nullptr)
        reader->Wake();
    m_engineLock.Leave();
    return true;
}

void CTurntableDecoder::ComputeFilterCoefficients(double songRate)
{
    if (songRate <= 0.0)
        songRate = 44100.0;
    m_coefficients[0] = static_cast<float>(std::atan(987.9474005490447 / songRate) / kPi);
    m_coefficients[1] = static_cast<float>(std::atan(9879.474005490447 / songRate) / kPi);
    m_coefficients[2] = static_cast<float>(std::atan(39517.89602196179 / songRate) / kPi);
    m_coefficientRate = songRate;
    m_coefficientsRequested = false;
}

void CTurntableDecoder::FilterAndGain(float* samples, int frames, ChannelFilters& filters, bool reset, float gain,
                                      float* peakSquared)
{
    const float c1 = m_coefficients[0];
    const float c3 = m_coefficients[2];
    for (int ch = 0; ch < 2; ++ch) {
        Filter& f = filters.channel[size_t(ch)];
        float y1 = f.y1;
        float y2 = f.y2;
        if (reset && frames > 0) {
            y1 = samples[ch];
            y2 = 0.0f;
        }
        float peak = 0.0f;
        for (int i = 0; i < frames; ++i) {
            const float x = samples[2 * i + ch];
            y1 = y1 * (1.0f - c1) + x * c1;
            const float h = (x - y1) * 0.5f;
            y2 = y2 * (1.0f - c3) + h * c3;
            const float out = (h - 0.75f * y2) * 4.0f * gain;
            samples[2 * i + ch] = out;
            peak = std::max(peak, out * out);
        }
        if (!IsAllOnes(y1))
            f.y1 = FlushTiny(y1);
        if (!IsAllOnes(y2))
            f.y2 = FlushTiny(y2);
        if (peakSquared != nullptr)
            peakSquared[ch] = std::max(peakSquared[ch], peak);
    }
}

bool CTurntableDecoder::ReadWork(VAdariroDodAzadoz* cache, const double* positions, int frames, float* left,
                                 float* right, int64_t& base, int& answer)
{
    double lo = positions[0];
    double hi = positions[0];
    for (int i = 1; i < frames; ++i) {
        lo = std::min(lo, positions[i]);
        hi = std::max(hi, positions[i]);
    }
    const double limit = 2.0e9;
    if (!(lo > -limit && hi < limit)) {
        answer = 0;
        return false;
    }
    const int64_t start = static_cast<int64_t>(std::floor(lo)) - kMarginFrames;
    const int64_t end = static_cast<int64_t>(std::floor(hi)) + kMarginFrames + 1;
    if (end - start > kWorkFrames) {
        answer = 0;
        return false;
    }
    bool released = false;
    const bool ok = cache->ReadSamples(left, right, static_cast<int32_t>(start), static_cast<int32_t>(end), 0.0,
                                       hi, false, released);
    base = start;
    answer = ok ? 1 : 0;
    return ok;
}

void CTurntableDecoder::SyncGuard()
{
    bool gotLock = false;
    CBeatGridHolder* holder = nullptr;
    CBeatGrid* grid = LockGrid(gotLock, holder);
    if (grid != nullptr && !grid->IsEmpty()) {
        const double t = EffectivePosition();
        const CBeatGridMarker* marker = grid->FindNearestMarker(t);
        if (marker != nullptr && marker->time > t && marker->time - t < 1.0 / 256.0 && IsLocked() &&
            CountLockedEngines() > 1)
            SetLocked(false);
    }
    UnlockGrid(holder, gotLock);
}

void CTurntableDecoder::ApplyInstantDouble()
{
    CTurntableDecoder* target = gHandoverTarget.load(std::memory_order_acquire);
    if (target != this)
        return;
    CTurntableDecoder* source = gHandoverSource.load(std::memory_order_acquire);
    if (source == nullptr || source == this) {
        gHandoverTarget.compare_exchange_strong(target, nullptr);
        return;
    }
    // A busy source keeps the pair for the next block.
    if (!source->m_engineLock.TryEnter())
        return;
    const double position = source->m_position;
    source->m_engineLock.Leave();
    if (!gHandoverTarget.compare_exchange_strong(target, nullptr))
        return;
    gHandoverSource.store(nullptr);
    RestartPlatterRing();
    m_position = position;
    m_blockStartPosition = position;
    m_keyLockHead = position;
    m_positionChanged = true;
    m_positionJumpCountdown = 0;
    m_seekFlag = true;
    const double v = source->GetVelocity();
    m_velocity.store(v);
    m_absVelocity.store(std::fabs(v));
}

void CTurntableDecoder::PostEndOfTrack(double p0, double p1, double length)
{
    if (length <= 0.0)
        return;
    void* deck = reinterpret_cast<void*>(static_cast<intptr_t>(deckIndex));
    if (p0 <= length && length < p1)
        PostInternalMessage(kSongHasCrossedFinishLine, deck, this);
    const double tolerance = length <= 30.0 ? 10.0 : 5.0;
    if (p0 <= length + tolerance && length + tolerance < p1)
        PostInternalMessage(kSongHasCrossedFinishPlusToleranceLine, deck, this);
    const double approach = length - GetApproachSeconds();
    if (p0 <= approach && approach < p1)
        PostInternalMessage(kSongApproachingFinish, this, this);
}

double CTurntableDecoder::ComputeBlockRate(double dt, double dtMs, bool hasSong)
{
    const double v = m_velocity.load();
    double r = v;
    const bool internal = m_internalMode.load();
    const bool paused = m_paused.load();

    // Nudge: held, it changes the tempo for good, faster the longer it is held.
    if (m_nudgeOn.load() && internal) {
        const double amount = std::min(m_nudgeAmount.load() + dt * 1e-5, 5e-5);
        m_nudgeAmount.store(amount);
        const double delta = (m_nudgeUp.load() ? 1.0 : -1.0) * dt * amount * 1000.0;
        AddVelocity(delta);
        r = m_velocity.load();
    }
    const double seekByRate = m_seekByRateMs.exchange(0.0);
    if (seekByRate != 0.0 && dtMs > 0.0) {
        r = seekByRate / dtMs;
        m_positionChanged = true;
    }
    const double vNow = m_velocity.load();
    if (paused) {
        if (!hasSong)
            m_brakeRamp = 0.0;
        else if (m_brakeTime.load() > 0.0)
            m_brakeRamp -= dtMs / (m_brakeTime.load() * 1000.0);
        else
            m_brakeRamp = 0.0;
        m_brakeRamp -= m_startRamp;
        m_startRamp = 0.0;
        if (m_brakeRamp < 0.0)
            m_brakeRamp = 0.0;
        r = r - (1.0 - m_brakeRamp) * vNow;
    } else if (m_startRamp > 0.0 && m_runningStartTime > 0.0) {
        m_startRamp -= dtMs / (m_runningStartTime * 1000.0);
        m_startRamp -= m_brakeRamp;
        m_brakeRamp = 0.0;
        if (m_startRamp < 0.0)
            m_startRamp = 0.0;
        r = r - m_startRamp * vNow;
        if (std::fabs(vNow) < std::fabs(vNow - r))
            r = 0.0;
    }
    if (m_censor.load() && !paused)
        m_censorDistanceMs += vNow * dtMs;

    if (m_bendOn.load()) {
        const double amount = m_bendAmount.load() + 0.0001 * dtMs * (m_bendUp.load() ? 1.0 : -1.0);
        m_bendAmount.store(amount);
        r += amount * Sign(r);
    } else {
        m_bendAmount.store(0.0);
    }

    double offset = m_scrubOffset.load();
    if ((internal || m_relativeMode.load()) && !m_platterTouched.load()) {
        if (m_fastForward.load()) {
            offset += 0.005;
            if (offset + r > 5.0)
                offset = 5.0 - r;
        }
        if (m_rewind.load()) {
            offset -= 0.005;
            if (offset + r < -5.0)
                offset = -5.0 - r;
        }
    }
    if (m_rewind.load() || m_fastForward.load())
        m_scrubOffset.store(offset);
    if (m_seekSpeedOn.load())
        r = m_seekSpeed.load();
    if (m_rewind.load() || m_fastForward.load())
        r += offset;
    if (m_censor.load())
        r = -r;
    if (!std::isfinite(r))
        r = 0.0;
    return r;
}

void CTurntableDecoder::UpdateKeyLockBypass(double /*r*/)
{
    const bool bypassed = !m_keyLock.load() || m_platterTouched.load();
    if (bypassed && !m_keyLockBypassed.load())
        m_positionChanged = true;
    m_keyLockBypassed.store(bypassed);
}

void CTurntableDecoder::ResyncKeyLockHead(double r, double k, VAdariroDodAzadoz* cache)
{
    ++m_blocksSinceResync;
    const double distance = std::fabs(m_keyLockHead - m_position);
    if (cache->OnsetFlagAt(m_position) && distance > 0.005) {
        m_keyLockHead = m_position;
        m_positionChanged = true;
        m_blocksSinceResync = 0;
    } else if (std::fabs(r) > 0.25 && distance > 0.005 && cache->OnsetFlagAt(m_keyLockHead)) {
        double head = m_keyLockHead - k * (m_keyLockHead - m_position) / r;
        head = std::min(std::max(head, m_position - 0.05), m_position + 0.05);
        m_keyLockHead = head;
        m_positionChanged = true;
        m_blocksSinceResync = 0;
    } else if (distance > 0.05) {
        m_keyLockHead = m_position;
        m_positionChanged = true;
        m_blocksSinceResync = 0;
    }
}

void CTurntableDecoder::RenderBlock(float* out, int frames)
{
    if (frames <= 0)
        return;
    if (!m_engineLock.TryEnter()) {
        m_busyDeclick.store(true);
        if (out != nullptr)
            std::fill(out, out + 2 * static_cast<size_t>(frames), 0.0f);
        return;
    }
    m_lockHeld.store(true);
    if (m_busyDeclick.exchange(false)) {
        m_declick = true;
        m_haveLastRead = false; // the silent gap is not cross-faded
    }
    for (int done = 0; done < frames;) {
        const int n = std::min(kMaxPieceFrames, frames - done);
        RenderPiece(out != nullptr ? out + 2 * done : nullptr, n);
        done += n;
    }
    PublishState();
    m_lockHeld.store(false);
    m_engineLock.Leave();
}

void CTurntableDecoder::RenderPiece(float* out, int frames)
{
    const double outRate = m_outputRate.load();
    const double dt = frames / outRate;
    const double dtMs = dt * 1000.0;
    m_blockStartPosition = m_position;
    m_previousPlatterPosition = m_platterPosition;

    CSongInfo* song = GetSong();
    VAdariroDodAzadoz* cache = GetCache();
    CBufferReader* reader = GetReader();
    const bool hasSong = song != nullptr && cache != nullptr && reader != nullptr && song->IsInformationReady();
    double length = 0.0;
    if (hasSong) {
        m_songRate = song->GetSampleRate();
        length = song->GetLengthMs() * 0.001;
        if (m_jumpToEnd.exchange(false)) {
            m_position = length;
            m_blockStartPosition = length;
            m_positionChanged = true;
        }
    } else {
        m_songRate = 44100.0;
    }
    const double songRate = m_songRate;
    const double inverseRate = songRate > 0.0 ? 1.0 / songRate : 0.0;

    // The reader's first sound replaces position 0 right after a load. The
    // countdown runs only while the deck moves: a deck standing at its load
    // position waits for the reader however long its first blocks take.
    if (m_positionJumpCountdown > 0 && hasSong) {
        if (m_lastRate.load() != 0.0) {
            --m_positionJumpCountdown;
            m_positionChanged = true;
        }
        if (reader->IsLeadInFound() && reader->IsLeadInApplyRequested()) {
            m_positionChanged = true;
            m_position = reader->GetLeadInFrames() * inverseRate;
            m_blockStartPosition = m_position;
            m_keyLockHead = m_position;
            m_positionJumpCountdown = 0;
            m_cueStoreRequest.store(true);
        }
    }

    SyncGuard();
    ApplyInstantDouble();

    double rate = ComputeBlockRate(dt, dtMs, hasSong);
    rate = std::min(std::max(rate, -kRateLimit), kRateLimit);

    if (!hasSong) {
        if (out != nullptr)
            std::fill(out, out + 2 * static_cast<size_t>(frames), 0.0f);
        m_coefficientsRequested = true;
        m_lastRate.store(rate);
        return;
    }
    if (m_coefficientsRequested || songRate != m_coefficientRate)
        ComputeFilterCoefficients(songRate);

    if (m_cueStoreRequest.exchange(false))
        m_mainCueMs.store(m_blockStartPosition * 1000.0);

    // Advance.
    const double p0 = m_blockStartPosition;
    m_position += dt * rate;
    UpdateKeyLockBypass(rate);
    const double k = KeyLockHeadRate(rate, m_keyLockRate);
    const bool keyLocked = !m_keyLockBypassed.load();
    if (keyLocked)
        m_keyLockHead += dt * k;
    if (m_endPostsArmed.load())
        PostEndOfTrack(p0, m_position, length);

    m_moving.store(std::fabs(rate) > 0.1);
    if (std::fabs(rate) > 0.01)
        m_silenceUntilSeek = false;

    if (keyLocked && m_positionJumpCountdown == 0)
        ResyncKeyLockHead(rate, k, cache);
    if (!keyLocked)
        m_keyLockHead = m_position;

    // Read positions: the step glides from the previous block's to this one's.
    const double headRate = keyLocked ? k : rate;
    double step = songRate / outRate * headRate;
    const double s1 = (keyLocked ? m_keyLockHead : m_position) * songRate;
    const double s0 = s1 - step * frames;
    bool clamped = false;
    if (std::fabs(step) * 50.0 >= 1970.0) {
        // Never more than 39.4 source frames per output frame: the block then
        // falls short of the advance, and the position follows what was read.
        step = step < 0.0 ? -kMaxStep : kMaxStep;
        clamped = true;
    }
    const double previous = (m_hasPreviousStep && !m_seekFlag && !clamped) ? m_previousStep : step;
    // Frame i is heard at S0 + the steps before it; the block ends one step
    // after its last frame, where the next block begins.
    double p = s0;
    for (int i = 0; i < frames; ++i) {
        m_positions[size_t(i)] = p;
        p += previous + (i + 1) * (step - previous) / frames;
    }
    const double last = p;
    if (keyLocked)
        m_keyLockHead = last * inverseRate;
    else
        m_position = last * inverseRate;
    m_seekFlag = false;
    const double oldStep = m_previousStep;
    m_previousStep = step;
    m_hasPreviousStep = true;

    // A jump of the read head fades out of the audio it left.
    const bool jumped = m_positionChanged && m_haveLastRead;
    if (jumped) {
        for (int i = 0; i < frames; ++i)
            m_oldPositions[size_t(i)] = m_lastReadPosition + i * oldStep;
    }

    reader->ReportPlayPosition(platform::GetMilliseconds(), m_position, rate);

    cache->SetForward(rate >= 0.0);
    int64_t base = 0;
    int answer = 0;
    ReadWork(cache, m_positions.data(), frames, m_left.data(), m_right.data(), base, answer);
    m_positionChanged = false;

    if (out == nullptr) {
        m_lastReadPosition = last;
        m_haveLastRead = answer != 0;
        m_lastRate.store(rate);
        return;
    }
    const float gain = static_cast<float>(song->GetPlaybackGain() > 0.0 ? song->GetPlaybackGain() : 1.0) *
                       m_outputGain.load();
    float peak[2] = {0.0f, 0.0f};
    if (m_silenceRequest.load() || m_silenceUntilSeek || answer == 0) {
        std::fill(out, out + 2 * static_cast<size_t>(frames), 0.0f);
        m_lastLevel[0].store(kSilentLevel);
        m_lastLevel[1].store(kSilentLevel);
        m_declick = true;
        m_haveLastRead = false;
        m_lastRate.store(rate);
        return;
    }
    m_resampler.Process(m_left.data(), m_right.data(), base, frames, m_positions.data(), out, 0.0);
    int64_t oldBase = 0;
    int oldAnswer = 0;
    if (jumped && ReadWork(cache, m_oldPositions.data(), frames, m_oldLeft.data(), m_oldRight.data(), oldBase,
                           oldAnswer)) {
        // Old fragment: filtered on with the states it had; new audio from a
        // reset filter; the old one fades out over this block.
        m_filterB = m_filterA;
        m_resampler.Process(m_oldLeft.data(), m_oldRight.data(), oldBase, frames, m_oldPositions.data(),
                            m_work.data(), 0.0);
        FilterAndGain(m_work.data(), frames, m_filterB, false, gain, peak);
        FilterAndGain(out, frames, m_filterA, true, gain, peak);
        m_crossfadeCounter = 0;
        const uint32_t c = (1u << 25) / static_cast<uint32_t>(frames);
        uint32_t index = 14u * (1u << 24) + c / 2;
        const auto& table = Crossfades().w;
        for (int i = 0; i < frames; ++i) {
            const float w = table[std::min<size_t>(index >> 16, kCrossfadeTableSize - 1)];
            out[2 * i] = m_work[size_t(2 * i)] * w + out[2 * i] * (1.0f - w);
            out[2 * i + 1] = m_work[size_t(2 * i + 1)] * w + out[2 * i + 1] * (1.0f - w);
            index += c;
        }
    } else {
        FilterAndGain(out, frames, m_filterA, m_declick, gain, peak);
    }
    m_declick = false;
    if (m_mono.load()) {
        for (int i = 0; i < frames; ++i) {
            const float mean = 0.5f * (out[2 * i] + out[2 * i + 1]);
            out[2 * i] = mean;
            out[2 * i + 1] = mean;
        }
    }
    for (int ch = 0; ch < 2; ++ch) {
        const float level = peak[ch] > 0.0f ? 10.0f * std::log10(peak[ch]) : kSilentLevel;
        float held = m_peak[ch].load();
        while (level > held && !m_peak[ch].compare_exchange_weak(held, level)) {
        }
        if (level > kSilentPeak)
            m_lastLevel[ch].store(level);
    }
    m_lastReadPosition = last;
    m_haveLastRead = true;
    m_lastRate.store(rate);
}

// ------------------------------------------------------------- deck engine

CDeckTurntableDecoder::CDeckTurntableDecoder(CDeckEngineHost* host) : m_host(host) {}

CDeckTurntableDecoder::~CDeckTurntableDecoder()
{
    Unregister();
}

int CDeckTurntableDecoder::GetApproachSeconds() const
{
    return m_host != nullptr ? m_host->GetRelayApproachSeconds() : 0;
}
