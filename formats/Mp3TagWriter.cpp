/*
 * Puts a song's tags into its MP3 file, either over the existing tag or by building a complete
 * replacement file. The static functions do the work for a path in one call; the member functions
 * do it for the writer's own song and first check that its file may be written. The stepped
 * rewrite is a small state machine kept in m_copying, m_bytesLeft and m_nothingPending: tag,
 * audio, closing block, then install or discard. A failed in-place member call resets that
 * machine, so the caller can go on stepping.
 */
#include "formats/Mp3TagWriter.h"

#include "core/TextConversion.h"
#include "formats/ID3TagHandler.h"
#include "formats/Mp3Info.h"
#include "library/songs/SongInfo.h"
#include "platform/FileReplacement.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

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

bool CMp3TagWriter::WriteTags(const std::string& utf8Path, CSongInfo* song, CID3TagHandler& handler)
{
    if (song == nullptr || !handler.IsTagWritable())
        return false;
    // A false answer can come after the ID3v2 tag was already replaced, when only the ID3v1 part
    // failed; the rewrite opens the path again and so starts from the file as it then stands.
    if (WriteTagsInPlace(utf8Path, song, handler))
        return true;
    return RewriteFile(utf8Path, song, handler);
}

bool CMp3TagWriter::WriteTagsInPlace(const std::string& utf8Path, CSongInfo* song, CID3TagHandler& handler)
{
    FilePtr file(std::fopen(utf8Path.c_str(), "r+b"));
    if (!file || !handler.WriteTagInPlace(file.get(), song))
        return false;
    if (handler.HasId3v1()) {
        // The block goes where the old one is, or after the audio.
        char tag[3] = {};
        // The file itself decides where the block goes, not the handler's memory of it. With a TAG
        // mark, a file of 1,000,128 bytes gets the block at 1,000,000; without one it goes at
        // 1,000,128 and the file grows. In a file shorter than 128 bytes the seek fails, so atEnd
        // stays false and size - 128 cannot turn negative.
        const bool atEnd = ::fseeko(file.get(), -128, SEEK_END) == 0 && std::fread(tag, 1, 3, file.get()) == 3 &&
                           std::memcmp(tag, "TAG", 3) == 0;
        if (::fseeko(file.get(), 0, SEEK_END) != 0)
            return false;
        const int64_t size = ::ftello(file.get());
        const std::vector<uint8_t> block = CID3TagHandler::BuildId3v1(song);
        if (size < 0 || !platform::OverwriteFileRegion(file.get(), atEnd ? size - 128 : size, block.data(), block.size()))
            return false;
    }
    // Closing writes out what stdio still buffers, so its failure counts as a failed write;
    // release() keeps the deleter from closing the file twice.
    return std::fclose(file.release()) == 0;
}

bool CMp3TagWriter::WriteGainInPlace(const std::string& utf8Path, CSongInfo* song, CID3TagHandler& handler)
{
    if (song == nullptr)
        return false;
    FilePtr file(std::fopen(utf8Path.c_str(), "r+b"));
    const double factor = song->GetStoredGain();
    // The linear factor becomes decibels: 1.0 gives 0, 0.5 about -6.02 and 2.0 about +6.02. Zero
    // or a negative factor has no logarithm and is passed on as -64.
    return file && handler.UpdateGainInPlace(file.get(), factor > 0 ? 20.0 * std::log10(factor) : -64.0);
}

bool CMp3TagWriter::WriteOverviewInPlace(const std::string& utf8Path, CID3TagHandler& handler)
{
    FilePtr file(std::fopen(utf8Path.c_str(), "r+b"));
    return file && handler.UpdateOverviewInPlace(file.get());
}

bool CMp3TagWriter::WriteMarkersInPlace(const std::string& utf8Path, CSongInfo* song, CID3TagHandler& handler)
{
    FilePtr file(std::fopen(utf8Path.c_str(), "r+b"));
    return file && handler.UpdateMarkerItemsInPlace(file.get(), song);
}

bool CMp3TagWriter::RewriteFile(const std::string& utf8Path, CSongInfo* song, CID3TagHandler& handler)
{
    if (song == nullptr || !handler.IsTagWritable())
        return false;
    FilePtr input(std::fopen(utf8Path.c_str(), "rb"));
    if (!input || ::fseeko(input.get(), 0, SEEK_END) != 0)
        return false;
    const int64_t fileSize = ::ftello(input.get());
    if (fileSize < 0)
        return false;
    // An ID3v1 block at the end is written anew after the audio.
    bool hasId3v1 = false;
    if (fileSize >= 128) {
        char tag[3] = {};
        if (::fseeko(input.get(), fileSize - 128, SEEK_SET) == 0 && std::fread(tag, 1, 3, input.get()) == 3)
            hasId3v1 = std::memcmp(tag, "TAG", 3) == 0;
    }
    if (::fseeko(input.get(), 0, SEEK_SET) != 0)
        return false;
    // Any failure below leaves the original: the replacement is discarded.
    platform::CFileReplacement output;
    if (!output.Begin(utf8Path) || !handler.WriteNewTag(output.Stream(), input.get(), song))
        return false;
    // WriteNewTag must leave the input at the first byte after the old tag, since copying begins
    // at this position. With a 4,096-byte tag and an ID3v1 block in a file of 5,000,128 bytes,
    // audioEnd is 5,000,000 and 4,995,904 bytes are copied: 38 full chunks and one of 15,168.
    const int64_t audioStart = ::ftello(input.get());
    const int64_t audioEnd = hasId3v1 ? fileSize - 128 : fileSize;
    if (audioStart < 0 || audioStart > audioEnd)
        return false;
    std::vector<char> buffer(static_cast<size_t>(kCopyChunk));
    int64_t remaining = audioEnd - audioStart;
    while (remaining > 0) {
        const size_t want = static_cast<size_t>(std::min<int64_t>(remaining, int64_t(buffer.size())));
        const size_t got = std::fread(buffer.data(), 1, want, input.get());
        if (got != want || !output.Write(buffer.data(), got))
            return false;
        remaining -= int64_t(got);
    }
    if (hasId3v1 && !handler.WriteId3v1(output.Stream(), song))
        return false;
    input.reset();
    return output.Commit();
}

CMp3TagWriter::CMp3TagWriter(CSongInfo* song, CID3TagHandler* handler) : CTagWriter(song), m_handler(handler)
{
    if (handler != nullptr)
        handler->TakeOverviewFrom(song); // an overview built or changed since the file was read
    // OpenSource runs before CreateTemp, and only when both succeed is there work for the steps.
    // Without a song neither flag changes, and m_nothingPending keeps its initial true.
    if (song != nullptr && handler != nullptr && OpenSource() && CreateTemp())
        m_nothingPending = false;
    else if (song != nullptr)
        m_error = true; // read-only, unreadable, or no room for the new file: the rewrite reports failure

}

CMp3TagWriter::~CMp3TagWriter()
{
    StopThread();
    DiscardTemp();
    CloseSource();
}

std::string CMp3TagWriter::SongPath() const
{
    return m_song != nullptr && m_song->HasPath() ? WideToUtf8(m_song->GetPath()) : std::string();
}

std::string CMp3TagWriter::WritablePath() const
{
    // A file the user marked read-only is left alone even where the process
    // could open it for writing (as the superuser can).
    return m_song != nullptr && CheckSongWritable(m_song) ? SongPath() : std::string();
}

void CMp3TagWriter::FailRewrite()
{
    // Both flags are needed: m_nothingPending sends the next step to its final branch, and m_error
    // makes that branch discard the half-written file instead of installing it.
    m_error = true;
    m_nothingPending = true;
}

// Does one piece of work per call and keeps its place in the members between calls. For 300,000
// bytes of audio, one step writes the tag, three copy 131,072, 131,072 and 37,856 bytes, the last
// of these also writing the ID3v1 block, and a fifth installs the file.
void CMp3TagWriter::WriteAllTagsStep()
{
    if (IsDone())
        return;
    if (m_nothingPending) {
        CheckFileErrors();
        if (m_error || TempStream() == nullptr)
            DiscardTemp();
        else
            if (ReplaceOriginal()) {
                // The audio now starts where the new tag ends: the song's
                // frame index moves with it, so a later load does not take
                // the rewrite for lost synchronisation.
                if (CMp3Info* mp3 = dynamic_cast<CMp3Info*>(m_song))
                    mp3->ShiftFrameIndex(m_audioShift);
            }
        CloseSource();
        Finish();
        return;
    }
    if (m_song == nullptr || m_handler == nullptr || !m_handler->IsTagWritable() || m_source == nullptr) {
        FailRewrite();
        return;
    }
    if (!m_copying) {
        const int64_t fileSize = ::fseeko(m_source, 0, SEEK_END) == 0 ? ::ftello(m_source) : -1;
        if (fileSize < 0) {
            FailRewrite();
            return;
        }
        bool fileHasId3v1 = false;
        if (fileSize >= 128) {
            char tag[3] = {};
            if (::fseeko(m_source, fileSize - 128, SEEK_SET) == 0 && std::fread(tag, 1, 3, m_source) == 3)
                fileHasId3v1 = std::memcmp(tag, "TAG", 3) == 0;
        }
        // An ID3v1 block is written anew after the audio, never lost.
        m_writeId3v1 = fileHasId3v1 || m_handler->HasId3v1();
        // Only a block found in the file shortens the audio; one known to the handler alone must
        // not cut 128 bytes of sound.
        const int64_t audioEnd = fileHasId3v1 ? fileSize - 128 : fileSize;
        if (::fseeko(m_source, 0, SEEK_SET) != 0 || !m_handler->WriteNewTag(TempStream(), m_source, m_song)) {
            FailRewrite();
            return;
        }
        const int64_t audioStart = ::ftello(m_source);
        const int64_t newAudioStart = ::ftello(TempStream());
        if (audioStart < 0 || newAudioStart < 0 || audioStart > audioEnd || CheckFileErrors() || m_error) {
            FailRewrite();
            return;
        }
        m_bytesTotal = m_bytesLeft = audioEnd - audioStart;
        // If the old audio began at 4,096 and the new begins at 10,240, the shift is 6,144; a
        // shorter tag gives a negative shift.
        m_audioShift = newAudioStart - audioStart;
        m_copying = true;
        return;
    }
    if (m_bytesLeft > 0) {
        std::vector<char> buffer(static_cast<size_t>(std::min(m_bytesLeft, kCopyChunk)));
        const size_t got = std::fread(buffer.data(), 1, buffer.size(), m_source);
        // A short copy keeps the original.
        if (got != buffer.size() || !WriteTemp(buffer.data(), got)) {
            FailRewrite();
            return;
        }
        m_bytesLeft -= int64_t(got);
        m_progress = m_bytesTotal > 0 ? float(double(m_bytesTotal - m_bytesLeft) / double(m_bytesTotal)) : 1.0f;
        // The last chunk falls through to the ID3v1 block in the same step; a file with no audio
        // gets there without copying.
        if (m_bytesLeft > 0)
            return;
    }
    if (m_writeId3v1 && !m_handler->WriteId3v1(TempStream(), m_song))
        m_error = true;
    CheckFileErrors();
    m_nothingPending = true;
}

bool CMp3TagWriter::WriteTagsInPlace()
{
    DiscardTemp();
    CloseSource();
    m_nothingPending = true;
    const std::string path = WritablePath();
    if (path.empty() || m_handler == nullptr || !m_handler->IsTagWritable() ||
        !WriteTagsInPlace(path, m_song, *m_handler))
        return RearmRewrite();
    Finish();
    return true;
}

bool CMp3TagWriter::RearmRewrite()
{
    // A failed in-place write is followed by the full rewrite; stepping this
    // writer then rewrites the file (or reports why it cannot), never ends
    // as a success that wrote nothing.
    m_copying = false;
    m_bytesLeft = 0;
    m_audioShift = 0;
    if (m_song != nullptr && m_handler != nullptr && OpenSource() && CreateTemp())
        m_nothingPending = false;
    else
        FailRewrite();
    return false;
}

bool CMp3TagWriter::WriteGainInPlace()
{
    DiscardTemp();
    CloseSource();
    m_nothingPending = true;
    const std::string path = WritablePath();
    // Success leaves m_nothingPending true, so the next step only tidies up and calls Finish.
    // RearmRewrite returns false in every case, so a failure is still reported as one while the
    // full rewrite is made ready.
    return (!path.empty() && m_handler != nullptr && WriteGainInPlace(path, m_song, *m_handler)) || RearmRewrite();
}

bool CMp3TagWriter::WriteOverviewInPlace()
{
    DiscardTemp();
    CloseSource();
    m_nothingPending = true;
    const std::string path = WritablePath();
    return (!path.empty() && m_handler != nullptr && WriteOverviewInPlace(path, *m_handler)) || RearmRewrite();
}

bool CMp3TagWriter::WriteMarkersInPlace()
{
    DiscardTemp();
    CloseSource();
    m_nothingPending = true;
    const std::string path = WritablePath();
    // One of the marker items may already be written when this fails; the rewrite that follows
    // writes the whole tag.
    return (!path.empty() && m_handler != nullptr && WriteMarkersInPlace(path, m_song, *m_handler)) || RearmRewrite();
}
