#pragma once

#include <cstddef>

// The built-in controller mapping documents: every audio/mappings/NAME.xml,
// embedded at build time as it stands (cmake/EmbedMappings.cmake), in the
// format of the user's mapping files. A document belongs to the table row
// whose USB ids begin its name ("15e4-0077-numark-mixtrack-pro" is the row
// of vendor 0x15E4, product 0x0077). Constant data, any thread may read it.
struct SBuiltInMappingText {
    const char* name; // the file name without ".xml"
    const char* text; // `length` bytes, then a zero byte
    size_t length;
};

// In name order; the last entry has a null name.
extern const SBuiltInMappingText kBuiltInMappingTexts[];
