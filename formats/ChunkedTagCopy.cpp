/*
 * Carries out a file rewrite as a queue of pieces and builds the new tag that goes into it. A
 * caller queues ranges and bytes in output order, then calls Step until IsFinished; the plan keeps
 * its position between calls, so a call resumes where the last one ended. BuildNewTag lets the tag
 * handler work on temporary files and hands the result back as bytes. The remaining functions read
 * a tag's length and store 32-bit numbers in either byte order.
 */
#include "formats/ChunkedTagCopy.h"

#include "formats/ID3TagHandler.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace chunkedtags {

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const
    {
        if (file)
            std::fclose(file);
    }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

} // namespace

void CCopyPlan::AddCopy(int64_t offset, int64_t length)
{
    if (length <= 0)
        return;
    m_pieces.push_back(Piece{offset, length, {}});
    m_total += length;
}

void CCopyPlan::AddBytes(std::vector<uint8_t> bytes)
{
    if (bytes.empty())
        return;
    const int64_t length = int64_t(bytes.size());
    // Offset -1 marks a piece held in memory, which is how Step tells it from a source range. The
    // length is taken beforehand because the move empties bytes.
    m_pieces.push_back(Piece{-1, length, std::move(bytes)});
    m_total += length;
}

bool CCopyPlan::Step(std::FILE* source, const std::function<bool(const void*, size_t)>& write, int64_t maxBytes)
{
    while (maxBytes > 0 && m_piece < m_pieces.size()) {
        const Piece& piece = m_pieces[m_piece];
        // With a 100-byte piece, 70 bytes of it done and maxBytes 64, n is 30; the loop then
        // spends the other 34 on the next piece.
        const int64_t n = std::min(maxBytes, piece.length - m_inPiece);
        if (piece.offset < 0) {
            if (!write(piece.bytes.data() + m_inPiece, size_t(n)))
                return false;
        } else {
            m_buffer.resize(size_t(n));
            // Seeks for each portion, so the source may be read elsewhere between two calls.
            if (source == nullptr || ::fseeko(source, piece.offset + m_inPiece, SEEK_SET) != 0 ||
                std::fread(m_buffer.data(), 1, size_t(n), source) != size_t(n) || !write(m_buffer.data(), size_t(n)))
                return false;
        }
        // Progress moves on only after the write succeeded.
        m_inPiece += n;
        m_done += n;
        maxBytes -= n;
        if (m_inPiece >= piece.length) {
            ++m_piece;
            m_inPiece = 0;
        }
    }
    return true;
}

bool BuildNewTag(CID3TagHandler& handler, CSongInfo* song, std::FILE* source, int64_t offset, int64_t length,
                 std::vector<uint8_t>& tag)
{
    tag.clear();
    FilePtr old;
    if (length > 0 && source != nullptr) {
        if (length > kMaxOldTagBytes)
            return false;
        old.reset(std::tmpfile());
        std::vector<uint8_t> bytes(static_cast<size_t>(length));
        if (!old || ::fseeko(source, offset, SEEK_SET) != 0 ||
            std::fread(bytes.data(), 1, bytes.size(), source) != bytes.size() ||
            std::fwrite(bytes.data(), 1, bytes.size(), old.get()) != bytes.size() || std::fflush(old.get()) != 0 ||
            ::fseeko(old.get(), 0, SEEK_SET) != 0)
            return false;
    }
    // Without an old tag, old is still null here and WriteNewTag receives that null.
    FilePtr out(std::tmpfile());
    if (!out || !handler.WriteNewTag(out.get(), old.get(), song) || std::fflush(out.get()) != 0)
        return false;
    const int64_t size = ::ftello(out.get());
    if (size <= 0 || ::fseeko(out.get(), 0, SEEK_SET) != 0)
        return false;
    tag.resize(size_t(size));
    return std::fread(tag.data(), 1, tag.size(), out.get()) == tag.size();
}

int64_t TagLengthAt(std::FILE* file, int64_t offset)
{
    uint8_t header[10];
    if (file == nullptr || ::fseeko(file, offset, SEEK_SET) != 0 || std::fread(header, 1, 10, file) != 10 ||
        std::memcmp(header, "ID3", 3) != 0 || ((header[6] | header[7] | header[8] | header[9]) & 0x80))
        return -1;
    // Seven bits count per size byte: 00 00 02 01 gives 257, so the length is 267.
    int64_t length = 10 + ((int64_t(header[6]) << 21) | (int64_t(header[7]) << 14) | (int64_t(header[8]) << 7) | header[9]);
    if (header[3] >= 4 && (header[5] & 0x10))
        length += 10;
    return length;
}

void PutLe32(uint8_t* out, uint32_t value)
{
    out[0] = uint8_t(value);
    out[1] = uint8_t(value >> 8);
    out[2] = uint8_t(value >> 16);
    out[3] = uint8_t(value >> 24);
}

void PutBe32(uint8_t* out, uint32_t value)
{
    out[0] = uint8_t(value >> 24);
    out[1] = uint8_t(value >> 16);
    out[2] = uint8_t(value >> 8);
    out[3] = uint8_t(value);
}

} // namespace chunkedtags
