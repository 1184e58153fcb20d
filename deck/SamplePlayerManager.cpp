/*
 * Owns the sample slots and everything they share: output routing, master gain and mute, stored
 * tracks, held pitch buttons and the mixer input. StartUp builds the slots, connects the controls
 * and messages, restores the settings and only then starts the background task. Buttons, keys and
 * messages reach a slot through its index, and loading or ejecting goes through LoadSongToSlot,
 * which marks the slot changed and sends the notices. That mark decides what is written when the
 * controller disconnects or the manager is destroyed. The audio side reads routing and master
 * settings through atomics.
 */
#include "deck/SamplePlayerManager.h"

#include "control/ControllerState.h"
#include "control/UserIOSyncControls.h"
#include "deck/DeckManager.h"
#include "core/BigRect.h"
#include "core/GlobalManagers.h"
#include "core/MessageNames.h"
#include "core/SettingsStore.h"
#include "core/TextConversion.h"
#include "deck/SamplePlayerComponent.h"
#include "deck/SamplePlayerControl.h"
#include "deck/SamplePlayerDecoder.h"
#include "formats/SongFormats.h"
#include "library/songs/SongInfo.h"
#include "platform/Drives.h"

#include <cmath>
#include <cstdio>
#include <filesystem>

CSamplePlayerManager* gSamplePlayerManager = nullptr;

namespace {

constexpr int32_t kSamplePlayerMessages[] = {kImportFinished,          kConnectedMode,           kDisconnectedMode,
                                             kEnableSamplePlayer,      kSamplePlayerBankAButton, kSamplePlayerBankBButton,
                                             kSamplePlayerBankCButton, kSamplePlayerBankDButton};
constexpr int32_t kBankCount = 4;
constexpr uint32_t kFirstSlotScanCode = 44; // Z X C V B N
constexpr uint32_t kCtrl = 0x1000;
constexpr uint32_t kAlt = 0x0800;
constexpr uint32_t kShiftModifiers = 0x600; // Shift, Caps Lock

std::u16string SlotSetting(const char16_t* name, int32_t slot)
{
    // Setting names count slots from 1, so slot 0 is stored under a name ending in "1".
    return std::u16string(name) + Utf8ToWide(std::to_string(slot + 1));
}

// The path without the root of the drive it lies on (as stored), and back.
std::u16string WithoutDriveRoot(const std::u16string& path)
{
    const std::string utf8 = WideToUtf8(path);
    platform::Drive drive;
    // A path on no known drive is stored whole.
    if (!platform::FindDriveForPath(utf8, drive) || drive.rootText.empty() || utf8.rfind(drive.rootText, 0) != 0)
        return path;
    // With the root "/media/usb/", the path "/media/usb/Music/a.wav" becomes "Music/a.wav".
    // Without the root, the track can be found again when its drive is mounted elsewhere.
    std::string rest = utf8.substr(drive.rootText.size());
    while (!rest.empty() && rest.front() == '/')
        rest.erase(0, 1);
    return Utf8ToWide(rest);
}

} // namespace

CSamplePlayerManager::CSamplePlayerManager(int32_t slots)
    : CBaseManager(kBaseManagerKind), CVirtualPlayerManager(slots), CTask(u"CSamplePlayerManager")
{
    InstallUserIOPlayers();
    // The entries stay null until StartUp, so code that can run earlier has to check them. The
    // parallel arrays get the same size, which lets one valid slot index serve all three.
    m_slots.resize(static_cast<size_t>(slots < 0 ? 0 : slots));
    m_storedTracks.resize(m_slots.size());
    m_held.resize(m_slots.size());
    m_input = std::make_unique<CSamplePlayerDecoderInput>(*this);
}

CSamplePlayerManager::~CSamplePlayerManager()
{
    for (int32_t id : kSamplePlayerMessages)
        UnregisterMessageReceiver(id, this);
    Stop();
    // Before StartUp no settings were read and the slots are null: saving would replace the stored
    // gain with the default and then dereference a null slot. The track save must come before the
    // play-from save, which clears the changed marks both depend on.
    if (m_started) {
        WriteGainAndMute();
        SaveSlotTracks();
        SavePlayFromSettings();
    }
    // The global may point to another instance, which must stay reachable.
    if (gSamplePlayerManager == this)
        gSamplePlayerManager = nullptr;
    if (GetSamplePlayerManager() == this)
        SetSamplePlayerManager(nullptr);
    // Both controls work on this manager and its slots, so they go first.
    m_syncAll.reset();
    m_control.reset();
    // Slots leave the mixer input's view before they go.
    std::vector<std::unique_ptr<CSamplePlayerComponent>> slots;
    slots.swap(m_slots);
    slots.clear();
}

void CSamplePlayerManager::StartUp()
{
    if (m_started)
        return;
    for (size_t i = 0; i < m_slots.size(); ++i)
        m_slots[i] = std::make_unique<CSamplePlayerComponent>(static_cast<int32_t>(i), *this);
    // A reason set before the slots existed was only remembered; this applies it to the new
    // engines.
    SetNoOutputReason(m_noOutputReason);
    m_control = std::make_unique<CUserIOSamplePlayerControl>(*this);
    m_syncAll = std::make_unique<CUserIOSyncAllControl>(kSamplePlayerDecks, 0, this);
    for (int32_t id : kSamplePlayerMessages)
        RegisterMessageReceiver(id, this);
    m_started = true;
    ReadGainAndMute();
    ReloadSlotTracks();
    // The task puts stopped slots back at their play-from points and runs
    // the reload of every slot; it asks for no time otherwise.
    Start();
}

void CSamplePlayerManager::SetNoOutputReason(const char16_t* reason)
{
    // Remembered as well as applied, because StartUp needs it for slots that do not exist yet.
    m_noOutputReason = reason;
    for (const auto& slot : m_slots) {
        CSamplePlayerDecoder* engine = slot ? slot->GetEngine() : nullptr;
        if (engine == nullptr)
            continue;
        // Only a new reason pauses. Clearing it with null leaves the slots paused until someone
        // starts them.
        if (reason != nullptr && !engine->IsPaused())
            engine->SetPaused(true, ERamp::kCut);
        engine->SetNoOutputReason(reason);
    }
}

// Returns null for an index out of range and also for a valid one before StartUp; the other
// methods rely on this as their range check.
CSamplePlayerComponent* CSamplePlayerManager::GetSlot(int32_t slot) const
{
    return slot >= 0 && slot < GetSlotCount() ? m_slots[static_cast<size_t>(slot)].get() : nullptr;
}

CSamplePlayerBusSource* CSamplePlayerManager::GetBusSource()
{
    return m_input.get();
}

// The mixer input compares this with each bus number, so the -1 of a missing slot matches none.
int32_t CSamplePlayerManager::GetSlotBus(int32_t slot) const
{
    const CSamplePlayerComponent* component = GetSlot(slot);
    if (component == nullptr)
        return -1;
    return component->FollowsCommonOutput() ? m_commonOutput.load() : component->GetOutput();
}

// ---- slots and tracks

int32_t CSamplePlayerManager::LoadSongToSlot(CSongInfo* song, int32_t slot)
{
    CSamplePlayerComponent* component = GetSlot(slot);
    // A null song is valid and ejects the slot. A streaming song is refused before anything is
    // touched, so the slot keeps its current song and mark.
    if (component == nullptr || (song != nullptr && song->IsStreaming()))
        return -1;
    // Marked even if the load fails or ejects. Callers that restore a stored track or eject only
    // for the moment clear the mark afterwards, or the next save would write that state.
    component->SetChanged(true);
    const int32_t result = component->Load(song);
    // The slot number itself travels in the pointer argument; receivers must not dereference it.
    void* data = reinterpret_cast<void*>(static_cast<intptr_t>(slot));
    // Sent as the player set, which the slots' views know as their player
    // manager (a deck's view ignores the sample player's notices).
    CVirtualPlayerManager* players = this;
    // Sent for ejects and failed loads too, before the notice that tells why a load failed.
    SendInternalMessage(kChangedSongOnSamplePlayer, data, players);
    if (result == CSamplePlayerComponent::kMissing)
        SendInternalMessage(kMissingSongDeck, data, players);
    else if (result == CSamplePlayerComponent::kUnsupported)
        SendInternalMessage(kUnsupportedSongDeck, song, component->GetEngine());
    return result;
}

void CSamplePlayerManager::EjectAllSlots()
{
    for (int32_t slot = 0; slot < GetSlotCount(); ++slot) {
        LoadSongToSlot(nullptr, slot);
        // Clears the mark set by the eject, so that a later save does not delete the stored
        // tracks.
        m_slots[static_cast<size_t>(slot)]->SetChanged(false);
    }
}

bool CSamplePlayerManager::HasSongLoaded(const CSongInfo* song) const
{
    // Without the null check, a null song would match every empty slot.
    for (const auto& slot : m_slots)
        if (song != nullptr && slot && slot->GetSong() == song)
            return true;
    return false;
}

bool CSamplePlayerManager::IsSlotLoaded(int32_t slot) const
{
    const CSamplePlayerComponent* component = GetSlot(slot);
    return component != nullptr && component->GetSong() != nullptr;
}

void CSamplePlayerManager::ResetSlotState(int32_t slot)
{
    if (CSamplePlayerComponent* component = GetSlot(slot)) {
        // Routing is read before the reset and put back after it. A following slot with own output
        // 3 keeps the 3 for later, while a slot that does not follow gets the default.
        const bool follows = component->FollowsCommonOutput();
        const int32_t output = component->GetOutput();
        component->ResetPlayState();
        // Only a slot that does not follow the common output loses its own.
        component->SetFollowsCommonOutput(follows);
        component->SetOutput(follows ? output : CSamplePlayerComponent::kDefaultOutput);
    }
}

// ---- play control

void CSamplePlayerManager::TriggerSlot(bool pressed, int32_t slot)
{
    CSamplePlayerComponent* component = GetSlot(slot);
    if (component == nullptr)
        return;
    // Play takes true to stop and false to start. In hold mode a press therefore passes false and
    // the release true, and in the toggle mode the current playing state is passed to get the
    // opposite one.
    switch (component->GetPlayMode()) {
    case CSamplePlayerComponent::kTriggerMode:
        // Each press starts the sample over; releases are ignored, so it plays on after the button
        // is let go.
        if (pressed && component->GetEngine() != nullptr && component->GetSong() != nullptr)
            component->Restart();
        break;
    case CSamplePlayerComponent::kHoldMode:
        component->Play(!pressed);
        break;
    default:
        if (pressed)
            component->Play(component->IsPlaying());
        break;
    }
}

void CSamplePlayerManager::SetSlotMode(int32_t slot, int32_t mode)
{
    if (CSamplePlayerComponent* component = GetSlot(slot))
        component->SetPlayMode(mode);
}

void CSamplePlayerManager::SetSlotLoopMode(bool loop, int32_t slot)
{
    if (CSamplePlayerComponent* component = GetSlot(slot))
        component->SetLoopFlag(loop);
}

void CSamplePlayerManager::SetSlotPitch(int32_t slot, double pitch)
{
    if (CSamplePlayerComponent* component = GetSlot(slot))
        component->SetPitch(pitch);
}

void CSamplePlayerManager::SetSlotLevel(int32_t slot, float level)
{
    if (CSamplePlayerComponent* component = GetSlot(slot))
        component->SetLevel(level);
}

void CSamplePlayerManager::SetSlotKeyLock(bool on, int32_t slot)
{
    CSamplePlayerComponent* component = GetSlot(slot);
    if (component != nullptr && component->GetEngine() != nullptr)
        component->GetEngine()->SetKeyLock(on);
}

bool CSamplePlayerManager::GetSlotKeyLock(int32_t slot) const
{
    const CSamplePlayerComponent* component = GetSlot(slot);
    return component != nullptr && component->GetEngine() != nullptr && component->GetEngine()->IsKeyLock();
}

void CSamplePlayerManager::SetSlotNudge(int32_t slot, bool on, EPitchDirection direction)
{
    CSamplePlayerComponent* component = GetSlot(slot);
    // In screen mode 1 presses and releases are both ignored, and the held state stays as it was.
    if (component == nullptr || m_screenMode == 1)
        return;
    HeldPitch& held = m_held[static_cast<size_t>(slot)];
    const bool wasOn = held.nudging;
    held.nudging = on;
    held.nudgeUp = direction == EPitchDirection::kUp;
    if (CSamplePlayerDecoder* engine = component->GetEngine()) {
        // The engine resets its nudge amount when a nudge starts.
        engine->SetPitchNudge(on ? EHold::kPress : EHold::kRelease, direction);
        // Only the end of a nudge that was really held marks the slicer; a stray release does not.
        if (wasOn && !on)
            engine->Slicer().MarkDirty();
    }
}

// Keeps one held direction per slot for display while the engine is told of every press and
// release. If down is pressed, then up, and down is let go, the slot still counts as bending up;
// letting go of up then ends it.
void CSamplePlayerManager::SetSlotPitchBend(int32_t slot, bool on, EPitchDirection direction)
{
    CSamplePlayerComponent* component = GetSlot(slot);
    if (component == nullptr)
        return;
    HeldPitch& held = m_held[static_cast<size_t>(slot)];
    const bool up = direction == EPitchDirection::kUp;
    if (on) {
        held.bending = true;
        held.bendUp = up;
    } else if (held.bendUp == up) {
        // Letting go of the other direction's button keeps the bend.
        held.bending = false;
    }
    if (CSamplePlayerDecoder* engine = component->GetEngine())
        engine->SetPitchBend(on ? EHold::kPress : EHold::kRelease, direction);
}

bool CSamplePlayerManager::IsSlotBendingDown(int32_t slot) const
{
    // GetSlot comes first because it proves the index valid for m_held.
    return GetSlot(slot) != nullptr && m_held[static_cast<size_t>(slot)].bending &&
           !m_held[static_cast<size_t>(slot)].bendUp;
}

bool CSamplePlayerManager::IsSlotBendingUp(int32_t slot) const
{
    return GetSlot(slot) != nullptr && m_held[static_cast<size_t>(slot)].bending &&
           m_held[static_cast<size_t>(slot)].bendUp;
}

bool CSamplePlayerManager::IsSlotNudgingDown(int32_t slot) const
{
    return GetSlot(slot) != nullptr && m_held[static_cast<size_t>(slot)].nudging &&
           !m_held[static_cast<size_t>(slot)].nudgeUp;
}

bool CSamplePlayerManager::IsSlotNudgingUp(int32_t slot) const
{
    return GetSlot(slot) != nullptr && m_held[static_cast<size_t>(slot)].nudging &&
           m_held[static_cast<size_t>(slot)].nudgeUp;
}

void CSamplePlayerManager::SetOutputSelect(int32_t bus)
{
    if (bus >= 0 && bus < kBusCount)
        m_commonOutput.store(bus);
}

void CSamplePlayerManager::SetSlotOutputSelect(int32_t bus, int32_t slot)
{
    CSamplePlayerComponent* component = GetSlot(slot);
    // A slot that follows the common output keeps its own bus unchanged until it stops following.
    if (component == nullptr || component->FollowsCommonOutput() || bus < 0 || bus >= kBusCount)
        return;
    component->SetOutput(bus);
}

// ---- master stage

void CSamplePlayerManager::SetGain(float gain)
{
    m_gain.store(gain < 0.0f ? 0.0f : gain);
}

double CSamplePlayerManager::GetGainDb() const
{
    const float gain = m_gain.load();
    // The logarithm of 0 is minus infinity, so a silent gain is reported as the fixed silence
    // value, which SetGainDb turns back into 0.
    return gain > 0.0f ? 20.0 * std::log10(gain) : kSilenceDb;
}

void CSamplePlayerManager::SetGainDb(double db)
{
    // 0 dB gives a factor of 1, +24 dB about 15.8 and -24 dB about 0.063.
    SetGain(db <= kSilenceDb ? 0.0f : static_cast<float>(std::pow(10.0, db / 20.0)));
}

void CSamplePlayerManager::SetMasterMute(bool mute)
{
    // Repeating the current state must not raise the request count, since each new count makes the
    // mixer input start a ramp.
    if (m_mute.load() == mute)
        return;
    m_mute.store(mute);
    m_muteRequest.fetch_add(1); // the mixer input ramps towards the new state
}

void CSamplePlayerManager::SelectBank(int32_t bank)
{
    if (bank >= 0 && bank < kBankCount)
        m_bank = bank;
}

// ---- settings

void CSamplePlayerManager::ReadGainAndMute()
{
    uint32_t mute = 0;
    // A missing setting leaves the present value alone. The count is raised so that the mixer
    // input also ramps to a restored mute.
    if (ReadSettingDword(u"SamplePlayer_Mute", mute)) {
        m_mute.store(mute != 0);
        m_muteRequest.fetch_add(1);
    }
    uint32_t gain = 0;
    if (ReadSettingDword(u"SamplePlayer_Gain", gain))
        SetGain(static_cast<float>(static_cast<double>(gain) / kGainScale));
}

void CSamplePlayerManager::WriteGainAndMute()
{
    WriteSettingDword(u"SamplePlayer_Mute", m_mute.load() ? 1u : 0u);
    const double scaled = static_cast<double>(m_gain.load()) * kGainScale;
    // Converting a double outside the range of uint32_t is undefined, so both ends are limited
    // first. The fraction is cut off.
    WriteSettingDword(u"SamplePlayer_Gain",
                      scaled >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(scaled < 0.0 ? 0.0 : scaled));
}

void CSamplePlayerManager::SaveSlotTracks()
{
    for (int32_t slot = 0; slot < GetSlotCount(); ++slot) {
        CSamplePlayerComponent* component = m_slots[static_cast<size_t>(slot)].get();
        // The mark is tested but not cleared, because SavePlayFromSettings has to find the same
        // slots afterwards. Every slot must exist here, as the pointer is used unchecked.
        if (!component->IsChanged())
            continue;
        const std::u16string name = SlotSetting(u"SamplePlayer_Slot_Track_", slot);
        if (CSongInfo* song = component->GetSong()) {
            m_storedTracks[static_cast<size_t>(slot)] = WithoutDriveRoot(song->GetPath());
            WriteSettingString(name, m_storedTracks[static_cast<size_t>(slot)]);
        } else {
            // An emptied slot loses its setting, so nothing is loaded into it at the next start.
            DeleteSetting(name);
            m_storedTracks[static_cast<size_t>(slot)].clear();
        }
    }
}

void CSamplePlayerManager::SavePlayFromSettings()
{
    for (int32_t slot = 0; slot < GetSlotCount(); ++slot) {
        CSamplePlayerComponent* component = m_slots[static_cast<size_t>(slot)].get();
        if (!component->IsChanged())
            continue;
        // Numbers are stored from 1, so cue index 2 is written as "cue 3". With neither a cue nor
        // a loop chosen the text stays "start".
        std::string text = "start";
        if (component->GetCuePlayFrom() >= 0)
            text = "cue " + std::to_string(component->GetCuePlayFrom() + 1);
        else if (component->GetLoopPlayFrom() >= 0)
            text = "loop " + std::to_string(component->GetLoopPlayFrom() + 1);
        WriteSettingString(SlotSetting(u"SamplePlayer_Slot_Play_From_", slot), Utf8ToWide(text));
        // Clearing the mark ends the save of this slot, which is why this step has to run after
        // SaveSlotTracks.
        component->SetChanged(false);
    }
}

void CSamplePlayerManager::ReadPlayFromSetting(int32_t slot)
{
    CSamplePlayerComponent* component = GetSlot(slot);
    if (component == nullptr)
        return;
    // The reset happens even if no setting is found, so no play state from the previous track
    // remains.
    ResetSlotState(slot);
    std::u16string value;
    int number = 0;
    char kind[8] = {};
    // "cue 3" yields two fields and selects cue index 2. "start" yields only one and falls through
    // to the start, as do unknown words and numbers below 1. The width of 7 leaves room for the
    // terminator in kind.
    if (ReadSettingString(SlotSetting(u"SamplePlayer_Slot_Play_From_", slot), value) &&
        std::sscanf(WideToUtf8(value).c_str(), "%7s %d", kind, &number) == 2 && number >= 1) {
        if (std::string(kind) == "cue") {
            component->SetPlayFromCue(number - 1);
            return;
        }
        if (std::string(kind) == "loop") {
            component->SetPlayFromLoop(number - 1);
            return;
        }
    }
    component->SetPlayFromCue(-1); // the start
}

void CSamplePlayerManager::ReadSlotTrackSetting(int32_t slot)
{
    std::u16string stored;
    if (ReadSettingString(SlotSetting(u"SamplePlayer_Slot_Track_", slot), stored))
        m_storedTracks[static_cast<size_t>(slot)] = stored;
    else
        m_storedTracks[static_cast<size_t>(slot)].clear();
}

// Tries the stored path on each drive in turn and takes the first file a song can be made from.
// True means a song was handed to the slot; the result of the load itself is not looked at.
bool CSamplePlayerManager::LoadStoredTrack(int32_t slot)
{
    const std::u16string& stored = m_storedTracks[static_cast<size_t>(slot)];
    // A loaded slot is left alone, so a reload only fills empty ones; to replace a track the slot
    // must be ejected first.
    if (stored.empty() || IsSlotLoaded(slot))
        return false;
    // The stored path lies under the root of one of the mounted drives.
    for (const platform::Drive& drive : platform::ListDrives()) {
        // Root and path are joined without adding a separator, so the root has to end with one.
        const std::string path = drive.rootText + WideToUtf8(stored);
        std::error_code error;
        // The error_code overload reports an unreadable drive as "not a file" instead of throwing.
        if (drive.rootText.empty() || !std::filesystem::is_regular_file(path, error))
            continue;
        CSongInfo* song = CreateSongInfoForPath(0, PathFromBytes(path).c_str(), false);
        if (song == nullptr)
            continue;
        // Our own reference keeps the song alive until the mark is cleared, whatever the slot does
        // with it.
        song->AddRef();
        LoadSongToSlot(song, slot);
        // The track came from the settings, so there is nothing new to save.
        m_slots[static_cast<size_t>(slot)]->SetChanged(false);
        song->Release();
        return true;
    }
    return false;
}

void CSamplePlayerManager::ReloadSlotTracks()
{
    for (int32_t slot = 0; slot < GetSlotCount(); ++slot) {
        ReadSlotTrackSetting(slot);
        LoadStoredTrack(slot);
    }
    // The play-from points are read in a second pass, after the tracks, and for slots that stayed
    // empty as well.
    for (int32_t slot = 0; slot < GetSlotCount(); ++slot)
        ReadPlayFromSetting(slot);
}

void CSamplePlayerManager::ReloadSlotTrack(int32_t slot)
{
    if (GetSlot(slot) == nullptr)
        return;
    // Uses the remembered path, so a caller that wants the current setting calls
    // ReadSlotTrackSetting first.
    LoadStoredTrack(slot);
    ReadPlayFromSetting(slot);
}

void CSamplePlayerManager::RequestReloadAll()
{
    if (!m_started || m_slots.empty())
        return;
    // Only notes the request; Run does the work one slot at a time. A request made during a reload
    // starts again at slot 0.
    m_reloadAll = true;
    m_reloadPosition = 0;
}

// ---- keys

bool CSamplePlayerManager::HandleKey(uint32_t scanCode, bool down, bool shiftNeeded, uint32_t modifiers, bool swallow)
{
    // Scan codes 44 to 49 stand for slots 0 to 5, so 46 is slot 2.
    if (scanCode < kFirstSlotScanCode || scanCode >= kFirstSlotScanCode + 6)
        return false;
    const int32_t slot = static_cast<int32_t>(scanCode - kFirstSlotScanCode);
    const bool ctrl = (modifiers & kCtrl) != 0;
    const bool alt = (modifiers & kAlt) != 0;
    // Ctrl without Alt is left to other key handlers.
    if (ctrl && !alt)
        return false;
    // The key counts as used but does nothing. This is tested before the shift rule and the slot
    // count, so neither can let the key through.
    if (swallow)
        return true;
    // Either bit of the mask is enough, so Caps Lock can stand in for Shift.
    if (shiftNeeded && (modifiers & kShiftModifiers) == 0)
        return false;
    if (slot >= GetSlotCount())
        return false;
    if (alt && ctrl) {
        if (down)
            SendInternalMessage(kLoadSelectedSongToSampler, reinterpret_cast<void*>(static_cast<intptr_t>(slot)),
                                this);
    } else if (alt) {
        // Stops the slot on the press; the release is used up without effect, so it does not reach
        // TriggerSlot.
        if (down)
            m_slots[static_cast<size_t>(slot)]->Play(true);
    } else {
        // Releases are passed on too, because hold mode stops on them.
        TriggerSlot(down, slot);
    }
    return true;
}

// ---- player set

CTurntableDecoder* CSamplePlayerManager::GetDecoder(int32_t index)
{
    // Like the other lookups of the player set below, this answers null for a missing slot, and
    // callers must expect that.
    CSamplePlayerComponent* component = GetSlot(index);
    return component != nullptr ? component->GetEngine() : nullptr;
}

int32_t CSamplePlayerManager::GetLoopSlot(int32_t index)
{
    CSamplePlayerComponent* component = GetSlot(index);
    return component != nullptr ? component->GetLoopPlayFrom() : -1;
}

void CSamplePlayerManager::ResetLoopSlot(int32_t index, int32_t loop)
{
    if (CSamplePlayerComponent* component = GetSlot(index))
        component->SetPlayFromLoop(loop);
}

VAdariroDodAzadoz* CSamplePlayerManager::GetBuffer(int32_t index)
{
    CSamplePlayerComponent* component = GetSlot(index);
    return component != nullptr ? component->GetCache() : nullptr;
}

CSongInfo* CSamplePlayerManager::GetSong(int32_t index)
{
    CSamplePlayerComponent* component = GetSlot(index);
    return component != nullptr ? component->GetSong() : nullptr;
}

IOverviewFiller* CSamplePlayerManager::GetOverviewFiller(int32_t index)
{
    CSamplePlayerComponent* component = GetSlot(index);
    return component != nullptr ? component->GetOverviewFiller() : nullptr;
}

CBufferReader* CSamplePlayerManager::GetReader(int32_t index)
{
    CSamplePlayerComponent* component = GetSlot(index);
    return component != nullptr ? component->GetReader() : nullptr;
}

// ---- messages and task

bool CSamplePlayerManager::OnMessage(int32_t id, void* data, void*)
{
    switch (id) {
    case kImportFinished:
        // New files may include a stored track that was not found before. Slots that already have
        // a song keep it.
        if (m_connected)
            ReloadSlotTracks();
        return true;
    case kConnectedMode:
        // The mode is kept as its distance from kConnectedMode; a value of 1 turns off the slot
        // nudge.
        m_screenMode = GetControllerMode() - kConnectedMode;
        m_connected = true;
        if (m_started)
            ReloadSlotTracks();
        ReadGainAndMute();
        return true;
    case kDisconnectedMode:
        // Everything is saved before the slots are emptied, since the saves read the songs and
        // marks that the eject removes.
        WriteGainAndMute();
        SaveSlotTracks();
        SavePlayFromSettings();
        EjectAllSlots();
        m_connected = false;
        return true;
    case kSamplePlayerBankAButton:
    case kSamplePlayerBankBButton:
    case kSamplePlayerBankCButton:
    case kSamplePlayerBankDButton:
        // The subtraction gives banks 0 to 3 only while the four button ids are consecutive.
        SelectBank(id - kSamplePlayerBankAButton);
        return false;
    case kEnableSamplePlayer:
        // A null argument means off and stops every slot. The slots are used unchecked, which
        // holds because messages are registered only after StartUp has made them.
        if (data == nullptr)
            for (auto& slot : m_slots)
                slot->Play(true);
        return false;
    default:
        return false;
    }
}

// Asks for full priority while a reload or a pending stop waits, and for none before StartUp has
// finished its loading.
float CSamplePlayerManager::GetPriority(uint32_t)
{
    if (!m_started)
        return 0.0f;
    if (m_reloadAll)
        return 1.0f;
    for (const auto& slot : m_slots)
        if (slot && slot->IsStopPending())
            return 1.0f;
    return 0.0f;
}

void CSamplePlayerManager::Run()
{
    // Pending stops are finished on every run, so they need not wait for a reload to end.
    for (auto& slot : m_slots)
        if (slot)
            slot->FinishStop();
    if (!m_reloadAll)
        return;
    // One slot per run spreads the loading out. GetPriority keeps asking for time until the last
    // slot is done.
    const int32_t slot = m_reloadPosition++;
    if (GetSlot(slot) != nullptr) {
        // The eject has to come first, because LoadStoredTrack skips a loaded slot.
        LoadSongToSlot(nullptr, slot);
        SendInternalMessage(kResetSamplerGainKnob, reinterpret_cast<void*>(static_cast<intptr_t>(slot)), this);
        // The eject marked the slot; left set, the mark could make a save delete the very track
        // about to be reloaded if it cannot be found.
        m_slots[static_cast<size_t>(slot)]->SetChanged(false);
        ResetSlotState(slot);
        ReadSlotTrackSetting(slot);
        ReloadSlotTrack(slot);
    }
    // With six slots the position reaches 6 after slot 5, which ends the reload and readies the
    // position for the next one.
    if (m_reloadPosition >= GetSlotCount()) {
        m_reloadAll = false;
        m_reloadPosition = 0;
    }
}

// ---- start-up step

namespace {

bool CreateSamplePlayerManager(const CBigRect&)
{
    // A second call keeps the existing manager and still reports success.
    if (gSamplePlayerManager == nullptr) {
        gSamplePlayerManager = new CSamplePlayerManager(CSamplePlayerManager::kSlotCount);
        // Both global pointers are set before StartUp, because it already loads tracks and sends
        // notices whose receivers may look the manager up.
        SetSamplePlayerManager(gSamplePlayerManager);
        gSamplePlayerManager->StartUp();
    }
    return true;
}

} // namespace

void InstallSamplePlayerManagerHooks()
{
    GlobalStepHooks hooks;
    // Only the create hook is filled in; the other hooks keep their defaults.
    hooks.create = &CreateSamplePlayerManager;
    SetGlobalStepHooks(EGlobalStep::SamplePlayerManager, hooks);
}
