// audiodump FILE OUT.wav [--shuffle]
//
// FILE may be a CD track, "cdrom:sr0/Track 1" ("cdrom:image/Track 1" for the
// disc image named by TARVEX_CD_IMAGE).
//
// Opens an audio file through its format's song record and buffer reader,
// decodes every block of the song the way a deck's reader does and writes
// what the reader delivered as a 32-bit float WAV file (the song's rate and
// channel count), block by block as they are decoded: memory stays the same
// whatever the length of the track. A file that holds no audio is an error
// (status 1, no output written). --shuffle fills the blocks of each run of
// kShuffleRun blocks in a shuffled order (each one a seek) to show that the
// order does not change the output. A song that
// reading marked corrupt is still written; its corrupt text goes to stderr.
#include "core/TextConversion.h"
#include "deck/cache/BufferParameters.h"
#include "deck/cache/VAdariroDodAzadoz.h"
#include "formats/AudioCDInfo.h"
#include "formats/BufferReader.h"
#include "formats/FloatWaveWriter.h"
#include "formats/SongFormats.h"
#include "library/songs/SongInfo.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <vector>

// Why the file cannot be read (0 when its first byte can be, or it is
// empty): missing, not allowed, a folder.
int ReadError(const std::string& path)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return errno != 0 ? errno : EIO;
    errno = 0;
    int error = 0;
    if (std::fgetc(file) == EOF && std::ferror(file) != 0)
        error = errno != 0 ? errno : EIO;
    std::fclose(file);
    return error;
}

int main(int argc, char** argv)
{
    bool shuffle = false;
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--shuffle") == 0)
            shuffle = true;
        else
            paths.emplace_back(argv[i]);
    }
    if (paths.size() != 2) {
        std::fprintf(stderr, "usage: audiodump FILE OUT.wav [--shuffle]\n");
        return 2;
    }
    const std::u16string path = PathFromBytes(paths[0]);
    CSongInfo* song = CreateSongInfoForPath(0, path.c_str(), false);
    // A file that is missing or cannot be read is named at once.
    if (song != nullptr && path.rfind(CAudioCDInfo::kPathPrefix, 0) != 0) {
        const int error = ReadError(paths[0]);
        if (error != 0) {
            std::fprintf(stderr, "audiodump: %s: cannot be read: %s\n", paths[0].c_str(), std::strerror(error));
            song->AddRef();
            song->Release();
            return 1;
        }
    }
    if (song == nullptr)
        song = CreateAudioCDTrackForPath(path.c_str());
    if (song == nullptr) {
        std::fprintf(stderr, "audiodump: %s: not a supported file\n", paths[0].c_str());
        return 1;
    }
    song->AddRef();
    song->ReadSongInfo();
    // An MP3 record learns its facts from the frame scan: run its steps
    // here, as a deck's reader thread does.
    if (song->GetFileKind() == CSongInfo::kFileKindMp3) {
        for (int step = 0; step < 1000000 && !song->IsInformationReady(); ++step)
            song->Run();
    }
    if (!song->IsInformationReady() || !(song->GetSampleRate() > 0.0)) {
        std::fprintf(stderr, "audiodump: %s: no audio could be read\n", paths[0].c_str());
        song->Release();
        return 1;
    }
    // A file without a stream (empty, a tag alone, other data) is an
    // error, not an empty WAV.
    if (song->IsUnsupported() || !(song->GetLengthSamples() >= 1.0)) {
        const std::optional<std::u16string> why = song->GetCorruptMessage();
        std::fprintf(stderr, "audiodump: %s: the file holds no audio%s%s\n", paths[0].c_str(), why ? ": " : "",
                     why ? WideToUtf8(*why).c_str() : "");
        song->Release();
        return 1;
    }

    int status = 0;
    {
        CBufferParameters parameters = CBufferParameters::ForSampleSlot();
        VAdariroDodAzadoz cache(&parameters);
        // The reader's output as it is, without the cache's check filter.
        cache.SetFilterBypassForTesting(true);
        cache.SetSong(song);
        std::unique_ptr<CBufferReader> reader(song->CreateBufferReader(&cache, false));
        if (reader == nullptr) {
            std::fprintf(stderr, "audiodump: %s: the format has no reader\n", paths[0].c_str());
            status = 1;
        } else {
            const int channels = song->IsStereo() ? 2 : 1;
            const int64_t frames = static_cast<int64_t>(song->GetLengthSamples());
            const int32_t blockFrames = cache.GetFramesPerBlock();
            const int32_t blocks = cache.GetLastBlock() + 1;
            // Blocks are decoded a run at a time (shuffled within the run
            // when asked), then written in order; a block that could not be
            // read is written as silence.
            constexpr int32_t kShuffleRun = 16;
            const size_t blockSamples = static_cast<size_t>(blockFrames) * static_cast<size_t>(channels);
            std::vector<float> run(blockSamples * kShuffleRun, 0.0f);
            std::vector<int32_t> order;
            std::mt19937 random(20261214u);
            CFloatWaveWriter writer;
            int32_t partial = 0;
            bool written = writer.Open(paths[1], channels, static_cast<uint32_t>(song->GetSampleRate()));
            for (int32_t runStart = 0; written && runStart < blocks; runStart += kShuffleRun) {
                const int32_t runBlocks = std::min(kShuffleRun, blocks - runStart);
                order.resize(static_cast<size_t>(runBlocks));
                std::iota(order.begin(), order.end(), runStart);
                if (shuffle)
                    std::shuffle(order.begin(), order.end(), random);
                for (const int32_t index : order) {
                    float* out = &run[static_cast<size_t>(index - runStart) * blockSamples];
                    CDecodedBlock* block = cache.RingBlock(index);
                    if (!reader->FillBlock(block, index)) {
                        ++partial;
                        std::fill_n(out, blockSamples, 0.0f);
                        continue;
                    }
                    if (block->IsPartial())
                        ++partial;
                    for (int32_t f = 0; f < blockFrames; ++f) {
                        out[static_cast<size_t>(f * channels)] = block->left[static_cast<size_t>(f)];
                        if (channels == 2)
                            out[static_cast<size_t>(f * channels + 1)] = block->right[static_cast<size_t>(f)];
                    }
                }
                for (int32_t k = 0; written && k < runBlocks; ++k) {
                    const int64_t first = static_cast<int64_t>(runStart + k) * blockFrames;
                    const int64_t count = std::clamp<int64_t>(frames - first, 0, blockFrames);
                    written = writer.Write(&run[static_cast<size_t>(k) * blockSamples], static_cast<size_t>(count));
                }
            }
            if (partial > 0)
                std::fprintf(stderr, "audiodump: %d block(s) came up short\n", partial);
            if (!written || !writer.Close()) {
                std::fprintf(stderr, "audiodump: cannot write %s: %s\n", paths[1].c_str(), writer.Error().c_str());
                writer.Abandon();
                status = 1;
            }
        }
        reader.reset();
        cache.SetSong(nullptr);
    }
    // What decoding found wrong with the file (the song stays playable).
    if (song->IsCorrupt()) {
        const std::optional<std::u16string> why = song->GetCorruptMessage();
        std::fprintf(stderr, "audiodump: %s: marked corrupt%s%s\n", paths[0].c_str(), why ? ": " : "",
                     why ? WideToUtf8(*why).c_str() : "");
    }
    song->Release();
    return status;
}
