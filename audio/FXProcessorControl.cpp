/*
 * Turns control messages and bus messages into changes of one effect unit. Both entry points take
 * m_controlMutex and then dispatch by id, so the handlers below them run with the lock held; it is
 * recursive because several of them lock again. A hardware message takes the unit's controls off,
 * swaps the effect map, restores the stored selection and beats, and then puts the controls back.
 * Selection either loads at once through SelectEffect or goes through a one-slot delayed task that
 * a newer choice overwrites.
 */
#include "audio/FXProcessor.h"

#include "audio/EffectUnitLinks.h"
#include "audio/FaderEffectMap.h"
#include "audio/ZarnoEffectMap.h"
#include "core/MessageBus.h"
#include "core/MessageNames.h"
#include "core/SettingsStore.h"
#include "core/StatusBarManager.h"
#include "core/TextConversion.h"
#include "platform/Clock.h"

#include <algorithm>
#include <atomic>
#include <cwctype>

// The control side of an effect unit: the bus and UserIO messages it
// answers, the hardware messages that install its effect map, its stored
// selection and beats, delayed selection, the preset save gesture and the
// monitoring state.

namespace {

// One map factory per EffectMapKind, indexed by the enum's value. An entry is null until
// SetEffectMapMaker fills it, and CreateControllerMap gives up without touching the current map
// while it is null.
std::atomic<EffectMapMaker> gMapMakers[2] = {};

} // namespace

void SetEffectMapMaker(EffectMapKind kind, EffectMapMaker maker) { gMapMakers[static_cast<int>(kind)].store(maker); }

namespace {

// The controls a unit answers on its deck, in registration order.
const std::vector<int32_t>& ControlIds()
{
    // Built once, on first use. Registration, replay and the filter in OnUserIOMessage share this
    // list, so an id missing here goes to CInsert even if HandleControl has a case for it.
    static const std::vector<int32_t> ids = [] {
        std::vector<int32_t> list = {kEffectSelectMode, kEffectPreSelect, kEffectSelectActivate, kEffectTime,
                                     kEffectFreeMode,   kEffectCue,       kEffectOn,            kEffectOnExplicit,
                                     kEffectPrev,       kEffectNext,      kEffectMenuSelect,    kEffectMenuSelectRelative,
                                     kEffectMain,       kEffectMainAbs,   kEffectMainRel,       kEffectDepth,
                                     kEffectDepthRelative, kUpfader,      kEffectMod,           kEffectModRelative,
                                     kEffectWet,        kEffectX,         kEffectXRelative,     kDisplayEffectP3,
                                     kEffectAutoMode,   kEffectScroll};
        // Relies on the note duration ids being consecutive. HandleControl also subtracts the
        // first one to get a beats index, so their order matters too.
        for (int32_t id = kEffectNoteDuration1_8; id <= kEffectNoteDuration32_1; ++id)
            list.push_back(id);
        for (int32_t id = kEffectBeatsMultIncrease; id <= kEffectBeatsMultRel; ++id)
            list.push_back(id);
        list.push_back(kThruMute);
        return list;
    }();
    return ids;
}

// Ids a unit takes whatever their property.
bool AnyProperty(int32_t id)
{
    // These ids skip the comparison with m_position, so units at different positions on a deck
    // respond to the same message.
    return id == kThruMute || id == kEffectAutoMode || (id >= kEffectBeatsMultIncrease && id <= kEffectBeatsMultRel);
}

// The bus ids of a unit at `position`: every unit's, then its position's.
std::vector<int32_t> BusIds(int32_t position)
{
    std::vector<int32_t> ids = {kEffectSelect};
    for (int32_t id = kVFXHardwareConnected; id <= kZarnoFXConnected; ++id)
        ids.push_back(id);
    ids.push_back(kUpdateEffectType);
    if (position == 0)
        ids.insert(ids.end(), {kEffectsParameterA2, kEffectsParameterA3, kEffectProcessor1Toggle});
    else if (position == 1)
        ids.insert(ids.end(), {kEffectsParameterB2, kEffectsParameterB3, kEffectProcessor2Toggle});
    if (position == 0)
        ids.insert(ids.end(), {kEffectsParameterA2Increase, kEffectsParameterA2Decrease, kEffectsParameterA3Increase,
                               kEffectsParameterA3Decrease, kEffectsChangeToPrevEffectTypeA,
                               kEffectsChangeToNextEffectTypeA});
    else
        ids.insert(ids.end(), {kEffectsParameterB2Increase, kEffectsParameterB2Decrease, kEffectsParameterB3Increase,
                               kEffectsParameterB3Decrease, kEffectsChangeToPrevEffectTypeB,
                               kEffectsChangeToNextEffectTypeB});
    return ids;
}

} // namespace

void CFXProcessor::RegisterControls(bool on)
{
    // Makes repeated calls harmless: a second call with the same value neither registers twice nor
    // replays the stored messages again.
    if (on == m_controlsRegistered)
        return;
    for (int32_t id : ControlIds()) {
        if (on) {
            RegisterUserIOReceiver(id, this, UnitDeck(), kDefaultDecks);
            // Replayed straight after its own registration, because the unit has to be a receiver
            // before the stored control state can reach it.
            ReplayStoredMessage(id, UnitDeck(), kDefaultDecks, m_position);
        } else {
            UnregisterUserIOReceiver(id, this, UnitDeck(), kDefaultDecks);
        }
    }
    m_controlsRegistered = on;
}

void CFXProcessor::RegisterBusIds(bool on)
{
    // Unlike RegisterControls there is no flag guarding this, so callers must balance on and off,
    // and m_position must be the same for both calls.
    for (int32_t id : BusIds(m_position)) {
        if (on)
            RegisterMessageReceiver(id, this);
        else
            UnregisterMessageReceiver(id, this);
    }
}

bool CFXProcessor::OnUserIOMessage(int32_t id, const UserIO_MessageData& message)
{
    const std::vector<int32_t>& ids = ControlIds();
    // Ids outside the list belong to the base class. That includes the source selectors which
    // HandleHardwareMessage registers separately.
    if (std::find(ids.begin(), ids.end(), id) == ids.end())
        return CInsert::OnUserIOMessage(id, message);
    // The upfader is matched by deck instead of property, and just for a fader effect unit.
    // Position 3, for example, listens to deck 1 because 3 % 2 is 1.
    if (id == kUpfader) {
        if (!m_faderEffect || message.deck != m_position % 2)
            return false;
    } else if (!AnyProperty(id) && message.property != m_position) {
        return false;
    }
    std::lock_guard<std::recursive_mutex> lock(m_controlMutex);
    return HandleControl(id, message);
}

void CFXProcessor::StepParameter(int which, int delta)
{
    // A reference to the member, not a copy, so the knob update at the end reads what param1,
    // param2 or param3 holds after SetParameter.
    float& value = which == 1 ? param1 : (which == 2 ? param2 : param3);
    // The fine grid applies unless the controller mode and the effect type together pick a coarser
    // one below. For a Repeater, parameter 3 uses 6 steps in modes 1 and 5, while parameter 2 uses
    // 12 steps in mode 4.
    int steps = 41;
    const CEffect* cur = CurrentEffect();
    const int32_t type = cur ? cur->GetEffectType() : kEffectTypeNone;
    if (which == 1 && m_hardwareMode == 6 && type != kEffectTypeHPF && type != kEffectTypeLPF)
        steps = 12;
    if (which == 2 && (m_hardwareMode == 1 || m_hardwareMode == 5) && type == kEffectTypeTremolo)
        steps = 5;
    if (which == 3 && (m_hardwareMode == 1 || m_hardwareMode == 5) && type == kEffectTypeRepeater)
        steps = 6;
    if (which == 3 && (m_hardwareMode == 1 || m_hardwareMode == 5) && type == kEffectTypeReverser)
        steps = 7;
    if (which == 2 && m_hardwareMode == 4) {
        switch (type) {
        case kEffectTypeDelay:
        case kEffectTypePhaser:
        case kEffectTypeFlanger:
        case kEffectTypeRingmod:
        case kEffectTypeEcho:
        case kEffectTypeTremolo:
        case kEffectTypeRepeater:
        case kEffectTypeReverser:
        case kEffectTypeBraker: steps = 12; break;
        default: break;
        }
    }
    SetParameter(which, StepOnGrid(value, steps, delta));
    // The screen's knob of the parameter follows the step.
    const EffectUnitLinks& links = GetEffectUnitLinks();
    // Parameter 1 has no knob in the table, so which - 2 gives column 0 or 1. The link is optional
    // and is tested before use.
    if ((which == 2 || which == 3) && links.setKnobValue) {
        static const char16_t* const kKnobs[2][2] = {
            {u"Effects Processor 1 Parameter 2", u"Effects Processor 1 Parameter 3"},
            {u"Effects Processor 2 Parameter 2", u"Effects Processor 2 Parameter 3"}};
        links.setKnobValue(kKnobs[m_position == 0 ? 0 : 1][which - 2], value);
    }
}

// Expects m_controlMutex to be held. Every path returns true: an id without a case here falls
// through to HandleSelectControl, which reports it as handled as well.
bool CFXProcessor::HandleControl(int32_t id, const UserIO_MessageData& message)
{
    const int32_t count = EffectCount();
    const bool press = message.GetBool();
    switch (id) {
    case kEffectOn:
        if (press) {
            ShowDeckNotice(message.deck);
            // SetMute takes the opposite sense of m_on, so passing the current m_on flips the
            // unit: on mutes it, off unmutes it. The message is posted afterwards so that it
            // carries the state after the change.
            SetMute(m_on); // toggles
            PostInternalMessage(kEffectOnChanged, reinterpret_cast<void*>(static_cast<intptr_t>(m_on)), this);
        }
        return true;
    case kEffectOnExplicit:
        ShowDeckNotice(message.deck);
        SetMute(!press);
        PostInternalMessage(kEffectOnChanged, reinterpret_cast<void*>(static_cast<intptr_t>(m_on)), this);
        return true;
    case kEffectCue:
        if (press) {
            m_cueSend.SetMute(!m_cueSend.IsMuted());
            PostInternalMessage(kUpdateMonitorMix, nullptr, this);
        }
        return true;
    case kEffectPrev:
        // Stops at the first entry instead of wrapping to the last.
        if (press)
            SelectEffect(std::max(m_preselectedIndex - 1, 0));
        return true;
    case kEffectNext:
        if (press && count > 0) {
            int32_t i = m_preselectedIndex + 1;
            // Past the end, an absolute message wraps and any other kind stays put. With 10
            // entries and entry 9 preselected, the first gives 0 and the second gives 9.
            if (i > count - 1)
                i = message.isAbsolute ? 0 : count - 1;
            SelectEffect(i);
        }
        return true;
    case kEffectScroll:
        // Wraps for every kind of message, unlike kEffectNext, so a single button can reach the
        // whole list.
        if (press && count > 0)
            SelectEffect((m_preselectedIndex + 1) % count);
        return true;
    case kEffectMenuSelect:
        // The menu carries entry + 1; SelectEffect ignores what is outside the list.
        SelectEffect(static_cast<int32_t>(reinterpret_cast<intptr_t>(message.GetPointer())) - 1);
        return true;
    case kEffectMenuSelectRelative:
        if (count > 0) {
            const int32_t i = std::clamp(m_preselectedIndex + GetSignedRelativeValue(message), 0, count - 1);
            // Turning further at either end of the list clamps to the same entry, and this test
            // keeps that from loading the effect again.
            if (i != m_preselectedIndex)
                SelectEffect(i);
        }
        return true;
    case kEffectMain:
    case kEffectMainAbs:
        SetMainValue(message.GetFloat());
        return true;
    // A signed step of 3 with a range of 100 adds 0.03, and the sum is held within 0 to 1.
    case kEffectMainRel:
        // Integer messages step by value / range (a range of 0 counts as 1);
        // other kinds carry the value itself.
        if (message.GetRange() >= 0)
            SetMainValue(std::clamp(mainValue + static_cast<float>(GetSignedRelativeValue(message)) /
                                                    static_cast<float>(std::max(message.GetRange(), 1)),
                                    0.0f, 1.0f));
        else
            SetMainValue(std::clamp(message.GetFloat(), 0.0f, 1.0f));
        return true;
    case kEffectDepth: SetParameter(1, message.GetFloat()); return true;
    case kEffectMod: SetParameter(2, message.GetFloat()); return true;
    case kEffectX: SetParameter(3, message.GetFloat()); return true;
    // Wet is set through its complement: a value of 1 takes the side input gain down to 0, and a
    // value of 0 leaves it at 1.
    case kEffectWet: SetSideInputGain(1.0f - message.GetFloat()); return true;
    case kEffectDepthRelative: StepParameter(1, GetSignedRelativeValue(message)); return true;
    case kEffectModRelative: StepParameter(2, GetSignedRelativeValue(message)); return true;
    case kEffectXRelative: StepParameter(3, GetSignedRelativeValue(message)); return true;
    case kEffectFreeMode:
        if (press)
            SetFreeMode(!m_freeMode);
        return true;
    case kEffectTime: {
        if (!m_map)
            return true;
        const int32_t d = GetSignedRelativeValue(message);
        // With no known tempo 120 is used, which also keeps the division below away from zero.
        const double bpm = tempo > 0.0f ? tempo : 120.0;
        if (m_freeMode) {
            // The first number of the free time is milliseconds times tempo, so dividing by the
            // tempo gives milliseconds. At 120 BPM, 60000 is 500 ms. One step is 1% but at least 1
            // ms, so a step up gives 505 ms, stored as 60600. The result stays between 10 and 5000
            // ms.
            double ms = m_freeTime.first / bpm;
            ms = std::clamp(ms + d * std::max(ms * 0.01, 1.0), 10.0, 5000.0);
            m_freeTime.first = static_cast<int32_t>(bpm * ms);
            ApplyTime(m_freeTime.first, m_freeTime.second);
        } else if (CEffect* cur = CurrentEffect()) {
            // Steps through twelve note lengths, indexes 0 to 11, stopping at both ends. What
            // length an index means depends on the effect type, so the map is asked for it.
            m_beatsIndex = std::clamp(m_beatsIndex + d, 0, 11);
            const NoteFraction note = m_map->GetNoteForBeatIndex(cur->GetEffectType(), m_beatsIndex);
            ApplyTime(note.first, note.second);
            // Keeps the free time in step with the beat time, so switching to free mode continues
            // from the current length instead of jumping.
            m_freeTime = m_noteDuration;
        }
        return true;
    }
    case kEffectBeatsMultIncrease: SetBeatsIndex(m_beatsIndex + 1); return true;
    case kEffectBeatsMultDecrease: SetBeatsIndex(m_beatsIndex - 1); return true;
    case kEffectBeatsMult: SetBeatsIndex(message.GetInt()); return true;
    case kEffectBeatsMultAbs:
        // Scales 0..1 to the last beats index and truncates. With 12 beats, 0.5 gives 5.5 and so
        // index 5, and the last index takes a full 1.0.
        if (m_map)
            SetBeatsIndex(static_cast<int32_t>(message.GetFloat() * static_cast<float>(m_map->BeatCount() - 1)));
        return true;
    case kEffectBeatsMultRel: SetBeatsIndex(m_beatsIndex + GetSignedRelativeValue(message)); return true;
    default: break;
    }
    if (id >= kEffectNoteDuration1_8 && id <= kEffectNoteDuration32_1) {
        // A release, a unit without a map or one without an effect changes nothing, yet the
        // message still counts as handled.
        if (press && m_map && CurrentEffect()) {
            m_beatsIndex = id - kEffectNoteDuration1_8;
            const NoteFraction note = m_map->GetNoteForBeatIndex(CurrentEffect()->GetEffectType(), m_beatsIndex);
            ApplyTime(note.first, note.second);
        }
        return true;
    }
    switch (id) {
    case kDisplayEffectP3:
        // Follows both press and release, while only the press counts towards the save gesture.
        m_displayP3 = press;
        if (press)
            SavePress();
        return true;
    case kEffectAutoMode: TapTempo(!press); return true;
    case kThruMute:
        // Just the value 127 turns thru on; any other value turns it off. The bypass depends on
        // this flag and is worked out again at once.
        m_thruOn = message.GetInt() == 127;
        RefreshMonitoringState();
        return true;
    case kUpfader: UpfaderMoved(message.GetFloat()); return true;
    default: return HandleSelectControl(id, message);
    }
}

void CFXProcessor::StepPreselection(const UserIO_MessageData& message)
{
    const int32_t count = EffectCount();
    if (count <= 0)
        return;
    const int64_t a = message.GetInt();
    const int64_t r = message.GetRange();
    // Values above half the range are negative steps. With a range of 127, 1 means +1, 127 means
    // 127 - 127 - 1 = -1, and 64 means -64. The 64-bit types keep the sums from overflowing.
    const int64_t step = a > r / 2 ? a - r - 1 : a;
    const int64_t p = (m_preselectedIndex + step) % count;
    // The remainder of a negative number is negative in C++, so count is added back. From entry 0
    // of 10, a step of -1 gives -1 and then 9.
    m_preselectedIndex = static_cast<int32_t>(p < 0 ? p + count : p);
}

// Select mode, preselect and activate browse the list without loading;
// some controllers' lists load what is browsed after a pause.
bool CFXProcessor::HandleSelectControl(int32_t id, const UserIO_MessageData& message)
{
    const int32_t count = EffectCount();
    const bool press = message.GetBool();
    if (id == kEffectSelectMode) {
        if (press) {
            m_selectMode = !m_selectMode;
            // Leaving select mode without activating drops the browsed entry and returns to the
            // loaded one.
            if (!m_selectMode)
                m_preselectedIndex = m_currentIndex;
        }
    } else if (id == kEffectPreSelect) {
        // In these modes each turn moves the browse position and restarts the delay, so a quick
        // spin through the list loads just the entry it stops on.
        if (m_hardwareMode == 4 || m_hardwareMode == 6) {
            StepPreselection(message);
            ScheduleSelect(m_preselectedIndex, kBrowseSelectMs);
        } else if (m_selectMode || m_hardwareMode == 2) {
            StepPreselection(message);
        } else {
            // When the knob is not browsing it sets the effect time. The call goes back to
            // HandleControl but cannot loop, since kEffectTime is dealt with there.
            return HandleControl(kEffectTime, message);
        }
    } else if (id == kEffectSelectActivate) {
        const bool allowed = m_selectMode || m_hardwareMode == 2 || m_hardwareMode == 6;
        if (press && allowed && count > 0) {
            int32_t i = m_preselectedIndex;
            // Activating the entry that is already loaded moves on to the next one, except in mode
            // 3. With entry 9 of 10 loaded, that makes 10, which the wrap below turns into 0.
            if (i == m_currentIndex && m_hardwareMode != 3)
                ++i;
            ScheduleSelect(((i % count) + count) % count, kDirectSelectMs);
            m_selectMode = false;
        }
    }
    return true;
}

void CFXProcessor::UpfaderMoved(float value)
{
    // The fader takes over the amount only once it reaches the value the
    // unit has (or passes it), so the effect does not jump.
    if (!m_upfaderPickedUp) {
        // The product is zero or negative when the last and new positions lie on opposite sides of
        // param2. From 0.2 to 0.7 around 0.5 it is -0.3 * 0.2, so a fast move that skips the
        // pickup distance still counts. A negative m_lastUpfader means there is no earlier
        // position.
        const bool crossed = m_lastUpfader >= 0.0f && (m_lastUpfader - param2) * (value - param2) <= 0.0f;
        if (std::abs(value - param2) <= kUpfaderPickupDistance || crossed)
            m_upfaderPickedUp = true;
        m_lastUpfader = value;
        if (!m_upfaderPickedUp)
            return;
    }
    m_lastUpfader = value;
    // While the unit is off the fader is still followed for pickup, but param2 is left alone.
    if (m_on)
        SetParameter(2, value);
}

std::u16string CFXProcessor::SelectedEffectSettingName() const
{
    // Deck and position are both counted from 1 here: deck 0 at position 1 gives
    // "DJFX_Selected_Effect_1_2".
    return u"DJFX_Selected_Effect_" + Utf8ToWide(std::to_string(UnitDeck() + 1) + "_" + std::to_string(m_position + 1));
}

std::u16string CFXProcessor::BeatsSettingName() const
{
    // The name has no position in it, so units on the same deck share one stored beats index and
    // the last to write sets it for both reads.
    return u"DJFX_Beats_" + Utf8ToWide(std::to_string(UnitDeck() + 1));
}

void CFXProcessor::ReadSettings()
{
    std::lock_guard<std::recursive_mutex> lock(m_controlMutex);
    std::u16string name;
    // A stored name no entry carries leaves the selection as it is.
    if (ReadSettingString(SelectedEffectSettingName(), name)) {
        SelectEffectByName(name);
    } else {
        // Without a stored name, units start on different entries where the list is long enough:
        // deck 1 at position 0 prefers entry 3. A preference outside the list becomes entry 0.
        const int32_t preferred = UnitDeck() * 3 + m_position;
        SelectEffect(preferred >= 0 && preferred < EffectCount() ? preferred : 0);
    }
    uint32_t beats = 6;
    ReadSettingDword(BeatsSettingName(), beats);
    m_beatsIndex = static_cast<int32_t>(beats);
    SetBeatsIndex(m_beatsIndex);
}

void CFXProcessor::WriteSettings() const
{
    // The effect is stored by name and not by index, since a different map may list its entries in
    // another order.
    WriteSettingString(SelectedEffectSettingName(), EffectName(m_currentIndex));
    WriteSettingDword(BeatsSettingName(), static_cast<uint32_t>(m_beatsIndex));
}


// --- application bus --------------------------------------------------------

bool CFXProcessor::OnMessage(int32_t id, void* data, void* sender)
{
    std::lock_guard<std::recursive_mutex> lock(m_controlMutex);
    // What data means depends on the id: a plain number, a flag that is null or not, or a pointer
    // to a float. This reading is for the ids that carry a number.
    const intptr_t value = reinterpret_cast<intptr_t>(data);
    if (id == kEffectSelect) {
        // "<unit name> ... <entry name>": the first entry named inside the
        // sender's text, when the text starts with the unit's name.
        auto* source = static_cast<CEffectSelectSource*>(sender);
        const std::u16string& name = GetName();
        // An empty unit name has to be refused here, because the prefix test below would accept
        // every text for it.
        if (!data || !source || name.empty())
            return false;
        auto lower = [](std::u16string text) {
            for (char16_t& c : text)
                c = static_cast<char16_t>(std::towlower(static_cast<wint_t>(c)));
            return text;
        };
        const std::u16string text = lower(source->GetText());
        if (text.compare(0, name.size(), lower(name)) != 0)
            return false;
        for (int32_t i = 0; i < EffectCount(); ++i) {
            const std::u16string entry = lower(EffectName(i));
            // Entries are tried in list order and match anywhere in the text, so if one entry's
            // name is contained in another's, the one listed first wins. An empty name would match
            // everything and is skipped.
            if (!entry.empty() && text.find(entry) != std::u16string::npos) {
                ScheduleSelect(i, kDirectSelectMs);
                return true;
            }
        }
        return false;
    }
    if (id >= kVFXHardwareConnected && id <= kZarnoFXConnected) {
        // Stays false for as long as the hardware message is being handled, which marks the time
        // when the map may be changing.
        m_mapChangeDone = false;
        HandleHardwareMessage(id, value);
        m_mapChangeDone = true;
        return true;
    }
    if (id == kUpdateEffectType) {
        // These are the modes whose map comes from the VFX maker in CreateControllerMap; units
        // with other maps ignore the message but still report it handled.
        if (m_map && (m_hardwareMode == 1 || m_hardwareMode == 3 || m_hardwareMode == 5))
            m_map->UpdateEntryType(*this, static_cast<int32_t>(value));
        return true;
    }
    HandleParameterMessage(id, data);
    return false;
}

void CFXProcessor::SendToggle(bool on)
{
    // Asks for the change by message instead of making it here. HandleParameterMessage does the
    // switching and brings the screen button into line.
    SendInternalMessage(m_position == 0 ? kEffectProcessor1Toggle : kEffectProcessor2Toggle, MessageData(on ? 1 : 0),
                        this);
}

bool CFXProcessor::CreateControllerMap(int32_t id, int32_t mode)
{
    // False means that no new map was installed, either because this mode is already active or
    // because there is no maker. A caller that must tell the two apart has to check the mode
    // before calling.
    if (m_active && m_hardwareMode == mode)
        return false;
    const EffectMapKind kind = (mode == 2 || mode == 4) ? EffectMapKind::NSFX : EffectMapKind::VFX;
    const EffectMapMaker maker = gMapMakers[static_cast<int>(kind)].load();
    if (!maker)
        return false;
    WithAudioHeld([this] { m_warmupBlocks = 0; });
    // The unit is switched off before its map is replaced. This comes after the maker test, so a
    // missing maker leaves the unit's state as it was.
    SendToggle(false);
    if (id == kPNFXHardwareConnected)
        SetSelectAfterTap(false);
    InstallMap(maker(), mode);
    return true;
}

void CFXProcessor::HandleHardwareMessage(int32_t id, intptr_t data)
{
    WithAudioHeld([this] { m_warmupBlocks = 0; });
    // Controls come off first so that none of them acts on a map that is being replaced. They are
    // registered again near the end, and only if the unit then has a map.
    RegisterControls(false);
    // A zero means disconnected and removes the map. kZarnoFXConnected is the exception: its case
    // installs a map whatever the data says.
    if (data == 0 && id != kZarnoFXConnected)
        InstallMap(nullptr);
    const bool connected = data != 0;
    switch (id) {
    case kVFXHardwareConnected:
    case kAHFXHardwareConnected:
        if (connected && CreateControllerMap(id, id == kVFXHardwareConnected ? 1 : 3)) {
            EffectPresetFileLinks& file = GetEffectPresetFileLinks();
            // False when there is no reader or the read fails; the code below then leaves the user
            // entries alone.
            m_presetsLoaded = file.read && file.read(*this);
            EffectPresetArrays& presets = GetEffectPresetArrays();
            for (int32_t entry = 0; entry < kMaxEffects; ++entry) {
                // User entries take their type from the loaded presets by way of
                // kUpdateEffectType. For the fixed entries of the VFX map it goes the other way,
                // and the map's type is copied into the preset arrays.
                if (m_map->IsUserEntry(entry)) {
                    if (m_presetsLoaded)
                        SendInternalMessage(kUpdateEffectType, MessageData(entry), this);
                } else if (id == kVFXHardwareConnected && m_presetsLoaded && entry < m_map->EntryCount()) {
                    presets.type[entry] = m_map->EntryType(entry);
                }
            }
            if (id == kVFXHardwareConnected) {
                // With no presets loaded, a file is written from the current state so that there
                // is one to read next time.
                if (!m_presetsLoaded && file.write)
                    file.write(*this);
                SendUserIOMessage(kEffectSingleSouceAssign,
                                  NewUserIOIntMessage(kEffectSingleSouceAssign, kDefaultDecks, m_position, 1, m_position));
                PostInternalMessage(kVFXHardwareState, MessageData(1), this);
            }
            // The index stays the same but the map behind it is new, so the entry has to be
            // selected again to load its effect.
            SelectEffect(m_currentIndex);
        }
        break;
    case kNSFXHardwareConnected:
    case kPNFXHardwareConnected: {
        const int32_t selector = id == kNSFXHardwareConnected ? kEffectSourceSelector : kEffectSourceSelectorPioneer;
        if (connected && CreateControllerMap(id, id == kNSFXHardwareConnected ? 2 : 4)) {
            RegisterUserIOReceiver(selector, this, -1, kDefaultDecks);
            ReplayStoredMessage(selector, 0, kDefaultDecks, UnitDeck());
            SelectEffect(m_currentIndex);
        } else if (!connected) {
            // RequestOnOff takes true to mean off, as the toggle handler shows by passing the
            // inverse of its flag. The unit is stopped before it is marked inactive and its cue
            // send is cleared.
            RequestOnOff(true);
            WithAudioHeld([this] { m_active = false; });
            m_hardwareMode = 0;
            m_cueSend.Clear();
            UnregisterUserIOReceiver(selector, this, -1, kDefaultDecks);
        }
        break;
    }
    case kTwitchFXHardwareConnected:
        if (!connected)
            break;
        if (!m_faderEffect) {
            // Read before the call, because CreateControllerMap returns false both for a map
            // already in place and for a missing maker. Only the second case skips the parameter
            // defaults.
            const bool already = m_active && m_hardwareMode == 5;
            if (!CreateControllerMap(id, 5) && !already)
                break; // no controller list to install
        } else {
            if (!(m_active && m_hardwareMode == 6)) {
                param1 = 0.0f;
                InstallMap(std::make_unique<CFaderEffectMap>(), 6);
                WithAudioHeld([this] { m_previousIndex = EffectCount() - 1; });
                SendUserIOMessage(kEffectSingleSouceAssign, NewUserIOIntMessage(kEffectSingleSouceAssign,
                                                                               kDefaultDecks, m_position % 2, 1,
                                                                               m_position));
            }
        }
        LoadParameterDefaults(m_currentIndex);
        break;
    case kZarnoFXConnected:
        if (m_active && m_hardwareMode == 7)
            break;
        SetSelectAfterTap(false);
        SendToggle(false);
        InstallMap(std::make_unique<CZarnoEffectMap>());
        break;
    default: break;
    }
    if (m_map) {
        // Settings are read before the controls are registered, so stored control messages
        // replayed during registration apply on top of the restored selection. In the other order
        // the settings would overwrite them.
        ReadSettings();
        RegisterControls(true);
    }
    PostInternalMessage(kOpenEffectPanel, MessageData(connected ? 1 : 0), this);
    if (m_map)
        m_map->ApplyParameter(0, *this, m_currentIndex);
    ApplyActiveTime();
    m_resetOnHPF = m_resetOnLPF = true;
}

void CFXProcessor::HandleParameterMessage(int32_t id, void* data)
{
    const bool nonZero = data != nullptr;
    CEffect* cur = CurrentEffect();
    auto shiftHeld = [] {
        const EffectUnitLinks& links = GetEffectUnitLinks();
        // Either shift button counts. Without the link, shift is taken as not held.
        return links.isButtonOn && (links.isButtonOn(u"Shift A Modifier") || links.isButtonOn(u"Shift B Modifier"));
    };
    auto setDirect = [&](int which) {
        // The message carries a float the effect takes when it is in 0..1.
        if (!data)
            return;
        // The data points to the float itself, so the sender has to keep it alive for the length
        // of the call.
        const float v = *static_cast<const float*>(data);
        (which == 2 ? param2 : param3) = v;
        if (cur && v >= 0.0f && v <= 1.0f)
            which == 2 ? cur->SetParam2(v) : cur->SetParam3(v);
    };
    switch (id) {
    case kEffectProcessor1Toggle:
    case kEffectProcessor2Toggle: {
        RequestOnOff(!nonZero);
        if (cur)
            cur->Retrigger(nonZero);
        const EffectUnitLinks& links = GetEffectUnitLinks();
        const char16_t* button = m_position == 0 ? u"Effects Processor 1 On/Off" : u"Effects Processor 2 On/Off";
        // The screen button is set only when it differs from the new state, or whenever its state
        // cannot be read.
        if (links.setButtonOn && (!links.isButtonOn || links.isButtonOn(button) != nonZero))
            links.setButtonOn(button, nonZero);
        break;
    }
    case kEffectsParameterA2:
    case kEffectsParameterB2: setDirect(2); break;
    case kEffectsParameterA3:
    case kEffectsParameterB3: setDirect(3); break;
    case kEffectsParameterA2Increase:
    case kEffectsParameterB2Increase:
    case kEffectsParameterA2Decrease:
    case kEffectsParameterB2Decrease: {
        const bool up = id == kEffectsParameterA2Increase || id == kEffectsParameterB2Increase;
        if (!nonZero)
            break;
        // With shift held, the parameter 2 buttons step the entry's effect type instead of the
        // value.
        if (shiftHeld()) {
            if (m_map)
                m_map->StepEntryType(*this, up ? 1 : -1);
        } else {
            StepParameter(2, up ? 1 : -1);
        }
        break;
    }
    case kEffectsChangeToPrevEffectTypeA:
    case kEffectsChangeToPrevEffectTypeB:
        if (m_map)
            m_map->StepEntryType(*this, -1);
        break;
    case kEffectsChangeToNextEffectTypeA:
    case kEffectsChangeToNextEffectTypeB:
        if (m_map)
            m_map->StepEntryType(*this, 1);
        break;
    case kEffectsParameterA3Increase:
    case kEffectsParameterB3Increase:
        if (nonZero)
            StepParameter(3, 1);
        break;
    case kEffectsParameterA3Decrease:
    case kEffectsParameterB3Decrease:
        if (nonZero)
            StepParameter(3, -1);
        break;
    default: break;
    }
}

// --- delayed selection and the save gesture ----------------------------------

void CFXProcessor::ScheduleSelect(int32_t index, uint32_t delayMs) { m_selectTask.Schedule(index, delayMs); }

void CFXProcessor::SelectTask::Schedule(int32_t index, uint32_t delayMs)
{
    // Index, delay and start time are in place before Start lets the task be polled. There is one
    // slot, so scheduling again replaces a pending choice and restarts its delay.
    m_index.store(index);
    m_delay.store(delayMs);
    m_start.store(platform::GetMilliseconds());
    Start();
}

float CFXProcessor::SelectTask::GetPriority(uint32_t now)
{
    // Unsigned subtraction stays right when the millisecond counter wraps: from 0xFFFFFFF0 to 0x10
    // is 32 ms. The task becomes due once more than the delay has passed.
    return now - m_start.load() > m_delay.load() ? 1.0f : 0.0f;
}

void CFXProcessor::SelectTask::Run()
{
    // Stops before loading, so a selection scheduled while SelectEffect runs stays pending.
    // Stopping afterwards would cancel it.
    Stop();
    m_unit.SelectEffect(m_index.load());
}

void CFXProcessor::SavePress()
{
    std::lock_guard<std::recursive_mutex> lock(m_controlMutex);
    const uint32_t now = platform::GetMilliseconds();
    // Two presses within the window save the preset. The first sets the count to 1 and arms; a
    // second in time finds it armed and saves. A late second press is disarmed here, so its count
    // of 2 falls back to 1 and it arms the gesture again.
    if (m_saveArmed && now - m_saveArmedAt > kSaveWindowMs)
        m_saveArmed = false; // the window ran out
    ++m_savePressCount;
    if (m_savePressCount >= 2) {
        if (m_saveArmed) {
            m_savePressCount = 0;
            m_saveArmed = false;
            SaveUserPreset();
            return;
        }
        m_savePressCount = 1; // too late: this press starts a new gesture
    }
    m_saveArmed = true;
    m_saveArmedAt = now;
}

void CFXProcessor::SaveUserPreset()
{
    std::lock_guard<std::recursive_mutex> lock(m_controlMutex);
    // The index is used directly on arrays indexed up to kMaxEffects, so anything outside that
    // range is dropped before writing.
    if (m_currentIndex < 0 || m_currentIndex >= kMaxEffects)
        return;
    EffectPresetArrays& presets = GetEffectPresetArrays();
    presets.flag[m_currentIndex] = true;
    presets.param2[m_currentIndex] = param2;
    presets.param3[m_currentIndex] = param3;
    SendInternalMessage(kEffectSaved, MessageData(UnitDeck()), this);
    const EffectPresetFileLinks& file = GetEffectPresetFileLinks();
    // In mode 2 the preset stays in the arrays and is not written to the file.
    if (file.write && m_hardwareMode != 2)
        file.write(*this);
}

// --- monitoring, deck notice, tempo -----------------------------------------

void CFXProcessor::RefreshMonitoringState()
{
    const bool bypass = m_thruOn && IsAuxAssigned();
    // The exchange hands back the old state, so the effect is reset only on the change from
    // bypassed to not bypassed and not on every refresh.
    const bool was = m_monitorBypass.exchange(bypass);
    if (was && !bypass) {
        if (CEffect* cur = CurrentEffect())
            cur->ResetIfNeeded();
    }
    const EffectUnitLinks& links = GetEffectUnitLinks();
    if (!links.setButtonDisabled)
        return;
    const int32_t hardware = links.hardwareId ? links.hardwareId() : -1;
    const char16_t* message = nullptr;
    if (m_thruOn && hardware == 2)
        message = u"VCI-300A Thru is on.";
    else if (m_thruOn && hardware == 9)
        message = u"Novation Twitch Direct Monitoring is on.";
    bool buttonOn = false;
    // The panel message goes out only if the call reports true, and it asks for the panel when the
    // button was on and thru is off.
    if (links.setButtonDisabled(u"Mic/Aux Button", m_thruOn, message, &buttonOn))
        PostInternalMessage(kDisplayMicAuxPanel, MessageData(buttonOn && !m_thruOn ? 1 : 0), this);
}

void CFXProcessor::ShowDeckNotice(int32_t deck) const
{
    const EffectUnitLinks& links = GetEffectUnitLinks();
    // This only informs the user; the callers go on to switch the effect whether or not the notice
    // is shown.
    if ((deck == 0 || deck == 1) && links.isDeckActive && !links.isDeckActive(deck))
        SetStatusBarMessage(u"Effects can only be applied to Decks 1 and 2.", true, kDeckNoticeMs, 0);
}

void CFXProcessor::PitchedTempoReceiver::OnUserOutput(const UserIO_MessageData& message)
{
    m_unit.PitchedTempo(message.deck, message.GetFloat());
}

void CFXProcessor::PitchedTempo(int32_t deck, float bpm)
{
    std::lock_guard<std::recursive_mutex> lock(m_controlMutex);
    SetDeckTempo(deck, bpm);
    // Names the base class on purpose: the override below would also post kEffectBPMChanged and
    // refresh the monitoring state for each pitch message. The deck tempo is set first so that the
    // base works from the new value.
    CInsert::OnTempoSourceChanged(); // OnTempoChanged when the tempo moved
}

void CFXProcessor::OnTempoSourceChanged()
{
    std::lock_guard<std::recursive_mutex> lock(m_controlMutex);
    CInsert::OnTempoSourceChanged();
    // Runs after the base call, which brings tempo up to date. An effect that already has this
    // tempo is not set again.
    if (CEffect* cur = CurrentEffect(); cur && cur->GetTempo() != tempo)
        cur->SetTempo(tempo);
    PostInternalMessage(kEffectBPMChanged, nullptr, this);
    RefreshMonitoringState();
}
