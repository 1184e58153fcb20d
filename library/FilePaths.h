#pragma once

#include "core/TextConversion.h"

#include <filesystem>
#include <string>
#include <system_error>

// The file system's form of a library path (UTF-16 in the library, UTF-8
// bytes on disk).
inline std::filesystem::path FsPath(const std::u16string& path) { return std::filesystem::path(WideToUtf8(path)); }

// A regular file (a link followed); folders, FIFOs and devices are not.
inline bool IsRegularFile(const std::u16string& path)
{
    std::error_code error;
    return std::filesystem::is_regular_file(FsPath(path), error) && !error;
}
