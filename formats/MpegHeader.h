#pragma once

#include <cstdint>
#include <memory>

class Ibitstream;

// CRC-16 of ISO/IEC 11172-3 (generator x^16 + x^15 + x^2 + 1).
class CCrc16 {
public:
    void AddBits(uint32_t value, int n)
    {
        for (int i = n - 1; i >= 0; --i) {
            const bool dataBit = ((value >> i) & 1) != 0;
            const bool topBit = (m_register & 0x8000) != 0;
            m_register = uint16_t(m_register << 1);
            if (dataBit != topBit)
                m_register ^= 0x8005;
        }
    }
    uint16_t Checksum() const { return m_register; }
    void Reset() { m_register = 0xFFFF; }

private:
    uint16_t m_register = 0xFFFF;
};

// The header of the current frame and the frame's sizes.
class CMpegHeader {
public:
    // Finds and reads the next header (at start when start > 0) and the
    // frame's bytes. *crc is the CRC object when the frame is protected
    // (already fed with the header's low 16 bits), else null.
    bool Read(Ibitstream& stream, CCrc16** crc, int64_t start);

    int layer = 0;
    int protectionBit = 1;
    int bitrateIndex = 0;
    int padding = 0;
    int modeExtension = 0;
    int versionBit = 1;
    int channelMode = 0;
    int rateIndex = 0;
    int subbands = 0;
    int intensityBound = 0;
    int copyright = 0;
    int original = 0;
    uint16_t checksum = 0;
    int frameSize = 0;    // bytes after the 4 header bytes
    int mainDataSize = 0; // layer III

    int Channels() const { return channelMode == 3 ? 1 : 2; }

private:
    std::unique_ptr<CCrc16> m_crc;
};
