/*
 * Finds newly arrived sound cards by comparing a fresh listing with the one in m_known, which each
 * listing then replaces. PollIfDue sets the pace and fills m_known silently on its first call.
 */
#include "core/SoundCardWatcher.h"

#include <algorithm>

namespace {

bool SameCard(const platform::SoundCardUsbId& a, const platform::SoundCardUsbId& b)
{
    return a.card == b.card && a.vendorId == b.vendorId && a.productId == b.productId;
}

} // namespace

CSoundCardWatcher::CSoundCardWatcher(std::string root) : m_root(std::move(root)) {}

void CSoundCardWatcher::Poll(ArrivalHandler handler)
{
    std::vector<platform::SoundCardUsbId> now = platform::ListAlsaCardUsbIds(m_root);
    for (const platform::SoundCardUsbId& card : now) {
        const bool known = std::any_of(m_known.begin(), m_known.end(),
                                       [&](const platform::SoundCardUsbId& other) { return SameCard(other, card); });
        if (!known && handler)
            handler(static_cast<uint16_t>(card.vendorId), static_cast<uint16_t>(card.productId));
    }
    // Replaced even without a handler, so cards that arrive meanwhile are not reported later.
    m_known = std::move(now);
}

void CSoundCardWatcher::PollIfDue(uint32_t now, ArrivalHandler handler)
{
    if (!m_started) {
        m_started = true;
        m_lastPoll = now;
        m_known = platform::ListAlsaCardUsbIds(m_root);
        return;
    }
    // Unsigned subtraction stays right when the clock wraps: from 0xFFFFFF00 to 0x00000300 is 1024
    // ms, so a poll is due.
    if (now - m_lastPoll < kPollInterval)
        return;
    m_lastPoll = now;
    Poll(handler);
}

CSoundCardWatcher::ArrivalHandler& GetSoundCardArrivalHandler()
{
    static CSoundCardWatcher::ArrivalHandler handler = nullptr;
    return handler;
}
