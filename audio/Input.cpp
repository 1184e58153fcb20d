#include "audio/Input.h"

#include <algorithm>
#include <cstring>

float* CInput::Process(float* buffer, int frames)
{
    if (frames <= 0)
        return buffer;
    if (IsSilent()) {
        std::fill(buffer, buffer + 2 * frames, 0.0f);
    } else if (m_interleaved) {
        std::memcpy(buffer, m_interleaved, sizeof(float) * 2 * static_cast<size_t>(frames));
    } else if (m_left && m_right) {
        for (int i = 0; i < frames; ++i) {
            buffer[2 * i] = m_left[i];
            buffer[2 * i + 1] = m_right[i];
        }
    }
    return buffer;
}
