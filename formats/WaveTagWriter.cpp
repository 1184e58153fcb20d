/*
 * Writes a song's tags into a WAV file, either as a full write or by patching the tag that is
 * already there. ScanLayout walks the chunks and records a Layout; given a plan, it also lists
 * what a rewrite must carry over. WriteAllTagsStep is a state machine driven by repeated calls: it
 * tries WriteTagAppended first, and otherwise copies the plan into a temporary file that then
 * replaces the original. The in-place methods share OpenTagForPatching, which finds the tag and
 * hands over an open stream.
 */
#include "formats/WaveTagWriter.h"
#include "formats/ChunkId.h"

#include "core/ByteOrder.h"
#include "core/FileReader.h"
#include "core/TextConversion.h"
#include "formats/ID3TagHandler.h"
#include "formats/WaveInfo.h"
#include "platform/FileReplacement.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace {

// The INFO list is read whole when it is rewritten; larger lists are
// refused (the rewrite then keeps the original).
constexpr int64_t kMaxInfoListBytes = 16 * 1024 * 1024;

} // namespace

CWaveTagWriter::CWaveTagWriter(CWaveInfo* song, CID3TagHandler* handler)
    : CTagWriter(song), m_wave(song), m_handler(handler)
{
    if (handler != nullptr)
        handler->TakeOverviewFrom(song); // an overview built or changed since the file was read
    // The order matters: the null tests stop the chain before a file is opened. A failure here is
    // only recorded, and the next WriteAllTagsStep turns kFailed into kDone with the error flag
    // set.
    if (song == nullptr || handler == nullptr || !OpenSource() || !CreateTemp())
        m_state = kFailed;
}

CWaveTagWriter::~CWaveTagWriter()
{
    // Stopped before the files below are released, so that no step can still be using them or this
    // class's members.
    StopThread();
    DiscardTemp();
    CloseSource();
}

std::string CWaveTagWriter::WritablePath() const
{
    // An empty path means the song may not be written; callers test for that before they open
    // anything.
    return m_song != nullptr && CheckSongWritable(m_song) ? WideToUtf8(m_song->GetPath()) : std::string();
}

bool CWaveTagWriter::IsKnownItem(uint32_t id) const
{
    if (IsKnownInfoItem(id))
        return true;
    // A "QVOV" item counts as carried by the tag only when the handler holds a complete overview.
    // Otherwise a rewrite keeps the item, as dropping it would lose the stored overview.
    return id == FourCC("QVOV") && m_handler != nullptr &&
           m_handler->OverviewRows().size() == size_t(CID3TagHandler::kOverviewBytes);
}

// With a null plan this only measures. False means a wrong header, a failed read, a chunk that
// overruns its container or an oversized INFO list; the layout, and the plan if given, may then be
// partly filled.
bool CWaveTagWriter::ScanLayout(const std::string& path, Layout& layout, chunkedtags::CCopyPlan* plan)
{
    layout = Layout();
    Tarvex::CFileReader file(path);
    layout.fileSize = file.GetSize();
    uint8_t header[12];
    if (!file.SeekSet(0) || file.Read(header, 12) != 12 || ChunkIdOf(header) != FourCC("RIFF") ||
        ChunkIdOf(header + 8) != FourCC("WAVE"))
        return false;
    layout.riff = true;
    layout.riffSize = LittleEndian32(header + 4);
    // The walk stays inside both the RIFF data and the file: a RIFF size of 5000 in a file of 4000
    // bytes gives 4000.
    const int64_t riffEnd = std::min(layout.riffSize + 8, layout.fileSize);
    int64_t position = 12;
    for (;;) {
        // Taken before the pad byte is skipped, so that a file ending directly after an odd-sized
        // chunk still compares equal to its size in EndsAtStoppedWrite.
        layout.chunksEnd = position;
        if (position & 1)
            ++position;
        // Eight or fewer stray bytes at the end are left out.
        if (riffEnd - position <= 8)
            break;
        if (!file.SeekSet(position) || file.Read(header, 8) != 8)
            return false;
        const uint32_t id = ChunkIdOf(header);
        const int64_t size = LittleEndian32(header + 4);
        const int64_t start = position + 8;
        if (start + size > riffEnd) {
            // Read by the kStart step, which marks the song corrupt for this failure but not for
            // the others.
            layout.incomplete = true;
            return false;
        }
        if (IsWaveTagChunk(id)) {
            // The first tag chunk is the one recorded; further ones are still left out of the
            // plan, so a rewrite ends with a single tag chunk.
            if (layout.tagHeader < 0) {
                layout.tagHeader = position;
                layout.tagSize = size;
            }
        } else if (id == FourCC("IART")) {
            // Left out: the tag carries the artist.
        } else if (id == FourCC("LIST") && size >= 4 && file.Read(header + 8, 4) == 4 &&
                   ChunkIdOf(header + 8) == FourCC("INFO")) {
            if (size > kMaxInfoListBytes)
                return false;
            // The size was checked to be at least 4, so this cannot go below zero, and the file
            // already stands behind the "INFO" type.
            std::vector<uint8_t> list(static_cast<size_t>(size - 4));
            if (!list.empty() && file.Read(list.data(), int64_t(list.size())) != int64_t(list.size()))
                return false;
            std::vector<uint8_t> kept{'L', 'I', 'S', 'T', 0, 0, 0, 0, 'I', 'N', 'F', 'O'};
            bool other = false;
            for (size_t at = 0; at + 8 <= list.size();) {
                const uint32_t item = ChunkIdOf(&list[at]);
                const size_t itemSize = LittleEndian32(&list[at + 4]);
                // Items are padded to even lengths: 5 bytes of text take 8 + 5 + 1 = 14. An item
                // claiming more than is left is cut to the rest of the list. The result is at
                // least 8, so the loop always advances.
                const size_t whole = std::min(list.size() - at, 8 + itemSize + (itemSize & 1));
                if (IsKnownItem(item)) {
                    layout.infoHasKnownItem = true;
                } else {
                    other = true;
                    kept.insert(kept.end(), list.begin() + long(at), list.begin() + long(at + whole));
                }
                at += whole;
            }
            // Only a cut last item can make the length odd.
            if (kept.size() & 1)
                kept.push_back(0);
            // The stored size leaves out the 8 header bytes: "INFO" with one 14-byte item makes 26
            // bytes and stores 18.
            chunkedtags::PutLe32(&kept[4], uint32_t(kept.size() - 8));
            // A list with nothing but known items, or with none, is dropped whole.
            if (other && plan != nullptr)
                plan->AddBytes(std::move(kept));
        } else if (plan != nullptr) {
            plan->AddCopy(position, 8 + size);
            // Every chunk starts at an even offset of the new file too.
            if (size & 1)
                plan->AddBytes({0});
        }
        position = start + size;
    }
    // A tag chunk appended after the RIFF data.
    if (layout.tagHeader < 0) {
        // Chunks start at even offsets, so a RIFF size of 993 puts the appended chunk at 1001 + 1
        // = 1002.
        position = layout.riffSize + 8 + ((layout.riffSize + 8) & 1);
        if (position + 8 <= layout.fileSize && file.SeekSet(position) && file.Read(header, 8) == 8 &&
            IsWaveTagChunk(ChunkIdOf(header))) {
            layout.tagHeader = position;
            layout.tagSize = LittleEndian32(header + 4);
            layout.tagAfterRiff = true;
        }
    }
    return true;
}

bool CWaveTagWriter::EndsAtStoppedWrite(const Layout& layout)
{
    return layout.riffSize + 8 > layout.fileSize && layout.chunksEnd == layout.fileSize;
}

bool CWaveTagWriter::IsWhole(const Layout& layout)
{
    if (layout.riffSize + 8 == layout.fileSize || EndsAtStoppedWrite(layout))
        return true;
    // A tag chunk appended after the RIFF data, and nothing after it.
    const int64_t tagEnd = layout.tagHeader + 8 + layout.tagSize;
    // A single pad byte may follow an odd end: a tag ending at 1501 fits a file of 1502 bytes.
    return layout.tagAfterRiff && (tagEnd == layout.fileSize || (tagEnd & 1 && tagEnd + 1 == layout.fileSize));
}

bool CWaveTagWriter::WriteTagAppended()
{
    const std::string path = WritablePath();
    if (path.empty() || m_handler == nullptr || !m_handler->IsTagWritable() || m_rewriteOnly)
        return false;
    Layout layout;
    // Known INFO items would contradict the new tag, and only a rewrite can take them out.
    if (!ScanLayout(path, layout, nullptr) || layout.infoHasKnownItem)
        return false;
    const bool append = layout.tagHeader < 0 && (layout.fileSize == layout.riffSize + 8 || EndsAtStoppedWrite(layout));
    const bool replace = layout.tagHeader >= 0 && layout.tagHeader + 8 + layout.tagSize == layout.fileSize;
    if (!append && !replace)
        return false;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "r+b"), &std::fclose);
    if (!file)
        return false;
    std::vector<uint8_t> tag;
    // Without an old chunk tagHeader is -1, so the offset passed is a meaningless 7; the length of
    // 0 goes with it.
    if (!chunkedtags::BuildNewTag(*m_handler, m_song, file.get(), layout.tagHeader + 8, append ? 0 : layout.tagSize,
                                  tag))
        return false;
    // The new bytes from `at` on: a new chunk at the end, the new tag over
    // the old one (the rest of a larger old chunk zero-filled, not left
    // holding old tag bytes), or a grown chunk; the file padded to an even
    // length.
    int64_t at = 0;
    std::vector<uint8_t> bytes;
    if (append) {
        // For example, a file of 1001 bytes and a tag of 300 give 1 + 8 + 300 = 309 new bytes, a
        // new length of 1310 and a RIFF size of 1302.
        at = layout.fileSize;
        if (at & 1)
            bytes.push_back(0);
        bytes.insert(bytes.end(), {'i', 'd', '3', ' ', 0, 0, 0, 0});
        chunkedtags::PutLe32(&bytes[bytes.size() - 4], uint32_t(tag.size()));
    } else if (int64_t(tag.size()) <= layout.tagSize) {
        // The chunk header stays as it is, because zero-filling keeps the stored size true.
        at = layout.tagHeader + 8;
        tag.resize(size_t(layout.tagSize), 0);
    } else {
        at = layout.tagHeader;
        bytes.assign({'i', 'd', '3', ' ', 0, 0, 0, 0});
        chunkedtags::PutLe32(&bytes[4], uint32_t(tag.size()));
    }
    bytes.insert(bytes.end(), tag.begin(), tag.end());
    if ((at + int64_t(bytes.size())) & 1)
        bytes.push_back(0);
    const int64_t newSize = at + int64_t(bytes.size());
    // The RIFF size first: until the chunk is written it claims more than
    // the file holds, and every reader (mutagen, ffmpeg, this one) stops at
    // the end of the file and sees the old tag; the chunk then goes in with
    // one write. Written the other way round, a stop in between leaves the
    // chunk outside the RIFF data, where readers disagree about it.
    if (newSize - 8 != layout.riffSize) {
        uint8_t size[4];
        chunkedtags::PutLe32(size, uint32_t(newSize - 8));
        if (!platform::OverwriteFileRegion(file.get(), 4, size, 4))
            return false;
    }
    if (!platform::OverwriteFileRegion(file.get(), at, bytes.data(), bytes.size()))
        return false;
    // Buffered bytes can still fail to reach the file at closing, so the result counts. Releasing
    // the pointer first prevents a second close.
    return std::fclose(file.release()) == 0;
}

void CWaveTagWriter::WriteAllTagsStep()
{
    if (IsDone())
        return;
    switch (m_state) {
    case kStart: {
        if (m_source == nullptr || TempStream() == nullptr) {
            m_state = kFailed;
            return;
        }
        m_progress = 0.0f;
        if (WriteTagAppended()) {
            m_appended = true;
            DiscardTemp();
            m_state = kDone;
            return;
        }
        const std::string path = WideToUtf8(m_song->GetPath());
        // Scanned afresh, because a failed append may already have changed the RIFF size.
        if (!ScanLayout(path, m_layout, &m_plan) || !IsWhole(m_layout)) {
            if (m_layout.incomplete)
                m_song->SetCorrupt(true, CWaveInfo::kTextIncomplete);
            m_state = kFailed;
            return;
        }
        // The RIFF size stays zero until the copying step knows the total.
        const uint8_t header[12] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
        WriteTemp(header, sizeof header);
        m_state = kCopying;
        break;
    }
    case kCopying: {
        const bool ok = m_plan.Step(m_source, [this](const void* bytes, size_t n) { return WriteTemp(bytes, n); },
                                    kCopyStep);
        if (!ok) {
            // Errors still pass through kFinishing to kReplacing, where the temporary file is
            // discarded and the original kept.
            m_error = true;
            m_state = kFinishing;
            break;
        }
        m_progress = m_plan.TotalBytes() > 0 ? float(double(m_plan.DoneBytes()) / double(m_plan.TotalBytes())) : 1.0f;
        if (!m_plan.IsFinished())
            break;
        std::vector<uint8_t> tag;
        if (!chunkedtags::BuildNewTag(*m_handler, m_song, m_source, m_layout.tagHeader + 8,
                                      m_layout.tagHeader >= 0 ? m_layout.tagSize : 0, tag)) {
            m_error = true;
            m_state = kFinishing;
            break;
        }
        std::vector<uint8_t> chunk{'i', 'd', '3', ' ', 0, 0, 0, 0};
        chunkedtags::PutLe32(&chunk[4], uint32_t(tag.size()));
        chunk.insert(chunk.end(), tag.begin(), tag.end());
        if (tag.size() & 1)
            chunk.push_back(0);
        WriteTemp(chunk.data(), chunk.size());
        // 1000 planned bytes and a 301-byte tag (a chunk of 8 + 301 + 1 = 310) total 1322, so 1314
        // is stored at offset 4.
        const int64_t total = 12 + m_plan.TotalBytes() + int64_t(chunk.size());
        uint8_t size[4];
        chunkedtags::PutLe32(size, uint32_t(total - 8));
        if (!m_replacement.WriteAt(4, size, 4))
            m_error = true;
        m_state = kFinishing;
        break;
    }
    case kFinishing:
        m_state = kReplacing;
        break;
    case kReplacing:
        if (m_error)
            DiscardTemp();
        else
            ReplaceOriginal();
        CloseSource();
        m_state = kDone;
        break;
    case kFailed:
        m_error = true;
        DiscardTemp();
        CloseSource();
        m_state = kDone;
        break;
    default:
        break;
    }
    if (m_state == kStart || m_state == kCopying || m_state == kFinishing)
        CheckFileErrors();
    if (m_state == kDone)
        Finish();
}

// The caller owns the returned stream and must close it. Null means nothing was changed.
std::FILE* CWaveTagWriter::OpenTagForPatching()
{
    // The full rewrite's temporary file stays for a rewrite that follows a
    // failed in-place change; the destructor removes it otherwise.
    const std::string path = WritablePath();
    if (path.empty() || m_handler == nullptr)
        return nullptr;
    Layout layout;
    if (!ScanLayout(path, layout, nullptr) || layout.tagHeader < 0)
        return nullptr;
    std::FILE* file = std::fopen(path.c_str(), "r+b");
    if (file == nullptr)
        return nullptr;
    // The tag must lie inside its chunk, or an in-place write would reach
    // the chunks after it.
    const int64_t dataOffset = layout.tagHeader + 8;
    const int64_t length = chunkedtags::TagLengthAt(file, dataOffset);
    if (length < 0 || length > layout.tagSize || dataOffset + layout.tagSize > layout.fileSize ||
        ::fseeko(file, dataOffset, SEEK_SET) != 0) {
        std::fclose(file);
        return nullptr;
    }
    return file;
}

bool CWaveTagWriter::WriteTagsInPlace()
{
    std::FILE* file = OpenTagForPatching();
    if (file == nullptr)
        return false;
    const bool ok = m_handler->IsTagWritable() && m_handler->WriteTagInPlace(file, m_song);
    // Closed whatever the result, and a failed close counts as a failed write.
    const bool closed = std::fclose(file) == 0;
    if (ok && closed)
        Finish();
    return ok && closed;
}

bool CWaveTagWriter::WriteGainInPlace()
{
    std::FILE* file = OpenTagForPatching();
    if (file == nullptr)
        return false;
    const double factor = m_song->GetStoredGain();
    // Converts the factor to decibels: 0.5 gives about -6.02. Zero or less has no logarithm and is
    // stored as -64.
    const bool ok = m_handler->UpdateGainInPlace(file, factor > 0 ? 20.0 * std::log10(factor) : -64.0);
    // The close comes first in the expression, so a failed update cannot skip it.
    return (std::fclose(file) == 0) && ok;
}

bool CWaveTagWriter::WriteOverviewInPlace()
{
    std::FILE* file = OpenTagForPatching();
    if (file == nullptr)
        return false;
    // An incomplete overview is refused before the tag is touched.
    const bool ok = m_handler->OverviewRows().size() == size_t(CID3TagHandler::kOverviewBytes) &&
                    m_handler->UpdateOverviewInPlace(file);
    return (std::fclose(file) == 0) && ok;
}

bool CWaveTagWriter::WriteMarkersInPlace()
{
    std::FILE* file = OpenTagForPatching();
    if (file == nullptr)
        return false;
    const bool ok = m_handler->UpdateMarkerItemsInPlace(file, m_song);
    return (std::fclose(file) == 0) && ok;
}
