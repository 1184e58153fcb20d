/*
 * Turns incoming MIDI bytes into moves of screen controls or UserIO messages, by way of tables
 * indexed by channel, message kind and number. DispatchBytes splits the input, DispatchMessage
 * offers each message to a running learn and then picks the note, control-change or pitch-wheel
 * route, and ApplyAbsolute or ApplyRelative delivers the value. Active modifiers can put their own
 * tables in front of the main ones. Dispatch only tries m_mappingLock, whereas assigning, clearing
 * and searching wait for it. Learning passes through atomics from the MIDI thread to TaskStep,
 * which makes the binding once the control has been quiet.
 */
#include "control/MIDIInputManager.h"

#include "control/MIDIDrivableControl.h"
#include "core/LibraryRootFolder.h"
#include "core/MessageBus.h"
#include "core/TextConversion.h"
#include "core/UserIOHub.h"
#include "platform/Clock.h"

#include <cmath>
#include <filesystem>
#include <cstdlib>
#include <mutex>

const char16_t kAutoSaveMappingName[] = u"AUTO_SAVE";

namespace {

// Holds -1 until a type is set. Relaxed access is enough because no other data is published along
// with it.
std::atomic<int32_t> gPlatterType{-1};

// These are table indices, the status nibble less 8: note off 8 is 0, note on 9 is 1 and control
// change 11 is 3.
constexpr int kNoteOffKind = 0;
constexpr int kNoteOnKind = 1;
constexpr int kControlChangeKind = 3;

// dead-zone(value, width, range): the centre `width` steps read as the
// centre, the rest stretched over the whole range (single precision).
int32_t ApplyDeadZone(int32_t value, int32_t width, int32_t range)
{
    // With width 10 and range 127 the centre is 63.5: value 66 lies within 5 of it and gives 63,
    // while 127 becomes 58.5 * 127 / 117 + 63.5 = 127, so the ends stay reachable. The width must
    // be smaller than the range, as their difference is the divisor.
    const float half = static_cast<float>(width) / 2.0f;
    const float centre = static_cast<float>(range) / 2.0f;
    const float d = static_cast<float>(value) - centre;
    if (half > std::fabs(d))
        return static_cast<int32_t>(centre);
    const float shifted = d >= 0.0f ? d - half : d + half;
    return static_cast<int32_t>(shifted * static_cast<float>(range) / static_cast<float>(range - width) + centre);
}

} // namespace

int32_t GetMIDIPlatterType()
{
    return gPlatterType.load(std::memory_order_relaxed);
}

void SetMIDIPlatterType(int32_t type)
{
    gPlatterType.store(type, std::memory_order_relaxed);
}

int32_t DefaultMIDIDataType(int32_t controller)
{
    // The coarse controllers here have their fine partner 32 higher, as 7 and 39. The
    // parameter-number pairs are the exception, with 99 and 101 coarse and 98 and 100 fine.
    if ((controller >= 0 && controller <= 2) || (controller >= 4 && controller <= 8) ||
        (controller >= 10 && controller <= 13) || controller == 99 || controller == 101)
        return kMIDICoarse14;
    if ((controller >= 32 && controller <= 34) || (controller >= 36 && controller <= 40) ||
        (controller >= 42 && controller <= 45) || controller == 98 || controller == 100)
        return kMIDIFine14;
    return kMIDIAbsolute7;
}

std::u16string GetMIDIMappingFolder(bool create)
{
    std::u16string root;
    if (create) {
        if (!PrepareLibraryRootFolderPath(root))
            return {};
    } else {
        // Without `create` nothing is made on disk, so the returned folder may not exist.
        root = GetLibraryRootFolder();
        if (root.empty())
            return {};
    }
    const std::u16string folder = root + u"/MIDI";
    if (create) {
        // The error_code form does not throw, and the result is dropped: the path comes back even
        // if the folder could not be made, so a caller notices only when it opens a file there.
        std::error_code error;
        std::filesystem::create_directory(WideToUtf8(folder), error);
    }
    return folder;
}

// ---- tables ----

CMIDIInputManager::STableSet::STableSet()
    : main(static_cast<size_t>(kChannels) * kKinds * kNumbers), pads(static_cast<size_t>(kChannels) * kNumbers)
{
}

// Visits unbound entries too; callbacks have to test what they need.
void CMIDIInputManager::STableSet::ForEach(const std::function<void(CMIDIMappingEntry&)>& f)
{
    for (auto& entry : main)
        f(entry);
    for (auto& entry : pitchWheel)
        f(entry);
    for (auto& entry : pads)
        f(entry);
}

CMIDIInputManager::CMIDIInputManager(intptr_t deviceKey, std::u16string deviceName)
    : CTask(u"CMIDIInputManager"), m_deviceKey(deviceKey), m_deviceName(std::move(deviceName)),
      m_sysExBuffer(kSysExBufferSize)
{
}

CMIDIInputManager::~CMIDIInputManager() = default;

CMIDIMappingEntry& CMIDIInputManager::MainEntry(int channel, int kind, int number)
{
    // The kind is the table index, 0 for note off and 3 for control change, not the MIDI status
    // nibble.
    return m_tables.At(channel, kind, number);
}

CMIDIPadEntry& CMIDIInputManager::PadEntry(int channel, int number)
{
    return m_tables.Pad(channel, number);
}

CMIDIMappingEntry& CMIDIInputManager::PitchWheelEntry(int channel)
{
    return m_tables.pitchWheel[channel];
}

std::vector<CMIDIMappingEntry>& CMIDIInputManager::ParameterTable(int channel, bool nrpn)
{
    // Parameter tables are large and seldom needed, so each is made on first request. No lock is
    // taken here.
    auto& slot = nrpn ? m_nrpn[channel] : m_rpn[channel];
    if (!slot)
        slot = std::make_unique<std::vector<CMIDIMappingEntry>>(kParameterNumbers);
    return *slot;
}

CMIDIMappingEntry* CMIDIInputManager::ParameterEntry(int channel, bool nrpn, int number)
{
    // Unlike ParameterTable this creates nothing: a table not yet made, or a number out of range,
    // gives null.
    auto& slot = nrpn ? m_nrpn[channel] : m_rpn[channel];
    if (!slot || number < 0 || number >= kParameterNumbers)
        return nullptr;
    return &(*slot)[number];
}

const std::u16string& CMIDIInputManager::ModifierName(int index) const
{
    return m_modifiers[index].name;
}

bool CMIDIInputManager::IsModifierActive(int index) const
{
    return m_modifiers[index].active;
}

CMIDIMappingEntry* CMIDIInputManager::ModifierEntry(int index, int channel, int kind, int number)
{
    // A modifier may exist without tables of its own, so callers must expect null even for a valid
    // index.
    if (index < 0 || index >= m_modifierCount || !m_modifiers[index].tables)
        return nullptr;
    return &m_modifiers[index].tables->At(channel, kind, number);
}

void CMIDIInputManager::ForEachEntry(const std::function<void(CMIDIMappingEntry&)>& f)
{
    // The order is main tables, RPN, NRPN, then the modifiers in use; FindControlEntry returns the
    // first match in this order. The callers here hold m_mappingLock around the walk.
    m_tables.ForEach(f);
    for (auto* tables : {&m_rpn, &m_nrpn})
        for (auto& table : *tables)
            if (table)
                for (auto& entry : *table)
                    f(entry);
    for (int i = 0; i < m_modifierCount; ++i)
        if (m_modifiers[i].tables)
            m_modifiers[i].tables->ForEach(f);
}

// ---- task ----

float CMIDIInputManager::GetPriority(uint32_t)
{
    // Positive only while a learn has a complete capture waiting for TaskStep.
    return IsLearning() && HasLearnCapture() ? 1.0f : -1.0f;
}

void CMIDIInputManager::TaskStep(std::string* autoSaveText)
{
    // Runs on every step, whether or not a learn is under way.
    DeviceStep();
    if (!IsLearning() || !HasLearnCapture())
        return;
    const uint32_t now = platform::GetMilliseconds();
    // Each accepted message renews the capture time, so the binding waits until the user has
    // stopped moving the control.
    if (now - m_captureTime.load(std::memory_order_acquire) <= kLearnQuietMilliseconds)
        return;
    // Everything is read before CancelLearn, which clears the target.
    CMIDIDrivableControl* target = m_learnTarget.load(std::memory_order_acquire);
    const uint32_t keys = m_learnKeyFlags.load(std::memory_order_acquire);
    const uint32_t captured = m_capturedMessage.load(std::memory_order_acquire);
    CancelLearn();
    // Undoes the packing of LearnCapture: 0x0B0207 is kind 11, channel index 2, number 7.
    if (target)
        AssignLearnedMessage(target, keys, static_cast<int32_t>((captured >> 8) & 0xFF),
                             static_cast<int32_t>(captured >> 16), static_cast<int32_t>(captured & 0xFF),
                             autoSaveText);
}

// ---- learn ----

void CMIDIInputManager::BeginLearn(CMIDIDrivableControl* target, uint32_t keyFlags)
{
    // m_learning is raised last with release order, so the MIDI thread that sees it set also sees
    // the new target and key flags.
    m_captured.store(false, std::memory_order_release);
    m_learnLastValue.store(-1, std::memory_order_relaxed);
    m_learnKeyFlags.store(keyFlags, std::memory_order_relaxed);
    m_learnTarget.store(target, std::memory_order_release);
    m_learning.store(true, std::memory_order_release);
}

void CMIDIInputManager::CancelLearn()
{
    // Lowered first, so new messages stop being captured before the target goes. LearnCapture
    // still checks for a null target, which covers a message caught in between.
    m_learning.store(false, std::memory_order_release);
    m_learnTarget.store(nullptr, std::memory_order_release);
    m_learnLastValue.store(-1, std::memory_order_relaxed);
    m_captured.store(false, std::memory_order_release);
}

bool CMIDIInputManager::LearnCapture(uint32_t time, int32_t kind, int32_t channel, int32_t number, int32_t value)
{
    if (!m_learning.load(std::memory_order_acquire))
        return false;
    // A control that refuses this kind of message leaves it to the normal mapping, so existing
    // bindings keep working during a learn.
    CMIDIDrivableControl* target = m_learnTarget.load(std::memory_order_acquire);
    if (!target || !target->AcceptsMIDILearn(kind, m_learnKeyFlags.load(std::memory_order_relaxed)))
        return false;
    // Kind, channel and number share one atomic, so TaskStep cannot read parts of two different
    // messages.
    m_capturedMessage.store(static_cast<uint32_t>(kind) << 16 | static_cast<uint32_t>(channel) << 8 |
                                static_cast<uint32_t>(number),
                            std::memory_order_relaxed);
    m_captureTime.store(time, std::memory_order_release);
    const bool moving = kind == 11 || kind == 14;
    // -1 means no value yet, which no seven-bit value can equal. A control change or pitch wheel
    // completes the capture only at its second message, so one stray value binds nothing; a note
    // completes it at once.
    const bool seenBefore = m_learnLastValue.exchange(value, std::memory_order_acq_rel) != -1;
    if (!moving || seenBefore)
        m_captured.store(true, std::memory_order_release);
    // True tells DispatchMessage to swallow the message, even the first one that does not complete
    // the capture.
    return true;
}

// ---- dispatch ----

void CMIDIInputManager::Dispatch(const SMIDIMessageRecord& record)
{
    // A count beyond the record's capacity is passed as 0, which DispatchBytes ignores, so the
    // array is not read past its end.
    DispatchBytes(record.time, record.bytes, record.count <= kMIDIRecordCapacity ? record.count : 0);
}

void CMIDIInputManager::DispatchBytes(uint32_t, const uint8_t* bytes, size_t count)
{
    if (!bytes || count == 0)
        return;
    if (bytes[0] == 0xF0) {
        // A reply longer than the slot is dropped whole; the slot stays armed.
        if (count <= kMIDIRecordCapacity && m_replyArmed.load(std::memory_order_acquire) &&
            !m_replyReady.load(std::memory_order_acquire)) {
            // The slot is written only while armed and not ready. The ready flag is set last with
            // release order, so TakeSysExReply finds the reply complete.
            m_reply.Assign(bytes, count);
            m_reply.time = platform::GetMilliseconds();
            m_replyArmed.store(false, std::memory_order_relaxed);
            m_replyReady.store(true, std::memory_order_release);
        }
        return;
    }
    // Input that does not divide into three-byte messages is dropped whole, since its boundaries
    // are unknown.
    if (count % 3 != 0)
        return;
    // Messages are stamped with the platform clock, the one TaskStep compares against; the time
    // passed in is not used.
    for (size_t i = 0; i < count; i += 3)
        DispatchMessage(platform::GetMilliseconds(), bytes[i], bytes[i + 1], bytes[i + 2]);
}

void CMIDIInputManager::DispatchMessage(uint32_t time, uint8_t status, uint8_t number, uint8_t value)
{
    SMIDIDispatchedMessage message;
    message.time = time;
    // The high nibble is the kind and the low nibble the channel from 0; masking the data bytes
    // keeps the table indices within 0..127.
    message.kind = status >> 4;
    message.channel = status & 0x0F;
    message.number = number & 0x7F;
    message.value = value & 0x7F;

    // Learning comes before the lock, so it works while the mapping is busy, and a captured
    // message reaches no binding.
    if (LearnCapture(time, message.kind, message.channel, message.number, message.value))
        return;

    if (!m_mappingLock.TryEnter())
        return; // a busy mapping drops the message; the MIDI thread never waits
    switch (message.kind) {
    // Note off is rewritten as note on with value 0, so NotePath has a single form of release to
    // handle.
    case 8:
        message.kind = 9;
        message.value = 0;
        NotePath(message);
        break;
    case 9:
        NotePath(message);
        break;
    case 14: {
        // The wheel sends its low seven bits first: number 0 and value 64 give 8192, the centre,
        // and 127 with 127 gives 16383.
        message.value = message.value * 128 + message.number;
        CMIDIMappingEntry& entry = m_tables.pitchWheel[message.channel];
        if (entry.IsBound()) {
            entry.lastValue = message.value;
            ApplyAbsolute(entry, message.value, 16383, message);
        }
        break;
    }
    case 11:
        ControlChangePath(message);
        break;
    default:
        break;
    }
    // Every case must break and not return, or the mapping would stay locked.
    m_mappingLock.Leave();
}

void CMIDIInputManager::SendModifierState(SModifier& modifier)
{
    if (!modifier.message)
        return;
    // A new copy is sent each time, so the stored message stays a template; the copy is not
    // touched after the send.
    auto* copy = new UserIO_IntMessageData(*modifier.message);
    copy->value = modifier.active ? 1 : 0;
    copy->flags |= kForceFlag;
    copy->isAbsolute = true;
    SendUserIOMessage(copy->id, copy);
}

void CMIDIInputManager::NotePath(SMIDIDispatchedMessage& message)
{
    const int c = message.channel;
    const int n = message.number;
    const int v = message.value;

    for (int i = 0; i < m_modifierCount; ++i) {
        SModifier& modifier = m_modifiers[i];
        if (modifier.channel != c || modifier.note != n)
            continue;
        // A toggle modifier flips on the press and ignores the release; otherwise the modifier is
        // active just as long as the note is down.
        if (modifier.toggle) {
            if (v != 0)
                modifier.active = !modifier.active;
        } else {
            modifier.active = v != 0;
        }
        SendModifierState(modifier);
    }

    CMIDIMappingEntry* entry = nullptr;
    for (int i = 0; i < m_modifierCount; ++i) {
        SModifier& modifier = m_modifiers[i];
        if (!modifier.tables)
            continue;
        CMIDIMappingEntry& candidate = modifier.tables->At(c, kNoteOnKind, n);
        // `held` sends a release to the table that took the press. A press under an active
        // modifier sets it, and the release still finds this entry when the modifier was let go
        // first. If several modifiers match, the last one wins.
        if (candidate.IsBound() && ((modifier.active && v != 0) || candidate.held)) {
            entry = &candidate;
            candidate.held = !candidate.held && v != 0;
        }
    }
    if (!entry)
        entry = &m_tables.At(c, kNoteOnKind, n);

    CMIDIPadEntry* pad = &m_tables.Pad(c, n);
    // The main pad goes first; tables of active modifiers are searched only when it is unbound,
    // and there the first match wins.
    if (!pad->IsBound()) {
        pad = nullptr;
        for (int i = 0; i < m_modifierCount && !pad; ++i) {
            SModifier& modifier = m_modifiers[i];
            if (modifier.active && modifier.tables && modifier.tables->Pad(c, n).IsBound())
                pad = &modifier.tables->Pad(c, n);
        }
    }
    if (pad) {
        // The gap counts from the last press or release of this note. hasNoteTime keeps the very
        // first note from being measured against a time that was never set.
        const bool quick = pad->hasNoteTime && message.time - pad->lastNoteTime < kDoubleClickMilliseconds;
        // A quick second press goes to the pad entry instead of the normal one, and so does its
        // release, even a late one. The first press has already gone out the normal way.
        if ((v != 0 && quick) || (v == 0 && pad->doubleClick)) {
            pad->doubleClick = v != 0;
            message.clickValue = 2;
            entry = pad;
        }
        pad->lastNoteTime = message.time;
        pad->hasNoteTime = true;
    }

    if (entry->IsBound())
        ApplyAbsolute(*entry, v, 127, message);
}

void CMIDIInputManager::ControlChangePath(SMIDIDispatchedMessage& message)
{
    const int c = message.channel;
    const int n = message.number;
    int32_t v = message.value;

    CMIDIMappingEntry* entry = nullptr;
    for (int i = 0; i < m_modifierCount; ++i) {
        SModifier& modifier = m_modifiers[i];
        // Only active modifiers count here, and the last one with a bound entry wins; without one
        // the main table decides.
        if (!modifier.active || !modifier.tables)
            continue;
        CMIDIMappingEntry& candidate = modifier.tables->At(c, kControlChangeKind, n);
        if (candidate.IsBound()) {
            entry = &candidate;
            candidate.held = !candidate.held && v != 0;
        }
    }
    if (!entry)
        entry = &m_tables.At(c, kControlChangeKind, n);
    if (!entry->IsBound())
        return;

    switch (entry->dataType) {
    case kMIDIAbsolute7:
        if (entry->deadZone > 0)
            v = ApplyDeadZone(v, entry->deadZone, 127);
        ApplyAbsolute(*entry, v, 127, message);
        break;
    case kMIDICoarse14:
        // With a partner the coarse half is only stored, and the fine half that follows sends the
        // pair. Alone it is scaled by 128, so 64 becomes 8192 and the top is 16256.
        if (entry->partner) {
            entry->lastValue = v;
        } else {
            v *= 128;
            if (entry->deadZone > 0)
                v = ApplyDeadZone(v, entry->deadZone, 16383);
            ApplyAbsolute(*entry, v, 16383, message);
        }
        break;
    case kMIDIFine14:
        entry->lastValue = v;
        if (entry->partner) {
            // A fine half with no coarse half before it has nothing to add to and is held back.
            if (entry->partner->lastValue == -1)
                break;
            // Coarse 64 and fine 5 make 8197. The fine entry's own binding and dead zone apply to
            // the pair, and both halves are then reset so that neither is used twice.
            int32_t value = entry->partner->lastValue * 128 + v;
            if (entry->deadZone > 0)
                value = ApplyDeadZone(value, entry->deadZone, 16383);
            message.fourteenBit = true;
            ApplyAbsolute(*entry, value, 16383, message);
            entry->lastValue = -1;
            entry->partner->lastValue = -1;
        } else {
            if (entry->deadZone > 0)
                v = ApplyDeadZone(v, entry->deadZone, 16383);
            ApplyAbsolute(*entry, v, 16383, message);
        }
        break;
    case kMIDIRelativeSignedBit:
        // Bit 6 carries the direction: 3 is three steps forward, 67 is three back.
        if (v <= 64)
            ApplyRelative(*entry, false, v, message);
        else
            ApplyRelative(*entry, true, v - 64, message);
        break;
    case kMIDIRelativeBinaryOffset:
        // 64 stands for rest: 67 is three steps forward, 61 three back.
        if (v > 64)
            ApplyRelative(*entry, false, v - 64, message);
        else
            ApplyRelative(*entry, true, 64 - v, message);
        break;
    case kMIDIRelativeTwosComplement:
        // Values above 64 count down from 128: 127 is one step back, 125 three.
        if (v <= 64)
            ApplyRelative(*entry, false, v, message);
        else
            ApplyRelative(*entry, true, 128 - v, message);
        break;
    case kMIDIRelativeOnOff:
        ApplyRelative(*entry, v != 0, 1, message);
        break;
    case kMIDIWrapped:
        // The move is the shortest way round a 128-step circle: from 126 to 2 the difference -124
        // becomes +4, and from 2 to 126 it becomes -4. The first value only sets the starting
        // point.
        if (entry->lastValue != -1) {
            int32_t d = v - entry->lastValue;
            if (d >= 64)
                d -= 128;
            else if (d <= -65)
                d += 128;
            if (d > 0)
                ApplyRelative(*entry, false, d, message);
            else
                ApplyRelative(*entry, true, -d, message);
        }
        entry->lastValue = v;
        break;
    default:
        break;
    }
}

void CMIDIInputManager::ApplyAbsolute(CMIDIMappingEntry& entry, int32_t value, int32_t range,
                                      SMIDIDispatchedMessage& message)
{
    // With 10 steps of padding at both ends of 127 the range becomes 107: 5 is raised to 10 and
    // gives 0, 64 gives 54 and 127 gives 107.
    if (entry.minPad > 0 || entry.maxPad > 0) {
        if (value < entry.minPad)
            value = entry.minPad;
        else if (value > range - entry.maxPad)
            value = range - entry.maxPad;
        range -= entry.minPad + entry.maxPad;
        value -= entry.minPad;
    }
    if (range <= 0)
        return; // refused at load; kept as a guard for subclasses' tables
    // Reversal has to follow the padding, as it mirrors within the reduced range.
    if (entry.reversed)
        value = range - value;
    // A stored message takes precedence; the control is moved only when there is none.
    if (entry.message) {
        auto* copy = new UserIO_IntMessageData(*entry.message);
        copy->value = value;
        copy->range = range;
        copy->flags |= kForceFlag;
        SendUserIOMessage(copy->id, copy);
    } else if (entry.control) {
        entry.control->OnMIDIAbsolute(static_cast<float>(value) / static_cast<float>(range), entry.keyFlags,
                                      message);
    }
}

void CMIDIInputManager::ApplyRelative(CMIDIMappingEntry& entry, bool negative, int32_t magnitude,
                                      SMIDIDispatchedMessage& message)
{
    if (entry.reversed)
        negative = !negative;
    // What is left of a division is carried over. At resolution 4 a move of 6 gives one step and
    // leaves 2, and the next move of 2 completes another. Truncation towards zero does the same
    // for backward moves. The resolution must not be 0.
    const int32_t x = (negative ? -magnitude : magnitude) + entry.remainder;
    const int32_t steps = static_cast<int32_t>(static_cast<float>(x) / entry.resolution);
    entry.remainder = static_cast<int32_t>(static_cast<float>(x) - static_cast<float>(steps) * entry.resolution);
    if (entry.message) {
        auto* copy = new UserIO_IntMessageData(*entry.message);
        // Backward steps go out as seven-bit two's complement, so -3 becomes 125.
        copy->value = steps >= 0 ? steps : 128 - std::abs(steps);
        copy->range = 127;
        copy->flags |= kForceFlag;
        SendUserIOMessage(copy->id, copy);
    } else if (entry.control) {
        // A step of size 0 still goes out, in the direction asked.
        entry.control->OnMIDIRelative(steps < 0 || (steps == 0 && negative), std::abs(steps), message);
    }
}

// ---- SysEx replies ----

void CMIDIInputManager::ArmSysExReply()
{
    // The old reply is discarded before the slot is armed, because DispatchBytes stores only when
    // the slot is armed and not ready.
    m_replyReady.store(false, std::memory_order_release);
    m_replyArmed.store(true, std::memory_order_release);
}

bool CMIDIInputManager::TakeSysExReply(SMIDIMessageRecord& out)
{
    if (!m_replyReady.load(std::memory_order_acquire))
        return false;
    // Copied before the ready flag drops: while it is set, DispatchBytes does not write to the
    // slot.
    out = m_reply;
    m_replyReady.store(false, std::memory_order_release);
    return true;
}

// ---- bindings ----

void CMIDIInputManager::AssignLearnedMessage(CMIDIDrivableControl* control, uint32_t keyFlags, int32_t channel,
                                             int32_t kind, int32_t number, std::string* autoSaveText)
{
    if (!control || channel < 0 || channel >= kChannels || number < 0 || number >= kNumbers)
        return;
    // The control gives up its former binding for these key flags first, so a new learn moves it
    // and does not add a second one. UnassignControl takes the lock itself, hence before the block
    // below.
    UnassignControl(control, keyFlags);
    auto displace = [&](CMIDIMappingEntry& entry) {
        // Another control on this note or controller loses its binding and its mark, but only for
        // the key flags stored there.
        if (entry.control && entry.control != control)
            UnassignControl(entry.control, entry.keyFlags);
    };
    if (kind == 8 || kind == 9)
        displace(m_tables.At(channel, kNoteOnKind, number));
    else if (kind == 11)
        displace(m_tables.At(channel, kControlChangeKind, number));

    std::string text;
    {
        std::lock_guard<CLock> hold(m_mappingLock);
        CMIDIMappingEntry* entry = nullptr;
        if (kind == 8 || kind == 9) {
            entry = &m_tables.At(channel, kNoteOnKind, number);
        } else if (kind == 11) {
            entry = &m_tables.At(channel, kControlChangeKind, number);
            // A learned controller becomes plain seven-bit whatever DefaultMIDIDataType says, and
            // without a partner it acts on each message by itself.
            entry->dataType = kMIDIAbsolute7;
            entry->partner = nullptr;
            entry->lastValue = -1;
        } else if (kind == 14) {
            entry = &m_tables.pitchWheel[channel];
            entry->dataType = kMIDIPitchWheel14;
            entry->partner = nullptr;
            entry->lastValue = -1;
        }
        if (!entry)
            return;
        entry->control = control;
        entry->keyFlags = keyFlags;
        entry->reversed = false;
        control->SetMIDIAssigned(true, keyFlags);
        PostInternalMessage(kGUIMIDIInputAssignedToControl, control, this);
        // Serialised under the lock, so the text matches the tables as they are after this change.
        text = SerialiseMapping();
    }
    // The file is written after the lock is left: the MIDI thread never
    // waits on file I/O.
    if (autoSaveText) {
        *autoSaveText = std::move(text);
        // The caller took the text, so no file is written here.
        return;
    }
    // Without a usable folder the binding still works but is not saved.
    const std::u16string folder = GetMIDIMappingFolder(true);
    if (!folder.empty())
        WriteMappingFile(folder + u"/" + kAutoSaveMappingName + u".xml", text);
}

void CMIDIInputManager::UnassignControl(CMIDIDrivableControl* control, uint32_t keyFlags)
{
    if (!control)
        return;
    {
        std::lock_guard<CLock> hold(m_mappingLock);
        ForEachEntry([&](CMIDIMappingEntry& entry) {
            // Only an exact key-flag match is removed, so the control keeps its bindings for other
            // key combinations. The entry's other settings stay.
            if (entry.control == control && entry.keyFlags == keyFlags)
                entry.control = nullptr;
        });
    }
    control->SetMIDIAssigned(false, keyFlags);
}

void CMIDIInputManager::ClearMappings()
{
    std::lock_guard<CLock> hold(m_mappingLock);
    for (auto& modifier : m_modifiers) {
        modifier.active = false;
        modifier.channel = -1;
        modifier.note = -1;
        modifier.name.clear();
        modifier.toggle = false;
        modifier.message.reset();
    }
    // Modifier tables go with their modifiers; their controls lose their
    // marks like those of the main tables.
    ForEachEntry([&](CMIDIMappingEntry& entry) {
        if (!entry.control)
            return;
        // The pointer is saved before the entry is emptied, since the two calls below still need
        // it.
        CMIDIDrivableControl* control = entry.control;
        entry.control = nullptr;
        control->ClearMIDIAssigned();
        PostInternalMessage(kUnassignedControlFromMIDIInput, control, control);
    });
    // Tables and count go only now, because ForEachEntry relies on both to reach the modifiers'
    // entries.
    for (auto& modifier : m_modifiers)
        modifier.tables.reset();
    m_modifierCount = 0;
}

CMIDIInputManager::SBinding CMIDIInputManager::FindControlBinding(CMIDIDrivableControl* control, uint32_t keyFlags)
{
    SBinding none;
    // The control's own mark is checked first, which spares the lock and the long search when
    // nothing is bound.
    if (!control || !control->IsMIDIAssignedFor(keyFlags))
        return none;
    std::lock_guard<CLock> hold(m_mappingLock);
    auto keysMatch = [&](const CMIDIMappingEntry& entry) {
        // Any shared flag is enough here, and the equality covers 0, which shares none. The
        // parameter tables are stricter: an entry with flag 1 matches a request for 3 here but not
        // through keysContained.
        return entry.keyFlags == keyFlags || (entry.keyFlags & keyFlags) != 0;
    };
    auto keysContained = [&](const CMIDIMappingEntry& entry) { return (entry.keyFlags & keyFlags) == keyFlags; };
    for (int c = 0; c < kChannels; ++c) {
        for (int kind = 0; kind < kKinds; ++kind) {
            for (int n = 0; n < kNumbers; ++n) {
                const CMIDIMappingEntry& entry = m_tables.At(c, kind, n);
                if (entry.control != control || !keysMatch(entry))
                    continue;
                // Both note kinds are reported as 9. The second value is -1 outside control
                // changes, 0 for a plain controller, 1 for RPN and 2 for NRPN.
                if (kind == kNoteOffKind || kind == kNoteOnKind)
                    return {9, -1, c, n};
                if (kind == kControlChangeKind)
                    return {11, 0, c, n};
            }
        }
        for (int nrpn = 0; nrpn < 2; ++nrpn) {
            const auto& table = nrpn ? m_nrpn[c] : m_rpn[c];
            if (!table)
                continue;
            for (int n = 0; n < kParameterNumbers; ++n)
                if ((*table)[n].control == control && keysContained((*table)[n]))
                    return {11, 1 + nrpn, c, n};
        }
        if (m_tables.pitchWheel[c].control == control && keysMatch(m_tables.pitchWheel[c]))
            return {14, -1, c, 0};
    }
    // Modifier tables come after all channels of the main ones, so a main binding is reported in
    // preference.
    for (int i = 0; i < m_modifierCount; ++i) {
        if (!m_modifiers[i].tables)
            continue;
        for (int c = 0; c < kChannels; ++c)
            for (int kind = 0; kind < kKinds; ++kind)
                for (int n = 0; n < kNumbers; ++n)
                    if (m_modifiers[i].tables->At(c, kind, n).control == control)
                        return {9, -1, c, n};
    }
    return none;
}

CMIDIMappingEntry* CMIDIInputManager::FindControlEntry(CMIDIDrivableControl* control, uint32_t keyFlags)
{
    std::lock_guard<CLock> hold(m_mappingLock);
    CMIDIMappingEntry* found = nullptr;
    ForEachEntry([&](CMIDIMappingEntry& entry) {
        // The walk cannot be stopped early, so `!found` is what keeps the first match.
        if (!found && entry.control == control && entry.keyFlags == keyFlags)
            found = &entry;
    });
    // The pointer is used after the lock is released; one into a modifier's tables does not
    // outlive ClearMappings.
    return found;
}
