#include "core/UnsynchReader.h"

#include <algorithm>
#include <cstring>

namespace Tarvex {

size_t CUnsynchOps::Decode(const uint8_t* source, uint8_t* destination, size_t count)
{
    size_t written = 0;
    constexpr size_t kRun = 16;
    for (size_t i = 0; i < count; ++i) {
        // Fast path: with no 0xFF open, a run of 16 bytes holding no 0xFF
        // 0x00 pair (looking one byte past it) and not ending in 0xFF comes
        // out as it is, and leaves no 0xFF open.
        while (!pendingFF && i + kRun < count) {
            const uint8_t* run = source + i;
            unsigned pairs = 0;
            for (size_t j = 0; j < kRun; ++j)
                pairs |= static_cast<unsigned>(run[j] == 0xFF) & static_cast<unsigned>(run[j + 1] == 0x00);
            if (pairs != 0 || run[kRun - 1] == 0xFF)
                break;
            std::memcpy(destination + written, run, kRun);
            written += kRun;
            i += kRun;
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
