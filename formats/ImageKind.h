#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// What kind of picture a file's first bytes show: a JPEG in the JFIF form
// (FF D8 FF E0, then "JFIF" and 0x00 at byte 6) or a PNG (its 8-byte
// signature). Both answer false for fewer bytes than they check.
bool IsJfifStream(const uint8_t* head, size_t length);
bool IsPngFile(const uint8_t* head, size_t length);

// The first bytes of the file at `path` (as many as it has, at most
// `length`); empty when it does not open.
std::string ReadFileHead(const std::u16string& path, size_t length);
