#pragma once

// Reads the entries of a Markers2 text (the base64 of the marker block that
// tags carry) with Python, as a program outside ours would: one line per
// entry of the kind asked for, "index start colour" for "CUE" (the colour
// as hex digits) and "index start end" for "LOOP".
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

inline std::string Markers2Entries(const std::string& markers2, const std::string& kind,
                                   const std::filesystem::path& dir)
{
    static const char kScript[] = R"(import sys, base64, struct
text = ''.join(c for c in sys.argv[1] if c.isalnum() or c in '+/')
text += '=' * (-len(text) % 4)
body = base64.b64decode(text)
kind = sys.argv[2].encode()
i = 2
while i + 5 < len(body):
    end = body.find(b'\0', i)
    if end < 0 or end + 5 > len(body):
        break
    name = body[i:end]
    if not name:
        break
    (n,) = struct.unpack('>I', body[end + 1:end + 5])
    payload = body[end + 5:end + 5 + n]
    if name == kind == b'CUE':
        index, start, colour = struct.unpack('>hiI', payload[:10])
        print(index, start, '%06X' % colour)
    elif name == kind == b'LOOP':
        index, start, stop = struct.unpack('>hii', payload[:10])
        print(index, start, stop)
    i = end + 5 + n
)";
    const std::string script = (dir / "markers2.py").string();
    std::ofstream(script) << kScript;
    const auto result = testsupport::RunCommand({testsupport::SystemPython(), script, markers2, kind});
    EXPECT_EQ(result.status, 0) << result.output;
    return result.output;
}
