// Parses arbitrary bytes as a mount table; every drive found must have a
// mount point that is absolute and a root text that ends in '/'.
#include "platform/Drives.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (const platform::Drive& drive : platform::ParseMountInfo(text)) {
        if (drive.mountPoint.empty() || drive.mountPoint[0] != '/' || drive.rootText.empty() ||
            drive.rootText.back() != '/')
            std::abort();
    }
    return 0;
}
