/*
 * Compares a buffer's leading bytes with the JFIF and PNG signatures, and fetches such a buffer
 * from a file.
 */
#include "formats/ImageKind.h"

#include "core/FileReader.h"

#include <algorithm>
#include <cstring>

bool IsJfifStream(const uint8_t* head, size_t length)
{
    return length >= 11 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF && head[3] == 0xE0 &&
           std::memcmp(head + 6, "JFIF", 5) == 0;
}

bool IsPngFile(const uint8_t* head, size_t length)
{
    return length >= 8 && std::memcmp(head, "\x89PNG\r\n\x1a\n", 8) == 0;
}

std::string ReadFileHead(const std::u16string& path, size_t length)
{
    Tarvex::CFileReader file(path);
    const int64_t size = file.GetSize();
    if (file.HasError() || size <= 0)
        return {};
    std::string head(std::min(size_t(size), length), '\0');
    // A short read also returns empty, so the zero filler in head never passes for file data.
    if (!file.SeekSet(0) || file.Read(head.data(), int64_t(head.size())) != int64_t(head.size()))
        return {};
    return head;
}
