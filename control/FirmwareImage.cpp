/*
 * Decides which firmware image may be offered and shows the result on the controller screen. A
 * lookup goes through the built-in list first and then the one extra pointer, and returns an image
 * when its mode, size and hash all agree. The status display uses the same lookup, so its button
 * depends on the same check.
 */
#include "control/FirmwareImage.h"

#include "control/ControllerScreen.h"

#include <atomic>

namespace {

// The shipped images (none).
const SFirmwareImage* const kImages[] = {nullptr};
std::atomic<const SFirmwareImage*> gAdditional{nullptr};

} // namespace

uint64_t FirmwareImageHash(const uint8_t* bytes, size_t size)
{
    // With null bytes or size 0 the loop never runs and this starting value is returned.
    uint64_t hash = 0xcbf29ce484222325ull;
    for (size_t i = 0; i < size && bytes; ++i) {
        hash ^= bytes[i];
        hash *= 0x100000001b3ull;
    }
    return hash;
}

bool FirmwareImageMatches(const SFirmwareImage& image)
{
    // The size tests come first, so an empty or wrongly sized image is refused without hashing.
    return image.bytes != nullptr && image.size > 0 && image.size == image.expectedSize &&
           FirmwareImageHash(image.bytes, image.size) == image.expectedHash;
}

const SFirmwareImage* VerifiedFirmwareImage(int32_t mode)
{
    for (const SFirmwareImage* image : kImages)
        if (image && image->mode == mode && FirmwareImageMatches(*image))
            return image;
    const SFirmwareImage* additional = gAdditional.load();
    if (additional && additional->mode == mode && FirmwareImageMatches(*additional))
        return additional;
    return nullptr;
}

void SetAdditionalFirmwareImage(const SFirmwareImage* image)
{
    gAdditional.store(image);
}

void ShowControllerFirmwareStatus(int32_t mode, bool older)
{
    CControllerScreen* screen = GetControllerScreen();
    if (!screen || !screen->HasElement(u"Firmware Status") || !screen->HasElement(u"Firmware Update Button"))
        return;
    screen->SetText(u"Firmware Status", older ? u"Update Available" : u"Up To Date");
    screen->SetVisible(u"Firmware Update Button", older && VerifiedFirmwareImage(mode) != nullptr);
}
