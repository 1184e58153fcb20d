/*
 * Simulates MIDI devices in memory, with the plugging, sending and written output driven by calls.
 * Plug and Unplug change the device list and notify the arrival callback; listing takes a snapshot
 * whose indexes the open calls use. Send feeds bytes to an open input's callback, and Write logs
 * output until TakeWritten collects it. One mutex guards this state, and callbacks run after it is
 * released.
 */
#include "platform/Clock.h"
#include "platform/MidiPorts.h"

#include <algorithm>

namespace platform {

void CFakeMidiBackend::Plug(const std::string& name, const std::string& interfacePath, bool input, bool output)
{
    std::function<void()> arrival;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_devices.push_back({name, interfacePath, input, output});
        // Copied under the lock and called outside it: the mutex is not recursive, so a callback
        // that lists or opens ports would otherwise deadlock.
        arrival = m_arrival;
    }
    if (arrival)
        arrival();
}

// Also fires the arrival callback, which thus reports any change of devices. An input opened
// before stays silent even if the name is plugged in again, since its callback is gone; an output
// works again, because Write looks the name up each time.
void CFakeMidiBackend::Unplug(const std::string& name)
{
    std::function<void()> arrival;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_devices.erase(std::remove_if(m_devices.begin(), m_devices.end(),
                                       [&](const SDevice& d) { return d.name == name; }),
                        m_devices.end());
        // Open ports of a vanished device stay open (as a driver's would)
        // but carry nothing more.
        for (auto& open : m_open)
            if (open.name == name)
                open.callback.reset();
        arrival = m_arrival;
    }
    if (arrival)
        arrival();
}

bool CFakeMidiBackend::Send(const std::string& name, const std::vector<uint8_t>& bytes, size_t piece)
{
    // Shared ownership keeps the callback alive during delivery even if the port is closed
    // meanwhile. With several open inputs of this name, the last opened receives the bytes.
    std::shared_ptr<MidiInputCallback> callback;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        for (auto& open : m_open)
            if (open.input && open.name == name && open.callback)
                callback = open.callback;
    }
    if (!callback)
        return false;
    // Splitting imitates a driver that delivers a message in parts: 7 bytes with piece 3 arrive as
    // 3, 3 and 1. Piece 0 delivers all at once, and an empty message makes no call.
    const size_t step = piece == 0 ? bytes.size() : piece;
    for (size_t i = 0; i < bytes.size(); i += step)
        (*callback)(GetMilliseconds(), bytes.data() + i, std::min(step, bytes.size() - i));
    return true;
}

std::vector<CFakeMidiBackend::SWritten> CFakeMidiBackend::TakeWritten()
{
    std::lock_guard<std::mutex> hold(m_lock);
    std::vector<SWritten> out;
    // The swap empties the log, so each write is handed out once.
    out.swap(m_written);
    return out;
}

size_t CFakeMidiBackend::OpenInputCount()
{
    std::lock_guard<std::mutex> hold(m_lock);
    return static_cast<size_t>(std::count_if(m_open.begin(), m_open.end(), [](const SOpen& o) { return o.input; }));
}

std::vector<MidiPortInfo> CFakeMidiBackend::ListInputs()
{
    std::lock_guard<std::mutex> hold(m_lock);
    // The snapshot is replaced on each listing, so indexes from an earlier one no longer hold.
    m_listedInputs.clear();
    std::vector<MidiPortInfo> out;
    for (const auto& device : m_devices)
        if (device.input) {
            m_listedInputs.push_back(device);
            out.push_back({device.name, device.path});
        }
    return out;
}

std::vector<MidiPortInfo> CFakeMidiBackend::ListOutputs()
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_listedOutputs.clear();
    std::vector<MidiPortInfo> out;
    for (const auto& device : m_devices)
        if (device.output) {
            m_listedOutputs.push_back(device);
            out.push_back({device.name, device.path});
        }
    return out;
}

bool CFakeMidiBackend::OpenInput(size_t index, MidiInputCallback callback, int& handle)
{
    std::lock_guard<std::mutex> hold(m_lock);
    // The index refers to the last ListInputs, not to the live devices, so a plug or unplug in
    // between does not shift it.
    if (index >= m_listedInputs.size())
        return false;
    handle = m_nextHandle++;
    m_open.push_back({handle, m_listedInputs[index].name, true,
                      std::make_shared<MidiInputCallback>(std::move(callback))});
    return true;
}

bool CFakeMidiBackend::OpenOutput(size_t index, int& handle)
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (index >= m_listedOutputs.size())
        return false;
    handle = m_nextHandle++;
    m_open.push_back({handle, m_listedOutputs[index].name, false, nullptr});
    return true;
}

void CFakeMidiBackend::CloseInput(int handle)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_open.erase(std::remove_if(m_open.begin(), m_open.end(), [&](const SOpen& o) { return o.handle == handle; }),
                 m_open.end());
}

void CFakeMidiBackend::CloseOutput(int handle)
{
    // Inputs and outputs draw handles from one counter, so a handle names a single port and the
    // same removal serves both.
    CloseInput(handle);
}

bool CFakeMidiBackend::Write(int handle, const uint8_t* bytes, size_t count)
{
    std::lock_guard<std::mutex> hold(m_lock);
    for (const auto& open : m_open) {
        if (open.handle != handle || open.input)
            continue;
        // Looked up by name at each write, so an output whose device was unplugged fails though
        // its handle is still open.
        const bool present = std::any_of(m_devices.begin(), m_devices.end(),
                                         [&](const SDevice& d) { return d.name == open.name; });
        if (!present)
            return false;
        m_written.push_back({GetMilliseconds(), open.name, std::vector<uint8_t>(bytes, bytes + count)});
        return true;
    }
    return false;
}

void CFakeMidiBackend::SetArrivalCallback(std::function<void()> callback)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_arrival = std::move(callback);
}

} // namespace platform
