#include "formats/OggVorbisBufferReader.h"

#include "core/TextConversion.h"
#include "formats/OggVorbisInfo.h"
#include "library/songs/SongInfo.h"

#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cstdio>

namespace {

// Holes in a row after which a read gives up (a damaged stretch that yields
// no audio at all must not spin the reader).
constexpr int kMaxHolesInRow = 64;

} // namespace

COggVorbisBufferReader::COggVorbisBufferReader(CSongInfo* song, VAdariroDodAzadoz* cache, bool raisePriority)
    : CBufferReader(song, cache, raisePriority)
{
    OpenStream();
    SetInterleavedMode(false);
}

COggVorbisBufferReader::~COggVorbisBufferReader()
{
    // The worker must be gone before the decoder state goes.
    StopThread();
    CloseStream();
}

bool COggVorbisBufferReader::OpenStream()
{
    CloseStream();
    CSongInfo* song = GetSong();
    if (song == nullptr || !song->HasPath())
        return false;
    song->IncrementOpenFileCount();
    m_holdsOpenCount = true;
    FILE* file = std::fopen(WideToUtf8(song->GetPath()).c_str(), "rb");
    if (file == nullptr) {
        CloseStream();
        return false;
    }
    auto decoder = std::make_unique<OggVorbis_File>();
    if (ov_open(file, decoder.get(), nullptr, 0) != 0) {
        std::fclose(file); // ov_open leaves the file to us when it fails
        CloseStream();
        song->SetCorrupt(true, COggVorbisInfo::kNotPlayableText);
        return false;
    }
    m_decoder = std::move(decoder);
    if (!ov_seekable(m_decoder.get())) {
        CloseStream();
        song->SetCorrupt(true, COggVorbisInfo::kNotPlayableText);
        return false;
    }
    return true;
}

void COggVorbisBufferReader::CloseStream()
{
    if (m_decoder != nullptr) {
        ov_clear(m_decoder.get()); // closes the file too
        m_decoder.reset();
    }
    if (m_holdsOpenCount) {
        m_holdsOpenCount = false;
        if (GetSong() != nullptr)
            GetSong()->DecrementOpenFileCount();
    }
}

int32_t COggVorbisBufferReader::ReadFrames(float* left, float* right, int32_t firstFrame, int32_t count)
{
    if (count <= 0)
        return 0;
    const bool twoChannels = GetChannels() == 2 || (GetChannels() == 0 && GetSong() != nullptr && GetSong()->IsStereo());
    auto zeroFrom = [&](int32_t from) {
        std::fill(left + from, left + count, 0.0f);
        if (twoChannels && right != nullptr)
            std::fill(right + from, right + count, 0.0f);
    };
    // A failed seek would decode from wherever the decoder stands: silence
    // and a short read instead (the block stays partial and is asked again).
    // Blocks read in order continue where the decoder stands: a seek there
    // would decode the page before again for nothing.
    if (m_decoder == nullptr || firstFrame < 0 ||
        (ov_pcm_tell(m_decoder.get()) != firstFrame && ov_pcm_seek(m_decoder.get(), firstFrame) != 0)) {
        zeroFrom(0);
        return 0;
    }
    int32_t done = 0;
    int holesInRow = 0;
    while (done < count) {
        float** pcm = nullptr;
        int link = 0;
        const long n = ov_read_float(m_decoder.get(), &pcm, count - done, &link);
        if (n == OV_HOLE) {
            // A gap in the data: vorbisfile goes on after it.
            ++m_holes;
            if (++holesInRow > kMaxHolesInRow)
                break;
            continue;
        }
        if (n <= 0 || n > count - done)
            break;
        holesInRow = 0;
        const vorbis_info* info = ov_info(m_decoder.get(), link);
        const int linkChannels = info != nullptr ? info->channels : 1;
        std::copy_n(pcm[0], n, left + done);
        if (twoChannels && right != nullptr)
            std::copy_n(linkChannels >= 2 ? pcm[1] : pcm[0], n, right + done);
        done += static_cast<int32_t>(n);
    }
    if (done == count)
        return count;
    zeroFrom(done);
    return 0;
}
