#include "core/SettingsStore.h"

#include "platform/SettingsFile.h"

#include "platform/Clock.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>
#include <vector>

namespace {

// Values waiting for the next batched write.
struct QueuedSettings {
    std::mutex lock;
    std::vector<platform::SettingEntry> entries;
    uint32_t oldest = 0;
    bool held = false; // direct writes wait here too (start-up)
};

QueuedSettings& Queued()
{
    static QueuedSettings queued;
    return queued;
}

// With the lock held.
platform::SettingEntry* FindQueuedLocked(QueuedSettings& queued, const std::u16string& name)
{
    for (platform::SettingEntry& entry : queued.entries)
        if (platform::SettingNamesEqual(entry.name, name))
            return &entry;
    return nullptr;
}

// With the lock held: a later value of the same name replaces the waiting
// one in place, a new name waits at the end (the order the file gets them).
void QueueLocked(QueuedSettings& queued, const std::u16string& name, platform::SettingValue value)
{
    if (platform::SettingEntry* entry = FindQueuedLocked(queued, name)) {
        entry->value = std::move(value);
        return;
    }
    if (queued.entries.empty())
        queued.oldest = platform::GetMilliseconds();
    queued.entries.push_back(platform::SettingEntry{name, std::move(value)});
}

// True, with the waiting value in `value`, when one waits under that name.
bool FindQueued(const std::u16string& name, platform::SettingValue& value)
{
    QueuedSettings& queued = Queued();
    std::lock_guard<std::mutex> guard(queued.lock);
    if (const platform::SettingEntry* entry = FindQueuedLocked(queued, name)) {
        value = entry->value;
        return true;
    }
    return false;
}

// True when a value was waiting under that name.
bool DropQueued(const std::u16string& name)
{
    QueuedSettings& queued = Queued();
    std::lock_guard<std::mutex> guard(queued.lock);
    for (auto it = queued.entries.begin(); it != queued.entries.end(); ++it)
        if (platform::SettingNamesEqual(it->name, name)) {
            queued.entries.erase(it);
            return true;
        }
    return false;
}

// A direct write: into the file, or, while writes are held, into the
// queue. 0 or an errno value.
int WriteDirect(const std::u16string& name, platform::SettingValue value)
{
    {
        QueuedSettings& queued = Queued();
        std::lock_guard<std::mutex> guard(queued.lock);
        if (queued.held) {
            QueueLocked(queued, name, std::move(value));
            return 0;
        }
    }
    // A direct write supersedes a waiting one.
    DropQueued(name);
    return platform::WriteSettingValue(name, value);
}

// The waiting value, else the stored one; false when neither.
bool ReadValue(const std::u16string& name, platform::SettingValue& value)
{
    return FindQueued(name, value) || platform::ReadSettingValue(name, value) == 0;
}

} // namespace

void QueueSettingDword(const std::u16string& name, uint32_t value)
{
    QueuedSettings& queued = Queued();
    std::lock_guard<std::mutex> guard(queued.lock);
    QueueLocked(queued, name, platform::SettingValue::FromDword(value));
}

size_t FlushQueuedSettings(bool force)
{
    QueuedSettings& queued = Queued();
    std::vector<platform::SettingEntry> entries;
    {
        std::lock_guard<std::mutex> guard(queued.lock);
        if (queued.entries.empty())
            return 0;
        if (!force && (queued.held || platform::GetMilliseconds() - queued.oldest < kSettingsFlushDelayMs))
            return 0;
        entries.swap(queued.entries);
    }
    const int error = platform::WriteSettingValues(entries);
    if (error != 0) {
        std::fprintf(stderr, "settings: %zu changed values could not be written (error %d); the file keeps the old ones\n",
                     entries.size(), error);
        // They wait for the next try, unless a newer value came meanwhile.
        std::lock_guard<std::mutex> guard(queued.lock);
        for (platform::SettingEntry& entry : entries) {
            bool newer = false;
            for (const platform::SettingEntry& waiting : queued.entries)
                newer = newer || platform::SettingNamesEqual(waiting.name, entry.name);
            if (!newer)
                queued.entries.push_back(std::move(entry));
        }
        queued.oldest = platform::GetMilliseconds();
        return 0;
    }
    return entries.size();
}

size_t QueuedSettingCount()
{
    QueuedSettings& queued = Queued();
    std::lock_guard<std::mutex> guard(queued.lock);
    return queued.entries.size();
}

void HoldSettingWrites()
{
    QueuedSettings& queued = Queued();
    std::lock_guard<std::mutex> guard(queued.lock);
    queued.held = true;
}

void ReleaseSettingWrites()
{
    {
        QueuedSettings& queued = Queued();
        std::lock_guard<std::mutex> guard(queued.lock);
        if (!queued.held)
            return;
        queued.held = false;
    }
    FlushQueuedSettings(true);
}

bool SettingWritesHeld()
{
    QueuedSettings& queued = Queued();
    std::lock_guard<std::mutex> guard(queued.lock);
    return queued.held;
}

bool ReadSettingDword(const std::u16string& name, uint32_t& value)
{
    platform::SettingValue stored;
    if (!ReadValue(name, stored))
        return false;
    // Only a 4-byte number is a 32-bit value: a shorter entry would leave
    // some of the caller's bytes in place and read back as a mixed value.
    if (stored.kind == platform::SettingKind::Text || stored.bytes.size() != 4)
        return false;
    value = static_cast<uint32_t>(stored.bytes[0]) | (static_cast<uint32_t>(stored.bytes[1]) << 8) |
            (static_cast<uint32_t>(stored.bytes[2]) << 16) | (static_cast<uint32_t>(stored.bytes[3]) << 24);
    return true;
}

int WriteSettingDword(const std::u16string& name, uint32_t value)
{
    return WriteDirect(name, platform::SettingValue::FromDword(value));
}

bool ReadSettingString(const std::u16string& name, std::u16string& value)
{
    platform::SettingValue stored;
    if (!ReadValue(name, stored) || stored.bytes.empty())
        return false;
    // Whatever the stored bytes hold, the text handed out ends at the first
    // terminator or at the end of the value (an odd last byte is dropped).
    std::u16string text;
    text.reserve(stored.bytes.size() / 2);
    for (size_t i = 0; i + 1 < stored.bytes.size(); i += 2) {
        const auto unit = static_cast<char16_t>(stored.bytes[i] | (stored.bytes[i + 1] << 8));
        if (unit == 0)
            break;
        text += unit;
    }
    value = std::move(text);
    return true;
}

void WriteSettingString(const std::u16string& name, const std::u16string& text)
{
    WriteDirect(name, platform::SettingValue::FromText(text));
}

bool DeleteSetting(const std::u16string& name)
{
    // A value that only waited (never written) counts as deleted too.
    const bool waited = DropQueued(name);
    const int error = platform::DeleteSettingValue(name);
    return waited || error == 0;
}

uint32_t EncodeSettingFloat(float value)
{
    // Float arithmetic as the stored values always had: 0.7f x 10000 is 7000.
    const float scaled = value * 10000.0f;
    if (std::isnan(scaled))
        return 0;
    if (scaled >= 2147483647.0f)
        return static_cast<uint32_t>(std::numeric_limits<int32_t>::max());
    if (scaled <= -2147483648.0f)
        return static_cast<uint32_t>(std::numeric_limits<int32_t>::min());
    return static_cast<uint32_t>(static_cast<int32_t>(scaled));
}

float DecodeSettingFloat(uint32_t stored)
{
    return static_cast<float>(static_cast<int32_t>(stored)) / 10000.0f;
}
