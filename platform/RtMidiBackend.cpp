// MIDI ports on ALSA's sequencer through RtMidi; the USB identity of a
// port comes from the sound card of its sequencer client in sysfs.
#include "platform/Clock.h"
#include "platform/MidiPorts.h"
#include "platform/SharedLibrary.h"

#include <alsa/asoundlib.h>
// Only types and constants: the library is opened on the first port list.
#include <rtmidi/rtmidi_c.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

namespace platform {

namespace {

std::string ReadFirstLine(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

bool IsHexId(const std::string& text)
{
    if (text.size() != 4)
        return false;
    for (char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

// The sequencer client of an RtMidi ALSA port name ("Name:Port 20:0").
int ClientOfPortName(const std::string& name)
{
    const size_t space = name.rfind(' ');
    const size_t colon = name.rfind(':');
    if (space == std::string::npos || colon == std::string::npos || colon < space)
        return -1;
    try {
        return std::stoi(name.substr(space + 1, colon - space - 1));
    } catch (...) {
        return -1;
    }
}

// RtMidi's C entry points. The library (with JACK below it) is opened by
// the first list of ports, on the controller device thread, so the
// program's start does not load it.
#define RTMIDI_ENTRY_POINTS(X)                                                                                     \
    X(rtmidi_in_create) X(rtmidi_in_free) X(rtmidi_in_ignore_types) X(rtmidi_in_set_callback) X(rtmidi_out_create) \
    X(rtmidi_out_free) X(rtmidi_out_send_message) X(rtmidi_open_port) X(rtmidi_get_port_count)                     \
    X(rtmidi_get_port_name)
struct RtMidiApi {
    RTMIDI_ENTRY_POINTS(TARVEX_ENTRY_POINT)
    void Resolve(CSharedLibrary& library) { RTMIDI_ENTRY_POINTS(TARVEX_RESOLVE_ENTRY_POINT) }
};
#undef RTMIDI_ENTRY_POINTS

// Null (after one message on the standard error log) when RtMidi cannot be
// opened; then no port is listed.
const RtMidiApi* RtMidi()
{
    static RtMidiApi loaded;
    static const RtMidiApi* api = OpenSharedLibrary("MIDI ports", "librtmidi.so.6", loaded) ? &loaded : nullptr;
    return api;
}

// Frees an RtMidi input (its port closed, no callback after) or output.
struct MidiInDeleter {
    void operator()(RtMidiWrapper* port) const { RtMidi()->rtmidi_in_free(port); }
};
struct MidiOutDeleter {
    void operator()(RtMidiWrapper* port) const { RtMidi()->rtmidi_out_free(port); }
};
using MidiIn = std::unique_ptr<RtMidiWrapper, MidiInDeleter>;
using MidiOut = std::unique_ptr<RtMidiWrapper, MidiOutDeleter>;

// A new input or output client on ALSA's sequencer; null when it could not
// be made.
MidiIn NewMidiIn(const RtMidiApi& api)
{
    MidiIn port(api.rtmidi_in_create(RTMIDI_API_LINUX_ALSA, "RtMidi Input Client", 100));
    if (port && !port->ok)
        port.reset();
    return port;
}

MidiOut NewMidiOut(const RtMidiApi& api)
{
    MidiOut port(api.rtmidi_out_create(RTMIDI_API_LINUX_ALSA, "RtMidi Output Client"));
    if (port && !port->ok)
        port.reset();
    return port;
}

// The names of a client's ports, in port order.
std::vector<std::string> PortNames(const RtMidiApi& api, RtMidiWrapper* port)
{
    std::vector<std::string> names;
    if (!port)
        return names;
    const unsigned count = api.rtmidi_get_port_count(port);
    for (unsigned i = 0; i < count; ++i) {
        int length = 0;
        std::string name;
        if (api.rtmidi_get_port_name(port, i, nullptr, &length) == 0 && length > 1 && length <= 4096) {
            name.resize(static_cast<size_t>(length));
            if (api.rtmidi_get_port_name(port, i, name.data(), &length) < 0)
                name.clear();
            name.resize(std::strlen(name.c_str()));
        }
        names.push_back(name);
    }
    return names;
}

class CRtMidiBackend : public IMidiBackend {
public:
    ~CRtMidiBackend() override
    {
        m_inputs.clear();
        m_outputs.clear();
        if (m_seq)
            snd_seq_close(m_seq);
    }

    std::vector<MidiPortInfo> ListInputs() override
    {
        m_inputNames.clear();
        if (!SequencerOpen())
            return {};
        if (const RtMidiApi* api = RtMidi())
            m_inputNames = PortNames(*api, NewMidiIn(*api).get());
        return Infos(m_inputNames);
    }
    std::vector<MidiPortInfo> ListOutputs() override
    {
        m_outputNames.clear();
        if (!SequencerOpen())
            return {};
        if (const RtMidiApi* api = RtMidi())
            m_outputNames = PortNames(*api, NewMidiOut(*api).get());
        return Infos(m_outputNames);
    }
    bool OpenInput(size_t index, MidiInputCallback callback, int& handle) override
    {
        if (index >= m_inputNames.size())
            return false;
        const RtMidiApi& api = *RtMidi(); // open: it listed the names
        auto port = std::make_unique<SInput>();
        port->callback = std::move(callback);
        port->midi = NewMidiIn(api);
        if (!port->midi)
            return false;
        api.rtmidi_in_ignore_types(port->midi.get(), false, true, true);
        api.rtmidi_in_set_callback(port->midi.get(), &CRtMidiBackend::OnInput, port.get());
        if (!port->midi->ok)
            return false;
        api.rtmidi_open_port(port->midi.get(), static_cast<unsigned>(index), "Tarvex Input");
        if (!port->midi->ok)
            return false;
        handle = m_nextHandle++;
        m_inputs[handle] = std::move(port);
        return true;
    }
    bool OpenOutput(size_t index, int& handle) override
    {
        if (index >= m_outputNames.size())
            return false;
        const RtMidiApi& api = *RtMidi(); // open: it listed the names
        MidiOut port = NewMidiOut(api);
        if (!port)
            return false;
        api.rtmidi_open_port(port.get(), static_cast<unsigned>(index), "Tarvex Output");
        if (!port->ok)
            return false;
        handle = m_nextHandle++;
        m_outputs[handle] = std::move(port);
        return true;
    }
    void CloseInput(int handle) override { m_inputs.erase(handle); }
    void CloseOutput(int handle) override { m_outputs.erase(handle); }
    bool Write(int handle, const uint8_t* bytes, size_t count) override
    {
        auto it = m_outputs.find(handle);
        if (it == m_outputs.end() || count > static_cast<size_t>(INT_MAX))
            return false;
        return RtMidi()->rtmidi_out_send_message(it->second.get(), bytes, static_cast<int>(count)) >= 0;
    }
    void SetArrivalCallback(std::function<void()>) override
    {
        // The device thread rescans on its own requests; ALSA's announce
        // port is not watched here.
    }

private:
    // The sequencer, opened by the first list (on the device thread):
    // opening it reads ALSA's whole configuration, which the program's
    // start does not wait for. One that cannot be opened lists no ports.
    bool SequencerOpen()
    {
        if (!m_seqTried) {
            m_seqTried = true;
            if (snd_seq_open(&m_seq, "default", SND_SEQ_OPEN_DUPLEX, 0) < 0)
                m_seq = nullptr;
        }
        return m_seq != nullptr;
    }
    struct SInput {
        MidiInputCallback callback; // outlives `midi`: freeing it ends the callbacks
        MidiIn midi;
    };
    static void OnInput(double, const unsigned char* message, size_t size, void* data)
    {
        auto* port = static_cast<SInput*>(data);
        if (message && size > 0 && port->callback)
            port->callback(GetMilliseconds(), message, size);
    }
    std::vector<MidiPortInfo> Infos(const std::vector<std::string>& names)
    {
        std::vector<MidiPortInfo> out;
        for (const auto& name : names) {
            std::string path = "alsa-seq:" + name;
            const int client = ClientOfPortName(name);
            snd_seq_client_info_t* info = nullptr;
            if (client >= 0 && snd_seq_client_info_malloc(&info) == 0) {
                if (snd_seq_get_any_client_info(m_seq, client, info) == 0) {
                    const int card = snd_seq_client_info_get_card(info);
                    if (card >= 0) {
                        const std::string ids = UsbIdTextOfSoundCard("/sys", card);
                        if (!ids.empty())
                            path += " " + ids;
                    }
                }
                snd_seq_client_info_free(info);
            }
            out.push_back({name, path});
        }
        return out;
    }

    snd_seq_t* m_seq = nullptr;
    bool m_seqTried = false;
    std::vector<std::string> m_inputNames;
    std::vector<std::string> m_outputNames;
    std::map<int, std::unique_ptr<SInput>> m_inputs;
    std::map<int, MidiOut> m_outputs;
    int m_nextHandle = 1;
};

} // namespace

std::string UsbIdTextOfSoundCard(const std::string& sysfsRoot, int card)
{
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path link = fs::path(sysfsRoot) / "class" / "sound" / ("card" + std::to_string(card)) / "device";
    fs::path device = fs::canonical(link, error);
    if (error)
        return {};
    // The card's device is a USB interface; its parent (or an ancestor)
    // is the USB device with the ids.
    for (int level = 0; level < 8 && !device.empty() && device != device.root_path(); ++level) {
        const std::string vendor = ReadFirstLine(device / "idVendor");
        const std::string product = ReadFirstLine(device / "idProduct");
        if (IsHexId(vendor) && IsHexId(product)) {
            std::string text = "vid_" + vendor + "&pid_" + product;
            for (char& c : text)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            return text;
        }
        device = device.parent_path();
    }
    return {};
}

bool RtMidiAvailable() { return RtMidi() != nullptr; }

std::unique_ptr<IMidiBackend> MakeRtMidiBackend()
{
    // No sequencer device, no backend; whether it opens is found by the
    // first list.
    std::error_code error;
    if (!std::filesystem::exists("/dev/snd/seq", error))
        return nullptr;
    return std::make_unique<CRtMidiBackend>();
}

} // namespace platform
