#pragma once

#include <cstddef>
#include <cstdint>

// Controller firmware images the program may send. An image is offered
// only when it is shipped with the program and its size and hash equal the
// constants recorded beside it; the program ships none today, so every
// update is shown as not available and nothing is sent.
struct SFirmwareImage {
    int32_t mode = 0; // the controller's mode id
    const uint8_t* bytes = nullptr;
    size_t size = 0;
    size_t expectedSize = 0;
    uint64_t expectedHash = 0; // FirmwareImageHash of the whole image
};

// The image for the mode after its check, or null.
const SFirmwareImage* VerifiedFirmwareImage(int32_t mode);
// One more image to look at besides the shipped ones (null: none), for the
// tests of the update exchanges; it is offered only when it passes the
// same check.
void SetAdditionalFirmwareImage(const SFirmwareImage* image);
// True when the image's size and hash equal its recorded constants.
bool FirmwareImageMatches(const SFirmwareImage& image);
// 64-bit FNV-1a over the bytes.
uint64_t FirmwareImageHash(const uint8_t* bytes, size_t size);

// Shows the controller's firmware status on the screen when it has both
// "Firmware Status" and "Firmware Update Button": "Update Available" when
// the controller runs an older firmware, else "Up To Date". The button is
// shown only for an older firmware with a verified image for the mode to
// send, so without a shipped image it stays hidden. GUI thread.
void ShowControllerFirmwareStatus(int32_t mode, bool older);
