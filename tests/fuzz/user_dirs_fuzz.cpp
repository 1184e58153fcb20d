// Parses arbitrary bytes as a user-dirs.dirs file; a Music folder found is
// always an absolute path.
#include "platform/Shell.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string music = platform::ParseUserDirsMusic(text, "/home/dj");
    if (!music.empty() && music[0] != '/')
        std::abort();
    return 0;
}
