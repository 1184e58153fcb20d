// Lists arbitrary bytes as a library record file through the journal's
// record reader: it must end, stay within its buffers and never nest deeper
// than its limit.
#include "library/RecordDump.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::FILE* file = std::tmpfile();
    if (!file)
        return 0;
    if (size != 0)
        std::fwrite(data, 1, size, file);
    std::rewind(file);
    std::string out;
    const RecordDumpSummary summary = DumpRecordFile(file, out);
    std::fclose(file);
    if (summary.topLevelRecords > size / 8 + 1)
        std::abort();
    return 0;
}
