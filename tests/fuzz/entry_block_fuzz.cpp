// Fuzz target of the flat entry block reader: any bytes, read in both byte
// orders, must never read outside the input; whatever is read must write
// back to a block that reads again to the same values.
#include "library/songs/Entry.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

void RoundTrip(const uint8_t* data, size_t size, bool bigEndian)
{
    CSongEntryData* entry = new CSongEntryData;
    entry->AddRef();
    entry->Deserialize(data, size, bigEndian);
    // Display texts of every column must be makeable.
    for (ColumnId column = 0; column < kColumnCount; ++column)
        (void)entry->GetText(column);
    const std::vector<uint8_t> block = entry->SerializeToVector(bigEndian);
    if (!block.empty()) {
        CSongEntryData* again = new CSongEntryData;
        again->AddRef();
        again->Deserialize(block.data(), block.size(), bigEndian);
        Check(again->SerializeToVector(bigEndian) == block);
        CSongEntryData* copy = new CSongEntryData;
        copy->AddRef();
        copy->CopyFrom(again);
        Check(copy->SerializeToVector(!bigEndian) == again->SerializeToVector(!bigEndian));
        copy->Release();
        again->Release();
    }
    entry->Release();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Read from an exactly-sized copy so that any overread is caught.
    std::vector<uint8_t> exact(data, data + size);
    const uint8_t* bytes = exact.empty() ? nullptr : exact.data();
    RoundTrip(bytes, size, true);
    RoundTrip(bytes, size, false);
    return 0;
}
