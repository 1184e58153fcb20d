/*
 * Serves reads and seeks inside a byte range of a file handle that may be shared. The reader keeps
 * its own absolute position, reads at that offset and then stores the position in the handle.
 * SyncPosition works the other way and adopts a position the handle was moved to.
 */
#include "core/BoundedFileReader.h"

#include <algorithm>

namespace Tarvex {

CBoundedFileReader::CBoundedFileReader(const CFileReader& source, int64_t start, int64_t end)
    : CFileReader(source.GetHandle())
{
    SetRange(start, end);
}

CBoundedFileReader::CBoundedFileReader(std::shared_ptr<CFileHandle> handle, int64_t start, int64_t end)
    : CFileReader(std::move(handle))
{
    SetRange(start, end);
}

void CBoundedFileReader::SetRange(int64_t start, int64_t end)
{
    if (!IsOpen() || start < 0 || end < start)
        return; // stays invalid
    m_start = start;
    m_end = end;
    const int64_t p = m_handle->GetPosition();
    // For the range 100 to 200, a handle at 150 starts there and one at 250 starts at 100.
    m_position = (p >= start && p <= end) ? p : start;
}

int64_t CBoundedFileReader::Read(void* buffer, int64_t length)
{
    if (!IsValid() || !IsOpen() || !buffer || length <= 0)
        return 0;
    auto* out = static_cast<unsigned char*>(buffer);
    int64_t total = 0;
    while (total < length && m_position < m_end) {
        // At position 190 with end 200, a request for 50 bytes asks for 10.
        const int64_t want = std::min(length - total, m_end - m_position);
        const int64_t got = m_handle->ReadAt(m_position, out + total, want);
        if (got <= 0)
            break;
        total += got;
        m_position += got;
    }
    m_handle->SetPosition(m_position);
    // A short read clears the error; only a read that got nothing sets it, including one at the
    // range's end.
    m_handle->SetError(total == 0);
    return total;
}

int CBoundedFileReader::Seek(int64_t offset, int origin)
{
    if (!IsValid() || !IsOpen())
        return -1;
    int64_t target;
    switch (origin) {
    case kSeekSet:
        if (offset < 0 || offset > m_end - m_start)
            return -1;
        target = m_start + offset;
        break;
    case kSeekCur:
        // Comparing differences avoids forming a sum that a huge offset could overflow.
        if (offset < m_start - m_position || offset > m_end - m_position)
            return -1;
        target = m_position + offset;
        break;
    case kSeekEnd:
        if (offset > 0 || offset < m_start - m_end)
            return -1;
        target = m_end + offset;
        break;
    default:
        return -1;
    }
    m_handle->SetPosition(target);
    m_handle->SetError(false);
    m_position = target;
    return 0;
}

int CBoundedFileReader::ReadByte()
{
    unsigned char byte;
    return Read(&byte, 1) == 1 ? byte : -1;
}

int64_t CBoundedFileReader::SyncPosition()
{
    if (!IsOpen())
        return -1;
    const int64_t p = m_handle->GetPosition();
    if (IsValid() && p >= m_start && p <= m_end)
        m_position = p;
    return p;
}

} // namespace Tarvex
