/*
 * Keeps the open MIDI ports and their managers in step with the controllers plugged in, and
 * carries bytes both ways. The device thread scans once and then repeats RunPass until it is
 * stopped; requests leave a flag or a time stamp and wake it. Incoming bytes go from the backend's
 * callback through OnInput to an input manager, and outgoing packets reach SendMIDIOutput through
 * the sender registered in the constructor. A port's handle is the key that ties together port,
 * slot and manager. Where a list lock and the backend lock are both needed, the list lock is taken
 * first.
 */
#include "control/HardwareDeviceManager.h"

#include "audio/HardwareControllerTable.h"
#include "control/ControllerState.h"
#include "control/MIDIManager.h"
#include "core/Lock.h"
#include "core/MessageBus.h"
#include "core/StatusBarManager.h"
#include "core/TextConversion.h"
#include "platform/Clock.h"
#include "platform/ThreadLocale.h"
#include "platform/ThreadPriority.h"

#include <algorithm>
#include <cstdio>

std::atomic<CHardwareDeviceManager*> gHardwareDeviceManager{nullptr};

namespace {

std::string Lower(std::string text)
{
    // The cast matters for paths with non-ASCII bytes: std::tolower is undefined for negative
    // values other than EOF, which a signed char can give.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Returns the first row in table order whose ids are in the path, or null. With skipNoMidi an
// excluded row is passed over and the search goes on, so a later row with the same ids can still
// match.
const CHardwareControllerInfo* MatchRow(const std::string& path, bool skipNoMidi)
{
    for (size_t i = 0; i < kMidiControllerRowCount; ++i) {
        const CHardwareControllerInfo& row = MidiControllerRow(i);
        if (!DevicePathHasUsbId(path, row.usbVendorId, row.usbProductId))
            continue;
        if (skipNoMidi && row.excludeFromMidiScan)
            continue;
        return &row;
    }
    return nullptr;
}

} // namespace

bool DevicePathHasUsbId(const std::string& path, uint32_t vendorId, uint32_t productId)
{
    char vid[16];
    char pid[16];
    // Ids 0x15E4 and 0x0076 give "vid_15e4" and "pid_0076". The format prints lower-case digits,
    // which is why the path is lowered before the search. The mask keeps each id to four digits,
    // so the text fits its buffer.
    std::snprintf(vid, sizeof vid, "vid_%04x", vendorId & 0xFFFFu);
    std::snprintf(pid, sizeof pid, "pid_%04x", productId & 0xFFFFu);
    const std::string lower = Lower(path);
    return lower.find(vid) != std::string::npos && lower.find(pid) != std::string::npos;
}

CHardwareDeviceManager::CHardwareDeviceManager(CMIDIManager& midi, std::unique_ptr<platform::IMidiBackend> backend)
    : CHardwareDeviceManager(midi, std::move(backend), Options())
{
}

CHardwareDeviceManager::CHardwareDeviceManager(CMIDIManager& midi, std::unique_ptr<platform::IMidiBackend> backend,
                                               Options options)
    : m_midi(midi), m_backend(std::move(backend))
{
    // -1 marks a free slot. The slots, callbacks and global pointer are all set before the thread
    // starts, because its first scan may use them at once.
    m_inputSlots.fill(-1);
    m_outputSlots.fill(-1);
    if (m_backend)
        m_backend->SetArrivalCallback([this] { NoteDeviceArrival(); });
    SetMIDIOutputSender([this](intptr_t key, const std::vector<SMIDIMessageRecord>& packets) {
        SendMIDIOutput(key, packets);
    });
    gHardwareDeviceManager.store(this);
    if (options.startThread) {
        // Set before the thread is made: ThreadMain tests it straight away and would otherwise
        // skip its scan and loop and end.
        m_running.store(true, std::memory_order_release);
        m_thread = std::thread([this, wait = options.waitForController] {
            platform::UseClassicLocaleOnThisThread();
            ThreadMain(wait);
        });
    }
}

CHardwareDeviceManager::~CHardwareDeviceManager()
{
    // The thread is joined and the ports are closed first, while the sender and the backend
    // callback still point at a whole object.
    StopDeviceIOThread();
    SetMIDIOutputSender(nullptr);
    if (m_backend)
        m_backend->SetArrivalCallback(nullptr);
    // Clears the global only if it still points here, so a manager registered later is left in
    // place.
    CHardwareDeviceManager* self = this;
    gHardwareDeviceManager.compare_exchange_strong(self, nullptr);
}

void CHardwareDeviceManager::ThreadMain(bool waitForController)
{
    platform::SetCurrentThreadName("controller io");
    platform::SetCurrentThreadPriority(platform::ThreadPriority::AboveNormal); // a refusal is ignored
    if (waitForController) {
        // Waits at most 20000 times 500 ms, about 2.8 hours, and then scans even without an
        // application controller. The predicate looks at the running flag alone, so a request's
        // wake does not shorten the wait, while a stop ends it.
        for (int i = 0; i < 20000 && IsRunning() && !HasApplicationController(); ++i) {
            std::unique_lock<std::mutex> hold(m_wakeLock);
            m_wake.wait_for(hold, std::chrono::milliseconds(500), [this] { return !IsRunning(); });
        }
    }
    if (IsRunning())
        ScanMIDIDevices();
    while (IsRunning()) {
        RunPass();
        const uint32_t wait = NeedsTimedPass() ? kPassMilliseconds : kIdlePassMilliseconds;
        std::unique_lock<std::mutex> hold(m_wakeLock);
        // A request made while RunPass was busy has already set m_wakeRequested, so the wait
        // returns at once instead of sleeping through it. The flag is cleared while the lock is
        // still held, so no request can slip in between.
        m_wake.wait_for(hold, std::chrono::milliseconds(wait), [this] { return !IsRunning() || m_wakeRequested; });
        m_wakeRequested = false;
    }
    CloseAllMIDIInputs();
    CloseAllMIDIOutputs();
}

bool CHardwareDeviceManager::NeedsTimedPass()
{
    // A pending arrival needs the short wait because RunPass acts on it only after the settling
    // time has gone by; outputs need it for their regular flush.
    if (m_arrivalStamp.load(std::memory_order_acquire) != 0 || m_midi.HasOutputs())
        return true;
    CAudioStreamWatch* watch = m_watch.load(std::memory_order_acquire);
    return watch != nullptr && watch->IsWatched();
}

void CHardwareDeviceManager::WakeThread()
{
    {
        // Setting the flag under the lock keeps the notification from falling between the thread's
        // test of its predicate and its going to sleep, where it would be lost.
        std::lock_guard<std::mutex> hold(m_wakeLock);
        m_wakeRequested = true;
    }
    m_wake.notify_all();
}

void CHardwareDeviceManager::RunPass()
{
    const uint32_t now = platform::GetMilliseconds();
    const uint32_t stamp = m_arrivalStamp.load(std::memory_order_acquire);
    if (stamp != 0) {
        // The signed difference survives the wrap of the 32-bit clock: stamp 0xFFFFFFFB and now 6
        // give 11, which is over 10, so the scan runs. The stamp can also be newer than now, as it
        // is read afterwards; the absolute value keeps such a small negative difference within the
        // settling time.
        const int32_t difference = static_cast<int32_t>(now - stamp);
        if ((difference < 0 ? -difference : difference) > static_cast<int32_t>(kArrivalSettleMilliseconds)) {
            // Cleared before the scan, so a device that arrives while the scan runs leaves a new
            // stamp and gets a scan of its own.
            m_arrivalStamp.store(0, std::memory_order_release);
            ScanMIDIDevices();
        }
    }
    m_midi.FlushOutputs(false);
    // The exchange takes the request once. The steps after it are independent: without a watch no
    // stream is closed, and without text no status is shown, but the disconnect message is posted
    // in either case.
    if (m_stopAudioRequested.exchange(false, std::memory_order_acq_rel)) {
        if (CAudioStreamWatch* watch = m_watch.load(std::memory_order_acquire))
            watch->CloseStream();
        std::u16string text;
        {
            std::lock_guard<std::mutex> hold(m_textLock);
            // Swapping leaves the member empty, so an old text is not shown again, and the lock is
            // released before the status bar is called.
            text.swap(m_stopAudioText);
        }
        if (!text.empty())
            SetStatusBarMessage(text, false, 3000, 0);
        PostInternalMessage(kDisconnectedMode, MessageData(1), nullptr);
    }
    if (m_reconnectRequested.load(std::memory_order_acquire)) {
        m_midi.ResetPendingDevices();
        PostInternalMessage(kDisconnectAudio, MessageData(1), this);
        ScanMIDIDevices();
        m_reconnectRequested.store(false, std::memory_order_release);
    }
    if (CAudioStreamWatch* watch = m_watch.load(std::memory_order_acquire)) {
        // A stall needs both limits: callbacks that ran for 5000 ms and have been silent for 1200
        // ms ask for a restart, while a stream that ran for only 3000 ms does not. The exchange
        // below posts one message per stall, until the flag is re-armed.
        if (watch->IsWatched() && watch->CallbacksRunningMs() > 4000 && watch->MsSinceLatestCallback() > 1000) {
            bool expected = false;
            if (watch->RestartRequested().compare_exchange_strong(expected, true))
                PostInternalMessage(kRestartStream, nullptr, nullptr);
        }
    }
    // Keeping the machine and the display awake is the window's
    // (SDL_DisableScreenSaver while it is open).
}

void CHardwareDeviceManager::ScanMIDIDevices()
{
    ScanMIDIInputs();
    ScanMIDIOutputs();
    // Comes after both scans, when the managers for newly opened ports have been made.
    m_midi.LoadBuiltInMappings();
}

// Handles must never be -1, since that value means free. Returns false when all slots are taken;
// the scans ignore this and leave the port open without a slot.
bool CHardwareDeviceManager::TakeSlot(std::array<intptr_t, kSlots>& slots, intptr_t key)
{
    for (auto& slot : slots)
        if (slot == -1) {
            slot = key;
            return true;
        }
    return false;
}

void CHardwareDeviceManager::FreeSlot(std::array<intptr_t, kSlots>& slots, intptr_t key)
{
    for (auto& slot : slots)
        if (slot == key)
            slot = -1;
}

void CHardwareDeviceManager::ReleaseUnlistedSlots(std::array<intptr_t, kSlots>& slots,
                                                  const std::vector<intptr_t>& keys)
{
    for (auto& slot : slots)
        if (slot != -1 && std::find(keys.begin(), keys.end(), slot) == keys.end())
            slot = -1;
}

// Ports are recognised by interface path, because their index can differ from one listing to the
// next. The scan collects the paths still present, opens new ones, closes records whose path is
// missing, and last brings managers and slots into line.
void CHardwareDeviceManager::ScanMIDIInputs()
{
    std::lock_guard<std::mutex> list(m_inputListLock);
    std::vector<platform::MidiPortInfo> ports;
    {
        std::lock_guard<std::mutex> hold(m_backendLock);
        if (m_backend)
            ports = m_backend->ListInputs();
    }
    std::vector<std::string> present;
    for (size_t index = 0; index < ports.size(); ++index) {
        const std::string& path = ports[index].interfacePath;
        const bool open = std::any_of(m_inputs.begin(), m_inputs.end(), [&](auto& in) { return in->path == path; });
        if (open) {
            // A port that is already open is matched more loosely than a new one: excluded rows
            // count here too. A path that fails both tests is not listed as present and is closed
            // further down.
            if (MatchRow(path, false) || DevicePathHasUsbId(path, 0x1AA1, 0x0110))
                present.push_back(path);
            continue;
        }
        const CHardwareControllerInfo* row = MatchRow(path, true);
        if (!row || !row->midiDeviceName)
            continue;
        auto input = std::make_unique<SInput>();
        input->path = path;
        input->owner = this;
        // The callback keeps this raw pointer. The record has its own heap allocation, so the
        // pointer stays valid when the unique_ptr moves into m_inputs and when that vector grows.
        SInput* record = input.get();
        bool opened = false;
        {
            std::lock_guard<std::mutex> hold(m_backendLock);
            opened = m_backend->OpenInput(
                index, [record](uint32_t time, const uint8_t* bytes, size_t count) {
                    record->owner->OnInput(*record, time, bytes, count);
                },
                input->handle);
        }
        // The record is dropped and the path stays out of the present list, so the next scan tries
        // the port again.
        if (!opened)
            continue;
        std::printf("New MIDI device: %s\n", WideToUtf8(row->midiDeviceName).c_str());
        std::fflush(stdout);
        present.push_back(path);
        // Read before the move below, which leaves input empty.
        const intptr_t key = input->handle;
        m_inputs.push_back(std::move(input));
        if (CMIDIInputManager* manager = m_midi.CreateInputManager(key, row->midiDeviceName)) {
            manager->devicePath = Utf8ToWide(path);
            manager->connected = true;
        }
        TakeSlot(m_inputSlots, key);
    }
    // Devices that vanished: their ports are closed and their managers go.
    for (size_t i = m_inputs.size(); i-- > 0;) {
        if (std::find(present.begin(), present.end(), m_inputs[i]->path) != present.end())
            continue;
        {
            std::lock_guard<std::mutex> hold(m_backendLock);
            // The port must be closed before its record is erased, as the callback writes into
            // that record.
            m_backend->CloseInput(m_inputs[i]->handle);
        }
        m_inputs.erase(m_inputs.begin() + static_cast<std::ptrdiff_t>(i));
    }
    std::vector<std::u16string> presentPaths;
    for (const auto& path : present)
        presentPaths.push_back(Utf8ToWide(path));
    // More connected managers than present ports means that some have outlived their device. Those
    // whose path is not in the list go first, so that the slots can then be compared with the keys
    // that remain.
    if (m_midi.CountConnectedInputs() > static_cast<int>(present.size())) {
        m_midi.RemoveUnlistedInputs(presentPaths);
        ReleaseUnlistedSlots(m_inputSlots, m_midi.GetConnectedKeys(false));
    }
    if (present.empty()) {
        m_midi.DestroyConnectedInputs();
        // An input manager that is not marked connected makes the counts differ and holds the
        // message back.
        if (m_midi.CountInputs() == m_midi.CountConnectedInputs())
            PostInternalMessage(kDisconnectedMode, MessageData(1), nullptr);
    }
}

void CHardwareDeviceManager::ScanMIDIOutputs()
{
    // A thread that already holds the output lock may go on to SendMIDIOutput, which takes the
    // list lock. Taking the two in the opposite order here could leave both threads waiting for
    // each other.
    std::lock_guard<CLock> outputs(m_midi.OutputLock());
    std::lock_guard<std::mutex> list(m_outputListLock);
    std::vector<platform::MidiPortInfo> ports;
    {
        std::lock_guard<std::mutex> hold(m_backendLock);
        if (m_backend)
            ports = m_backend->ListOutputs();
    }
    std::vector<std::string> present;
    // Counts open outputs that are kept because of the fixed id pairs below and not because of a
    // table row.
    int extra = 0;
    for (size_t index = 0; index < ports.size(); ++index) {
        const std::string& path = ports[index].interfacePath;
        const bool open = std::any_of(m_outputs.begin(), m_outputs.end(), [&](auto& o) { return o.path == path; });
        if (open) {
            if (MatchRow(path, true)) {
                present.push_back(path);
            } else if (DevicePathHasUsbId(path, 0x1AA1, 0x0110) || DevicePathHasUsbId(path, 0x15E4, 0x0076) ||
                       DevicePathHasUsbId(path, 0x0A4A, 0xFFDD)) {
                present.push_back(path);
                ++extra;
            }
            continue;
        }
        // Unlike the input scan, this takes the first row with matching ids and then tests its
        // exclusion, so an excluded first row rejects the port even when a later row has the same
        // ids.
        const CHardwareControllerInfo* row = MatchRow(path, false);
        if (!row || row->excludeFromMidiScan || !row->midiDeviceName)
            continue;
        SOutput output;
        output.path = path;
        {
            std::lock_guard<std::mutex> hold(m_backendLock);
            if (!m_backend->OpenOutput(index, output.handle))
                continue;
        }
        m_outputs.push_back(output);
        present.push_back(path);
        if (CMIDIOutputManager* manager = m_midi.CreateOutputManager(output.handle, row->midiDeviceName)) {
            manager->devicePath = Utf8ToWide(path);
            manager->connected = true;
        }
        TakeSlot(m_outputSlots, output.handle);
    }
    std::vector<std::u16string> presentPaths;
    for (const auto& path : present)
        presentPaths.push_back(Utf8ToWide(path));
    for (size_t i = m_outputs.size(); i-- > 0;) {
        if (std::find(present.begin(), present.end(), m_outputs[i].path) != present.end())
            continue;
        {
            std::lock_guard<std::mutex> hold(m_backendLock);
            m_backend->CloseOutput(m_outputs[i].handle);
        }
        // Freed by handle before the record that holds the handle is erased.
        FreeSlot(m_outputSlots, m_outputs[i].handle);
        m_outputs.erase(m_outputs.begin() + static_cast<std::ptrdiff_t>(i));
    }
    if (m_midi.CountConnectedOutputs() > static_cast<int>(present.size())) {
        std::printf("Some devices were unplugged, Cleaning up...\n");
        std::fflush(stdout);
        m_midi.RemoveUnlistedOutputs(presentPaths);
        ReleaseUnlistedSlots(m_outputSlots, m_midi.GetConnectedKeys(true));
    }
    // Equal counts mean that no output manager is left beyond the extra ones. With no outputs at
    // all both are 0, so the message also goes out after a scan that found nothing.
    if (m_midi.CountOutputs() == extra)
        PostInternalMessage(kDisconnectedMode, MessageData(1), nullptr);
    if (present.empty()) {
        m_midi.DestroyConnectedOutputs();
        if (m_midi.CountOutputs() == m_midi.CountConnectedOutputs())
            PostInternalMessage(kDisconnectedMode, MessageData(1), nullptr);
    }
}

void CHardwareDeviceManager::OnInput(SInput& input, uint32_t time, const uint8_t* bytes, size_t count)
{
    if (!bytes || count == 0)
        return;
    // The assembly state lasts between calls, so a block belongs to a SysEx if one is under way,
    // even when it starts with a data byte: F0 01 followed by 02 F7 is delivered as four bytes on
    // the second call.
    const bool sysEx = input.sysExCount > 0 || input.dropping || bytes[0] == 0xF0;
    if (!sysEx) {
        // Short messages go out in threes (a 1- or 2-byte message padded).
        uint8_t message[3] = {0, 0, 0};
        std::copy(bytes, bytes + std::min<size_t>(count, 3), message);
        // A two-byte message C0 05 is passed on as C0 05 00.
        m_midi.DispatchToInputManager(input.handle, time, message, 3);
        return;
    }
    for (size_t i = 0; i < count; ++i) {
        const uint8_t byte = bytes[i];
        if (byte >= 0xF8)
            continue; // real-time bytes may interleave a SysEx
        if (input.dropping) {
            if (byte == 0xF7)
                input.dropping = false;
            continue;
        }
        // Between messages, bytes are skipped until an F0 starts the next one.
        if (input.sysExCount == 0 && byte != 0xF0)
            continue;
        // For F0 01 02 F0 03 F7 the first three bytes are dropped, and the second F0 falls through
        // to be stored, so F0 03 F7 is delivered.
        if (input.sysExCount > 0 && byte >= 0x80 && byte != 0xF7) {
            // A status byte inside a system-exclusive message: the device cut
            // it short. The part received is dropped; an F0 starts anew.
            std::fprintf(stderr, "MIDI: a system-exclusive message cut short after %u bytes was dropped\n",
                         static_cast<unsigned>(input.sysExCount));
            input.sysExCount = 0;
            if (byte != 0xF0)
                continue;
        }
        // A message of exactly 1000 bytes still fits, its F7 going into the last place. With 1001
        // bytes it is the F7 that finds the buffer full; it ends the message itself, so dropping
        // stays false and the next message is taken normally.
        if (input.sysExCount == kSysExBufferSize) {
            // Longer than the buffer: the whole message is dropped, up to its F7.
            input.sysExCount = 0;
            input.dropping = byte != 0xF7;
            continue;
        }
        input.sysEx[input.sysExCount++] = byte;
        if (byte == 0xF7) {
            m_midi.DispatchToInputManager(input.handle, time, input.sysEx.data(), input.sysExCount);
            input.sysExCount = 0;
        }
    }
}

// The list lock is held throughout, so a scan cannot close the port between the lookup and the
// writes. An unknown key, or one without a slot, sends nothing.
void CHardwareDeviceManager::SendMIDIOutput(intptr_t key, const std::vector<SMIDIMessageRecord>& packets)
{
    std::lock_guard<std::mutex> list(m_outputListLock);
    if (std::find(m_outputSlots.begin(), m_outputSlots.end(), key) == m_outputSlots.end())
        return;
    for (const auto& output : m_outputs) {
        if (output.handle != key)
            continue;
        std::lock_guard<std::mutex> hold(m_backendLock);
        for (const auto& packet : packets) {
            // The backend copies the bytes: nothing here is freed while a
            // driver may still send it.
            if (packet.count > 0 && !m_backend->Write(output.handle, packet.bytes, packet.count)) {
                // The remaining packets are given up. When the write happens during RunPass's
                // flush, the reconnect test later in that pass sees the flag, so no wake is
                // needed.
                m_reconnectRequested.store(true, std::memory_order_release);
                return;
            }
        }
        return;
    }
}

// Also runs when the list is already empty, as on the second call during a normal stop, and then
// just resets the slots.
void CHardwareDeviceManager::CloseAllMIDIInputs()
{
    std::lock_guard<std::mutex> list(m_inputListLock);
    for (auto& input : m_inputs) {
        if (CMIDIInputManager* manager = m_midi.FindInputManagerByKey(input->handle))
            m_midi.DestroyInputManager(manager);
        std::lock_guard<std::mutex> hold(m_backendLock);
        m_backend->CloseInput(input->handle); // no callback after this returns
    }
    m_inputs.clear();
    m_inputSlots.fill(-1);
}

void CHardwareDeviceManager::CloseAllMIDIOutputs()
{
    std::lock_guard<CLock> outputs(m_midi.OutputLock()); // the MIDI manager's output lock comes first
    std::lock_guard<std::mutex> list(m_outputListLock);
    for (auto& output : m_outputs) {
        // The manager goes before its port is closed, while its key is still valid.
        if (CMIDIOutputManager* manager = m_midi.FindOutputManagerByKey(output.handle))
            m_midi.DestroyOutputManager(manager);
        std::lock_guard<std::mutex> hold(m_backendLock);
        m_backend->CloseOutput(output.handle);
    }
    m_outputs.clear();
    m_outputSlots.fill(-1);
}

void CHardwareDeviceManager::StopDeviceIOThread()
{
    // The exchange lets a single caller see true, so the thread is joined once even if stopping is
    // asked for again, as the destructor does.
    const bool wasRunning = m_running.exchange(false, std::memory_order_acq_rel);
    {
        // Taking the lock for a moment makes sure the thread either sees the cleared flag or is
        // already waiting; without it the notification could be missed and the stop delayed by a
        // full wait.
        std::lock_guard<std::mutex> hold(m_wakeLock);
    }
    m_wake.notify_all();
    // A thread cannot join itself, so a stop called on the device thread leaves the join out.
    if (wasRunning && m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
    // Needed when no thread was started, since then nothing else has closed ports opened by direct
    // scans.
    CloseAllMIDIInputs();
    CloseAllMIDIOutputs();
}

void CHardwareDeviceManager::NoteDeviceArrival()
{
    uint32_t now = platform::GetMilliseconds();
    // 0 means that no arrival is waiting, so a clock reading of 0 is stored as 1. Each further
    // arrival moves the stamp and starts the settling time again.
    m_arrivalStamp.store(now == 0 ? 1 : now, std::memory_order_release);
    WakeThread();
}

void CHardwareDeviceManager::RequestReconnect()
{
    m_reconnectRequested.store(true, std::memory_order_release);
    WakeThread();
}

void CHardwareDeviceManager::RequestStopAudio(const std::u16string& statusText)
{
    {
        std::lock_guard<std::mutex> hold(m_textLock);
        // The text is stored before the flag is raised, so the pass that sees the flag finds it. A
        // second request before that pass replaces the text.
        m_stopAudioText = statusText;
    }
    m_stopAudioRequested.store(true, std::memory_order_release);
    WakeThread();
}

// Free slots hold -1, so the key has to be a real handle for the result to mean anything.
int CHardwareDeviceManager::InputSlotOf(intptr_t key)
{
    std::lock_guard<std::mutex> list(m_inputListLock);
    for (int i = 0; i < kSlots; ++i)
        if (m_inputSlots[i] == key)
            return i;
    return -1;
}

int CHardwareDeviceManager::OutputSlotOf(intptr_t key)
{
    std::lock_guard<std::mutex> list(m_outputListLock);
    for (int i = 0; i < kSlots; ++i)
        if (m_outputSlots[i] == key)
            return i;
    return -1;
}

size_t CHardwareDeviceManager::OpenInputCount()
{
    std::lock_guard<std::mutex> list(m_inputListLock);
    return m_inputs.size();
}

// Counts open ports, which can be more than the slots in use.
size_t CHardwareDeviceManager::OpenOutputCount()
{
    std::lock_guard<std::mutex> list(m_outputListLock);
    return m_outputs.size();
}
