#pragma once

#include "core/BoundedFileReader.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace Tarvex {

// The decoder state of ID3v2 unsynchronisation removal: a 0x00 that
// follows 0xFF is dropped. The state survives between calls, so a 0xFF at
// the end of one chunk is resolved by the first byte of the next.
class CUnsynchOps {
public:
    virtual ~CUnsynchOps() = default;

    // Decodes count bytes from source into destination and returns how
    // many were written: at most count + 1 (a 0xFF pending from the last
    // call, resolved with a byte that is not 0x00, gives two bytes).
    size_t Decode(const uint8_t* source, uint8_t* destination, size_t count);

    bool HasPendingFF() const { return pendingFF; }
    // The pending 0xFF once no byte can follow it (the end of the data).
    bool TakePendingFF();
    void Reset() { lastWasFF = pendingFF = droppedZero = false; }

    bool lastWasFF = false;
    bool pendingFF = false;
    bool droppedZero = false;
};

// Reads a range of a file and removes ID3v2 unsynchronisation on the way
// when the tag says its data is unsynchronised. The range is [0, end of
// file) after construction and set to a tag's bytes with SetRange.
//
// Threads: as CFileReader (one thread at a time per handle).
class CUnsynchReader {
public:
    // Over the reader's file, positioned where the reader is.
    explicit CUnsynchReader(CFileReader& reader);
    // Over a shared handle, positioned at its current position.
    explicit CUnsynchReader(std::shared_ptr<CFileHandle> handle);
    virtual ~CUnsynchReader();
    CUnsynchReader(const CUnsynchReader&) = delete;
    CUnsynchReader& operator=(const CUnsynchReader&) = delete;

    // Limits reading to [start, end), positioned at start, with a fresh
    // decoder state. False (nothing changed) when the range is unusable.
    bool SetRange(int64_t start, int64_t end);

    void SetUnsynchronised(bool unsynchronised) { m_unsynchronised = unsynchronised; }
    bool IsUnsynchronised() const { return m_unsynchronised; }

    // Fills up to length decoded bytes; fewer only at the end of the
    // range. A 0xFF that ends the range is returned, not lost.
    virtual int64_t Read(void* buffer, int64_t length);
    int ReadByte();

    CBoundedFileReader& GetInner() { return *m_inner; }

private:
    static constexpr size_t kChunk = 4096;

    CUnsynchOps m_ops;
    std::unique_ptr<CBoundedFileReader> m_inner;
    bool m_unsynchronised = false;
    bool m_heldValid = false;
    uint8_t m_heldByte = 0;
    std::array<uint8_t, kChunk> m_raw{};
};

} // namespace Tarvex
