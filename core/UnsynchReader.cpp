#include "core/UnsynchReader.h"

#include <algorithm>
#include <cstring>

namespace Tarvex {

namespace {

// Sixteen bytes as one: GCC and Clang lower it to one vector register
// where the processor has them and to plain words where not.
typedef uint8_t Bytes16 __attribute__((vector_size(16)));

inline Bytes16 Load16(const uint8_t* p)
{
    Bytes16 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline bool AnyByteSet(Bytes16 v)
{
    uint64_t half[2];
    std::memcpy(half, &v, sizeof half);
    return (half[0] | half[1]) != 0;
}

// The first j in [from, count - 1) where source[j] is 0xFF and source[j + 1]
// is 0x00, or count when there is none. Tests 64 bytes at a time, then
// byte by byte inside the block that holds a pair.
size_t FindFFZeroPair(const uint8_t* source, size_t from, size_t count)
{
    constexpr size_t kBlock = 64;
    const Bytes16 ff = Bytes16{} + 0xFF;
    const Bytes16 zero = Bytes16{};
    size_t j = from;
    // Each block looks one byte past its end.
    while (j + kBlock < count) {
        const uint8_t* p = source + j;
        Bytes16 pairs = (Load16(p) == ff) & (Load16(p + 1) == zero);
        pairs |= (Load16(p + 16) == ff) & (Load16(p + 17) == zero);
        pairs |= (Load16(p + 32) == ff) & (Load16(p + 33) == zero);
        pairs |= (Load16(p + 48) == ff) & (Load16(p + 49) == zero);
        if (AnyByteSet(pairs))
            break;
        j += kBlock;
    }
    for (; j + 1 < count; ++j)
        if (source[j] == 0xFF && source[j + 1] == 0x00)
            return j;
    return count;
}

// How many 0xFF bytes end source[from, end).
size_t TrailingFFs(const uint8_t* source, size_t from, size_t end)
{
    size_t k = end;
    while (k > from && source[k - 1] == 0xFF)
        --k;
    return end - k;
}

} // namespace

size_t CUnsynchOps::Decode(const uint8_t* source, uint8_t* destination, size_t count)
{
    if (count == 0)
        return 0;
    size_t written = 0;
    size_t i = 0;
    if (pendingFF) {
        // The open 0xFF pairs with the first byte: a 0x00 is the inserted
        // zero and dropped; anything else (another 0xFF included) is kept.
        destination[written++] = 0xFF;
        droppedZero = source[0] == 0x00;
        if (!droppedZero)
            destination[written++] = source[0];
        pendingFF = lastWasFF = false;
        i = 1;
    }
    // Bytes pair from the left: in a run of 0xFF the first pairs with the
    // second, the third with the fourth, and so on. Only a 0xFF 0x00 pair
    // changes anything, so everything between such pairs is copied as it
    // is. A 0xFF directly before a 0x00 opens a pair with it when the run of
    // 0xFF it ends (counted from i, where no pair is open) has odd length:
    // then the zero is dropped. With even length that 0xFF is the second of a pair
    // and the zero is plain data.
    while (i < count) {
        const size_t j = FindFFZeroPair(source, i, count);
        if (j == count)
            break;
        const size_t run = TrailingFFs(source, i, j + 1);
        std::memcpy(destination + written, source + i, j + 1 - i);
        written += j + 1 - i;
        if (run % 2 == 1) {
            droppedZero = true;
            i = j + 2;
        } else {
            droppedZero = false;
            i = j + 1;
        }
    }
    if (i < count) {
        // The rest holds no pair that drops a zero; a run of 0xFF at the
        // very end of odd length leaves its last 0xFF open until the next
        // byte arrives.
        const size_t run = TrailingFFs(source, i, count);
        const size_t take = count - i - run % 2;
        std::memcpy(destination + written, source + i, take);
        written += take;
        pendingFF = lastWasFF = run % 2 == 1;
        if (take > 0)
            droppedZero = false;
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
        const size_t room = static_cast<size_t>(length - decoded);
        if (!m_unsynchronised) {
            const int64_t got = m_inner->Read(out + decoded, static_cast<int64_t>(std::min(room, kChunk)));
            if (got <= 0)
                break;
            decoded += got;
            continue;
        }
        // Decoded straight into the caller's buffer, which has room for what
        // can come out: the bytes read plus an open 0xFF.
        const size_t open = m_ops.HasPendingFF() ? 1 : 0;
        if (room > open) {
            const int64_t got = m_inner->Read(m_raw.data(), static_cast<int64_t>(std::min(room - open, kChunk)));
            if (got <= 0)
                break;
            decoded += static_cast<int64_t>(m_ops.Decode(m_raw.data(), out + decoded, static_cast<size_t>(got)));
            continue;
        }
        // One byte of room and a 0xFF open: the next byte may give two, the
        // second held for the next read.
        uint8_t pair[2];
        if (m_inner->Read(m_raw.data(), 1) != 1)
            break;
        const size_t n = m_ops.Decode(m_raw.data(), pair, 1);
        out[decoded++] = pair[0];
        if (n > 1) {
            m_heldByte = pair[1];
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
