#pragma once

#include "gui/toolkit/SkinImages.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// The skin images built into the program (drawn at build time by the skin
// generator under gui/toolkit/skin). The table is made on the first call;
// each image's pixels are decoded when first asked for (CSkinImage::Pixels)
// and kept for the life of the process.
//
// Threads: GUI thread only (start-up and tests); an image's pixels may be
// made on the decode-ahead thread (SkinImages.h), once, whichever asks first.

// Installs the built-in images as the skin image table.
void InstallBuiltInSkin();

// The decoded table, sorted by name.
const std::vector<SSkinImageEntry>& BuiltInSkinEntries();

// Decodes one run-length stream into exactly count pixels; false when the
// stream is malformed, too short or too long.
bool DecodeSkinStream(const uint8_t* bytes, size_t length, size_t count, uint32_t* pixels);
