#pragma once

// Fixtures of the Ogg Vorbis tests: tones made with sox, encoded with oggenc.

#include "core/TextConversion.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace oggtest {

// A tone file of `seconds` at `rate` with `channels`, encoded with the extra
// oggenc arguments; empty when a tool failed.
inline std::string MakeOgg(const testsupport::TempDir& dir, const std::string& name, int rate, int channels,
                           const std::string& seconds, const std::vector<std::string>& oggencArguments = {"-q", "3"})
{
    const std::string wav = (dir / (name + ".wav")).string();
    const std::string ogg = (dir / (name + ".ogg")).string();
    if (testsupport::RunCommand({"sox", "-n", "-r", std::to_string(rate), "-c", std::to_string(channels), "-b", "16",
                                 "-e", "signed", wav, "synth", seconds, "sine", "440", "sine", "660", "vol", "0.5"})
            .status != 0)
        return {};
    std::vector<std::string> command{"oggenc", "-Q"};
    command.insert(command.end(), oggencArguments.begin(), oggencArguments.end());
    command.insert(command.end(), {wav, "-o", ogg});
    if (testsupport::RunCommand(command).status != 0)
        return {};
    return ogg;
}

inline std::u16string Wide(const std::string& path)
{
    return Utf8ToWide(path);
}

} // namespace oggtest

#define REQUIRE_OGG_TOOLS()            \
    do {                               \
        REQUIRE_TOOL("sox");           \
        REQUIRE_TOOL("oggenc");        \
    } while (0)

#include "formats/TagWriter.h"
#include "library/songs/SongInfo.h"

#include <memory>

namespace oggtest {

// Drives a full tag write of the song the way the song writer does; the
// number of steps it took (-1 when it did not finish).
inline int WriteAllTags(CSongInfo* song, std::string* lastError = nullptr);

} // namespace oggtest

#include "formats/OggVorbisTagWriter.h"

inline int oggtest::WriteAllTags(CSongInfo* song, std::string* lastError)
{
    std::unique_ptr<CTagWriter> writer(song->CreateTagWriter());
    if (writer == nullptr)
        return -1;
    int steps = 0;
    while (!writer->IsDone() && steps < 100000) {
        writer->WriteAllTagsStep();
        ++steps;
    }
    if (lastError != nullptr)
        if (auto* ogg = dynamic_cast<COggVorbisTagWriter*>(writer.get()))
            *lastError = ogg->GetLastError();
    return writer->IsDone() ? steps : -1;
}
