// The built-in mapping documents of the controllers of the hardware table:
// this program's own, in the format of the user's mapping files, embedded
// from audio/mappings/ and attached to their rows by the table.
#include "audio/HardwareControllerTable.h"
#include "control/MIDIManager.h"

#include <mutex>

namespace {

std::mutex gOverrideLock;
std::string gOverride; // under gOverrideLock

} // namespace

void SetBuiltInMappingOverride(const std::string& document)
{
    std::lock_guard<std::mutex> guard(gOverrideLock);
    gOverride = document;
}

std::vector<std::string> BuiltInMappingDocuments(const CHardwareControllerInfo& row)
{
    {
        std::lock_guard<std::mutex> guard(gOverrideLock);
        if (!gOverride.empty())
            return {gOverride};
    }
    std::vector<std::string> documents;
    for (int32_t i = 0; row.builtInMappings && i < row.builtInMappingCount; ++i)
        documents.emplace_back(row.builtInMappings[i].text, row.builtInMappings[i].length);
    return documents;
}
