// MIDI ports on ALSA's sequencer through RtMidi; the USB identity of a
// port comes from the sound card of its sequencer client in sysfs.
#include "platform/Clock.h"
#include "platform/MidiPorts.h"

#include <alsa/asoundlib.h>
#include <rtmidi/RtMidi.h>

#include <cctype>
#include <cstdio>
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

class CRtMidiBackend : public IMidiBackend {
public:
    CRtMidiBackend()
    {
        if (snd_seq_open(&m_seq, "default", SND_SEQ_OPEN_DUPLEX, 0) < 0)
            m_seq = nullptr;
    }
    ~CRtMidiBackend() override
    {
        m_inputs.clear();
        m_outputs.clear();
        if (m_seq)
            snd_seq_close(m_seq);
    }
    bool Ready() const { return m_seq != nullptr; }

    std::vector<MidiPortInfo> ListInputs() override
    {
        try {
            RtMidiIn probe(RtMidi::LINUX_ALSA);
            m_inputNames = Names(probe);
        } catch (...) {
            m_inputNames.clear();
        }
        return Infos(m_inputNames);
    }
    std::vector<MidiPortInfo> ListOutputs() override
    {
        try {
            RtMidiOut probe(RtMidi::LINUX_ALSA);
            m_outputNames = Names(probe);
        } catch (...) {
            m_outputNames.clear();
        }
        return Infos(m_outputNames);
    }
    bool OpenInput(size_t index, MidiInputCallback callback, int& handle) override
    {
        if (index >= m_inputNames.size())
            return false;
        try {
            auto port = std::make_unique<SInput>();
            port->callback = std::move(callback);
            port->midi = std::make_unique<RtMidiIn>(RtMidi::LINUX_ALSA);
            port->midi->ignoreTypes(false, true, true);
            port->midi->setCallback(&CRtMidiBackend::OnInput, port.get());
            port->midi->openPort(static_cast<unsigned>(index), "Tarvex Input");
            handle = m_nextHandle++;
            m_inputs[handle] = std::move(port);
            return true;
        } catch (...) {
            return false;
        }
    }
    bool OpenOutput(size_t index, int& handle) override
    {
        if (index >= m_outputNames.size())
            return false;
        try {
            auto port = std::make_unique<RtMidiOut>(RtMidi::LINUX_ALSA);
            port->openPort(static_cast<unsigned>(index), "Tarvex Output");
            handle = m_nextHandle++;
            m_outputs[handle] = std::move(port);
            return true;
        } catch (...) {
            return false;
        }
    }
    void CloseInput(int handle) override { m_inputs.erase(handle); }
    void CloseOutput(int handle) override { m_outputs.erase(handle); }
    bool Write(int handle, const uint8_t* bytes, size_t count) override
    {
        auto it = m_outputs.find(handle);
        if (it == m_outputs.end())
            return false;
        try {
            it->second->sendMessage(bytes, count);
            return true;
        } catch (...) {
            return false;
        }
    }
    void SetArrivalCallback(std::function<void()>) override
    {
        // The device thread rescans on its own requests; ALSA's announce
        // port is not watched here.
    }

private:
    struct SInput {
        std::unique_ptr<RtMidiIn> midi;
        MidiInputCallback callback;
    };
    static void OnInput(double, std::vector<unsigned char>* message, void* data)
    {
        auto* port = static_cast<SInput*>(data);
        if (message && !message->empty() && port->callback)
            port->callback(GetMilliseconds(), message->data(), message->size());
    }
    template <class Port>
    static std::vector<std::string> Names(Port& port)
    {
        std::vector<std::string> names;
        for (unsigned i = 0; i < port.getPortCount(); ++i)
            names.push_back(port.getPortName(i));
        return names;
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
    std::vector<std::string> m_inputNames;
    std::vector<std::string> m_outputNames;
    std::map<int, std::unique_ptr<SInput>> m_inputs;
    std::map<int, std::unique_ptr<RtMidiOut>> m_outputs;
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

std::unique_ptr<IMidiBackend> MakeRtMidiBackend()
{
    auto backend = std::make_unique<CRtMidiBackend>();
    if (!backend->Ready())
        return nullptr;
    return backend;
}

} // namespace platform
