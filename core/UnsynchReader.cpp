#include "core/UnsynchReader.h"

#include <algorithm>
#include <cstring>

namespace Tarvex {

namespace {

constexpr uint64_t kHighBits = 0x8080808080808080ull;

// Eight bytes with the first in the lowest bits.
inline uint64_t LoadLittleEndian(const uint8_t* p)
{
    uint64_t w;
    std::memcpy(&w, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    w = __builtin_bswap64(w);
#endif
    return w;
}

// The high bit of each byte of w that is 0x00, no other bit.
inline uint64_t ZeroBytes(uint64_t w)
{
    const uint64_t low7 = ~kHighBits;
    return ~(((w & low7) + low7) | w | low7);
}

} // namespace

size_t CUnsynchOps::Decode(const uint8_t* source, uint8_t* destination, size_t count)
{
    size_t written = 0;
    constexpr size_t kRun = 16;
    for (size_t i = 0; i < count; ++i) {
        // Fast path: with no 0xFF open, a run of 16 bytes holding no 0xFF
        // 0x00 pair (looking one byte past it) comes out as it is up to the
        // 0xFF bytes that end it (how those pair depends on the bytes after
        // the run, so the next run starts with them), and leaves no 0xFF
        // open. Eight bytes are tested at a time.
        while (!pendingFF && i + kRun < count) {
            const uint8_t* run = source + i;
            const uint64_t ff0 = ZeroBytes(~LoadLittleEndian(run));
            const uint64_t ff1 = ZeroBytes(~LoadLittleEndian(run + 8));
            const uint64_t pairs = (ff0 & ZeroBytes(LoadLittleEndian(run + 1))) |
                                   (ff1 & ZeroBytes(LoadLittleEndian(run + 9)));
            if (pairs != 0)
                break;
            // Byte k of a word is bits 8k..8k+7, so the 0xFF bytes that end
            // the run are the leading marker bits.
            size_t plain = kRun;
            const uint64_t plain1 = ~ff1 & kHighBits;
            const uint64_t plain0 = ~ff0 & kHighBits;
            if (plain1 != 0)
                plain = 16 - size_t(__builtin_clzll(plain1)) / 8;
            else if (plain0 != 0)
                plain = 8 - size_t(__builtin_clzll(plain0)) / 8;
            else
                break;
            std::memcpy(destination + written, run, kRun);
            written += plain;
            i += plain;
            lastWasFF = false;
            droppedZero = false;
        }
        if (i >= count)
            break;
        const uint8_t b = source[i];
        lastWasFF = (b == 0xFF);
        if (!pendingFF) {
            if (b == 0xFF) {
                pendingFF = true;
            } else {
                destination[written++] = b;
                droppedZero = false;
            }
        } else if (b == 0x00) {
            destination[written++] = 0xFF; // the inserted zero is dropped
            pendingFF = false;
            droppedZero = true;
        } else {
            // 0xFF then anything else (another 0xFF included) is kept as is.
            destination[written++] = 0xFF;
            destination[written++] = b;
            pendingFF = false;
            droppedZero = false;
            lastWasFF = false;
        }
    }
    return written;
}

bool CUnsynchOps::TakePendingFF()
{
    if (!pendingFF)
        return false;
    pendingFF = false;
    lastWasFF = false;
    return true;
}

CUnsynchReader::CUnsynchReader(CFileReader& reader)
{
    // The reader's end of data, measured by seeking; its position restored
    // relative to where it is (SeekSet of a bounded reader counts from its
    // start, its Tell is absolute).
    const int64_t position = reader.Tell();
    int64_t end = -1;
    if (position >= 0 && reader.SeekEnd(0)) {
        end = reader.Tell();
        reader.SeekCur(position - end);
    }
    m_inner = std::make_unique<CBoundedFileReader>(reader.GetHandle(), 0, end);
}

CUnsynchReader::CUnsynchReader(std::shared_ptr<CFileHandle> handle)
{
    const int64_t end = handle ? handle->GetSize() : -1;
    m_inner = std::make_unique<CBoundedFileReader>(std::move(handle), 0, end);
}

CUnsynchReader::~CUnsynchReader() = default;

bool CUnsynchReader::SetRange(int64_t start, int64_t end)
{
    auto inner = std::make_unique<CBoundedFileReader>(m_inner->GetHandle(), start, end);
    if (!inner->IsValid() || !inner->SeekSet(0))
        return false;
    m_inner = std::move(inner);
    m_ops.Reset();
    m_heldValid = false;
    return true;
}

int64_t CUnsynchReader::Read(void* buffer, int64_t length)
{
    if (!buffer || length <= 0)
        return 0;
    auto* out = static_cast<uint8_t*>(buffer);
    int64_t decoded = 0;
    if (m_heldValid) {
        out[decoded++] = m_heldByte;
        m_heldValid = false;
    }
    if (!m_unsynchronised && m_ops.TakePendingFF() && decoded < length)
        out[decoded++] = 0xFF; // decoding was switched off with a 0xFF open

    while (decoded < length) {
        const size_t want = static_cast<size_t>(std::min<int64_t>(length - decoded, kChunk));
        if (!m_unsynchronised) {
            const int64_t got = m_inner->Read(out + decoded, static_cast<int64_t>(want));
            if (got <= 0)
                break;
            decoded += got;
            continue;
        }
        const int64_t got = m_inner->Read(m_raw.data(), static_cast<int64_t>(want));
        if (got <= 0)
            break;
        const size_t n = m_ops.Decode(m_raw.data(), m_decoded.data(), static_cast<size_t>(got));
        // n <= got + 1 <= want + 1: only a full chunk can give one byte too
        // many, which is held for the next read.
        const size_t take = std::min(n, want);
        std::memcpy(out + decoded, m_decoded.data(), take);
        decoded += static_cast<int64_t>(take);
        if (n > take) {
            m_heldByte = m_decoded[take];
            m_heldValid = true;
        }
    }
    // A 0xFF as the very last byte of the range has nothing after it to
    // resolve it: it is data.
    if (decoded < length && m_inner->IsEOF() && m_ops.TakePendingFF())
        out[decoded++] = 0xFF;
    return decoded;
}

int CUnsynchReader::ReadByte()
{
    uint8_t byte;
    return Read(&byte, 1) == 1 ? byte : -1;
}

} // namespace Tarvex
