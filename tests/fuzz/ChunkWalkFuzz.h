// The body shared by the chunk-walk fuzz targets: the input is a whole
// file. Reading the song record, its samples, its stored overview and
// picture, and a full tag write of the file must stay inside the file and
// allocate within bounds.
#pragma once

#include "deck/beatgrid/BeatGridHolder.h"
#include "formats/BufferReader.h"
#include "formats/TagWriter.h"
#include "library/songs/SongInfo.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

// Writes the input to /tmp/NAME_<pid>.EXTENSION; the path, or empty when
// the file cannot be written.
inline std::string WriteFuzzInput(const char* name, const char* extension, const uint8_t* data, size_t size)
{
    const std::string path = std::string("/tmp/") + name + "_" + std::to_string(::getpid()) + "." + extension;
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return {};
    if (size)
        std::fwrite(data, 1, size, file);
    std::fclose(file);
    return path;
}

// Writes the input to a file named NAME_<pid>.EXTENSION and runs a song
// record of type Record over it.
template <class Record>
int FuzzChunkWalk(const char* name, const char* extension, const uint8_t* data, size_t size)
{
    static bool installed = (InstallSongBeatGridHolders(), true);
    (void)installed;
    const std::string path = WriteFuzzInput(name, extension, data, size);
    if (path.empty())
        return 0;
    const std::u16string wide(path.begin(), path.end());
    auto* song = new Record(0, wide.c_str(), false);
    song->AddRef();
    song->ReadSongInfo();
    if (song->IsInformationReady() && song->GetLengthSamples() > 0) {
        std::unique_ptr<CBufferReader> reader(song->CreateBufferReader(nullptr, false));
        std::vector<float> frames(2 * 4096);
        const double length = song->GetLengthSamples();
        for (int32_t first : {0, int32_t(length) - 100, int32_t(length) + 10})
            if (first >= 0)
                reader->ReadInterleaved(frames.data(), first, 4096);
    }
    song->ReadOverviewFromTags();
    song->ReadTagLayout();
    {
        std::unique_ptr<CTagWriter> writer(song->CreateTagWriter());
        if (writer != nullptr && !writer->WriteTagsInPlace())
            for (int step = 0; step < 10000 && !writer->IsDone(); ++step)
                writer->WriteAllTagsStep();
    }
    song->Release();
    std::remove(path.c_str());
    return 0;
}
