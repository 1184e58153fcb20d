#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// MIDI ports of the machine, behind one small interface: the ports with a
// name and an interface path, opening and closing them, incoming messages
// through a callback and writes. The interface path carries the USB ids of
// the device as "vid_xxxx&pid_xxxx" (lower-case hexadecimal) when they are
// known, the text the controller table is matched against.
//
// Two backends: RtMidi on ALSA's sequencer (MakeRtMidiBackend; the USB ids
// come from the sound card of the port's sequencer client in sysfs) and an
// in-process fake with scripted devices (CFakeMidiBackend) for tests and
// midireplay.
//
// Threads: the backend is used by the controller device thread (lists,
// opens, closes, writes). Input callbacks run on the backend's own thread
// (ALSA) or on the thread that makes a fake device send; a callback may run
// until CloseInput returns, never after. Writes copy the bytes before they
// return.
namespace platform {

struct MidiPortInfo {
    std::string name;
    std::string interfacePath;
};

// One incoming message: a short message (1 to 3 bytes), a whole SysEx, or
// a piece of a SysEx (the device layer assembles pieces up to 0xF7).
using MidiInputCallback = std::function<void(uint32_t time, const uint8_t* bytes, size_t count)>;

class IMidiBackend {
public:
    virtual ~IMidiBackend() = default;
    virtual std::vector<MidiPortInfo> ListInputs() = 0;
    virtual std::vector<MidiPortInfo> ListOutputs() = 0;
    // Opens the port at `index` of the last list; the handle (>= 0) names
    // it from then on. False when it cannot be opened.
    virtual bool OpenInput(size_t index, MidiInputCallback callback, int& handle) = 0;
    virtual bool OpenOutput(size_t index, int& handle) = 0;
    virtual void CloseInput(int handle) = 0;
    virtual void CloseOutput(int handle) = 0;
    // Sends whole messages; the bytes are copied. False when the port is
    // gone or refuses them.
    virtual bool Write(int handle, const uint8_t* bytes, size_t count) = 0;
    // Called (on any thread) when ports come or go; null removes it.
    virtual void SetArrivalCallback(std::function<void()> callback) = 0;
};

// RtMidi on ALSA. Null when the machine has no sequencer (no /dev/snd/seq).
// The sequencer and RtMidi are opened on the first port list (on the thread
// that lists); a sequencer that cannot be opened lists no ports.
std::unique_ptr<IMidiBackend> MakeRtMidiBackend();
// Opens RtMidi (once): whether it has every entry point the backend uses.
bool RtMidiAvailable();

// The USB identity of the sound card `card` as the sysfs tree under
// `sysfsRoot` ("/sys" on a live system) gives it: "vid_xxxx&pid_xxxx" from
// the idVendor and idProduct of the USB device above the card, or empty.
std::string UsbIdTextOfSoundCard(const std::string& sysfsRoot, int card);

// The in-process fake: devices plugged and unplugged by a script, input
// sent from the calling thread, output recorded with the millisecond clock.
//
// Threads: every operation takes the backend's lock; callbacks are called
// without it.
class CFakeMidiBackend : public IMidiBackend {
public:
    struct SWritten {
        uint32_t time;
        std::string device;
        std::vector<uint8_t> bytes;
    };

    // A device with an input and an output of that name and path.
    void Plug(const std::string& name, const std::string& interfacePath, bool input = true, bool output = true);
    void Unplug(const std::string& name);
    // Sends bytes from the device's input (to its callback when open) in
    // pieces of at most `piece` bytes (0: whole). False when not open.
    bool Send(const std::string& name, const std::vector<uint8_t>& bytes, size_t piece = 0);
    std::vector<SWritten> TakeWritten();
    size_t OpenInputCount();

    std::vector<MidiPortInfo> ListInputs() override;
    std::vector<MidiPortInfo> ListOutputs() override;
    bool OpenInput(size_t index, MidiInputCallback callback, int& handle) override;
    bool OpenOutput(size_t index, int& handle) override;
    void CloseInput(int handle) override;
    void CloseOutput(int handle) override;
    bool Write(int handle, const uint8_t* bytes, size_t count) override;
    void SetArrivalCallback(std::function<void()> callback) override;

private:
    struct SDevice {
        std::string name;
        std::string path;
        bool input;
        bool output;
        bool present = true;
    };
    struct SOpen {
        int handle;
        std::string name;
        bool input;
        std::shared_ptr<MidiInputCallback> callback;
    };
    std::mutex m_lock;
    std::vector<SDevice> m_devices;
    std::vector<SDevice> m_listedInputs;
    std::vector<SDevice> m_listedOutputs;
    std::vector<SOpen> m_open;
    std::vector<SWritten> m_written;
    std::function<void()> m_arrival;
    int m_nextHandle = 1;
};

} // namespace platform
