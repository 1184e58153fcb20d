#include "formats/OggVorbisInfo.h"

#include "core/DateTimeText.h"
#include "core/TextConversion.h"
#include "formats/OggVorbisBufferReader.h"
#include "formats/LengthText.h"
#include "formats/OggVorbisComments.h"
#include "formats/OggVorbisTagWriter.h"
#include "formats/SongInfoText.h"

#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <mutex>

COggVorbisInfo::COggVorbisInfo(uint16_t volumeKey, const char16_t* path)
    : CSongInfo(volumeKey, path, true), m_decoder(std::make_unique<OggVorbis_File>())
{
    SetFileKind(kFileKindOggVorbis);
}

COggVorbisInfo::~COggVorbisInfo()
{
    CloseFile();
}

bool COggVorbisInfo::OpenFile()
{
    CloseFile();
    m_notOggVorbis = false;
    if (!HasPath())
        return false;
    FILE* file = std::fopen(WideToUtf8(GetPath()).c_str(), "rb");
    if (file == nullptr)
        return false;
    if (ov_open(file, m_decoder.get(), nullptr, 0) != 0) {
        std::fclose(file);
        m_notOggVorbis = true;
        return false;
    }
    // Counted like every other format's open, so the song writer defers the
    // song while it is read.
    m_open = true;
    IncrementOpenFileCount();
    if (!ov_seekable(m_decoder.get())) {
        CloseFile();
        m_notOggVorbis = true;
        return false;
    }
    return true;
}

void COggVorbisInfo::CloseFile()
{
    if (!m_open)
        return;
    ov_clear(m_decoder.get());
    m_open = false;
    DecrementOpenFileCount();
}

// The file's size in bytes: its end, as a file opened with "rb" finds it; 0
// when it does not open.
int64_t COggVorbisInfo::FileSizeOf(const char16_t* path)
{
    FILE* file = std::fopen(WideToUtf8(path).c_str(), "rb");
    if (file == nullptr)
        return 0;
    int64_t size = 0;
    if (std::fseek(file, 0, SEEK_END) == 0)
        size = std::max<int64_t>(0, static_cast<int64_t>(std::ftell(file)));
    std::fclose(file);
    return size;
}

// The size text ("%03.1fMB") and the size column (bytes, at most 2^31 - 1).
void COggVorbisInfo::SetSizeAndText(int64_t bytes)
{
    SetSizeText(FormatSizeText(static_cast<double>(bytes)).c_str());
    const int32_t size = static_cast<int32_t>(std::min<int64_t>(bytes, INT32_MAX));
    std::lock_guard<CLock> guard(SongDataLock());
    SetValue(kColumnByteSize, &size, false, sizeof(size));
}

std::vector<std::string> COggVorbisInfo::GetOpenComments()
{
    std::vector<std::string> comments;
    if (!m_open)
        return comments;
    const vorbis_comment* list = ov_comment(m_decoder.get(), -1);
    if (list == nullptr)
        return comments;
    for (int i = 0; i < list->comments; ++i) {
        const int length = list->comment_lengths != nullptr ? list->comment_lengths[i] : 0;
        if (list->user_comments[i] == nullptr || length < 0)
            comments.emplace_back();
        else
            comments.emplace_back(list->user_comments[i], static_cast<size_t>(length));
    }
    return comments;
}

void COggVorbisInfo::ReadSongInfo()
{
    CheckFileExists();
    if (HasPath())
        SetFileTime(GetFileModificationTime(GetPath()));
    if (OpenFile()) {
        ApplyVorbisComments(this, GetOpenComments());
        const vorbis_info* info = ov_info(m_decoder.get(), -1);
        if (info != nullptr) {
            const double rate = static_cast<double>(info->rate);
            SetSampleRate(rate);
            SetSampleRateText(FormatSampleRateText(rate).c_str());
            SetBitrateText(FormatBitrateText(static_cast<double>(info->bitrate_nominal) / 1000.0).c_str());
            SetStereo(info->channels > 1);
            const ogg_int64_t total = ov_pcm_total(m_decoder.get(), -1);
            const double frames = total > 0 ? static_cast<double>(total) : 0.0;
            SetLengthSamples(frames);
            SetLengthText(FormatLengthText(rate > 0.0 ? frames / rate : 0.0).c_str());
            SetSizeAndText(FileSizeOf(GetPath().c_str()));
            SetInformationReady(true);
        }
        CloseFile();
    } else if (m_notOggVorbis) {
        // The file is there but holds no playable stream: say so, rather
        // than leave a song that never becomes ready and plays nothing.
        // (A file that does not open at all is the missing flag's business.)
        SetCorrupt(true, kNotPlayableText);
        SetUnsupported(true, kNotPlayableText, nullptr);
    }
    SetTagsRead(true);
    SetMarkersRead(true);
    DefaultTitleFromFileName();
}

CBufferReader* COggVorbisInfo::CreateBufferReader(VAdariroDodAzadoz* cache, bool raisePriority)
{
    return new COggVorbisBufferReader(this, cache, raisePriority);
}

CTagWriter* COggVorbisInfo::CreateTagWriter()
{
    return new COggVorbisTagWriter(this);
}

void COggVorbisInfo::ReadOverviewFromTags()
{
    // A deck asks before it loads the song, also while a tag write for it
    // waits and its information is not read again. The file is opened on a
    // decoder state of its own: a tag read of the record may run meanwhile.
    if (!HasPath())
        return;
    FILE* file = std::fopen(WideToUtf8(GetPath()).c_str(), "rb");
    if (file == nullptr)
        return;
    OggVorbis_File decoder;
    if (ov_open(file, &decoder, nullptr, 0) != 0) {
        std::fclose(file);
        return;
    }
    IncrementOpenFileCount();
    std::vector<std::string> comments;
    if (const vorbis_comment* list = ov_comment(&decoder, -1)) {
        for (int i = 0; i < list->comments; ++i) {
            const int length = list->comment_lengths != nullptr ? list->comment_lengths[i] : 0;
            if (list->user_comments[i] != nullptr && length > 0)
                comments.emplace_back(list->user_comments[i], static_cast<size_t>(length));
        }
    }
    ov_clear(&decoder);
    DecrementOpenFileCount();
    ApplyOverviewComment(this, comments);
}
