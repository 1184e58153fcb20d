/*
 * Filters newly arrived sound cards by USB id and notes a possible controller with the device
 * manager. The ids are rebuilt as a device-path fragment so that one matcher serves both the fixed
 * pairs and the controller table. The handler acts only on a match, and it runs only once it has
 * been installed.
 */
#include "control/SoundCardArrival.h"

#include "audio/HardwareControllerTable.h"
#include "control/HardwareDeviceManager.h"
#include "core/SoundCardWatcher.h"

#include <cstdio>
#include <string>

namespace {

constexpr uint32_t kIgnoredVendor = 0x13E5;

struct UsbPair {
    uint32_t vendorId;
    uint32_t productId;
};

constexpr UsbPair kListedPairs[] = {{0x0A4A, 0xFFDD}, {0x1235, 0x0018}, {0x1AA1, 0x0110}, {0x08E4, 0x015C}};

} // namespace

bool SoundCardArrivalNeedsRescan(uint16_t vendorId, uint16_t productId)
{
    if (vendorId == kIgnoredVendor)
        return false;
    // The card's ids as a device path carries them.
    char path[40];
    // Ids 0x1235 and 0x0018 give usb#vid_1235&pid_0018, 21 characters; a 16-bit id never needs
    // more than four hex digits, so 40 bytes suffice.
    std::snprintf(path, sizeof path, "usb#vid_%04x&pid_%04x", unsigned{vendorId}, unsigned{productId});
    for (const UsbPair& pair : kListedPairs)
        if (DevicePathHasUsbId(path, pair.vendorId, pair.productId))
            return true;
    for (size_t i = 0; i < kHardwareControllerCount; ++i) {
        const CHardwareControllerInfo& row = HardwareControllerRow(i);
        if (DevicePathHasUsbId(path, row.usbVendorId, row.usbProductId))
            return true;
    }
    return false;
}

void OnSoundCardArrival(uint16_t vendorId, uint16_t productId)
{
    if (!SoundCardArrivalNeedsRescan(vendorId, productId))
        return;
    // With no manager published the arrival is dropped, not kept for later.
    if (CHardwareDeviceManager* devices = gHardwareDeviceManager.load(std::memory_order_acquire))
        devices->NoteDeviceArrival();
}

void InstallSoundCardArrival() { GetSoundCardArrivalHandler() = OnSoundCardArrival; }
