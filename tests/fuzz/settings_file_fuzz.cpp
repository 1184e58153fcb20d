// Parses arbitrary bytes as a settings file, then checks that what the
// parser kept survives formatting and parsing again unchanged.
#include "platform/SettingsFile.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto entries = platform::ParseSettingsText(text);
    const auto again = platform::ParseSettingsText(platform::FormatSettingsText(entries));
    if (again.size() != entries.size())
        std::abort();
    for (size_t i = 0; i < entries.size(); ++i) {
        if (again[i].name != entries[i].name || again[i].value.bytes != entries[i].value.bytes ||
            again[i].value.kind != entries[i].value.kind)
            std::abort();
    }
    return 0;
}
