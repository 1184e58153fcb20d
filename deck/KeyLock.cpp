#include "deck/KeyLock.h"

#include "deck/cache/VAdariroDodAzadoz.h"

#include <algorithm>
#include <cmath>

double CKeyLock::HeadRate(double r, double keyLockRate)
{
    const double a = std::fabs(r);
    double k;
    if (a < 0.4)
        k = a;
    else if (a < 0.45)
        k = (a - 0.4) * 2.0 + 0.4;
    else if (a < 1.5)
        k = keyLockRate;
    else if (a < 2.0)
        k = (a - 1.5) * 2.0 + 1.0;
    else
        k = a;
    return r < 0.0 ? -k : k;
}

void CKeyLock::UpdateBypass(bool platterTouched, bool& positionChanged)
{
    const bool bypassed = !m_enabled.load() || platterTouched;
    if (bypassed && !m_bypassed.load())
        positionChanged = true;
    m_bypassed.store(bypassed);
}

void CKeyLock::Resync(double r, double k, double position, VAdariroDodAzadoz* cache, bool& positionChanged)
{
    ++m_blocksSinceResync;
    const double distance = std::fabs(m_head - position);
    if (cache->OnsetFlagAt(position) && distance > 0.005) {
        m_head = position;
        positionChanged = true;
        m_blocksSinceResync = 0;
    } else if (std::fabs(r) > 0.25 && distance > 0.005 && cache->OnsetFlagAt(m_head)) {
        double head = m_head - k * (m_head - position) / r;
        head = std::min(std::max(head, position - 0.05), position + 0.05);
        m_head = head;
        positionChanged = true;
        m_blocksSinceResync = 0;
    } else if (distance > 0.05) {
        m_head = position;
        positionChanged = true;
        m_blocksSinceResync = 0;
    }
}
