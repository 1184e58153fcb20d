/*
 * Reads light rules from XML, keeps one binding per light source and sends the resulting packets
 * to the installed sender. ParseOutputRules checks each rule and builds its three bytes, and
 * AddOutputRule finds or makes the binding and hooks it to its source. From then on source changes
 * only update the binding, and the next FlushQueue sends it. Locks nest in a fixed order: the
 * binding list first, then the raw queue, then a binding's rules lock or the sender lock.
 */
#include "control/MIDIOutputManager.h"

#include "control/MIDIMappingText.h"
#include "core/TextConversion.h"
#include "core/UserIOHub.h"
#include "platform/Clock.h"

#include <tinyxml.h>

#include <cstring>
#include <mutex>

namespace {

// Held while the sender runs, so replacing the sender waits for a send in progress. It is not
// recursive: a sender that calls SetMIDIOutputSender or SendMessages would deadlock.
std::mutex gSenderLock;
MIDIOutputSender gSender;

// The position of a name here is used directly as the state index, so the order has to match the
// kMIDIOutput state constants and the length kMIDIOutputStateCount.
const char* const kRuleNames[] = {"On", "Off", "Flashing", "Dim", "CCValue", "CCIntValue", "MultiValue"};
// Event type 5 would give status 0xD0, whose messages have two bytes, while a rule builds three;
// such rules are skipped.
constexpr int kChannelPressure = 5;
constexpr int32_t kReceiverDecks = 8;

bool ReadIntAttribute(const TiXmlElement& element, const char* name, int32_t& value)
{
    return ScanMIDIDecimal(element.Attribute(name), value);
}

// Length of the MIDI message that starts at `status`, or 0 for a SysEx
// (ends at F7) or -1 for a byte that starts none.
int MessageLength(uint8_t status)
{
    if (status < 0x80)
        return -1;
    // Statuses 0x80 to 0xBF and 0xE0 to 0xEF carry two data bytes, and 0xC0 to 0xDF carry one. The
    // low four bits are the channel and do not affect the length.
    if (status < 0xC0 || (status >= 0xE0 && status < 0xF0))
        return 3;
    if (status < 0xE0)
        return 2;
    switch (status) {
    case 0xF0:
        return 0;
    case 0xF1:
    case 0xF3:
        return 2;
    case 0xF2:
        return 3;
    case 0xF7:
        return -1;
    default:
        return 1;
    }
}

} // namespace

void SetMIDIOutputSender(MIDIOutputSender sender)
{
    std::lock_guard<std::mutex> hold(gSenderLock);
    gSender = std::move(sender);
}

bool PackMIDIMessages(const uint8_t* bytes, size_t count, std::vector<SMIDIMessageRecord>& out)
{
    if (!bytes || count == 0)
        return false;
    // Collected locally and copied to the caller's vector only after the last message has passed,
    // so a failure halfway leaves that vector untouched.
    std::vector<SMIDIMessageRecord> packets;
    size_t i = 0;
    while (i < count) {
        int length = MessageLength(bytes[i]);
        if (length < 0)
            return false;
        if (length == 0) {
            const void* end = std::memchr(bytes + i, 0xF7, count - i);
            if (!end)
                return false;
            // The length includes the closing F7: for F0 01 02 F7 the end lies 3 bytes on, which
            // gives 4.
            length = static_cast<int>(static_cast<const uint8_t*>(end) - (bytes + i)) + 1;
        }
        if (static_cast<size_t>(length) > count - i || static_cast<size_t>(length) > kMIDIRecordCapacity)
            return false;
        for (int k = 1; k < length; ++k)
            if (bytes[i + k] >= 0x80 && !(bytes[i] == 0xF0 && k == length - 1))
                return false; // a status byte inside a message: not whole
        // A message is never split between packets. Of 171 three-byte messages, 170 fill 510 of
        // the 512 bytes and the last one opens a second packet.
        if (packets.empty() || !packets.back().Append(bytes + i, static_cast<size_t>(length))) {
            packets.emplace_back();
            packets.back().Append(bytes + i, static_cast<size_t>(length));
        }
        i += static_cast<size_t>(length);
    }
    out.insert(out.end(), packets.begin(), packets.end());
    return true;
}

CMIDIOutputManager::CMIDIOutputManager(intptr_t deviceIndex, std::u16string deviceName)
    : m_deviceIndex(deviceIndex), m_deviceName(std::move(deviceName)),
      m_receiverTable(static_cast<size_t>(kNumUserIOMessages) * kNumUserIODeckSets * kReceiverDecks, nullptr)
{
}

CMIDIOutputManager::~CMIDIOutputManager()
{
    // Receivers are removed before the members are destroyed, so neither the message bus nor the
    // UserIO hub is left with a pointer to a freed object.
    UnregisterMessageReceiver(kMIDIOutCapableControlChanged, this);
    for (auto& binding : m_bindings)
        if (binding->outputId >= 0)
            UnregisterUserOutputReceiver(binding->outputId, binding.get(), binding->deckIndex, binding->deckSet);
}

CMIDIOutMessageMap** CMIDIOutputManager::ReceiverSlot(int32_t id, int32_t deckSet, int32_t deck)
{
    if (id < 0 || id >= kNumUserIOMessages || deckSet < 0 || deckSet >= kNumUserIODeckSets || deck < 0 ||
        deck >= GetUserIODeckCount(deckSet))
        return nullptr;
    // Flat index with the deck running fastest, then the deck set, then the id. A deck count above
    // kReceiverDecks would reach into the slots of the next deck set, so the two have to be kept
    // in step.
    return &m_receiverTable[(static_cast<size_t>(id) * kNumUserIODeckSets + deckSet) * kReceiverDecks + deck];
}

size_t CMIDIOutputManager::BindingCount()
{
    std::lock_guard<CLock> hold(m_bindingLock);
    return m_bindings.size();
}

CMIDIOutMessageMap* CMIDIOutputManager::BindingAt(size_t index)
{
    // The list holds owning pointers, so a binding keeps its address when the list grows.
    return index < m_bindings.size() ? m_bindings[index].get() : nullptr;
}

bool CMIDIOutputManager::OnMessage(int32_t id, void* data, void*)
{
    if (id != kMIDIOutCapableControlChanged || !data)
        return false;
    auto* control = static_cast<CMIDIOutCapableControl*>(data);
    std::lock_guard<CLock> hold(m_bindingLock);
    // Only the new state is recorded here; the bytes go out with the next flush. The message
    // counts as handled even when no binding follows this control.
    for (auto& binding : m_bindings)
        if (binding->control == control)
            binding->SetState(control->GetMIDIOutputState());
    return true;
}

void CMIDIOutputManager::Tick()
{
    const uint32_t now = platform::GetMilliseconds();
    // The unsigned difference stays right when the clock wraps. With an interval of 0 the lines
    // are refreshed as soon as one millisecond has passed.
    if (m_display && now - lastDisplayTime > static_cast<uint32_t>(displayInterval)) {
        m_display->RefreshAllLines();
        lastDisplayTime = now;
    }
}

void CMIDIOutputManager::SendMessages(const std::vector<SMIDIMessageRecord>& packets)
{
    if (packets.empty())
        return;
    std::lock_guard<std::mutex> hold(gSenderLock);
    if (gSender)
        gSender(m_deviceIndex, packets);
}

void CMIDIOutputManager::RefreshAll()
{
    if (m_display)
        m_display->ShowConnected();
    // Only marks the bindings, so resending is still subject to the limit per flush: with a limit
    // of 100, 250 bindings that each have a packet need three flushes.
    std::lock_guard<CLock> hold(m_bindingLock);
    for (auto& binding : m_bindings)
        binding->MarkChanged();
}

void CMIDIOutputManager::FlushQueue()
{
    const uint32_t now = platform::GetMilliseconds();
    lastFlushTime = now;
    int32_t budget = messagesPerFlush;
    {
        std::lock_guard<CLock> hold(m_bindingLock);
        if (!IsHoldingBack()) {
            std::vector<SMIDIMessageRecord> sendList;
            for (auto& binding : m_bindings) {
                // Bindings beyond the limit keep their changed flag or byte difference and are
                // picked up by a later flush. A packet costs one unit however many messages it
                // holds.
                if (budget <= 0)
                    break;
                if (!binding->NeedsSend(now))
                    continue;
                if (const SMIDIMessageRecord* packet = binding->GetPacket(now)) {
                    // Copied, because the packet belongs to the binding and changes with later
                    // values; the send time is set on the copy only.
                    sendList.push_back(*packet);
                    sendList.back().time = now;
                    --budget;
                }
                // Cleared even when the state has no packet; otherwise the binding would report a
                // change on every flush.
                binding->ClearChanged();
            }
            SendMessages(sendList);
        } else {
            budget = messagesPerFlush;
        }
        std::vector<SMIDIMessageRecord> raw;
        {
            // The queue is swapped out under a short lock, so QueueMessage on another thread does
            // not wait for the device write. Raw messages go out even while the bindings are held
            // back.
            std::lock_guard<CLock> rawHold(m_rawLock);
            raw.swap(m_rawQueue);
        }
        SendMessages(raw);
    }
    // The display gets what the lights left over: after 30 packets of 100 it may use 70.
    if (m_display)
        m_display->SendChangedLines(budget, false);
}

void CMIDIOutputManager::FlushAll()
{
    // Each pass sends at least one binding or none is left; the count
    // bounds the passes (flashing bindings would otherwise never settle).
    size_t passes = BindingCount() + 1;
    while (passes-- > 0) {
        // Takes the binding lock itself, so the check for pending bindings locks only afterwards.
        FlushQueue();
        std::lock_guard<CLock> hold(m_bindingLock);
        bool pending = false;
        // Looks at the changed flag alone, so a smoothed value still on its way does not prolong
        // the loop. While output is held back the flags stay set, and only the pass count ends it.
        for (auto& binding : m_bindings)
            if (binding->IsChanged())
                pending = true;
        if (!pending)
            break;
    }
}

void CMIDIOutputManager::SendAllOff()
{
    const uint32_t now = platform::GetMilliseconds();
    {
        std::lock_guard<CLock> hold(m_bindingLock);
        std::lock_guard<CLock> rawHold(m_rawLock);
        // The off packets join the end of the raw queue, so messages queued earlier still reach
        // the device first.
        for (auto& binding : m_bindings) {
            // Packets are edited here, which needs the rules lock; GetPacket below enters it a
            // second time on the same thread.
            std::lock_guard<CLock> rules(binding->RulesLock());
            SMIDIMessageRecord* packet = binding->Packet(kMIDIOutputOff);
            // A binding without an Off rule is darkened by zeroing the value byte of each
            // three-byte message in its multi-value or current packet: 90 10 7F 90 11 7F becomes
            // 90 10 00 90 11 00. The edit is made in the stored packet, so its bytes still match
            // what was sent.
            if (!packet) {
                packet = binding->Packet(kMIDIOutputMultiValue);
                if (!packet)
                    packet = const_cast<SMIDIMessageRecord*>(binding->GetPacket(now));
                if (packet)
                    for (uint32_t i = 2; i < packet->count; i += 3)
                        packet->bytes[i] = 0;
            }
            if (packet)
                m_rawQueue.push_back(*packet);
        }
        std::vector<SMIDIMessageRecord> raw;
        raw.swap(m_rawQueue);
        SendMessages(raw);
    }
    if (m_display) {
        m_display->ShowDisconnected();
        // This limit does not depend on messagesPerFlush, so a low output rate in the mapping does
        // not cut the closing text short.
        m_display->SendChangedLines(static_cast<int32_t>(kMIDIRecordCapacity), false);
    }
}

bool CMIDIOutputManager::QueueMessage(const uint8_t* bytes, size_t count)
{
    std::vector<SMIDIMessageRecord> packets;
    // A run that fits one packet is not checked for whole messages; only a longer one has to be
    // split and is therefore parsed. Null or empty input is refused on either path.
    if (count <= kMIDIRecordCapacity) {
        // One raw message as the caller gave it (a controller's start-up
        // message may hold several SysEx back to back).
        packets.emplace_back();
        if (!bytes || count == 0 || !packets.back().Assign(bytes, count))
            return false;
    } else if (!PackMIDIMessages(bytes, count, packets)) {
        return false;
    }
    // The packets are complete before the lock is taken, so a refused run adds nothing and a split
    // run stays together in the queue.
    std::lock_guard<CLock> hold(m_rawLock);
    m_rawQueue.insert(m_rawQueue.end(), packets.begin(), packets.end());
    return true;
}

void CMIDIOutputManager::SetDisplayManager(std::unique_ptr<CMIDIDisplayManager> display)
{
    m_display = std::move(display);
}

// ---- rules ----

bool CMIDIOutputManager::LoadOutputRulesText(const std::string& text)
{
    TiXmlDocument document;
    if (!ParseMIDIMappingText(text, document))
        return false;
    // An element or rule that is refused is counted and passed over; it does not make the load
    // fail.
    for (const TiXmlElement* element = document.RootElement()->FirstChildElement(); element;
         element = element->NextSiblingElement())
        ParseOutputRules(*element);
    return true;
}

void CMIDIOutputManager::ParseOutputRules(const TiXmlElement& element)
{
    const std::string& name = element.ValueStr();
    int32_t value = 0;
    if (name == "Display") {
        (void)element.Attribute("type");
    } else if (name == "OutputRate") {
        // The setting changes only when the attribute reads as a number, so a bad one leaves the
        // former rate in place.
        if (ReadIntAttribute(element, "interval", value))
            sendInterval = value;
        if (ReadIntAttribute(element, "amount", value))
            messagesPerFlush = value;
    } else if (name == "DisplayOutputRate") {
        if (ReadIntAttribute(element, "interval", value))
            displayInterval = value;
    } else if (name == "Output") {
        CMIDIOutCapableControl* control = nullptr;
        std::unique_ptr<UserIO_MessageData> message;
        if (const char* controlName = element.Attribute("name")) {
            control = FindMIDIOutCapableControl(Utf8ToWide(controlName));
            // An unknown control drops the whole element with all its rules, yet adds just one to
            // the count.
            if (!control) {
                m_skippedElements.fetch_add(1, std::memory_order_relaxed);
                return;
            }
        } else {
            std::vector<const char*> names;
            std::vector<const char*> values;
            for (const TiXmlAttribute* a = element.FirstAttribute(); a; a = a->Next()) {
                names.push_back(a->Name());
                values.push_back(a->Value());
            }
            // Without a name, the attributes describe a UserIO output. If no message comes back,
            // the rules below have no source at all and AddOutputRule makes lights that stay on.
            message = ParseUserIOMessageElement(static_cast<int>(names.size()), names.data(), values.data());
        }
        for (const TiXmlElement* rule = element.FirstChildElement(); rule; rule = rule->NextSiblingElement()) {
            const int state = IndexOfMIDIName(rule->Value(), kRuleNames, kMIDIOutputStateCount);
            const int eventType = IndexOfMIDIName(rule->Attribute("event_type"), kMIDIEventTypeNames, kMIDIEventTypeCount);
            int32_t channel = 0;
            int32_t number = 0;
            int32_t byte = 0;
            // Channels are written 1 to 16 in the mapping and sent as 0 to 15. A bad rule is
            // skipped on its own and its siblings are still read.
            if (state < 0 || eventType < 0 || eventType == kChannelPressure ||
                !ReadIntAttribute(*rule, "channel", channel) || !ReadIntAttribute(*rule, "control", number) ||
                !ReadIntAttribute(*rule, "value", byte) || channel < 1 || channel > 16) {
                m_skippedElements.fetch_add(1, std::memory_order_relaxed);
                continue;
            }
            int32_t minimum = 0, maximum = 127, delay = 500, period = -1, smoothing = 0;
            // These attributes are optional: the results are ignored, so a rule is accepted
            // without them.
            ReadIntAttribute(*rule, "min_value", minimum);
            ReadIntAttribute(*rule, "max_value", maximum);
            ReadIntAttribute(*rule, "flashing_delay", delay);
            ReadIntAttribute(*rule, "update_period", period);
            ReadIntAttribute(*rule, "smoothing", smoothing);
            // Event type 3 on channel 2 gives (3 + 8) << 4 | 1 = 0xB1, a control change. The masks
            // keep both data bytes below 0x80, where they cannot be taken for a status byte.
            const uint8_t bytes[3] = {static_cast<uint8_t>(((eventType + 8) << 4) | ((channel - 1) & 0x0F)),
                                      static_cast<uint8_t>(number & 0x7F), static_cast<uint8_t>(byte & 0x7F)};
            SMIDIMessageRecord packet;
            packet.Assign(bytes, 3);
            AddOutputRule(control, state, packet, minimum, maximum, delay, period, smoothing != 0, message.get());
        }
    }
}

CMIDIOutMessageMap* CMIDIOutputManager::AddOutputRule(CMIDIOutCapableControl* control, int32_t stateIndex,
                                                      const SMIDIMessageRecord& packet, int32_t minimum,
                                                      int32_t maximum, int32_t flashingDelay, int32_t updatePeriod,
                                                      bool smoothing, const UserIO_MessageData* message)
{
    CMIDIOutMessageMap* binding = nullptr;
    bool registerReceiver = false;
    {
        std::lock_guard<CLock> hold(m_bindingLock);
        // A negative deck means deck 0 and a negative property means 0; lookup and storage both
        // use the adjusted values, so repeated rules meet the same binding.
        const int32_t deck = message ? (message->deck < 0 ? 0 : message->deck) : 0;
        const int32_t property = message && message->property > 0 ? message->property : 0;
        if (message) {
            // The lights of one id and deck may follow different properties
            // (hot cues 1 to 4 of a deck): each property is a binding of its own.
            CMIDIOutMessageMap** slot = ReceiverSlot(message->id, message->deckSet, deck);
            if (slot && *slot && (*slot)->property == property)
                binding = *slot;
            // The table remembers only the first binding of an id, deck set and deck. Bindings for
            // further properties are found by this search, so hot cue 2 does not end up in the
            // binding of hot cue 1.
            for (size_t i = 0; slot && !binding && i < m_bindings.size(); ++i) {
                CMIDIOutMessageMap* existing = m_bindings[i].get();
                if (existing->outputId == message->id && existing->deckSet == message->deckSet &&
                    existing->deckIndex == deck && existing->property == property && !existing->control)
                    binding = existing;
            }
        } else if (control) {
            for (auto& existing : m_bindings)
                if (existing->control == control)
                    binding = existing.get();
        }
        // A rule without any source matches nothing above and so gets a binding of its own each
        // time.
        if (!binding) {
            m_bindings.push_back(std::make_unique<CMIDIOutMessageMap>());
            binding = m_bindings.back().get();
            if (message) {
                CMIDIOutMessageMap** slot = ReceiverSlot(message->id, message->deckSet, deck);
                // Without a valid slot the binding is still made, but it is not registered and
                // receives no values.
                if (slot) {
                    if (!*slot)
                        *slot = binding;
                    registerReceiver = true;
                }
                binding->outputId = message->id;
                binding->property = property;
                binding->deckSet = message->deckSet;
                binding->deckIndex = deck;
            }
        }
        {
            // The binding may already be registered by an earlier rule and receive values on
            // another thread, so its fields change only under its rules lock.
            std::lock_guard<CLock> rules(binding->RulesLock());
            if (control)
                binding->control = control;
            binding->AddRule(stateIndex, packet);
            // The range of the last rule wins, while delay and period are replaced only by
            // positive values and smoothing, once on, stays on.
            binding->minimumValue = minimum;
            binding->maximumValue = maximum;
            binding->MarkChanged();
            if (flashingDelay > 0)
                binding->flashingDelay = flashingDelay;
            if (updatePeriod > 0)
                binding->updatePeriod = updatePeriod;
            if (smoothing)
                binding->smoothing = true;
        }
        if (control) {
            control->SetMIDIOutput(true);
            // One registration serves all controls, since OnMessage finds the binding by the
            // control pointer.
            if (!m_registeredForControls) {
                RegisterMessageReceiver(kMIDIOutCapableControlChanged, this);
                m_registeredForControls = true;
            }
        }
        if (!control && !message)
            binding->SetState(kMIDIOutputOn); // lights permanently
    }
    // Done after the binding lock is released, so the hub and the control code are not entered
    // while it is held. The binding is fully set up by now, as values may arrive from here on.
    if (registerReceiver)
        RegisterUserOutputReceiver(binding->outputId, binding, binding->deckIndex, binding->deckSet);
    if (control) {
        // Starts the control from Off. The posted message then brings its current state back
        // through OnMessage, which takes the binding lock itself.
        control->SetMIDIOutputState(kMIDIOutputOff);
        PostInternalMessage(kMIDIOutCapableControlChanged, control, control);
        control->NotifyOutputChanged();
    }
    // The manager keeps ownership; the pointer is good for as long as the binding stays in its
    // list.
    return binding;
}
