/*
 * Writes a song's tags back to its AIFF file, either by patching the existing ID3 chunk or by
 * building a new file. The in-place methods share OpenTagForPatching, which hands them an open
 * file positioned at the tag, and report failure by returning false. WriteAllTagsStep is a state
 * machine called until done: it plans the copy, copies in steps, appends the new tag and, on a
 * further call, replaces the original. m_error and m_copyFinished carry the outcome from one call
 * to the next.
 */
#include "formats/AiffTagWriter.h"

#include "core/ByteOrder.h"
#include "core/FileReader.h"
#include "core/TextConversion.h"
#include "formats/AiffInfo.h"
#include "formats/ChunkId.h"
#include "formats/ID3TagHandler.h"
#include "platform/FileReplacement.h"

#include <algorithm>
#include <cmath>
#include <memory>

CAiffTagWriter::CAiffTagWriter(CAiffInfo* song, CID3TagHandler* handler) : CTagWriter(song), m_handler(handler)
{
    if (handler != nullptr)
        handler->TakeOverviewFrom(song); // an overview built or changed since the file was read
    // m_copyFinished starts out true and is cleared only once source and temporary file are both
    // open, so the copying states never run without them.
    if (song != nullptr && handler != nullptr && OpenSource() && CreateTemp())
        m_copyFinished = false;
    else if (song != nullptr)
        m_error = true;
}

CAiffTagWriter::~CAiffTagWriter()
{
    StopThread();
    DiscardTemp();
    CloseSource();
}

// An empty string stands for no song or one that must not be written.
std::string CAiffTagWriter::WritablePath() const
{
    return m_song != nullptr && CheckSongWritable(m_song) ? WideToUtf8(m_song->GetPath()) : std::string();
}

// Each call does one piece of work. A state that fails only sets m_error and returns; the next
// call cleans up and finishes.
void CAiffTagWriter::WriteAllTagsStep()
{
    if (IsDone())
        return;
    // Tested before m_copyFinished: the last state can set both, and a faulty copy must not
    // replace the original.
    if (m_error) {
        DiscardTemp();
        CloseSource();
        Finish();
        return;
    }
    if (m_copyFinished) {
        if (!ReplaceOriginal())
            m_error = true;
        CloseSource();
        Finish();
        return;
    }
    switch (m_state) {
    case kStart: {
        m_progress = 0.0f;
        // Checked before anything is copied, so a tag that cannot be written costs no full
        // rewrite.
        if (m_handler == nullptr || !m_handler->IsTagWritable()) {
            m_error = true;
            break;
        }
        Tarvex::CFileReader file(WideToUtf8(m_song->GetPath()));
        const int64_t fileSize = file.GetSize();
        uint8_t header[12];
        if (!file.SeekSet(0) || file.Read(header, 12) != 12 ||
            BigEndian32(header) != BigEndian32(reinterpret_cast<const uint8_t*>("FORM")) ||
            (BigEndian32(header + 8) != BigEndian32(reinterpret_cast<const uint8_t*>("AIFF")) &&
             BigEndian32(header + 8) != BigEndian32(reinterpret_cast<const uint8_t*>("AIFC")))) {
            m_error = true;
            break;
        }
        // Keeps the file's own type, AIFF or AIFC. The four zeros hold the place of the FORM size,
        // which is patched in once the new tag's length is known.
        m_plan.AddBytes({header[0], header[1], header[2], header[3], 0, 0, 0, 0, header[8], header[9], header[10],
                         header[11]});
        int64_t position = 12;
        while (position + 8 <= fileSize) {
            if (!file.SeekSet(position) || file.Read(header, 8) != 8) {
                m_error = true;
                break;
            }
            const int64_t size = BigEndian32(header + 4);
            // A chunk cut by the end of the file is not copied as if whole.
            if (position + 8 + size > fileSize) {
                m_error = true;
                break;
            }
            if (BigEndian32(header) == BigEndian32(reinterpret_cast<const uint8_t*>("ID3 "))) {
                // The first ID3 chunk is remembered as the old tag, matching the one the song
                // record reads. Later ones are neither remembered nor copied, so the new file ends
                // up with a single tag.
                if (m_oldTagHeader < 0) {
                    m_oldTagHeader = position;
                    m_oldTagSize = size;
                }
            } else {
                m_plan.AddCopy(position, 8 + size);
                // The pad byte keeps every later chunk at an even offset.
                if (size & 1)
                    m_plan.AddBytes({0});
            }
            position += 8 + size + (size & 1);
        }
        // Also reached when the loop broke off with an error; the next call sees m_error before it
        // looks at the state.
        m_state = kCopying;
        break;
    }
    case kCopying: {
        if (!m_plan.Step(m_source, [this](const void* bytes, size_t n) { return WriteTemp(bytes, n); }, kCopyStep)) {
            m_error = true;
            break;
        }
        m_progress = m_plan.TotalBytes() > 0 ? float(double(m_plan.DoneBytes()) / double(m_plan.TotalBytes())) : 1.0f;
        if (m_plan.IsFinished())
            m_state = kWritingTag;
        break;
    }
    case kWritingTag: {
        std::vector<uint8_t> tag;
        // With no old tag the size passed is 0, and the position then means nothing.
        if (!chunkedtags::BuildNewTag(*m_handler, m_song, m_source, m_oldTagHeader + 8,
                                      m_oldTagHeader >= 0 ? m_oldTagSize : 0, tag)) {
            m_error = true;
            break;
        }
        std::vector<uint8_t> chunk{'I', 'D', '3', ' ', 0, 0, 0, 0};
        // The chunk's size field counts the tag without its pad byte, while the FORM size below
        // includes the pad.
        chunkedtags::PutBe32(&chunk[4], uint32_t(tag.size()));
        chunk.insert(chunk.end(), tag.begin(), tag.end());
        if (tag.size() & 1)
            chunk.push_back(0);
        WriteTemp(chunk.data(), chunk.size());
        uint8_t size[4];
        // The FORM size leaves out its own 8-byte header. A plan of 50012 bytes and a tag of 1001
        // give a chunk of 8 + 1001 + 1 = 1010, so the field gets 50012 + 1010 - 8 = 51014.
        chunkedtags::PutBe32(size, uint32_t(m_plan.TotalBytes() + int64_t(chunk.size()) - 8));
        if (!m_replacement.WriteAt(4, size, 4))
            m_error = true;
        // The new tag is now the last chunk, which lets a later in-place write grow it. Replacing
        // the original waits for the next call.
        m_copyFinished = true;
        m_progress = 1.0f;
        break;
    }
    default:
        break;
    }
    CheckFileErrors();
}

// Returns the file open for update and positioned at the first byte of the tag, or null when an
// in-place write is not possible. The caller must close it. header is the offset of the chunk
// header, so the tag itself starts at header + 8.
std::FILE* CAiffTagWriter::OpenTagForPatching(int64_t& header, int64_t& size)
{
    // The full rewrite's temporary file stays for a rewrite that follows a
    // failed in-place change; the destructor removes it otherwise.
    const std::string path = WritablePath();
    if (path.empty() || m_handler == nullptr)
        return nullptr;
    int64_t fileSize = 0;
    {
        Tarvex::CFileReader reader(path);
        fileSize = reader.GetSize();
        if (!CAiffInfo::FindId3Chunk(reader, header, size))
            return nullptr;
    }
    std::FILE* file = std::fopen(path.c_str(), "r+b");
    if (file == nullptr)
        return nullptr;
    // The tag must lie inside its chunk unless the chunk ends the file,
    // or an in-place write would reach the chunks after it.
    const int64_t length = chunkedtags::TagLengthAt(file, header + 8);
    // A chunk at 9000 with size 992 ends at 10000, so it is the last one in a file of 10000 bytes.
    const bool last = header + 8 + size >= fileSize;
    if (length < 0 || (length > size && !last) || ::fseeko(file, header + 8, SEEK_SET) != 0) {
        std::fclose(file);
        return nullptr;
    }
    return file;
}

// On false the caller can still fall back to the full rewrite, so Finish is called only after
// everything, the close included, has succeeded.
bool CAiffTagWriter::WriteTagsInPlace()
{
    int64_t header = 0, size = 0;
    std::FILE* file = OpenTagForPatching(header, size);
    if (file == nullptr)
        return false;
    int64_t grown = 0;
    bool ok = m_handler->IsTagWritable() && m_handler->WriteTagInPlaceOrGrow(file, m_song, &grown);
    if (ok) {
        // Read back from the file, because the handler may have changed the tag's length. A tag
        // that still fits leaves the chunk and FORM sizes as they are.
        const int64_t length = chunkedtags::TagLengthAt(file, header + 8);
        if (length > size) {
            // The tag grew at the end of the file: its chunk, the pad byte
            // and the FORM size follow it.
            uint8_t bytes[4];
            chunkedtags::PutBe32(bytes, uint32_t(length));
            ok = platform::OverwriteFileRegion(file, header + 4, bytes, 4);
            // With the header at 9000 and a new length of 1001 the tag ends at 10009. The pad byte
            // goes there, end becomes 10010 and the FORM size 10002.
            int64_t end = header + 8 + length;
            if (ok && (end & 1)) {
                const uint8_t pad = 0;
                ok = platform::OverwriteFileRegion(file, end, &pad, 1);
                ++end;
            }
            chunkedtags::PutBe32(bytes, uint32_t(end - 8));
            ok = ok && platform::OverwriteFileRegion(file, 4, bytes, 4);
        }
    }
    // Buffered bytes may reach the disk only at the close, so a failed close counts as a failed
    // write.
    const bool closed = std::fclose(file) == 0;
    if (ok && closed)
        Finish();
    return ok && closed;
}

bool CAiffTagWriter::WriteGainInPlace()
{
    int64_t header = 0, size = 0;
    std::FILE* file = OpenTagForPatching(header, size);
    if (file == nullptr)
        return false;
    const double factor = m_song->GetStoredGain();
    // Turns the linear factor into decibels: 0.5 gives about -6.02. Zero and negative factors have
    // no logarithm and are stored as -64.
    const bool ok = m_handler->UpdateGainInPlace(file, factor > 0 ? 20.0 * std::log10(factor) : -64.0);
    return (std::fclose(file) == 0) && ok;
}

bool CAiffTagWriter::WriteOverviewInPlace()
{
    int64_t header = 0, size = 0;
    std::FILE* file = OpenTagForPatching(header, size);
    if (file == nullptr)
        return false;
    // The row count is checked first, so an overview of another size never reaches the file.
    const bool ok = m_handler->OverviewRows().size() == size_t(CID3TagHandler::kOverviewBytes) &&
                    m_handler->UpdateOverviewInPlace(file);
    return (std::fclose(file) == 0) && ok;
}

bool CAiffTagWriter::WriteMarkersInPlace()
{
    int64_t header = 0, size = 0;
    std::FILE* file = OpenTagForPatching(header, size);
    if (file == nullptr)
        return false;
    const bool ok = m_handler->UpdateMarkerItemsInPlace(file, m_song);
    // The close stands first in the expression so that it also runs when the update failed.
    return (std::fclose(file) == 0) && ok;
}
