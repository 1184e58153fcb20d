#pragma once

#include "core/FileReader.h"

namespace Tarvex {

// A reader limited to the bytes [start, end) of a file (an embedded tag, an
// atom, a frame); it never reads past end, so a damaged size in a tag can
// not make a tag reader read the audio behind it. Positions are absolute
// file offsets. An invalid range (start < 0, end < start, or no usable
// file) reads nothing, and its start, end and position are -1.
//
// Threads: as CFileReader (one thread at a time per handle).
class CBoundedFileReader : public CFileReader {
public:
    // Shares the other reader's file. The position is the file's current
    // position when it lies in [start, end], else start.
    CBoundedFileReader(const CFileReader& source, int64_t start, int64_t end);
    CBoundedFileReader(std::shared_ptr<CFileHandle> handle, int64_t start, int64_t end);

    int64_t Read(void* buffer, int64_t length) override;
    // Target start + offset (kSeekSet, offset >= 0), position + offset
    // (kSeekCur) or end + offset (kSeekEnd, offset <= 0); a target outside
    // [start, end] fails (-1) and changes nothing.
    int Seek(int64_t offset, int origin) override;
    int64_t Tell() override { return m_position; }
    bool IsEOF() override { return !IsValid() || m_position >= m_end; }
    int ReadByte() override;
    int64_t GetSize() override { return m_end - m_start; }

    // Takes the shared file position as this reader's when it lies in the
    // range; returns the file position.
    int64_t SyncPosition();

    bool IsValid() const { return m_start >= 0; }
    int64_t GetStart() const { return m_start; }
    int64_t GetEnd() const { return m_end; }

private:
    void SetRange(int64_t start, int64_t end);

    int64_t m_start = -1;
    int64_t m_end = -1;
    int64_t m_position = -1;
};

} // namespace Tarvex
