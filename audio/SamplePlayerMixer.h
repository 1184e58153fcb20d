#pragma once

#include "audio/dsp/AudioProcessingComponent.h"

// What the sample-player bus tap needs of the sample player: render its
// output buses (0..5) once per mixer piece, before any chain runs, then add
// one of them into a buffer. The sample player implements it; the calls
// come from the audio thread and must only try locks. The device rate
// reaches it on the control thread when the stream opens.
class CSamplePlayerBusSource {
public:
    virtual ~CSamplePlayerBusSource() = default;
    virtual void RenderPiece(int frames) { (void)frames; }
    virtual void MixInto(int bus, float* destination, int frames) = 0;
    virtual void SetOutputSampleRate(double rate) { (void)rate; }
};

// Adds a sample-player bus (and optionally bus 5 as well) into the chain.
// Threads: Process on the audio thread; configured before the stream runs.
class CSamplePlayerMixer : public CAudioProcessingComponent {
public:
    CSamplePlayerMixer(CSamplePlayerBusSource* source, int bus, bool alsoBus5)
        : m_source(source), m_bus(bus), m_alsoBus5(alsoBus5)
    {
    }

    float* Process(float* buffer, int frames) override
    {
        if (m_source) {
            m_source->MixInto(m_bus, buffer, frames);
            if (m_alsoBus5)
                m_source->MixInto(5, buffer, frames);
        }
        return buffer;
    }

private:
    CSamplePlayerBusSource* m_source;
    int m_bus;
    bool m_alsoBus5;
};
