// Four-character chunk and item ids of RIFF (WAV) and IFF (AIFF) files, as
// the big-endian 32-bit numbers the chunk walks compare. The numbers of their
// chunk headers are little-endian in RIFF files, big-endian in IFF files
// (core/ByteOrder.h).
#pragma once

#include "core/ByteOrder.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

constexpr uint32_t FourCC(const char* id)
{
    return uint32_t(uint8_t(id[0])) << 24 | uint32_t(uint8_t(id[1])) << 16 | uint32_t(uint8_t(id[2])) << 8 |
           uint32_t(uint8_t(id[3]));
}

// The id stored in the four bytes at `bytes`.
inline uint32_t ChunkIdOf(const uint8_t* bytes) { return BigEndian32(bytes); }

// The chunk that holds the ID3 tag of a WAV file.
inline bool IsWaveTagChunk(uint32_t id) { return id == FourCC("id3 ") || id == FourCC("ID3 "); }

// The technician item of the RIFF INFO list (its four characters, big-endian);
// WAV files keep the remixer there.
constexpr uint32_t kInfoTechnician = 0x49544348u;

// The INFO items the WAV record reads and its tag writer drops when it
// rewrites a file (the tags then live in the "id3 " chunk).
inline bool IsKnownInfoItem(uint32_t id)
{
    static constexpr uint32_t known[] = {FourCC("INAM"), FourCC("IART"), FourCC("IPRD"), FourCC("IGNR"),
                                         FourCC("ICMT"), FourCC("ISBJ"), FourCC("ISRC"), FourCC("IDIM"),
                                         kInfoTechnician, FourCC("IDPI"), FourCC("QVMK")};
    return std::find(std::begin(known), std::end(known), id) != std::end(known);
}
