/*
 * Finds drives that came or went by comparing a fresh drive list with the remembered one. The
 * first timed call only records the list as a baseline; later calls compare again once the
 * interval has passed and the mount table reports a change.
 */
#include "core/VolumeWatcher.h"

#include <algorithm>

namespace {

bool SameVolume(const platform::Drive& a, const platform::Drive& b)
{
    return a.mountPoint == b.mountPoint && a.deviceId == b.deviceId;
}

bool Contains(const std::vector<platform::Drive>& drives, const platform::Drive& drive)
{
    return std::any_of(drives.begin(), drives.end(),
                       [&](const platform::Drive& other) { return SameVolume(other, drive); });
}

} // namespace

CVolumeWatcher::CVolumeWatcher() = default;

void CVolumeWatcher::Reset()
{
    // Arm the change flag before reading, so a change while reading is seen.
    platform::MountTableChanged();
    m_known = platform::ListDrives();
}

void CVolumeWatcher::Poll(const Handlers& handlers)
{
    std::vector<platform::Drive> now = platform::ListDrives();
    // Removals go first, so a mount point whose device changed is reported gone before it is
    // reported as arrived.
    for (const platform::Drive& drive : m_known)
        if (!Contains(now, drive) && handlers.removal)
            handlers.removal(drive);
    for (const platform::Drive& drive : now)
        if (!Contains(m_known, drive) && handlers.arrival)
            handlers.arrival(drive);
    m_known = std::move(now);
}

void CVolumeWatcher::PollIfDue(uint32_t now, const Handlers& handlers)
{
    if (!m_started) {
        m_started = true;
        m_lastPoll = now;
        Reset();
        return;
    }
    // Unsigned subtraction survives a wrap of the counter: from 0xFFFFFF00 to 0x100 is 512 ms, not
    // yet due.
    if (now - m_lastPoll < kPollInterval)
        return;
    m_lastPoll = now;
    // The table is read again only when the kernel says it changed.
    if (platform::MountTableChanged())
        Poll(handlers);
}

CVolumeWatcher::Handlers& GetVolumeHandlers()
{
    static CVolumeWatcher::Handlers handlers;
    return handlers;
}
