#pragma once

#include <cstdint>

// The sample scales of the PCM readers (WAV and AIFF): integer samples to
// floats in about -1..1, computed in single precision as the readers
// deliver them.
namespace pcm {

enum ByteOrder { kLittleEndian, kBigEndian };

constexpr float kScale8 = 0.007874016f;    // 1 / 127
constexpr float kScale16 = 3.0518509e-05f; // 32,769 x 2^-30, about 1 / 32,767
constexpr float kScale24 = 1.192093e-07f;  // 2^-23

// Unsigned 8-bit (WAV): (x - 128) / 127.
inline float Unsigned8(uint8_t x) { return float(int(x) - 128) * kScale8; }
// Signed 8-bit (AIFF).
inline float Signed8(uint8_t x) { return float(int8_t(x)) * kScale8; }

inline float Signed16(const uint8_t* b, ByteOrder order)
{
    const uint16_t u = order == kLittleEndian ? uint16_t(b[0] | b[1] << 8) : uint16_t(b[1] | b[0] << 8);
    return float(int16_t(u)) * kScale16;
}

inline float Signed24(const uint8_t* b, ByteOrder order)
{
    const uint32_t u = order == kLittleEndian ? uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16
                                              : uint32_t(b[2]) | uint32_t(b[1]) << 8 | uint32_t(b[0]) << 16;
    // Sign-extend the 24-bit value.
    const int32_t value = int32_t(u << 8) >> 8;
    return float(value) * kScale24;
}

} // namespace pcm
