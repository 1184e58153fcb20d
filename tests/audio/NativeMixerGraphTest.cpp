// The graph the mixer builds for a controller row, offline (no device).
#include "audio/HardwareControllerTable.h"
#include "tests/audio/SoundOutFixture.h"

#include <vector>

using namespace soundtest;

namespace {

class NativeMixerGraphTest : public SoundOutTest {
protected:
    // Renders `callbacks` callbacks of `frames` into a 4-channel record.
    void Render(int callbacks, int frames = 512)
    {
        m_in.Allocate(0, frames);
        m_out.Allocate(4, frames);
        for (int i = 0; i < callbacks; ++i)
            g_nativeMixer->RenderAudio(frames, m_in, m_out);
    }
    double Rms(int channel, int frames = 512) const
    {
        double sum = 0.0;
        for (int f = 0; f < frames; ++f)
            sum += static_cast<double>(m_out.channels[channel][f]) * m_out.channels[channel][f];
        return std::sqrt(sum / frames);
    }
    AudioChannelRecord m_in;
    AudioChannelRecord m_out;
};

TEST_F(NativeMixerGraphTest, DebugDump)
{
    ASSERT_TRUE(g_nativeMixer->BuildForOffline(846));
    for (const std::string& line : g_nativeMixer->DumpGraph())
        std::printf("%s\n", line.c_str());
    Render(20);
    std::printf("rms %f %f %f %f\n", Rms(0), Rms(1), Rms(2), Rms(3));
}

} // namespace
