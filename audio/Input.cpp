#include "audio/Input.h"

#include <algorithm>
#include <cmath>

namespace {

// A device sample that is not a number or infinite (a broken driver, a
// capture buffer the driver never wrote) enters as silence: once inside, it
// would stay in the state of every filter after it and silence the mix.
inline float Finite(float v) { return std::isfinite(v) ? v : 0.0f; }

} // namespace

float* CInput::Process(float* buffer, int frames)
{
    if (frames <= 0)
        return buffer;
    if (IsSilent()) {
        std::fill(buffer, buffer + 2 * frames, 0.0f);
    } else if (m_interleaved) {
        for (int i = 0; i < 2 * frames; ++i)
            buffer[i] = Finite(m_interleaved[i]);
    } else if (m_left && m_right) {
        for (int i = 0; i < frames; ++i) {
            buffer[2 * i] = Finite(m_left[i]);
            buffer[2 * i + 1] = Finite(m_right[i]);
        }
    }
    return buffer;
}
