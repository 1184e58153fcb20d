#pragma once

#include "control/MIDIDisplayManager.h"
#include "control/MIDIMessageRecord.h"
#include "control/MIDIOutMessageMap.h"
#include "core/Lock.h"
#include "core/MessageBus.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TiXmlElement;

// CMIDIOutputManager: the output side of one opened controller: bindings
// read from the output rules of its built-in mapping, each turning the state
// of a screen control or a UserIO output into prepared MIDI messages; every
// flush sends the bindings that need it (at most `messagesPerFlush`), then
// the raw messages queued by controller code, then lets the display manager
// send its text. SendAllOff darkens every light at exit.
//
// Threads: rules are read on the device thread (built-in mapping load) or
// the GUI thread; flushes run on the device thread; control changes
// (kMIDIOutCapableControlChanged) and UserIO output values arrive on the GUI
// thread. The binding-list lock guards the bindings and their packets; the
// raw queue has its own lock, taken inside the binding-list lock by flushes
// and alone by QueueMessage (any thread). Packets leave through the sender
// (SetMIDIOutputSender), which copies what it is handed.
class CMIDIOutputManager : public CMessageReceiver {
public:
    static constexpr int32_t kDefaultMessagesPerFlush = 100;

    CMIDIOutputManager(intptr_t deviceIndex, std::u16string deviceName);
    ~CMIDIOutputManager() override;

    bool OnMessage(int32_t id, void* data, void* sender) override;
    // GUI tick: the display manager's RefreshAllLines once per interval.
    virtual void Tick();
    // Hands packets to the device layer.
    virtual void SendMessages(const std::vector<SMIDIMessageRecord>& packets);
    virtual void RefreshAll();
    virtual void SendAllOff();
    // Flushes until no binding needs sending (bounded by the binding count).
    virtual void FlushAll();
    virtual void OnConnected() {}
    virtual void SetPacketSend(bool) {}

    // Parses a document and reads each child of its root; false when it
    // does not parse or is refused.
    bool LoadOutputRulesText(const std::string& text);
    // One output element (Display, OutputRate, DisplayOutputRate, Output).
    void ParseOutputRules(const TiXmlElement& element);
    // Output elements and rules read so far that broke a rule and were
    // skipped (an Output naming no screen control, a rule without its
    // required attributes).
    size_t SkippedElementCount() const { return m_skippedElements.load(std::memory_order_relaxed); }
    // Adds a rule to the binding of the source (made when missing).
    CMIDIOutMessageMap* AddOutputRule(CMIDIOutCapableControl* control, int32_t stateIndex,
                                      const SMIDIMessageRecord& packet, int32_t minimum, int32_t maximum,
                                      int32_t flashingDelay, int32_t updatePeriod, bool smoothing,
                                      const UserIO_MessageData* message);
    // One flush pass (device thread).
    void FlushQueue();
    // Queues raw bytes for the next flush: up to a packet's 512 bytes as one
    // packet as they stand; a longer run is split between packets at whole
    // messages, and refused (false) when a single message is longer than a
    // packet or the run is not whole messages.
    bool QueueMessage(const uint8_t* bytes, size_t count);

    void SetDisplayManager(std::unique_ptr<CMIDIDisplayManager> display);
    CMIDIDisplayManager* GetDisplayManager() const { return m_display.get(); }
    void SetHoldBack(bool on) { m_holdBack.store(on, std::memory_order_release); }
    bool IsHoldingBack() const { return m_holdBack.load(std::memory_order_acquire); }

    // The device's interface path and whether the device layer holds it.
    std::u16string devicePath;
    std::atomic<bool> connected{false};
    intptr_t GetDeviceIndex() const { return m_deviceIndex; }
    const std::u16string& GetDeviceName() const { return m_deviceName; }
    size_t BindingCount();
    CMIDIOutMessageMap* BindingAt(size_t index); // tests; under no lock

    int32_t sendInterval = 0;
    int32_t messagesPerFlush = kDefaultMessagesPerFlush;
    int32_t displayInterval = 0;
    uint32_t lastFlushTime = 0;
    uint32_t lastDisplayTime = 0;

protected:
    const intptr_t m_deviceIndex;
    const std::u16string m_deviceName;
    CLock m_bindingLock;
    std::vector<std::unique_ptr<CMIDIOutMessageMap>> m_bindings;
    // Bindings of UserIO outputs by (id, deck set, deck).
    std::vector<CMIDIOutMessageMap*> m_receiverTable;
    CLock m_rawLock;
    std::vector<SMIDIMessageRecord> m_rawQueue;
    std::unique_ptr<CMIDIDisplayManager> m_display;
    std::atomic<bool> m_holdBack{false};
    bool m_registeredForControls = false;
    std::atomic<size_t> m_skippedElements{0};

private:
    CMIDIOutMessageMap** ReceiverSlot(int32_t id, int32_t deckSet, int32_t deck);
};

// Where output packets go: the device layer installs its writer; tests
// install a recorder. The sender gets the device index and the packets and
// must copy what it keeps. Null drops the output.
using MIDIOutputSender = std::function<void(intptr_t deviceIndex, const std::vector<SMIDIMessageRecord>& packets)>;
void SetMIDIOutputSender(MIDIOutputSender sender);

// Splits bytes into whole MIDI messages packed into packets of at most 512
// bytes (appended to `out`). False, with nothing appended, when a message is
// cut off, starts without a status byte, or a single message is larger than
// a packet.
bool PackMIDIMessages(const uint8_t* bytes, size_t count, std::vector<SMIDIMessageRecord>& out);
