// Reads arbitrary bytes as the UTF-8 attributes of a mapping-file element
// (NUL-separated name/value pairs) and as a layout attribute list; the
// template returned is either null or carries the looked-up ids.
#include "core/MessageNames.h"
#include "core/UserIOMessageData.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<std::string> parts(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0)
            parts.emplace_back();
        else
            parts.back() += static_cast<char>(data[i]);
    }
    std::vector<const char*> names, values;
    for (size_t i = 0; i + 1 < parts.size(); i += 2) {
        names.push_back(parts[i].c_str());
        values.push_back(parts[i + 1].c_str());
    }
    auto message = ParseUserIOMessageElement(static_cast<int>(names.size()), names.data(), values.data());
    if (message && (message->id < 0 || message->id > kNumMessages))
        std::abort();

    // The same bytes as UTF-16 text: a name lookup and the decimal reader.
    std::u16string wide;
    for (size_t i = 0; i + 1 < size; i += 2)
        wide += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    const int32_t id = LookupMessageName(wide);
    if (id < 0 || id > kNumMessages)
        std::abort();
    (void)ParseUserIODecimal(wide.c_str());
    (void)ParseUserIODeckSet(wide.c_str());
    return 0;
}
