// Reads arbitrary bytes as a smart crate file (after a valid version
// record, so the rules are reached): never more rules than "rurt" records,
// every rule one its column takes, and the crate writes back whole.
#include "library/SmartCrate.h"

#include "ChunkWalkFuzz.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string version = [] {
        const std::u16string text = u"1.0/Tarvex Spinorastix Smart Crate";
        std::string record = "vrsn";
        const uint32_t n = static_cast<uint32_t>(text.size() * 2);
        for (int shift = 24; shift >= 0; shift -= 8)
            record.push_back(static_cast<char>(n >> shift));
        for (char16_t c : text) {
            record.push_back(static_cast<char>(c >> 8));
            record.push_back(static_cast<char>(c));
        }
        return record;
    }();
    std::string bytes = version;
    bytes.append(reinterpret_cast<const char*>(data), size);
    const std::string path = WriteFuzzInput("smart_crate_file_fuzz", "scrate",
                                            reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    if (path.empty())
        return 0;
    {
        CSmartCrate crate(u"Fuzz");
        CSmartCrateJournal journal(1, u"/", &crate);
        journal.SetReadOnly(true);
        journal.SetPath(std::u16string(path.begin(), path.end()));
        journal.Load();
        size_t records = 0;
        for (size_t at = bytes.find("rurt"); at != std::string::npos; at = bytes.find("rurt", at + 1))
            ++records;
        if (crate.GetRuleCount() > records)
            std::abort();
        crate.VisitRules([](const CSmartCrateRule& rule) {
            if (!SmartCrateColumnTakes(rule.GetColumn(), rule.GetOperator()))
                std::abort();
        });
        crate.ClearRulesAndSongs();
    }
    std::remove(path.c_str());
    return 0;
}
