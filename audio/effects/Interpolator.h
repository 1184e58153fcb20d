#pragma once

#include <cmath>

// Linear ramp of one float parameter: Start sets the destination and the
// per-step change, Step moves the driven value one step (landing exactly on
// the destination). Audio thread only.
class interpolator {
public:
    virtual ~interpolator() = default;

    void Start(float* target, float destination, int steps)
    {
        m_target = target;
        m_destination = destination;
        if (!target) {
            m_done = true;
            return;
        }
        m_step = (static_cast<double>(destination) - *target) / (steps > 0 ? steps : 1);
        m_done = (*target == destination);
    }

    // True when it moved the value.
    bool Step()
    {
        if (!m_target || m_done)
            return false;
        if (std::fabs(static_cast<double>(m_destination) - *m_target) > std::fabs(m_step)) {
            *m_target = static_cast<float>(*m_target + m_step);
        } else {
            *m_target = m_destination;
            m_done = true;
        }
        return true;
    }

    bool IsDone() const { return m_done; }

private:
    float* m_target = nullptr;
    float m_destination = 0.0f;
    double m_step = 0.0;
    bool m_done = false;
};
