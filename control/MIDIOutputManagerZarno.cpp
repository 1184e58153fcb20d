/*
 * Sends a controller's start-up messages when its device name matches a row of the built-in table,
 * then releases the output held back since construction; start-up waits go through a replaceable
 * sleep function.
 */
#include "control/MIDIOutputManagerZarno.h"

#include "audio/HardwareControllerTable.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {

void RealSleep(uint32_t milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

std::atomic<MIDIStartupSleep> gSleep{RealSleep};

} // namespace

void SetMIDIStartupSleepForTesting(MIDIStartupSleep sleep)
{
    // Null puts the real sleep back, so gSleep never holds a null pointer.
    gSleep.store(sleep ? sleep : RealSleep);
}

void MIDIStartupSleepFor(uint32_t milliseconds)
{
    gSleep.load()(milliseconds);
}

CMIDIOutputManagerZarno::CMIDIOutputManagerZarno(intptr_t deviceIndex, std::u16string deviceName)
    : CMIDIOutputManager(deviceIndex, std::move(deviceName))
{
    SetHoldBack(true);
}

void CMIDIOutputManagerZarno::RefreshAll()
{
    const CHardwareControllerInfo* found = nullptr;
    for (size_t i = 0; i < kHardwareControllerCount && !found; ++i) {
        const CHardwareControllerInfo& row = HardwareControllerRow(i);
        if (row.midiDeviceName && m_deviceName == row.midiDeviceName)
            found = &row;
    }
    if (found) {
        if (found->initMessageDelayMs > 0)
            gSleep.load()(static_cast<uint32_t>(found->initMessageDelayMs));
        for (size_t i = 0; i < ControllerInitMessageCount(*found); ++i) {
            const ControllerInitMessage& message = found->initMessages[i];
            const uint32_t length = message.Length();
            // Empty messages and ones that fill their whole storage are left out.
            if (length > 0 && length < message.storageSize)
                QueueMessage(message.Bytes(), length);
        }
        FlushQueue();
    }
    // Runs without a matching row too, or such a device would stay held back.
    SetHoldBack(false);
}
