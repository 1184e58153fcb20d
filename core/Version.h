#pragma once

#include <cstdint>
#include <string>

// The program's version record {major, minor, build, revision} and its two
// texts.
struct VersionRecord {
    uint32_t major;
    uint32_t minor;
    uint32_t build;
    uint32_t revision;
};

constexpr VersionRecord kVersion = {1, 2, 1, 0};

// "Version 1.2.1 (10201000)": the record, then the numbers run together.
std::u16string GetVersionText();
// The four numbers printed one after another and read as a decimal: 1210.
uint32_t GetVersionNumber();
