#include "formats/Mp3TagWriter.h"

#include "core/TextConversion.h"
#include "formats/ID3TagHandler.h"
#include "formats/Mp3Info.h"
#include "library/songs/SongInfo.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const
    {
        if (file)
            std::fclose(file);
    }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// A new file beside the path, made with O_EXCL under a unique name.
FilePtr CreateBeside(const std::string& path, std::string& created, mode_t mode)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = path + ".tmp";
        if (attempt > 0)
            name += std::to_string(::getpid()) + "_" + std::to_string(attempt);
        const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return nullptr;
        }
        std::FILE* file = ::fdopen(fd, "w+b");
        if (!file) {
            ::close(fd);
            ::unlink(name.c_str());
            return nullptr;
        }
        created = name;
        return FilePtr(file);
    }
    return nullptr;
}

} // namespace

bool CMp3TagWriter::WriteTags(const std::string& utf8Path, CSongInfo* song, CID3TagHandler& handler)
{
    if (song == nullptr || !handler.IsTagWritable())
        return false;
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
        char tag[3] = {};
        const bool atEnd = ::fseeko(file.get(), -128, SEEK_END) == 0 && std::fread(tag, 1, 3, file.get()) == 3 &&
                           std::memcmp(tag, "TAG", 3) == 0;
        if (atEnd ? ::fseeko(file.get(), -128, SEEK_END) != 0 : ::fseeko(file.get(), 0, SEEK_END) != 0)
            return false;
        if (!handler.WriteId3v1(file.get(), song))
            return false;
    }
    if (std::fflush(file.get()) != 0)
        return false;
    ::fsync(::fileno(file.get()));
    return std::fclose(file.release()) == 0;
}

bool CMp3TagWriter::WriteGainInPlace(const std::string& utf8Path, CSongInfo* song, CID3TagHandler& handler)
{
    if (song == nullptr)
        return false;
    FilePtr file(std::fopen(utf8Path.c_str(), "r+b"));
    const double factor = song->GetStoredGain();
    return file && handler.UpdateGainInPlace(file.get(), factor > 0 ? 20.0 * std::log10(factor) : -64.0);
}

bool CMp3TagWriter::WriteOverviewInPlace(const std::string& utf8Path, CID3TagHandler& handler)
{
    FilePtr file(std::fopen(utf8Path.c_str(), "r+b"));
    return file && handler.UpdateOverviewInPlace(file.get());
}

bool CMp3TagWriter::WriteMarkersInPlace(const std::string& utf8Path, CSongInfo* song, CID3TagHandler& handler)
{
    bool markers = false;
    {
        FilePtr file(std::fopen(utf8Path.c_str(), "r+b"));
        markers = file && handler.UpdateMarkersInPlace(file.get(), song);
    }
    FilePtr file(std::fopen(utf8Path.c_str(), "r+b"));
    const bool markers2 = file && handler.UpdateMarkers2InPlace(file.get(), song);
    return markers && markers2;
}

bool CMp3TagWriter::RewriteFile(const std::string& utf8Path, CSongInfo* song, CID3TagHandler& handler)
{
    if (song == nullptr || !handler.IsTagWritable())
        return false;
    FilePtr input(std::fopen(utf8Path.c_str(), "rb"));
    if (!input)
        return false;
    struct stat info {};
    if (::fstat(::fileno(input.get()), &info) != 0)
        return false;
    const int64_t fileSize = info.st_size;
    // An ID3v1 block at the end is written anew after the audio.
    bool hasId3v1 = false;
    if (fileSize >= 128) {
        char tag[3] = {};
        if (::fseeko(input.get(), fileSize - 128, SEEK_SET) == 0 && std::fread(tag, 1, 3, input.get()) == 3)
            hasId3v1 = std::memcmp(tag, "TAG", 3) == 0;
        ::fseeko(input.get(), 0, SEEK_SET);
    }
    std::string tempPath;
    FilePtr output = CreateBeside(utf8Path, tempPath, info.st_mode & 0777);
    if (!output)
        return false;
    auto fail = [&]() {
        output.reset();
        ::unlink(tempPath.c_str());
        return false;
    };
    if (!handler.WriteNewTag(output.get(), input.get(), song))
        return fail();
    const int64_t audioStart = ::ftello(input.get());
    const int64_t audioEnd = hasId3v1 ? fileSize - 128 : fileSize;
    if (audioStart < 0 || audioStart > audioEnd)
        return fail();
    std::vector<char> buffer(static_cast<size_t>(kCopyChunk));
    int64_t remaining = audioEnd - audioStart;
    while (remaining > 0) {
        const size_t want = static_cast<size_t>(std::min<int64_t>(remaining, int64_t(buffer.size())));
        const size_t got = std::fread(buffer.data(), 1, want, input.get());
        if (got != want || std::fwrite(buffer.data(), 1, got, output.get()) != got)
            return fail(); // a short copy keeps the original
        remaining -= int64_t(got);
    }
    if (hasId3v1 && !handler.WriteId3v1(output.get(), song))
        return fail();
    if (std::fflush(output.get()) != 0 || ::fsync(::fileno(output.get())) != 0 || std::ferror(output.get()))
        return fail();
    if (std::fclose(output.release()) != 0) {
        ::unlink(tempPath.c_str());
        return false;
    }
    input.reset();
    if (::rename(tempPath.c_str(), utf8Path.c_str()) != 0) {
        ::unlink(tempPath.c_str());
        return false;
    }
    return true;
}

CMp3TagWriter::CMp3TagWriter(CSongInfo* song, CID3TagHandler* handler) : CTagWriter(song), m_handler(handler)
{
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
    m_error = true;
    m_nothingPending = true;
}

void CMp3TagWriter::WriteAllTagsStep()
{
    if (IsDone())
        return;
    if (m_nothingPending) {
        CheckFileErrors();
        if (m_error || m_temp == nullptr)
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
        struct stat info {};
        if (::fstat(::fileno(m_source), &info) != 0) {
            FailRewrite();
            return;
        }
        const int64_t fileSize = info.st_size;
        bool fileHasId3v1 = false;
        if (fileSize >= 128) {
            char tag[3] = {};
            if (::fseeko(m_source, fileSize - 128, SEEK_SET) == 0 && std::fread(tag, 1, 3, m_source) == 3)
                fileHasId3v1 = std::memcmp(tag, "TAG", 3) == 0;
        }
        // An ID3v1 block is written anew after the audio, never lost.
        m_writeId3v1 = fileHasId3v1 || m_handler->HasId3v1();
        const int64_t audioEnd = fileHasId3v1 ? fileSize - 128 : fileSize;
        if (::fseeko(m_source, 0, SEEK_SET) != 0 || !m_handler->WriteNewTag(m_temp, m_source, m_song)) {
            FailRewrite();
            return;
        }
        const int64_t audioStart = ::ftello(m_source);
        const int64_t newAudioStart = ::ftello(m_temp);
        if (audioStart < 0 || newAudioStart < 0 || audioStart > audioEnd || CheckFileErrors() || m_error) {
            FailRewrite();
            return;
        }
        m_bytesTotal = m_bytesLeft = audioEnd - audioStart;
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
        if (m_bytesLeft > 0)
            return;
    }
    if (m_writeId3v1 && !m_handler->WriteId3v1(m_temp, m_song))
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
        return false;
    Finish();
    return true;
}

bool CMp3TagWriter::WriteGainInPlace()
{
    DiscardTemp();
    CloseSource();
    m_nothingPending = true;
    const std::string path = WritablePath();
    return !path.empty() && m_handler != nullptr && WriteGainInPlace(path, m_song, *m_handler);
}

bool CMp3TagWriter::WriteOverviewInPlace()
{
    DiscardTemp();
    CloseSource();
    m_nothingPending = true;
    const std::string path = WritablePath();
    return !path.empty() && m_handler != nullptr && WriteOverviewInPlace(path, *m_handler);
}

bool CMp3TagWriter::WriteMarkersInPlace()
{
    DiscardTemp();
    CloseSource();
    m_nothingPending = true;
    const std::string path = WritablePath();
    return !path.empty() && m_handler != nullptr && WriteMarkersInPlace(path, m_song, *m_handler);
}
