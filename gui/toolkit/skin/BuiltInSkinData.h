#pragma once

#include <cstddef>
#include <cstdint>

// The built-in skin images as the skin generator writes them: one record
// per image, sorted by name, each pointing at its run-length stream in the
// shared byte block (decoded by InstallBuiltInSkin).
struct SBuiltInSkinRecord {
    const char16_t* name;
    int32_t height;
    int32_t width;
    uint32_t offset; // into the byte block
    uint32_t length; // bytes of the stream
};

const SBuiltInSkinRecord* BuiltInSkinRecords(size_t& count);
const uint8_t* BuiltInSkinBytes(size_t& length);
