#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

class CID3TagHandler;
class CSongInfo;

// Helpers of the WAV and AIFF tag writers, whose tags live in a chunk.
namespace chunkedtags {

// The body of a rewritten file as a list of pieces: byte ranges copied from
// the source file, or bytes made by the writer. Step copies a bounded
// amount, so a rewrite runs in small steps.
class CCopyPlan {
public:
    void AddCopy(int64_t offset, int64_t length);
    void AddBytes(std::vector<uint8_t> bytes);
    // Copies at most maxBytes through write; false on a short read or a
    // failed write (the rewrite then keeps the original).
    bool Step(std::FILE* source, const std::function<bool(const void*, size_t)>& write, int64_t maxBytes);
    bool IsFinished() const { return m_piece >= m_pieces.size(); }
    int64_t TotalBytes() const { return m_total; }
    int64_t DoneBytes() const { return m_done; }

private:
    struct Piece {
        int64_t offset = 0;
        int64_t length = 0;
        std::vector<uint8_t> bytes;
    };
    std::vector<Piece> m_pieces;
    size_t m_piece = 0;
    int64_t m_inPiece = 0;
    int64_t m_total = 0;
    int64_t m_done = 0;
    std::vector<uint8_t> m_buffer;
};

// The most bytes of an old tag chunk that are read to keep its frames.
constexpr int64_t kMaxOldTagBytes = 64 * 1024 * 1024;

// A complete new ID3v2 tag of the song, keeping the frames of the old tag
// held in [offset, offset + length) of the source (length 0: no old tag).
// The old tag is read through an anonymous temporary file holding only its
// chunk, so a damaged size inside it cannot reach the bytes behind the
// chunk. False when the tag cannot be built.
bool BuildNewTag(CID3TagHandler& handler, CSongInfo* song, std::FILE* source, int64_t offset, int64_t length,
                 std::vector<uint8_t>& tag);

// The tag's total length from its header (10 + size, + 10 with a footer),
// or -1 when the bytes at the stream's offset are no ID3v2 header.
int64_t TagLengthAt(std::FILE* file, int64_t offset);

void PutLe32(uint8_t* out, uint32_t value);
void PutBe32(uint8_t* out, uint32_t value);

} // namespace chunkedtags
